/*
 * Computes SipHash-1-3 incrementally: write packs bytes into a pending little-endian word and
 * compresses each full eight-byte word with one round. finish pads the tail and runs three more
 * rounds on a copy of the state, so more bytes may be written afterwards. siphash13 runs one
 * hasher over a single buffer.
 */
#include "base/siphash.hpp"


namespace orv {

namespace {

constexpr std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

struct State {
    std::uint64_t v0, v1, v2, v3;
    void round() {
        v0 += v1;
        v1 = rotl(v1, 13);
        v1 ^= v0;
        v0 = rotl(v0, 32);
        v2 += v3;
        v3 = rotl(v3, 16);
        v3 ^= v2;
        v0 += v3;
        v3 = rotl(v3, 21);
        v3 ^= v0;
        v2 += v1;
        v1 = rotl(v1, 17);
        v1 ^= v2;
        v2 = rotl(v2, 32);
    }
};

// Assembles the word byte by byte, so the hash does not depend on the host's byte order.
std::uint64_t load_le(const unsigned char* p) {
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

}  // namespace

SipHasher13::SipHasher13(std::uint64_t k0, std::uint64_t k1) noexcept
    : v0_(k0 ^ 0x736f6d6570736575ULL),
      v1_(k1 ^ 0x646f72616e646f6dULL),
      v2_(k0 ^ 0x6c7967656e657261ULL),
      v3_(k1 ^ 0x7465646279746573ULL) {}

void SipHasher13::compress(std::uint64_t m) noexcept {
    State s{v0_, v1_, v2_, v3_};
    s.v3 ^= m;
    s.round();
    s.v0 ^= m;
    v0_ = s.v0;
    v1_ = s.v1;
    v2_ = s.v2;
    v3_ = s.v3;
}

void SipHasher13::write(const void* data, std::size_t size) noexcept {
    const auto* p = static_cast<const unsigned char*>(data);
    length_ += size;
    // Fill the pending word first.
    while (ntail_ != 0 && size != 0) {
        tail_ |= static_cast<std::uint64_t>(*p++) << (8 * ntail_);
        --size;
        if (++ntail_ == 8) {
            compress(tail_);
            tail_ = 0;
            ntail_ = 0;
        }
    }
    // Only reached with the pending word empty; for example, writing 3 then 10 bytes fills it with
    // 5 bytes and compresses it, leaving 5 bytes in the tail.
    while (size >= 8) {
        compress(load_le(p));
        p += 8;
        size -= 8;
    }
    for (; size != 0; --size) tail_ |= static_cast<std::uint64_t>(*p++) << (8 * ntail_++);
}

void SipHasher13::write_u32(std::uint32_t v) noexcept {
    unsigned char b[4];
    for (int i = 0; i < 4; ++i) b[i] = static_cast<unsigned char>(v >> (8 * i));
    write(b, 4);
}

void SipHasher13::write_u64(std::uint64_t v) noexcept {
    unsigned char b[8];
    for (int i = 0; i < 8; ++i) b[i] = static_cast<unsigned char>(v >> (8 * i));
    write(b, 8);
}

std::uint64_t SipHasher13::finish() const noexcept {
    // The tail holds at most 7 bytes, so the top byte is free for the length mod 256.
    const std::uint64_t b = (length_ << 56) | tail_;
    State s{v0_, v1_, v2_, v3_};
    s.v3 ^= b;
    s.round();
    s.v0 ^= b;
    // Marks the start of finalisation, so its rounds differ from compression rounds.
    s.v2 ^= 0xff;
    s.round();
    s.round();
    s.round();
    return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

std::uint64_t siphash13(std::uint64_t k0, std::uint64_t k1, const void* data, std::size_t size) noexcept {
    SipHasher13 h(k0, k1);
    h.write(data, size);
    return h.finish();
}

}  // namespace orv
