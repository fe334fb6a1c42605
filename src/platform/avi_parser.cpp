// The RIFF AVI parser: the headers of an AVI image and the walk over a stream's chunks, over
// bytes and a length only, so that the fuzzer reaches all of it.
#include "platform/avi_parser.h"

#include <cstring>

#include "platform/riff_bytes.h"

namespace tavi::avi {
namespace {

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
    chunk->size = GetLe32(image + position + 4);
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
        if (IsFourCc(id, "strh") && !haveHeader) {
            CopyRecord(stream->header, sizeof(stream->header), image + chunk.data, chunk.present);
            haveHeader = true;
        } else if (IsFourCc(id, "strf") && !haveFormat) {
            stream->format = image + chunk.data;
            stream->formatBytes = static_cast<uint32_t>(chunk.present);
            haveFormat = true;
        } else if (IsFourCc(id, "strn")) {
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
        if (IsFourCc(id, "avih") && !*haveMain) {
            uint8_t main[56];
            CopyRecord(main, sizeof(main), image + chunk.data, chunk.present);
            out->microSecPerFrame = GetLe32(main + 0);
            out->maxBytesPerSec = GetLe32(main + 4);
            out->flags = GetLe32(main + 12);
            out->totalFrames = GetLe32(main + 16);
            out->declaredStreams = GetLe32(main + 24);
            out->suggestedBufferSize = GetLe32(main + 28);
            out->width = GetLe32(main + 32);
            out->height = GetLe32(main + 36);
            *haveMain = true;
        } else if (IsFourCc(id, "LIST") && chunk.present >= 4 &&
                   IsFourCc(image + chunk.data, "strl") && out->streamCount < kMaxStreams) {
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
        if (IsFourCc(id, "LIST")) {
            if (depth < 4 && chunk.present >= 4 && IsFourCc(image + chunk.data, "rec ")) {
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
        if (IsFourCc(entry, "LIST") || IsFourCc(entry, "rec ")) continue;
        uint64_t offset = GetLe32(entry + 8);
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

// Each chunk is handed on once: the entries are taken in file order, and one that does not lead
// to a chunk of its own inside the movi list, after the stream's last one, is passed over. So a
// stream holds no more bytes than its movi list, whatever its index repeats.
bool WalkIndex(const uint8_t* image, size_t length, const AviLayout& layout, uint64_t base,
               StreamId stream, ChunkVisitor visit, void* context) {
    uint64_t taken = layout.moviType + 4;  // where the next chunk of the stream may start
    for (uint64_t i = 0; i < layout.indexEntries; ++i) {
        const uint8_t* entry = image + layout.indexStart + i * 16;
        if (!BelongsTo(entry, stream)) continue;
        Chunk chunk;
        if (!ChunkAt(image, length, base + GetLe32(entry + 8), &chunk) ||
            std::memcmp(image + chunk.start, entry, 4) != 0 || chunk.start < taken ||
            chunk.data + chunk.present > layout.moviEnd) {
            continue;
        }
        taken = chunk.data + chunk.present;
        if (!visit(context, image + chunk.data, static_cast<uint32_t>(chunk.present))) return false;
    }
    return true;
}

}  // namespace

bool ParseAvi(const uint8_t* image, size_t length, AviLayout* out) {
    std::memset(out, 0, sizeof(*out));
    if (image == nullptr || length < 12) return false;
    if (!IsFourCc(image, "RIFF") || !IsFourCc(image + 8, "AVI ")) return false;
    uint64_t end = 8 + static_cast<uint64_t>(GetLe32(image + 4));
    if (end > length) end = length;

    bool haveMain = false;
    bool haveMovi = false;
    uint64_t position = 12;
    Chunk chunk;
    while (position < end && ChunkAt(image, length, position, &chunk)) {
        const uint8_t* id = image + chunk.start;
        if (IsFourCc(id, "LIST") && chunk.present >= 4) {
            const uint8_t* type = image + chunk.data;
            if (IsFourCc(type, "hdrl")) {
                ParseHeaderList(image, length, chunk.data + 4, chunk.data + chunk.present, out,
                                &haveMain);
            } else if (IsFourCc(type, "movi") && !haveMovi) {
                out->moviType = chunk.data;
                out->moviEnd = chunk.data + chunk.present;
                haveMovi = true;
            }
        } else if (IsFourCc(id, "idx1") && out->indexEntries == 0) {
            out->indexStart = chunk.data;
            out->indexEntries = chunk.present / 16;
        }
        position = chunk.next;
    }
    return haveMain && haveMovi;
}

void ForEachStreamChunk(const uint8_t* image, size_t length, const AviLayout& layout,
                        unsigned stream, ChunkVisitor visit, void* context, bool firstPartOnly) {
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
    if (firstPartOnly) return;
    uint64_t position = 8 + static_cast<uint64_t>(GetLe32(image + 4));
    Chunk part;
    while (more && position < length && ChunkAt(image, length, position, &part)) {
        if (IsFourCc(image + part.start, "RIFF") && part.present >= 4 &&
            IsFourCc(image + part.data, "AVIX")) {
            uint64_t inner = part.data + 4;
            uint64_t partEnd = part.data + part.present;
            Chunk list;
            while (more && inner < partEnd && ChunkAt(image, length, inner, &list)) {
                if (IsFourCc(image + list.start, "LIST") && list.present >= 4 &&
                    IsFourCc(image + list.data, "movi")) {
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
