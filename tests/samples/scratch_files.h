// A private directory per test for the files that tests write, and plain file helpers.
#pragma once

#include <dirent.h>
#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace tavi::test {

// Gives a test a directory that lives as long as one object, and helpers to write, read and take
// apart files. ScratchDir creates the directory in its constructor and deletes the whole tree in
// its destructor. If creation failed path_ stays empty, so check ok() before using Path, which
// would otherwise give names at the root such as "/clip.WAV". ParseWaveFile works on bytes in
// memory, such as those ReadBytes returns, and reports through WaveFileParts.
class ScratchDir {
  public:
    ScratchDir() {
        const char* base = getenv("TMPDIR");
        std::string pattern =
            std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/tavi_XXXXXX";
        // mkdtemp overwrites the X's in place, so it needs a writable copy with its own NUL.
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        if (mkdtemp(name.data()) != nullptr) path_ = name.data();
    }
    ~ScratchDir() {
        if (path_.empty()) return;
        // FTW_DEPTH visits contents before their directory, which can only be removed once empty.
        // FTW_PHYS keeps the walk from following symbolic links, so a link is deleted and not what
        // it points to.
        nftw(
            path_.c_str(),
            [](const char* name, const struct stat*, int, FTW*) { return ::remove(name); }, 16,
            FTW_DEPTH | FTW_PHYS);
    }
    // A copy would delete the same tree when it went out of scope, while the other object still
    // used it.
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    bool ok() const { return !path_.empty(); }
    const std::string& path() const { return path_; }
    std::string Path(const std::string& name) const { return path_ + "/" + name; }

    // The names in the directory, sorted.
    std::vector<std::string> Entries() const { return List(path_); }

    // The names in the directory at `path`, sorted.
    static std::vector<std::string> List(const std::string& path) {
        std::vector<std::string> names;
        // A directory that cannot be opened gives the same empty list as one without entries.
        DIR* dir = path.empty() ? nullptr : opendir(path.c_str());
        if (dir == nullptr) return names;
        while (dirent* entry = readdir(dir)) {
            std::string name = entry->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        closedir(dir);
        std::sort(names.begin(), names.end());
        return names;
    }

  private:
    std::string path_;
};

// Earlier contents are dropped even on failure. An empty file returns true with no bytes, which
// tells it from a missing one.
inline bool ReadBytes(const std::string& path, std::vector<uint8_t>* bytes) {
    bytes->clear();
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return false;
    uint8_t chunk[65536];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof(chunk), file)) != 0)
        bytes->insert(bytes->end(), chunk, chunk + got);
    std::fclose(file);
    return true;
}

inline bool WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return false;
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // The file is closed even after a short write, and buffered bytes may reach the disk only now,
    // so a failing close counts as a failed write.
    return std::fclose(file) == 0 && ok;
}

// Runs a shell command and collects its output; false when it could not run or failed.
inline bool RunCommand(const std::string& command, std::string* output) {
    output->clear();
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return false;
    char chunk[4096];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof(chunk), pipe)) != 0) output->append(chunk, got);
    // popen succeeds even for an unknown command; the shell's nonzero exit status is what turns
    // that into false.
    return pclose(pipe) == 0;
}

inline bool HaveCommand(const char* name) {
    std::string out;
    return RunCommand(std::string("command -v ") + name + " >/dev/null 2>&1", &out);
}

// The parts of a RIFF WAVE file as this library writes it: "fmt ", "fact" for a format other
// than PCM, then "data".
struct WaveFileParts {
    // Set only when the chunks end exactly at the end of the file. When it is false, the fields
    // read before the mismatch keep their values.
    bool ok = false;
    uint32_t riffSize = 0;
    std::vector<uint8_t> format;
    bool hasFact = false;
    uint32_t factFrames = 0;
    std::vector<uint8_t> data;
    size_t fileBytes = 0;
    bool padded = false;  // the data chunk's pad byte is there and 0
};

// Reads little-endian, so 10 27 00 00 (hex) gives 10000. The caller must have checked that four
// bytes exist at `at`.
inline uint32_t U32At(const std::vector<uint8_t>& b, size_t at) {
    return uint32_t{b[at]} | uint32_t{b[at + 1]} << 8 | uint32_t{b[at + 2]} << 16 |
           uint32_t{b[at + 3]} << 24;
}

inline WaveFileParts ParseWaveFile(const std::vector<uint8_t>& b) {
    WaveFileParts parts;
    parts.fileBytes = b.size();
    if (b.size() < 12 || std::string(b.begin(), b.begin() + 4) != "RIFF" ||
        std::string(b.begin() + 8, b.begin() + 12) != "WAVE") {
        return parts;
    }
    parts.riffSize = U32At(b, 4);
    size_t at = 12;
    if (b.size() < at + 8 || std::string(b.begin() + at, b.begin() + at + 4) != "fmt ")
        return parts;
    uint32_t formatSize = U32At(b, at + 4);
    at += 8;
    if (b.size() < at + formatSize) return parts;
    parts.format.assign(b.begin() + at, b.begin() + at + formatSize);
    // Chunks start at even offsets: a 16-byte format at offset 20 puts the next header at 36, and
    // an odd size skips one more byte.
    at += formatSize + (formatSize & 1u);
    // Twelve bytes are the 8-byte header and the frame count. Without this chunk `at` stays put
    // and the data check looks at the same place.
    if (b.size() >= at + 12 && std::string(b.begin() + at, b.begin() + at + 4) == "fact") {
        if (U32At(b, at + 4) != 4) return parts;
        parts.hasFact = true;
        parts.factFrames = U32At(b, at + 8);
        at += 12;
    }
    if (b.size() < at + 8 || std::string(b.begin() + at, b.begin() + at + 4) != "data")
        return parts;
    uint32_t dataSize = U32At(b, at + 4);
    at += 8;
    if (b.size() < at + dataSize) return parts;
    parts.data.assign(b.begin() + at, b.begin() + at + dataSize);
    at += dataSize;
    // The pad byte is not counted in dataSize: 3 bytes from offset 44 put it at 47. A missing one
    // fails the parse, while a nonzero one only leaves padded false.
    if ((dataSize & 1u) != 0) {
        if (b.size() < at + 1) return parts;
        parts.padded = b[at] == 0;
        at += 1;
    }
    parts.ok = at == b.size();
    return parts;
}

}  // namespace tavi::test
