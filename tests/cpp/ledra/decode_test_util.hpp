// Helpers of the decoder tests: hexadecimal fixtures, words, and JSON values from text.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "base/hex.hpp"
#include "ledra/decode/abi.hpp"
#include "serde/codec.hpp"
#include "serde/json_writer.hpp"
#include "serde/value.hpp"
#include "serde/value_reader.hpp"

namespace orv::ledra::test {

using Bytes = std::vector<std::uint8_t>;

// Drops an optional "0x", then reads two digits per byte; an odd trailing digit is ignored because
// the size is halved and floored, so "0xabc" gives the single byte 0xab.
inline Bytes unhex(std::string_view h) {
    if (h.size() >= 2 && h[0] == '0' && h[1] == 'x') h.remove_prefix(2);
    Bytes out(h.size() / 2);
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<std::uint8_t>(hex_digit_value(h[2 * i]) * 16 + hex_digit_value(h[2 * i + 1]));
    return out;
}

inline std::string hex(std::span<const std::uint8_t> b) {
    std::string s;
    append_hex_lower(s, b);
    return s;
}

// Right-aligns the bytes in a zeroed 32-byte word, as a big-endian number is laid out: "01ff"
// gives 30 zero bytes followed by 01 ff. The text must hold at most 64 digits.
inline Word word_of(std::string_view h) {
    const Bytes b = unhex(h);
    Word w{};
    std::copy(b.begin(), b.end(), w.begin() + (32 - b.size()));
    return w;
}

// A word of 32 copies of `fill` whose last bytes are `tail` (hex).
inline Word filled_word(std::uint8_t fill, std::string_view tail = "") {
    Word w;
    w.fill(fill);
    const Bytes b = unhex(tail);
    std::copy(b.begin(), b.end(), w.begin() + (32 - b.size()));
    return w;
}

inline void append(Bytes& out, const Word& w) { out.insert(out.end(), w.begin(), w.end()); }

// A parse failure records a non-fatal test failure that shows the text, and returns a default
// Value so the test goes on.
inline serde::Value json(std::string_view text) {
    auto v = serde::from_json<serde::Value>(text);
    EXPECT_TRUE(v.has_value()) << text;
    return v ? *v : serde::Value();
}

inline std::string compact(const serde::Value& v) { return *serde::to_json(v); }

// ORV_FIXTURES_DIR comes from the build. A file that cannot be opened reaches json as empty text.
inline serde::Value load_fixture(const std::string& name) {
    std::ifstream in(std::string(ORV_FIXTURES_DIR) + "/ledra/" + name);
    std::stringstream ss;
    ss << in.rdbuf();
    return json(ss.str());
}

// Checks nothing: `v` must be an object that holds `key`.
inline const serde::Value& member(const serde::Value& v, std::string_view key) {
    return v.get<serde::Object>()->find(key)->second;
}
inline const std::string& text_member(const serde::Value& v, std::string_view key) {
    return *member(v, key).get<std::string>();
}

}  // namespace orv::ledra::test
