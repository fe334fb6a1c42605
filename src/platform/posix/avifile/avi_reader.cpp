// The RIFF AVI reader: headers, the walk over a stream's chunks, and the file and stream objects
// that AVIFileOpenA(OF_READ) hands out over a read-only mapping of the file.
#include "platform/posix/avifile/avi_reader.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <new>

#include "platform/posix/avifile/avifile_objects.h"
#include "platform/posix/testing/controls.h"

namespace tavi::avi {
namespace {

bool IsId(const uint8_t* at, const char* id) {
    return std::memcmp(at, id, 4) == 0;
}

// A chunk whose header lies inside the image: its data, the declared size and the bytes of it
// that are present.
struct Chunk {
    uint64_t start;  // of the header
    uint64_t data;
    uint32_t size;
    uint64_t present;  // size, clipped to the image
    uint64_t next;     // header of the chunk after it, pad byte included
};

bool ChunkAt(const uint8_t* image, size_t length, uint64_t position, Chunk* chunk) {
    if (position + 8 > length) return false;
    chunk->start = position;
    chunk->data = position + 8;
    chunk->size = Field32(image, position + 4);
    uint64_t room = length - chunk->data;
    chunk->present = chunk->size <= room ? chunk->size : room;
    chunk->next = chunk->data + chunk->size + (chunk->size & 1u);
    return true;
}

void CopyRecord(uint8_t* to, size_t toBytes, const uint8_t* from, uint64_t present) {
    std::memset(to, 0, toBytes);
    std::memcpy(to, from, present < toBytes ? static_cast<size_t>(present) : toBytes);
}

void ParseStreamList(const uint8_t* image, size_t length, uint64_t position, uint64_t end,
                     StreamLayout* stream) {
    std::memset(stream, 0, sizeof(*stream));
    Chunk chunk;
    bool haveHeader = false;
    bool haveFormat = false;
    while (position < end && ChunkAt(image, length, position, &chunk)) {
        const uint8_t* id = image + chunk.start;
        if (IsId(id, "strh") && !haveHeader) {
            CopyRecord(stream->header, sizeof(stream->header), image + chunk.data, chunk.present);
            haveHeader = true;
        } else if (IsId(id, "strf") && !haveFormat) {
            stream->format = image + chunk.data;
            stream->formatBytes = static_cast<uint32_t>(chunk.present);
            haveFormat = true;
        } else if (IsId(id, "strn")) {
            uint64_t n =
                chunk.present < sizeof(stream->name) - 1 ? chunk.present : sizeof(stream->name) - 1;
            std::memcpy(stream->name, image + chunk.data, static_cast<size_t>(n));
            stream->name[n] = '\0';
        }
        position = chunk.next;
    }
}

void ParseHeaderList(const uint8_t* image, size_t length, uint64_t position, uint64_t end,
                     AviLayout* out, bool* haveMain) {
    Chunk chunk;
    while (position < end && ChunkAt(image, length, position, &chunk)) {
        const uint8_t* id = image + chunk.start;
        if (IsId(id, "avih") && !*haveMain) {
            uint8_t main[56];
            CopyRecord(main, sizeof(main), image + chunk.data, chunk.present);
            out->microSecPerFrame = Field32(main, 0);
            out->maxBytesPerSec = Field32(main, 4);
            out->flags = Field32(main, 12);
            out->totalFrames = Field32(main, 16);
            out->declaredStreams = Field32(main, 24);
            out->suggestedBufferSize = Field32(main, 28);
            out->width = Field32(main, 32);
            out->height = Field32(main, 36);
            *haveMain = true;
        } else if (IsId(id, "LIST") && chunk.present >= 4 && IsId(image + chunk.data, "strl") &&
                   out->streamCount < kMaxStreams) {
            uint64_t listEnd = chunk.data + chunk.present;
            ParseStreamList(image, length, chunk.data + 4, listEnd,
                            &out->streams[out->streamCount]);
            ++out->streamCount;
        }
        position = chunk.next;
    }
}

struct StreamId {
    uint8_t digits[2];
};

bool BelongsTo(const uint8_t* id, StreamId stream) {
    // "##pc" is a palette change of a video stream, not its data.
    return id[0] == stream.digits[0] && id[1] == stream.digits[1] &&
           !(id[2] == 'p' && id[3] == 'c');
}

// Walks a movi list's chunks (and its LIST rec groups) from `position` to `end`.
bool WalkMovi(const uint8_t* image, size_t length, uint64_t position, uint64_t end, StreamId stream,
              ChunkVisitor visit, void* context, int depth) {
    Chunk chunk;
    while (position < end && ChunkAt(image, length, position, &chunk)) {
        const uint8_t* id = image + chunk.start;
        if (IsId(id, "LIST")) {
            if (depth < 4 && chunk.present >= 4 && IsId(image + chunk.data, "rec ")) {
                if (!WalkMovi(image, length, chunk.data + 4, chunk.data + chunk.present, stream,
                              visit, context, depth + 1)) {
                    return false;
                }
            }
        } else if (BelongsTo(id, stream)) {
            if (!visit(context, image + chunk.data, static_cast<uint32_t>(chunk.present)))
                return false;
        }
        position = chunk.next;
    }
    return true;
}

// The idx1 offsets count from the movi list's type word, or (some writers) from the file's
// start; the first data entry tells which. Returns false when the index does not fit the file.
bool IndexBase(const uint8_t* image, size_t length, const AviLayout& layout, uint64_t* base) {
    for (uint64_t i = 0; i < layout.indexEntries; ++i) {
        const uint8_t* entry = image + layout.indexStart + i * 16;
        if (IsId(entry, "LIST") || IsId(entry, "rec ")) continue;
        uint64_t offset = Field32(entry, 8);
        const uint64_t candidates[2] = {layout.moviType, 0};
        for (uint64_t candidate : candidates) {
            uint64_t at = candidate + offset;
            if (at + 8 <= length && std::memcmp(image + at, entry, 4) == 0) {
                *base = candidate;
                return true;
            }
        }
        return false;
    }
    return false;
}

bool WalkIndex(const uint8_t* image, size_t length, const AviLayout& layout, uint64_t base,
               StreamId stream, ChunkVisitor visit, void* context) {
    for (uint64_t i = 0; i < layout.indexEntries; ++i) {
        const uint8_t* entry = image + layout.indexStart + i * 16;
        if (!BelongsTo(entry, stream)) continue;
        Chunk chunk;
        // An entry that does not lead to its chunk is passed over.
        if (!ChunkAt(image, length, base + Field32(entry, 8), &chunk) ||
            std::memcmp(image + chunk.start, entry, 4) != 0) {
            continue;
        }
        if (!visit(context, image + chunk.data, static_cast<uint32_t>(chunk.present))) return false;
    }
    return true;
}

}  // namespace

bool ParseAvi(const uint8_t* image, size_t length, AviLayout* out) {
    std::memset(out, 0, sizeof(*out));
    if (image == nullptr || length < 12) return false;
    if (!IsId(image, "RIFF") || !IsId(image + 8, "AVI ")) return false;
    uint64_t end = 8 + static_cast<uint64_t>(Field32(image, 4));
    if (end > length) end = length;

    bool haveMain = false;
    bool haveMovi = false;
    uint64_t position = 12;
    Chunk chunk;
    while (position < end && ChunkAt(image, length, position, &chunk)) {
        const uint8_t* id = image + chunk.start;
        if (IsId(id, "LIST") && chunk.present >= 4) {
            const uint8_t* type = image + chunk.data;
            if (IsId(type, "hdrl")) {
                ParseHeaderList(image, length, chunk.data + 4, chunk.data + chunk.present, out,
                                &haveMain);
            } else if (IsId(type, "movi") && !haveMovi) {
                out->moviType = chunk.data;
                out->moviEnd = chunk.data + chunk.present;
                haveMovi = true;
            }
        } else if (IsId(id, "idx1") && out->indexEntries == 0) {
            out->indexStart = chunk.data;
            out->indexEntries = chunk.present / 16;
        }
        position = chunk.next;
    }
    return haveMain && haveMovi;
}

void ForEachStreamChunk(const uint8_t* image, size_t length, const AviLayout& layout,
                        unsigned stream, ChunkVisitor visit, void* context) {
    if (stream >= layout.streamCount || layout.moviEnd == 0) return;
    StreamId id = {
        {static_cast<uint8_t>('0' + stream / 10), static_cast<uint8_t>('0' + stream % 10)}};

    uint64_t base = 0;
    bool more;
    if (layout.indexEntries != 0 && IndexBase(image, length, layout, &base)) {
        more = WalkIndex(image, length, layout, base, id, visit, context);
    } else {
        more = WalkMovi(image, length, layout.moviType + 4, layout.moviEnd, id, visit, context, 0);
    }

    // A file past 1 GB goes on in RIFF AVIX parts, each with a movi list of its own.
    uint64_t position = 8 + static_cast<uint64_t>(Field32(image, 4));
    Chunk part;
    while (more && position < length && ChunkAt(image, length, position, &part)) {
        if (IsId(image + part.start, "RIFF") && part.present >= 4 &&
            IsId(image + part.data, "AVIX")) {
            uint64_t inner = part.data + 4;
            uint64_t partEnd = part.data + part.present;
            Chunk list;
            while (more && inner < partEnd && ChunkAt(image, length, inner, &list)) {
                if (IsId(image + list.start, "LIST") && list.present >= 4 &&
                    IsId(image + list.data, "movi")) {
                    more = WalkMovi(image, length, list.data + 4, list.data + list.present, id,
                                    visit, context, 0);
                }
                inner = list.next;
            }
        }
        position = part.next;
    }
}

}  // namespace tavi::avi

