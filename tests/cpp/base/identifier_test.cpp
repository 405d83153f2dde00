/*
 * Tests the factories for token symbols, simple identifiers, symbol pairs, Ethereum addresses and
 * identifier-or-address values, along with the UTF-8 checker and the debug forms. Each factory
 * returns either a value or an error, and the tests compare the error's kind, rendered text and
 * path against fixed strings. The last test reads a fixture of hex-encoded texts with 0/1 verdicts
 * and checks the pattern matchers and factories against each line. The tests share only the
 * message constants, so their order does not matter.
 */
#include "base/identifier.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <unordered_set>

#include "base/eth_address.hpp"
#include "base/utf8.hpp"

namespace orv {
namespace {

// A refused symbol reports one entry at path "[0]". The pattern forbids only '/' and needs at
// least one character.
const std::string kSymbolMismatch = "[0]: does not match pattern /^[^/]+$/\n";
// Only an ASCII letter or underscore may start an identifier, and only ASCII letters, digits and
// underscores may follow.
const std::string kIdentMismatch = "[0]: does not match pattern /^[a-zA-Z_][a-zA-Z0-9_]*$/\n";
// A well-formed address: "0x" followed by 40 lowercase hex digits.
const std::string kAddr = "0x" + std::string(40, 'a');

TEST(TokenSymbol, ValidAndInvalidTexts) {
    // Spaces, a multi-byte euro sign and a trailing newline all pass, and as_str gives the text
    // back byte for byte.
    for (const char* t : {"ETH", "usdc", "USD Coin", "\xE2\x82\xAC", "ETH\n"}) {
        auto s = TokenSymbol::create(t);
        ASSERT_TRUE(s) << t;
        EXPECT_EQ(s->as_str(), t);
    }
    // Symbols compare case-sensitively, unlike addresses below.
    EXPECT_NE(*TokenSymbol::create("ETH"), *TokenSymbol::create("eth"));
    // The lone byte 0xFF is not valid UTF-8, yet it gets the same pattern message rather than a
    // UTF-8 error.
    for (const char* t : {"", "A/B", "/", "\xFF"}) {
        auto s = TokenSymbol::create(t);
        ASSERT_FALSE(s) << t;
        EXPECT_EQ(s.error().to_string(), kSymbolMismatch);
        ASSERT_EQ(s.error().size(), 1u);
        EXPECT_EQ(s.error().entries()[0].path.to_string(), "[0]");
    }
}

TEST(SimpleIdentifier, ValidAndInvalidTexts) {
    for (const char* t : {"_x", "x1", "Agent_2", "_"}) EXPECT_TRUE(SimpleIdentifier::create(t)) << t;
    // "x\n" fails, so a trailing newline is not excused by the end anchor. The two bytes of "é"
    // fail as non-ASCII.
    for (const char* t : {"", "1x", "x-y", "x y", "x\n", "\xC3\xA9"}) {
        auto s = SimpleIdentifier::create(t);
        ASSERT_FALSE(s) << t;
        EXPECT_EQ(s.error().to_string(), kIdentMismatch);
    }
}

TEST(TokenSymbolPair, FromStr) {
    auto p = TokenSymbolPair::from_str("ETH/USDC");
    ASSERT_TRUE(p);
    EXPECT_EQ(p->base().as_str(), "ETH");
    EXPECT_EQ(p->quote().as_str(), "USDC");
    EXPECT_EQ(p->to_string(), "ETH/USDC");
    EXPECT_EQ(*TokenSymbolPair::from_str(p->to_string()), *p);
    // Symbols that differ only in case are distinct, so the pair is accepted.
    EXPECT_TRUE(TokenSymbolPair::from_str("ETH/eth"));

    struct Case {
        const char* text;
        TokenSymbolPairError::Kind kind;
        std::string message;
    } cases[] = {
        {"ETHUSDC", TokenSymbolPairError::Kind::InvalidFormat, "ETHUSDC is not a valid token pair"},
        {"", TokenSymbolPairError::Kind::InvalidFormat, " is not a valid token pair"},
        {"ETH/", TokenSymbolPairError::Kind::InvalidToken, kSymbolMismatch},
        {"/USDC", TokenSymbolPairError::Kind::InvalidToken, kSymbolMismatch},
        {"A/B/C", TokenSymbolPairError::Kind::InvalidToken, kSymbolMismatch},
        {"ETH/ETH", TokenSymbolPairError::Kind::TokensCannotBeTheSame,
         "Tokens in token pair ETH/ETH cannot be the same"},
    };
    // A text with no '/' is a format error, while one with two is a token error. For "", the
    // message starts with a space because the empty text is embedded as is.
    for (const auto& c : cases) {
        auto r = TokenSymbolPair::from_str(c.text);
        ASSERT_FALSE(r) << c.text;
        EXPECT_EQ(r.error().kind, c.kind) << c.text;
        EXPECT_EQ(r.error().to_string(), c.message) << c.text;
    }
}

// A valid pair adds no entries. Keys are joined by '.' and indices are bracketed, and a root path
// prints its message alone.
TEST(ValidationReport, PathsAndHooks) {
    ValidationReport report;
    const ValidationPath root;
    TokenSymbolPair pair(*TokenSymbol::create("A"), *TokenSymbol::create("B"));
    pair.validate(root.key("pair"), report);
    EXPECT_TRUE(report.empty());
    report.add(root.key("pair").key("base").index(0), "m1");
    report.add(root.key("agents").index(3).key("name").index(0), "m2");
    report.add(root, "m3");
    EXPECT_EQ(report.to_string(), "pair.base[0]: m1\nagents[3].name[0]: m2\nm3\n");
}

TEST(EthAddress, CaseInsensitiveBytesCaseKeptText) {
    auto lower = EthAddress::create("0x" + std::string(40, 'a'));
    auto upper = EthAddress::create("0x" + std::string(40, 'A'));
    ASSERT_TRUE(lower && upper);
    // Equality and hashing go by the decoded bytes, while as_str keeps the case as it was given.
    EXPECT_EQ(*lower, *upper);
    EXPECT_EQ(std::hash<EthAddress>{}(*lower), std::hash<EthAddress>{}(*upper));
    EXPECT_NE(lower->as_str(), upper->as_str());
    EXPECT_EQ(upper->as_str(), "0x" + std::string(40, 'A'));

    auto mixed = EthAddress::create("0x00112233445566778899aAbBcCdDeEfF00010203");
    ASSERT_TRUE(mixed);
    const auto b = mixed->to_bytes();
    EXPECT_EQ(b[0], 0x00);
    EXPECT_EQ(b[1], 0x11);
    // Hex digits decode in either case: "aA" gives 0xAA at byte 10 and "fF" gives 0xFF at byte 15.
    EXPECT_EQ(b[10], 0xAA);
    EXPECT_EQ(b[15], 0xFF);
    EXPECT_EQ(b[19], 0x03);
}

TEST(EthAddress, Refusals) {
    const std::string forty(40, '1');
    // Refused here are an uppercase "0X", 39 or 41 digits, a non-hex 'g', the empty text and a
    // bare "0x". Each message embeds the text exactly.
    for (const std::string& t : {"0X" + forty, "0x" + std::string(39, '1'), "0x" + std::string(41, '1'),
                                 "0x" + std::string(39, '1') + "g", std::string(), std::string("0x")}) {
        auto r = EthAddress::create(t);
        ASSERT_FALSE(r) << t;
        EXPECT_EQ(r.error().to_string(),
                  "The address " + t + " should be a valid crypto address (^0x[0-9a-fA-F]{40}$)");
    }
    EXPECT_EQ(EthAddress::create("").error().to_string(),
              "The address  should be a valid crypto address (^0x[0-9a-fA-F]{40}$)");
}

TEST(IdentifierOrAddr, FromStr) {
    auto a = IdentifierOrAddr::from_str(kAddr);
    ASSERT_TRUE(a);
    EXPECT_TRUE(a->is_address());
    EXPECT_EQ(a->to_string(), kAddr);
    auto i = IdentifierOrAddr::from_str("_bot_1");
    ASSERT_TRUE(i);
    EXPECT_TRUE(i->is_identifier());

    // A bare "0x" is judged as an address and so fails with InvalidAddress.
    auto bare = IdentifierOrAddr::from_str("0x");
    ASSERT_FALSE(bare);
    EXPECT_EQ(bare.error().kind, IdentifierOrAddrError::Kind::InvalidAddress);
    EXPECT_EQ(bare.error().to_string(), "The address 0x should be a valid crypto address (^0x[0-9a-fA-F]{40}$)");

    // "0X" does not mark an address, so the text is judged as an identifier and fails as one.
    auto upper_x = IdentifierOrAddr::from_str("0X" + std::string(40, '1'));
    ASSERT_FALSE(upper_x);
    EXPECT_EQ(upper_x.error().kind, IdentifierOrAddrError::Kind::InvalidIdentifier);
    EXPECT_EQ(IdentifierOrAddr::from_str("1abc").error().to_string(), kIdentMismatch);
}

TEST(IdentifierOrAddr, EqualityHashAndValidation) {
    auto a1 = *IdentifierOrAddr::from_str("0x" + std::string(40, 'b'));
    auto a2 = *IdentifierOrAddr::from_str("0x" + std::string(40, 'B'));
    auto id = *IdentifierOrAddr::from_str("alice");
    EXPECT_EQ(a1, a2);
    EXPECT_NE(a1, id);
    // The set lookup uses std::hash<IdentifierOrAddr>, so an address in another case still finds
    // its entry.
    std::unordered_set<IdentifierOrAddr> set{a1, id};
    EXPECT_TRUE(set.contains(a2));
    EXPECT_TRUE(set.contains(*IdentifierOrAddr::from_str("alice")));
    ValidationReport report;
    id.validate(ValidationPath{}.key("sender"), report);
    EXPECT_TRUE(report.empty());
}

TEST(IdentifierOrAddr, FromBytes) {
    EXPECT_EQ(IdentifierOrAddr::from_utf8_bytes("alice")->to_string(), "alice");
    // UTF-8 is checked before the identifier pattern, and its errors come back as plain strings.
    EXPECT_EQ(IdentifierOrAddr::from_utf8_bytes("\xFF").error(), "invalid utf-8 sequence of 1 bytes from index 0");
    EXPECT_EQ(IdentifierOrAddr::from_utf8_bytes("ab\xE2\x82").error(), "incomplete utf-8 byte sequence from index 2");
    EXPECT_EQ(IdentifierOrAddr::from_utf8_bytes("1").error(), kIdentMismatch);
}

// The count is the number of bytes of a started sequence before the first bad one. In E2 82 28,
// the prefix E2 82 is sound and 28 is no continuation byte, giving 2. In ED A0 (a surrogate), A0
// is out of range right after ED, giving 1. A sequence cut off at the end is reported as
// incomplete.
TEST(Utf8, ErrorLengths) {
    struct Case {
        const char* bytes;
        std::size_t len;
        const char* message;
    } cases[] = {
        {"a\x80", 2, "invalid utf-8 sequence of 1 bytes from index 1"},
        {"\xE2\x28\xA1", 3, "invalid utf-8 sequence of 1 bytes from index 0"},
        {"\xE2\x82\x28", 3, "invalid utf-8 sequence of 2 bytes from index 0"},
        {"\xF0\x9F\x98\x28", 4, "invalid utf-8 sequence of 3 bytes from index 0"},
        {"\xED\xA0\x80", 3, "invalid utf-8 sequence of 1 bytes from index 0"},  // surrogate
        {"\xF0\x9F\x98", 3, "incomplete utf-8 byte sequence from index 0"},
    };
    for (const auto& c : cases) {
        auto e = check_utf8(std::string_view(c.bytes, c.len));
        ASSERT_TRUE(e);
        EXPECT_EQ(e->to_string(), c.message);
    }
    EXPECT_FALSE(check_utf8("\xF0\x9F\x98\x80 ok"));
}


// Debug strings nest the wrapper names outward from the ArcStr holding the text.
TEST(ValueTypes, DebugForms) {
    EXPECT_EQ(TokenSymbol::create("ETH")->debug(), "TokenSymbol(ArcStr(\"ETH\"))");
    EXPECT_EQ(SimpleIdentifier::create("a")->debug(), "Identifier(ArcStr(\"a\"))");
    EXPECT_EQ(TokenSymbolPair::from_str("A/B")->debug(),
              "TokenSymbolPair { base: TokenSymbol(ArcStr(\"A\")), quote: TokenSymbol(ArcStr(\"B\")) }");
    EXPECT_EQ(IdentifierOrAddr::from_str("bob")->debug(), "Identifier(Identifier(ArcStr(\"bob\")))");
    EXPECT_EQ(IdentifierOrAddr::from_str(kAddr)->debug(), "Address(EthAddress(ArcStr(\"" + kAddr + "\")))");
    EXPECT_EQ(EthAddress::create("0x12").error().debug(), "EthAddrParseError(ArcStr(\"0x12\"))");
}

}  // namespace
}  // namespace orv


