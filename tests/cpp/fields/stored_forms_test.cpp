// Stored forms of the parsers and fields of this area, through their type-name families, in
// JSON and MessagePack (named and positional).
#include <gtest/gtest.h>

#include "fields/builtin_parsers.hpp"
#include "fields/config_parser.hpp"
#include "fields/types.hpp"
#include "helpers.hpp"
#include "serde/json_reader.hpp"
#include "serde/json_writer.hpp"
#include "serde/msgpack_reader.hpp"
#include "serde/msgpack_writer.hpp"

using namespace orv;
using namespace orv::fields;
using namespace orv::fields::testing;

namespace {

// Calls value() without a check, so it is only given literal names that are valid identifiers.
SimpleIdentifier id(std::string_view s) { return SimpleIdentifier::create(s).value(); }

// Calls value() without a check: writing to JSON text is expected to succeed for every parser and
// field given here.
std::string json_of_parser(const FieldParser& p) {
    return serde::to_json_text([&](serde::Writer& w) { return write_field_parser(w, p); }).value();
}
std::string json_of_field(const Field& f) {
    return serde::to_json_text([&](serde::Writer& w) { return write_field(w, f); }).value();
}

// The parser read back, or the reading error's text.
std::unique_ptr<FieldParser> parser_from(std::string_view text, std::string* error = nullptr) {
    std::unique_ptr<FieldParser> out;
    auto st = serde::read_json_document(text, [&](serde::Reader& r) -> serde::Status {
        out = ORV_TRY(read_field_parser(r));
        return {};
    });
    if (!st && error) *error = st.error().to_string();
    return out;
}
// Callers check has_value() on the result. The error text is stored only when an error pointer is
// given.
DynField field_from(std::string_view text, std::string* error = nullptr) {
    DynField out;
    auto st = serde::read_json_document(text, [&](serde::Reader& r) { return serde::Serde<DynField>::read(r, out); });
    if (!st && error) *error = st.error().to_string();
    return out;
}
ConfigFieldParser config_parser() {
    using T = ConfigFieldParameterType;
    // The parser has whitelist positions USDC 0 and WETH 1, and two fields: dex_spot at index 0
    // with no options, and total_volume at index 1 with one positional Token.
    return ConfigFieldParser({ConfigFieldComponent{whitelist({"USDC", "WETH"})}},
                             {{id("dex_spot"), {}}, {id("total_volume"), {{T::Token, id("token"), true}}}});
}

TEST(StoredForms, WrittenShapes) {
    struct Row {
        std::string json;
        std::string expected;
    };
    // y is inserted before x, but the JSON lists ["x","y"], so a variable set is written in sorted
    // order.
    AgentVariableParser::Variables vars;
    vars[id("alice")].insert(id("y"));
    vars[id("alice")].insert(id("x"));
    const std::string addr = "0xAbCdEf0123456789aBcDeF0123456789AbCdEf01";
    // Every value is written externally tagged by its type name. A unit parser writes null, while
    // a parser with no fields writes an empty object. ConfigFieldParser with no fields leaves out
    // the "fields" key. A whitelist position is written as a two-element array ending in null.
    // Variants that carry no data, such as Pnl, LastUpdate and None, are written as bare strings.
    const std::vector<Row> rows = {
        {json_of_parser(CommonFieldParser(whitelist({"USDC", "WETH"}))), R"({"CommonFieldParser":{"whitelist":["USDC","WETH"]}})"},
        {json_of_parser(EmptyFieldParser{}), R"({"EmptyFieldParser":null})"},
        {json_of_parser(GlobalFieldParser{}), R"({"GlobalFieldParser":{}})"},
        {json_of_parser(AgentAnyProtocolFieldParser{}), R"({"AgentAnyProtocolFieldParser":{"whitelist":[]}})"},
        {json_of_parser(AgentVariableParser(vars)), R"({"AgentVariableParser":{"variables":{"alice":["x","y"]}}})"},
        {json_of_parser(config_parser()),
         R"({"ConfigFieldParser":{"components":[{"TokenWhitelist":["USDC","WETH"]}],"fields":[["dex_spot",[]],["total_volume",[{"type":"Token","name":"token","positional":true}]]]}})"},
        {json_of_parser(ConfigFieldParser{}), R"({"ConfigFieldParser":{"components":[]}})"},
        {json_of_field(CommonField(TokenIdPair{{0}, {1}})),
         R"({"CommonField":{"MarketSpot":{"pair":{"base":[0,null],"quote":[1,null]}}}})"},
        {json_of_field(AgentAnyProtocolField(AgentAnyProtocolField::Variant::Pnl)), R"({"AgentAnyProtocolField":"Pnl"})"},
        {json_of_field(AgentAnyProtocolField::wallet_holdings({2})),
         R"({"AgentAnyProtocolField":{"WalletHoldings":{"token":[2,null]}}})"},
        {json_of_field(GlobalField(GlobalField::Variant::LastUpdate)), R"({"GlobalField":"LastUpdate"})"},
        {json_of_field(AgentVariable(id("x"))), R"({"AgentVariable":"x"})"},
        {json_of_field(ConfigField(3, {WhitelistIndex{0}, NoneValue{}})),
         R"({"ConfigField":{"index":3,"options":[{"TokenId":[0,null]},"None"]}})"},
        {json_of_field(ConfigField(
             0, {TokenSymbol(sym("A")), TokenSymbolPair(sym("A"), sym("B")), TokenIdPair{{1}, {0}}, id("i"),
                 IdentifierOrAddr::from_str(addr).value(), EthAddress::create(addr).value(), ArcStr("s")})),
         R"({"ConfigField":{"index":0,"options":[{"Token":"A"},{"TokenPair":"A/B"},{"TokenIdPair":{"base":[1,null],"quote":[0,null]}},{"Identifier":"i"},{"IdentifierOrAddress":")" +
             addr + R"("},{"Address":")" + addr + R"("},{"String":"s"}]}})"},
    };
    for (const auto& row : rows) EXPECT_EQ(row.json, row.expected);
}

