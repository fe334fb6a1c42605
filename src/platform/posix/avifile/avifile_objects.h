// The objects behind PAVIFILE and PAVISTREAM: the AVI reader and the WAVE writer each give their
// own, and the AVIFile calls dispatch to them.
#pragma once

#include "platform/posix/avifile/avifile_api.h"

struct AviStreamObject {
    virtual ~AviStreamObject() = default;
    virtual HRESULT Info(AVISTREAMINFOA* info, LONG size) = 0;
    virtual HRESULT ReadFormat(LONG position, LPVOID format, LONG* formatSize) = 0;
    // The first sample and the number of samples; -1 when they cannot be had.
    virtual LONG Start() { return 0; }
    virtual LONG Length() { return -1; }
    virtual HRESULT Read(LONG start, LONG samples, LPVOID buffer, LONG bufferSize, LONG* bytesRead,
                         LONG* samplesRead) = 0;
    virtual HRESULT SetFormat(LONG position, LPVOID format, LONG formatSize) = 0;
    virtual HRESULT Write(LONG start, LONG samples, LPVOID buffer, LONG bufferSize, DWORD flags,
                          LONG* samplesWritten, LONG* bytesWritten) = 0;
    // Reference count: AVIFileGetStream and AVIFileCreateStreamA hand out one reference each.
    unsigned refs = 1;
};

struct AviFileObject {
    virtual ~AviFileObject() = default;
    virtual HRESULT Info(AVIFILEINFOA* info, LONG size) = 0;
    virtual HRESULT GetStream(PAVISTREAM* stream, DWORD type, LONG index) = 0;
    virtual HRESULT CreateStream(PAVISTREAM* stream, AVISTREAMINFOA* info) = 0;
    // Called when the last reference goes; a writer finishes its file here.
    virtual void Finish() {}
    unsigned refs = 1;
};

namespace tavi::avifile {

// Opens a RIFF AVI file for reading (avi_reader.cpp).
HRESULT OpenAviReader(const char* path, PAVIFILE* file);
// Creates a RIFF WAVE file for writing (wave_writer.cpp).
HRESULT OpenWaveWriter(const char* path, PAVIFILE* file);
// AVIFileInit calls not yet matched by AVIFileExit.
long InitCount();

}  // namespace tavi::avifile
