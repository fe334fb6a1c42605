// The WAVE file handler of the AVIFile stand-in: one audio stream written as a RIFF WAVE file.
// A format other than PCM (float, extensible) gets the "fact" chunk, its length in frames, that
// such files carry between "fmt " and "data".
//
// The file is kept valid after every call that succeeds: setting the format writes the header
// with an empty "data" chunk, and each write appends its bytes and then rewrites the sizes. A
// release therefore only closes the file, and a write that fails leaves the file as the last
// successful call left it.
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/posix/avifile/avifile_objects.h"
#include "platform/posix/base/wave_header.h"
#include "platform/posix/win32/file_replace.h"
#include "platform/riff_bytes.h"
#include "platform/posix/base/hooks.h"

namespace tavi::avifile {
namespace {

// The largest "fmt " record taken: a WAVEFORMATEX with the largest cbSize.
constexpr LONG kMaxFormatBytes = 18 + 0xFFFF;
// Where the record lies in the header: after "RIFF" size "WAVE" "fmt " size.
constexpr size_t kFormatOffset = 20;

// Writes all of `bytes` at `offset`, through short writes and interruptions.
bool WriteAllAt(int fd, const void* bytes, size_t size, uint64_t offset) {
    const uint8_t* from = static_cast<const uint8_t*>(bytes);
    while (size != 0) {
        size_t chunk = size < (size_t{1} << 30) ? size : (size_t{1} << 30);
        ssize_t done = pwrite(fd, from, chunk, static_cast<off_t>(offset));
        if (done < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (done == 0) return false;
        from += done;
        offset += static_cast<uint64_t>(done);
        size -= static_cast<size_t>(done);
    }
    return true;
}

class WaveWriterStream;

class WaveWriterFile final : public AviFileObject {
  public:
    explicit WaveWriterFile(int fd) : fd_(fd) {}
    ~WaveWriterFile() override {
        std::free(header_);
        if (fd_ >= 0) close(fd_);
    }

    HRESULT Info(AVIFILEINFOA* info, LONG size) override;
    HRESULT GetStream(PAVISTREAM* stream, DWORD type, LONG index) override;
    HRESULT CreateStream(PAVISTREAM* stream, AVISTREAMINFOA* info) override;
    void Finish() override {
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
    }

    // For the stream.
    HRESULT SetFormat(LONG position, const void* format, LONG formatSize);
    HRESULT Append(const void* bytes, LONG size);
    HRESULT ReadFormat(LPVOID format, LONG* formatSize) const;
    void StreamInfo(AVISTREAMINFOA* info) const;
    void StreamGone() { stream_ = nullptr; }
    // Drops one reference, as AVIFileRelease does; the stream holds one on its file.
    void Unref();

  private:
    uint64_t DataOffset() const { return headerSize_; }
    HRESULT WriteHeader();

    int fd_;
    WaveWriterStream* stream_ = nullptr;
    AVISTREAMINFOA streamInfo_{};
    uint8_t* header_ = nullptr;  // the header as last written
    size_t headerSize_ = 0;
    uint8_t* format_ = nullptr;  // the record, inside the header
    uint32_t formatSize_ = 0;
    uint64_t dataBytes_ = 0;
};

class WaveWriterStream final : public AviStreamObject {
  public:
    explicit WaveWriterStream(WaveWriterFile* file) : file_(file) {}
    ~WaveWriterStream() override {
        file_->StreamGone();
        file_->Unref();
    }

    HRESULT Info(AVISTREAMINFOA* info, LONG size) override {
        AVISTREAMINFOA full;
        file_->StreamInfo(&full);
        std::memcpy(
            info, &full,
            static_cast<size_t>(size) < sizeof(full) ? static_cast<size_t>(size) : sizeof(full));
        return AVIERR_OK;
    }
    HRESULT ReadFormat(LONG /*position*/, LPVOID format, LONG* formatSize) override {
        return file_->ReadFormat(format, formatSize);
    }
    HRESULT Read(LONG, LONG, LPVOID, LONG, LONG* bytesRead, LONG* samplesRead) override {
        if (bytesRead != nullptr) *bytesRead = 0;
        if (samplesRead != nullptr) *samplesRead = 0;
        return AVIERR_UNSUPPORTED;  // a stream opened for writing is not read back
    }
    HRESULT SetFormat(LONG position, LPVOID format, LONG formatSize) override {
        return file_->SetFormat(position, format, formatSize);
    }
    HRESULT Write(LONG start, LONG samples, LPVOID buffer, LONG bufferSize, DWORD /*flags*/,
                  LONG* samplesWritten, LONG* bytesWritten) override {
        if (samplesWritten != nullptr) *samplesWritten = 0;
        if (bytesWritten != nullptr) *bytesWritten = 0;
        if (start < 0 || samples < 0 || bufferSize < 0 || (buffer == nullptr && bufferSize != 0)) {
            return AVIERR_BADPARAM;
        }
        HRESULT result = file_->Append(buffer, bufferSize);
        if (result != AVIERR_OK) return result;
        if (bytesWritten != nullptr) *bytesWritten = bufferSize;
        if (samplesWritten != nullptr) *samplesWritten = samples;
        return AVIERR_OK;
    }

  private:
    WaveWriterFile* file_;
};

HRESULT WaveWriterFile::Info(AVIFILEINFOA* info, LONG size) {
    AVIFILEINFOA full;
    std::memset(&full, 0, sizeof(full));
    full.dwStreams = stream_ != nullptr ? 1 : 0;
    full.dwScale = streamInfo_.dwScale;
    full.dwRate = streamInfo_.dwRate;
    full.dwSuggestedBufferSize = streamInfo_.dwSuggestedBufferSize;
    if (formatSize_ >= 16) full.dwMaxBytesPerSec = tavi::GetLe32(format_ + 8);
    full.dwLength = static_cast<DWORD>(dataBytes_);
    std::strcpy(full.szFileType, "Wave File");
    std::memcpy(
        info, &full,
        static_cast<size_t>(size) < sizeof(full) ? static_cast<size_t>(size) : sizeof(full));
    return AVIERR_OK;
}

HRESULT WaveWriterFile::GetStream(PAVISTREAM* stream, DWORD /*type*/, LONG /*index*/) {
    // A file opened for writing hands out its stream once, through CreateStream.
    *stream = nullptr;
    return AVIERR_NODATA;
}

HRESULT WaveWriterFile::CreateStream(PAVISTREAM* stream, AVISTREAMINFOA* info) {
    *stream = nullptr;
    // A WAVE file holds one audio stream and nothing else.
    if (info->fccType != streamtypeAUDIO) return AVIERR_UNSUPPORTED;
    if (stream_ != nullptr || formatSize_ != 0) return AVIERR_UNSUPPORTED;
    WaveWriterStream* created = new (std::nothrow) WaveWriterStream(this);
    if (created == nullptr) return AVIERR_MEMORY;
    streamInfo_ = *info;
    streamInfo_.dwLength = 0;
    stream_ = created;
    ++refs;  // the stream keeps its file open until it goes
    *stream = created;
    return AVIERR_OK;
}

void WaveWriterFile::Unref() {
    if (--refs != 0) return;
    Finish();
    delete this;
    tavi::hooks::LedgerAdd("PAVIFILE", -1);
}

HRESULT WaveWriterFile::SetFormat(LONG position, const void* format, LONG formatSize) {
    // One format for the whole file, set before any data.
    if (position != 0 || dataBytes_ != 0) return AVIERR_UNSUPPORTED;
    if (formatSize < 16 || formatSize > kMaxFormatBytes) return AVIERR_BADSIZE;
    const uint8_t* record = static_cast<const uint8_t*>(format);
    size_t headerSize = tavi::platform::WaveHeaderBytes(record, static_cast<uint32_t>(formatSize));
    uint8_t* header = static_cast<uint8_t*>(std::malloc(headerSize));
    if (header == nullptr) return AVIERR_MEMORY;
    std::free(header_);
    header_ = header;
    headerSize_ = headerSize;
    format_ = header + kFormatOffset;
    formatSize_ = static_cast<uint32_t>(formatSize);
    std::memcpy(format_, record, formatSize_);
    HRESULT fault = AVIERR_OK;
    if (tavi::hooks::FaultHit("WaveFile::write", &fault)) return fault;
    return WriteHeader();
}

HRESULT WaveWriterFile::ReadFormat(LPVOID format, LONG* formatSize) const {
    if (formatSize_ == 0) return AVIERR_NODATA;
    if (format == nullptr) {
        *formatSize = static_cast<LONG>(formatSize_);
        return AVIERR_OK;
    }
    if (*formatSize < 0) return AVIERR_BADPARAM;
    uint32_t copy = static_cast<uint32_t>(*formatSize) < formatSize_
                        ? static_cast<uint32_t>(*formatSize)
                        : formatSize_;
    std::memcpy(format, format_, copy);
    *formatSize = static_cast<LONG>(copy);
    return copy < formatSize_ ? AVIERR_BUFFERTOOSMALL : AVIERR_OK;
}

void WaveWriterFile::StreamInfo(AVISTREAMINFOA* info) const {
    *info = streamInfo_;
    // The length counts samples of the size the stream was described with, else blocks.
    uint16_t blockAlign = formatSize_ >= 16 ? tavi::GetLe16(format_ + 12) : 0;
    uint32_t sampleBytes = streamInfo_.dwSampleSize != 0 ? streamInfo_.dwSampleSize : blockAlign;
    info->dwLength = static_cast<DWORD>(sampleBytes != 0 ? dataBytes_ / sampleBytes : dataBytes_);
}

HRESULT WaveWriterFile::WriteHeader() {
    if (!tavi::platform::PutWaveHeader(header_, format_, formatSize_, dataBytes_) ||
        !WriteAllAt(fd_, header_, headerSize_, 0)) {
        return AVIERR_FILEWRITE;
    }
    return AVIERR_OK;
}

HRESULT WaveWriterFile::Append(const void* bytes, LONG size) {
    if (formatSize_ == 0) return AVIERR_BADFORMAT;  // the format comes first
    uint64_t total = dataBytes_ + static_cast<uint64_t>(size);
    // past what RIFF sizes can say
    if (tavi::platform::WaveRiffBytes(format_, formatSize_, total) > 0xFFFFFFFFu)
        return AVIERR_BADSIZE;
    HRESULT fault = AVIERR_OK;
    if (tavi::hooks::FaultHit("WaveFile::write", &fault)) return fault;

    uint64_t at = DataOffset() + dataBytes_;
    if (size != 0 && !WriteAllAt(fd_, bytes, static_cast<size_t>(size), at))
        return AVIERR_FILEWRITE;
    // An odd chunk ends in a pad byte; the next write starts on it.
    if ((total & 1u) != 0) {
        const uint8_t pad = 0;
        if (!WriteAllAt(fd_, &pad, 1, DataOffset() + total)) return AVIERR_FILEWRITE;
    }
    uint64_t before = dataBytes_;
    dataBytes_ = total;
    HRESULT result = WriteHeader();
    if (result != AVIERR_OK) dataBytes_ = before;
    return result;
}

}  // namespace

HRESULT OpenWaveWriter(const char* path, PAVIFILE* file) {
    *file = nullptr;
    HRESULT fault = AVIERR_OK;
    if (tavi::hooks::FaultHit("WaveFile::open", &fault)) return fault;
    // The file the save made is written through its own descriptor, never opened by name again.
    int fd = tavi::platform::TakeCreatedFile(path);
    if (fd < 0) fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return AVIERR_FILEOPEN;
    WaveWriterFile* created = new (std::nothrow) WaveWriterFile(fd);
    if (created == nullptr) {
        close(fd);
        return AVIERR_MEMORY;
    }
    *file = created;
    return AVIERR_OK;
}

}  // namespace tavi::avifile