TEST(StoredForms, JsonRoundTrips) {
    const std::string addr = "0xAbCdEf0123456789aBcDeF0123456789AbCdEf01";
    // The last ConfigField holds every option kind, including a symbol with a blank, an empty
    // string, a position and a None. No parser takes part here, so index 7 and position 2 are not
    // checked against anything.
    const std::vector<DynField> fields = {
        DynField::make(CommonField(TokenIdPair{{4}, {1}})),
        DynField::make(GlobalField(GlobalField::Variant::CurrentTime)),
        DynField::make(AgentVariable(id("v"))),
        DynField::make(AgentAnyProtocolField::wallet_holdings({3})),
        DynField::make(AgentAnyProtocolField(AgentAnyProtocolField::Variant::TotalFees)),
        DynField::make(ConfigField(7, {TokenSymbol(sym("A b")), TokenSymbolPair(sym("A"), sym("B")),
                                       TokenIdPair{{1}, {0}}, IdentifierOrAddr::from_str("who").value(),
                                       IdentifierOrAddr::from_str(addr).value(), EthAddress::create(addr).value(),
                                       ArcStr(""), NoneValue{}, WhitelistIndex{2}, id("i")})),
    };
    for (const DynField& f : fields) {
        const std::string text = json_of_field(*f);
        std::string error;
        const DynField back = field_from(text, &error);
        ASSERT_TRUE(back.has_value()) << text << ": " << error;
        // Both equality and the debug form are compared, so a read that differs only in what the
        // debug form shows is still caught.
        EXPECT_EQ(back, f) << text;
        EXPECT_EQ(back->debug(), f->debug());
    }
    AgentVariableParser::Variables vars;
    vars[id("alice")].insert(id("x"));
    // bob is given an empty variable set, so an agent with no variables must survive the round
    // trip.
    vars[id("bob")];
    // The vector is built in a lambda that is called at once, because an initializer list only
    // gives const elements, which cannot be moved into unique_ptr slots.
    const std::vector<std::unique_ptr<FieldParser>> parsers = [&] {
        std::vector<std::unique_ptr<FieldParser>> v;
        v.push_back(std::make_unique<CommonFieldParser>(whitelist({"A", "B"})));
        v.push_back(std::make_unique<EmptyFieldParser>());
        v.push_back(std::make_unique<GlobalFieldParser>());
        v.push_back(std::make_unique<AgentVariableParser>(vars));
        v.push_back(std::make_unique<AgentAnyProtocolFieldParser>(whitelist({"A"})));
        v.push_back(std::make_unique<ConfigFieldParser>(config_parser()));
        return v;
    }();
    for (const auto& p : parsers) {
        const std::string text = json_of_parser(*p);
        auto back = parser_from(text);
        ASSERT_NE(back, nullptr) << text;
        // Parsers are compared through their type name and debug form.
        EXPECT_EQ(back->type_name(), p->type_name());
        EXPECT_EQ(back->debug(), p->debug());
    }
}

