// The AVI reader's file and stream objects, which AVIFileOpenA(OF_READ) hands out over a
// read-only mapping of the file, answering from the parser's layout.
#include "platform/posix/avifile/avi_reader.h"

#include <atomic>
#include <cstring>
#include <new>

#include "platform/posix/avifile/avi_parser.h"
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

// One stream of the image, answering from the parsed layout. It holds a counted reference, so the
// mapping outlives it.
class ReaderStream final : public AviStreamObject {
  public:
    // The index must be below streamCount, since the methods use it unchecked; GetStream passes
    // only such values.
    ReaderStream(AviImage* image, unsigned index) : image_(image), index_(index) {
        image_->Retain();
    }
    ~ReaderStream() override { image_->Drop(); }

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

    // Positions and counts are in samples. With a fixed sample size they become a byte range that
    // may cross chunks; without one, ReadFrame treats each chunk as a sample. A null buffer only
    // counts, and a start past the end succeeds with nothing read.
    HRESULT Read(LONG start, LONG samples, LPVOID buffer, LONG bufferSize, LONG* bytesRead,
                 LONG* samplesRead) override {
        // Cleared first so that each error return below reports nothing read.
        if (bytesRead != nullptr) *bytesRead = 0;
        if (samplesRead != nullptr) *samplesRead = 0;
        if (start < 0 || samples < 0 || bufferSize < 0) return AVIERR_BADPARAM;
        if (buffer == nullptr && bufferSize != 0) return AVIERR_BADPARAM;
        const StreamLayout& stream = image_->layout.streams[index_];
        uint32_t sampleSize = GetLe32(stream.header + 44);
        bool audio = GetLe32(stream.header) == kAudio;
        // Audio whose header gives no sample size takes it from the format record. The 14 bytes
        // are what it takes to hold the 16-bit field at offset 12.
        if (sampleSize == 0 && audio && stream.format != nullptr && stream.formatBytes >= 14) {
            sampleSize = GetLe16(stream.format + 12);  // nBlockAlign
        }
        // `samples` is not passed on: a call reads one frame at most.
        if (sampleSize == 0) return ReadFrame(start, buffer, bufferSize, bytesRead, samplesRead);

        // Fixed-size samples: the stream's bytes run on across its chunks.
        uint64_t wanted = static_cast<uint64_t>(samples);
        // A compressed stream's last block may be short: its bytes end the stream, and count as
        // a sample.
        const uint16_t tag = audio && stream.format != nullptr ? GetLe16(stream.format) : 1;
        // Without an audio format the tag is 1, so this is false and only whole samples count.
        const bool shortEnd = tag != 1 && tag != 3 && tag != 0xFFFE;
        // Counting visits all the stream's chunks, so it is done only where a short last block
        // matters.
        const uint64_t streamBytes = shortEnd ? StreamBytes() : 0;
        if (shortEnd && buffer != nullptr) {
            const uint64_t from = static_cast<uint64_t>(start) * sampleSize;
            const uint64_t left = streamBytes > from ? streamBytes - from : 0;
            // Applies only when both the buffer and the request cover all that is left of the
            // stream.
            if (static_cast<uint64_t>(bufferSize) >= left && left > 0 &&
                wanted * sampleSize >= left) {
                // Rounds up so that the division below counts the short block. With 2500 bytes
                // left and 1024-byte samples this becomes 3072, which gives 3 samples instead of
                // 2. The real buffer is not overrun: the stream ends after `left` bytes, and those
                // fit.
                bufferSize = static_cast<LONG>(left - left % sampleSize + sampleSize);
            }
        }
        if (buffer != nullptr) {
            // Only whole samples fit: 1000 bytes hold 250 samples of 4. A buffer too small for
            // even one is an error unless no samples were asked for.
            uint64_t fit = static_cast<uint64_t>(bufferSize) / sampleSize;
            if (fit < wanted) wanted = fit;
            if (wanted == 0 && samples > 0) return AVIERR_BUFFERTOOSMALL;
        }
        // The byte count is reported as a LONG.
        uint64_t most = 0x7FFFFFFFu / sampleSize;
        // Cutting the sample count, not the byte count, keeps the result a whole number of
        // samples.
        if (wanted > most) wanted = most;
        Copy copy;
        // CopyChunk uses this up across the chunks before it copies anything.
        copy.skip = static_cast<uint64_t>(start) * sampleSize;
        copy.limit = wanted * sampleSize;
        copy.to = static_cast<uint8_t*>(buffer);
        tavi::avi::ForEachStreamChunk(image_->bytes, image_->length, image_->layout, index_,
                                      &ReaderStream::CopyChunk, &copy);
        // If the stream ends inside a sample, the rest is not reported: 10 bytes of 4-byte samples
        // count as 2 samples and 8 bytes.
        uint64_t whole = copy.done / sampleSize;  // only whole samples
        uint64_t wholeBytes = whole * sampleSize;
        // The remainder counts as a sample only if the read reached the stream's very end. Reading
        // 2500 bytes of 1024-byte samples from 0 gives 2 whole samples plus 452 bytes, reported as
        // 3 samples and 2500 bytes.
        if (shortEnd && copy.done > wholeBytes && copy.skip == 0 &&
            static_cast<uint64_t>(start) * sampleSize + copy.done == streamBytes) {
            whole += 1;
            wholeBytes = copy.done;
        }
        if (bytesRead != nullptr) *bytesRead = static_cast<LONG>(wholeBytes);
        if (samplesRead != nullptr) *samplesRead = static_cast<LONG>(whole);
        return AVIERR_OK;
    }

