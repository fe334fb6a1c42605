// Saying what is wrong, in one place. A failed AudioOpenWave says only "no"; the tool then
// looks at the file with the library's own RIFF walk and AVI reader and names the cause.
#include "tools/tavi/diagnosis.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tool/tool_access.h"
#include "tools/tavi/options.h"

namespace tavi_tool {
namespace {

// ---- What a format is called --------------------------------------------------------------
// Names for the tags that files carry, to say what a refused file holds; which of them the
// output takes is the library's rule alone.
struct Encoding {
    uint16_t tag;
    const char* name;
};
const Encoding kEncodings[] = {
    {WAVE_FORMAT_PCM, "PCM"}, {WAVE_FORMAT_IEEE_FLOAT, "float"},
    {0x0002, "MS ADPCM"},     {0x0006, "A-law"},
    {0x0007, "\xC2\xB5-law"}, {0x0011, "IMA ADPCM"},
    {0x0031, "GSM 6.10"},     {0x0050, "MPEG audio"},
    {0x0055, "MP3"},          {0x00FF, "AAC"},
    {0x1610, "AAC"},          {0x2000, "AC-3"},
    {0xF1AC, "FLAC"},
};

const char* EncodingName(uint16_t tag) {
    for (const Encoding& e : kEncodings) {
        if (e.tag == tag) return e.name;
    }
    return "an unknown encoding";
}

// Why the output refuses the format record of `bytes` bytes, or "" when it takes it: the
// library's own verdict, with the encoding named when the tag is what it refuses.
std::string FormatProblem(const uint8_t* record, uint32_t bytes) {
    if (bytes < 16) return "its format record holds " + std::to_string(bytes) + " bytes, not 16";
    const tavi::tool::FormatVerdict verdict = tavi::tool::CheckFormatRecord(record, bytes);
    using Problem = tavi::tool::FormatProblem;
    if (verdict.problem == Problem::kNone) return "";
    if (verdict.problem == Problem::kTag) {
        tavi::tool::FormatRecord copy;
        tavi::tool::CopyFormatRecord(record, bytes, &copy);
        return std::string("its encoding is ") + EncodingName(copy.format.wFormatTag) +
               ", which the output does not take (" + verdict.phrase + ")";
    }
    return std::string("the output refuses its format: ") + verdict.phrase;
}

}  // namespace

std::string SampleKind(uint16_t formatTag, uint16_t bits) {
    if (formatTag == WAVE_FORMAT_IEEE_FLOAT) return std::to_string(bits) + "-bit float";
    return std::to_string(bits) + " bits";
}

namespace {

std::string SizeProblem(unsigned long long bytes) {
    if (bytes == 0) return "it holds no sound (its data is empty)";
    if (bytes < tavi::tool::kBufferBytesMin)
        return "its " + std::to_string(bytes) + " bytes of sound are too few";
    if (bytes > tavi::tool::kBufferBytesMax) {
        return "its " + std::to_string(bytes) + " bytes of sound are more than one buffer holds (" +
               std::to_string(tavi::tool::kBufferBytesMax) + " bytes)";
    }
    return "";
}

// A file mapped read-only, for the walk.
struct MappedFile {
    const uint8_t* bytes = nullptr;
    size_t size = 0;
    ~MappedFile() {
        if (bytes != nullptr) munmap(const_cast<uint8_t*>(bytes), size);
    }
};

// Opens and maps `path`; "" on success, else what stops it in the system's words.
std::string MapFile(const char* path, MappedFile* out) {
    struct stat st;
    if (stat(path, &st) != 0) return std::strerror(errno);
    if (S_ISDIR(st.st_mode)) return std::strerror(EISDIR);
    // Not opened: a FIFO would block the open.
    if (!S_ISREG(st.st_mode)) return "not a regular file";
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::strerror(errno);
    if (st.st_size == 0) {
        close(fd);
        return "the file is empty";
    }
    void* view = mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    int mapError = errno;
    close(fd);
    if (view == MAP_FAILED) return std::strerror(mapError);
    out->bytes = static_cast<const uint8_t*>(view);
    out->size = static_cast<size_t>(st.st_size);
    return "";
}

bool StartsWith(const MappedFile& file, size_t at, const char* magic) {
    size_t n = std::strlen(magic);
    return file.size >= at + n && std::memcmp(file.bytes + at, magic, n) == 0;
}

// What a file that is neither RIFF WAVE nor AVI looks like, from its first bytes.
std::string Stranger(const MappedFile& file) {
    struct Magic {
        size_t at;
        const char* bytes;
        const char* kind;
    };
    const Magic kMagics[] = {
        {0, "ID3", "an MP3 file"},   {0, "fLaC", "a FLAC file"},
        {0, "OggS", "an Ogg file"},  {0, "FORM", "an AIFF file"},
        {0, "RF64", "an RF64 file"}, {0, "RIFX", "a big-endian RIFF file"},
        {4, "ftyp", "an MP4 file"},  {0, "\x1A\x45\xDF\xA3", "a Matroska/WebM file"},
    };
    for (const Magic& m : kMagics) {
        if (StartsWith(file, m.at, m.bytes)) return std::string("not RIFF WAVE or AVI: ") + m.kind;
    }
    if (file.size >= 2 && file.bytes[0] == 0xFF && (file.bytes[1] & 0xE0) == 0xE0)
        return "not RIFF WAVE or AVI: an MPEG audio stream";
    if (StartsWith(file, 0, "RIFF")) return "a RIFF file, but neither WAVE nor AVI";
    return "not a RIFF WAVE or AVI file";
}

// The first audio stream of an AVI file, through the platform's AVIFile reader as the library
// reads it: "" when the output would take it.
std::string AviProblem(const char* path, bool* isAvi) {
    PAVIFILE file = nullptr;
    *isAvi = AVIFileOpenA(&file, path, OF_READ, nullptr) == 0;
    if (!*isAvi) return "";
    AVIFILEINFOA fileInfo;
    std::memset(&fileInfo, 0, sizeof(fileInfo));
    std::string problem = "an AVI file with no audio stream";
    if (AVIFileInfoA(file, &fileInfo, sizeof(fileInfo)) != 0) {
        AVIFileRelease(file);
        return "an AVI file whose header cannot be read";
    }
    for (DWORD index = 0; index < fileInfo.dwStreams; ++index) {
        PAVISTREAM stream = nullptr;
        if (AVIFileGetStream(file, &stream, 0, static_cast<LONG>(index)) != 0) break;
        AVISTREAMINFOA info;
        std::memset(&info, 0, sizeof(info));
        if (AVIStreamInfoA(stream, &info, sizeof(info)) != 0 || info.fccType != streamtypeAUDIO) {
            AVIStreamRelease(stream);
            continue;
        }
        uint8_t record[256] = {};
        LONG size = sizeof(record);
        if (AVIStreamReadFormat(stream, 0, record, &size) != 0 || size <= 0) {
            problem = "an AVI file whose audio format cannot be read";
        } else {
            problem = FormatProblem(record, static_cast<uint32_t>(size));
            if (!problem.empty()) {
                problem = "an AVI file whose audio is not what the output takes: " + problem;
            } else if (fileInfo.dwRate != 0 && fileInfo.dwScale != 0) {
                // The library reads at most the byte rate times the file's length, and no
                // more than the stream holds, in one block.
                double seconds =
                    static_cast<double>(fileInfo.dwLength) * fileInfo.dwScale / fileInfo.dwRate;
                tavi::tool::FormatRecord copy;
                tavi::tool::CopyFormatRecord(record, static_cast<uint32_t>(size), &copy);
                double bytes = seconds * copy.format.nAvgBytesPerSec;
                LONG held = 0;
                if (bytes >= 2147483648.0) {
                    problem = "its header claims " + std::to_string(static_cast<long long>(bytes)) +
                              " bytes of audio, more than one read takes (" +
                              std::to_string(tavi::tool::kBufferBytesMax) + " bytes)";
                } else if (AVIStreamRead(stream, 0, static_cast<LONG>(bytes), nullptr, 0, &held,
                                         nullptr) == 0 &&
                           held > 0 && held < bytes) {
                    problem = SizeProblem(static_cast<unsigned long long>(held));
                } else {
                    problem = SizeProblem(static_cast<unsigned long long>(bytes));
                }
            }
        }
        AVIStreamRelease(stream);
        break;
    }
    AVIFileRelease(file);
    return problem;
}

// The file's own fault, or "" when it shows none.
std::string FileProblem(const char* path) {
    MappedFile file;
    std::string problem = MapFile(path, &file);
    if (!problem.empty()) return problem;

    tavi::tool::WaveChunks chunks;
    const bool isWave = tavi::tool::WalkWave(file.bytes, file.size, &chunks);
    if (isWave && chunks.format != nullptr && chunks.data != nullptr) {
        problem = FormatProblem(chunks.format, chunks.formatBytes);
        if (problem.empty()) problem = SizeProblem(chunks.dataBytes);
        return problem;
    }
    bool isAvi = false;
    problem = AviProblem(path, &isAvi);
    if (isAvi) return problem;
    if (isWave) {
        if (chunks.format == nullptr) return "a RIFF WAVE file without a whole \"fmt \" chunk";
        return "a RIFF WAVE file without a \"data\" chunk";
    }
    return Stranger(file);
}

}  // namespace

std::string Explain(TaviStatus status) {
    if (status == nullptr) return "success";
    const char* words = tavi::tool::StatusWords(status);
    if (words == nullptr) return std::string("unknown status ") + status;
    return std::string(words) + " (" + status + ")";
}

int Fail(const std::string& what) {
    std::fprintf(stderr, "tavi: %s\n", what.c_str());
    return kExitFailed;
}

int FailStatus(const char* operation, TaviStatus status) {
    return Fail(std::string(operation) + " failed: " + Explain(status));
}

const char* OutputFailureReason() {
    // The output's own reason ("pulse: no PulseAudio server answers (...)", ...); the setting
    // alone where the output gave none.
    const char* reason = tavi::tool::OutputFailureReason();
    if (reason != nullptr) return reason;
    static std::string fallback;
    const char* setting = std::getenv("TAVI_AUDIO");
    if (setting == nullptr || *setting == '\0' || std::strcmp(setting, "auto") == 0) {
        fallback = "no output device can be opened";
    } else {
        fallback = std::string("the output TAVI_AUDIO=") + setting + " names cannot be opened";
    }
    return fallback.c_str();
}

const char* SourceKind(const char* path) {
    MappedFile file;
    if (!MapFile(path, &file).empty()) return "resource";
    return StartsWith(file, 0, "RIFF") && StartsWith(file, 8, "WAVE") ? "wave" : "avi";
}

std::string WhyNoWave(const char* path) {
    // The library makes its device on the first call; with none, no name yields a wave.
    if (!tavi::tool::OutputOpen()) return std::string("no output: ") + OutputFailureReason();
    std::string problem = FileProblem(path);
    if (!problem.empty()) return problem;
    return "no sound (the library refused it, though the file looks usable)";
}

namespace {

std::string stdinCopy;
void RemoveStdinCopy() {
    if (!stdinCopy.empty()) unlink(stdinCopy.c_str());
}

}  // namespace

bool InputPath(const std::string& given, std::string* path, std::string* error) {
    if (given != "-") {
        *path = given;
        return true;
    }
    if (!stdinCopy.empty()) {
        *path = stdinCopy;
        return true;
    }
    // The library maps files by name, so the bytes go to a file first.
    if (isatty(STDIN_FILENO)) {
        *error = "standard input is a terminal, not a sound";
        return false;
    }
    const char* dir = std::getenv("TMPDIR");
    std::string name =
        std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/tavi-stdin-XXXXXX";
    int fd = mkstemp(name.data());
    if (fd < 0) {
        *error = std::string("standard input cannot be copied to a file: ") + std::strerror(errno);
        return false;
    }
    stdinCopy = name;
    std::atexit(RemoveStdinCopy);
    char block[1 << 16];
    for (;;) {
        ssize_t got = read(STDIN_FILENO, block, sizeof(block));
        if (got == 0) break;
        if (got < 0 && errno == EINTR) continue;
        ssize_t put = got < 0 ? -1 : write(fd, block, static_cast<size_t>(got));
        if (got < 0 || put != got) {
            *error =
                std::string("standard input cannot be copied to a file: ") + std::strerror(errno);
            close(fd);
            return false;
        }
    }
    close(fd);
    *path = stdinCopy;
    return true;
}

WaveObject* OpenWave(const std::string& given, int32_t offsetMs) {
    std::string path, error;
    if (!InputPath(given, &path, &error)) {
        std::fprintf(stderr, "tavi: %s\n", error.c_str());
        return nullptr;
    }
    WaveObject* wave = AudioOpenWave(offsetMs, 0, path.c_str());
    if (wave == nullptr)
        std::fprintf(stderr, "tavi: %s: %s\n", given.c_str(), WhyNoWave(path.c_str()).c_str());
    return wave;
}

}  // namespace tavi_tool
