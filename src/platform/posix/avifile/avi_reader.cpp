// The AVI reader's file and stream objects, which AVIFileOpenA(OF_READ) hands out over a
// read-only mapping of the file, answering from the parser's layout.
#include "platform/posix/avifile/avi_reader.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/avi_parser.h"
#include "platform/posix/avifile/avifile_objects.h"
#include "platform/posix/base/read_only_file.h"
#include "platform/posix/base/hooks.h"
#include "platform/riff_bytes.h"

namespace tavi::avifile {
namespace {

using tavi::avi::AviLayout;
using tavi::avi::StreamLayout;

constexpr DWORD kCanRead = 0x00000001u;  // AVIFILECAPS_CANREAD

// Euclid's algorithm: 1000000 and 40000 give 40000. The result is nonzero as long as one argument
// is, so the caller may divide by it.
uint64_t Gcd(uint64_t a, uint64_t b) {
    while (b != 0) {
        uint64_t t = a % b;
        a = b;
        b = t;
    }
    return a;
}

// The mapped file and its layout, shared by the file object and its streams.
struct AviImage {
    // The first reference passes to the ReaderFile and each ReaderStream adds its own, so a stream
    // goes on working after its file object is gone.
    std::atomic<unsigned> refs{1};
    const uint8_t* bytes = nullptr;
    size_t length = 0;
    bool mapped = false;  // else the caller's bytes, which it keeps alive
    // Its format pointers lead into bytes, so the two must live and go together.
    AviLayout layout;
    DWORD fileRate = 0;
    DWORD fileScale = 0;
    DWORD fileLength = 0;

    void Retain() { refs.fetch_add(1); }
    void Drop() {
        // fetch_sub gives the count before the subtraction, so 1 means this was the last
        // reference.
        if (refs.fetch_sub(1) != 1) return;
        if (mapped) {
            tavi::platform::ReadOnlyFile file;
            file.bytes = bytes;
            file.length = length;
            tavi::platform::UnmapReadOnlyFile(&file);
        }
        // The object is gone after this, so a caller must not touch the image once it has dropped
        // its reference.
        delete this;
    }
};

const uint32_t kAudio = mmioFOURCC('a', 'u', 'd', 's');

// The file's time base, as Windows answers it: frames per second of the main header as a reduced
// fraction, or the first stream's rate when the file has no frame rate (audio only); the length
// is the longest stream, in that time base.
void ComputeTimeBase(AviImage* image) {
    const AviLayout& layout = image->layout;
    uint64_t rate = 0;
    uint64_t scale = 0;
    // 40000 microseconds per frame give 1000000/40000, reduced below to 25/1.
    if (layout.microSecPerFrame != 0) {
        rate = 1000000;
        scale = layout.microSecPerFrame;
    } else {
        // Takes the first stream whose scale and rate are both nonzero. With none, the time base
        // stays 0/0.
        for (unsigned i = 0; i < layout.streamCount; ++i) {
            uint32_t streamScale = GetLe32(layout.streams[i].header + 20);
            uint32_t streamRate = GetLe32(layout.streams[i].header + 24);
            if (streamScale != 0 && streamRate != 0) {
                rate = streamRate;
                scale = streamScale;
                break;
            }
        }
    }
    if (rate != 0 && scale != 0) {
        uint64_t g = Gcd(rate, scale);
        rate /= g;
        scale /= g;
    }
    image->fileRate = static_cast<DWORD>(rate);
    image->fileScale = static_cast<DWORD>(scale);

    // Starts from the header's frame count, so a stream can only lengthen it. The products below
    // multiply three 32-bit values and can need 96 bits, hence the 128-bit type.
    unsigned __int128 length = layout.totalFrames;
    for (unsigned i = 0; i < layout.streamCount && rate != 0 && scale != 0; ++i) {
        const uint8_t* header = layout.streams[i].header;
        uint32_t streamScale = GetLe32(header + 20);
        uint32_t streamRate = GetLe32(header + 24);
        uint32_t streamLength = GetLe32(header + 32);
        // A zero rate would make the denominator zero.
        if (streamRate == 0) continue;
        unsigned __int128 numerator =
            static_cast<unsigned __int128>(streamLength) * streamScale * rate;
        unsigned __int128 denominator = static_cast<unsigned __int128>(streamRate) * scale;
        // Rounds up so that a partial last unit counts. 66150 samples at 44100 per second, in a
        // 25/1 time base, are 1653750 / 44100 = 37.5, so 38.
        unsigned __int128 units = (numerator + denominator - 1) / denominator;
        if (units > length) length = units;
    }
    // Held at the largest DWORD instead of wrapping.
    image->fileLength = length > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<DWORD>(length);
}

// One data chunk of a stream, and the stream's bytes before it.
struct ChunkRef {
    const uint8_t* bytes;
    uint32_t size;
    uint64_t before;
};

// A stream's positions are samples, as AVIFile counts them: for a stream with a sample size, runs
// of that many bytes across its chunks (a compressed stream's short last block counting as one);
// for one without (video, VBR audio), one chunk each. Position 0 is the header's dwStart.
class ReaderStream final : public AviStreamObject {
  public:
    ReaderStream(AviImage* image, unsigned index) : image_(image), index_(index) {
        image_->Retain();
    }
    ~ReaderStream() override {
        std::free(chunks_);
        image_->Drop();
    }

