/*
 * Tests the parsers for composed identifiers, patterns and mappings. An identifier is
 * dot-separated components with an optional leading @, optionally followed by a ":{...}" block of
 * positional and name=value options. to_string writes positional options first and named options
 * after them sorted by name, with every value quoted. Failures report line:column, a byte offset
 * and the list of expected items.
 */
#include "base/composed_identifier.hpp"

#include <gtest/gtest.h>

#include <string>

namespace orv {
namespace {

const std::string kHex40 = "0123456789abcdefABCDEF0123456789abcdefAB";

// Folds success and failure into one string, so a single table can compare both kinds of outcome.
std::string error_of(const Result<ComposedIdentifier, ComposedIdentifierError>& r) {
    return r ? "ok: " + r->to_string() : r.error().to_string();
}

TEST(ComposedIdentifier, ParsesComponentsAndOptions) {
    auto r = parse_composed_identifier("@a.b");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->components, (std::vector<std::string_view>{"a", "b"}));
    EXPECT_EQ(r->to_string(), "a.b");

    // The text is kept in a named variable because the parsed components are views into it; a
    // temporary would leave them dangling once the call returns.
    const std::string addr_text = "0x" + kHex40 + ".fees";  // views point into the text
    auto addr = parse_composed_identifier(addr_text);
    ASSERT_TRUE(addr);
    EXPECT_EQ(addr->components[0], "0x" + kHex40);

    // An empty block yields no options and is dropped from the text form.
    auto empty_block = parse_composed_identifier("x:{}");
    ASSERT_TRUE(empty_block);
    EXPECT_TRUE(empty_block->positional_options.empty() && empty_block->named_options.empty());
    EXPECT_EQ(empty_block->to_string(), "x");

    auto bare = parse_composed_identifier("x:{ETH}");
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->positional_options, (std::vector<std::string_view>{"ETH"}));

    // Spaces and tabs around items are allowed, quoted values lose their quotes, and numbers are
    // stored as their own text.
    const std::string text = "p.m:{ k = -1.5e-3 ,\tj=\"a b\", \"q\" , 0 }";
    auto named = parse_composed_identifier(text);
    ASSERT_TRUE(named) << named.error().to_string();
    ASSERT_EQ(named->named_options.size(), 2u);
    EXPECT_EQ(named->named_options[0], std::make_pair(std::string_view("k"), std::string_view("-1.5e-3")));
    EXPECT_EQ(named->named_options[1], std::make_pair(std::string_view("j"), std::string_view("a b")));
    EXPECT_EQ(named->positional_options, (std::vector<std::string_view>{"q", "0"}));
    // j comes before k even though k was written first, because named options are sorted.
    EXPECT_EQ(named->to_string(), "p.m:{\"q\", \"0\", j=\"a b\", k=\"-1.5e-3\"}");
    // The text form reads back to the same components and option texts.
    const std::string again = named->to_string();
    auto reparsed = parse_composed_identifier(again);
    ASSERT_TRUE(reparsed);
    EXPECT_EQ(reparsed->to_string(), again);
}

TEST(ComposedIdentifier, EqualNamesKeepInputOrderInText) {
    // Equal names keep their input order among themselves: b=2 still precedes b=1.
    auto r = parse_composed_identifier("a:{b=2, a=1, b=1}");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->to_string(), "a:{a=\"1\", b=\"2\", b=\"1\"}");
}

TEST(ComposedIdentifier, FloatsStopBeforeIncompleteParts) {
    // "1." is a float; "1e" leaves the "e" over; "01" reads "0" and leaves "1".
    EXPECT_EQ(error_of(parse_composed_identifier("a:{1.}")), "ok: a:{\"1.\"}");
    EXPECT_EQ(error_of(parse_composed_identifier("a:{+7E+2}")), "ok: a:{\"+7E+2\"}");
    // Column 5 is the 'e': the float ends at "1", and the next character is neither '}' nor ','.
    EXPECT_EQ(error_of(parse_composed_identifier("a:{1e}")),
              "Syntax Error: error at 1:5: expected one of end of option '}', option separator ','");
    EXPECT_EQ(error_of(parse_composed_identifier("a:{01}")),
              "Syntax Error: error at 1:5: expected one of end of option '}', option separator ','");
}

