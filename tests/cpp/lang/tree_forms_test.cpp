// Stored forms of expression trees, conditions and resolved fields, in JSON and MessagePack.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lang/check.hpp"
#include "lang/grammar.hpp"
#include "lang_support.hpp"
#include "serde/msgpack_reader.hpp"

namespace orv::lang {
namespace {

using testing::field_of;
using testing::json_of;
using testing::read_error;
using testing::sample_sealed;

// local(name) is a numeric reference to a function argument or local name. lit wraps a signed
// integer as a Decimal literal.
NumExpr local(const char* name) { return num_identifier(Identifier{LocalName{name}}); }
NumExpr lit(std::int64_t v) { return num_literal(Decimal::from_i64(v)); }

template <class T>
T json_round_trip(const T& v) {
    // The value is written to JSON and read back. On a failure this records a test failure and
    // returns a default T, so the caller's equality check fails too.
    auto text = serde::to_json(v);
    EXPECT_TRUE(text);
    auto back = serde::from_json<T>(*text);
    EXPECT_TRUE(back) << *text << ": " << (back ? "" : back.error().to_string());
    return back ? std::move(back).value() : T{};
}

template <class T>
T msgpack_round_trip(const T& v, bool named) {
    // Works like json_round_trip. named chooses between struct members written by name and by
    // position.
    auto bytes = serde::to_msgpack(v, serde::MsgpackOptions{.named = named});
    EXPECT_TRUE(bytes);
    auto back = serde::decode_msgpack<T>(*bytes);
    EXPECT_TRUE(back) << (back ? "" : back.error().to_string());
    return back ? std::move(back).value() : T{};
}

// A tree holding every node kind, the ones no condition text makes among them (Ne, Call1, Field,
// Local, a NaN literal, a call without arguments, every bound).
BoolExpr every_kind(const SealedParameters& params) {
    // field_of fails the test if a text does not resolve. These texts rely on sample_sealed
    // whitelisting ETH and USDC and holding the agent alice.
    const SimulationField spot = field_of(params, "common.market_spot:{pair=\"ETH/USDC\"}");
    const SimulationField holding = field_of(params, "alice.all.wallet_holdings:{token=\"USDC\"}");
    auto window = [](BoundExpr b, BoundExpr e) { return Window{std::move(b), std::move(e)}; };
    // This aggregates the square root of the spot price from five minutes before the current time
    // up to an exact time of NaN.
    NumExpr agg = num_aggregation(
        "mean", VecExpr{VecExpr::Call1{"sqrt", Identifier{spot}}},
        window(BoundExpr{BoundExpr::DelayedCurrentTime{TimeExpr{TimeExpr::Unit::Minutes, -5}}},
               BoundExpr{BoundExpr::ExactTime{Decimal::nan()}}));
    // The second aggregation takes the two remaining bounds, so all four BoundExpr alternatives
    // appear in the tree.
    NumExpr agg2 = num_aggregation("sum", VecExpr{VecExpr::OfIdentifier{Identifier{holding}}},
                                   window(BoundExpr{BoundExpr::LastUpdate{}}, BoundExpr{BoundExpr::CurrentTime{}}));
    // The tree is (1 - x) / NaN raised to f() * g(-3, agg). It covers Sub, Div, Pow, Mul, calls
    // with zero and two arguments, a local name and a NaN literal.
    NumExpr arith = num_binary<NumKind::Pow>(
        num_binary<NumKind::Div>(num_binary<NumKind::Sub>(lit(1), local("x")), num_literal(Decimal::nan())),
        num_binary<NumKind::Mul>(num_call("f", {}), num_call("g", {lit(-3), agg})));
    // Or, And, Ne, Not, Le and a boolean literal. num_unchecked makes an unresolved "a.b" at
    // position 7, with one positional option and one named option.
    return logic<BoolKind::Or>(
        logic<BoolKind::And>(compare<BoolKind::Ne>(arith, agg2), bool_not(bool_literal(false))),
        compare<BoolKind::Le>(num_unchecked("a.b", 7, {{OptionName::positional(), OptionValue{"500"}},
                                                      {OptionName::named("base"), OptionValue{"ETH"}}}),
                              num_binary<NumKind::Add>(lit(2), lit(3))));
}

TEST(TreeForms, EveryNodeKindRoundTrips) {
    const SealedParameters params = sample_sealed();
    const BoolExpr tree = every_kind(params);
    // Both MessagePack modes, positional and named, must restore the same tree as JSON does.
    EXPECT_EQ(json_round_trip(tree), tree);
    EXPECT_EQ(msgpack_round_trip(tree, false), tree);
    EXPECT_EQ(msgpack_round_trip(tree, true), tree);
    // A condition pairs the tree with the signature of the parameters it was built against.
    const Condition condition{tree, params.signature()};
    EXPECT_EQ(json_round_trip(condition), condition);
    // The two custom functions cover the statement kinds Return and IfElse.
    for (const CustomFunction& f : {params.custom_functions().at("double"), params.custom_functions().at("pick")}) {
        EXPECT_EQ(json_round_trip(f), f);
        EXPECT_EQ(msgpack_round_trip(f, false), f);
    }
}

TEST(TreeForms, JsonShapes) {
    // Externally tagged, operands in arrays, literals as text, payload-free bounds as names.
    auto parsed = parse_metric_expression("a.b + 1 > 2 AND NOT f() = 0");
    ASSERT_TRUE(parsed);
    // Each node is a one-key object naming its kind. Binary operands sit in a two-element array,
    // Not holds its operand directly, Call holds [name, arguments] and literals are strings. The
    // unchecked identifier records position 0 here.
    EXPECT_EQ(json_of(*parsed),
              R"({"And":[{"Gt":[{"Add":[{"Identifier":{"Unchecked":{"name":"a.b","options":[],"position":0}}},)"
              R"({"Literal":"1"}]},{"Literal":"2"}]},{"Not":{"Eq":[{"Call":["f",[]]},{"Literal":"0"}]}}]})");
    // The two spellings of a power make one node and one form.
    auto caret = parse_metric_expression("2 ^ 3 > 0");
    auto stars = parse_metric_expression("2 ** 3 > 0");
    ASSERT_TRUE(caret && stars);
    // Equal trees imply equal JSON, so "^" and "**" leave no trace of which spelling was parsed.
    EXPECT_EQ(*caret, *stars);
    EXPECT_EQ(json_of(*caret), json_of(*stars));
    // NaN is written as the text "NaN".
    EXPECT_EQ(json_of(num_literal(Decimal::nan())), R"({"Literal":"NaN"})");
    EXPECT_EQ(json_of(Window{BoundExpr{BoundExpr::LastUpdate{}}, BoundExpr{BoundExpr::CurrentTime{}}}),
              R"({"begin":"LastUpdate","end":"CurrentTime"})");
    EXPECT_EQ(json_of(BoundExpr{BoundExpr::DelayedCurrentTime{TimeExpr{TimeExpr::Unit::Days, 1}}}),
              R"({"DelayedCurrentTime":{"Days":1}})");
    EXPECT_EQ(json_of(TimeExpr{TimeExpr::Unit::Days, 1}), R"({"Days":1})");
    EXPECT_EQ(json_of(Identifier{LocalName{"x"}}), R"({"Local":"x"})");
    // Options are written as pairs: the name as "Positional" or {"Named": k}, and the value tagged
    // "String".
    EXPECT_EQ(json_of(RawIdentifier{"p.m", {{OptionName::positional(), OptionValue{"a"}}, {OptionName::named("k"), OptionValue{"v"}}}, 3}),
              R"({"name":"p.m","options":[["Positional",{"String":"a"}],[{"Named":"k"},{"String":"v"}]],"position":3})");
    // A signature is written as a plain JSON number, unlike the padded hexadecimal of its text
    // form.
    EXPECT_EQ(json_of(Signature{31}), "31");
    // An uninitialised state is written as its raw text under "Uninit".
    EXPECT_EQ(json_of(ConditionState{RawCondition{ArcStr("x > 1")}}), R"({"Uninit":"x > 1"})");
}

TEST(TreeForms, ReadingAcceptsTheOtherInputForms) {
    // A unit variant also as {"Name": null}; decimals from text with separators, "nan" in any
    // case, numbers; a float beyond the decimal range is refused (not read as the absent number).
    auto read_bound = [](std::string_view text) { return serde::from_json<BoundExpr>(text); };
    EXPECT_EQ(*read_bound(R"({"CurrentTime":null})"), BoundExpr{BoundExpr::CurrentTime{}});
    // std::get<3> selects ExactTime, the fourth alternative, whose Decimal member is named years.
    // The separator in "1_000" is ignored, giving 1000.
    EXPECT_EQ(std::get<3>(read_bound(R"({"ExactTime":"1_000"})")->v).years, Decimal::from_u64(1000));
    EXPECT_TRUE(std::get<3>(read_bound(R"({"ExactTime":"nan"})")->v).years.is_nan());
    // 1e40 is beyond the Decimal range, so it is refused instead of becoming NaN.
    EXPECT_EQ(read_bound(R"({"ExactTime":1e40})").error().to_string(),
              "invalid value: floating point `1e40`, expected a Decimal type representing a fixed-point number at line "
              "1 column 17");
    // A JSON float 1.5 reads as exactly the Decimal parsed from "1.5".
    EXPECT_EQ(std::get<3>(read_bound(R"({"ExactTime":1.5})")->v).years, *Decimal::parse("1.5"));
    auto literal = serde::from_json<NumExpr>(R"({"Literal":-7})");
    ASSERT_TRUE(literal);
    EXPECT_EQ(*literal, lit(-7));
    // A condition: array form, and unknown keys of any shape skipped.
    const std::string tree = R"({"Literal":true})";
    // The array form lists members in declaration order: the tree first, then the signature.
    auto from_array = serde::from_json<Condition>("[" + tree + ",5]");
    ASSERT_TRUE(from_array);
    EXPECT_EQ(from_array->parameter_signature, Signature{5});
    // The unknown keys "x" and "z", holding a nested array and null, are skipped. An empty error
    // string means the read succeeded.
    EXPECT_EQ(read_error<Condition>(R"({"x":[{"y":1}],"tree":)" + tree + R"(,"parameter_signature":5,"z":null})"), "");
    // States: a raw text stays as written; an initialised one is shared by copies.
    auto uninit = serde::from_json<ConditionState>(R"({"Uninit":"  x >1 "})");
    ASSERT_TRUE(uninit && uninit->raw());
    // The raw text keeps its leading and trailing spaces. Reading does not parse or normalise it.
    EXPECT_EQ(uninit->raw()->text, "  x >1 ");
    auto init = serde::from_json<ConditionState>(R"({"Init":{"condition":{"tree":)" + tree +
                                                 R"(,"parameter_signature":9},"fields":[]}})");
    ASSERT_TRUE(init && init->initialized());
    // The copy's initialized() equals the original's, which is how this test checks that the
    // initialised condition is shared rather than duplicated.
    const ConditionState copy = *init;
    EXPECT_EQ(copy.initialized(), init->initialized());
    EXPECT_EQ(json_round_trip(*init), *init);
}

TEST(TreeForms, ReadingFaults) {
    struct Case {
        std::string text;
        std::string error;
    };
    const Case bool_cases[] = {
        {R"({"Eq":[{"Literal":"1"}]})", "invalid length 1, expected tuple variant BoolExpr::Eq with 2 elements at line 1 column 23"},
        {R"({"Eq":5})", "invalid type: integer `5`, expected tuple variant BoolExpr::Eq at line 1 column 7"},
        {R"({"Nope":1})", "unknown variant `Nope`, expected one of `Eq`, `Ne`, `Lt`, `Le`, `Gt`, `Ge`, `And`, `Or`, `Not`, `Literal` at line 1 column 7"},
        {R"({"Literal":1})", "invalid type: integer `1`, expected a boolean at line 1 column 12"},
        {R"({"Eq":[{"Literal":"1"},{"Literal":"2"},{"Literal":"3"}]})", "trailing characters at line 1 column 40"},
    };
    // Column numbers are where the reader stopped. A third Eq operand is not a length error: after
    // two operands the reader expects the array to close, and reports trailing characters at
    // column 40, where the third begins.
    for (const Case& c : bool_cases) EXPECT_EQ(read_error<BoolExpr>(c.text), c.error) << c.text;
    const Case num_cases[] = {
        {R"({"Aggregation":["mean",{"Identifier":{"Local":"x"}}]})",
         "invalid length 2, expected tuple variant NumExpr::Aggregation with 3 elements at line 1 column 52"},
        {R"({"Literal":true})", "invalid type: boolean `true`, expected a Decimal type representing a fixed-point number at line 1 column 15"},
        {R"({"Literal":"x1"})", "invalid value: string \"x1\", expected a Decimal type representing a fixed-point number at line 1 column 15"},
        {R"("Literal")", "invalid type: unit variant, expected newtype variant at line 1 column 9"},
        {R"({"Call":["f",5]})", "invalid type: integer `5`, expected a sequence at line 1 column 14"},
        {R"({"Call":[1,[]]})", "invalid type: integer `1`, expected a string at line 1 column 10"},
        {R"({"Identifier":"Local"})", "invalid type: unit variant, expected newtype variant at line 1 column 21"},
        {R"({"Identifier":{"Unchecked":{"name":"a","position":0}}})", "missing field `options` at line 1 column 52"},
        {R"({"Identifier":{"Unchecked":{"name":"a","options":[["Positional"]],"position":0}}})",
         "invalid length 1, expected a tuple of size 2 at line 1 column 64"},
        {R"({"Identifier":{"Unchecked":{"name":"a","options":[["Named",{"String":"v"}]],"position":0}}})",
         "invalid type: unit variant, expected newtype variant at line 1 column 58"},
        {R"({"Identifier":{"Unchecked":{"name":"a","options":[[{"Named":"k"},{"Str":"v"}]],"position":0}}})",
         "unknown variant `Str`, expected `String` at line 1 column 71"},
        {R"({"Identifier":{"Unchecked":{"name":"a","options":[],"position":-1}}})",
         "invalid value: integer `-1`, expected usize at line 1 column 65"},
    };
    // Each nesting level reports its own expectation. A string literal must parse as a Decimal, an
    // option value must be tagged "String", and a position must be a non-negative usize.
    for (const Case& c : num_cases) EXPECT_EQ(read_error<NumExpr>(c.text), c.error) << c.text;
    // Call1 needs both a function name and an argument.
    EXPECT_EQ(read_error<VecExpr>(R"({"Call1":["f"]})"), "invalid length 1, expected tuple variant VecExpr::Call1 with 2 elements at line 1 column 14");
    EXPECT_EQ(read_error<Statement>(R"({"IfElse":[{"Literal":true},[]]})"),
              "invalid length 2, expected tuple variant Statement::IfElse with 3 elements at line 1 column 31");
    EXPECT_EQ(read_error<Statement>(R"({"Assign":["x"]})"), "invalid length 1, expected tuple variant Statement::Assign with 2 elements at line 1 column 15");
    EXPECT_EQ(read_error<BoundExpr>(R"("ExactTime")"), "invalid type: unit variant, expected newtype variant at line 1 column 11");
    EXPECT_EQ(read_error<BoundExpr>(R"({"ExactTime":true})"),
              "invalid type: boolean `true`, expected a Decimal type representing a fixed-point number at line 1 column 17");
    EXPECT_EQ(read_error<BoundExpr>(R"("currentTime")"),
              "unknown variant `currentTime`, expected one of `LastUpdate`, `CurrentTime`, `DelayedCurrentTime`, `ExactTime` at line 1 column 13");
    // TimeExpr is a one-key object. A second key is refused at column 9, right after the first
    // value.
    EXPECT_EQ(read_error<TimeExpr>(R"({"Days":1,"Weeks":2})"), "expected value at line 1 column 9");
    EXPECT_EQ(read_error<Window>(R"({"begin":"CurrentTime"})"), "missing field `end` at line 1 column 23");
    EXPECT_EQ(read_error<CustomFunction>(R"({"name":"f","args":"x","statements":[]})"),
              "invalid type: string \"x\", expected a sequence at line 1 column 22");
    // Conditions and their states.
    const std::string tree = R"({"Literal":true})";
    // Missing members are reported in declaration order: tree before parameter_signature.
    EXPECT_EQ(read_error<Condition>("{}"), "missing field `tree` at line 1 column 2");
    EXPECT_EQ(read_error<Condition>(R"({"parameter_signature":1})"), "missing field `tree` at line 1 column 25");
    EXPECT_EQ(read_error<Condition>(R"({"tree":)" + tree + "}"), "missing field `parameter_signature` at line 1 column 25");
    // A repeated key is refused rather than overwriting the first value.
    EXPECT_EQ(read_error<Condition>(R"({"tree":)" + tree + R"(,"tree":)" + tree + "}"), "duplicate field `tree` at line 1 column 31");
    EXPECT_EQ(read_error<Condition>("[" + tree + "]"), "invalid length 1, expected struct Condition with 2 elements at line 1 column 18");
    // The signature is a u64, so negative numbers and fractions are refused at their position.
    EXPECT_EQ(read_error<Condition>(R"({"tree":)" + tree + R"(,"parameter_signature":-1})"),
              "invalid value: integer `-1`, expected u64 at line 1 column 49");
    EXPECT_EQ(read_error<Condition>(R"({"tree":)" + tree + R"(,"parameter_signature":1.5})"),
              "invalid type: floating point `1.5`, expected u64 at line 1 column 50");
    // A state is either Uninit or Init. An Uninit state must hold a string.
    EXPECT_EQ(read_error<ConditionState>(R"({"Other":1})"), "unknown variant `Other`, expected `Uninit` or `Init` at line 1 column 8");
    EXPECT_EQ(read_error<ConditionState>(R"({"Uninit":1})"), "invalid type: integer `1`, expected a string at line 1 column 11");
    EXPECT_EQ(read_error<RequiredMetric>(R"({"Scalar":1})"), "unknown variant `Scalar`, expected `Instant` or `Timeseries` at line 1 column 9");
    // Missing members are named even when the given ones are correct.
    EXPECT_EQ(read_error<InitializedCondition>(R"({"fields":[]})"), "missing field `condition` at line 1 column 13");
}

// Resolved fields: struct variants, members field, protocol, agent in that order.
TEST(FieldForms, SimulationField) {
    const SealedParameters params = sample_sealed();
    const SimulationField spot = field_of(params, "common.market_spot:{pair=\"ETH/USDC\"}");
    const SimulationField holding = field_of(params, "alice.all.net_position");
    const SimulationField now = field_of(params, "current_time");
    // The form is layered: the SimulationField variant, then a struct whose field member is itself
    // a tagged variant, down to the unit name CurrentTime.
    EXPECT_EQ(json_of(now), R"({"BaseField":{"field":{"GlobalField":"CurrentTime"}}})");
    EXPECT_EQ(json_of(holding),
              R"({"AgentProtocolField":{"field":{"AgentAnyProtocolField":"NetPosition"},"protocol":"all","agent":"alice"}})");
    // Each field survives JSON and both MessagePack modes unchanged.
    for (const SimulationField& f : {spot, holding, now}) {
        EXPECT_EQ(json_round_trip(f), f);
        EXPECT_EQ(msgpack_round_trip(f, false), f);
        EXPECT_EQ(msgpack_round_trip(f, true), f);
    }
    // Array form in member order; an address protocol is written as its text.
    const std::string global = R"({"GlobalField":"LastUpdate"})";
    const std::string address = "0x" + std::string(40, 'a');
    // ProtocolField is read from an array in member order, [field, protocol].
    auto from_array = serde::from_json<SimulationField>(R"({"ProtocolField":[)" + global + ",\"" + address + "\"]}");
    ASSERT_TRUE(from_array);
    EXPECT_EQ(from_array->protocol()->as_str(), address);
    // It is written back in object form, with the address as plain text.
    EXPECT_EQ(json_of(*from_array), R"({"ProtocolField":{"field":)" + global + R"(,"protocol":")" + address + R"("}})");
    struct Case {
        std::string text;
        std::string error;
    } cases[] = {
        {R"("BaseField")", "invalid type: unit variant, expected struct variant at line 1 column 11"},
        {R"({"baseField":{}})", "unknown variant `baseField`, expected one of `BaseField`, `ProtocolField`, `AgentProtocolField` at line 1 column 12"},
        {R"({"ProtocolField":{"protocol":"p"}})", "missing field `field` at line 1 column 33"},
        {R"({"AgentProtocolField":{"field":)" + global + "}}", "missing field `protocol` at line 1 column 60"},
        {R"({"ProtocolField":[)" + global + "]}", "invalid length 1, expected struct variant SimulationField::ProtocolField with 2 elements at line 1 column 47"},
        {R"({"ProtocolField":["p",)" + global + "]}", "invalid type: string \"p\", expected dyn Field at line 1 column 21"},
        {R"({"BaseField":{"field":)" + global + R"(,"x":[1,{"y":2}]}})", ""},
        {R"({"BaseField":5})", "invalid type: integer `5`, expected struct variant SimulationField::BaseField at line 1 column 14"},
        {R"({"AgentProtocolField":{"field":)" + global + R"(,"protocol":"p","agent":"1x"}})",
         "[0]: does not match pattern /^[a-zA-Z_][a-zA-Z0-9_]*$/\n at line 1 column 87"},
        {R"({"ProtocolField":{"field":)" + global + R"(,"protocol":"0x12"}})",
         "The address 0x12 should be a valid crypto address (^0x[0-9a-fA-F]{40}$) at line 1 column 72"},
        {R"({"BaseField":{"field":{"NoSuchField":null}}})", "unknown variant `NoSuchField`, expected one of `AgentAnyProtocolField`, `AgentVariable`, `CommonField`, `ConfigField`, `GlobalField` at line 1 column 36"},
    };
    // Values are checked while reading. The agent "1x" fails the identifier pattern, "0x12" fails
    // the address check, and unknown extra keys inside BaseField are skipped.
    for (const Case& c : cases) EXPECT_EQ(read_error<SimulationField>(c.text), c.error) << c.text;
}

TEST(FieldForms, MessagePackTaggedFormsOfAField) {
    const SealedParameters params = sample_sealed();
    const SimulationField holding = field_of(params, "alice.all.net_position");
    // {"AgentProtocolField": [field, "all", "alice"]}, the field as its one-entry map.
    auto bytes = serde::to_msgpack(holding);
    ASSERT_TRUE(bytes);
    // 0x81 is a MessagePack map with one entry: the variant's name mapped to its members.
    EXPECT_EQ(static_cast<unsigned char>((*bytes)[0]), 0x81u);
    // The variant named by its index and a member by its position read the same value.
    std::string by_index = *bytes;
    // This replaces the map key, a string header byte plus the 18 characters of the name, with the
    // single integer 2. That is AgentProtocolField's index in the order BaseField, ProtocolField,
    // AgentProtocolField.
    by_index.replace(1, 1 + std::string("AgentProtocolField").size(), std::string(1, '\x02'));
    auto back = serde::decode_msgpack<SimulationField>(by_index);
    ASSERT_TRUE(back) << back.error().to_string();
    EXPECT_EQ(*back, holding);
    // A bare 9-byte MessagePack string "BaseField" is a unit-variant form. BaseField needs struct
    // contents, so it is refused.
    auto bare = serde::decode_msgpack<SimulationField>(std::string("\xa9" "BaseField", 10));
    ASSERT_FALSE(bare);
    EXPECT_EQ(bare.error().message, "invalid type: unit variant, expected struct variant");
    // The map {3: []} names variant index 3, which lies past the three variants.
    auto too_big = serde::decode_msgpack<SimulationField>(std::string("\x81\x03\x90", 3));
    ASSERT_FALSE(too_big);
    EXPECT_EQ(too_big.error().message, "invalid value: integer `3`, expected variant index 0 <= i < 3");
}

}  // namespace
}  // namespace orv::lang