    HRESULT Info(AVISTREAMINFOA* info, LONG size) override {
        const StreamLayout& stream = image_->layout.streams[index_];
        const uint8_t* h = stream.header;
        // Built whole first, then cut to the caller's size: a smaller record gets the leading
        // fields, and a larger one gets zeros after them.
        AVISTREAMINFOA full;
        std::memset(&full, 0, sizeof(full));
        full.fccType = GetLe32(h);
        full.fccHandler = GetLe32(h + 4);
        full.dwFlags = GetLe32(h + 8);
        full.wPriority = GetLe16(h + 12);
        full.wLanguage = GetLe16(h + 14);
        full.dwInitialFrames = GetLe32(h + 16);
        full.dwScale = GetLe32(h + 20);
        full.dwRate = GetLe32(h + 24);
        full.dwStart = GetLe32(h + 28);
        full.dwLength = GetLe32(h + 32);
        full.dwSuggestedBufferSize = GetLe32(h + 36);
        full.dwQuality = GetLe32(h + 40);
        full.dwSampleSize = GetLe32(h + 44);
        // The file holds signed 16-bit values; the cast keeps the sign, so 0xFFFF becomes -1.
        full.rcFrame.left = static_cast<int16_t>(GetLe16(h + 48));
        full.rcFrame.top = static_cast<int16_t>(GetLe16(h + 50));
        full.rcFrame.right = static_cast<int16_t>(GetLe16(h + 52));
        full.rcFrame.bottom = static_cast<int16_t>(GetLe16(h + 54));
        std::memcpy(full.szName, stream.name, sizeof(full.szName));
        std::memset(info, 0, static_cast<size_t>(size));
        std::memcpy(
            info, &full,
            static_cast<size_t>(size) < sizeof(full) ? static_cast<size_t>(size) : sizeof(full));
        return AVIERR_OK;
    }

    HRESULT ReadFormat(LONG /*position*/, LPVOID format, LONG* formatSize) override {
        const StreamLayout& stream = image_->layout.streams[index_];
        if (stream.format == nullptr) return AVIERR_NODATA;
        // The size is answered as a LONG: a record from 2^31 bytes on has no size to give.
        if (stream.formatBytes > 0x7FFFFFFFu) return AVIERR_BADSIZE;
        LONG whole = static_cast<LONG>(stream.formatBytes);
        // A null buffer asks for the size only.
        if (format == nullptr) {
            *formatSize = whole;
            return AVIERR_OK;
        }
        if (*formatSize < 0) return AVIERR_BADPARAM;
        // A buffer that is too small still receives the leading bytes. For an 18-byte record and
        // room for 16, 16 are copied, the size is answered as 16 and the result is
        // AVIERR_BUFFERTOOSMALL.
        LONG copied = *formatSize < whole ? *formatSize : whole;
        std::memcpy(format, stream.format, static_cast<size_t>(copied));
        *formatSize = copied;
        return copied < whole ? AVIERR_BUFFERTOOSMALL : AVIERR_OK;
    }

    LONG Start() override {
        if (!Chunks()) return -1;
        return first_;
    }
    LONG Length() override {
        if (!Chunks()) return -1;
        return static_cast<LONG>(samples_);
    }

