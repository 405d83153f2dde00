// Token whitelist, the metric text writer and the error texts they report.
#include <gtest/gtest.h>

#include "fields/errors.hpp"
#include "fields/metric_text.hpp"
#include "fields/option_match.hpp"
#include "helpers.hpp"

using namespace orv;
using namespace orv::fields;
using namespace orv::fields::testing;

namespace {

// Symbol texts in whitelist order, for comparing against literal lists.
std::vector<std::string> texts(const Whitelist& w) {
    std::vector<std::string> out;
    for (const auto& s : w.symbols()) out.push_back(s.to_string());
    return out;
}

TEST(Whitelist, BuildKeepsFirstOccurrences) {
    const std::vector<TokenSymbol> in = {sym("WETH"), sym("USDC"), sym("WETH")};
    // from_symbols keeps the first occurrence of each symbol in input order: WETH at 0, USDC at 1.
    auto w = Whitelist::from_symbols(in);
    ASSERT_TRUE(w);
    EXPECT_EQ(texts(*w), (std::vector<std::string>{"WETH", "USDC"}));
    // A stored list keeps what was stored, repeats included.
    EXPECT_EQ(texts(*Whitelist::from_stored(in)), (std::vector<std::string>{"WETH", "USDC", "WETH"}));
}

TEST(Whitelist, ExtendAppendsOnlyNewSymbolsAndKeepsPositions) {
    Whitelist w = whitelist({"WETH", "USDC"});
    const auto usdc = w.index_of("USDC");
    // Repeats within the new list, and symbols already present, are skipped. DAI is appended once,
    // at position 2.
    ASSERT_TRUE(w.extend(std::vector<std::string>{"DAI", "WETH", "DAI"}));
    EXPECT_EQ(texts(w), (std::vector<std::string>{"WETH", "USDC", "DAI"}));
    // Indices taken before the extension still point at the same symbols.
    EXPECT_EQ(w.at(*usdc)->as_str(), "USDC");
    // An index one past the end gives nullptr rather than failing.
    EXPECT_EQ(w.at(WhitelistIndex{3}), nullptr);
}

TEST(Whitelist, RefusedExtensionChangesNothing) {
    const std::string report = "[0]: does not match pattern /^[^/]+$/\n";
    struct Row {
        std::vector<std::string> more;
        std::string error;
    };
    // Each list starts with a valid DAI, yet the whole extension is refused. A slash and the empty
    // string fail the symbol pattern, and a double quote fails the metric-text rule.
    const std::vector<Row> rows = {
        {{"DAI", "A/B"}, report},
        {{"DAI", ""}, report},
        {{"DAI", "say\"hi"},
         "Token symbol say\"hi cannot be used in metrics: metric text cannot hold a double quote"},
    };
    for (const auto& row : rows) {
        Whitelist w = whitelist({"WETH"});
        auto r = w.extend(row.more);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().to_string(), row.error);
        // A refused extension leaves the list exactly as it was; DAI is not partly added.
        EXPECT_EQ(texts(w), (std::vector<std::string>{"WETH"}));
    }
    // Both ways of building a whitelist apply the double-quote rule, including from_stored, which
    // otherwise keeps its input as given.
    EXPECT_FALSE(Whitelist::from_symbols(std::vector<TokenSymbol>{sym("a\"b")}));
    EXPECT_FALSE(Whitelist::from_stored({sym("ok"), sym("a\"b")}));
}

TEST(Whitelist, Lookups) {
    const Whitelist w = whitelist({"WETH", "USDC"});
    EXPECT_EQ(w.index_of("USDC")->index, 1u);
    // The same text held in another string object still matches.
    const std::string copy = std::string("WE") + "TH";
    EXPECT_EQ(w.index_of(copy)->index, 0u);
    // pair_of reads "BASE/QUOTE" text. USDC/WETH gives base 1 and quote 0 in this list.
    auto pair = w.pair_of("USDC/WETH");
    ASSERT_TRUE(pair);
    EXPECT_EQ(pair->base.index, 1u);
    EXPECT_EQ(pair->quote.index, 0u);

    struct Row {
        std::string text;
        bool pair;
        bool not_found;
        std::string error;
        std::string debug;
    };
    // is_not_found is true only for well-formed symbols missing from the list. Lookups are case
    // sensitive, so "weth" is not found. DAI/BTC reports DAI, which shows the base is checked
    // first. A malformed symbol, a pair of equal tokens and text without a slash are other errors.
    const std::vector<Row> rows = {
        {"weth", false, true, "Symbol weth is not allowed here",
         "Whitelist(SymbolNotFound(TokenSymbol(ArcStr(\"weth\"))))"},
        {"A/B", false, false, "[0]: does not match pattern /^[^/]+$/\n",
         "SymbolParseError(\"[0]: does not match pattern /^[^/]+$/\\n\")"},
        {"WETH/DAI", true, true, "Symbol DAI is not allowed here", ""},
        {"DAI/BTC", true, true, "Symbol DAI is not allowed here", ""},
        {"WETH/WETH", true, false, "Tokens in token pair WETH/WETH cannot be the same", ""},
        {"WETH", true, false, "WETH is not a valid token pair", ""},
    };
    for (const auto& row : rows) {
        if (row.pair) {
            auto r = w.pair_of(row.text);
            ASSERT_FALSE(r) << row.text;
            EXPECT_EQ(r.error().is_not_found(), row.not_found) << row.text;
            EXPECT_EQ(r.error().to_string(), row.error);
        } else {
            auto r = w.index_of(row.text);
            ASSERT_FALSE(r) << row.text;
            EXPECT_EQ(r.error().is_not_found(), row.not_found) << row.text;
            EXPECT_EQ(r.error().to_string(), row.error);
            EXPECT_EQ(r.error().debug(), row.debug);
        }
    }
    // A default whitelist is empty and finds nothing.
    EXPECT_EQ(Whitelist().index_of("WETH").error().to_string(), "Symbol WETH is not allowed here");
}

