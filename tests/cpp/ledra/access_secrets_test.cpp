// The secrets of the settings, and their redaction from texts in whatever form a server writes
// them, whole or only the head a message keeps.

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <thread>

#include "base/utf8.hpp"
#include "ledra/access/reply_text.hpp"
#include "ledra/access/secrets.hpp"
#include "secrets_oracle.hpp"

namespace orv::ledra {
namespace {

TEST(LedraSecrets, SecretsOfTheSettings) {
    DBConnectionDescriptor pg;
    pg.password = "pg\"pw\\";
    DBConnectionDescriptor sr;
    sr.password = "sr-pw";
    struct Case {
        ConnectionDescriptor settings;
        std::vector<Secret> secrets;
    };
    const std::vector<Case> cases = {
        {EndpointDescriptor{"https://h/x", std::string("k\"ey/\xC3\xA9")}, {"k\"ey/\xC3\xA9"}},
        // The URL's password as curl sends it (decoded), and in the Basic-auth credentials with
        // the decoded user name (base64 of "a b:p@ss/w+"); not the user name, nor the password
        // alone in base64.
        {EndpointDescriptor{"https://a%20b:p%40ss%2Fw+@h:80/x"}, {"p@ss/w+", "YSBiOnBAc3Mvdys="}},
        // The query: whole (only whole), and each value long enough to be a credential, decoded
        // with "+" as itself and as a blank; short values are ordinary parameters, the fragment
        // is not sent.
        {EndpointDescriptor{"https://h/x?token=tok%2Fen+secret&v=1&fmt=json&flag#frag-ment-text"},
         {Secret("token=tok%2Fen+secret&v=1&fmt=json&flag", true), "tok/en+secret", "tok/en secret"}},
        // An empty password and an empty query value are no secrets; a value without "+" once.
        {EndpointDescriptor{"https://u:@h/?k=&long=abcdefgh"}, {Secret("k=&long=abcdefgh", true), "abcdefgh"}},
        {DirectConnectionDescriptor{pg, sr}, {"pg\"pw\\", "sr-pw"}},
        {EndpointDescriptor{"https://h/x", std::nullopt}, {}},
    };
    for (const Case& c : cases) {
        const std::vector<Secret> secrets = connection_secrets(c.settings);
        std::string listed;
        for (const Secret& s : secrets) listed += "[" + s.text + (s.whole ? " whole" : "") + "] ";
        EXPECT_EQ(secrets, c.secrets) << listed;
    }
}

// Each character of a secret in any of its forms; a run of its leading 12 bytes counts, a
// shorter one or a piece from the middle does not.
TEST(LedraSecrets, FormsOfACharacter) {
    // 29 bytes: "&", "<", ">", "'", a quote, "+", a blank, "`", "/", a backslash, "é", "😀".
    const std::vector<Secret> secrets = {"Sk&<>'\"+ `/\\\xC3\xA9\xF0\x9F\x98\x80-tail-of-it", "ab cd"};
    struct Case {
        std::string form;  // of the first secret, or a text that is none
        bool hidden;
    };
    const std::vector<Case> cases = {
        {"Sk&<>'\"+ `/\\\xC3\xA9\xF0\x9F\x98\x80-tail-of-it", true},
        // JSON writers: Python's, Go's, .NET's (upper-case hex), PHP's "\/", a JSON text inside a
        // JSON string (escaped twice), escaped three times.
        {"Sk&<>'\\\"+ `/\\\\\\u00e9\\ud83d\\ude00-tail-of-it", true},
        {"Sk\\u0026\\u003c\\u003e'\\\"+ `/\\\\\xC3\xA9\xF0\x9F\x98\x80-tail-of-it", true},
        {"Sk\\u0026\\u003C\\u003E\\u0027\\u0022\\u002B \\u0060/\\\\\\u00E9\\uD83D\\uDE00-tail-of-it", true},
        {"Sk&<>'\\\"+ `\\/\\\\\xC3\xA9\xF0\x9F\x98\x80-tail-of-it", true},
        {"Sk&<>'\\\\\\\"+ `/\\\\\\\\\\\\u00e9\\\\ud83d\\\\ude00-tail-of-it", true},
        {"Sk&<>'\\\\\\\\\\\\\\\"+ `/\\\\\\\\\\\\\\\\\\\\\\\\\\u00e9-tail-of-it", true},
        // Percent-encoded in either case, a blank as "+" or %20; HTML references; Python's repr.
        {"Sk%26%3c%3e%27%22%2b+%60%2f%5c%c3%a9%f0%9f%98%80-tail-of-it", true},
        {"Sk%26%3C%3E%27%22%2B%20%60%2F%5C%C3%A9%F0%9F%98%80-tail-of-it", true},
        {"Sk&amp;&lt;&gt;&#39;&quot;&#x2B;&#32;&#X60;/\\&#233;&#x1F600;-tail-of-it", true},
        {"Sk&<>&apos;&#34;+ `/\\\xC3\xA9\xF0\x9F\x98\x80-tail-of-it", true},
        {"Sk&<>\\'\"+ `/\\\\\xC3\xA9\xF0\x9F\x98\x80-tail-of-it", true},
        // Shortened: 12 bytes of its head and more count; 11 do not, nor its tail alone.
        {"Sk&<>'\"+ `/\\...", true},
        {"Sk\\u0026\\u003c\\u003e\\u0027\\\"+ `/\\\\...", true},
        {"Sk&<>'\"+ `/...", false},
        {"\\u00e9\xF0\x9F\x98\x80-tail-of-it", false},
        // Not forms: an upper-cased text, a broken escape (the run before a bad one counts).
        {"SK&<>'\"+ `/\\\xC3\xA9", false},
        {"Sk%2&<>'\"+ `/\\\xC3\xA9", false},
        {"Sk&<>'\"+ `/\\\\\xC3\xA9\\ud83d-tail-of-it", true},
    };
    for (const Case& c : cases) {
        const std::string text = "says '" + c.form + "' here";
        const std::string shown = redact_secrets(text, secrets);
        if (c.hidden) {
            EXPECT_EQ(shown.find("Sk"), std::string::npos) << c.form << " -> " << shown;
            EXPECT_TRUE(shown.starts_with("says '[redacted]")) << c.form << " -> " << shown;
        } else {
            EXPECT_EQ(shown, text) << c.form;
        }
    }
    // A secret shorter than 12 bytes counts only whole; a blank of it as "+", "%20" or itself; a
    // character past U+FFFF as its surrogate pair, each half escaped alike or not.
    const std::vector<Secret> short_ones = {"ab cd", "x\xF0\x9F\x98\x80y"};
    for (const std::string form : {"ab cd", "ab+cd", "ab%20cd", "a\\u0062 c&#x64;", "x\\ud83d\\ude00y",
                                   "x\\uD83D\\\\uDE00y", "x&#128512;y"})
        EXPECT_EQ(redact_secrets("x " + form + " y", short_ones), "x [redacted] y") << form;
    // Not forms: a part of it, a wrong code unit, a lone high surrogate, an upper-cased text.
    for (const std::string text : {"x ab c y", "a\\u0063 cd", "x\\ud83dy", "x\\ud83d\\ude01y", "AB CD"})
        EXPECT_EQ(redact_secrets(text, short_ones), text);
    // A whole-only secret is not hidden by a run of its head.
    const std::vector<Secret> query = {Secret("v=1&fmt=json&flag=on", true)};
    EXPECT_EQ(redact_secrets("v=1&fmt=json and v%3D1%26fmt%3Djson%26flag%3Don", query), "v=1&fmt=json and [redacted]");
}

TEST(LedraSecrets, Redaction) {
    const std::vector<Secret> secrets = {"abcdef", "defghi", "e", "KEY-123456", "p@ss", "k\"ey-KEYCORE42"};
    struct Case {
        std::string text, shown;
    };
    const std::vector<Case> cases = {
        {"say abcdef and KEY-123456.", "say [redacted] and [redacted]."},
        // Overlapping occurrences are one span: no part of either shows; forms alike.
        {"xabcdefghix", "x[redacted]x"},
        {"xabc%64efghix", "x[redacted]x"},
        {"abcdefabcdef", "[redacted][redacted]"},
        // A "[redacted]" already there is left as it is, though it holds a secret ("e").
        {"[redacted] e [redacted]", "[redacted] [redacted] [redacted]"},
        // A URL's password is "***", also when it is a secret or holds one; a secret beyond it
        // joins the span.
        {"http://u:p@ss@h/ and https://u:KEY-123456@h", "http://u:***@h/ and https://u:***@h"},
        {"http://u:xKEY-123456y@h/", "http://u:***@h/"},
        {"http://u:@h/ http://v:pw@h/", "http://u:***@h/ http://v:***@h/"},
        // A secret with a quote would end the URL's user info early: URLs are looked for in the
        // text as the secrets leave it, and every password of one is masked.
        {"http://u:k\"ey-KEYCORE42@h/", "http://u:***@h/"},
        {"http://k\"ey-KEYCORE42:pw@h/ and http://u:[redacted]@h/", "http://[redacted]:***@h/ and http://u:***@h/"},
        {"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(redact_secrets(c.text, secrets), c.shown) << c.text;
        EXPECT_EQ(redact_secrets(c.shown, secrets), c.shown) << "twice: " << c.text;
    }
    EXPECT_EQ(redact_secrets("http://u:pw@h e", {}), "http://u:***@h e");
}

// Occurrences begin and end on whole characters, whatever the secret's bytes, and what leaves
// redaction is UTF-8.
TEST(LedraSecrets, WholeCharacters) {
    const std::vector<Secret> secrets = {"\xE6", "\xC3\xA9\xFF"};
    struct Case {
        std::string text, shown;
    };
    const std::vector<Case> cases = {
        // The byte E6 starts "泠": no occurrence there; alone, or percent-encoded, it is one.
        {"\xE6\xB3\xA0 is not JSON", "\xE6\xB3\xA0 is not JSON"},
        {"bad \xE6 byte", "bad [redacted] byte"},
        {"bad %e6 byte", "bad [redacted] byte"},
        {"\xC3\xA9\xFF!", "[redacted]!"},
        {"\xC3\xA9%FF!", "[redacted]!"},
        // Bytes of the text that are not UTF-8 are shown as U+FFFD, each bad sequence one, and
        // so match a secret's bad sequence (as U+FFFD) wherever U+FFFD would.
        {"\xFF\xC3 and \xF0\x9F\x98", "[redacted][redacted] and [redacted]"},
        {"\xC3\xA9\xEF\xBF\xBD!", "[redacted]!"},
    };
    for (const Case& c : cases) {
        const std::string shown = redact_secrets(c.text, secrets);
        EXPECT_EQ(shown, c.shown) << c.text;
        EXPECT_TRUE(is_utf8(shown)) << c.text;
        EXPECT_EQ(redact_secrets(shown, secrets), shown) << "twice: " << c.text;
    }
    // Where no secret stands, they show as U+FFFD.
    const std::vector<Secret> one = {"\xC3\xA9\xFF"};
    EXPECT_EQ(redact_secrets("\xFF\xC3 and \xF0\x9F\x98", one), "\xEF\xBF\xBD\xEF\xBF\xBD and \xEF\xBF\xBD");
}

// A text of many backslashes, percent signs or ampersands is searched in linear time; a backslash
// escaped n times is 2^n backslashes, and an escape has at most 32 in front of it.
TEST(LedraSecrets, HostileTexts) {
    const std::vector<Secret> secrets = {"pass\\word\\with\\backslashes", "%&\\u"};
    for (const std::string unit : {"\\", "%", "&", "&#", "\\u", "%5c"}) {
        std::string text;
        while (text.size() < (1u << 20)) text += unit;
        EXPECT_EQ(redact_secrets(text, secrets).size(), text.size()) << unit;
    }
    const std::string deep(40, '\\');
    EXPECT_EQ(redact_secrets(deep + "u0025&amp;\\u005cu", secrets), deep.substr(32) + "[redacted]");
    EXPECT_EQ(redact_secrets("\\u0025&amp;\\\\\\\\u005cu", secrets), "[redacted]");
    for (const std::size_t n : {2, 4, 8, 16, 32})  // the backslash of "%&\u" escaped, or not a form
        EXPECT_EQ(redact_secrets("%&" + std::string(n, '\\') + "u", secrets), "[redacted]") << n;
    for (const std::size_t n : {3, 5, 6, 64})
        EXPECT_EQ(redact_secrets("%&" + std::string(n, '\\') + "u", secrets), "%&" + std::string(n, '\\') + "u") << n;
}

// A secret that holds a character which ends a URL's authority in a message (a quotation mark,
// a slash, a blank) hides the user info from the URL masking until the secret is replaced: the
// redacted text then holds "[redacted]" in a URL's user info, and a second redaction must leave
// it as it is, as the first would have written it.
TEST(LedraSecrets, RedactingTwiceChangesNothing) {
    const std::vector<Secret> secrets = {"Ab\"cdefghijklmn", "Ab/cdefghijklmn", "Ab cdefghijklmn", "Ab'cdefghijklmn"};
    const std::string texts[] = {
        "see http://u:Ab\"cdefghijklmn@h/x",
        "see http://u:Ab/cdefghijklmn@h/x",
        "see http://u:Ab cdefghijklmn@h:80/x",
        "see 'http://u:Ab'cdefghijklmn@h/x'",
        "a secret as the user: http://Ab\"cdefghijklmn:pw@h/ and https://Ab/cdefghijklmn:pw@h/",
        "two: http://u:Ab/cdefghijklmn@h/ then postgres://v:Ab\"cdefghijklmn@db:5432/x?y=1",
    };
    for (const std::string& text : texts) {
        const std::string once = redact_secrets(text, secrets);
        EXPECT_EQ(redact_secrets(once, secrets), once) << text;
        for (const Secret& secret : secrets) EXPECT_EQ(once.find(secret.text), std::string::npos) << once;
    }
}

// The head of a text redacted is a prefix of the whole text redacted, over many generated
// texts whose secrets overlap, repeat, sit inside URLs and stand in their forms, for every
// length asked. Texts this short never reach the bound of what a head reads, so a head that is
// not the whole is as long as asked.
TEST(LedraSecrets, AHeadIsTheStartOfTheWhole) {
    const std::vector<Secret> secrets = {"ab", "aba", "b:a", "x@y", "[re", "dacted]", "q\"q/q&q q\xC3\xA9q-"};
    const char* pieces[] = {"a",  "b",         ":",        "x",        "@",     "y",     "/",   " ",
                            "[redacted]", "://", "ab", "http://u:", "\\u0062", "%61", "&#x40;", "q",
                            "\\\"", "\\/", "&amp;", "+", "\xC3\xA9", "-", "\xE6"};
    std::uint64_t state = 12345;
    auto next = [&] {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<std::size_t>(state >> 33);
    };
    for (int n = 0; n < 3000; ++n) {
        std::string text;
        for (std::size_t k = next() % 24; k > 0; --k) text += pieces[next() % std::size(pieces)];
        const std::string whole = redact_secrets(text, secrets);
        ASSERT_EQ(redact_secrets(whole, secrets), whole) << text;
        for (std::size_t want = 0; want <= whole.size() + 1; ++want) {
            bool complete = false;
            const std::string head = redact_secrets_head(text, secrets, want, complete);
            ASSERT_EQ(whole.compare(0, head.size(), head), 0) << text << " want " << want << ": " << head;
            if (complete)
                ASSERT_EQ(head, whole) << text << " want " << want;
            else
                ASSERT_GE(head.size(), want) << text;
        }
    }
}

TEST(LedraSecrets, EveryMessageOfAChain) {
    const std::vector<Secret> secrets = {"pw-123"};
    const LedraError e("outer pw-123", LedraError("middle", LedraError("inner pw%2D123 at postgres://u:pw@h/")));
    EXPECT_EQ(redact_error(e, secrets).chain(),
              (std::vector<std::string>{"outer [redacted]", "middle", "inner [redacted] at postgres://u:***@h/"}));
    EXPECT_EQ(redact_error(LedraError("alone"), secrets).chain(), std::vector<std::string>{"alone"});
}

// A deferred cause, the way a reply's GraphQL errors are kept: redacting the error redacts its
// message at once and each cause only when something reads it, then once for every copy of the
// error, whichever thread reads it.
TEST(LedraSecrets, ACauseIsRedactedWhenRead) {
    struct Quoting final : LedraError::CauseMaker {
        explicit Quoting(std::atomic<int>& made) : made(made) {}
        LedraError make() const override {
            ++made;
            return LedraError("server said pw-123", LedraError("at postgres://u:pw@h/ pw%2D123"));
        }
        std::atomic<int>& made;
    };
    std::atomic<int> made = 0;
    std::optional<LedraError> redacted;
    {
        const std::vector<Secret> secrets = {"pw-123"};  // gone before the cause is read
        const LedraError e("outer pw-123", std::make_unique<const Quoting>(made));
        redacted = redact_error(e.context("call pw-123"), secrets);
    }
    const LedraError copy = *redacted;
    EXPECT_EQ(copy.message(), "call [redacted]");
    EXPECT_TRUE(copy.has_cause());
    EXPECT_EQ(copy.context("more").message(), "more");
    EXPECT_EQ(made, 0) << "a cause nobody read was made";

    const std::vector<std::string> chain = {"call [redacted]", "outer [redacted]", "server said [redacted]",
                                            "at postgres://u:***@h/ [redacted]"};
    std::vector<std::thread> readers;
    std::vector<std::vector<std::string>> read(4);
    for (auto& into : read) readers.emplace_back([&into, &copy] { into = copy.chain(); });
    for (auto& t : readers) t.join();
    for (const auto& got : read) EXPECT_EQ(got, chain);
    EXPECT_EQ(redacted->chain(), chain);
    EXPECT_EQ(redacted->chain_text(),
              "call [redacted]\ncaused by: outer [redacted]\ncaused by: server said [redacted]\ncaused by: at "
              "postgres://u:***@h/ [redacted]");
    EXPECT_EQ(made, 1);
}

// A secret's bytes that are not UTF-8 (a URL password "%E6%FF..." decoded) are what a service
// echoes; its reply is decoded to text first, each bad sequence becoming one U+FFFD, so such a
// character matches U+FFFD in every form, besides its own bytes and their percent escapes.
TEST(LedraSecrets, BytesThatAreNotUtf8) {
    const std::vector<Secret> secrets = endpoint_secrets(EndpointDescriptor{"https://u:%E6%FFabcdefghijklmn@h/x"});
    ASSERT_EQ(secrets.front().text, "\xE6\xFF" "abcdefghijklmn");
    struct Case {
        std::string form, shown;  // shown: the form redacted, when it is not hidden whole
    };
    const std::vector<Case> cases = {
        {"\xE6\xFF" "abcdefghijklmn", ""},
        {"\xEF\xBF\xBD\xEF\xBF\xBD" "abcdefghijklmn", ""},  // as the reply's decoder writes it
        {"\\ufffd\\uFFFDabcdefghijklmn", ""},
        {"\\\\ufffd\\\\\\\\ufffdabcdefghijklmn", ""},
        {"%EF%BF%BD%ef%bf%bdabcdefghijklmn", ""},
        {"%E6%ffabcdefghijklmn", ""},
        {"&#65533;&#xFFFD;abcdefghijklmn", ""},
        {"\xEF\xBF\xBD%FFabcdefghij...", "[redacted]..."},  // its leading 12 bytes
        // Any two bad sequences of the text, shown as two U+FFFD: a character cut short (F0 9F
        // 98), a byte that begins none.
        {"\xF0\x9F\x98\xC0" "abcdefghijklmn", ""},
        // Not forms: a character cut short is one bad sequence, so one U+FFFD for two; a
        // character that the first byte begins; a "?".
        {"\xE6\xB3" "abcdefghijklmn", "\xEF\xBF\xBD" "abcdefghijklmn"},
        {"\xEF\xBF\xBD" "abcdefghijklmn", "\xEF\xBF\xBD" "abcdefghijklmn"},
        {"\xE6\xB3\xA0\xFF" "abcdefghijklmn", "\xE6\xB3\xA0\xEF\xBF\xBD" "abcdefghijklmn"},
        {"??abcdefghijklmn", "??abcdefghijklmn"},
    };
    for (const Case& c : cases) {
        const std::string shown = redact_secrets("says '" + c.form + "' here", secrets);
        EXPECT_EQ(shown, "says '" + (c.shown.empty() ? "[redacted]" : c.shown) + "' here") << c.form;
        EXPECT_EQ(redact_secrets(shown, secrets), shown) << "twice: " << c.form;
    }
    // The raw echo through the reply's decoder, in chunks that split the bad bytes.
    struct Sink : TextSink {
        std::string text;
        void append(std::string_view t) override { text += t; }
    } sink;
    ReplyDecoder decoder(ReplyDecoder::Charset::utf8);
    const std::string echo = "{\"password\": \"\xE6\xFF" "abcdefghijklmn\"}";
    decoder.feed(echo.substr(0, 15), sink);
    decoder.feed(echo.substr(15), sink);
    decoder.finish(sink);
    EXPECT_EQ(redact_secrets(sink.text, secrets), "{\"password\": \"[redacted]\"}") << sink.text;
}


// The redaction of `text`, whole and as a head of `want` bytes, is the plain search's.
::testing::AssertionResult same_as_plain(const std::string& text, const std::vector<Secret>& secrets, std::size_t want) {
    const std::string expected = plain_redaction(text, secrets);
    const std::string shown = redact_secrets(text, secrets);
    std::string listed;
    for (const Secret& s : secrets) listed += "\n secret" + std::string(s.whole ? " (whole): " : ": ") + s.text;
    if (shown != expected)
        return ::testing::AssertionFailure() << "text: " << text << listed << "\n shown:    " << shown
                                             << "\n expected: " << expected;
    bool whole = false;
    const std::string head = redact_secrets_head(text, secrets, want % (expected.size() + 2), whole);
    if (expected.compare(0, head.size(), head) != 0 || (whole && head != expected))
        return ::testing::AssertionFailure() << "text: " << text << listed << "\n head: " << head;
    return ::testing::AssertionSuccess();
}

struct Generator {
    std::uint64_t state;
    std::size_t operator()(std::size_t bound) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<std::size_t>(state >> 33) % bound;
    }
};

// The redaction finds the occurrences the plain search finds, over generated texts and secrets
// full of what the forms are made of: runs of backslashes of every length, "u" and hexadecimal
// digits, escapes of a backslash, quotes, characters of several bytes and bytes that are none.
TEST(LedraSecrets, SameOccurrencesAsAPlainSearch) {
    const char* text_pieces[] = {"\\", "\\\\", "u", "u005c", "u005C", "\\u005c", "u0022", "ud83d", "ude00", "5c",
                                 "c", "0", "%5c", "%5C", "%", "&#92;", "&#x5c;", "&#", "&amp;", "\"", "\\\"", "'",
                                 "\\/", "/", "a", "b", "ab", "+", " ", "\xC3\xA9", "\xF0\x9F\x98\x80", "\xE6", "\xFF",
                                 "\xEF\xBF\xBD", "\\ufffd", "%EF%BF%BD", "[redacted]", "http://u:", "@h/", "\\n"};
    const char* secret_pieces[] = {"\\", "\\", "\\", "u", "a", "b", "c", "5", "0", "\"", "'", "/", " ", "&", "%",
                                   "\xC3\xA9", "\xF0\x9F\x98\x80", "\xE6", "\xFF", "\n"};
    Generator next{20240601};
    for (int n = 0; n < 2000; ++n) {
        std::vector<Secret> secrets;
        for (std::size_t k = 1 + next(2); k > 0; --k) {
            std::string s(next(3) == 0 ? next(20) : 0, '\\');  // often a run of them first
            for (std::size_t m = next(14); m > 0; --m)
                s += next(4) == 0 ? std::string(1 + next(8), '\\') : secret_pieces[next(std::size(secret_pieces))];
            if (!s.empty()) secrets.emplace_back(s, next(8) == 0);
        }
        std::string text;
        for (std::size_t k = next(30); k > 0 && text.size() < 240; --k) {
            if (next(3) == 0) {
                text += std::string(1 + next(next(4) == 0 ? 120 : 40), '\\');
            } else if (next(4) == 0 && !secrets.empty()) {
                // A secret in some form: its backslashes escaped, or as they are.
                for (const char ch : secrets[next(secrets.size())].text)
                    text += ch == '\\' ? std::string(std::size_t{1} << next(next(8) == 0 ? 6 : 3), '\\') : std::string(1, ch);
            } else {
                text += text_pieces[next(std::size(text_pieces))];
            }
        }
        ASSERT_TRUE(same_as_plain(text, secrets, next(1 << 20)));
    }
}

// One character of a secret (one UTF-8 character, or a byte that is none) as a writer may give
// it: as it is, percent-escaped, as a \u escape behind one backslash or two, as a decimal HTML
// reference, or in a short form (a backslash escaped twice, a blank as "+", a quote escaped).
std::string written(std::string_view ch, std::size_t how) {
    const Utf8Sequence seq = utf8_sequence(ch);
    const char32_t cp = seq.valid ? utf8_code_point(ch) : 0xFFFD;
    char buffer[32];
    std::string out;
    switch (how % 6) {
        case 0: return std::string(ch);
        case 1:
            for (const char b : ch) out += (std::snprintf(buffer, sizeof buffer, "%%%02X", static_cast<unsigned char>(b)), buffer);
            return out;
        case 2:
        case 3: {
            const std::string slashes(how % 6 == 2 ? 1 : 2, '\\');
            if (cp > 0xFFFF) {
                std::snprintf(buffer, sizeof buffer, "u%04x", static_cast<unsigned>(0xD800 + ((cp - 0x10000) >> 10)));
                out = slashes + buffer;
                std::snprintf(buffer, sizeof buffer, "u%04X", static_cast<unsigned>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
                return out + slashes + buffer;
            }
            std::snprintf(buffer, sizeof buffer, "u%04x", static_cast<unsigned>(cp));
            return slashes + buffer;
        }
        case 4: return (std::snprintf(buffer, sizeof buffer, "&#%u;", static_cast<unsigned>(cp)), buffer);
        default: return ch == "\\" ? "\\\\\\\\" : ch == " " ? "+" : ch == "\"" ? "\\\"" : std::string(ch);
    }
}

// The same for long secrets that repeat a short unit (then end in a tail, or not), over texts that
// repeat the unit in its forms, with breaks in the run: a run of the secret that the text begins
// again at every place, and spans whose runs go on past where the last one that counts ends.
TEST(LedraSecrets, SameOccurrencesAsAPlainSearchForRepeatingSecrets) {
    const char* unit_pieces[] = {"x", "x", "a", "b", "%", "\\", "\\", "+", " ", "&", "5", "c", "u", "\"",
                                 "\xC3\xA9", "\xF0\x9F\x98\x80", "\xFF", "\xEF\xBF\xBD"};
    const char* tails[] = {"", "Tok3nValue98", "\\", "q", "x", "%4"};
    const char* breaks[] = {"!", "y", "\\", "%", "&#", "[redacted]", "\\\\\\\\\\\\u", "\xE6", " "};
    Generator next{20250117};
    for (int n = 0; n < 600; ++n) {
        std::vector<std::string> unit;
        for (std::size_t k = 1 + next(3); k > 0; --k) unit.push_back(unit_pieces[next(std::size(unit_pieces))]);
        std::vector<Secret> secrets;
        for (std::size_t k = 1 + (next(4) == 0); k > 0; --k) {
            std::string s;
            for (std::size_t m = (8 + next(64)) / unit.size() + 1; m > 0; --m)
                for (const std::string& piece : unit) s += piece;
            s += tails[next(std::size(tails))];
            secrets.emplace_back(s, next(10) == 0);
        }
        // Most of the unit's repetitions in one writer's form, some in another's.
        const std::size_t how = next(3) == 0 ? 0 : next(6);
        std::string text;
        for (std::size_t k = 1 + next(12); k > 0 && text.size() < 500; --k) {
            switch (next(5)) {
                case 0: text += breaks[next(std::size(breaks))]; break;
                case 1: text += tails[next(std::size(tails))]; break;
                default:
                    for (std::size_t m = 1 + next(next(3) == 0 ? 80 : 12); m > 0; --m)
                        for (const std::string& piece : unit) text += written(piece, next(6) == 0 ? next(6) : how);
            }
        }
        ASSERT_TRUE(same_as_plain(text, secrets, next(1 << 20)));
    }
}

// The same for secrets that count only whole (a URL's query), which one pass over the text finds
// rather than a search from each start: the secret written whole in mixed forms, cut short, its
// pieces repeated so that occurrences overlap and nest, and one occurrence written more briefly
// inside a longer one that ends at the same place.
TEST(LedraSecrets, SameOccurrencesAsAPlainSearchForWholeOnlySecrets) {
    const char* pieces[] = {"k", "=", "v", "&", "x", "a", "b", "%", "+", " ", "\\", "\\", "u", "5", "c", "0",
                            "\"", "/", "\xC3\xA9", "\xF0\x9F\x98\x80", "\xFF", "\xEF\xBF\xBD", "#", ";"};
    const char* breaks[] = {"!", "\\", "%", "&#", "&amp;", "[redacted]", "\\\\u", "\xE6", " ", "http://u:"};
    Generator next{20261215};
    for (int n = 0; n < 1500; ++n) {
        // A unit repeated (a long query of one parameter over and over), or pieces at random.
        std::string secret;
        if (next(2) == 0) {
            std::string unit;
            for (std::size_t k = 1 + next(4); k > 0; --k) unit += pieces[next(std::size(pieces))];
            while (secret.size() < 11 + next(40)) secret += unit;
        } else {
            while (secret.size() < 11 + next(30)) secret += pieces[next(std::size(pieces))];
        }
        std::vector<Secret> secrets = {Secret(secret, true)};
        if (next(4) == 0) secrets.emplace_back(secret.substr(next(secret.size() / 2)), next(2) == 0);
        // The secret's characters, each in one writer's form or another's.
        std::vector<std::string> chars;
        for (std::size_t i = 0; i < secret.size();) {
            const std::size_t len = utf8_sequence(std::string_view(secret).substr(i)).length;
            chars.push_back(secret.substr(i, len));
            i += len;
        }
        std::string text;
        for (std::size_t k = 1 + next(8); k > 0 && text.size() < 600; --k) {
            const std::size_t how = next(6);
            switch (next(5)) {
                case 0: text += breaks[next(std::size(breaks))]; break;
                case 1: {  // a part of it: its head, or its tail
                    const std::size_t cut = next(chars.size());
                    for (std::size_t i = next(2) == 0 ? 0 : cut; i < (next(2) == 0 ? cut : chars.size()); ++i)
                        text += written(chars[i], how);
                    break;
                }
                default:  // whole, once or again and again, or with its first characters again
                    for (std::size_t m = 1 + next(next(3) == 0 ? 6 : 2); m > 0; --m)
                        for (std::size_t i = next(3) == 0 ? next(chars.size()) : 0; i < chars.size(); ++i)
                            text += written(chars[i], next(5) == 0 ? next(6) : how);
            }
        }
        ASSERT_TRUE(same_as_plain(text, secrets, next(1 << 20)));
    }
}

// The same over long runs of a byte or a short unit between other text, where the states at each
// place stop changing: runs of the secrets' own characters, of backslashes (each place reached
// from the 32 before it) and of bytes that begin escapes, long enough or not for the run to be
// passed in one step, with the secrets' heads before them and ends of secrets or escapes after.
TEST(LedraSecrets, SameOccurrencesAsAPlainSearchOverLongRuns) {
    const std::vector<std::vector<Secret>> secret_sets = {
        {std::string(40, 'x') + "Tok"},
        {std::string(16, '\\') + "Zq7Lr2Xw9Kp4Ns6T"},
        {"Tok3nValue98" + std::string(20, '\\') + "Zq"},
        {"xyxyxyxyxyxyxyxyxyxyxyxy"},  // x, again and again, runs a state that never counts
        {std::string(30, '%') + "5c", "abababababab" + std::string(30, 'x')},
        {std::string(40, 'x') + "Tok", std::string(16, '\\') + "Zq7Lr2Xw9Kp4Ns6T", "xyxyxyxyxyxyxyxyxyxyxyxy"},
        // An escape before a run of hex digits ends inside it ("\u0000", "%00").
        {std::string(30, '0') + "Zq"},
        {"Tok3nValue98" + std::string(1, '\0') + std::string(30, '0')},
    };
    const std::string runs[] = {"x", "\\", "%", "&", "y", "0", "xy", "ab", "Tok"};
    const std::size_t lengths[] = {40, 70, 100, 160, 300};
    const std::string befores[] = {"",           "Tok3nValue98", "say xyxyxyxyxyxyxyxy", "abababababab",
                                   "\\\\\\\\\\\\", "Tok3nValue98\\u00", "Tok3nValue98%"};
    const std::string afters[] = {"", "Tok", "\"", "u005c", "5c", "y!", "\\u0078x"};
    std::size_t want = 0;
    for (const std::string& run : runs)
        for (const std::size_t length : lengths)
            for (const std::string& before : befores)
                for (const std::string& after : afters) {
                    std::string text = before;
                    while (text.size() < before.size() + length) text += run;
                    text += after;
                    for (const std::vector<Secret>& secrets : secret_sets)
                        ASSERT_TRUE(same_as_plain(text, secrets, want += 37));
                }
}

// The same for whole-only secrets over runs of a unit long enough for the pass to cross them in
// one step (a run of a short unit, each of its bytes read only as itself), with what comes before
// and after: runs that hold the secret over and over (one span), runs that never hold it, and runs
// of bytes that begin escapes, which are read place by place.
TEST(LedraSecrets, SameOccurrencesAsAPlainSearchForWholeOnlySecretsOverLongRuns) {
    const auto repeated = [](std::string_view unit, std::size_t bytes) {
        std::string out;
        while (out.size() < bytes) out += unit;
        return out;
    };
    const std::vector<std::vector<Secret>> secret_sets = {
        {Secret(repeated("x", 40), true)},
        {Secret(repeated("ab", 24), true)},
        {Secret(repeated("k=v&", 40), true)},
        {Secret(repeated("k=v&", 24) + "tail", true)},
        {Secret("Tok" + repeated("x", 30), true)},
        {Secret(repeated("xy", 20), true), Secret(repeated("x", 30), true)},
        {Secret(repeated("x", 40), true), std::string(40, 'x') + "Tok"},
        {Secret(repeated("%", 20) + "5c", true)},
    };
    const std::string runs[] = {"x", "ab", "k=v&", "xy", "%", "\\", "a"};
    const std::size_t lengths[] = {1700, 2500, 3100, 5000};
    const std::pair<std::string, std::string> around[] = {
        {"", ""}, {"\\u0078\\u0078", "tail"}, {"k=v&k=v", "\\u0078%5c"}, {"Tok", "y!"}};
    std::size_t want = 0;
    for (const std::string& run : runs)
        for (const std::size_t length : lengths)
            for (const auto& [before, after] : around) {
                const std::string text = before + repeated(run, length) + after;
                for (const std::vector<Secret>& secrets : secret_sets)
                    ASSERT_TRUE(same_as_plain(text, secrets, want += 997));
            }
}

// A text whose last byte is the last byte of its memory: at the end of a mapped page whose next
// page cannot be read, or in a heap block of exactly its length (which AddressSanitizer checks).
class TextAtEnd {
public:
    explicit TextAtEnd(std::string_view text) : block_(new char[text.size()]) {
        std::memcpy(block_.get(), text.data(), text.size());
        const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
        size_ = (text.size() + page - 1) / page * page + page;
        map_ = static_cast<char*>(::mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        if (map_ == MAP_FAILED) std::abort();
        if (::mprotect(map_ + size_ - page, page, PROT_NONE) != 0) std::abort();
        paged_ = {map_ + size_ - page - text.size(), text.size()};
        std::memcpy(const_cast<char*>(paged_.data()), text.data(), text.size());
    }
    ~TextAtEnd() { ::munmap(map_, size_); }
    TextAtEnd(const TextAtEnd&) = delete;
    TextAtEnd& operator=(const TextAtEnd&) = delete;

    std::string_view paged() const { return paged_; }
    std::string_view block() const { return {block_.get(), paged_.size()}; }

private:
    std::unique_ptr<char[]> block_;
    char* map_ = nullptr;
    std::size_t size_ = 0;
    std::string_view paged_;
};

// Redaction reads the text and nothing past it, whole or as a head, wherever a span of
// occurrences, a secret's head or a URL runs to the text's end; a secret that holds a NUL byte
// must not meet the terminator a std::string keeps after its text.
TEST(LedraSecrets, RedactionReadsOnlyItsText) {
    const std::string key = "k3y-Secret-123";
    const std::string x64 = std::string(64, 'x') + "Tok3nValue98";
    std::string ab32, kv20;
    for (int i = 0; i < 32; ++i) ab32 += "ab";
    for (int i = 0; i < 20; ++i) kv20 += "k=v&";
    struct Case {
        std::string text;
        std::vector<Secret> secrets;
    };
    const std::vector<Case> cases = {
        {"error: " + key, {key}},
        {"error: k3y%2DSecret%2D123", {key}},
        {"error: k3y-Secret-1", {key}},
        {std::string(300, 'x'), {x64}},
        {std::string(300, '%'), {std::string(64, '%') + "Tok3nValue98"}},
        {ab32 + ab32 + ab32, {ab32 + "Tok3nValue98"}},
        {std::string(300, '\\'), {std::string(16, '\\') + "Zq7Lr2Xw9Kp4Ns6T"}},
        {std::string(974, 'x'), {std::string(49, 'x') + std::string(1, '\0')}},
        {std::string(974, 'x'), {Secret(std::string(49, 'x') + std::string(1, '\0'), true)}},
        // Secrets that count only whole: one at the end, and runs of a repeated query.
        {"url: ?v=1&fmt=json&flag=on", {Secret("v=1&fmt=json&flag=on", true)}},
        {"v%3D1%26fmt%3Djson%26flag%3Do", {Secret("v=1&fmt=json&flag=on", true)}},
        {kv20 + kv20 + kv20, {Secret(kv20, true)}},
        {std::string(300, 'x'), {Secret(std::string(64, 'x'), true), x64}},
        // A URL whose authority runs to the end.
        {"see http://u:" + key, {key}},
        {"see http://u:", {key}},
        {"", {key}},
    };
    for (const Case& c : cases) {
        const std::string expected = plain_redaction(c.text, c.secrets);
        const TextAtEnd text(c.text);
        for (const std::string_view view : {text.paged(), text.block()}) {
            ASSERT_EQ(redact_secrets(view, c.secrets), expected) << c.text;
            for (const std::size_t want : {std::size_t{0}, std::size_t{1}, std::size_t{9}, expected.size() / 2,
                                           expected.size(), expected.size() + 1}) {
                bool whole = false;
                const std::string head = redact_secrets_head(view, c.secrets, want, whole);
                EXPECT_EQ(expected.compare(0, head.size(), head), 0) << c.text << " want " << want;
                EXPECT_TRUE(!whole || head == expected) << c.text << " want " << want;
            }
        }
    }
}

// The head of a long text reads only a bounded distance past what it shows: here the text's
// pages past that bound are unreadable, and a text of any length gives the same head.
TEST(LedraSecrets, AHeadReadsABoundedDistance) {
    const std::string bs16 = std::string(16, '\\') + "Zq7Lr2Xw9Kp4Ns6T";
    const std::string bs12 = std::string(12, '\\') + "Zq7Lr2Xw9Kp4Ns6Tv8Bm";
    std::string x1024(1024, 'x'), ab2048;
    x1024 += "Tok3nValue98";
    while (ab2048.size() < 4096) ab2048 += "ab";
    ab2048 += "Tok3nValue98";
    std::string kv1024;
    while (kv1024.size() < 4096) kv1024 += "k=v&";
    struct Case {
        const char* what;
        std::string head, unit;  // the text: `head` then `unit` to 1 MiB, far past what a head may read
        std::vector<Secret> secrets;
        std::string shown;  // the head, when the text's tail was never read
    };
    const std::vector<Case> cases = {
        // A span of occurrences that goes on and on: cut, with its "[redacted]".
        {"backslashes", "", "\\", {bs16}, "[redacted]"},
        {"backslashes after text", "error: ", "\\", {bs12}, "error: [redacted]"},
        {"escaped backslashes", "x ", "%5c", {bs16}, "x [redacted]"},
        {"a long key's unit", "error: ", "x", {x1024, bs12}, "error: [redacted]"},
        {"a long key's unit in escapes", "", "\\u0078", {x1024}, "[redacted]"},
        {"a long key's two letters", "", "ab", {ab2048}, "[redacted]"},
        // A long query, which counts only whole, over a text that repeats its unit.
        {"a query of one letter", "error: ", "x", {Secret(std::string(4096, 'x'), true)}, "error: [redacted]"},
        {"a query of two letters", "", "ab", {Secret(ab2048.substr(0, 4096), true)}, "[redacted]"},
        {"a query of one parameter again and again", "", "k=v&", {Secret(kv1024, true)}, "[redacted]"},
        // A URL whose authority does not end: nothing of it past a colon shows.
        {"a URL, and plain text", "see http://", "a", {bs16}, ""},
        {"a URL's user, and a password", "see http://user:", "p", {bs16}, "see http://user:"},
        {"a URL, and a secret", "see http://user:", bs16, {bs16}, "see http://user:"},
        // Nothing to hide: the head is as long as asked.
        {"plain text", "", "abc ", {bs16}, ""},
    };
    const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    const std::size_t size = std::size_t{1} << 20;
    for (const Case& c : cases) {
        std::string text = c.head;
        while (text.size() < size) text += c.unit;
        // 16 KiB and 80 bytes for each byte of the longest secret, as the header says.
        std::size_t bound = std::size_t{16} << 10;
        for (const Secret& s : c.secrets) bound = std::max(bound, (std::size_t{16} << 10) + 80 * s.text.size());
        // The text's pages past the bound cannot be read.
        const std::size_t readable = (c.head.size() + bound + page - 1) / page * page;
        void* map = ::mmap(nullptr, text.size(), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        ASSERT_NE(map, MAP_FAILED);
        std::memcpy(map, text.data(), text.size());
        ASSERT_EQ(::mprotect(static_cast<char*>(map) + readable, text.size() - readable, PROT_NONE), 0);
        bool whole = true;
        const std::string head =
            redact_secrets_head(std::string_view(static_cast<const char*>(map), text.size()), c.secrets, 104, whole);
        ::munmap(map, text.size());
        EXPECT_FALSE(whole) << c.what;
        if (c.shown.empty())  // as long as asked, or as far as the bytes read go
            EXPECT_GE(head.size(), 104u) << c.what;
        else
            EXPECT_EQ(head, c.shown) << c.what;
        // A head is the start of the whole text redacted.
        const std::string all = redact_secrets(text, c.secrets);
        EXPECT_EQ(all.compare(0, head.size(), head), 0) << c.what << ": " << head << " | " << all.substr(0, 200);
    }
}

// A span of occurrences shorter than 14 KiB ends within what a head may read: it is followed to
// its end, and the head goes on with the text after it, as the whole text redacted does.
TEST(LedraSecrets, AHeadFollowsASpanWithinItsBound) {
    std::string escaped;  // 700 backslashes escaped twice over: 4,900 bytes
    for (int i = 0; i < 700; ++i) escaped += "\\\\u005c";
    const auto escaped_x = [](std::size_t n) {
        std::string out;
        while (n-- > 0) out += "\\u0078";
        return out;
    };
    const std::string x1024 = std::string(1024, 'x') + "Tok3nValue98";
    struct Case {
        const char* what;
        std::string span;
        std::string secret;
    };
    const std::vector<Case> cases = {
        {"escaped backslashes, a key that begins with 12", escaped, std::string(12, '\\') + "k3y-Secret-123"},
        {"a long key's unit", std::string((14 << 10) - 1, 'x'), x1024},
        {"a long key's unit in escapes", escaped_x((14 << 10) / 6), x1024},
    };
    for (const Case& c : cases) {
        const std::vector<Secret> secrets = {c.secret};
        const std::string text = c.span + " and then readable text";
        const std::string all = redact_secrets(text, secrets);
        ASSERT_EQ(all, "[redacted] and then readable text") << c.what;
        bool whole = false;
        EXPECT_EQ(redact_secrets_head(text, secrets, 104, whole), all) << c.what;
        EXPECT_TRUE(whole) << c.what;
    }
}

// A head looks for the end of a URL's authority through 4 KiB of the text; an authority that
// runs on further is given up at its first colon (a password may follow it), though the text
// and the bound of what a head reads are longer.
TEST(LedraSecrets, AHeadGivesUpALongAuthorityAtItsColon) {
    const std::vector<Secret> secrets = {"k3y-Secret-123"};
    struct Case {
        std::string text, head;
        bool whole;
    };
    const std::vector<Case> cases = {
        {"http://u:" + std::string(5000, 'a'), "http://u:", false},
        {"see http://u:" + std::string(3000, 'a') + "@h/ then more", "see http://u:***@h/ then more", true},
    };
    for (const Case& c : cases) {
        bool whole = !c.whole;
        EXPECT_EQ(redact_secrets_head(c.text, secrets, 104, whole), c.head) << c.text.substr(0, 20);
        EXPECT_EQ(whole, c.whole) << c.text.substr(0, 20);
    }
    // Without a colon, the head ends where the bytes read do.
    const std::string text = "see http://" + std::string(5000, 'a');
    bool whole = true;
    const std::string head = redact_secrets_head(text, secrets, 104, whole);
    EXPECT_FALSE(whole);
    EXPECT_GT(head.size(), std::size_t{4096});
    EXPECT_LT(head.size(), text.size());
    EXPECT_TRUE(text.starts_with(head));
}

}  // namespace
}  // namespace orv::ledra