namespace orv::lang {
namespace {

// A condition state held `depth` sequences down, the way records around an agent's action hold
// it. The depth is a run-time value: a type nested that deep at compile time (vectors of vectors)
// makes debug information grow exponentially with the depth.
struct Nested {
    // The number of one-element sequences wrapped around leaf. Zero means leaf is written on its
    // own.
    std::size_t depth = 0;
    ConditionState leaf;
    bool operator==(const Nested&) const = default;
};

}  // namespace
}  // namespace orv::lang

namespace orv::serde {
template <>
struct Serde<lang::Nested> {
    // Recurses one level per sequence until level reaches depth, then writes the state. For depth
    // 2 the output is [[state]].
    static Status write_level(Writer& w, const lang::Nested& v, std::size_t level) {
        if (level == v.depth) return Serde<lang::ConditionState>::write(w, v.leaf);
        ORV_TRY_VOID(w.begin_seq(1));
        ORV_TRY_VOID(write_level(w, v, level + 1));
        return w.end_seq();
    }
    static Status write(Writer& w, const lang::Nested& v) { return write_level(w, v, 0); }
    // Reads sequences of one element down to `out.depth`, then the state.
    static Status read_level(Reader& r, lang::Nested& out, std::size_t level) {
        // The depth is not read from the input. It must be set in out before reading, and the
        // recursion stops at that level.
        if (level == out.depth) return Serde<lang::ConditionState>::read(r, out.leaf);
        // read_seq_elements runs the callback on the sequence's elements, each read one level
        // deeper.
        return read_seq_elements(r, [&](Reader& e) -> Status { return read_level(e, out, level + 1); });
    }
    static Status read(Reader& r, lang::Nested& out) { return read_level(r, out, 0); }
};
}  // namespace orv::serde

