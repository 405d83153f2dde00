/*
 * Tests parse_connection_settings and read_connection_settings: which TOML layouts yield an
 * EndpointDescriptor (the proxy variant) or a DirectConnectionDescriptor (the connection variant),
 * which are refused and with what message, and how read faults are reported. Refusals are checked
 * by the end of the message, since a position prefix may come before it. The secret tests compare
 * whole messages and require that the value's digits appear nowhere in them. File tests write a
 * temporary file to check the OS error text and UTF-8 validation.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "ledra/access/settings.hpp"

namespace orv::ledra {
namespace {

// A database table body with all five required keys; with_db puts a section header before it so a
// case can append optional keys that land in the same section.
const char* kDb = R"(host = "db.example"
port = 5432
user = "reader"
password = "s3cret-pw"
database = "chain"
)";

std::string with_db(const std::string& header) { return header + "\n" + kDb; }

TEST(LedraSettings, AcceptedFiles) {
    {
        auto s = parse_connection_settings("[proxy]\nurl = \"https://gql.example/graphql\"\napi-key = \"k\"\n");
        ASSERT_TRUE(s) << s.error().message();
        const auto* p = std::get_if<EndpointDescriptor>(&*s);
        ASSERT_TRUE(p);
        EXPECT_EQ(p->url, "https://gql.example/graphql");
        EXPECT_EQ(p->api_key, "k");
    }
    {
        auto s = parse_connection_settings("[proxy]\nurl = \"u\"\n");
        ASSERT_TRUE(s);
        // An absent api-key is std::nullopt, not an empty string.
        EXPECT_EQ(std::get<EndpointDescriptor>(*s), (EndpointDescriptor{"u", std::nullopt}));
    }
    {
        // The exchange's limits, 0 included; the array form holds the URL and the key alone.
        auto s = parse_connection_settings(
            "[proxy]\nurl = \"u\"\nconnect-timeout = 0\nstall-timeout = 600\nmax-reply-bytes = 4294967296\n");
        ASSERT_TRUE(s) << s.error().message();
        // 4294967296 is 2^32, one past the u32 range, yet accepted because max-reply-bytes is u64;
        // connect-timeout 0 is kept as given rather than replaced.
        EndpointDescriptor limits{"u"};
        limits.connect_timeout = 0;
        limits.stall_timeout = 600;
        limits.max_reply_bytes = 4294967296u;
        EXPECT_EQ(std::get<EndpointDescriptor>(*s), limits);
        // The array holds only the URL and the key, so the trailing 5 is dropped and the limits
        // stay at their defaults, as the equality with EndpointDescriptor{"u", "k"} shows.
        auto a = parse_connection_settings("proxy = [\"u\", \"k\", 5]\n");
        ASSERT_TRUE(a) << a.error().message();
        EXPECT_EQ(std::get<EndpointDescriptor>(*a), (EndpointDescriptor{"u", "k"}));
    }
    {
        // Both variants present: the first written wins, whatever the other holds.
        auto s = parse_connection_settings("[connection]\n[proxy]\nnonsense = 1\n");
        ASSERT_TRUE(s) << s.error().message();
        // The empty [connection] comes first and yields a default descriptor; the unknown key in
        // the later [proxy] is never checked.
        EXPECT_EQ(std::get<DirectConnectionDescriptor>(*s), DirectConnectionDescriptor{});
        auto t = parse_connection_settings("[proxy]\nurl = \"u\"\n[connection]\n");
        ASSERT_TRUE(t);
        EXPECT_TRUE(std::holds_alternative<EndpointDescriptor>(*t));
    }
    {
        // A misspelt database section is skipped; the optional keys keep no default here.
        auto s = parse_connection_settings(with_db("[connection.postgresql]") + with_db("[connection.starrocks]") +
                                           "acquire-timeout = 0\nmax-connections = 0\n");
        ASSERT_TRUE(s) << s.error().message();
        // "postgresql" is not a recognised key, so postgres stays empty without an error. The two
        // zero keys follow the starrocks table and belong to it, and an unset idle-timeout stays
        // an empty optional.
        const auto& c = std::get<DirectConnectionDescriptor>(*s);
        EXPECT_FALSE(c.postgres);
        ASSERT_TRUE(c.starrocks);
        EXPECT_EQ(c.starrocks->host, "db.example");
        EXPECT_EQ(c.starrocks->port, 5432);
        EXPECT_EQ(c.starrocks->password, "s3cret-pw");
        EXPECT_EQ(c.starrocks->acquire_timeout, 0u);
        EXPECT_EQ(c.starrocks->max_connections, 0u);
        EXPECT_FALSE(c.starrocks->idle_timeout);
    }
    {
        // The array form, every field given; elements past the last field are ignored.
        auto s = parse_connection_settings(
            "[connection]\npostgres = [\"h\", 0, \"u\", \"p\", \"d\", 1, 2, 3, \"extra\"]\n");
        ASSERT_TRUE(s) << s.error().message();
        const auto& pg = *std::get<DirectConnectionDescriptor>(*s).postgres;
        // Positional order: host, port, user, password, database, then the three numbers; the
        // ninth element is ignored, while seven elements are refused.
        EXPECT_EQ(pg, (DBConnectionDescriptor{"h", 0, "u", "p", "d", 1, 2, 3}));
    }
    {
        // Inline and dotted table forms.
        auto s = parse_connection_settings(
            "connection = { starrocks = { host = \"h\", port = 9030, user = \"u\", password = \"p\", database = \"d\" } }\n");
        ASSERT_TRUE(s) << s.error().message();
        EXPECT_EQ(std::get<DirectConnectionDescriptor>(*s).starrocks->port, 9030);
    }
}

TEST(LedraSettings, RefusedFiles) {
    struct Case {
        std::string text;
        std::string message;
    };
    // Range checks: 70000 exceeds the u16 maximum 65535 and 4294967296 the u32 maximum 4294967295.
    // A TOML date where a string belongs is reported as a map.
    const Case cases[] = {
        {"", "expected table with exactly 1 entry, found empty table"},
        {"# only a comment\n", "expected table with exactly 1 entry, found empty table"},
        {"[other]\n", "unknown variant `other`, expected `proxy` or `connection`"},
        {"[proxy]\napi-key = \"k\"\n", "missing field `url`"},
        {"[proxy]\nurl = \"u\"\nurl2 = 1\n",
         "unknown field `url2`, expected one of `url`, `api-key`, `connect-timeout`, `stall-timeout`, `max-reply-bytes`"},
        {"[proxy]\nurl = \"u\"\nstall-timeout = -1\n", "invalid value: integer `-1`, expected u32"},
        {"[proxy]\nurl = \"u\"\nconnect-timeout = \"15\"\n", "invalid type: string \"15\", expected u32"},
        {"[proxy]\nurl = \"u\"\nmax-reply-bytes = -5\n", "invalid value: integer `-5`, expected u64"},
        {"proxy = 5\n", "invalid type: integer `5`, expected struct EndpointDescriptor"},
        {with_db("[connection.postgres]") + "max_connections = 3\n",
         "unknown field `max_connections`, expected one of `host`, `port`, `user`, `password`, `database`, "
         "`acquire-timeout`, `idle-timeout`, `max-connections`"},
        {"[connection.postgres]\nhost = \"h\"\nport = 70000\n", "invalid value: integer `70000`, expected u16"},
        {"[connection.postgres]\nhost = \"h\"\nport = -1\n", "invalid value: integer `-1`, expected u16"},
        {"[connection.postgres]\nhost = \"h\"\nport = \"5432\"\n", "invalid type: string \"5432\", expected u16"},
        {with_db("[connection.postgres]") + "idle-timeout = 4294967296\n",
         "invalid value: integer `4294967296`, expected u32"},
        {"[connection.postgres]\nhost = 1979-05-27\n", "invalid type: map, expected a string"},
        {"[connection.postgres]\nhost = \"h\"\n", "missing field `port`"},
        {"[connection]\npostgres = [\"h\", 0, \"u\", \"p\", \"d\", 1, 2]\n",
         "invalid length 7, expected struct DBConnectionDescriptor with 8 elements"},
        {"proxy = [\"u\"]\n", "invalid length 1, expected struct EndpointDescriptor with 2 elements"},
        {"connection = 1\n", "invalid type: integer `1`, expected struct DirectConnectionDescriptor"},
    };
    for (const Case& c : cases) {
        auto s = parse_connection_settings(c.text);
        ASSERT_FALSE(s) << c.text;
        const std::string& m = s.error().message();
        // Suffix test: m must be at least as long as the expected text, which also keeps the
        // compare offset from wrapping below zero, and must end with it.
        EXPECT_TRUE(m.size() >= c.message.size() && m.compare(m.size() - c.message.size(), c.message.size(), c.message) == 0)
            << c.text << "\n got: " << m;
    }
}

TEST(LedraSettings, ErrorsNameThePlaceButNeverQuoteTheLine) {
    // A syntax fault and a mapping fault on the password line: the position is given, the line
    // with the password is not.
    auto syntax = parse_connection_settings("[connection.postgres]\nhost = \"h\"\npassword = \"hunter2-secret\n");
    ASSERT_FALSE(syntax);
    // rfind at position 0 tests for a prefix; the column is left open, and the check below ensures
    // the unterminated password text is not echoed.
    EXPECT_EQ(syntax.error().message().rfind("TOML parse error at line 3, column ", 0), 0u) << syntax.error().message();
    EXPECT_EQ(syntax.error().message().find("hunter2"), std::string::npos) << syntax.error().message();

    auto mapping = parse_connection_settings("[connection.postgres]\npassword = \"hunter2-secret\"\nport = 70000\n");
    ASSERT_FALSE(mapping);
    // "port = " is seven characters, so the faulty value starts at column 8.
    EXPECT_EQ(mapping.error().message(),
              "TOML parse error at line 3, column 8\ninvalid value: integer `70000`, expected u16");

    auto wrong_kind = parse_connection_settings("[connection.postgres]\npassword = 12345678\n");
    ASSERT_FALSE(wrong_kind);
    // "password = " is eleven characters, so column 12. Unlike the port above, the password's
    // wrong value is replaced by "(value not shown)".
    EXPECT_EQ(wrong_kind.error().message(),
              "TOML parse error at line 2, column 12\ninvalid type for `password` (value not shown), expected a string");
}

// Whatever is wrong with a secret (the password, the API key, a URL with credentials), the
// message names the key and the place, never the value: in the table, array and inline forms,
// for a value of the wrong kind and for a syntax fault inside the value.
TEST(LedraSettings, ErrorsNeverQuoteASecret) {
    struct Case {
        std::string text;
        std::string message;  // the whole message
    };
    // In the array form the fourth element is named `password` in the message. A credential URL
    // where a number belongs is quoted with its password replaced by ***. Syntax faults give the
    // reader's description and position only.
    const Case cases[] = {
        {"[connection.postgres]\nhost = \"h\"\nport = 1\nuser = \"u\"\ndatabase = \"d\"\npassword = 987654321\n",
         "TOML parse error at line 6, column 12\ninvalid type for `password` (value not shown), expected a string"},
        {"[connection.postgres]\npassword = 98765.4321\n",
         "TOML parse error at line 2, column 12\ninvalid type for `password` (value not shown), expected a string"},
        {"[connection.postgres]\npassword = true\n",
         "TOML parse error at line 2, column 12\ninvalid type for `password` (value not shown), expected a string"},
        {"[connection]\nstarrocks = [\"h\", 1, \"u\", 987654321, \"d\", 1, 2, 3]\n",
         "TOML parse error at line 2, column 27\ninvalid type for `password` (value not shown), expected a string"},
        {"connection = { postgres = { password = 987654321 } }\n",
         "TOML parse error at line 1, column 40\ninvalid type for `password` (value not shown), expected a string"},
        {"[proxy]\nurl = \"https://x\"\napi-key = 987654321\n",
         "TOML parse error at line 3, column 11\ninvalid type for `api-key` (value not shown), expected a string"},
        {"proxy = [987654321]\n",
         "TOML parse error at line 1, column 10\ninvalid type for `url` (value not shown), expected a string"},
        // A URL with credentials where a number belongs: quoted, with its password masked.
        {"[connection.postgres]\nport = \"postgres://u:987654321@h/d\"\n",
         "TOML parse error at line 2, column 8\ninvalid type: string \"postgres://u:***@h/d\", expected u16"},
        // Syntax faults inside a value: the reader's description without the document's text.
        {"[connection.postgres]\npassword = 98765432109876543210987\n",
         "TOML parse error at line 2, column 35\nError while parsing decimal integer: the value is not representable in "
         "64 bits"},
        {"[connection.postgres]\npassword = 987654321abc\n",
         "TOML parse error at line 2, column 21\nError while parsing decimal integer: expected digit"},
        {"[connection.postgres]\npassword = \"9876\\q54321\"\n",
         "TOML parse error at line 2, column 18\nError while parsing string: unknown escape sequence"},
        {"[connection.postgres]\npassword = 98765-43-21\n",
         "TOML parse error at line 2, column 16\nError while parsing date: expected '-'"},
        {"[connection.postgres]\npassword = 1987-13-01\n",
         "TOML parse error at line 2, column 19\nError while parsing date: expected month between 1 and 12 (inclusive)"},
        {"[proxy]\napi-key = tru987654321\n",
         "TOML parse error at line 2, column 14\nError while parsing boolean: expected 'true'"},
    };
    for (const Case& c : cases) {
        auto s = parse_connection_settings(c.text);
        ASSERT_FALSE(s) << c.text;
        EXPECT_EQ(s.error().message(), c.message) << c.text;
        // Every case carries the digits 987654321 inside the secret, so their absence shows that
        // no part of the value reached the message.
        EXPECT_EQ(s.error().message().find("987654321"), std::string::npos) << c.text;
    }
}

TEST(LedraSettings, FileFaults) {
    auto missing = read_connection_settings("/nonexistent/ledra.toml");
    ASSERT_FALSE(missing);
    // A missing file yields the OS error text with its errno, 2 here.
    EXPECT_EQ(missing.error().message(), "No such file or directory (os error 2)");

    const std::string path = ::testing::TempDir() + "ledra_settings_latin1.toml";
    {
        std::ofstream f(path, std::ios::binary);
        // A lone 0xE9 byte starts a multi-byte UTF-8 sequence with no continuation byte, so the
        // read is refused before any TOML parsing.
        f << "[proxy]\nurl = \"caf\xe9\"\n";
    }
    auto latin1 = read_connection_settings(path);
    ASSERT_FALSE(latin1);
    EXPECT_EQ(latin1.error().message(), "stream did not contain valid UTF-8");
    {
        std::ofstream f(path, std::ios::binary);
        f << "[proxy]\nurl = \"caf\xc3\xa9\"\n";
    }
    auto utf8 = read_connection_settings(path);
    ASSERT_TRUE(utf8);
    // The valid two-byte sequence comes back in url byte for byte.
    EXPECT_EQ(std::get<EndpointDescriptor>(*utf8).url, "caf\xc3\xa9");
    std::remove(path.c_str());
}

}  // namespace
}  // namespace orv::ledra
