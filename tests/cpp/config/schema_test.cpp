// The schema documents of the configuration sections, compared with the checked-in files that
// tests/python/test_config_schema.py validates against the draft-7 meta-schema.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "config/common.hpp"
#include "config/uniswap_v3.hpp"
#include "config/wide_int.hpp"
#include "serde/codec.hpp"
#include "serde/json_reader.hpp"
#include "serde/json_schema_validate.hpp"

namespace orv::config {
namespace {

using serde::Array;
using serde::Object;
using serde::Value;

// Serializes with indentation on and adds a final newline, so the text has the exact layout of the
// checked-in files, last line break included.
std::string pretty(const Value& v) { return *serde::to_json(v, true) + "\n"; }

// ORV_FIXTURES_DIR is defined outside this file; every expected file is looked up in its config
// subdirectory.
std::string fixture_path(const std::string& name) { return std::string(ORV_FIXTURES_DIR) + "/config/" + name; }

// Binary mode keeps line endings as stored. A file that cannot be opened yields an empty string,
// not an error, so a missing fixture shows up as a failed comparison.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// ORV_UPDATE_FIXTURES=1 rewrites the expected files instead of comparing.
void expect_matches_fixture(const Value& doc, const std::string& name) {
    // The comparison is on serialized text, so key order, number formatting and indentation all
    // count, not just equal values.
    const std::string text = pretty(doc);
    // Only the exact value "1" switches to rewriting; an unset variable or any other value
    // compares. The if-initializer keeps u scoped to this check.
    if (const char* u = std::getenv("ORV_UPDATE_FIXTURES"); u && std::string(u) == "1") {
        // An update run writes the file and returns before any expectation, so it passes whatever
        // the generated text is.
        std::ofstream(fixture_path(name), std::ios::binary) << text;
        return;
    }
    // The fixture name is streamed into the failure message to identify which of several files
    // differs.
    EXPECT_EQ(text, read_file(fixture_path(name))) << name;
}

// The historical-state document goes to a file whose name says "pools", unlike the function's
// name; each document must match its file byte for byte.
TEST(ConfigSchema, SectionDocumentsMatchExpectedFiles) {
    expect_matches_fixture(json_schema_common_config(), "common_config.schema.json");
    expect_matches_fixture(json_schema_uniswap_v3_protocol(), "uniswap_v3_protocol.schema.json");
    expect_matches_fixture(json_schema_pool_historical_state(), "pools_historical_state.schema.json");
}

// Two types sharing a schema name, and a type that refers to itself.
struct FooA {};
// FooB reuses the schema name "Foo" under a different id, to force the generator to number the
// second definition.
struct FooB {};
// Node's schema below refers to an optional Node, which makes the type recursive.
struct Node {};

}  // namespace
}  // namespace orv::config

namespace orv::serde {
// A referenceable specialization supplies a name, an id and a body; the tests below show such
// types come back as a "$ref" into "definitions" holding the body.
template <>
struct JsonSchema<config::FooA> {
    static std::string name() { return "Foo"; }
    // Same name as FooB but a distinct id.
    static std::string id() { return "a::Foo"; }
    static constexpr bool kReferenceable = true;
    static Value body(SchemaGenerator&) { return Object{{"type", "string"}}; }
};
template <>
struct JsonSchema<config::FooB> {
    static std::string name() { return "Foo"; }
    static std::string id() { return "b::Foo"; }
    static constexpr bool kReferenceable = true;
    static Value body(SchemaGenerator&) { return Object{{"type", "integer"}}; }
};
template <>
struct JsonSchema<config::Node> {
    static std::string name() { return "Node"; }
    static std::string id() { return "tree::Node"; }
    static constexpr bool kReferenceable = true;
    // The body asks the generator for optional<Node> while Node is still being built; the
    // recursive test expects this to end in a reference instead of nesting without end.
    static Value body(SchemaGenerator& g) {
        return Object{{"properties", Object{{"next", g.subschema<std::optional<config::Node>>()}}}, {"type", "object"}};
    }
};
}  // namespace orv::serde