TEST(MetricText, Writer) {
    struct Row {
        std::vector<MetricOption> options;
        std::string expected;
    };
    // Options whose value is nullopt are dropped. With no options left the name stands alone;
    // otherwise the options are sorted by name and written as name="value" inside braces. Values
    // are written verbatim, braces, slash and comma included.
    const std::vector<Row> rows = {
        {{}, "m"},
        {{{"token", std::nullopt}}, "m"},
        {{{"b", "2"}, {"a", "1"}}, "m:{a=\"1\", b=\"2\"}"},
        {{{"token", "WETH"}, {"position", std::nullopt}}, "m:{token=\"WETH\"}"},
        // a name that is the prefix of another sorts first; equal names keep their order
        {{{"ab", "x"}, {"a", "y"}, {"a", "z"}}, "m:{a=\"y\", a=\"z\", ab=\"x\"}"},
        {{{"pair", "A}/{B, c"}}, "m:{pair=\"A}/{B, c\"}"},
    };
    for (const auto& row : rows) {
        std::string out;
        ASSERT_TRUE(write_metric_text(out, "m", row.options));
        EXPECT_EQ(out, row.expected);
    }
    std::string out;
    // Name parts are joined with dots.
    const std::string_view parts[] = {"a", "b"};
    ASSERT_TRUE(write_metric_text(out, parts, {}));
    EXPECT_EQ(out, "a.b");
}

TEST(MetricText, LeftoverOptionsSortByNameStably) {
    // The sort is by name and stable: a name sorts before any longer name it prefixes, and equal
    // names keep their input order.
    const auto sorted = sorted_leftover_options({{"b", "1"}, {"ab", "2"}, {"a", "3"}, {"a", "4"}});
    EXPECT_EQ(sorted, (std::vector<OptionEntry>{{"a", "3"}, {"a", "4"}, {"ab", "2"}, {"b", "1"}}));
}

TEST(MetricText, ValueWithADoubleQuoteIsRefused) {
    std::string out = "kept";
    const MetricOption o{"token", "a\"b"};
    // A refused value leaves the output string untouched, so "kept" survives the failure.
    auto r = write_metric_text(out, "wallet_holdings", std::span(&o, 1));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), FieldError::Kind::Write);
    EXPECT_EQ(r.error().to_string(),
              "Option token cannot be written as metric text: its value a\"b holds a double quote");
    EXPECT_EQ(out, "kept");
}

// Each parameter error has a display text and a debug form. Wrapping it in FieldError keeps the
// same text, and parameter() returns an equal copy of the original.
TEST(FieldErrors, Texts) {
    struct Row {
        ParameterError e;
        std::string text;
        std::string debug;
    };
    const std::vector<Row> rows = {
        {ParameterError::unknown_positional(1, ArcStr("x")), "Unknown positional parameter 1: x",
         "UnknownPositionalParameter(1, \"x\")"},
        {ParameterError::unknown_named(ArcStr("k"), ArcStr("v")), "Unknown named parameter k: v",
         "UnknownNamedParameter(\"k\", \"v\")"},
        {ParameterError::missing_named(ArcStr("k")), "Missing named parameter k", "MissingNamedParameter(\"k\")"},
        {ParameterError::missing_named_pos(ArcStr("token"), 0), "Missing named positional parameter token(0)",
         "MissingNamedPosParameter(\"token\", 0)"},
        {ParameterError::duplicate(ArcStr("token"), ArcStr("A"), ArcStr("B"), 0),
         "Duplicate parameter token: A and B at position 0", "DuplicateParameter(\"token\", \"A\", \"B\", 0)"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(row.e.to_string(), row.text);
        EXPECT_EQ(row.e.debug(), row.debug);
        const FieldError general(row.e);
        EXPECT_EQ(general.to_string(), row.text);
        EXPECT_EQ(*general.parameter(), row.e);
    }
    EXPECT_EQ(UnknownField{ArcStr("x")}.to_string(), "Unknown field x");
    EXPECT_EQ(UnknownField{ArcStr("x")}.debug(), "UnknownField { name: \"x\" }");
    EXPECT_EQ(DuplicateMetricSymbol{ArcStr("fee")}.to_string(),
              "Encounter metric symbol `fee` multiple times, should be unique");
    // to_string shows only the outer message, cause() reaches the inner error, and alternate joins
    // the two with ": ".
    const FieldError ctx = FieldError::context("Error in option pair:", FieldError::message("inner"));
    EXPECT_EQ(ctx.to_string(), "Error in option pair:");
    EXPECT_EQ(ctx.cause()->to_string(), "inner");
    EXPECT_EQ(ctx.alternate(), "Error in option pair:: inner");
}

}  // namespace
