#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "base/utf8.hpp"
#include "ledra/access/reply_text.hpp"

namespace orv::ledra {
namespace {

using Charset = ReplyDecoder::Charset;
using namespace std::string_literals;

struct StringSink final : TextSink {
    std::string text;
    void append(std::string_view run) override { text.append(run); }
};

// The body decoded in the chunks that the offsets `cuts` (ascending) make of it.
std::string streamed(std::string_view body, Charset charset, const std::vector<std::size_t>& cuts) {
    ReplyDecoder decoder(charset);
    StringSink sink;
    std::size_t at = 0;
    for (const std::size_t cut : cuts) {
        decoder.feed(body.substr(at, cut - at), sink);
        at = cut;
    }
    decoder.feed(body.substr(at), sink);
    decoder.finish(sink);
    return sink.text;
}

// The oracle: a whole body decoded at once, as the client did before it decoded bodies while
// they arrive (UTF-8 through utf8_lossy, UTF-16 and Latin-1 by the same loops it used).
std::string utf16_whole(std::string_view bytes, bool big_endian) {
    std::string out;
    auto unit = [&](std::size_t i) -> std::uint32_t {
        const auto a = static_cast<unsigned char>(bytes[i]), b = static_cast<unsigned char>(bytes[i + 1]);
        return big_endian ? (a << 8 | b) : (b << 8 | a);
    };
    std::size_t i = 0;
    while (i + 1 < bytes.size()) {
        const std::uint32_t u = unit(i);
        i += 2;
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < bytes.size()) {
            const std::uint32_t low = unit(i);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
                i += 2;
                continue;
            }
        }
        append_utf8(out, u >= 0xD800 && u <= 0xDFFF ? 0xFFFD : u);
    }
    if (i < bytes.size()) append_utf8(out, 0xFFFD);
    return out;
}

std::string whole_body_text(std::string_view raw, Charset charset) {
    auto utf8_text = [](std::string_view b) { return is_utf8(b) ? std::string(b) : utf8_lossy(b); };
    if (raw.starts_with("\xEF\xBB\xBF")) return utf8_text(raw.substr(3));
    if (raw.starts_with("\xFF\xFE")) return utf16_whole(raw.substr(2), false);
    if (raw.starts_with("\xFE\xFF")) return utf16_whole(raw.substr(2), true);
    if (charset == Charset::latin1) {
        std::string out;
        for (const char ch : raw) append_utf8(out, static_cast<unsigned char>(ch));
        return out;
    }
    return utf8_text(raw);
}

std::string hex(std::string_view bytes) {
    std::string out;
    for (const char c : bytes) {
        char b[4];
        std::snprintf(b, sizeof b, "%02x ", static_cast<unsigned char>(c));
        out += b;
    }
    return out;
}

const std::string kFffd = "\xEF\xBF\xBD";

// Every way of cutting a short body into two or three chunks (empty ones too), and a byte at a
// time, gives the text of the whole body.
TEST(LedraReplyText, DecodedAlikeWhereverTheBodyIsCut) {
    struct Case {
        std::string body;
        Charset charset;
        std::string text;
    };
    const Case cases[] = {
        {"", Charset::utf8, ""},
        {"{\"a\":\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\"}", Charset::utf8,
         "{\"a\":\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\"}"},
        // Bad UTF-8: each maximal bad sequence is one U+FFFD; a cut character at the end too.
        {"a\xFF" "b", Charset::utf8, "a" + kFffd + "b"},
        {"\xE2\x82" "a", Charset::utf8, kFffd + "a"},
        {"\xF0\x9F\x98" "x\xC3", Charset::utf8, kFffd + "x" + kFffd},
        {"\xED\xA0\x80", Charset::utf8, kFffd + kFffd + kFffd},  // a surrogate in UTF-8
        {"\xC0\xAF\xF5", Charset::utf8, kFffd + kFffd + kFffd},
        {"\xF4\x90\x80\x80", Charset::utf8, kFffd + kFffd + kFffd + kFffd},
        // The UTF-8 mark is dropped and wins over the charset; one later in the text stays.
        {"\xEF\xBB\xBF{}", Charset::utf8, "{}"},
        {"\xEF\xBB\xBF\xC3\xA9", Charset::latin1, "\xC3\xA9"},
        {"a\xEF\xBB\xBF", Charset::utf8, "a\xEF\xBB\xBF"},
        // A body that starts like a mark but is not one (or is too short for it) is text.
        {"\xEF\xBB", Charset::utf8, kFffd},
        {"\xEF\xBB", Charset::latin1, "\xC3\xAF\xC2\xBB"},
        {"\xEF\xBB" "a", Charset::utf8, kFffd + "a"},
        {"\xEF\xBF\xBD", Charset::utf8, kFffd},
        {"\xFF", Charset::utf8, kFffd},
        {"\xFE" "a", Charset::latin1, "\xC3\xBE" "a"},
        // UTF-16 by its mark, little and big endian, with a surrogate pair.
        {"\xFF\xFE{\0}\0"s, Charset::utf8, "{}"},
        {"\xFE\xFF\0{\0}"s, Charset::latin1, "{}"},
        {"\xFF\xFE\xE9\0=\xD8\0\xDE"s, Charset::utf8, "\xC3\xA9\xF0\x9F\x98\x80"},
        {"\xFE\xFF\xD8=\xDE\0"s, Charset::utf8, "\xF0\x9F\x98\x80"},
        {"\xFF\xFE\xFF\xFF", Charset::utf8, "\xEF\xBF\xBF"},
        // Unpaired surrogates and a lone last byte are U+FFFD; the unit after a lone high half
        // stands on its own (here another high half that does pair).
        {"\xFF\xFE=\xD8"s, Charset::utf8, kFffd},
        {"\xFF\xFE=\xD8" "A"s, Charset::utf8, kFffd + kFffd},
        {"\xFF\xFE=\xD8" "A\0"s, Charset::utf8, kFffd + "A"},
        {"\xFF\xFE\0\xDE" "A\0"s, Charset::utf8, kFffd + "A"},
        {"\xFF\xFE=\xD8=\xD8\0\xDE"s, Charset::utf8, kFffd + "\xF0\x9F\x98\x80"},
        {"\xFF\xFE" "A"s, Charset::utf8, kFffd},
        {"\xFF\xFE"s, Charset::utf8, ""},
        // Latin-1 (and US-ASCII read as it): every byte its own code point.
        {"caf\xE9 \xFF\x80\x7F", Charset::latin1, "caf\xC3\xA9 \xC3\xBF\xC2\x80\x7F"},
    };
    for (const Case& c : cases) {
        const std::string& b = c.body;
        ASSERT_EQ(whole_body_text(b, c.charset), c.text) << hex(b);
        for (std::size_t i = 0; i <= b.size(); ++i)
            for (std::size_t j = i; j <= b.size(); ++j) ASSERT_EQ(streamed(b, c.charset, {i, j}), c.text) << hex(b) << i << " " << j;
        std::vector<std::size_t> bytewise;
        for (std::size_t i = 1; i < b.size(); ++i) bytewise.push_back(i);
        ASSERT_EQ(streamed(b, c.charset, bytewise), c.text) << hex(b);
    }
}

