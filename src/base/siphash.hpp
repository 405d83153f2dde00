// SipHash-1-3 (one compression round per word, three finalisation rounds) over a byte stream.
//
// Used where a hash must be the same in every process: the signature of the metric language's
// parameters feeds its whole input through one hasher with fixed keys. Incremental: the result
// depends only on the concatenation of the bytes written, not on how they were split.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace orv {

class SipHasher13 {
public:
    SipHasher13(std::uint64_t k0, std::uint64_t k1) noexcept;

    void write(const void* data, std::size_t size) noexcept;
    void write(std::string_view bytes) noexcept { write(bytes.data(), bytes.size()); }
    void write_u8(std::uint8_t v) noexcept { write(&v, 1); }
    // Little-endian bytes of the value.
    void write_u32(std::uint32_t v) noexcept;
    void write_u64(std::uint64_t v) noexcept;

    // The hash of everything written so far; the hasher may go on afterwards.
    std::uint64_t finish() const noexcept;

private:
    void compress(std::uint64_t m) noexcept;

    std::uint64_t v0_, v1_, v2_, v3_;
    std::uint64_t tail_ = 0;   // pending bytes, little-endian, fewer than 8
    std::size_t ntail_ = 0;
    std::uint64_t length_ = 0;  // total bytes written (only its low byte enters the hash)
};

// One-shot form.
std::uint64_t siphash13(std::uint64_t k0, std::uint64_t k1, const void* data, std::size_t size) noexcept;

}  // namespace orv
