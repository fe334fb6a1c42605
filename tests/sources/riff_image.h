// Building RIFF images by hand for the walk's tests and the AVI reader's.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace tavi::test {

typedef std::vector<uint8_t> Bytes;

inline void Put32(Bytes& out, uint32_t value) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}
inline void Put16(Bytes& out, uint16_t value) {
    out.push_back(static_cast<uint8_t>(value));
    out.push_back(static_cast<uint8_t>(value >> 8));
}
inline void PutId(Bytes& out, const char* id) {
    out.insert(out.end(), id, id + 4);
}

// A chunk: its identifier, a declared size (the data's own size unless given), the data and the
// pad byte when the data's size is odd.
inline Bytes Chunk(const char* id, const Bytes& data, int64_t declared = -1) {
    Bytes out;
    PutId(out, id);
    Put32(out, declared < 0 ? static_cast<uint32_t>(data.size()) : static_cast<uint32_t>(declared));
    out.insert(out.end(), data.begin(), data.end());
    if (data.size() % 2 != 0) out.push_back(0);
    return out;
}

// "RIFF", the size (of what follows unless given), the form type and the chunks.
inline Bytes Riff(const char* form, const std::vector<Bytes>& chunks, int64_t declared = -1,
                  const char* id = "RIFF") {
    Bytes body;
    PutId(body, form);
    for (const Bytes& chunk : chunks) body.insert(body.end(), chunk.begin(), chunk.end());
    Bytes out;
    PutId(out, id);
    Put32(out, declared < 0 ? static_cast<uint32_t>(body.size()) : static_cast<uint32_t>(declared));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

inline Bytes List(const char* type, const std::vector<Bytes>& chunks) {
    Bytes body;
    PutId(body, type);
    for (const Bytes& chunk : chunks) body.insert(body.end(), chunk.begin(), chunk.end());
    return Chunk("LIST", body);
}

// A "fmt " record of `bytes` bytes (14 and up) for PCM.
inline Bytes PcmRecord(uint16_t channels, uint32_t rate, uint16_t bits, size_t bytes = 16,
                       uint16_t cbSize = 0) {
    Bytes out;
    Put16(out, 1);
    Put16(out, channels);
    Put32(out, rate);
    uint16_t block = static_cast<uint16_t>(channels * bits / 8);
    Put32(out, rate * block);
    Put16(out, block);
    Put16(out, bits);
    Put16(out, cbSize);
    out.resize(bytes, 0xEE);
    return out;
}

inline Bytes Ramp(size_t n, uint8_t from = 0) {
    Bytes out(n);
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(from + i);
    return out;
}

inline Bytes Cat(const std::vector<Bytes>& parts) {
    Bytes out;
    for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

// A heap copy of exactly the image's bytes, so that the address sanitizer sees any read past
// its end.
class ExactCopy {
  public:
    explicit ExactCopy(const Bytes& bytes) : size_(bytes.size()) {
        data_ = static_cast<uint8_t*>(std::malloc(size_ == 0 ? 1 : size_));
        if (size_ != 0) std::memcpy(data_, bytes.data(), size_);
    }
    ~ExactCopy() { std::free(data_); }
    ExactCopy(const ExactCopy&) = delete;
    ExactCopy& operator=(const ExactCopy&) = delete;
    const uint8_t* data() const { return data_; }
    size_t size() const { return size_; }

  private:
    uint8_t* data_;
    size_t size_;
};

}  // namespace tavi::test
