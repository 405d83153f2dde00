// The secrets of the settings, and their redaction from texts in whatever form a server writes
// them, whole or only the head a message keeps.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>

#include "base/utf8.hpp"
#include "ledra/access/secrets.hpp"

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
        // Bytes of the text that are not UTF-8 are shown as U+FFFD.
        {"\xFF\xC3 and \xF0\x9F\x98", "\xEF\xBF\xBD\xEF\xBF\xBD and \xEF\xBF\xBD"},
    };
    for (const Case& c : cases) {
        const std::string shown = redact_secrets(c.text, secrets);
        EXPECT_EQ(shown, c.shown) << c.text;
        EXPECT_TRUE(is_utf8(shown)) << c.text;
        EXPECT_EQ(redact_secrets(shown, secrets), shown) << "twice: " << c.text;
    }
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

// The head of a text redacted is the start of the whole text redacted, over many generated
// texts whose secrets overlap, repeat, sit inside URLs and stand in their forms, for every
// length asked.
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

}  // namespace
}  // namespace orv::ledra