    HRESULT Read(LONG start, LONG samples, LPVOID buffer, LONG bufferSize, LONG* bytesRead,
                 LONG* samplesRead) override {
        if (bytesRead != nullptr) *bytesRead = 0;
        if (samplesRead != nullptr) *samplesRead = 0;
        if (samples < AVISTREAMREAD_CONVENIENT || bufferSize < 0) return AVIERR_BADPARAM;
        if (buffer == nullptr && bufferSize != 0) return AVIERR_BADPARAM;
        if (!Chunks()) return AVIERR_MEMORY;
        if (start < first_) return AVIERR_BADPARAM;
        const uint64_t at = static_cast<uint64_t>(start - first_);
        if (at >= samples_ || samples == 0) return AVIERR_OK;  // past the end: nothing read
        const uint64_t left = samples_ - at;
        uint64_t count =
            samples == AVISTREAMREAD_CONVENIENT ? Convenient(at) : static_cast<uint64_t>(samples);
        if (count > left) count = left;

        // The bytes of `count` samples from `at`, fewer while they do not fit the buffer or a LONG.
        const uint64_t room = buffer != nullptr ? static_cast<uint64_t>(bufferSize) : 0x7FFFFFFFu;
        uint64_t from = ByteOf(at);
        uint64_t to = ByteOf(at + count);
        if (to - from > room) {
            count = FitIn(at, from + room) - at;
            if (count == 0) return buffer != nullptr ? AVIERR_BUFFERTOOSMALL : AVIERR_BADSIZE;
            to = ByteOf(at + count);
        }
        if (buffer != nullptr) CopyBytes(from, to, static_cast<uint8_t*>(buffer));
        if (bytesRead != nullptr) *bytesRead = static_cast<LONG>(to - from);
        if (samplesRead != nullptr) *samplesRead = static_cast<LONG>(count);
        return AVIERR_OK;
    }

    HRESULT SetFormat(LONG, LPVOID, LONG) override { return AVIERR_READONLY; }
    HRESULT Write(LONG, LONG, LPVOID, LONG, DWORD, LONG*, LONG*) override {
        return AVIERR_READONLY;
    }

  private:
    // The chunk table, made at the first use: each chunk once, in file order.
    bool Chunks() {
        if (chunksKnown_) return chunks_ != nullptr || chunkCount_ == 0;
        chunksKnown_ = true;
        tavi::avi::ForEachStreamChunk(image_->bytes, image_->length, image_->layout, index_,
                                      &ReaderStream::AddChunk, this);
        if (failed_) {
            std::free(chunks_);
            chunks_ = nullptr;
            chunkCount_ = 1;  // so that the stream reports its failure
            return false;
        }
        const StreamLayout& stream = image_->layout.streams[index_];
        sampleSize_ = GetLe32(stream.header + 44);
        const uint64_t bytes = chunkCount_ == 0 ? 0 : End(chunkCount_ - 1);
        if (sampleSize_ == 0) {
            samples_ = chunkCount_;
        } else {
            // A compressed stream's last block may be short: its bytes end the stream, and count
            // as a sample. PCM holds whole frames only.
            const bool audio = GetLe32(stream.header) == kAudio;
            const uint16_t tag = audio && stream.format != nullptr && stream.formatBytes >= 2
                                     ? GetLe16(stream.format)
                                     : 1;
            const bool shortEnd = tag != 1 && tag != 3 && tag != 0xFFFE;
            samples_ = bytes / sampleSize_ + (shortEnd && bytes % sampleSize_ != 0 ? 1 : 0);
        }
        streamBytes_ = bytes;
        // The header's length, where its bytes are there: a stream never ends past them.
        const uint64_t declared = GetLe32(stream.header + 32);
        if (declared < samples_) samples_ = declared;
        // Positions are LONGs: the stream ends where they do.
        const uint64_t start = GetLe32(stream.header + 28);
        first_ = static_cast<LONG>(start < 0x7FFFFFFFu ? start : 0x7FFFFFFFu);
        const uint64_t most = 0x7FFFFFFFu - static_cast<uint64_t>(first_);
        if (samples_ > most) samples_ = most;
        return true;
    }

    static bool AddChunk(void* context, const uint8_t* bytes, uint32_t size) {
        ReaderStream* self = static_cast<ReaderStream*>(context);
        if (self->chunkCount_ == self->chunkRoom_) {
            const size_t room = self->chunkRoom_ == 0 ? 64 : self->chunkRoom_ * 2;
            void* grown = std::realloc(self->chunks_, room * sizeof(ChunkRef));
            if (grown == nullptr) {
                self->failed_ = true;
                return false;
            }
            self->chunks_ = static_cast<ChunkRef*>(grown);
            self->chunkRoom_ = room;
        }
        const uint64_t before = self->chunkCount_ == 0 ? 0 : self->End(self->chunkCount_ - 1);
        self->chunks_[self->chunkCount_++] = ChunkRef{bytes, size, before};
        return true;
    }