TEST(StoredForms, ReadingRules) {
    struct Row {
        std::string json;
        std::string expected;  // the debug form read, or "error: " + the reading error
    };
    auto parser_outcome = [](const std::string& json) {
        std::string e;
        auto p = parser_from(json, &e);
        return p ? p->debug() : "error: " + e;
    };
    auto field_outcome = [](const std::string& json) {
        std::string e;
        auto f = field_from(json, &e);
        return f.has_value() ? f->debug() : "error: " + e;
    };
    // The rows fix the reading rules. "components" is required, while a missing "fields" reads as
    // empty. Unknown keys in GlobalFieldParser are ignored. EmptyFieldParser must be null.
    // Repeated whitelist symbols are kept as read. A slash or a double quote in a symbol is
    // refused. Option types use the Option<...> spelling. A parser must be an object with exactly
    // one key. For a repeated agent key, the later value is kept.
    const std::vector<Row> parser_rows = {
        {R"({"ConfigFieldParser":{"components":[]}})", "ConfigFieldParser { components: [], fields: [] }"},
        {R"({"ConfigFieldParser":{"fields":[]}})", "error: missing field `components` at line 1 column 34"},
        {R"({"GlobalFieldParser":{"anything":1}})", "GlobalFieldParser"},
        {R"({"EmptyFieldParser":null})", "EmptyFieldParser"},
        {R"({"EmptyFieldParser":{}})", "error: invalid type: map, expected unit struct EmptyFieldParser at line 1 column 22"},
        {R"({"CommonFieldParser":{"whitelist":["A","A"]}})",
         "CommonFieldParser { whitelist: Whitelist([TokenSymbol(ArcStr(\"A\")), TokenSymbol(ArcStr(\"A\"))]) }"},
        {R"({"CommonFieldParser":{"whitelist":["A/B"]}})",
         "error: [0]: does not match pattern /^[^/]+$/\n at line 1 column 40"},
        {R"({"CommonFieldParser":{"whitelist":["a\"b"]}})",
         "error: Token symbol a\"b cannot be used in metrics: metric text cannot hold a double quote at line 1 column 43"},
        {R"({"ConfigFieldParser":{"components":[],"fields":[["f",[{"type":"OptionalToken","name":"t","positional":true}]]]}})",
         "error: unknown variant `OptionalToken`, expected one of `Token`, `Option<Token>`, `TokenPair`, "
         "`Option<TokenPair>`, `Identifier`, `Option<Identifier>`, `IdentifierOrAddress`, "
         "`Option<IdentifierOrAddress>`, `Address`, `Option<Address>`, `String`, `Option<String>` at line 1 column 77"},
        {R"({"ConfigFieldParser":{"components":[],"fields":[["f",[{"type":"Option<Token>","name":"t","positional":true}]]]}})",
         "ConfigFieldParser { components: [], fields: [(Identifier(ArcStr(\"f\")), [ConfigFieldParserOption { type: "
         "Option<Token>, name: Identifier(ArcStr(\"t\")), positional: true }])] }"},
        {R"({"Unknown":null})",
         "error: unknown variant `Unknown`, expected one of `AgentAnyProtocolFieldParser`, `AgentVariableParser`, "
         "`CommonFieldParser`, `ConfigFieldParser`, `EmptyFieldParser`, `GlobalFieldParser` at line 1 column 10"},
        {R"("GlobalFieldParser")", "error: invalid type: string \"GlobalFieldParser\", expected dyn FieldParser at line 1 column 19"},
        {R"({"EmptyFieldParser":null,"EmptyFieldParser":null})", "error: trailing comma at line 1 column 25"},
        {R"({"AgentVariableParser":{"variables":{"a":["x","x"],"a":["y"]}}})",
         "AgentVariableParser { variables: {Identifier(ArcStr(\"a\")): {Identifier(ArcStr(\"y\"))}} }"},
    };
    for (const auto& row : parser_rows) EXPECT_EQ(parser_outcome(row.json), row.expected) << row.json;
    // ConfigField refuses a repeated key but ignores an unknown one. It also reads as a
    // two-element array. A position missing its null marker is refused. The empty object has no
    // tag, and an AgentVariable name must match the identifier pattern.
    const std::vector<Row> field_rows = {
        {R"({"ConfigField":{"index":1,"index":2,"options":[]}})", "error: duplicate field `index` at line 1 column 33"},
        {R"({"ConfigField":{"index":1,"note":"x","options":[]}})", "ConfigField { index: 1, options: [] }"},
        {R"({"ConfigField":[3,[]]})", "ConfigField { index: 3, options: [] }"},
        {R"({"ConfigField":[3]})", "error: invalid length 1, expected struct ConfigField with 2 elements at line 1 column 18"},
        {R"({"CommonField":{"MarketSpot":{"pair":{"base":[0],"quote":[1,null]}}}})",
         "error: invalid length 1, expected tuple struct WhitelistIndex with 2 elements at line 1 column 48"},
        {R"({"GlobalField":"LastUpdate"})", "LastUpdate"},
        {R"({})", "error: expected externally tagged dyn Field at line 1 column 2"},
        {R"({"AgentVariable":"9x"})", "error: [0]: does not match pattern /^[a-zA-Z_][a-zA-Z0-9_]*$/\n at line 1 column 21"},
    };
    for (const auto& row : field_rows) EXPECT_EQ(field_outcome(row.json), row.expected) << row.json;
}