namespace tavi::avifile {
namespace {

using tavi::avi::AviLayout;
using tavi::avi::Field16;
using tavi::avi::Field32;
using tavi::avi::StreamLayout;

constexpr DWORD kCanRead = 0x00000001u;  // AVIFILECAPS_CANREAD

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
    std::atomic<unsigned> refs{1};
    const uint8_t* bytes = nullptr;
    size_t length = 0;
    bool mapped = false;  // else the caller's bytes, which it keeps alive
    AviLayout layout;
    DWORD fileRate = 0;
    DWORD fileScale = 0;
    DWORD fileLength = 0;

    void Retain() { refs.fetch_add(1); }
    void Drop() {
        if (refs.fetch_sub(1) != 1) return;
        if (mapped) munmap(const_cast<uint8_t*>(bytes), length);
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
    if (layout.microSecPerFrame != 0) {
        rate = 1000000;
        scale = layout.microSecPerFrame;
    } else {
        for (unsigned i = 0; i < layout.streamCount; ++i) {
            uint32_t streamScale = Field32(layout.streams[i].header, 20);
            uint32_t streamRate = Field32(layout.streams[i].header, 24);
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

    unsigned __int128 length = layout.totalFrames;
    for (unsigned i = 0; i < layout.streamCount && rate != 0 && scale != 0; ++i) {
        const uint8_t* header = layout.streams[i].header;
        uint32_t streamScale = Field32(header, 20);
        uint32_t streamRate = Field32(header, 24);
        uint32_t streamLength = Field32(header, 32);
        if (streamRate == 0) continue;
        unsigned __int128 numerator =
            static_cast<unsigned __int128>(streamLength) * streamScale * rate;
        unsigned __int128 denominator = static_cast<unsigned __int128>(streamRate) * scale;
        unsigned __int128 units = (numerator + denominator - 1) / denominator;
        if (units > length) length = units;
    }
    image->fileLength = length > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<DWORD>(length);
}

class ReaderStream final : public AviStreamObject {
  public:
    ReaderStream(AviImage* image, unsigned index) : image_(image), index_(index) {
        image_->Retain();
    }
    ~ReaderStream() override { image_->Drop(); }

    HRESULT Info(AVISTREAMINFOA* info, LONG size) override {
        const StreamLayout& stream = image_->layout.streams[index_];
        const uint8_t* h = stream.header;
        AVISTREAMINFOA full;
        std::memset(&full, 0, sizeof(full));
        full.fccType = Field32(h, 0);
        full.fccHandler = Field32(h, 4);
        full.dwFlags = Field32(h, 8);
        full.wPriority = Field16(h, 12);
        full.wLanguage = Field16(h, 14);
        full.dwInitialFrames = Field32(h, 16);
        full.dwScale = Field32(h, 20);
        full.dwRate = Field32(h, 24);
        full.dwStart = Field32(h, 28);
        full.dwLength = Field32(h, 32);
        full.dwSuggestedBufferSize = Field32(h, 36);
        full.dwQuality = Field32(h, 40);
        full.dwSampleSize = Field32(h, 44);
        full.rcFrame.left = static_cast<int16_t>(Field16(h, 48));
        full.rcFrame.top = static_cast<int16_t>(Field16(h, 50));
        full.rcFrame.right = static_cast<int16_t>(Field16(h, 52));
        full.rcFrame.bottom = static_cast<int16_t>(Field16(h, 54));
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
        if (format == nullptr) {
            *formatSize = whole;
            return AVIERR_OK;
        }
        if (*formatSize < 0) return AVIERR_BADPARAM;
        LONG copied = *formatSize < whole ? *formatSize : whole;
        std::memcpy(format, stream.format, static_cast<size_t>(copied));
        *formatSize = copied;
        return copied < whole ? AVIERR_BUFFERTOOSMALL : AVIERR_OK;
    }

    HRESULT Read(LONG start, LONG samples, LPVOID buffer, LONG bufferSize, LONG* bytesRead,
                 LONG* samplesRead) override {
        if (bytesRead != nullptr) *bytesRead = 0;
        if (samplesRead != nullptr) *samplesRead = 0;
        if (start < 0 || samples < 0 || bufferSize < 0) return AVIERR_BADPARAM;
        if (buffer == nullptr && bufferSize != 0) return AVIERR_BADPARAM;
        const StreamLayout& stream = image_->layout.streams[index_];
        uint32_t sampleSize = Field32(stream.header, 44);
        bool audio = Field32(stream.header, 0) == kAudio;
        if (sampleSize == 0 && audio && stream.format != nullptr && stream.formatBytes >= 14) {
            sampleSize = Field16(stream.format, 12);  // nBlockAlign
        }
        if (sampleSize == 0) return ReadFrame(start, buffer, bufferSize, bytesRead, samplesRead);

        // Fixed-size samples: the stream's bytes run on across its chunks.
        uint64_t wanted = static_cast<uint64_t>(samples);
        // A compressed stream's last block may be short: its bytes end the stream, and count as
        // a sample.
        const uint16_t tag = audio && stream.format != nullptr ? Field16(stream.format, 0) : 1;
        const bool shortEnd = tag != 1 && tag != 3 && tag != 0xFFFE;
        const uint64_t streamBytes = shortEnd ? StreamBytes() : 0;
        if (shortEnd && buffer != nullptr) {
            const uint64_t from = static_cast<uint64_t>(start) * sampleSize;
            const uint64_t left = streamBytes > from ? streamBytes - from : 0;
            if (static_cast<uint64_t>(bufferSize) >= left && left > 0 &&
                wanted * sampleSize >= left) {
                bufferSize = static_cast<LONG>(left - left % sampleSize + sampleSize);
            }
        }
        if (buffer != nullptr) {
            uint64_t fit = static_cast<uint64_t>(bufferSize) / sampleSize;
            if (fit < wanted) wanted = fit;
            if (wanted == 0 && samples > 0) return AVIERR_BUFFERTOOSMALL;
        }
        // The byte count is reported as a LONG.
        uint64_t most = 0x7FFFFFFFu / sampleSize;
        if (wanted > most) wanted = most;
        Copy copy;
        copy.skip = static_cast<uint64_t>(start) * sampleSize;
        copy.limit = wanted * sampleSize;
        copy.to = static_cast<uint8_t*>(buffer);
        tavi::avi::ForEachStreamChunk(image_->bytes, image_->length, image_->layout, index_,
                                      &ReaderStream::CopyChunk, &copy);
        uint64_t whole = copy.done / sampleSize;  // only whole samples
        uint64_t wholeBytes = whole * sampleSize;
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
            count.limit = UINT64_MAX;
            tavi::avi::ForEachStreamChunk(image_->bytes, image_->length, image_->layout, index_,
                                          &ReaderStream::CopyChunk, &count);
            streamBytes_ = count.done;
            streamBytesKnown_ = true;
        }
        return streamBytes_;
    }
    uint64_t streamBytes_ = 0;
    bool streamBytesKnown_ = false;

    struct Copy {
        uint64_t skip = 0;   // bytes still to pass over before the first one copied
        uint64_t limit = 0;  // bytes wanted
        uint64_t done = 0;
        uint8_t* to = nullptr;  // null: only count
    };

    static bool CopyChunk(void* context, const uint8_t* bytes, uint32_t size) {
        Copy* copy = static_cast<Copy*>(context);
        uint64_t offset = 0;
        if (copy->skip != 0) {
            offset = copy->skip < size ? copy->skip : size;
            copy->skip -= offset;
        }
        uint64_t take = size - offset;
        if (take > copy->limit - copy->done) take = copy->limit - copy->done;
        if (take != 0 && copy->to != nullptr) {
            std::memcpy(copy->to + copy->done, bytes + offset, static_cast<size_t>(take));
        }
        copy->done += take;
        return copy->done < copy->limit;
    }

    struct Frame {
        uint64_t wanted;
        uint64_t seen = 0;
        const uint8_t* bytes = nullptr;
        uint32_t size = 0;
    };

    static bool FindFrame(void* context, const uint8_t* bytes, uint32_t size) {
        Frame* frame = static_cast<Frame*>(context);
        if (frame->seen++ != frame->wanted) return true;
        frame->bytes = bytes;
        frame->size = size;
        return false;
    }

    // Variable-size samples (video frames): one chunk is one sample.
    HRESULT ReadFrame(LONG start, LPVOID buffer, LONG bufferSize, LONG* bytesRead,
                      LONG* samplesRead) {
        Frame frame;
        frame.wanted = static_cast<uint64_t>(start);
        tavi::avi::ForEachStreamChunk(image_->bytes, image_->length, image_->layout, index_,
                                      &ReaderStream::FindFrame, &frame);
        if (frame.bytes == nullptr) return AVIERR_OK;         // past the end: nothing read
        if (frame.size > 0x7FFFFFFFu) return AVIERR_BADSIZE;  // not reportable as a LONG
        if (bytesRead != nullptr) *bytesRead = static_cast<LONG>(frame.size);
        if (samplesRead != nullptr) *samplesRead = 1;
        if (buffer == nullptr) return AVIERR_OK;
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

class ReaderFile final : public AviFileObject {
  public:
    explicit ReaderFile(AviImage* image) : image_(image) {}
    ~ReaderFile() override { image_->Drop(); }

    HRESULT Info(AVIFILEINFOA* info, LONG size) override {
        const AviLayout& layout = image_->layout;
        AVIFILEINFOA full;
        std::memset(&full, 0, sizeof(full));
        full.dwMaxBytesPerSec = layout.maxBytesPerSec;
        full.dwFlags = layout.flags;
        full.dwCaps = kCanRead;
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
            if (type != 0 && Field32(layout.streams[i].header, 0) != type) continue;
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

bool Faulted(const char* call) {
    int32_t ignored = 0;
    return tavi::testing::FaultHit(call, &ignored);
}

// Parses the image and makes the file object over it; drops the image on failure.
HRESULT OpenImage(AviImage* image, PAVIFILE* file) {
    if (!tavi::avi::ParseAvi(image->bytes, image->length, &image->layout)) {
        image->Drop();
        return AVIERR_FILEREAD;
    }
    ComputeTimeBase(image);
    ReaderFile* object = new (std::nothrow) ReaderFile(image);
    if (object == nullptr) {
        image->Drop();
        return AVIERR_MEMORY;
    }
    *file = object;
    return AVIERR_OK;
}

}  // namespace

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
    // A FIFO must not hold the open up; regular files ignore O_NONBLOCK.
    int fd =
        Faulted("AVI reader open") ? -1 : open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return AVIERR_FILEOPEN;
    struct stat info;
    if (Faulted("AVI reader fstat") || fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(fd);
        return AVIERR_FILEOPEN;
    }
    if (info.st_size < 12 || static_cast<uint64_t>(info.st_size) > SIZE_MAX) {
        close(fd);
        return AVIERR_FILEREAD;
    }
    size_t length = static_cast<size_t>(info.st_size);
    void* bytes = Faulted("AVI reader mmap") ? MAP_FAILED
                                             : mmap(nullptr, length, PROT_READ, MAP_SHARED, fd, 0);
    close(fd);
    if (bytes == MAP_FAILED) return AVIERR_FILEREAD;

    AviImage* image = new (std::nothrow) AviImage;
    if (image == nullptr) {
        munmap(bytes, length);
        return AVIERR_MEMORY;
    }
    image->bytes = static_cast<const uint8_t*>(bytes);
    image->length = length;
    image->mapped = true;
    return OpenImage(image, file);
}

}  // namespace tavi::avifile