// Bodies made of the fragments where decoding can go wrong (marks and their prefixes, cut and
// bad sequences, surrogates of either byte order), long enough to pass the decoder's buffer,
// cut at random points: always the whole body's text.
TEST(LedraReplyText, GeneratedBodiesDecodeAsWholeBodies) {
    const std::vector<std::string> starts = {"", "\xEF\xBB\xBF", "\xFF\xFE", "\xFE\xFF", "\xEF", "\xEF\xBB", "\xFF", "\xFE"};
    const std::vector<std::string> fragments = {
        "a", "{\"k\": ", "\"", "\0"s, "\x7F", "\x80", "\xBF", "\xC2", "\xC3\xA9", "\xDF", "\xE0", "\xE0\xA0",
        "\xE2\x82\xAC", "\xED", "\xED\xA0\x80", "\xEF", "\xEF\xBB", "\xEF\xBB\xBF", "\xF0", "\xF0\x9F\x98\x80",
        "\xF4\x8F\xBF\xBF", "\xF4\x90", "\xF5", "\xFE", "\xFF", "\xFF\xFE", "\xFE\xFF", "=\xD8", "\0\xDE"s,
        "\xD8=", "\xDE\0"s, "\xDB\xFF\xDF\xFF", std::string(300, 'x'), std::string(300, '\xFF')};
    std::mt19937_64 rng(20240611);
    auto below = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
    for (int round = 0; round < 3000; ++round) {
        std::string body = starts[below(starts.size())];
        const std::size_t count = round % 100 == 0 ? 400 : below(14);
        for (std::size_t k = 0; k < count; ++k) body += fragments[below(fragments.size())];
        const Charset charset = below(2) ? Charset::utf8 : Charset::latin1;
        const std::string expected = whole_body_text(body, charset);
        ASSERT_EQ(streamed(body, charset, {}), expected) << hex(body);
        for (int attempt = 0; attempt < 4; ++attempt) {
            std::vector<std::size_t> cuts(below(8));
            for (std::size_t& cut : cuts) cut = below(body.size() + 1);
            std::sort(cuts.begin(), cuts.end());
            ASSERT_EQ(streamed(body, charset, cuts), expected) << hex(body);
        }
        if (body.size() < 200) {
            std::vector<std::size_t> bytewise;
            for (std::size_t i = 1; i < body.size(); ++i) bytewise.push_back(i);
            ASSERT_EQ(streamed(body, charset, bytewise), expected) << hex(body);
        }
    }
}

// The text keeps its bytes through its growths (each a remapping that may move it) and moves.
TEST(LedraReplyText, TextKeepsItsBytesThroughGrowthsAndMoves) {
    ReplyText text;
    EXPECT_TRUE(text.empty());
    EXPECT_EQ(text.view(), "");
    std::string expected;
    for (std::size_t i = 0; expected.size() < (std::size_t{3} << 20); ++i) {
        const std::string run(i * 37 % 70000, static_cast<char>('a' + i % 26));
        ASSERT_TRUE(text.append(run));
        expected += run;
    }
    EXPECT_EQ(text.view(), expected);
    ReplyText moved(std::move(text));
    EXPECT_EQ(moved.view(), expected);
    EXPECT_TRUE(text.empty());  // a moved-from text is empty
    ReplyText other("abc");
    other = std::move(moved);
    EXPECT_EQ(other.size(), expected.size());
    EXPECT_EQ(other.view(), expected);
}

}  // namespace
}  // namespace orv::ledra