// MessagePack, named and positional: every parser of a full registry and a field of each kind.
TEST(StoredForms, MessagePackRoundTrips) {
    SimulatorRegistry r = SimulatorRegistry::with_defaults();
    ASSERT_TRUE(set_common_whitelist(r, std::vector<std::string>{"WETH", "USDC"}));
    ASSERT_TRUE(r.add_protocol("pool", std::make_unique<ConfigFieldParser>(config_parser()),
                               std::make_unique<ConfigFieldParser>(config_parser())));
    ASSERT_TRUE(r.add_agent("alice"));
    ASSERT_TRUE(r.add_agent("bob"));
    // The full registry and each field are written and read back once with names and once
    // positionally. The same options are used for the registry and for every field.
    for (bool named : {true, false}) {
        serde::MsgpackOptions opts;
        opts.named = named;
        std::string bytes;
        serde::MsgpackWriter w(bytes, opts);
        ASSERT_TRUE(serde::Serde<SimulatorRegistry>::write(w, r));
        serde::MsgpackReader rd(bytes);
        auto back = serde::Serde<SimulatorRegistry>::read_new(rd);
        ASSERT_TRUE(back) << back.error().to_string();
        // The debug forms are compared first. The restored registry must then resolve each
        // reference exactly as the original does, including the whitelist positions.
        EXPECT_EQ(back->debug(), r.debug());
        // The restored registry resolves and writes as the original does.
        for (const char* ref : {"common.market_spot:{pair=\"USDC/WETH\"}", "alice.pool.total_volume:{WETH}",
                                "bob.all.wallet_holdings:{USDC}", "last_update"}) {
            EXPECT_EQ(resolved(*back, ref), resolved(r, ref)) << ref;
        }

        const std::vector<DynField> fields = {
            DynField::make(CommonField(TokenIdPair{{1}, {0}})),
            DynField::make(AgentAnyProtocolField::wallet_holdings({1})),
            DynField::make(ConfigField(1, {WhitelistIndex{1}, ArcStr("s"), NoneValue{}})),
            DynField::make(AgentVariable(id("v"))),
            DynField::make(GlobalField(GlobalField::Variant::LastUpdate)),
        };
        for (const DynField& f : fields) {
            std::string fb;
            serde::MsgpackWriter fw(fb, opts);
            ASSERT_TRUE(serde::Serde<DynField>::write(fw, f));
            serde::MsgpackReader fr(fb);
            DynField got;
            auto st = serde::Serde<DynField>::read(fr, got);
            ASSERT_TRUE(st) << f->debug() << ": " << st.error().to_string();
            EXPECT_EQ(got, f);
        }
    }
}

