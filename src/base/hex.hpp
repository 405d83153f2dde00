// Hexadecimal digits, as address and byte texts read and write them.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace orv {

// The value of a hexadecimal digit of either case, or -1 for any other character.
constexpr int hex_digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Appends the bytes as lower-case hexadecimal digits, two per byte, most significant first.
inline void append_hex_lower(std::string& out, std::span<const std::uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    for (std::uint8_t b : bytes) {
        out.push_back(kDigits[b >> 4]);
        out.push_back(kDigits[b & 15]);
    }
}

}  // namespace orv
