// Bytes as lower-case hexadecimal text, for comparing written MessagePack with expected bytes.
#pragma once

#include <string>
#include <string_view>

namespace orv::serde::test_bytes {

inline std::string hex(std::string_view bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out.push_back(kDigits[c >> 4]);
        out.push_back(kDigits[c & 15]);
    }
    return out;
}

}  // namespace orv::serde::test_bytes