TEST(StoredForms, MessagePackUnitValues) {
    // The position marker and the empty parser are nil, not empty arrays.
    std::string bytes;
    serde::MsgpackWriter w(bytes, serde::MsgpackOptions{});
    ASSERT_TRUE(serde::Serde<WhitelistIndex>::write(w, WhitelistIndex{5}));
    // The exact bytes are compared, with the length passed explicitly.
    EXPECT_EQ(bytes, std::string("\x92\x05\xc0", 3));
    bytes.clear();
    ASSERT_TRUE(write_field_parser(w, EmptyFieldParser{}));
    // The literal is split so that the escape \xb0 does not absorb the E that follows, which is a
    // hex digit. The 19 bytes are 2 + the 16 letters of EmptyFieldParser + 1.
    EXPECT_EQ(bytes, std::string("\x81\xb0" "EmptyFieldParser" "\xc0", 19));
}

// Positions and indexes read from a stored document are only as good as the document: a field
// that names what its parser lacks is an error when written back or evaluated, never a read
// past the end.
TEST(StoredForms, RestoredFieldsOutOfRange) {
    // No common whitelist is set, so the whitelists of "all" and "common" stay empty, and any
    // position in them is out of range.
    SimulatorRegistry r = SimulatorRegistry::with_defaults();
    ASSERT_TRUE(r.add_agent("alice"));
    ASSERT_TRUE(r.add_protocol("pool", std::make_unique<ConfigFieldParser>(config_parser()),
                               std::make_unique<ConfigFieldParser>(config_parser())));
    struct Row {
        std::string field_json;
        std::string protocol;
        std::string error;
    };
    // Each stored field reads without error and only fails when written under alice: index 99
    // beyond two fields; the largest 64-bit unsigned position, reported with its option name;
    // total_volume given no options while it takes 1; and position 4 in an empty whitelist.
    const std::vector<Row> rows = {
        {R"({"ConfigField":{"index":99,"options":[]}})", "pool", "Field index 99 lies outside the fields of ConfigFieldParser"},
        {R"({"ConfigField":{"index":1,"options":[{"TokenId":[18446744073709551615,null]}]}})", "pool",
         "Token position 18446744073709551615 of token lies outside the whitelist of ConfigFieldParser"},
        {R"({"ConfigField":{"index":1,"options":[]}})", "pool", "Field total_volume takes 1 options, the field holds 0"},
        {R"({"AgentAnyProtocolField":{"WalletHoldings":{"token":[4,null]}}})", "all",
         "Token position 4 lies outside the whitelist of AgentAnyProtocolFieldParser"},
    };
    for (const auto& row : rows) {
        std::string e;
        const DynField f = field_from(row.field_json, &e);
        ASSERT_TRUE(f.has_value()) << e;
        auto text = r.to_text(AgentProtocolField{f, IdentifierOrAddr(id(row.protocol)), id("alice")});
        ASSERT_FALSE(text) << row.field_json;
        EXPECT_EQ(text.error().to_string(), row.error);
    }
    // Base 0 and quote 7 both lie outside the empty common whitelist. The error names position 0,
    // so the base is checked first and checking stops at the first failure.
    const DynField spot = field_from(R"({"CommonField":{"MarketSpot":{"pair":{"base":[0,null],"quote":[7,null]}}}})");
    EXPECT_EQ(r.to_text(ProtocolField{spot, IdentifierOrAddr(id("common"))}).error().to_string(),
              "Token position 0 lies outside the whitelist of CommonFieldParser");
}