    HRESULT SetFormat(LONG, LPVOID, LONG) override { return AVIERR_READONLY; }
    HRESULT Write(LONG, LONG, LPVOID, LONG, DWORD, LONG*, LONG*) override {
        return AVIERR_READONLY;
    }

  private:
    // The stream's bytes in all its chunks, counted once.
    uint64_t StreamBytes() {
        if (!streamBytesKnown_) {
            Copy count;
            // A limit that is never reached makes the walk cover all chunks; with `to` left null
            // nothing is copied.
            count.limit = UINT64_MAX;
            tavi::avi::ForEachStreamChunk(image_->bytes, image_->length, image_->layout, index_,
                                          &ReaderStream::CopyChunk, &count);
            streamBytes_ = count.done;
            streamBytesKnown_ = true;
        }
        return streamBytes_;
    }
    uint64_t streamBytes_ = 0;
    // A flag of its own, because 0 is a valid count for an empty stream.
    bool streamBytesKnown_ = false;

    struct Copy {
        uint64_t skip = 0;   // bytes still to pass over before the first one copied
        uint64_t limit = 0;  // bytes wanted
        // Bytes taken so far, which is also the offset in `to` for the next ones.
        uint64_t done = 0;
        uint8_t* to = nullptr;  // null: only count
    };

    // Called for each chunk in turn, with the state carried in Copy. Returning false ends the walk
    // as soon as the limit is reached.
    static bool CopyChunk(void* context, const uint8_t* bytes, uint32_t size) {
        Copy* copy = static_cast<Copy*>(context);
        uint64_t offset = 0;
        if (copy->skip != 0) {
            // The skip may span chunks: 1500 over chunks of 1000 uses up the first one and starts
            // at offset 500 in the second.
            offset = copy->skip < size ? copy->skip : size;
            copy->skip -= offset;
        }
        uint64_t take = size - offset;
        // The subtraction cannot wrap, since done never grows past limit.
        if (take > copy->limit - copy->done) take = copy->limit - copy->done;
        if (take != 0 && copy->to != nullptr) {
            std::memcpy(copy->to + copy->done, bytes + offset, static_cast<size_t>(take));
        }
        copy->done += take;
        return copy->done < copy->limit;
    }

    struct Frame {
        // Counted from 0 over the stream's chunks.
        uint64_t wanted;
        uint64_t seen = 0;
        // Stays null when the stream has too few chunks, which ReadFrame takes as past the end.
        const uint8_t* bytes = nullptr;
        uint32_t size = 0;
    };

    static bool FindFrame(void* context, const uint8_t* bytes, uint32_t size) {
        Frame* frame = static_cast<Frame*>(context);
        // seen is compared before it grows: for wanted 2, chunks 0 and 1 pass and the third is
        // kept.
        if (frame->seen++ != frame->wanted) return true;
        frame->bytes = bytes;
        frame->size = size;
        return false;
    }

    // Variable-size samples (video frames): one chunk is one sample.
    HRESULT ReadFrame(LONG start, LPVOID buffer, LONG bufferSize, LONG* bytesRead,
                      LONG* samplesRead) {
        // The search starts at the stream's first chunk on each call, so a later frame takes a
        // longer walk.
        Frame frame;
        frame.wanted = static_cast<uint64_t>(start);
        tavi::avi::ForEachStreamChunk(image_->bytes, image_->length, image_->layout, index_,
                                      &ReaderStream::FindFrame, &frame);
        if (frame.bytes == nullptr) return AVIERR_OK;         // past the end: nothing read
        if (frame.size > 0x7FFFFFFFu) return AVIERR_BADSIZE;  // not reportable as a LONG
        // Set before the buffer is looked at, so that a null buffer serves to ask for the frame's
        // size.
        if (bytesRead != nullptr) *bytesRead = static_cast<LONG>(frame.size);
        if (samplesRead != nullptr) *samplesRead = 1;
        if (buffer == nullptr) return AVIERR_OK;
        // A frame is copied whole or not at all, so the counts set above are taken back.
        if (static_cast<uint64_t>(bufferSize) < frame.size) {
            if (bytesRead != nullptr) *bytesRead = 0;
            if (samplesRead != nullptr) *samplesRead = 0;
            return AVIERR_BUFFERTOOSMALL;
        }
        std::memcpy(buffer, frame.bytes, frame.size);
        return AVIERR_OK;
    }

    AviImage* image_;
    unsigned index_;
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
