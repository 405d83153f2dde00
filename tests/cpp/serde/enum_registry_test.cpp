// Externally tagged enums and registered-type members.
#include <gtest/gtest.h>

#include <memory>

#include "serde/msgpack_reader.hpp"
#include "serde/registry.hpp"
#include "test_types.hpp"

namespace orv::serde::testing {
namespace {

// Each row pairs an input text with its expected outcome: an error message or, in the MessagePack
// tables, the name the read produced. An empty message means the text reads without fault, as the
// last two rows of the Faults table show.
struct Case {
    std::string text;
    std::string error;
};

// Wraps Expr as a record member so the enum's errors can be checked when reached through a field.
// The column in a reported error counts from the start of the whole document: for {"e":"Named"}
// the fault is at column 12, the closing quote.
struct HoldsExpr {
    Expr e;
    static const StructDesc& serde_desc() {
        static const StructDesc d{"HoldsExpr", {field<&HoldsExpr::e>("e")}};
        return d;
    }
};

// A unit variant is accepted either as a bare name or as a one-entry object holding null. A
// newtype variant takes its value directly, a tuple variant takes an array, and a struct variant
// takes an object. The struct variant's fields match by name, so "n" first still fills
// FieldRef{"q", 3}.
TEST(Enum, Forms) {
    EXPECT_EQ(from_json<Expr>(R"("Sum")")->index(), 0u);
    EXPECT_EQ(from_json<Expr>(R"({"Sum":null})")->index(), 0u);
    EXPECT_EQ(std::get<1>(*from_json<Expr>(R"( { "Named" : "n" } )")), "n");
    EXPECT_EQ(std::get<2>(*from_json<Expr>(R"({"Sub":[1,-2]})")), (std::tuple<std::int64_t, std::int64_t>{1, -2}));
    EXPECT_EQ(std::get<3>(*from_json<Expr>(R"({"Field":{"n":3,"a":"q"}})")), (FieldRef{"q", 3}));
    EXPECT_EQ(*from_json<Mode>(R"("Backtest")"), Mode::Backtest);
}

TEST(Enum, Faults) {
    const Case cases[] = {
        {R"({"Sum":0})", "invalid type: integer `0`, expected unit at line 1 column 8"},
        // A bare name of a variant with content is refused at its closing quote, the top level
        // included.
        {R"("Named")", "invalid type: unit variant, expected newtype variant at line 1 column 7"},
        {R"("Sub")", "invalid type: unit variant, expected tuple variant at line 1 column 5"},
        {R"( "Field" )", "invalid type: unit variant, expected struct variant at line 1 column 8"},
        {R"({"Sub":[1]})", "invalid length 1, expected tuple variant Expr::Sub with 2 elements at line 1 column 10"},
        {R"({"Sub":[1,2,3]})", "trailing characters at line 1 column 13"},
        {R"({"Field":{"a":"q"}})", "missing field `n` at line 1 column 18"},
        {R"({"Field":5})", "invalid type: integer `5`, expected struct variant Expr::Field at line 1 column 10"},
        {R"({"Sum":null,"x":1})", "expected value at line 1 column 11"},
        {R"({"Sum":null)", "EOF while parsing an object at line 1 column 11"},
        {R"({"Sum" null})", "expected `:` at line 1 column 8"},
        {R"(5)", "expected value at line 1 column 1"},
        {R"([])", "expected value at line 1 column 1"},
        {R"()", "EOF while parsing a value at line 1 column 0"},
        {R"("Bad")", "unknown variant `Bad`, expected one of `Sum`, `Named`, `Sub`, `Field` at line 1 column 5"},
        {R"({1:2})", "invalid type: integer `1`, expected variant identifier at line 1 column 2"},
        {R"({"Bad":1})", "unknown variant `Bad`, expected one of `Sum`, `Named`, `Sub`, `Field` at line 1 column 6"},
        {R"({"Named":5})", "invalid type: integer `5`, expected a string at line 1 column 10"},
        {R"({"Sum":nul})", "expected ident at line 1 column 11"},
        {R"({})", "expected value at line 1 column 2"},
        {R"({)", "EOF while parsing a value at line 1 column 1"},
        {R"({"Sum")", "EOF while parsing an object at line 1 column 6"},
        {R"({"Sum":null )", "EOF while parsing an object at line 1 column 12"},
        {R"(null)", "expected value at line 1 column 1"},
        {R"(true)", "expected value at line 1 column 1"},
        {R"( { "Sum" : null } )", ""},
        {R"({"Sum":null})", ""},
    };
    // Each message ends with the place where reading stopped. For {"Sub":[1]}, the fault is at
    // column 10, the closing bracket reached after only one of the two elements.
    for (const Case& c : cases) EXPECT_EQ(read_error<Expr>(c.text), c.error) << c.text;
    EXPECT_EQ(read_error<Mode>(R"("simulation")"),
              "unknown variant `simulation`, expected `Simulation` or `Backtest` at line 1 column 12");
    // variant_named matches a name exactly and by case, giving the variant's index in declaration
    // order ("Sub" is 2). It works without a reader, so its messages carry no position.
    const EnumDesc& d = EnumOf<Expr>::desc();
    EXPECT_EQ(*variant_named(d, "Sub"), 2u);
    EXPECT_EQ(variant_named(d, "sub").error().message, "unknown variant `sub`, expected one of `Sum`, `Named`, `Sub`, `Field`");
    EXPECT_EQ(variant_named(d, "").error().message, "unknown variant ``, expected one of `Sum`, `Named`, `Sub`, `Field`");
    // A variant name stored as bytes that are not UTF-8 is shown with replacement characters.
    auto bad_name = decode_msgpack<Mode>(std::string("\xc4\x02\xff\x41", 4));
    // Errors from MessagePack input carry no line or column, unlike the JSON ones above.
    ASSERT_FALSE(bad_name);
    EXPECT_EQ(bad_name.error().message, "unknown variant `\xEF\xBF\xBD" "A`, expected `Simulation` or `Backtest`");
    EXPECT_EQ(read_error<HoldsExpr>(R"({"e":"Named"})"),
              "invalid type: unit variant, expected newtype variant at line 1 column 12");
}

// Both lambdas reduce a result, success or failure, to one string so each table can compare them
// uniformly.
TEST(Enum, MessagePackForms) {
    auto mode = [](std::string_view bytes) -> std::string {
        auto r = decode_msgpack<Mode>(bytes);
        if (!r) return r.error().to_string();
        return *r == Mode::Backtest ? "Backtest" : "Simulation";
    };
    auto expr = [](std::string_view bytes) -> std::string {
        auto r = decode_msgpack<Expr>(bytes);
        if (!r) return r.error().to_string();
        return r->index() == 1 ? "Named " + std::get<1>(*r) : "variant " + std::to_string(r->index());
    };
    // Mode is read from its name, from a name or index mapped to nil, or from a bare integer
    // index. Index 1 gives Backtest and 0 gives Simulation, matching the order the error message
    // lists them. Rows with a zero byte are built with an explicit length so the string does not
    // stop at that byte.
    const Case modes[] = {
        {"\xa8" "Backtest", "Backtest"},
        {"\x81\xa8" "Backtest\xc0", "Backtest"},
        {"\x01", "Backtest"},
        {std::string("\x81\x00\xc0", 3), "Simulation"},
        // A map of another size is a length mismatch carrying its count; its entries are not read.
        {"\x82\xa8" "Backtest\xc0\xa8" "Backtest\xc0", "array had incorrect length, expected 2"},
        {"\x80", "array had incorrect length, expected 0"},
        // Anything else is read as a bare variant identifier.
        {"\xff", "invalid type: integer `-1`, expected variant identifier"},
        {"\xc0", "invalid type: unit value, expected variant identifier"},
        {std::string("\xcb\x3f\xf0\x00\x00\x00\x00\x00\x00", 9), "invalid type: floating point `1.0`, expected variant identifier"},
        {"\x91\x00", "invalid type: sequence, expected variant identifier"},
        {"\x02", "invalid value: integer `2`, expected variant index 0 <= i < 2"},
        {"\xc1", "wrong msgpack marker Reserved"},
    };
    // The expected text is streamed as context, so a failing row names the outcome it wanted.
    for (const Case& c : modes) EXPECT_EQ(mode(c.text), c.error) << c.error;
    // The newtype variant Named needs a one-entry map whose key is its name or its index 1,
    // followed by its content. A bare name or a bare index is refused as a unit variant.
    const Case exprs[] = {
        {"\x81\xa5" "Named\xa1n", "Named n"},
        {"\x81\x01\xa1n", "Named n"},
        {"\xa5" "Named", "invalid type: unit variant, expected newtype variant"},
        {"\x01", "invalid type: unit variant, expected newtype variant"},
    };
    for (const Case& c : exprs) EXPECT_EQ(expr(c.text), c.error) << c.error;
}

// ---- registered types ----

struct ProtocolState {
    // The virtual destructor lets a std::unique_ptr<ProtocolState> returned by the family destroy
    // the derived object correctly.
    virtual ~ProtocolState() = default;
    virtual std::string kind() const = 0;
};
struct EmptyState final : ProtocolState {
    std::string kind() const override { return "empty"; }
};
struct PoolState final : ProtocolState {
    std::uint64_t liquidity = 0;
    std::string kind() const override { return "pool " + std::to_string(liquidity); }
};

// Registered reader for the "EmptyState" tag: the content must be unit, so null reads and {} is
// refused.
Res<std::unique_ptr<ProtocolState>> read_empty(Reader& r) {
    ORV_TRY_VOID(read_unit_struct(r, "EmptyState"));
    return std::unique_ptr<ProtocolState>(std::make_unique<EmptyState>());
}
// Registered reader for the "UniswapV3State" tag: the content is read as a u64, so a negative
// number is refused as out of range.
Res<std::unique_ptr<ProtocolState>> read_pool(Reader& r) {
    auto p = std::make_unique<PoolState>();
    ORV_TRY_VOID(read_value(r, p->liquidity));
    return std::unique_ptr<ProtocolState>(std::move(p));
}

// The function-local statics are initialised on the first call only. The comma expression
// therefore adds both registrations exactly once, however often states() is called.
// "UniswapV3State" is added first, yet the family's name table lists the names in ascending order,
// as the end of ReadsByName checks.
Family<ProtocolState>& states() {
    static Family<ProtocolState> family{"ProtocolState"};
    static Registration a = make_registration<ProtocolState>("UniswapV3State", &read_pool);
    static Registration b = make_registration<ProtocolState>("EmptyState", &read_empty);
    static bool once = (family.add(a), family.add(b), true);
    (void)once;
    return family;
}

// Reads one whole JSON document, so text after the entry is a fault. The result is the read
// object's kind() or the error text. The default argument uses the shared family. out is only
// dereferenced when the status is good, which happens only after the callback has stored a result.
std::string state_read(std::string_view text, const Family<ProtocolState>& fam = states()) {
    std::unique_ptr<ProtocolState> out;
    Status st = read_json_document(text, [&](Reader& r) -> Status {
        auto res = fam.read(r);
        if (!res) return std::move(res).error();
        out = std::move(*res);
        return {};
    });
    if (!st) return st.error().to_string();
    return out->kind();
}

TEST(Registry, ReadsByName) {
    const Case cases[] = {
        {R"({"EmptyState":null})", "empty"},
        {R"( { "UniswapV3State" : 42 } )", "pool 42"},
        {R"({"Em\u0070tyState":null})", "empty"},
        {R"({})", "expected externally tagged dyn ProtocolState at line 1 column 2"},
        {R"("UniswapV3State")",
         "invalid type: string \"UniswapV3State\", expected dyn ProtocolState at line 1 column 16"},
        {R"([])", "invalid type: sequence, expected dyn ProtocolState at line 1 column 2"},
        {R"({"uniswapV3State":1})",
         "unknown variant `uniswapV3State`, expected `EmptyState` or `UniswapV3State` at line 1 column 17"},
        {R"({"EmptyState":null,"EmptyState":null})", "trailing comma at line 1 column 19"},
        {R"({"EmptyState":null x})", "trailing characters at line 1 column 20"},
        {R"({"EmptyState":null)", "EOF while parsing an object at line 1 column 18"},
        {R"({"EmptyState":{}})", "invalid type: map, expected unit struct EmptyState at line 1 column 16"},
        {R"({"UniswapV3State":-1})", "invalid value: integer `-1`, expected u64 at line 1 column 20"},
        {R"({"EmptyState" null})", "expected `:` at line 1 column 15"},
        {R"({5:null})", "key must be a string at line 1 column 2"},
        {R"( { } )", "expected externally tagged dyn ProtocolState at line 1 column 4"},
        {R"()", "EOF while parsing a value at line 1 column 0"},
        {R"(null)", "invalid type: null, expected dyn ProtocolState at line 1 column 4"},
        {R"({"EmptyState")", "EOF while parsing an object at line 1 column 13"},
        {R"({"EmptyState":null,})", "trailing comma at line 1 column 19"},
        {R"({"EmptyState":null,"nope":1})", "trailing comma at line 1 column 19"},
        {R"({"Em)", "EOF while parsing a string at line 1 column 4"},
    };
    for (const Case& c : cases) EXPECT_EQ(state_read(c.text), c.error) << c.text;
    EXPECT_EQ(states().table().names, (std::vector<std::string_view>{"EmptyState", "UniswapV3State"}));
}

// The family accepts the same name twice. Reading that tag then fails as non-unique instead of
// picking one reader, while other names still read. The unknown-name message lists both copies in
// sorted order. A family with nothing added reports that there are no variants.
TEST(Registry, NameRegisteredTwiceIsUnreadable) {
    static Family<ProtocolState> fam{"ProtocolState"};
    static Registration r1 = make_registration<ProtocolState>("EmptyState", &read_empty);
    static Registration r2 = make_registration<ProtocolState>("Dup\"", &read_empty);
    static Registration r3 = make_registration<ProtocolState>("Dup\"", &read_pool);
    fam.add(r1);
    fam.add(r2);
    fam.add(r3);
    EXPECT_EQ(state_read(R"({"Dup\"":null})", fam), "non-unique tag of dyn ProtocolState: \"Dup\\\"\" at line 1 column 8");
    EXPECT_EQ(state_read(R"({"EmptyState":null})", fam), "empty");
    EXPECT_EQ(state_read(R"({"X":null})", fam),
              "unknown variant `X`, expected one of `Dup\"`, `Dup\"`, `EmptyState` at line 1 column 4");