TEST(StoredForms, RegistryJson) {
    SimulatorRegistry r = SimulatorRegistry::with_defaults();
    ASSERT_TRUE(r.add_agent("alice"));
    const std::string text = serde::to_json_text([&](serde::Writer& w) { return serde::Serde<SimulatorRegistry>::write(w, r); }).value();
    // The parsers map keeps the entry order all, variables, common, rather than sorting its keys.
    // Each entry writes "agent" before "protocol".
    EXPECT_EQ(text,
              R"({"base_parser":{"GlobalFieldParser":{}},"agents":["alice"],"parsers":{"all":{"agent":{"AgentAnyProtocolFieldParser":{"whitelist":[]}},"protocol":{"EmptyFieldParser":null}},"variables":{"agent":{"AgentVariableParser":{"variables":{}}},"protocol":{"EmptyFieldParser":null}},"common":{"agent":{"EmptyFieldParser":null},"protocol":{"CommonFieldParser":{"whitelist":[]}}}}})");
    std::optional<SimulatorRegistry> back;
    ASSERT_TRUE(serde::read_json_document(text, [&](serde::Reader& rd) -> serde::Status {
        back.emplace(ORV_TRY(serde::Serde<SimulatorRegistry>::read_new(rd)));
        return {};
    }));
    EXPECT_EQ(back->debug(), r.debug());
    std::optional<SimulatorRegistry> missing;
    // base_parser is missing. The error is reported at column 26, the closing brace of the
    // 26-character text, where the missing field is found.
    auto st = serde::read_json_document(R"({"agents":[],"parsers":{}})", [&](serde::Reader& rd) -> serde::Status {
        missing.emplace(ORV_TRY(serde::Serde<SimulatorRegistry>::read_new(rd)));
        return {};
    });
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().to_string(), "missing field `base_parser` at line 1 column 26");
}

// A protocol key of the registry is made a name as soon as it is read: a bad one is reported at
// its own closing quote, before its value is looked at and before the registry ends.
TEST(StoredForms, RegistryKeysAreReadWhereTheyStand) {
    // Returns an empty string when the registry reads without error, and otherwise the error text.
    auto error_of = [](const std::string& text) {
        std::optional<SimulatorRegistry> read;
        auto st = serde::read_json_document(text, [&](serde::Reader& rd) -> serde::Status {
            read.emplace(ORV_TRY(serde::Serde<SimulatorRegistry>::read_new(rd)));
            return {};
        });
        return st ? std::string() : st.error().to_string();
    };
    // head ends just after the opening brace of the parsers map, so the first key's opening quote
    // is at column head.size()+1.
    const std::string head = R"({"base_parser":{"GlobalFieldParser":{}},"agents":[],"parsers":{)";
    const std::string entry = R"({"agent":{"EmptyFieldParser":null},"protocol":{"EmptyFieldParser":null}})";
    // The expected message is taken from IdentifierOrAddr itself, so this test checks only where
    // the error is reported, not its wording.
    const std::string bad_name = IdentifierOrAddr::from_str("1a").error().to_string();
    // The key "1a" takes 4 characters, so its closing quote is at column head.size()+4.
    const std::string at_key = " at line 1 column " + std::to_string(head.size() + 4);
    // The value 5 is not a valid entry, but the bad key is reported first, at its closing quote.
    EXPECT_EQ(error_of(head + R"("1a":5}})"), bad_name + at_key);
    EXPECT_EQ(error_of(head + R"("1a":)" + entry + R"(,"ok":)" + entry + "}}"), bad_name + at_key);
    // The bad key follows a valid entry. Its closing quote is at head.size() + 5 for "ok": +
    // entry.size() + 7 for the comma and the six-character "0x12".
    EXPECT_EQ(error_of(head + R"("ok":)" + entry + R"(,"0x12":)" + entry + "}}"),
              IdentifierOrAddr::from_str("0x12").error().to_string() + " at line 1 column " +
                  std::to_string(head.size() + 5 + entry.size() + 7));
    // A valid name with a valid entry gives no error, so the failing rows are failing only because
    // of their keys.
    EXPECT_EQ(error_of(head + R"("ok":)" + entry + "}}"), "");
}

}  // namespace