namespace orv::config {
namespace {

// Builds the reference form the generator returns for referenceable types, e.g. "Foo" gives
// {"$ref": "#/definitions/Foo"}.
Value ref(std::string_view name) {
    std::string target = "#/definitions/";
    target.append(name);
    return Object{{"$ref", std::move(target)}};
}
// The schema matching only null, the second branch of every nullable reference below.
Value null_type() { return Object{{"type", "null"}}; }

// Trace: FooA claims "Foo"; FooB has the same name and gets "Foo2"; asking for FooA again returns
// "Foo" rather than a third entry, so exactly two definitions exist.
TEST(SchemaGenerator, SameNameGetsANumberAndReferencesAreStable) {
    serde::SchemaGenerator g;
    EXPECT_EQ(g.subschema<FooA>(), ref("Foo"));
    EXPECT_EQ(g.subschema<FooB>(), ref("Foo2"));
    EXPECT_EQ(g.subschema<FooA>(), ref("Foo"));
    // ASSERT stops the test here, so the lookup of "Foo2" below runs only if the count is right.
    ASSERT_EQ(g.definitions().size(), 2u);
    EXPECT_EQ(g.definitions().at("Foo2"), (Value(Object{{"type", "integer"}})));
}

TEST(SchemaGenerator, RecursiveTypeEndsInAReference) {
    // The root document is Node's own body with a "title" and no "$id", while the self-reference
    // inside still points into "definitions".
    Value doc = serde::root_schema_for<Node>();
    const Object& o = *doc.get<Object>();
    EXPECT_EQ(o.at("title"), Value("Node"));
    EXPECT_FALSE(o.count("$id"));
    const Value& next = o.at("properties").get<Object>()->at("next");
    // The optional wraps the self-reference in anyOf with null, the same form nullable_schema
    // gives a "$ref" in the case table below.
    EXPECT_EQ(next, (Value(Object{{"anyOf", Array{ref("Node"), null_type()}}})));
    // The definition built while the root was pending holds the same body.
    EXPECT_EQ(o.at("definitions").get<Object>()->at("Node").get<Object>()->at("type"), Value("object"));
}

// Cases: a single type gains "null" in a type array; an array already holding "null" is unchanged;
// another array gets "null" appended last; false becomes the null schema; true stays true; a
// reference is wrapped in anyOf.
TEST(SchemaGenerator, NullableForms) {
    serde::SchemaGenerator g;
    struct Case {
        Value in;
        Value out;
    };
    const Case cases[] = {
        {Object{{"type", "string"}}, Object{{"type", Array{"string", "null"}}}},
        {Object{{"type", Array{"string", "null"}}}, Object{{"type", Array{"string", "null"}}}},
        {Object{{"type", Array{"string", "integer"}}}, Object{{"type", Array{"string", "integer", "null"}}}},
        {Value(false), null_type()},
        {Value(true), Value(true)},
        {ref("X"), Object{{"anyOf", Array{ref("X"), null_type()}}}},
    };
    // The input is printed with each failure to tell the cases apart.
    for (const Case& c : cases) EXPECT_EQ(serde::nullable_schema(g, c.in), c.out) << pretty(c.in);
}

// A "$ref" with sibling keywords moves into "allOf" and its own key is removed; an object without
// a top-level "$ref" is left as it is.
TEST(SchemaGenerator, ReferenceSiblingsMoveIntoAllOf) {
    Value described = Object{{"$ref", "#/definitions/X"}, {"description", "d"}};
    Value bare = Object{{"items", ref("Y")}, {"type", "array"}};
    Value with_all = Object{{"$ref", "#/definitions/Z"}, {"allOf", Array{ref("W")}}};
    serde::move_refs_beside_keywords(described);
    serde::move_refs_beside_keywords(bare);
    serde::move_refs_beside_keywords(with_all);
    // The description stays beside the new allOf, which holds the moved reference.
    EXPECT_EQ(described, (Value(Object{{"allOf", Array{ref("X")}}, {"description", "d"}})));
    EXPECT_EQ(bare, (Value(Object{{"items", ref("Y")}, {"type", "array"}})));
    // With an existing allOf the moved reference is appended after the entries already there, so W
    // precedes Z.
    EXPECT_EQ(with_all, (Value(Object{{"allOf", Array{ref("W"), ref("Z")}}})));
}

// Each primitive is registered once and referred to after that; Amount and AmountRatio are
// definitions that themselves refer to Decimal.
TEST(PrimitiveSchemas, DefinitionsAndReferences) {
    serde::SchemaGenerator g;
    EXPECT_EQ(g.subschema<UIntAmount>(), ref("UIntAmount"));
    EXPECT_EQ(g.subschema<UIntAmount>(), ref("UIntAmount"));
    // The optional reuses the definition already registered and only adds the null branch.
    EXPECT_EQ(g.subschema<std::optional<UIntAmount>>(), (Value(Object{{"anyOf", Array{ref("UIntAmount"), null_type()}}})));
    EXPECT_EQ(g.subschema<Amount>(), ref("Amount"));
    EXPECT_EQ(g.subschema<AmountRatio>(), ref("AmountRatio"));
    // The template argument becomes part of the name, so SimUint<160> is named SimUint160.
    EXPECT_EQ(g.subschema<SimUint<160>>(), ref("SimUint160"));
    EXPECT_EQ(g.subschema<SimInt<24>>(), ref("SimInt24"));
    // A vector is not referenceable itself: it is written inline as an array whose items refer to
    // Amount.
    EXPECT_EQ(g.subschema<std::vector<Amount>>(), (Value(Object{{"items", ref("Amount")}, {"type", "array"}})));
    const Object& defs = g.definitions();
    EXPECT_EQ(defs.at("Amount"), ref("Decimal"));
    EXPECT_EQ(defs.at("AmountRatio"), ref("Decimal"));
    // Decimal is defined once although two definitions refer to it.
    EXPECT_EQ(defs.count("Decimal"), 1u);
    // Both sides are compared as pretty text so a mismatch prints readably; minimum is given as a
    // double to match the generated number.
    EXPECT_EQ(pretty(defs.at("UIntAmount")), pretty(Object{
        {"minimum", 0.0},
        {"oneOf", Array{Object{{"format", "uint64"}, {"minimum", 0.0}, {"type", "integer"}},
                        Object{{"pattern", "^[0-9][0-9_]*((e|E)[0-9][0-9_]*)?$"}, {"type", "string"}}}}}));
    // Compact output is compared with literal text, so member order and the "0.0" formatting are
    // part of the expectation.
    EXPECT_EQ(*serde::to_json(defs.at("SimUint160")),
              R"({"anyOf":[{"minimum":0.0,"type":"number"},{"pattern":"^(0x[0-9a-fA-F_]+|[0-9][0-9_]*((e|E)[0-9][0-9_]*)?)$","type":"string"}]})");
    EXPECT_EQ(*serde::to_json(defs.at("SimInt24")),
              R"({"anyOf":[{"type":"integer"},{"pattern":"^-?[0-9][0-9_]*((e|E)[0-9][0-9_]*)?$","type":"string"}]})");
}

TEST(PrimitiveSchemas, TransactionGenerationParamsRecord) {
    serde::SchemaGenerator g;
    // body_of returns the record's body directly, which is why it has no title or description of
    // its own.
    Value body = g.body_of<TransactionGenerationParams>();
    const Object& o = *body.get<Object>();
    // Only frequency is required, so tick_spacing and values may be left out; additionalProperties
    // false refuses unknown keys.
    EXPECT_EQ(o.at("required"), (Value(Array{"frequency"})));
    EXPECT_EQ(o.at("additionalProperties"), Value(false));
    EXPECT_FALSE(o.count("title"));
    EXPECT_FALSE(o.count("description"));
    const Object& props = *o.at("properties").get<Object>();
    EXPECT_EQ(props.at("frequency").get<Object>()->at("description"),
              Value("Parameters needed to simulate the frequency of the transactions made by simulated users."));
    EXPECT_EQ(props.at("values").get<Object>()->at("description"),
              Value("Parameters needed to simulate the value of simulated users' transactions."));
    // tick_spacing is optional yet its property carries no "default" member.
    EXPECT_FALSE(props.at("tick_spacing").get<Object>()->count("default"));
}

// The table of sections that tests/python/test_config_schema.py checks with Python's jsonschema:
// the simulator's own validator gives every one the same verdict.
TEST(ConfigSchema, SectionCases) {
    // The fixture maps each schema file name to an array of cases, each with an "instance" and the
    // expected boolean "valid".
    const std::string text = read_file(fixture_path("section_cases.json"));
    serde::JsonReader r(text);
    Value cases;
    // ASSERT because every later step reads from the parsed value.
    ASSERT_TRUE(serde::read_json_value(r, cases));
    const std::pair<const char*, Value> schemas[] = {
        {"common_config.schema.json", json_schema_common_config()},
        {"uniswap_v3_protocol.schema.json", json_schema_uniswap_v3_protocol()},
        {"pools_historical_state.schema.json", json_schema_pool_historical_state()},
    };
    for (const auto& [name, doc] : schemas) {
        // The generated documents are compiled, not the checked-in files; the first test keeps the
        // two identical.
        auto schema = serde::CompiledSchema::compile(doc);
        ASSERT_TRUE(schema) << name << ": " << schema.error();
        // Every schema name in the table must be a key in the fixture, or the lookup throws.
        for (const Value& c : *cases.get<Object>()->at(name).get<Array>()) {
            const Value& instance = c.get<Object>()->at("instance");
            // The instance's compact text is printed with a failure to identify the case.
            EXPECT_EQ(schema->is_valid(instance), *c.get<Object>()->at("valid").get<bool>())
                << name << ": " << *serde::to_json(instance, false);
        }
    }
}

}  // namespace
}  // namespace orv::config
