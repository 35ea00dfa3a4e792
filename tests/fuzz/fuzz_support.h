// Shared pieces of the fuzz targets: a reader that takes fields from the front
// of the input (so seed files can be written by hand), and a check that stops
// the run with a message, which libFuzzer records as a crash.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#define FUZZ_CHECK(condition, ...)                                                            \
    do {                                                                                      \
        if (!(condition)) {                                                                   \
            std::fprintf(stderr, "FUZZ CHECK FAILED at %s:%d: %s\n  ", __FILE__, __LINE__, #condition); \
            std::fprintf(stderr, __VA_ARGS__);                                                \
            std::fprintf(stderr, "\n");                                                       \
            std::abort();                                                                     \
        }                                                                                     \
    } while (0)

// Little-endian fields; past the end every field reads as zero, so any input
// is a complete scenario.
class FuzzReader {
public:
    FuzzReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    bool atEnd() const { return pos_ >= size_; }
    std::size_t remaining() const { return atEnd() ? 0 : size_ - pos_; }

    std::uint8_t u8() { return atEnd() ? 0 : data_[pos_++]; }
    std::uint16_t u16() {
        const std::uint16_t low = u8();
        return std::uint16_t(low | std::uint16_t(u8()) << 8);
    }
    std::uint32_t u32() {
        const std::uint32_t low = u16();
        return low | std::uint32_t(u16()) << 16;
    }
    std::int32_t i32() { return std::int32_t(u32()); }
    std::string bytes(std::size_t n) {
        if (n > remaining()) n = remaining();
        std::string s(reinterpret_cast<const char*>(data_ + pos_), n);
        pos_ += n;
        return s;
    }
    std::string rest() { return bytes(remaining()); }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

// A small deterministic generator for bulk bytes (frame pixels, report noise).
struct FuzzRandom {
    std::uint64_t state;
    explicit FuzzRandom(std::uint64_t seed) : state(seed * 0x9E3779B97F4A7C15ull + 0x632BE59BD9B4E019ull) {
        if (state == 0) state = 1;  // the one state xorshift never leaves
    }
    std::uint64_t next() {
        state ^= state >> 12;
        state ^= state << 25;
        state ^= state >> 27;
        return state * 0x2545F4914F6CDD1Dull;
    }
};
