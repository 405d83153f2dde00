// UTF-8 checking with the decoder's own error texts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orv {

struct Utf8Error {
    std::size_t valid_up_to = 0;
    // Length of the bad sequence (1 to 3), or nothing when the bytes end inside a sequence.
    std::optional<std::size_t> error_len;

    // "invalid utf-8 sequence of N bytes from index I" or
    // "incomplete utf-8 byte sequence from index I".
    std::string to_string() const;
};

// The sequence at the start of `bytes` (not empty): a character, or a bad sequence as the
// decoder reports it and utf8_lossy replaces it: the longest valid prefix of one (at least a
// byte), or, when `bytes` end inside a sequence, the rest of them.
struct Utf8Sequence {
    std::size_t length = 0;
    bool valid = false;
    bool incomplete = false;  // cut short by the end of `bytes`
};
Utf8Sequence utf8_sequence(std::string_view bytes);

// Nothing when `bytes` is valid UTF-8, else the first fault.
std::optional<Utf8Error> check_utf8(std::string_view bytes);

inline bool is_utf8(std::string_view bytes) { return !check_utf8(bytes).has_value(); }

// The bytes as text, every bad sequence shown as U+FFFD (for messages about foreign bytes).
std::string utf8_lossy(std::string_view bytes);

// Writes the UTF-8 encoding of the code point `cp` (at most U+10FFFF; callers map surrogates)
// to `out`, which has room for 4 bytes, and gives its length.
std::size_t encode_utf8(std::uint32_t cp, char* out);

// Appends the UTF-8 encoding of the code point `cp`, as encode_utf8 writes it.
void append_utf8(std::string& out, std::uint32_t cp);

// The code point of `sequence`, one whole valid UTF-8 character (utf8_sequence tells).
std::uint32_t utf8_code_point(std::string_view sequence);

// `s` without the white space (Unicode's White_Space) at either end.
std::string_view trim_unicode_whitespace(std::string_view s);

}  // namespace orv
