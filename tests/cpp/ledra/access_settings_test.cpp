#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "ledra/access/settings.hpp"

namespace orv::ledra {
namespace {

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
        EXPECT_EQ(std::get<EndpointDescriptor>(*s), (EndpointDescriptor{"u", std::nullopt}));
    }
    {
        // The exchange's limits, 0 included; the array form holds the URL and the key alone.
        auto s = parse_connection_settings(
            "[proxy]\nurl = \"u\"\nconnect-timeout = 0\nstall-timeout = 600\nmax-reply-bytes = 4294967296\n");
        ASSERT_TRUE(s) << s.error().message();
        EndpointDescriptor limits{"u"};
        limits.connect_timeout = 0;
        limits.stall_timeout = 600;
        limits.max_reply_bytes = 4294967296u;
        EXPECT_EQ(std::get<EndpointDescriptor>(*s), limits);
        auto a = parse_connection_settings("proxy = [\"u\", \"k\", 5]\n");
        ASSERT_TRUE(a) << a.error().message();
        EXPECT_EQ(std::get<EndpointDescriptor>(*a), (EndpointDescriptor{"u", "k"}));
    }
    {
        // Both variants present: the first written wins, whatever the other holds.
        auto s = parse_connection_settings("[connection]\n[proxy]\nnonsense = 1\n");
        ASSERT_TRUE(s) << s.error().message();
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
        EXPECT_TRUE(m.size() >= c.message.size() && m.compare(m.size() - c.message.size(), c.message.size(), c.message) == 0)
            << c.text << "\n got: " << m;
    }
}

TEST(LedraSettings, ErrorsNameThePlaceButNeverQuoteTheLine) {
    // A syntax fault and a mapping fault on the password line: the position is given, the line
    // with the password is not.
    auto syntax = parse_connection_settings("[connection.postgres]\nhost = \"h\"\npassword = \"hunter2-secret\n");
    ASSERT_FALSE(syntax);
    EXPECT_EQ(syntax.error().message().rfind("TOML parse error at line 3, column ", 0), 0u) << syntax.error().message();
    EXPECT_EQ(syntax.error().message().find("hunter2"), std::string::npos) << syntax.error().message();

    auto mapping = parse_connection_settings("[connection.postgres]\npassword = \"hunter2-secret\"\nport = 70000\n");
    ASSERT_FALSE(mapping);
    EXPECT_EQ(mapping.error().message(),
              "TOML parse error at line 3, column 8\ninvalid value: integer `70000`, expected u16");

    auto wrong_kind = parse_connection_settings("[connection.postgres]\npassword = 12345678\n");
    ASSERT_FALSE(wrong_kind);
    EXPECT_EQ(wrong_kind.error().message(),
              "TOML parse error at line 2, column 12\ninvalid type: integer `12345678`, expected a string");
}

TEST(LedraSettings, FileFaults) {
    auto missing = read_connection_settings("/nonexistent/ledra.toml");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "No such file or directory (os error 2)");

    const std::string path = ::testing::TempDir() + "ledra_settings_latin1.toml";
    {
        std::ofstream f(path, std::ios::binary);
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
    EXPECT_EQ(std::get<EndpointDescriptor>(*utf8).url, "caf\xc3\xa9");
    std::remove(path.c_str());
}

}  // namespace
}  // namespace orv::ledra
