// The configurable parser: option matching by declaration, value conversion, the writer, and
// the protocol-definition check and build that make such parsers.
#include <gtest/gtest.h>

#include "fields/builtin_parsers.hpp"
#include "fields/config_parser.hpp"
#include "fields/protocol_definition.hpp"
#include "helpers.hpp"

using namespace orv;
using namespace orv::fields;
using namespace orv::fields::testing;
using T = ConfigFieldParameterType;

namespace {

// value() is taken unchecked, so every name used in these tests must be a valid identifier.
SimpleIdentifier id(std::string_view s) { return SimpleIdentifier::create(s).value(); }

// An option declaration holds its parameter type, its name and whether it may also be given by
// position.
ConfigFieldParserOption opt(T type, std::string_view name, bool positional) { return {type, id(name), positional}; }

// A field's index is its place in this list, so token_amount is index 1, as the debug text further
// down shows; each field's options are matched in the order declared here.
std::vector<ConfigFieldParser::FieldDecl> declarations() {
    return {
        {id("dex_spot"), {}},
        {id("token_amount"), {opt(T::Token, "token", true), opt(T::OptionalString, "position", false)}},
        {id("volume"),
         {opt(T::TokenPair, "pair", true), opt(T::OptionalToken, "fee_token", true), opt(T::Identifier, "venue", false)}},
        {id("owner"),
         {opt(T::Address, "address", true), opt(T::OptionalIdentifierOrAddress, "who", true),
          opt(T::OptionalString, "label", true)}},
        {id("quiet"), {opt(T::OptionalToken, "token", true), opt(T::OptionalIdentifier, "tag", false)}},
    };
}

ConfigFieldParser with_whitelist() {
    // There is a single component, the token whitelist, with USDC at position 0 and WETH at
    // position 1.
    return ConfigFieldParser({ConfigFieldComponent{whitelist({"USDC", "WETH"})}}, declarations());
}

// The address is in mixed case and matches the address pattern quoted in the errors below.
const std::string kAddr = "0xAbCdEf0123456789aBcDeF0123456789AbCdEf01";
// Addresses are option values only when quoted.
const std::string kQ = "\"" + kAddr + "\"";

// Unlike the built-in parsers, value errors here carry no "Error in option" prefix. A positional
// value fills only options declared positional, in declared order. In "volume:{"WETH/USDC", USDC,
// uni}" the value uni finds no positional slot, and the missing named venue is reported before it.
TEST(ConfigFieldParser, References) {
    // Options are written back quoted and in declaration order, whatever their order in the text,
    // and absent optional ones are left out. Naming one option twice keeps the last value without
    // error, while a positional plus a named value for the same option is a duplicate. The number
    // in "venue(2)" is the option's place in its field's declaration.
    check_cases(
        with_whitelist(),
        {
            {"dex_spot", "= dex_spot"},
            {"dex_spot:{x=1}", "Unknown named parameter x: 1"},
            {"dex_spot:{1}", "Unknown positional parameter 0: 1"},
            {"nope", "Invalid field nope"},
            {"token_amount:{WETH, position=lp1}", "= token_amount:{token=\"WETH\",position=\"lp1\"}"},
            {"token_amount:{position=lp1, token=USDC}", "= token_amount:{token=\"USDC\",position=\"lp1\"}"},
            {"token_amount:{token=WETH}", "= token_amount:{token=\"WETH\"}"},
            {"token_amount", "Missing named positional parameter token(0)"},
            {"token_amount:{WETH, token=WETH}", "Duplicate parameter token: WETH and WETH at position 0"},
            // a declaration that is not positional never takes a positional value
            {"token_amount:{WETH, lp1}", "Unknown positional parameter 1: lp1"},
            {"token_amount:{DAI}", "Symbol DAI is not allowed here"},
            {"token_amount:{WETH, z=1, b=2}", "Unknown named parameter b: 2"},
            {"token_amount:{token=WETH, token=USDC}", "= token_amount:{token=\"USDC\"}"},
            // two faults: a bad value before a leftover option
            {"token_amount:{DAI, z=1}", "Symbol DAI is not allowed here"},
            // two faults: a missing required option before a leftover option
            {"token_amount:{z=1}", "Missing named positional parameter token(0)"},
            // two faults: leftover named options before unconsumed positional values
            {"token_amount:{WETH, lp1, z=1}", "Unknown named parameter z: 1"},
            // two faults: the first failing option ends the parse
            {"volume:{\"WETH/DAI\", DAI, venue=uni}", "Symbol DAI is not allowed here"},
            {"volume:{\"WETH/USDC\", venue=uni}", "= volume:{pair=\"WETH/USDC\",venue=\"uni\"}"},
            {"volume:{\"WETH/USDC\", USDC, venue=uni}", "= volume:{pair=\"WETH/USDC\",fee_token=\"USDC\",venue=\"uni\"}"},
            {"volume:{\"WETH/USDC\"}", "Missing named positional parameter venue(2)"},
            {"volume:{\"WETH/USDC\", USDC, uni}", "Missing named positional parameter venue(2)"},
            {"volume:{\"WETH/USDC\", venue=uni, fee_token=WETH}",
             "= volume:{pair=\"WETH/USDC\",fee_token=\"WETH\",venue=\"uni\"}"},
            {"volume:{\"USDC/DAI\", venue=uni}", "Symbol DAI is not allowed here"},
            {"volume:{\"WETH/WETH\", venue=uni}", "Tokens in token pair WETH/WETH cannot be the same"},
            {"volume:{\"WETH/USDC\", venue=\"0x12\"}", "[0]: does not match pattern /^[a-zA-Z_][a-zA-Z0-9_]*$/\n"},
            {"owner:{\"0x12\"}", "The address 0x12 should be a valid crypto address (^0x[0-9a-fA-F]{40}$)"},
            {"owner:{" + kQ + ", \"0x1\"}",
             "The address 0x1 should be a valid crypto address (^0x[0-9a-fA-F]{40}$)"},
            {"owner:{" + kQ + ", alice, \"a b\"}",
             "= owner:{address=\"" + kAddr + "\",who=\"alice\",label=\"a b\"}"},
            {"owner:{address=" + kQ + ", label=\"\"}", "= owner:{address=\"" + kAddr + "\",label=\"\"}"},
            {"quiet", "= quiet"},
            {"quiet:{tag=t}", "= quiet:{tag=\"t\"}"},
        });
}

TEST(ConfigFieldParser, WithoutComponentsTokensStayText) {
    // With no components there is no whitelist, so tokens are kept as their symbol text; the slash
    // pattern and the pair's need for a slash still apply.
    const ConfigFieldParser p({}, declarations());
    check_cases(p, {
                       {"token_amount:{DAI}", "= token_amount:{token=\"DAI\"}"},
                       {"token_amount:{\"A/B\"}", "[0]: does not match pattern /^[^/]+$/\n"},
                       {"volume:{\"X/Y\", Z, venue=v}", "= volume:{pair=\"X/Y\",fee_token=\"Z\",venue=\"v\"}"},
                       {"volume:{\"XY\", venue=v}", "XY is not a valid token pair"},
                   });
    // options[0] holds a TokenSymbol here and a WhitelistIndex when a whitelist is present, as the
    // next check shows.
    EXPECT_TRUE(std::holds_alternative<TokenSymbol>(parsed(p, "token_amount:{DAI}").as<ConfigField>()->options[0]));
    EXPECT_TRUE(
        std::holds_alternative<WhitelistIndex>(parsed(with_whitelist(), "token_amount:{WETH}").as<ConfigField>()->options[0]));
}

TEST(ConfigField, EqualityAndHash) {
    const ConfigFieldParser p = with_whitelist();
    std::string lower = kAddr;
    // Every character of the address is lower-cased, going through unsigned char as std::tolower
    // requires.
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const std::string ql = "\"" + lower + "\"";
    const DynField a = parsed(p, "owner:{" + kQ + ", " + kQ + "}");
    const DynField b = parsed(p, "owner:{" + ql + ", who=" + ql + "}");
    // Address options compare without regard to case, and a value given positionally equals the
    // same value given by name; the hashes agree too.
    EXPECT_EQ(a, b);
    EXPECT_EQ(std::hash<DynField>{}(a), std::hash<DynField>{}(b));
    // Leaving the optional who out gives a different field from filling it in.
    EXPECT_NE(a, parsed(p, "owner:{" + kQ + "}"));
    EXPECT_NE(parsed(p, "token_amount:{WETH}"), parsed(p, "token_amount:{USDC}"));
    EXPECT_NE(parsed(p, "quiet:{tag=t}"), parsed(p, "quiet"));
    // Options are stored one per declaration, so the empty position string is kept as String and
    // not dropped; WETH shows as whitelist position 1.
    EXPECT_EQ(parsed(p, "token_amount:{WETH, position=\"\"}")->debug(),
              "ConfigField { index: 1, options: [TokenId(WhitelistIndex(1, PhantomData<TokenSymbol>)), "
              "String(ArcStr(\"\"))] }");
}

TEST(ConfigFieldParser, WriterRefusesFieldsItCannotHaveMade) {
    const ConfigFieldParser p = with_whitelist();
    struct Row {
        ConfigField field;
        std::string error;
    };
    // Each row is a field this parser could not have produced from text: an index past the five
    // fields, too few options for token_amount's two, a token position past the two-symbol
    // whitelist, and a string holding a double quote, which quoted metric text cannot hold.
    const std::vector<Row> rows = {
        {ConfigField(9, {}), "Field index 9 lies outside the fields of ConfigFieldParser"},
        {ConfigField(1, {NoneValue{}}), "Field token_amount takes 2 options, the field holds 1"},
        {ConfigField(1, {WhitelistIndex{7}, NoneValue{}}),
         "Token position 7 of token lies outside the whitelist of ConfigFieldParser"},
        {ConfigField(1, {WhitelistIndex{0}, ArcStr("a\"b")}),
         "Option position cannot be written as metric text: its value a\"b holds a double quote"},
    };
    for (const auto& row : rows) {
        std::string out = "kept";
        auto w = p.write(row.field, out);
        ASSERT_FALSE(w);
        EXPECT_EQ(w.error().to_string(), row.error);
        // A refused write leaves the output untouched.
        EXPECT_EQ(out, "kept");
    }
    // A field of another type fails too, with this parser's own wording.
    EXPECT_EQ(p.to_string(AgentAnyProtocolField(AgentAnyProtocolField::Variant::Pnl)).error().to_string(),
              "Parser swapped during runtime: expected ConfigField");
    // Without a whitelist no position can be written back.
    EXPECT_FALSE(ConfigFieldParser({}, declarations()).to_string(ConfigField(1, {WhitelistIndex{0}, NoneValue{}})));
}

// The enum alternates a required type and its Option<...> form, so even values are required;
// text_name and parameter_type_from_text round-trip each name.
TEST(ConfigFieldParameterType, TextNames) {
    const std::vector<std::string> names = {"Token", "Option<Token>", "TokenPair", "Option<TokenPair>",
                                            "Identifier", "Option<Identifier>", "IdentifierOrAddress",
                                            "Option<IdentifierOrAddress>", "Address", "Option<Address>",
                                            "String", "Option<String>"};
    for (std::size_t i = 0; i < names.size(); ++i) {
        const auto t = static_cast<T>(i);
        EXPECT_EQ(text_name(t), names[i]);
        EXPECT_EQ(parameter_type_from_text(names[i]), t);
        EXPECT_EQ(is_required(t), i % 2 == 0);
    }
    // Only the Option<...> spelling is read, so a name such as OptionalToken is not.
    EXPECT_EQ(parameter_type_from_text("OptionalToken"), std::nullopt);
}

// ---- protocol definitions ----------------------------------------------------------------------

ProtocolParserFieldConfig metric(std::string_view symbol, std::vector<ProtocolParserFieldParameterConfig> params = {}) {
    // This builds a metric with the given symbol and parameters, leaving the two leading optional
    // members empty.
    return {std::nullopt, std::nullopt, id(symbol), std::move(params)};
}

ProtocolParserConfigUnchecked definition(std::vector<std::string_view> protocol, std::vector<std::string_view> agent) {
    // This builds a definition named Dex with one TokenWhitelist component; its metric lists are
    // then filled from the two symbol lists.
    ProtocolParserConfigUnchecked d{ArcStr("Dex"), std::nullopt, {ConfigFieldComponentType::TokenWhitelist}, {}, {}};
    for (auto s : protocol) d.protocol_metrics.push_back(metric(s));
    for (auto s : agent) d.agent_metrics.push_back(metric(s));
    return d;
}

// Symbols must be unique within each list, but one symbol may sit in both lists. The error names
// the repeated symbol, and the protocol list is checked first: in the second row a is reported
// even though c repeats too.
TEST(ProtocolDefinition, Check) {
    struct Row {
        std::vector<std::string_view> protocol, agent;
        std::string error;
    };
    const std::vector<Row> rows = {
        {{"a", "b"}, {"a", "b"}, ""},  // one symbol in each list is fine
        {{"a", "b", "a"}, {"c", "c"}, "Encounter metric symbol `a` multiple times, should be unique"},
        {{"a"}, {"c", "d", "c", "c"}, "Encounter metric symbol `c` multiple times, should be unique"},
        {{"x", "x", "x"}, {}, "Encounter metric symbol `x` multiple times, should be unique"},
    };
    for (const auto& row : rows) {
        auto checked = check_protocol_definition(definition(row.protocol, row.agent));
        if (row.error.empty()) {
            EXPECT_TRUE(checked);
        } else {
            ASSERT_FALSE(checked);
            EXPECT_EQ(checked.error().to_string(), row.error);
        }
    }
}

TEST(ProtocolDefinition, KeyIsTheSingleton) {
    auto plain = check_protocol_definition(definition({"a"}, {}));
    // A definition without a singleton has no key.
    EXPECT_EQ(protocol_definition_key(*plain), std::nullopt);
    auto d = definition({"a"}, {});
    d.singleton = IdentifierOrAddr::from_str("compound_v2").value();
    // With a singleton set, the key is its text.
    EXPECT_EQ(protocol_definition_key(*check_protocol_definition(d)), "compound_v2");
}

TEST(ProtocolDefinition, BuildParsers) {
    auto d = definition({"liquidity", "total_fees"}, {"total_fees"});
    // token may be given by position; note may be given only by name.
    d.protocol_metrics[0].parameters = {{id("token"), T::Token, true}, {id("note"), T::OptionalString, false}};
    const auto checked = check_protocol_definition(d).value();

    // The first argument feeds the TokenWhitelist component; the repeated WETH is dropped, so
    // three entries give two symbols.
    auto built = build_protocol_parsers(checked, {serde::Value(serde::Array{"WETH", "USDC", "WETH"})});
    ASSERT_TRUE(built);
    EXPECT_EQ(built->protocol.whitelist()->symbols().size(), 2u);
    // The protocol and agent parsers are built with equal components.
    EXPECT_EQ(built->agent.components, built->protocol.components);
    EXPECT_EQ(outcome(built->protocol, "liquidity:{USDC, note=n}"), "= liquidity:{token=\"USDC\",note=\"n\"}");
    EXPECT_EQ(parsed(built->protocol, "liquidity:{USDC}").as<ConfigField>()->index, 0u);
    // Indexes count within each metric list: total_fees is 1 among the protocol metrics and 0
    // among the agent metrics.
    EXPECT_EQ(parsed(built->protocol, "total_fees").as<ConfigField>()->index, 1u);
    EXPECT_EQ(parsed(built->agent, "total_fees").as<ConfigField>()->index, 0u);
    // The agent parser knows only the agent metrics.
    EXPECT_EQ(outcome(built->agent, "liquidity"), "Invalid field liquidity");
    // optional_name false: the option is named only
    EXPECT_EQ(outcome(built->protocol, "liquidity:{USDC, n}"), "Unknown positional parameter 1: n");

    // Without an argument the component is left out: tokens stay symbols.
    auto bare = build_protocol_parsers(checked, {});
    ASSERT_TRUE(bare);
    // No whitelist is made, so whitelist() returns null and DAI is accepted as plain text.
    EXPECT_EQ(bare->protocol.whitelist(), nullptr);
    EXPECT_EQ(outcome(bare->protocol, "liquidity:{DAI}"), "= liquidity:{token=\"DAI\"}");
    // Surplus arguments are ignored.
    EXPECT_TRUE(build_protocol_parsers(checked, {serde::Value(serde::Array{"A"}), serde::Value(7)}));
}

TEST(ProtocolDefinition, BadComponentArguments) {
    const auto checked = check_protocol_definition(definition({"a"}, {})).value();
    struct Row {
        serde::Value arg;
        std::string cause;
    };
    const std::vector<Row> rows = {
        {serde::Value("WETH"), "invalid type: string \"WETH\", expected a sequence"},
        {serde::Value(serde::Array{"WETH", 1}), "invalid type: integer `1`, expected a string"},
        {serde::Value(serde::Array{"A/B"}), "[0]: does not match pattern /^[^/]+$/\n"},
        {serde::Value(serde::Array{"a\"b"}),
         "Token symbol a\"b cannot be used in metrics: metric text cannot hold a double quote"},
    };
    // Every bad argument gives the same top-level error, with the specific reason kept as its
    // cause; where one element is at fault the cause names its position, as [0] for the slash.
    for (const auto& row : rows) {
        auto built = build_protocol_parsers(checked, {row.arg});
        ASSERT_FALSE(built);
        EXPECT_EQ(built.error().to_string(), "Expected Token array");
        ASSERT_NE(built.error().cause(), nullptr);
        EXPECT_EQ(built.error().cause()->to_string(), row.cause);
    }
}

}  // namespace
