// The AVIFile calls: argument checks, faults and the ledger, then the reader's or writer's object.
#include <strings.h>

#include <atomic>
#include <cstring>

#include "platform/posix/avifile/avifile_objects.h"
#include "platform/posix/base/hooks.h"

namespace tavi::avifile {
namespace {

// Checks the arguments of each AVIFile call, asks the fault hook whether a test wants it to fail,
// then dispatches to the virtual methods of the file or stream object. Only opening chooses
// between the reader and the writer; afterwards the object's own type decides. File and stream
// handles carry reference counts, and the ledger gains one when a handle is handed out and loses
// one when its object is deleted. The init count is kept apart from this: no call here requires it
// to be above zero.
std::atomic<long> initCount{0};

// The WAVE handler is chosen by the extension "WAV", in any case, as on Windows.
bool HasWavExtension(const char* path) {
    // The last dot counts only when it lies after the last slash: "out/take.WAV" passes, while
    // "set.wav/take" has its dot in a directory name and fails.
    const char* dot = std::strrchr(path, '.');
    const char* slash = std::strrchr(path, '/');
    if (dot == nullptr || (slash != nullptr && slash > dot)) return false;
    return strcasecmp(dot + 1, "wav") == 0;
}

bool Fails(const char* call, HRESULT* result) {
    return tavi::hooks::FaultHit(call, result);
}

}  // namespace

long InitCount() {
    return initCount.load();
}

}  // namespace tavi::avifile

using tavi::avifile::Fails;

extern "C" void AVIFileInit() {
    // The answer is dropped, since a void call has no way to report a failure; the count changes
    // either way.
    tavi::hooks::FaultHit("AVIFileInit", nullptr);
    tavi::avifile::initCount.fetch_add(1);
    tavi::hooks::LedgerAdd("AVIFileInit", 1);
}

extern "C" void AVIFileExit() {
    tavi::hooks::FaultHit("AVIFileExit", nullptr);
    tavi::avifile::initCount.fetch_sub(1);
    // Takes one from the kind that AVIFileInit adds to, so that matched pairs bring the ledger
    // back to zero.
    tavi::hooks::LedgerAdd("AVIFileInit", -1);
}

extern "C" HRESULT AVIFileOpenA(PAVIFILE* file, LPCSTR fileName, UINT mode, LPCLSID handler) {
    // The out pointer is checked first and then cleared, so every later failure leaves the caller
    // with a null handle.
    if (file == nullptr) return AVIERR_BADPARAM;
    *file = nullptr;
    if (fileName == nullptr) return AVIERR_BADPARAM;
    HRESULT result = AVIERR_OK;
    if (Fails("AVIFileOpenA", &result)) return result;
    if (handler != nullptr) return REGDB_E_CLASSNOTREG;  // only the handler chosen by the file

    HRESULT opened;
    // OF_READ is zero and cannot be tested for, so reading is whatever has neither write bit.
    // OF_WRITE | OF_CREATE is 0x1001, which passes both tests and goes on to the extension check.
    if ((mode & (OF_WRITE | OF_READWRITE)) != 0) {
        if ((mode & OF_CREATE) == 0) return AVIERR_FILEOPEN;
        if (!tavi::avifile::HasWavExtension(fileName)) return REGDB_E_CLASSNOTREG;
        opened = tavi::avifile::OpenWaveWriter(fileName, file);
    } else {
        opened = tavi::avifile::OpenAviReader(fileName, file);
    }
    if (opened == AVIERR_OK && *file != nullptr) tavi::hooks::LedgerAdd("PAVIFILE", 1);
    return opened;
}

extern "C" HRESULT AVIFileInfoA(PAVIFILE file, LPAVIFILEINFOA info, LONG size) {
    // A negative size is refused before dispatch because the writer casts it to size_t, where -1
    // would pass for a buffer large enough for the whole record.
    if (file == nullptr || info == nullptr || size < 0) return AVIERR_BADPARAM;
    HRESULT result = AVIERR_OK;
    if (Fails("AVIFileInfoA", &result)) return result;
    return file->Info(info, size);
}

extern "C" HRESULT AVIFileGetStream(PAVIFILE file, PAVISTREAM* stream, DWORD type, LONG index) {
    if (stream == nullptr) return AVIERR_BADPARAM;
    *stream = nullptr;
    if (file == nullptr) return AVIERR_BADHANDLE;
    HRESULT result = AVIERR_OK;
    if (Fails("AVIFileGetStream", &result)) return result;
    result = file->GetStream(stream, type, index);
    // Counted only when a stream was really handed out; AVIStreamRelease takes the one back when
    // it deletes the object.
    if (result == AVIERR_OK && *stream != nullptr) tavi::hooks::LedgerAdd("PAVISTREAM", 1);
    return result;
}

