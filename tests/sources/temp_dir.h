// A fresh folder for a test's files, removed with everything in it afterwards.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

#include "sources/riff_image.h"

namespace tavi::test {

// Makes a uniquely named folder under /tmp on construction and deletes it on destruction, while
// Write() and the free function ReadAll() move whole files between disk and memory.
class TempDir {
  public:
    TempDir() {
        // A writable array, because mkdtemp replaces the X's in place.
        char pattern[] = "/tmp/tavi_sources_XXXXXX";
        const char* made = mkdtemp(pattern);
        // An empty path marks a failed creation, and the destructor then removes nothing.
        path_ = made != nullptr ? made : "";
    }
    ~TempDir() {
        if (!path_.empty()) {
            std::string command = "rm -rf '" + path_ + "'";
            if (std::system(command.c_str()) != 0)
                std::fprintf(stderr, "could not remove %s\n", path_.c_str());
        }
    }
    // A copy would delete the folder while the other object still uses it.
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }

    std::string Write(const std::string& name, const Bytes& bytes) const {
        std::string file = path_ + "/" + name;
        std::FILE* out = std::fopen(file.c_str(), "wb");
        // The path is returned even when the file could not be created.
        if (out == nullptr) return file;
        if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), out);
        std::fclose(out);
        return file;
    }

  private:
    std::string path_;
};

// A file that cannot be opened gives the same empty result as an empty one.
inline Bytes ReadAll(const std::string& path) {
    Bytes bytes;
    std::FILE* in = std::fopen(path.c_str(), "rb");
    if (in == nullptr) return bytes;
    uint8_t chunk[65536];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof(chunk), in)) > 0)
        bytes.insert(bytes.end(), chunk, chunk + n);
    std::fclose(in);
    return bytes;
}

}  // namespace tavi::test
