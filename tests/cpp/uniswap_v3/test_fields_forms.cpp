// Stored forms of the pool's field parsers and fields: Python's bytes for the same records, the
// shapes the readers accept beyond what is written, and their refusals.
#include <gtest/gtest.h>

#include "../fields/forms_fixture.hpp"
#include "../fields/helpers.hpp"
#include "fields/types.hpp"
#include "uniswap_v3/fields/fields.hpp"

using namespace orv;
using namespace orv::univ3;
using orv::fields::testing::check_python_forms;
using orv::fields::testing::unhex;
using orv::fields::testing::whitelist;

namespace {

using PV = FieldUniswapV3::Variant;
using AV = FieldAgentUniswapV3::Variant;

// Gives the parsed parser's debug text, or the error text prefixed with "error: ", so that success
// and failure rows compare as a single string.
std::string read_parser(serde::Reader& r) {
    auto p = fields::read_field_parser(r);
    return p ? (*p)->debug() : "error: " + p.error().to_string();
}
// Reads a field through the DynField entry point, where the outer one-key map names the field
// type, as the RegisteredNames test shows; the result is debug text or "error: " plus the error.
std::string read_field(serde::Reader& r) {
    DynField f;
    auto st = serde::Serde<DynField>::read(r, f);
    return st ? f->debug() : "error: " + st.error().to_string();
}
// Reads a whole JSON document, so error texts end with a line and column; the JSON rows below pin
// those positions exactly.
std::string field_from_json(std::string_view json) {
    DynField f;
    auto st = serde::read_json_document(json, [&](serde::Reader& r) { return serde::Serde<DynField>::read(r, f); });
    return st ? f->debug() : "error: " + st.error().to_string();
}
// ORV_TRY returns the reader's error out of the lambda, which leaves p null. In that case st is an
// error, so p is dereferenced only after a successful read.
std::string parser_from_json(std::string_view json) {
    std::unique_ptr<FieldParser> p;
    auto st = serde::read_json_document(json, [&](serde::Reader& r) -> serde::Status {
        p = ORV_TRY(fields::read_field_parser(r));
        return {};
    });
    return st ? p->debug() : "error: " + st.error().to_string();
}
// Rows give MessagePack as hex, which unhex turns into raw bytes. MessagePack errors carry no line
// or column, unlike the JSON ones.
std::string field_from_msgpack(std::string_view hex) {
    const std::string bytes = unhex(hex);
    serde::MsgpackReader r(bytes);
    return read_field(r);
}

// Every parser and field must match the stored Python form under its row name. check_python_forms
// gets a writer, a reader and the expected debug text for each row.
TEST(UniswapV3Forms, PythonBytes) {
    struct ParserRow {
        std::string name;
        std::shared_ptr<FieldParser> parser;
    };
    // Both parsers get the same two-symbol whitelist. The default-constructed pool parser covers
    // the empty whitelist, which is written as Whitelist([]).
    const std::vector<ParserRow> parsers = {
        {"pool_parser", std::make_shared<UniswapV3Parser>(whitelist({"USDC", "WETH"}))},
        {"pool_parser_empty", std::make_shared<UniswapV3Parser>()},
        {"agent_parser", std::make_shared<AgentUniswapV3Parser>(whitelist({"USDC", "WETH"}))},
    };
    for (const auto& row : parsers)
        check_python_forms(row.name, [&](serde::Writer& w) { return fields::write_field_parser(w, *row.parser); },
                           read_parser, row.parser->debug());

    // One label shared by every row that carries a position.
    const ArcStr p1("p1");
    struct FieldRow {
        std::string name;
        DynField field;
    };
    // Covers every variant of both types. TotalFees appears twice, without a token (the numeraire
    // form) and with one. Positions are absent, empty, plain, or a non-ASCII UTF-8 label, so each
    // stored form pins how labels are encoded.
    const std::vector<FieldRow> rows = {
        {"dex_spot", DynField::make(FieldUniswapV3(PV::DexSpot))},
        {"liquidity", DynField::make(FieldUniswapV3(PV::Liquidity))},
        {"total_volume_numeraire", DynField::make(FieldUniswapV3(PV::TotalVolumeNumeraire))},
        {"total_volume", DynField::make(FieldUniswapV3(PV::TotalVolume, WhitelistIndex{1}))},
        {"total_holdings", DynField::make(FieldUniswapV3(PV::TotalHoldings, WhitelistIndex{0}))},
        {"total_fees_numeraire", DynField::make(FieldUniswapV3(PV::TotalFees))},
        {"total_fees_token", DynField::make(FieldUniswapV3(PV::TotalFees, WhitelistIndex{1}))},
        {"total_value_locked", DynField::make(FieldUniswapV3(PV::TotalValueLocked))},
        {"current_tick", DynField::make(FieldUniswapV3(PV::CurrentTick))},
        {"agent_active_liquidity", DynField::make(FieldAgentUniswapV3(AV::ActiveLiquidity))},
        {"agent_liquidity", DynField::make(FieldAgentUniswapV3(AV::Liquidity, std::nullopt, p1))},
        {"agent_token_amount", DynField::make(FieldAgentUniswapV3(AV::TokenAmount, WhitelistIndex{1}))},
        {"agent_token_amount_position", DynField::make(FieldAgentUniswapV3(AV::TokenAmount, WhitelistIndex{0}, p1))},
        {"agent_net_position", DynField::make(FieldAgentUniswapV3(AV::NetPosition, std::nullopt, ArcStr()))},
        {"agent_total_fees", DynField::make(FieldAgentUniswapV3(AV::TotalFees, std::nullopt, ArcStr("p \xc3\xa9")))},
        {"agent_fees_not_collected", DynField::make(FieldAgentUniswapV3(AV::FeesNotCollected))},
        {"agent_fees_collected", DynField::make(FieldAgentUniswapV3(AV::FeesCollected, WhitelistIndex{1}, p1))},
        {"agent_abs_impermanent_loss", DynField::make(FieldAgentUniswapV3(AV::AbsImpermanentLoss))},
        {"agent_perc_impermanent_loss", DynField::make(FieldAgentUniswapV3(AV::PercImpermanentLoss, std::nullopt, p1))},
        {"agent_static_ptf_value", DynField::make(FieldAgentUniswapV3(AV::StaticPtfValue))},
        {"agent_permanent_loss", DynField::make(FieldAgentUniswapV3(AV::PermanentLoss, std::nullopt, p1))},
        {"agent_loss_versus_rebalancing", DynField::make(FieldAgentUniswapV3(AV::LossVersusRebalancing))},
        {"agent_total_fees_relative_to_lvr",
         DynField::make(FieldAgentUniswapV3(AV::TotalFeesRelativeToLvr, std::nullopt, p1))},
        {"agent_lower_bound_price", DynField::make(FieldAgentUniswapV3(AV::LowerBoundPrice, std::nullopt, p1))},
        {"agent_upper_bound_price", DynField::make(FieldAgentUniswapV3(AV::UpperBoundPrice, std::nullopt, ArcStr()))},
    };
    // The debug text comes from the constructed field, so a read that loses or changes a member
    // fails here.
    for (const auto& row : rows) {
        check_python_forms(row.name, [&](serde::Writer& w) { return serde::Serde<DynField>::write(w, row.field); },
                           read_field, row.field->debug());
        // Read back equal, and hashed alike.
        DynField back;
        // ASSERT rather than EXPECT: if the stored JSON does not read, back is empty and the
        // comparisons below would only add noise.
        ASSERT_TRUE(serde::read_json_document(orv::fields::testing::python_form(row.name, "json"),
                                              [&](serde::Reader& r) { return serde::Serde<DynField>::read(r, back); }));
        EXPECT_EQ(back, row.field) << row.name;
        // Equal fields must hash alike, or a field read from storage would miss its entry in a
        // hashed container.
        EXPECT_EQ(std::hash<DynField>{}(back), std::hash<DynField>{}(row.field)) << row.name;
    }
}

// Pins the JSON shapes the readers accept beyond the written form, and the exact refusal texts,
// column included.
TEST(UniswapV3Forms, JsonReading) {
    struct Row {
        std::string json;
        std::string expected;
    };
    // Debug text of token index 0, reused by several expected strings.
    const std::string idx0 = "WhitelistIndex(0, PhantomData<TokenSymbol>)";
    const std::vector<Row> rows = {
        {R"({"FieldUniswapV3":"DexSpot"})", "DexSpot"},
        {R"({"FieldUniswapV3":{"DexSpot":null}})", "DexSpot"},
        {R"({"FieldUniswapV3":{"TotalFees":{}}})", "TotalFees { token: None }"},
        {R"({"FieldUniswapV3":{"TotalVolume":{}}})", "error: missing field `token` at line 1 column 35"},
        {R"({"FieldUniswapV3":{"TotalVolume":{"token":null}}})",
         "error: invalid type: null, expected tuple struct WhitelistIndex at line 1 column 46"},
        {R"({"FieldUniswapV3":{"TotalFees":{"token":null,"token":[0,null]}}})",
         "error: duplicate field `token` at line 1 column 52"},
        {R"({"FieldUniswapV3":{"TotalHoldings":{"a":1,"b":{"c":[1]},"token":[0,null],"d":[]}}})",
         "TotalHoldings { token: " + idx0 + " }"},
        {R"({"FieldUniswapV3":{"TotalVolume":[[0,null]]}})", "TotalVolume { token: " + idx0 + " }"},
        {R"({"FieldUniswapV3":{"TotalVolume":[]}})",
         "error: invalid length 0, expected struct variant FieldUniswapV3::TotalVolume with 1 element at line 1 column 35"},
        {R"({"FieldUniswapV3":"TotalVolume"})",
         "error: invalid type: unit variant, expected struct variant at line 1 column 31"},
        {R"({"FieldUniswapV3":"dexSpot"})",
         "error: unknown variant `dexSpot`, expected one of `DexSpot`, `Liquidity`, `TotalVolumeNumeraire`, "
         "`TotalVolume`, `TotalHoldings`, `TotalFees`, `TotalValueLocked`, `CurrentTick` at line 1 column 27"},
        {R"({"FieldUniswapV3":{"TotalVolume":{"token":{"0":1}}}})",
         "error: invalid type: map, expected tuple struct WhitelistIndex at line 1 column 49"},
        {R"({"FieldUniswapV3":{"TotalVolume":{"token":[1]}}})",
         "error: invalid length 1, expected tuple struct WhitelistIndex with 2 elements at line 1 column 45"},
        {R"({"FieldUniswapV3":{"TotalVolume":{"token":[-1,null]}}})",
         "error: invalid value: integer `-1`, expected usize at line 1 column 45"},
        // reading does not look at the parser's whitelist
        {R"({"FieldUniswapV3":{"TotalVolume":{"token":[99,null]}}})", "TotalVolume { token: WhitelistIndex(99, PhantomData<TokenSymbol>) }"},
        {R"({"FieldAgentUniswapV3":{"ActiveLiquidity":{}}})", "ActiveLiquidity { position: None }"},
        {R"({"FieldAgentUniswapV3":{"Liquidity":{}}})", "error: missing field `position` at line 1 column 38"},
        {R"({"FieldAgentUniswapV3":{"LowerBoundPrice":{}}})", "error: missing field `position` at line 1 column 44"},
        {R"({"FieldAgentUniswapV3":{"UpperBoundPrice":{"position":null}}})",
         "error: invalid type: null, expected a string at line 1 column 58"},
        {R"({"FieldAgentUniswapV3":{"TokenAmount":{"position":"p"}}})", "error: missing field `token` at line 1 column 54"},
        {R"({"FieldAgentUniswapV3":{"TokenAmount":[[1,null]]}})",
         "error: invalid length 1, expected struct variant FieldAgentUniswapV3::TokenAmount with 2 elements at line 1 "
         "column 48"},
        {R"({"FieldAgentUniswapV3":{"TokenAmount":[[1,null],null]}})",
         "TokenAmount { token: WhitelistIndex(1, PhantomData<TokenSymbol>), position: None }"},
        {R"({"FieldAgentUniswapV3":{"FeesCollected":{"position":"a","position":"b"}}})",
         "error: duplicate field `position` at line 1 column 66"},
        {R"({"FieldAgentUniswapV3":{"NetPosition":{"position":7}}})",
         "error: invalid type: integer `7`, expected a string at line 1 column 51"},
        {R"({"FieldAgentUniswapV3":"NetPosition"})", "error: invalid type: unit variant, expected struct variant at line 1 column 36"},
        // any text is a label, also one no position of the agent has
        {R"({"FieldAgentUniswapV3":{"NetPosition":{"position":"no such"}}})", "NetPosition { position: Some(ArcStr(\"no such\")) }"},
    };
    // Each row's JSON is attached to a failure, so the failing shape is visible.
    for (const auto& row : rows) EXPECT_EQ(field_from_json(row.json), row.expected) << row.json;

    // A parser reads from a map or a one-element array, and the whitelist member is required.
    // Symbols are checked against the pattern while reading, so an empty symbol or one with a
    // slash is refused before any field is made. That error text carries a newline before the
    // location.
    const std::vector<Row> parser_rows = {
        {R"({"UniswapV3Parser":{"whitelist":[]}})", "UniswapV3Parser { whitelist: Whitelist([]) }"},
        {R"({"UniswapV3Parser":[["A"]]})", "UniswapV3Parser { whitelist: Whitelist([TokenSymbol(ArcStr(\"A\"))]) }"},
        {R"({"UniswapV3Parser":[]})", "error: invalid length 0, expected struct UniswapV3Parser with 1 element at line 1 column 21"},
        {R"({"UniswapV3Parser":{}})", "error: missing field `whitelist` at line 1 column 21"},
        {R"({"AgentUniswapV3Parser":"x"})",
         "error: invalid type: string \"x\", expected struct AgentUniswapV3Parser at line 1 column 27"},
        {R"({"AgentUniswapV3Parser":{"whitelist":["A/B"]}})",
         "error: [0]: does not match pattern /^[^/]+$/\n at line 1 column 43"},
        {R"({"AgentUniswapV3Parser":{"whitelist":[""]}})", "error: [0]: does not match pattern /^[^/]+$/\n at line 1 column 40"},
        {R"({"AgentUniswapV3Parser":{"whitelist":"A"}})",
         "error: invalid type: string \"A\", expected a sequence at line 1 column 40"},
    };
    // Parser rows go through the parser registry rather than the field one.
    for (const auto& row : parser_rows) EXPECT_EQ(parser_from_json(row.json), row.expected) << row.json;
}

// Shapes only MessagePack carries: members and variants named by number, names as bytes.
TEST(UniswapV3Forms, MessagePackReading) {
    // {"FieldAgentUniswapV3": {...}} around the hex of the content.
    const std::string agent = "81b3" + serde::test_bytes::hex("FieldAgentUniswapV3");
    // Each prefix is a one-entry MessagePack map whose key is a string header sized to the type
    // name. A row's hex is therefore this prefix followed by the variant's encoding.
    const std::string pool = "81ae" + serde::test_bytes::hex("FieldUniswapV3");
    // Same header scheme for a variant-name key inside the type's map.
    const std::string token_amount = "ab" + serde::test_bytes::hex("TokenAmount");
    struct Row {
        std::string hex;
        std::string expected;
    };
    // Variants can also be named by integer index. 07 reads as CurrentTick, the last of the eight
    // pool variants, and 08 is one past the end. For the agent type, 0e reads as UpperBoundPrice
    // and 0f is refused against a count of 15. A name given as bytes that are not UTF-8 is not
    // refused for its encoding: it is reported as unknown, with the bad byte shown as the
    // replacement character.
    const std::vector<Row> rows = {
        // keys 0 and 1 are token and position; key 2 is skipped with its value
        {agent + "81" + token_amount + "83" + "009201c0" + "01a170" + "0205",
         "TokenAmount { token: WhitelistIndex(1, PhantomData<TokenSymbol>), position: Some(ArcStr(\"p\")) }"},
        {pool + "07", "CurrentTick"},
        {pool + "08", "error: invalid value: integer `8`, expected variant index 0 <= i < 8"},
        {agent + "810e" + "81a8" + serde::test_bytes::hex("position") + "a170",
         "UpperBoundPrice { position: ArcStr(\"p\") }"},
        {agent + "810f80", "error: invalid value: integer `15`, expected variant index 0 <= i < 15"},
        // a variant name in bytes that are not UTF-8
        {pool + "c4024cff", "error: unknown variant `L\xef\xbf\xbd`, expected one of `DexSpot`, `Liquidity`, "
                            "`TotalVolumeNumeraire`, `TotalVolume`, `TotalHoldings`, `TotalFees`, `TotalValueLocked`, "
                            "`CurrentTick`"},
        // the position marker also reads from an empty array
        {pool + "81ab" + serde::test_bytes::hex("TotalVolume") + "91" + "920390", "TotalVolume { token: WhitelistIndex(3, PhantomData<TokenSymbol>) }"},
    };
    // The hex is attached to a failure so the row can be found.
    for (const auto& row : rows) EXPECT_EQ(field_from_msgpack(row.hex), row.expected) << row.hex;
}

// With the pool's types registered, an unknown name lists every registered name in byte order.
TEST(UniswapV3Forms, RegisteredNames) {
    // The JSON path adds the location; the list runs in byte order across every registered parser
    // name, not only the pool's.
    EXPECT_EQ(parser_from_json(R"({"Unknown":null})"),
              "error: unknown variant `Unknown`, expected one of `AgentAnyProtocolFieldParser`, `AgentUniswapV3Parser`, "
              "`AgentVariableParser`, `CommonFieldParser`, `ConfigFieldParser`, `EmptyFieldParser`, `GlobalFieldParser`, "
              "`UniswapV3Parser` at line 1 column 10");
    // The same unknown name given as a field, read from MessagePack: the field registry's names,
    // with no location.
    EXPECT_EQ(field_from_msgpack("81a7" + serde::test_bytes::hex("Unknown") + "c0"),
              "error: unknown variant `Unknown`, expected one of `AgentAnyProtocolField`, `AgentVariable`, `CommonField`, "
              "`ConfigField`, `FieldAgentUniswapV3`, `FieldUniswapV3`, `GlobalField`");
}

}  // namespace
