/*
 * Validates UTF-8 one sequence at a time and builds on that check. utf8_sequence classifies the
 * sequence at the front of a buffer. check_utf8 walks a whole buffer with it and reports the first
 * fault, either as an index plus a length or as incomplete. utf8_lossy calls check_utf8 repeatedly
 * to copy the valid stretches and replace each fault. The other functions encode a code point as
 * one to four bytes, decode one whole valid sequence, and trim white space at both ends of a view
 * by matching its single-byte and multi-byte forms.
 */
#include "base/utf8.hpp"

#include <cstdint>

namespace orv {

std::string Utf8Error::to_string() const {
    // A present error_len means a bad sequence inside the input; an absent one means the input
    // ended inside a sequence, so no length can be given.
    if (error_len)
        return "invalid utf-8 sequence of " + std::to_string(*error_len) + " bytes from index " +
               std::to_string(valid_up_to);
    return "incomplete utf-8 byte sequence from index " + std::to_string(valid_up_to);
}

namespace {

// Width of a sequence by its first byte; 0 for bytes that cannot start one.
int seq_width(std::uint8_t b) {
    if (b < 0x80) return 1;
    // 0xC0 and 0xC1 are left out because any two-byte sequence they start would encode a value
    // below 0x80, an overlong form.
    if (b >= 0xC2 && b <= 0xDF) return 2;
    if (b >= 0xE0 && b <= 0xEF) return 3;
    // Lead bytes from 0xF5 up fall through to 0, together with the continuation bytes 0x80 to
    // 0xBF.
    if (b >= 0xF0 && b <= 0xF4) return 4;
    return 0;
}

}  // namespace

Utf8Sequence utf8_sequence(std::string_view bytes) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.data());
    const std::size_t n = bytes.size();
    const std::uint8_t first = p[0];
    if (first < 0x80) return {1, true, false};
    const int w = seq_width(first);
    // A byte that cannot start a sequence is a one-byte bad sequence.
    if (w == 0) return {1, false, false};
    for (int k = 1; k < w; ++k) {
        // The input ends before byte k, and every earlier byte checked out, so the whole remainder
        // is incomplete; for example, a trailing E2 82 gives length 2.
        if (static_cast<std::size_t>(k) >= n) return {n, false, true};
        const std::uint8_t b = p[k];
        bool ok = (b & 0xC0) == 0x80;
        // The second byte's range depends on the first (no overlongs, no surrogates, <= U+10FFFF).
        if (k == 1) {
            switch (first) {
                case 0xE0: ok = b >= 0xA0 && b <= 0xBF; break;
                case 0xED: ok = b >= 0x80 && b <= 0x9F; break;
                case 0xF0: ok = b >= 0x90 && b <= 0xBF; break;
                case 0xF4: ok = b >= 0x80 && b <= 0x8F; break;
                default: break;
            }
        }
        // The length is the valid prefix before the offending byte. For E2 41, k is 1, so only E2
        // is bad and 41 is read again as its own character.
        if (!ok) return {static_cast<std::size_t>(k), false, false};
    }
    return {static_cast<std::size_t>(w), true, false};
}

// Same reporting as the standard decoder: the error length counts the bytes of the longest
// valid prefix of the bad sequence (at least 1), and a sequence cut short by the end of the
// input is "incomplete".
std::optional<Utf8Error> check_utf8(std::string_view bytes) {
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    while (i < n) {
        // ASCII bytes are skipped here without calling utf8_sequence.
        if (static_cast<std::uint8_t>(bytes[i]) < 0x80) {
            ++i;
            continue;
        }
        // substr(i) is never empty here because i < n, which meets utf8_sequence's precondition.
        const Utf8Sequence s = utf8_sequence(bytes.substr(i));
        if (s.incomplete) return Utf8Error{i, std::nullopt};
        if (!s.valid) return Utf8Error{i, s.length};
        i += s.length;
    }
    return std::nullopt;
}

