// Protocol definition documents in YAML and JSON, and the two built-in definitions.
#include <gtest/gtest.h>

#include "fields/protocol_documents.hpp"
#include "helpers.hpp"
#include "serde/json_reader.hpp"

using namespace orv;
using namespace orv::fields;

namespace {

// One line per definition: name | singleton | components | protocol metrics | agent metrics,
// each metric as symbol(name; doc; parameters as name:type, "+" when it may stand at position 0).
std::string summary(const ProtocolParserConfigUnchecked& d) {
    // An absent optional prints "-", so an absent doc and an empty one differ: `doc: ""` gives
    // "a(-; ;)", and no doc gives "a(-; -;)".
    auto text = [](const std::optional<ArcStr>& s) { return s ? s->to_string() : std::string("-"); };
    // out starts as "[", so a size above 1 means a metric has already been written and needs a ",
    // " before the next one.
    auto metrics = [&](const std::vector<ProtocolParserFieldConfig>& list) {
        std::string out = "[";
        for (const auto& m : list) {
            if (out.size() > 1) out += ", ";
            out += m.symbol.as_str();
            out += '(';
            out += text(m.name);
            out += "; ";
            out += text(m.doc);
            out += ';';
            // Each parameter is written with a leading space, so a metric without parameters ends
            // in ";)", as in "liquidity(-; -;)"; with parameters it gives "...; t:Option<Token>
            // u:String+)".
            for (const auto& p : m.parameters) {
                out += ' ';
                out += p.name.as_str();
                out += ':';
                out += text_name(p.type);
                if (p.optional_name) out += '+';
            }
            out += ")";
        }
        return out + "]";
    };
    // The result is name, then the singleton's debug text or "-", then the component count, then
    // the two metric lists, joined by " | ".
    std::string out = d.name.to_string() + " | ";
    out += d.singleton ? d.singleton->debug() : "-";
    out += " | " + std::to_string(d.components.size()) + " | " + metrics(d.protocol_metrics) + " | " + metrics(d.agent_metrics);
    return out;
}

// Turns a YAML read into one string, either the summary or "error: " plus the error, so each row
// compares a single value.
std::string yaml_outcome(std::string_view text) {
    auto d = read_protocol_definition_yaml(text);
    return d ? summary(d->definition()) : "error: " + d.error().to_string();
}
// The JSON counterpart of yaml_outcome, in the same output format.
std::string json_outcome(std::string_view text) {
    auto d = read_protocol_definition_json(text);
    return d ? summary(d->definition()) : "error: " + d.error().to_string();
}

// The twelve parameter type names that an unknown-variant error lists for a parameter's type;
// keeping them in one constant keeps the expected error text short.
const std::string kTwelveTypes =
    "one of `Token`, `Option<Token>`, `TokenPair`, `Option<TokenPair>`, `Identifier`, `Option<Identifier>`, "
    "`IdentifierOrAddress`, `Option<IdentifierOrAddress>`, `Address`, `Option<Address>`, `String`, `Option<String>`";
// 40 hex digits in mixed case; the singleton row expects the address in the EthAddress debug text
// exactly as written.
const std::string kAddress = "0x00000000000000000000000000000000000000aB";

// Covers the YAML forms of an absent singleton (~, null, empty), quoted text read as an
// identifier, values that fail the identifier or address pattern, ignored extra keys, tagged
// components, a repeated or missing field, and the line and column given in errors.
TEST(ProtocolDocuments, Yaml) {
    struct Row {
        std::string yaml;
        std::string expected;
    };
    // A repeated symbol is refused within one list but allowed once in each list, and a folded
    // plain scalar joins its lines with a space.
    const std::vector<Row> rows = {
        {"name: P", "P | - | 0 | [] | []"},
        {"name: P\nsingleton: ~\ncomponents: [Whitelist<Token>]", "P | - | 1 | [] | []"},
        {"name: P\nsingleton: null", "P | - | 0 | [] | []"},
        {"name: P\nsingleton:", "P | - | 0 | [] | []"},
        {"name: P\nsingleton: \"compound_v2\"", "P | Identifier(Identifier(ArcStr(\"compound_v2\"))) | 0 | [] | []"},
        {"name: P\nsingleton: " + kAddress,
         "P | Address(EthAddress(ArcStr(\"" + kAddress + "\"))) | 0 | [] | []"},
        // a quoted null word is text, read as an identifier
        {"name: P\nsingleton: \"null\"", "P | Identifier(Identifier(ArcStr(\"null\"))) | 0 | [] | []"},
        {"name: P\nsingleton: \"~\"",
         "error: singleton: [0]: does not match pattern /^[a-zA-Z_][a-zA-Z0-9_]*$/\n at line 2 column 12"},
        {"name: P\nsingleton: 0x12",
         "error: singleton: The address 0x12 should be a valid crypto address (^0x[0-9a-fA-F]{40}$) at line 2 column 12"},
        // a metric without name, doc or parameters; a parameter without optional_name; extra keys
        {"name: P\ncomment: x\nprotocol_metrics:\n  - symbol: s\n    note: [1, 2]\n    parameters:\n"
         "      - {name: t, type: Option<Token>, hint: {a: 1}}\n      - {name: u, type: String, optional_name: true}",
         "P | - | 0 | [s(-; -; t:Option<Token> u:String+)] | []"},
        // the same symbol once in each list
        {"name: P\nprotocol_metrics: [{symbol: liquidity}]\nagent_metrics: [{symbol: liquidity}]",
         "P | - | 0 | [liquidity(-; -;)] | [liquidity(-; -;)]"},
        {"name: P\nagent_metrics: [{symbol: a}, {symbol: b}, {symbol: a}]",
         "error: Encounter metric symbol `a` multiple times, should be unique"},
        {"name: P\nprotocol_metrics: [{symbol: a, name: ~, doc: \"\"}]", "P | - | 0 | [a(-; ;)] | []"},
        {"name: P\nprotocol_metrics:\n  - symbol: a\n    doc: first line\n      second line", "P | - | 0 | [a(-; first line second line;)] | []"},
        {"name: P\nprotocol_metrics: [{symbol: a, parameters: [{name: t, type: Optional<Token>}]}]",
         "error: protocol_metrics[0].parameters[0].type: unknown variant `Optional<Token>`, expected " + kTwelveTypes +
             " at line 2 column 61"},
        {"name: P\ncomponents: [Whitelist]",
         "error: components[0]: unknown variant `Whitelist`, expected `Whitelist<Token>` at line 2 column 14"},
        // the tagged form of a component without content
        {"name: P\ncomponents:\n  - !Whitelist%3CToken%3E", "P | - | 1 | [] | []"},
        {"name: P\nprotocol_metrics:\n  - name: no symbol", "error: protocol_metrics[0]: missing field `symbol` at line 3 column 5"},
        {"name: P\nprotocol_metrics:\n  -", "error: protocol_metrics[0]: missing field `symbol` at line 3 column 4"},
        {"name: P\nprotocol_metrics: [{symbol: a, parameters: [{name: t, name: u, type: Token}]}]",
         "error: protocol_metrics[0].parameters[0]: duplicate field `name` at line 2 column 45"},
        {"name: P\nprotocol_metrics: [{symbol: 9a}]",
         "error: protocol_metrics[0].symbol: [0]: does not match pattern /^[a-zA-Z_][a-zA-Z0-9_]*$/\n at line 2 column 29"},
        {"singleton: s", "error: missing field `name`"},
        {"", "error: missing field `name`"},
        {"P", "error: invalid type: string \"P\", expected struct ProtocolParserConfigUnchecked"},
        // the root mapping starts at the first character: no position
        {"name: P\nname: Q", "error: duplicate field `name`"},
    };
    // The YAML of a failing row is printed with the mismatch.
    for (const auto& row : rows) EXPECT_EQ(yaml_outcome(row.yaml), row.expected) << row.yaml;
}

// A JSON record may be an object or an array of fields in order; the rows show ["P"] accepted,
// while an empty array or a two-element metric array is refused with a length error.
TEST(ProtocolDocuments, Json) {
    struct Row {
        std::string json;
        std::string expected;
    };
    // The array rows show the order of a metric (name, doc, symbol, parameters) and of a parameter
    // (name, type, optional_name); a variant may be a bare string or {"Variant":null}.
    const std::vector<Row> rows = {
        {R"({"name":"P"})", "P | - | 0 | [] | []"},
        {R"(["P"])", "P | - | 0 | [] | []"},
        {R"([])", "error: invalid length 0, expected struct ProtocolParserConfigUnchecked with 5 elements at line 1 column 2"},
        {R"({"name":"P","singleton":null,"components":["Whitelist<Token>",{"Whitelist<Token>":null}]})", "P | - | 2 | [] | []"},
        {R"({"name":"P","singleton":"0x12"})",
         "error: The address 0x12 should be a valid crypto address (^0x[0-9a-fA-F]{40}$) at line 1 column 30"},
        {R"({"name":"P","protocol_metrics":[{"symbol":"s","name":null,"doc":"Dé p"}]})", "P | - | 0 | [s(-; Dé p;)] | []"},
        {R"({"name":"P","protocol_metrics":[[]]})",
         "error: invalid length 2, expected struct ProtocolParserFieldConfig with 4 elements at line 1 column 34"},
        {R"({"name":"P","protocol_metrics":[["n","d"]]})",
         "error: invalid length 2, expected struct ProtocolParserFieldConfig with 4 elements at line 1 column 41"},
        {R"({"name":"P","protocol_metrics":[["n","d","s",[["t","Token",true],{"name":"u","type":{"String":null}}]]]})",
         "P | - | 0 | [s(n; d; t:Token+ u:String)] | []"},
        {R"({"name":"P","protocol_metrics":[{"symbol":"s","parameters":[["t"]]}]})",
         "error: invalid length 1, expected struct ProtocolParserFieldParameterConfig with 3 elements at line 1 column 65"},
        {R"({"name":"P","protocol_metrics":[{"symbol":"s","parameters":[[]]}]})",
         "error: invalid length 0, expected struct ProtocolParserFieldParameterConfig with 3 elements at line 1 column 62"},
        {R"({"name":"P","protocol_metrics":[{"symbol":"s","parameters":[{"name":"t","type":"Token","optional_name":"true"}]}]})",
         "error: invalid type: string \"true\", expected a boolean at line 1 column 109"},
        {R"({"name":"P","protocol_metrics":[{"symbol":"1s"}]})",
         "error: [0]: does not match pattern /^[a-zA-Z_][a-zA-Z0-9_]*$/\n at line 1 column 46"},
        {R"({"name":"P","protocol_metrics":[{"symbol":"s"}],"protocol_metrics":[]})",
         "error: duplicate field `protocol_metrics` at line 1 column 66"},
        {R"({"name":"P","extra":{"a":[1,{"b":null}]},"agent_metrics":[{"symbol":"a","x":1}]})", "P | - | 0 | [] | [a(-; -;)]"},
        {R"({"name":5})", "error: invalid type: integer `5`, expected a string at line 1 column 9"},
        {R"({"name":"P","components":"Whitelist<Token>"})",
         "error: invalid type: string \"Whitelist<Token>\", expected a sequence at line 1 column 43"},
        {R"({"name":"P","components":["Whitelist"]})",
         "error: unknown variant `Whitelist`, expected `Whitelist<Token>` at line 1 column 37"},
        {R"({"name":"P","agent_metrics":[{"symbol":"a"},{"symbol":"a"}]})",
         "error: Encounter metric symbol `a` multiple times, should be unique"},
        {R"({"name":"P"} x)", "error: trailing characters at line 1 column 14"},
    };
    // Each row's JSON is printed when it fails.
    for (const auto& row : rows) EXPECT_EQ(json_outcome(row.json), row.expected) << row.json;
}

// The reader takes what the check refuses: refusing repeated symbols is the check's task.
TEST(ProtocolDocuments, ReaderLeavesTheCheckToTheCheck) {
    // Reads through Serde directly, without read_protocol_definition_json: the two "a" metrics are
    // both kept here, while the Json rows show that the document reader refuses the same input.
    ProtocolParserConfigUnchecked d;
    auto st = serde::read_json_document(R"({"name":"P","protocol_metrics":[{"symbol":"a"},{"symbol":"a"}]})",
                                        [&](serde::Reader& r) { return serde::Serde<ProtocolParserConfigUnchecked>::read(r, d); });
    ASSERT_TRUE(st) << st.error().to_string();
    EXPECT_EQ(d.protocol_metrics.size(), 2u);
}

// Both built-in definitions must load, which means they also pass the repeated-symbol check, and
// their summaries are compared in full or one metric at a time.
TEST(BuiltinDefinitions, LoadAndPassTheCheck) {
    auto uni = builtin_uniswap_v3_definition();
    ASSERT_TRUE(uni) << uni.error().alternate();
    const auto& u = uni->definition();
    EXPECT_EQ(u.name.str(), "UniswapV3");
    EXPECT_FALSE(u.singleton);
    EXPECT_EQ(u.components, std::vector<ConfigFieldComponentType>{ConfigFieldComponentType::TokenWhitelist});
    // The first eight rows are the protocol metrics and the rest are the agent metrics; the split
    // is made at i < 8 below. liquidity and total_fees occur once in each list.
    const std::vector<std::string> uniswap_rows = {
        "dex_spot(DEX Spot; Price of token0 in units of token1;)",
        "liquidity(Current Tick Liquidity; Liquidity parameter in the pool for the current tick;)",
        "total_volume_numeraire(Total Volume; Total volume of swaps in the pool in units of the user numéraire;)",
        "total_volume(Total Token Volume; Total volume of swaps in the pool for the token0 or token1; token:Token+)",
        "total_holdings(Total Token Holdings; Total holdings of token0 or token1 in the pool; token:Token+)",
        "total_fees(Total Token Fees; Total fees of token0, token1 or numeraire (if omitted) in the pool; token:Option<Token>+)",
        "total_value_locked(Total Value Locked; Total value locked in the pool in units of the user numéraire;)",
        "current_tick(Current Tick; Current tick of the pool;)",
        "active_liquidity(Position Active Liquidity; Position active liquidity in the pool for the current tick; "
        "position:Option<String>)",
        // the parser requires a position here, and so does the document
        "liquidity(Position Liquidity; Position liquidity in the pool; position:String)",
        "token_amount(User Token Amount; User actual amount of token0 or token1 in the pool (on the position if "
        "provided); token:Token+ position:Option<String>)",
        "net_position(User Position Value; Shows the value of the agent's position in the pool, in units of "
        "numeraire.; position:Option<String>)",
        "total_fees(Total fees; Total fees collected or not by the position or the portfolio in units of the user "
        "numéraire; position:Option<String>)",
        "fees_not_collected(Total fees not collected; Total fees not collected; token:Option<Token>+ "
        "position:Option<String>)",
        "fees_collected(total fees collected; Total fees collected; token:Option<Token>+ position:Option<String>)",
        "abs_impermanent_loss(Absolute Impermanent Loss; Impermanent loss in units of the user numéraire for the "
        "position or the total portfolio; position:Option<String>)",
        "perc_impermanent_loss(Relative Impermanent Loss; Impermanent loss in percentage points for the position or "
        "the total portfolio; position:Option<String>)",
        "static_ptf_value(Static Portfolio Value; Value of the static portfolio in units of the user numéraire for "
        "the position or the total portfolio; position:Option<String>)",
        "permanent_loss(Permanent/Realized Loss; Permanent/Realized loss in units of the user numéraire for the "
        "position; position:Option<String>)",
        "loss_versus_rebalancing(Loss Versus Rebalancing; Loss versus rebalancing in units of the user numéraire "
        "for the position or the portfolio; position:Option<String>)",
        "total_fees_relative_to_lvr(Total Fees To LVR; Total accumulated fees as a percentage of the LVR for the "
        "position or the portfolio; position:Option<String>)",
        "lower_bound_price(Position Lower Bound; Lower bound of the position; position:String)",
        "upper_bound_price(Position Relative Upper Bound pct; Upper bound of the position; position:String)",
    };
    // The expected lists are built with the same "[" and ", " scheme as summary, so only the row
    // texts need to be written out.
    std::string expected_protocol = "[", expected_agent = "[";
    for (std::size_t i = 0; i < uniswap_rows.size(); ++i) {
        // For example, i = 8, which is active_liquidity, starts the agent list.
        std::string& list = i < 8 ? expected_protocol : expected_agent;
        if (list.size() > 1) list += ", ";
        list += uniswap_rows[i];
    }
    EXPECT_EQ(summary(u), "UniswapV3 | - | 1 | " + expected_protocol + "] | " + expected_agent + "]");

    auto comp = builtin_compound_v2_definition();
    ASSERT_TRUE(comp) << comp.error().alternate();
    const auto& c = comp->definition();
    // rfind(prefix, 0) == 0 tests only the start of the text: name, singleton and one component.
    // The metrics are checked one at a time below.
    EXPECT_EQ(summary(c).rfind("CompoundV2 | Identifier(Identifier(ArcStr(\"compound_v2\"))) | 1 | [", 0), 0u);
    // 12 + 12 = 24, the number of compound_symbols, so the loop index never goes past either list.
    ASSERT_EQ(c.protocol_metrics.size(), 12u);
    ASSERT_EQ(c.agent_metrics.size(), 12u);
    const std::vector<std::string> compound_symbols = {
        "borrow_rate_apr", "supply_rate_apr", "utilisation_ratio", "total_cash", "total_borrow", "total_reserves",
        "total_supply", "borrowed", "repaid", "deposited", "redeemed", "seized", "current_debt",
        "current_collateral", "cumulated_collateral_interests", "cumulated_debt_interests", "debt_collateral_ratio",
        "liquidation_threshold", "total_debt", "total_collateral", "total_cumulated_collateral_interests",
        "total_cumulated_debt_interests", "net_position", "total_fees"};
    for (std::size_t i = 0; i < compound_symbols.size(); ++i) {
        // An index below 12 picks a protocol metric; otherwise it picks agent_metrics[i - 12]. For
        // example, i = 16 picks agent_metrics[4], debt_collateral_ratio, the first agent metric
        // without parameters.
        const auto& m = i < 12 ? c.protocol_metrics[i] : c.agent_metrics[i - 12];
        EXPECT_EQ(m.symbol.as_str(), compound_symbols[i]);
        EXPECT_TRUE(m.name && m.doc) << compound_symbols[i];
        // Every protocol metric and the first four agent metrics take the positional token.
        if (i < 16) {
            // The single parameter is token, of type Token, with optional_name set: the
            // "token:Token+" form in summary.
            ASSERT_EQ(m.parameters.size(), 1u) << compound_symbols[i];
            EXPECT_EQ(m.parameters[0].name.as_str(), "token");
            EXPECT_EQ(m.parameters[0].type, ConfigFieldParameterType::Token);
            EXPECT_TRUE(m.parameters[0].optional_name);
        } else {
            EXPECT_TRUE(m.parameters.empty()) << compound_symbols[i];
        }
    }
    // Agent metrics 10 and 11 are net_position and total_fees, the last two symbols; these docs
    // are compared in full.
    EXPECT_EQ(c.agent_metrics[10].doc->str(), "Shows the net value of the agent's position in units of numeraire.");
    EXPECT_EQ(c.agent_metrics[11].doc->str(),
              "The result of (Total Cumulated collateral interests - Total Cumulated debt interests)");
    // The key is the singleton identifier's text.
    EXPECT_EQ(protocol_definition_key(*comp), "compound_v2");
}

// What adding a built-in definition hands over: the name and the whitelist the parsers get.
TEST(BuiltinDefinitions, ProtocolsToAdd) {
    // The pool name and the two token symbols given here become the protocol's name and its single
    // component, an array of the symbols in the order given.
    auto uni = builtin_uniswap_v3_protocol("pool_a", "WETH", "USDC");
    ASSERT_TRUE(uni);
    EXPECT_EQ(uni->name, "pool_a");
    ASSERT_EQ(uni->components.size(), 1u);
    EXPECT_EQ(uni->components[0], serde::Value(serde::Array{"WETH", "USDC"}));
    // The parsers are built from the definition and the component values; the protocol parser's
    // whitelist keeps the order WETH, USDC.
    auto parsers = build_protocol_parsers(uni->definition, uni->components);
    ASSERT_TRUE(parsers);
    EXPECT_EQ(parsers->protocol.whitelist()->debug(),
              "Whitelist([TokenSymbol(ArcStr(\"WETH\")), TokenSymbol(ArcStr(\"USDC\"))])");
    // The agent parser receives the same two symbols.
    EXPECT_EQ(parsers->agent.whitelist()->symbols().size(), 2u);

    // With no tokens, the name comes from the singleton, the component is an empty array, and the
    // whitelist is empty.
    auto comp = builtin_compound_v2_protocol({});
    ASSERT_TRUE(comp);
    EXPECT_EQ(comp->name, "compound_v2");
    EXPECT_EQ(comp->components[0], serde::Value(serde::Array{}));
    auto empty = build_protocol_parsers(comp->definition, comp->components);
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->protocol.whitelist()->empty());
    // Repeated tokens count once in the whitelist.
    auto twice = builtin_compound_v2_protocol({"USDC", "USDC"});
    EXPECT_EQ(build_protocol_parsers(twice->definition, twice->components)->protocol.whitelist()->size(), 1u);
}

}  // namespace
