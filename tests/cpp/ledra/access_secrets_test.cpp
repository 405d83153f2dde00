// The secrets of the settings: the forms a server may quote them in, and their redaction from
// texts, whole or only the head a message keeps.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>

#include "ledra/access/secrets.hpp"

namespace orv::ledra {
namespace {

bool holds(const std::vector<std::string>& forms, const std::string& form) {
    return std::find(forms.begin(), forms.end(), form) != forms.end();
}

TEST(LedraSecrets, FormsOfTheSettings) {
    struct Case {
        ConnectionDescriptor settings;
        std::vector<std::string> present;
        std::vector<std::string> absent;
    };
    DBConnectionDescriptor pg;
    pg.password = "pg\"pw\\";
    const std::vector<Case> cases = {
        // The API key as sent and as JSON writers escape it: ours, with "\/", with \u escapes.
        {EndpointDescriptor{"https://h/x", std::string("k\"ey/\xC3\xA9")},
         {"k\"ey/\xC3\xA9", "k\\\"ey/\xC3\xA9", "k\\\"ey\\/\xC3\xA9", "k\\\"ey/\\u00e9", "k\\\"ey\\/\\u00e9"},
         {}},
        // The URL's password as written and as curl sends it (decoded, and in the Basic-auth
        // credentials with the decoded user name: base64 of "a b:p@ss/w+"); not the user name,
        // nor the password alone in base64.
        {EndpointDescriptor{"https://a%20b:p%40ss%2Fw+@h:80/x"},
         {"p%40ss%2Fw+", "p@ss/w+", "p@ss\\/w+", "YSBiOnBAc3Mvdys="},
         {"a%20b", "a b", "cEBzcy93Kw==", "p@ss/w "}},
        // The query: whole (up to the fragment), and each value long enough to be a credential,
        // as written and decoded ("+" as a blank too); short values are ordinary parameters.
        {EndpointDescriptor{"https://h/x?token=tok%2Fen+secret&v=1&fmt=json&flag#frag-ment-text"},
         {"token=tok%2Fen+secret&v=1&fmt=json&flag", "tok%2Fen+secret", "tok/en+secret", "tok/en secret",
          "tok\\/en secret"},
         {"1", "json", "flag", "frag-ment-text"}},
        // An empty password and an empty query value are no secrets.
        {EndpointDescriptor{"https://u:@h/?k="}, {"k="}, {"", "dTo="}},
        {DirectConnectionDescriptor{pg, std::nullopt}, {"pg\"pw\\", "pg\\\"pw\\\\"}, {}},
    };
    for (const Case& c : cases) {
        const std::vector<std::string> forms = connection_secrets(c.settings);
        std::string listed;
        for (const std::string& f : forms) listed += "[" + f + "] ";
        for (const std::string& f : c.present) EXPECT_TRUE(holds(forms, f)) << f << " in " << listed;
        for (const std::string& f : c.absent) EXPECT_FALSE(holds(forms, f)) << f << " in " << listed;
        EXPECT_TRUE(std::is_sorted(forms.begin(), forms.end(),
                                   [](const std::string& a, const std::string& b) { return a.size() > b.size(); }))
            << listed;
    }
    EXPECT_TRUE(connection_secrets(EndpointDescriptor{"https://h/x", std::nullopt}).empty());
}

TEST(LedraSecrets, Redaction) {
    const std::vector<std::string> secrets = {"abcdef", "defghi", "e", "KEY-123456", "p@ss"};
    struct Case {
        std::string text, shown;
    };
    const std::vector<Case> cases = {
        {"say abcdef and KEY-123456.", "say [redacted] and [redacted]."},
        // Overlapping occurrences are one span: no part of either shows.
        {"xabcdefghix", "x[redacted]x"},
        {"abcdefabcdef", "[redacted][redacted]"},
        // A "[redacted]" already there is left as it is, though it holds a secret ("e").
        {"[redacted] e [redacted]", "[redacted] [redacted] [redacted]"},
        // A URL's password is "***", also when it is a secret or holds one; a secret beyond it
        // joins the span.
        {"http://u:p@ss@h/ and https://u:KEY-123456@h", "http://u:***@h/ and https://u:***@h"},
        {"http://u:xKEY-123456y@h/", "http://u:***@h/"},
        {"http://u:@h/ http://v:pw@h/", "http://u:***@h/ http://v:***@h/"},
        {"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(redact_secrets(c.text, secrets), c.shown) << c.text;
        EXPECT_EQ(redact_secrets(c.shown, secrets), c.shown) << "twice: " << c.text;
    }
    EXPECT_EQ(redact_secrets("http://u:pw@h e", {}), "http://u:***@h e");
}

// A secret that holds a character which ends a URL's authority in a message (a quotation mark,
// a slash, a blank) hides the user info from the URL masking until the secret is replaced: the
// redacted text then holds "[redacted]" in a URL's user info, and a second redaction must leave
// it as it is, as the first would have written it.
TEST(LedraSecrets, RedactingTwiceChangesNothing) {
    const std::vector<std::string> secrets = {"Ab\"cdefghijklmn", "Ab/cdefghijklmn", "Ab cdefghijklmn", "Ab'cdefghijklmn"};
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
        for (const std::string& secret : secrets) EXPECT_EQ(once.find(secret), std::string::npos) << once;
    }
}

// The head of a text redacted is the start of the whole text redacted, over many generated
// texts whose secrets overlap, repeat and sit inside URLs, for every length asked.
TEST(LedraSecrets, AHeadIsTheStartOfTheWhole) {
    const std::vector<std::string> secrets = {"ab", "aba", "b:a", "x@y", "[re", "dacted]"};
    const char* pieces[] = {"a", "b", ":", "x", "@", "y", "/", " ", "[redacted]", "://", "ab", "http://u:"};
    std::uint64_t state = 12345;
    auto next = [&] {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<std::size_t>(state >> 33);
    };
    for (int n = 0; n < 3000; ++n) {
        std::string text;
        for (std::size_t k = next() % 24; k > 0; --k) text += pieces[next() % std::size(pieces)];
        const std::string whole = redact_secrets(text, secrets);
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
    const std::vector<std::string> secrets = {"pw-123"};
    const LedraError e("outer pw-123", LedraError("middle", LedraError("inner pw-123 at postgres://u:pw@h/")));
    EXPECT_EQ(redact_error(e, secrets).chain(),
              (std::vector<std::string>{"outer [redacted]", "middle", "inner [redacted] at postgres://u:***@h/"}));
    EXPECT_EQ(redact_error(LedraError("alone"), secrets).chain(), std::vector<std::string>{"alone"});
}

}  // namespace
}  // namespace orv::ledra