std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    while (!bytes.empty()) {
        // Each pass scans from the start of the bytes that remain, so earlier bytes are never
        // checked twice.
        auto bad = check_utf8(bytes);
        if (!bad) {
            out.append(bytes);
            break;
        }
        out.append(bytes.substr(0, bad->valid_up_to));
        out.append("\xEF\xBF\xBD");
        // An incomplete tail gets a single replacement and ends the loop, since nothing follows
        // it.
        if (!bad->error_len) break;
        // Skips the valid prefix and the bad bytes. For "a\xFFb", valid_up_to is 1 and error_len
        // is 1, so scanning resumes at 'b'.
        bytes.remove_prefix(bad->valid_up_to + *bad->error_len);
    }
    return out;
}

std::string_view trim_unicode_whitespace(std::string_view s) {
    auto space_at_start = [](std::string_view t) -> std::size_t {
        if (t.empty()) return 0;
        const auto c = static_cast<unsigned char>(t[0]);
        // Space and the controls 0x09 to 0x0D are the single-byte white space.
        if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
        static constexpr std::string_view kMulti[] = {"\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81",
                                                      "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85",
                                                      "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89",
                                                      "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF",
                                                      "\xE2\x81\x9F", "\xE3\x80\x80"};
        for (auto m : kMulti)
            if (t.starts_with(m)) return m.size();
        return 0;
    };
    auto space_at_end = [&](std::string_view t) -> std::size_t {
        // Every multi-byte form in the table is 2 or 3 bytes, so the end is tested by taking the
        // last 1, 2 and 3 bytes and accepting a tail only when it matches as a whole.
        for (std::size_t n = 1; n <= 3 && n <= t.size(); ++n) {
            const std::string_view tail = t.substr(t.size() - n);
            if (space_at_start(tail) == n) return n;
        }
        return 0;
    };
    while (std::size_t n = space_at_start(s)) s.remove_prefix(n);
    while (std::size_t n = space_at_end(s)) s.remove_suffix(n);
    return s;
}

std::size_t encode_utf8(std::uint32_t cp, char* out) {
    // The limits 0x80, 0x800 and 0x10000 choose 1, 2, 3 or 4 bytes. For example, 0xE9 gives 0xC0|3
    // = 0xC3, then 0x80|0x29 = 0xA9.
    if (cp < 0x80) {
        out[0] = static_cast<char>(cp);
        return 1;
    }
    if (cp < 0x800) {
        out[0] = static_cast<char>(0xC0 | (cp >> 6));
        out[1] = static_cast<char>(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (cp >> 12));
        out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (cp & 0x3F));
        return 3;
    }
    // Every value from 0x10000 up takes four bytes, with the header's bound of U+10FFFF left to
    // the caller.
    out[0] = static_cast<char>(0xF0 | (cp >> 18));
    out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (cp & 0x3F));
    return 4;
}

void append_utf8(std::string& out, std::uint32_t cp) {
    char bytes[4];
    // Only the bytes that encode_utf8 reports as written are appended.
    out.append(bytes, encode_utf8(cp, bytes));
}

std::uint32_t utf8_code_point(std::string_view sequence) {
    const auto b = [&](std::size_t k) { return static_cast<std::uint32_t>(static_cast<unsigned char>(sequence[k])); };
    // The length alone chooses the decoding, and the lead byte's marker bits are masked off. For
    // example, C3 A9 gives (0x03<<6)|0x29 = 0xE9.
    switch (sequence.size()) {
        case 1: return b(0);
        case 2: return (b(0) & 0x1F) << 6 | (b(1) & 0x3F);
        case 3: return (b(0) & 0x0F) << 12 | (b(1) & 0x3F) << 6 | (b(2) & 0x3F);
        // Any length other than 1, 2 or 3 is decoded as four bytes.
        default: return (b(0) & 0x07) << 18 | (b(1) & 0x3F) << 12 | (b(2) & 0x3F) << 6 | (b(3) & 0x3F);
    }
}

}  // namespace orv