namespace orv {
namespace {

// Reads two hex digits per byte, so "41e2" gives "A\xE2". A trailing odd digit is ignored, and a
// non-hex pair makes std::stoi throw.
std::string from_hex(const std::string& h) {
    std::string out;
    for (std::size_t i = 0; i + 1 < h.size(); i += 2) out += static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16));
    return out;
}

// The hand-written matchers against a regular-expression engine on random texts.
TEST(NamePatterns, AgreeWithRegexOracle) {
    std::ifstream in(std::string(ORV_FIXTURES_DIR) + "/base/identifier_cases.tsv");
    ASSERT_TRUE(in) << "missing fixture";
    std::string line;
    int checked = 0;
    // Each line has the hex text, then a tab, then symbol, identifier and address flags. Hex
    // encoding lets any byte, including a tab or newline, be tested. Blank lines and lines
    // starting with '#' are skipped.
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::stringstream ss(line);
        std::string hex, sym, ident, addr;
        std::getline(ss, hex, '\t');
        ss >> sym >> ident >> addr;
        const std::string text = from_hex(hex);
        EXPECT_EQ(matches_token_symbol_pattern(text), sym == "1") << line;
        EXPECT_EQ(matches_identifier_pattern(text), ident == "1") << line;
        EXPECT_EQ(matches_eth_address_pattern(text), addr == "1") << line;
        // The factories must agree with the matchers exactly, accepting nothing more and refusing
        // nothing more.
        EXPECT_EQ(TokenSymbol::create(text).has_value(), sym == "1") << line;
        EXPECT_EQ(EthAddress::create(text).has_value(), addr == "1") << line;
        ++checked;
    }
    // This keeps an empty or all-comment fixture from passing without checking anything.
    EXPECT_GT(checked, 0);
}

}  // namespace
}  // namespace orv
