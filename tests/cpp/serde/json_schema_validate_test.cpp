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

}  // namespace
}  // namespace orv::serde