    static Family<ProtocolState> none{"Field"};
    EXPECT_EQ(state_read(R"({"X":null})", none), "unknown variant `X`, there are no variants at line 1 column 4");
}

// In MessagePack the entry is a map of exactly one pair. A map of any other size is refused as a
// length mismatch, and an empty map fails with the same message as {} in JSON.
TEST(Registry, MessagePackMapOfOneEntry) {
    auto read = [](std::string_view bytes) -> std::string {
        MsgpackReader r(bytes);
        auto res = states().read(r);
        return res ? (*res)->kind() : res.error().to_string();
    };
    const std::string empty_state = std::string("\xaa") + "EmptyState" + "\xc0";
    const Case cases[] = {
        {"\x81" + empty_state, "empty"},
        {"\x81\xaeUniswapV3State\x05", "pool 5"},
        // Further entries after the one the member reads make the map too long.
        {"\x82" + empty_state + empty_state, "array had incorrect length, expected 1"},
        {"\x83" + empty_state + "\xa1x\x01\xa1y\x02", "array had incorrect length, expected 1"},
        {"\x80", "expected externally tagged dyn ProtocolState"},
        {"\x91\xc0", "invalid type: sequence, expected dyn ProtocolState"},
        // The type name must be a text: a number or a binary does not name a type.
        {std::string("\x81\x00\xc0", 3), "invalid type: integer `0`, expected dyn ProtocolState"},
        {"\x81\xc4\x0a" "EmptyState\xc0", "invalid type: byte array, expected dyn ProtocolState"},
        {"\x81\xa2\xff\x41\xc0", "string found to be invalid utf8: invalid utf-8 sequence of 1 bytes from index 0"},
    };
    for (const Case& c : cases) EXPECT_EQ(read(c.text), c.error) << c.text;
}

// The written form is checked against the exact text and then read back through state_read, so
// writer and reader must agree on the one-entry layout.
TEST(Registry, WritesOneEntryMap) {
    auto text = to_json_text([](Writer& w) {
        return write_registered_entry(w, "UniswapV3State", [](Writer& inner) { return inner.write_u64(7); });
    });
    EXPECT_EQ(*text, R"({"UniswapV3State":7})");
    EXPECT_EQ(state_read(*text), "pool 7");
}

}  // namespace
}  // namespace orv::serde::testing