TEST(ComposedIdentifier, ErrorReports) {
    struct Case {
        std::string text;
        std::string error;
    } cases[] = {
        {"", "Syntax Error: error at 1:1: expected composed identifier"},
        {"a..b", "Syntax Error: error at 1:2: expected one of \":{\", EOF, metric options"},
        {"0x" + kHex40.substr(0, 39), "Syntax Error: error at 1:1: expected composed identifier"},
        {"0x" + kHex40 + "1", "Syntax Error: error at 1:43: expected one of \":{\", EOF, metric options"},
        {"*.a", "Syntax Error: error at 1:1: expected composed identifier"},
        {"a:{k=}", "Syntax Error: error at 1:5: expected one of end of option '}', option separator ','"},
        {"a:{x,}", "Syntax Error: error at 1:6: expected metric option"},
        {"abc ", "Syntax Error: error at 1:4: expected one of \":{\", EOF, metric options"},
        {"@", "Syntax Error: error at 1:2: expected composed identifier"},
        {"@@a", "Syntax Error: error at 1:2: expected composed identifier"},
        {"a:{\"open}", "Syntax Error: error at 1:4: expected one of end of option '}', metric option"},
        {"a:{x\n,\n}", "Syntax Error: error at 3:1: expected metric option"},
        {"\xC3\xA9t\xC3\xA9", "Syntax Error: error at 1:1: expected composed identifier"},
        {"a:{\"\xC3\xA9\" x}", "Syntax Error: error at 1:8: expected one of end of option '}', option separator ','"},
    };
    // Cases include a trailing space (refused at column 4) and a newline that restarts counting at
    // column 1 of the next line. Inside quotes, the two bytes before the closing quote count as
    // one column, which puts the stray x at column 8.
    for (const auto& c : cases) {
        auto r = parse_composed_identifier(c.text);
        EXPECT_EQ(error_of(r), c.error) << c.text;
    }
    auto r = parse_composed_identifier("a..b");
    ASSERT_FALSE(r);
    // The offset is zero-based, so column 2 corresponds to offset 1. The expected items keep the
    // order shown in the text.
    EXPECT_EQ(r.error().report.offset, 1u);
    EXPECT_EQ(r.error().report.expected, (std::vector<std::string>{"\":{\"", "EOF", "metric options"}));
}

// A pattern accepts '*' as a whole component, but "**" is refused at column 4.
TEST(ComposedIdentifierPattern, StarsAllowed) {
    auto r = parse_composed_identifier_pattern("*.a");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->to_string(), "*.a");
    EXPECT_EQ(error_of(parse_composed_identifier_pattern("a.**")),
              "Syntax Error: error at 1:4: expected one of \":{\", EOF, metric options");
}

TEST(ComposedIdentifierMapping, ArrowBetweenPatterns) {
    auto m = parse_composed_identifier_mapping("a.* -> b.*");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->first.to_string(), "a.*");
    EXPECT_EQ(m->second.to_string(), "b.*");
    EXPECT_TRUE(parse_composed_identifier_mapping("a.*->b.*:{x}"));

    auto single = parse_composed_identifier_mapping("a.b");
    ASSERT_FALSE(single);
    // Without an arrow the parse fails at the end of the input, column 4, where "->" or an option
    // block could follow.
    EXPECT_EQ(single.error().to_string(),
              "Syntax Error: error at 1:4: expected one of \"->\", \":{\", metric options");
    EXPECT_EQ(parse_composed_identifier_mapping("").error().to_string(),
              "Syntax Error: error at 1:1: expected one of composed identifier, composed identifier mapping");
    EXPECT_EQ(parse_composed_identifier_mapping("a -> ").error().to_string(),
              "Syntax Error: error at 1:6: expected composed identifier");
    // An option block that never closes leaves the pattern at its last component; the report
    // points into the block, where the closing brace or a separator was expected.
    EXPECT_EQ(parse_composed_identifier_mapping("a:{x -> b").error().to_string(),
              "Syntax Error: error at 1:6: expected one of end of option '}', option separator ','");
    // Newlines around the arrow and @ on both sides are accepted, and the @ is dropped from the
    // text form.
    auto with_at = parse_composed_identifier_mapping("@a:{k=1}\n->\n@*");
    ASSERT_TRUE(with_at);
    EXPECT_EQ(with_at->first.to_string(), "a:{k=\"1\"}");
    EXPECT_EQ(with_at->second.to_string(), "*");
}

}  // namespace
}  // namespace orv