    uint64_t End(size_t chunk) const { return chunks_[chunk].before + chunks_[chunk].size; }

    // The first stream byte of sample `sample` (the stream's end for the sample after its last).
    uint64_t ByteOf(uint64_t sample) const {
        if (sampleSize_ == 0) return sample < chunkCount_ ? chunks_[sample].before : streamBytes_;
        const uint64_t byte = sample * sampleSize_;
        return byte < streamBytes_ ? byte : streamBytes_;
    }

    // The chunk that holds stream byte `byte` (< the stream's bytes).
    size_t ChunkOf(uint64_t byte) const {
        size_t low = 0;
        size_t high = chunkCount_;
        while (high - low > 1) {
            const size_t middle = low + (high - low) / 2;
            if (chunks_[middle].before <= byte) {
                low = middle;
            } else {
                high = middle;
            }
        }
        return low;
    }

    // The samples from `at` that make up a chunk: one chunk, or the rest of the one that holds
    // the sample's first byte.
    uint64_t Convenient(uint64_t at) const {
        if (sampleSize_ == 0) return 1;
        const uint64_t from = ByteOf(at);
        const uint64_t end = End(ChunkOf(from));
        const uint64_t whole = (end - from) / sampleSize_;
        return whole == 0 ? 1 : whole;
    }

    // The sample after the last one from `at` whose bytes all lie before stream byte `limit`.
    uint64_t FitIn(uint64_t at, uint64_t limit) const {
        uint64_t low = at;
        uint64_t high = samples_;
        while (low < high) {
            const uint64_t middle = low + (high - low + 1) / 2;
            if (ByteOf(middle) <= limit) {
                low = middle;
            } else {
                high = middle - 1;
            }
        }
        return low;
    }

    void CopyBytes(uint64_t from, uint64_t to, uint8_t* out) const {
        size_t chunk = ChunkOf(from);
        while (from < to) {
            const ChunkRef& c = chunks_[chunk++];
            const uint64_t offset = from - c.before;
            uint64_t take = c.size - offset;
            if (take > to - from) take = to - from;
            std::memcpy(out, c.bytes + offset, static_cast<size_t>(take));
            out += take;
            from += take;
        }
    }

    AviImage* image_;
    unsigned index_;
    ChunkRef* chunks_ = nullptr;
    size_t chunkCount_ = 0;
    size_t chunkRoom_ = 0;
    bool chunksKnown_ = false;
    bool failed_ = false;
    uint32_t sampleSize_ = 0;
    uint64_t samples_ = 0;
    uint64_t streamBytes_ = 0;
    LONG first_ = 0;
};

// The file object over the shared image. Streams it hands out keep the image alive themselves and
// do not refer back to it.
class ReaderFile final : public AviFileObject {
  public:
    // Takes over the reference the image was created with, so unlike ReaderStream it does not call
    // Retain.
    explicit ReaderFile(AviImage* image) : image_(image) {}
    ~ReaderFile() override { image_->Drop(); }

    HRESULT Info(AVIFILEINFOA* info, LONG size) override {
        const AviLayout& layout = image_->layout;
        AVIFILEINFOA full;
        std::memset(&full, 0, sizeof(full));
        full.dwMaxBytesPerSec = layout.maxBytesPerSec;
        full.dwFlags = layout.flags;
        full.dwCaps = kCanRead;
        // The streams found, not the number the header declares, so that it agrees with what
        // GetStream can return.
        full.dwStreams = layout.streamCount;
        full.dwSuggestedBufferSize = layout.suggestedBufferSize;
        full.dwWidth = layout.width;
        full.dwHeight = layout.height;
        full.dwScale = image_->fileScale;
        full.dwRate = image_->fileRate;
        full.dwLength = image_->fileLength;
        std::strcpy(full.szFileType, "AVI");
        std::memset(info, 0, static_cast<size_t>(size));
        std::memcpy(
            info, &full,
            static_cast<size_t>(size) < sizeof(full) ? static_cast<size_t>(size) : sizeof(full));
        return AVIERR_OK;
    }

