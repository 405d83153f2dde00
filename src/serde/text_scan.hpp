// Scanning JSON string text a word (eight or sixteen bytes) at a time.
//
// The bytes that end a plain run of string text are the same for the reader and the writer: the
// quote, the backslash and the control characters below 0x20 (the reader stops there to close
// or decode, the writer to escape). Everything else is copied or skipped as it stands, so long
// runs are passed a word at a time instead of a byte at a time.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace orv::serde::detail {

inline constexpr std::uint64_t kEachByte = 0x0101010101010101ull;
inline constexpr std::uint64_t kTopBits = 0x8080808080808080ull;

// Whether a byte ends a plain run (the byte-at-a-time rule, for the tail of a text).
inline constexpr auto kStringStop = [] {
    std::array<bool, 256> t{};
    for (int c = 0; c < 0x20; ++c) t[static_cast<std::size_t>(c)] = true;
    t['"'] = true;
    t['\\'] = true;
    return t;
}();

// Top bit set in the bytes of `w` that end a plain run. Only the lowest marked byte is exact (a
// borrow may mark bytes above it), which is all a search for the first one needs.
constexpr std::uint64_t string_stops(std::uint64_t w) {
    const auto zero_bytes = [](std::uint64_t x) { return (x - kEachByte) & ~x & kTopBits; };
    const std::uint64_t below_space = (w - kEachByte * 0x20) & ~w & kTopBits;
    return zero_bytes(w ^ (kEachByte * '"')) | zero_bytes(w ^ (kEachByte * '\\')) | below_space;
}

#if defined(__SSE2__)
// All bits set in the bytes of `v` that are `limit` or below (unsigned).
inline __m128i bytes_at_most(__m128i v, char limit) { return _mm_cmpeq_epi8(_mm_min_epu8(v, _mm_set1_epi8(limit)), v); }

// One bit per byte of `v` (lowest bit first byte) that ends a plain run.
inline unsigned string_stops16(__m128i v) {
    const __m128i control = bytes_at_most(v, 0x1F);
    const __m128i quote = _mm_cmpeq_epi8(v, _mm_set1_epi8('"'));
    const __m128i backslash = _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'));
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(quote, backslash), control)));
}
#endif

// The first byte of [p, end) that ends a plain run, or `end`. With `TrackHigh`, `high` collects
// the bytes passed over (its top bits tell whether any of them is not ASCII).
template <bool TrackHigh>
inline const unsigned char* scan_plain_text(const unsigned char* p, const unsigned char* end, std::uint64_t& high) {
#if defined(__SSE2__)
    // Sixteen bytes at a time where the processor has the registers for it (every x86-64 does).
    while (end - p >= 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const unsigned stops = string_stops16(v);
        const auto non_ascii = static_cast<unsigned>(_mm_movemask_epi8(v));
        if (stops) {
            const int n = std::countr_zero(stops);
            if constexpr (TrackHigh)
                if (non_ascii & ((1u << n) - 1)) high |= kTopBits;
            return p + n;
        }
        if constexpr (TrackHigh)
            if (non_ascii) high |= kTopBits;
        p += 16;
    }
#endif
    if constexpr (std::endian::native == std::endian::little) {
        while (end - p >= 8) {
            std::uint64_t w;
            std::memcpy(&w, p, 8);
            if (const std::uint64_t stops = string_stops(w)) {
                const int n = std::countr_zero(stops) >> 3;
                if constexpr (TrackHigh) high |= w & ((std::uint64_t{1} << (8 * n)) - 1);
                return p + n;
            }
            if constexpr (TrackHigh) high |= w;
            p += 8;
        }
    }
    for (; p < end && !kStringStop[*p]; ++p)
        if constexpr (TrackHigh) high |= *p;
    return p;
}

// The reader's scan: where the run ends, and whether it holds bytes that are not ASCII.
inline const unsigned char* skip_plain_text(const unsigned char* p, const unsigned char* end, std::uint64_t& high) {
    return scan_plain_text<true>(p, end, high);
}

// The writer's scan: where the next byte to escape is.
inline const unsigned char* find_string_stop(const unsigned char* p, const unsigned char* end) {
    std::uint64_t unused = 0;
    return scan_plain_text<false>(p, end, unused);
}

// Whether every byte of [p, p + n) is ASCII (then it is UTF-8 without further checks).
inline bool all_ascii(const unsigned char* p, std::size_t n) {
    std::uint64_t high = 0;
    for (; n >= 8; p += 8, n -= 8) {
        std::uint64_t w;
        std::memcpy(&w, p, 8);
        high |= w;
    }
    for (; n > 0; ++p, --n) high |= *p;
    return (high & kTopBits) == 0;
}

}  // namespace orv::serde::detail
