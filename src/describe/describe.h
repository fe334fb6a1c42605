// What a sound file holds, read from its header alone, and why the library would take no wave
// from it: the file's own fault, found with the library's RIFF walk, AVI reader and format rules.
#pragma once

#include <cstdint>
#include <string>

namespace tavi::describe {

struct Description {
    const char* source = "";   // "wave" or "avi"
    bool hasFormat = false;    // the fields below up to channelMask hold the format record's
    uint16_t formatTag = 0;    // the record's own tag (0xFFFE for an extensible one)
    uint16_t encodingTag = 0;  // the tag it stands for (an extensible record's SubFormat)
    uint16_t channels = 0;
    uint32_t rate = 0;
    uint32_t byteRate = 0;
    uint16_t blockAlign = 0;
    uint16_t bits = 0;
    uint32_t channelMask = 0;      // an extensible record's, else 0
    uint16_t samplesPerBlock = 0;  // frames per block of ADPCM and GSM, from the record
    // The wave that the library makes of it: the source's own format for PCM and float, the
    // codec manager's PCM for a compressed source (`decoded`); known = false when neither.
    struct WaveFormat {
        bool known = false;
        uint16_t tag = 0;  // 1 PCM, 3 float
        uint16_t channels = 0;
        uint32_t rate = 0;
        uint16_t bits = 0;
    } wave;
    bool decoded = false;
    bool hasData = false;
    uint64_t bytes = 0;         // the bytes of sound that the file holds
    uint64_t claimedBytes = 0;  // what its data chunk's size says (WAVE only)
    // The frames counted from the stream itself (MPEG audio frames, an AVI stream's packets,
    // samples of a fixed width); 0 when they cannot be counted.
    uint64_t countedFrames = 0;
    // Why the library makes no wave of it, "" when it would.
    std::string problem;

    bool Playable() const { return problem.empty(); }
    // The length in ms, rounded: the frames' where they are counted or known, else bytes x 1000
    // / byte rate; 0 with no rate.
    int64_t DurationMs() const;
    // Whole frames for PCM and float, the blocks' frames for a block codec, the counted frames
    // where the stream gives them, else the byte rate's estimate.
    uint64_t Frames() const;
    // Seconds with six decimals, "1.500000", as ffprobe and soxi -D print them.
    std::string Seconds() const;
};

// Reads `path`'s header (a RIFF WAVE file or an AVI file). False with *error set (in the
// system's words, or what the file is instead) when there is nothing of a sound to describe.
bool Describe(const char* path, Description* out, std::string* error);

// "PCM", "float", "A-law", "IMA ADPCM", ...; "an unknown encoding" for others.
const char* EncodingName(uint16_t tag);
// FFmpeg's name for the codec: "pcm_s16le", "pcm_alaw", "adpcm_ima_wav", ...; "unknown".
const char* CodecName(uint16_t tag, uint16_t bits);

// The frames of the MPEG audio stream (layers I to III) in `data`: the count of a Xing, Info or
// VBRI header in its first frame, else the frames counted header by header (past an ID3v2 tag
// and bytes between frames); 0 when `data` holds no frame.
uint64_t MpegAudioFrames(const uint8_t* data, size_t bytes);
// "mono", "stereo", "5.1", "7.1", ... from an extensible record's mask, or for a plain record
// (mask 0) from the speakers that the output assumes for its count; "N channels" for others.
std::string ChannelLayout(uint16_t channels, uint32_t mask);
// "A-law, decoded to 16-bit PCM" for a decoded source, else "".
std::string DecodedFrom(const Description& d);

// "the data chunk claims 4.288 s, the file holds 1.133 s" when a WAVE file is shorter than its
// header says (a streaming writer's placeholder size aside), else "".
std::string ShortDataWarning(const Description& d);

}  // namespace tavi::describe