    // `index` counts the streams of `type` (any type for 0).
    HRESULT GetStream(PAVISTREAM* stream, DWORD type, LONG index) override {
        if (index < 0) return AVIERR_NODATA;
        const AviLayout& layout = image_->layout;
        LONG seen = 0;
        for (unsigned i = 0; i < layout.streamCount; ++i) {
            // Streams of another type are passed over before the count, so `index` runs over the
            // matching ones only.
            if (type != 0 && GetLe32(layout.streams[i].header) != type) continue;
            // With streams video, audio, audio, asking for audio at index 1 skips the first audio
            // stream and returns the third stream.
            if (seen++ != index) continue;
            ReaderStream* object = new (std::nothrow) ReaderStream(image_, i);
            if (object == nullptr) return AVIERR_MEMORY;
            *stream = object;
            return AVIERR_OK;
        }
        return AVIERR_NODATA;
    }

    HRESULT CreateStream(PAVISTREAM*, AVISTREAMINFOA*) override { return AVIERR_READONLY; }

  private:
    AviImage* image_;
};

}  // namespace

namespace {

// Only the yes or no of the hook is used; the value it writes is ignored.
bool Faulted(const char* call) {
    int32_t ignored = 0;
    return tavi::hooks::FaultHit(call, &ignored);
}

// Parses the image and makes the file object over it; drops the image on failure.
HRESULT OpenImage(AviImage* image, PAVIFILE* file) {
    // Takes over the caller's reference whatever the outcome, so callers must not drop the image
    // afterwards. A failure frees it and, if it was mapped, unmaps the file.
    if (!tavi::avi::ParseAvi(image->bytes, image->length, &image->layout)) {
        image->Drop();
        return AVIERR_FILEREAD;
    }
    // Needs the parsed layout, and must run before the file object is handed out, since Info
    // answers from its results.
    ComputeTimeBase(image);
    ReaderFile* object = new (std::nothrow) ReaderFile(image);
    if (object == nullptr) {
        image->Drop();
        return AVIERR_MEMORY;
    }
    *file = object;
    // No Drop here: the reference now belongs to the file object.
    return AVIERR_OK;
}

}  // namespace

// Leaves mapped false, so the bytes are not unmapped at the end. They must stay in place until the
// file object and all its streams are gone.
HRESULT OpenAviReaderImage(const uint8_t* bytes, size_t length, PAVIFILE* file) {
    *file = nullptr;
    AviImage* image = new (std::nothrow) AviImage;
    if (image == nullptr) return AVIERR_MEMORY;
    image->bytes = bytes;
    image->length = length;
    return OpenImage(image, file);
}

HRESULT OpenAviReader(const char* path, PAVIFILE* file) {
    *file = nullptr;
    using tavi::platform::FileStep;
    using tavi::platform::MapResult;
    tavi::platform::ReadOnlyFile mapped;
    // The callback gives each step a name of its own, so that a fault can be set for one step
    // alone.
    MapResult result = tavi::platform::MapReadOnlyFile(path, &mapped, nullptr, [](FileStep step) {
        return Faulted(step == FileStep::kOpen   ? "AVI reader open"
                       : step == FileStep::kStat ? "AVI reader fstat"
                                                 : "AVI reader mmap");
    });
    // A path that cannot be opened or is not a regular file answers AVIERR_FILEOPEN; other
    // failures to map it answer AVIERR_FILEREAD.
    if (result == MapResult::kCannotOpen || result == MapResult::kNotRegular)
        return AVIERR_FILEOPEN;
    if (result != MapResult::kMapped) return AVIERR_FILEREAD;
    // Shorter than the RIFF header with its form type. No AviImage owns the mapping yet, so it has
    // to be released here, and likewise if the allocation below fails.
    if (mapped.length < 12) {
        tavi::platform::UnmapReadOnlyFile(&mapped);
        return AVIERR_FILEREAD;
    }

    AviImage* image = new (std::nothrow) AviImage;
    if (image == nullptr) {
        tavi::platform::UnmapReadOnlyFile(&mapped);
        return AVIERR_MEMORY;
    }
    image->bytes = mapped.bytes;
    image->length = mapped.length;
    // From here the last Drop unmaps the file. It must be set before OpenImage, whose failure
    // paths rely on Drop to release the mapping.
    image->mapped = true;
    return OpenImage(image, file);
}

}  // namespace tavi::avifile
