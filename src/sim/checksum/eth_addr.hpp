// EthAddr: a 20-byte account address (the sender of a request, the key of a wallet in the
// address book). Shown to people and to Python in the EIP-55 mixed-case checksum form; written
// in serialized text forms in plain lower case; debug form EthAddr(0x<lower-case hex>).
#pragma once

#include <array>
#include <bit>
#include <compare>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace orv::sim {

class EthAddr {
public:
    using Bytes = std::array<std::uint8_t, 20>;
    static constexpr std::string_view kSchemaName = "EthAddr";

    constexpr EthAddr() = default;
    constexpr explicit EthAddr(const Bytes& bytes) : bytes_(bytes) {}

    // Reads an optional "0x" and exactly 40 hexadecimal digits of either case (no checksum is
    // checked); anything else fails with "field `0` parse failed.".
    static Result<EthAddr, std::string> parse(std::string_view text);

    const Bytes& bytes() const { return bytes_; }
    // "0x" + 40 lower-case digits: the serialized text form.
    std::string to_lower_hex() const;
    // "0x" + 40 digits cased by EIP-55: the display form.
    std::string to_checksum() const;
    std::string to_string() const { return to_checksum(); }
    std::string debug() const { return "EthAddr(" + to_lower_hex() + ")"; }

    friend bool operator==(const EthAddr&, const EthAddr&) = default;
    // The bytes' lexicographic order, compared as three big-endian words: addresses key the
    // ordered maps of the metrics, where a call to memcmp per comparison showed.
    friend std::strong_ordering operator<=>(const EthAddr& a, const EthAddr& b) {
        if (const auto c = a.word(0) <=> b.word(0); c != 0) return c;
        if (const auto c = a.word(8) <=> b.word(8); c != 0) return c;
        return a.tail() <=> b.tail();
    }

private:
    // Bytes [at, at + 8) and [16, 20) as big-endian numbers.
    std::uint64_t word(std::size_t at) const {
        std::uint64_t w;
        std::memcpy(&w, bytes_.data() + at, 8);
        if constexpr (std::endian::native == std::endian::little) w = __builtin_bswap64(w);
        return w;
    }
    std::uint32_t tail() const {
        std::uint32_t w;
        std::memcpy(&w, bytes_.data() + 16, 4);
        if constexpr (std::endian::native == std::endian::little) w = __builtin_bswap32(w);
        return w;
    }

    Bytes bytes_{};
};

// Keccak-256 (the original padding, not SHA3-256) of the given bytes.
std::array<std::uint8_t, 32> keccak256(std::string_view data);

}  // namespace orv::sim

template <>
struct std::hash<orv::sim::EthAddr> {
    std::size_t operator()(const orv::sim::EthAddr& a) const noexcept {
        // The bytes are already uniformly spread for derived addresses; mix two words anyway.
        std::uint64_t w0 = 0, w1 = 0;
        std::uint32_t w2 = 0;
        std::memcpy(&w0, a.bytes().data(), 8);
        std::memcpy(&w1, a.bytes().data() + 8, 8);
        std::memcpy(&w2, a.bytes().data() + 16, 4);
        std::uint64_t h = w0 ^ (w1 * 0x9e3779b97f4a7c15ULL) ^ (std::uint64_t{w2} << 17);
        h ^= h >> 33;
        h *= 0xff51afd7ed558ccdULL;
        h ^= h >> 33;
        return static_cast<std::size_t>(h);
    }
};
