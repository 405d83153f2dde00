// Every parser and field of the registry, and the registry itself, written in the bytes Python's
// json and msgpack give for the same records, and read back from those bytes.
#include <gtest/gtest.h>

#include "fields/builtin_parsers.hpp"
#include "fields/config_parser.hpp"
#include "fields/types.hpp"
#include "forms_fixture.hpp"
#include "helpers.hpp"

using namespace orv;
using namespace orv::fields;
using namespace orv::fields::testing;

namespace {

// The text must be a valid identifier; value() is taken unchecked.
SimpleIdentifier id(std::string_view s) { return SimpleIdentifier::create(s).value(); }
// Lower-case hex, used for both the identifier-or-address value and the EthAddress in
// config_field.
const std::string kAddress = "0x00000000000000000000000000000000000000ab";

// Whitelist USDC, WETH and three fields, each given as a symbol and its parameter list (type,
// name, flag): dex_spot with none, total_volume with a Token, note with an optional String. The
// parsers row and the registry both use it, so their fixture bytes depend on this exact setup.
ConfigFieldParser config_parser() {
    using T = ConfigFieldParameterType;
    return ConfigFieldParser({ConfigFieldComponent{whitelist({"USDC", "WETH"})}},
                             {{id("dex_spot"), {}},
                              {id("total_volume"), {{T::Token, id("token"), true}}},
                              {id("note"), {{T::OptionalString, id("text"), false}}}});
}

// Follows the ReadForm contract: the debug text of the parser read, or "error: " plus the error.
std::string read_parser(serde::Reader& r) {
    auto p = read_field_parser(r);
    return p ? (*p)->debug() : "error: " + p.error().to_string();
}
// Reads into a default DynField and gives its debug text; the field is dereferenced only when the
// read succeeded.
std::string read_field_debug(serde::Reader& r) {
    DynField f;
    auto st = serde::Serde<DynField>::read(r, f);
    return st ? f->debug() : "error: " + st.error().to_string();
}

// alice's two variables are inserted out of order and bob gets an empty set, so the written forms
// show how both sets are stored.
TEST(PythonForms, Parsers) {
    AgentVariableParser::Variables vars;
    vars[id("alice")].insert(id("y"));
    vars[id("alice")].insert(id("x"));
    vars[id("bob")];
    struct Row {
        std::string name;
        std::shared_ptr<FieldParser> parser;
    };
    const std::vector<Row> rows = {
        {"common_parser", std::make_shared<CommonFieldParser>(whitelist({"USDC", "WETH"}))},
        {"empty_parser", std::make_shared<EmptyFieldParser>()},
        {"global_parser", std::make_shared<GlobalFieldParser>()},
        {"variable_parser", std::make_shared<AgentVariableParser>(vars)},
        {"any_protocol_parser", std::make_shared<AgentAnyProtocolFieldParser>(whitelist({"wETH\xc3\xa9"}))},
        {"config_parser", std::make_shared<ConfigFieldParser>(config_parser())},
        {"config_parser_without_fields", std::make_shared<ConfigFieldParser>()},
    };
    // Each parser is written with write_field_parser and must read back to its own debug text.
    for (const auto& row : rows)
        check_python_forms(row.name, [&](serde::Writer& w) { return write_field_parser(w, *row.parser); }, read_parser,
                           row.parser->debug());
}

TEST(PythonForms, Fields) {
    using A = AgentAnyProtocolField::Variant;
    struct Row {
        std::string name;
        DynField field;
    };
    const std::vector<Row> rows = {
        {"common_field", DynField::make(CommonField(TokenIdPair{{0}, {1}}))},
        {"global_field_current_time", DynField::make(GlobalField(GlobalField::Variant::CurrentTime))},
        {"global_field_last_update", DynField::make(GlobalField(GlobalField::Variant::LastUpdate))},
        {"agent_variable", DynField::make(AgentVariable(id("x")))},
        {"wallet_holdings", DynField::make(AgentAnyProtocolField::wallet_holdings({2}))},
        {"net_position", DynField::make(AgentAnyProtocolField(A::NetPosition))},
        {"total_holding", DynField::make(AgentAnyProtocolField(A::TotalHolding))},
        {"pnl", DynField::make(AgentAnyProtocolField(A::Pnl))},
        {"total_fees", DynField::make(AgentAnyProtocolField(A::TotalFees))},
        {"config_field",
         DynField::make(ConfigField(3, {TokenSymbol(sym("A")), WhitelistIndex{0}, TokenSymbolPair(sym("A"), sym("B")),
                                        TokenIdPair{{1}, {0}}, id("i"), IdentifierOrAddr::from_str(kAddress).value(),
                                        EthAddress::create(kAddress).value(), ArcStr("s \xc3\xa9"), NoneValue{}}))},
    };
    for (const auto& row : rows) {
        check_python_forms(row.name, [&](serde::Writer& w) { return serde::Serde<DynField>::write(w, row.field); },
                           read_field_debug, row.field->debug());
        // Equal, not only alike in debug text.
        DynField back;
        ASSERT_TRUE(serde::read_json_document(python_form(row.name, "json"),
                                              [&](serde::Reader& r) { return serde::Serde<DynField>::read(r, back); }));
        EXPECT_EQ(back, row.field) << row.name;
    }
}

// The registry holds the defaults, a common whitelist, one protocol using config_parser for both
// its parsers, and two agents. It is written whole, read back with read_new, and compared by debug
// text.
TEST(PythonForms, Registry) {
    SimulatorRegistry r = SimulatorRegistry::with_defaults();
    ASSERT_TRUE(set_common_whitelist(r, std::vector<std::string>{"WETH", "USDC"}));
    ASSERT_TRUE(r.add_protocol("pool", std::make_unique<ConfigFieldParser>(config_parser()),
                               std::make_unique<ConfigFieldParser>(config_parser())));
    ASSERT_TRUE(r.add_agent("alice"));
    ASSERT_TRUE(r.add_agent("bob"));
    check_python_forms(
        "registry", [&](serde::Writer& w) { return serde::Serde<SimulatorRegistry>::write(w, r); },
        [](serde::Reader& rd) {
            auto back = serde::Serde<SimulatorRegistry>::read_new(rd);
            return back ? back->debug() : "error: " + back.error().to_string();
        },
        r.debug());
}

}  // namespace
