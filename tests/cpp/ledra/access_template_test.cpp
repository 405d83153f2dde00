#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "ledra/access/template_engine.hpp"
#include "serde/codec.hpp"
#include "serde/value.hpp"

namespace orv::ledra {
namespace {

serde::Value load_fixture(const std::string& name) {
    std::ifstream f(std::string(ORV_FIXTURES_DIR) + "/ledra/" + name);
    std::stringstream ss;
    ss << f.rdbuf();
    auto v = serde::from_json<serde::Value>(ss.str());
    EXPECT_TRUE(v) << name;
    return v ? *v : serde::Value();
}

TemplateEngine engine_with(const std::string& source, Result<void, LedraError>& added) {
    TemplateEngine e;
    e.add_filter("wrap", [](const serde::Value& v, const serde::Object& kw) -> Result<serde::Value, std::string> {
        auto text = value_text(v);
        if (!text) return Unexpected(text.error());
        auto side = [&](const char* k) {
            auto it = kw.find(k);
            return it == kw.end() ? std::string() : value_text(it->second).value_or("");
        };
        return serde::Value(side("left") + *text + side("right"));
    });
    added = e.add_template("template.sql", source);
    return e;
}

// Every case of the table renders as Jinja2 renders it, or fails where Jinja2 fails.
TEST(LedraTemplate, AgreesWithJinjaOnTheTable) {
    const serde::Value cases = load_fixture("template_cases.json");
    const auto* list = cases.get<serde::Array>();
    ASSERT_TRUE(list && !list->empty());
    for (const serde::Value& c : *list) {
        const auto& o = *c.get<serde::Object>();
        const std::string& name = *o.at("name").get<std::string>();
        const std::string& source = *o.at("template").get<std::string>();
        const auto& context = *o.at("context").get<serde::Object>();
        const auto& expect = *o.at("expect").get<serde::Object>();
        Result<void, LedraError> added;
        TemplateEngine e = engine_with(source, added);
        Result<std::string, LedraError> out = added ? e.render("template.sql", context) : Unexpected(added.error());
        if (expect.contains("error")) {
            EXPECT_FALSE(out) << name << ": rendered " << (out ? *out : "");
        } else {
            ASSERT_TRUE(out) << name << ": " << out.error().chain_text();
            EXPECT_EQ(*out, *expect.at("text").get<std::string>()) << name;
        }
    }
}

TEST(LedraTemplate, FailuresSayWhereAndWhy) {
    Result<void, LedraError> added;
    {
        TemplateEngine e = engine_with("a\n{% if x %}\nb", added);
        ASSERT_FALSE(added);
        EXPECT_EQ(added.error().message(),
                  "syntax error: Unexpected end of template. Jinja was looking for the following tags: 'elif' or 'else' "
                  "or 'endif' (in template.sql:2)");
    }
    {
        TemplateEngine e = engine_with("x\n\n{{ throw(message=\"db_version with provider not supported\") }}", added);
        ASSERT_TRUE(added);
        auto out = e.render("template.sql", {});
        ASSERT_FALSE(out);
        EXPECT_EQ(out.error().message(), "db_version with provider not supported (in template.sql:3)");
        ASSERT_TRUE(out.error().cause());
        EXPECT_EQ(out.error().cause()->message(), "db_version with provider not supported");
    }
    {
        TemplateEngine e = engine_with("{{ limit }}", added);
        auto out = e.render("template.sql", {});
        ASSERT_FALSE(out);
        EXPECT_EQ(out.error().message(), "'limit' is undefined (in template.sql:1)");
    }
    {
        // Lists and objects are never written into a text.
        TemplateEngine e = engine_with("{{ l }}", added);
        auto out = e.render("template.sql", serde::Object{{"l", serde::Array{serde::Value("a")}}});
        ASSERT_FALSE(out);
        EXPECT_EQ(out.error().message(), "a list cannot be written into the text (in template.sql:1)");
    }
}

}  // namespace
}  // namespace orv::ledra
