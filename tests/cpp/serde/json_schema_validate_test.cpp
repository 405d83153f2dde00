#include "serde/json_schema_validate.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "serde/json_reader.hpp"

namespace orv::serde {
namespace {

Value parse(std::string_view text) {
    JsonReader r(text);
    Value v;
    auto st = read_json_value(r, v);
    EXPECT_TRUE(st) << st.error().to_string();
    EXPECT_TRUE(r.end());
    return v;
}

std::string file_text(const std::filesystem::path& p) {
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

const Value& at(const Value& v, const char* key) {
    return v.get<Object>()->at(key);
}

// The draft-7 cases of the JSON-Schema test suite (Debian package json-schema-test-suite):
// every group's schema compiles and every case gets the verdict the suite gives.
TEST(JsonSchemaValidate, Draft7TestSuite) {
    const std::filesystem::path dir = "/usr/share/json-schema-test-suite/tests/draft7";
    ASSERT_TRUE(std::filesystem::is_directory(dir)) << "json-schema-test-suite is not installed";
    // Remote documents are never fetched: their references are reported missing (tested below).
    const std::set<std::string> skipped_files = {"refRemote.json"};
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        if (entry.path().extension() != ".json" || skipped_files.count(entry.path().filename())) continue;
        const Value groups = parse(file_text(entry.path()));
        for (const Value& group : *groups.get<Array>()) {
            const std::string where = entry.path().filename().string() + ": " + *at(group, "description").get<std::string>();
            auto schema = CompiledSchema::compile(at(group, "schema"));
            if (!schema) {
                ADD_FAILURE() << where << ": " << schema.error();
                continue;
            }
            for (const Value& test : *at(group, "tests").get<Array>()) {
                const bool expected = *at(test, "valid").get<bool>();
                const Value& data = at(test, "data");
                EXPECT_EQ(schema->is_valid(data), expected) << where << " / " << *at(test, "description").get<std::string>();
                // The collecting run agrees with the quick one.
                EXPECT_EQ(schema->violations(data).empty(), expected)
                    << where << " / " << *at(test, "description").get<std::string>();
            }
        }
    }
}

// The text of a failed check: one "> error" line per violation with its debug form.
TEST(JsonSchemaValidate, ViolationText) {
    const Value schema = parse(R"({"type": "object", "properties": {"a/b": {"type": "integer"}}, "required": ["c"]})");
    auto checked = validate_json_against_schema(parse(R"({"a/b": "x"})"), schema);
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error(),
              "> error wrong_type Type of the value is wrong /a~1b Value type not permitted by 'type' constraint.\n"
              "  detail: WrongType {\n    path: \"/a~1b\",\n    detail: \"Value type not permitted by 'type' constraint.\",\n}\n"
              "> error properties Properties conditions are not met  Failed to validate against schema associated with property name 'a/b'.\n"
              "  detail: Properties {\n    path: \"\",\n    detail: \"Failed to validate against schema associated with property name 'a/b'.\",\n}\n"
              "> error required This property is required  Missing required property 'c'.\n"
              "  detail: Required {\n    path: \"\",\n    detail: \"Missing required property 'c'.\",\n}\n");
    const Value ok = parse(R"({"c": 1, "a/b": 2})");
    EXPECT_EQ(validate_json_against_schema(ok, schema).value(), ok);
}

// References are resolved when compiling: what resolves nowhere is listed as missing.
TEST(JsonSchemaValidate, UnresolvedReferences) {
    struct Case {
        const char* schema;
        const char* error;
    };
    const Case cases[] = {
        {R"({"$ref": "#/definitions/nope"})", "> missing #/definitions/nope\n"},
        {R"({"properties": {"a": {"$ref": "#/definitions/x"}, "b": {"$ref": "#/definitions/y"}}, "definitions": {"x": true}})",
         "> missing #/definitions/y\n"},
        {R"({"$ref": "http://example.com/other.json"})", "> missing http://example.com/other.json\n"},
        {R"({"$ref": "#/items/3", "items": [true]})", "> missing #/items/3\n"},
    };
    for (const Case& c : cases) {
        auto compiled = CompiledSchema::compile(parse(c.schema));
        ASSERT_FALSE(compiled) << c.schema;
        EXPECT_EQ(compiled.error(), c.error) << c.schema;
    }
    // A "$ref" that is data (under "enum" or "const") is not a reference.
    EXPECT_TRUE(CompiledSchema::compile(parse(R"({"enum": [{"$ref": "#/nope"}]})")));
    // The draft-07 meta-schema is known without a fetch.
    auto meta = CompiledSchema::compile(parse(R"({"$ref": "http://json-schema.org/draft-07/schema#"})"));
    ASSERT_TRUE(meta) << meta.error();
    EXPECT_TRUE(meta->is_valid(parse(R"({"type": "string"})")));
    EXPECT_FALSE(meta->is_valid(parse(R"({"type": 5})")));
}

// Patterns run on RE2: an invalid pattern is a compile error, and a long text cannot exhaust the
// stack as a backtracking engine's recursion would.
TEST(JsonSchemaValidate, Patterns) {
    EXPECT_FALSE(CompiledSchema::compile(parse(R"({"pattern": "(unclosed"})")));
    EXPECT_FALSE(CompiledSchema::compile(parse(R"({"patternProperties": {"[": true}})")));
    auto schema = CompiledSchema::compile(parse(R"({"pattern": "^(a|b)*$", "propertyNames": {"pattern": "^x"}})"));
    ASSERT_TRUE(schema);
    EXPECT_TRUE(schema->is_valid(Value(std::string(1000000, 'a'))));
    EXPECT_FALSE(schema->is_valid(Value(std::string(1000000, 'a') + "c")));
    EXPECT_TRUE(schema->is_valid(parse(R"({"xa": 1})")));
    EXPECT_FALSE(schema->is_valid(parse(R"({"ya": 1})")));
}

// Numbers keep their class in our values; draft 7 counts whole floats and large unsigned values
// as integers.
TEST(JsonSchemaValidate, NumberClasses) {
    auto integer = CompiledSchema::compile(parse(R"({"type": "integer", "minimum": 0})"));
    ASSERT_TRUE(integer);
    EXPECT_TRUE(integer->is_valid(Value(std::uint64_t{18446744073709551615u})));
    EXPECT_TRUE(integer->is_valid(Value(3.0)));
    EXPECT_FALSE(integer->is_valid(Value(3.5)));
    EXPECT_FALSE(integer->is_valid(Value(std::int64_t{-1})));
}

}  // namespace
}  // namespace orv::serde