extern "C" HRESULT AVIFileCreateStreamA(PAVIFILE file, PAVISTREAM* stream, LPAVISTREAMINFOA info) {
    if (stream == nullptr) return AVIERR_BADPARAM;
    *stream = nullptr;
    if (file == nullptr || info == nullptr) return AVIERR_BADPARAM;
    HRESULT result = AVIERR_OK;
    if (Fails("AVIFileCreateStreamA", &result)) return result;
    result = file->CreateStream(stream, info);
    if (result == AVIERR_OK && *stream != nullptr) tavi::hooks::LedgerAdd("PAVISTREAM", 1);
    return result;
}

extern "C" ULONG AVIFileRelease(PAVIFILE file) {
    if (file == nullptr) return 0;
    tavi::hooks::FaultHit("AVIFileRelease", nullptr);
    // A WAVE stream holds a reference on its file, so releasing the file first returns 1 here and
    // the file stays open until the stream goes.
    if (--file->refs != 0) return file->refs;
    file->Finish();
    delete file;
    tavi::hooks::LedgerAdd("PAVIFILE", -1);
    return 0;
}

extern "C" HRESULT AVIStreamInfoA(PAVISTREAM stream, LPAVISTREAMINFOA info, LONG size) {
    if (stream == nullptr || info == nullptr || size < 0) return AVIERR_BADPARAM;
    HRESULT result = AVIERR_OK;
    if (Fails("AVIStreamInfoA", &result)) return result;
    return stream->Info(info, size);
}

extern "C" HRESULT AVIStreamReadFormat(PAVISTREAM stream, LONG position, LPVOID format,
                                       LONG* formatSize) {
    // A null format is let through: the writer answers it with the size needed in *formatSize.
    if (stream == nullptr || formatSize == nullptr) return AVIERR_BADPARAM;
    HRESULT result = AVIERR_OK;
    if (Fails("AVIStreamReadFormat", &result)) return result;
    return stream->ReadFormat(position, format, formatSize);
}

extern "C" HRESULT AVIStreamRead(PAVISTREAM stream, LONG start, LONG samples, LPVOID buffer,
                                 LONG bufferSize, LONG* bytesRead, LONG* samplesRead) {
    if (stream == nullptr) return AVIERR_BADHANDLE;
    HRESULT result = AVIERR_OK;
    if (Fails("AVIStreamRead", &result)) return result;
    return stream->Read(start, samples, buffer, bufferSize, bytesRead, samplesRead);
}

extern "C" LONG AVIStreamStart(PAVISTREAM stream) {
    if (stream == nullptr) return -1;
    return stream->Start();
}

extern "C" LONG AVIStreamLength(PAVISTREAM stream) {
    if (stream == nullptr) return -1;
    return stream->Length();
}

extern "C" HRESULT AVIStreamSetFormat(PAVISTREAM stream, LONG position, LPVOID format,
                                      LONG formatSize) {
    // Only senseless sizes stop here; the writer narrows the range further, to 18 + 0xFFFF bytes
    // at most and 16 at least.
    if (stream == nullptr || format == nullptr || formatSize <= 0) return AVIERR_BADPARAM;
    HRESULT result = AVIERR_OK;
    if (Fails("AVIStreamSetFormat", &result)) return result;
    return stream->SetFormat(position, format, formatSize);
}

extern "C" HRESULT AVIStreamWrite(PAVISTREAM stream, LONG start, LONG samples, LPVOID buffer,
                                  LONG bufferSize, DWORD flags, LONG* samplesWritten,
                                  LONG* bytesWritten) {
    if (stream == nullptr) return AVIERR_BADHANDLE;
    HRESULT result = AVIERR_OK;
    if (Fails("AVIStreamWrite", &result)) return result;
    return stream->Write(start, samples, buffer, bufferSize, flags, samplesWritten, bytesWritten);
}

extern "C" ULONG AVIStreamRelease(PAVISTREAM stream) {
    if (stream == nullptr) return 0;
    tavi::hooks::FaultHit("AVIStreamRelease", nullptr);
    if (--stream->refs != 0) return stream->refs;
    // Deleting a WAVE stream drops its reference on the file, which may close and delete the file
    // too, so neither may be used afterwards.
    delete stream;
    tavi::hooks::LedgerAdd("PAVISTREAM", -1);
    return 0;
}