namespace orv::lang {
namespace {

// The deepest nesting of brackets and braces outside strings.
std::size_t json_depth(std::string_view json) {
    std::size_t depth = 0, deepest = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < json.size(); ++i) {
        const char c = json[i];
        if (in_string) {
            // The character after a backslash is skipped, so an escaped quote does not end the
            // string.
            if (c == '\\') ++i;
            else if (c == '"') in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            // depth counts the currently open brackets and braces. deepest keeps the largest value
            // reached.
            deepest = std::max(deepest, ++depth);
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return deepest;
}

std::string repeated(std::string_view s, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += s;
    return out;
}

// The deepest conditions the grammar accepts, checked (every reference resolved to a field of the
// deepest stored form there is), initialised and stored inside the records that enclose a
// condition, read back within the JSON reader's 128 levels.
TEST(TreeForms, DeepestAcceptedConditionsReadBack) {
    const SealedParameters params = sample_sealed();
    const std::string ref = "alice.all.wallet_holdings:{token=\"ETH\"}";
    // The unary plus turns each captureless lambda into a plain function pointer, so the list has
    // one element type.
    auto shapes = {
        +[](const std::string& r, std::size_t n) { return r + " > 1" + repeated(" AND " + r + " > 1", n - 1); },
        +[](const std::string& r, std::size_t n) { return repeated("NOT ", n) + r + " > 1"; },
        +[](const std::string& r, std::size_t n) { return r + " > " + repeated("(1 + ", n) + r + repeated(")", n); },
        +[](const std::string& r, std::size_t n) { return r + " > " + repeated("(" + r + " + ", n) + "1" + repeated(")", n); },
    };
    for (auto shape : shapes) {
        std::size_t n = 1;
        while (parse_metric_expression(shape(ref, n + 1))) ++n;
        // This resolves every reference against params. Failing here would mean the deepest
        // accepted text cannot be checked.
        auto condition = parse_and_check_condition(shape(ref, n), params);
        ASSERT_TRUE(condition) << condition.error().to_string();
        // The state is initialised with an empty list of fields.
        const ConditionState state{std::make_shared<const InitializedCondition>(InitializedCondition{*condition, {}})};
        // The state, as an agent's action holds it, 21 levels down: 24 levels around the tree.
        const Nested stored{21, state};
        const std::string json = json_of(stored);
        // back_value is given depth 21 before reading, because read_level stops at the depth it
        // finds in the value rather than one read from the text.
        Nested back_value{21, {}};
        auto back = serde::read_json_document(
            json, [&](serde::Reader& r) { return serde::Serde<Nested>::read(r, back_value); });
        ASSERT_TRUE(back) << back.error().to_string();
        EXPECT_EQ(back_value, stored);
        EXPECT_LE(json_depth(json), 128u);
        // Between 120 and 128 levels, the deepest condition stays within the JSON reader's limit
        // while coming within 8 levels of it.
        EXPECT_GE(json_depth(json), 120u) << "the limit is close to what the reader takes";
    }
}

}  // namespace
}  // namespace orv::lang
