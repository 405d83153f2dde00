/*
 * Tests the template engine on its own. It checks agreement with a table of Jinja2 results, errors
 * that name the template and line, and hard limits on nesting depth. `engine_with` registers a
 * `wrap` filter, adds the template under "template.sql" and returns the add result through
 * `added`. The engine is therefore returned even when parsing failed, and each test reads `added`
 * before rendering.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "ledra/access/template_engine.hpp"
#include "serde/codec.hpp"
#include "serde/value.hpp"

namespace orv::ledra {
namespace {

// Reads `ORV_FIXTURES_DIR/ledra/<name>` and parses it as JSON. A parse failure records a test
// failure and yields an empty `Value`, which the caller's checks then reject.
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
    // `wrap` puts the keyword texts `left` and `right` around the value's text. For example, "a"
    // with left="[" and right="]" gives "[a]". A missing keyword, or one without text, adds
    // nothing.
    e.add_filter("wrap", [](const serde::Value& v, const serde::Object& kw) -> Result<serde::Value, std::string> {
        auto text = value_text(v);
        // A value that has no text fails the filter with `value_text`'s own error.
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
    // Each case holds `name`, `template`, `context` and `expect`; `expect` has either `error` or
    // the rendered `text`.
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
        // A failed add becomes the render result, so parse and render failures are checked the
        // same way.
        Result<std::string, LedraError> out = added ? e.render("template.sql", context) : Unexpected(added.error());
        if (expect.contains("error")) {
            // Only the fact of failing is compared with Jinja2, not the message.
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
        // The outer message gains the location. The bare `throw` message stays as its cause.
        EXPECT_EQ(out.error().message(), "db_version with provider not supported (in template.sql:3)");
        ASSERT_TRUE(out.error().cause());
        EXPECT_EQ(out.error().cause()->message(), "db_version with provider not supported");
    }
    {
        // An undefined name passes `add_template` and fails only at render time.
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

// However deep a template nests (parentheses, `not`, arguments, chains of operators, blocks),
// it is refused at the limit with a syntax error naming it, never by exhausting the stack; the
// deepest accepted form still renders.
TEST(LedraTemplate, NestingIsBounded) {
    auto repeat = [](std::string_view s, std::size_t n) {
        std::string out;
        for (std::size_t i = 0; i < n; ++i) out += s;
        return out;
    };
    // Parentheses, `not`, `and`/`or`/`==` chains, attribute chains, `is` tests, filters and call
    // arguments all share this limit of 128 levels.
    const std::string expression = "syntax error: expression nested too deeply (more than 128 levels) (in template.sql:1)";
    const std::string blocks = "syntax error: blocks nested too deeply (more than 128 levels) (in template.sql:1)";
    struct Case {
        std::string source;
        std::string error;  // empty: renders
    };
    // 127 parentheses or 127 `and` links are the deepest accepted expressions, and 128 `if` blocks
    // the deepest accepted blocks. The 10000 and 100000 repeats check that refusal comes from the
    // limit, not from running out of stack.
    const Case cases[] = {
        {"{{ " + repeat("(", 127) + "1" + repeat(")", 127) + " }}", ""},
        {"{{ " + repeat("(", 128) + "1" + repeat(")", 128) + " }}", expression},
        {"{{ " + repeat("(", 10000) + "1" + repeat(")", 10000) + " }}", expression},
        {"{{ " + repeat("not ", 100000) + "1 }}", expression},
        {"{{ 1" + repeat(" and 1", 127) + " }}", ""},
        {"{{ 1" + repeat(" and 1", 100000) + " }}", expression},
        {"{{ 1" + repeat(" or 1", 100000) + " }}", expression},
        {"{{ 1" + repeat(" == 1", 100000) + " }}", expression},
        {"{{ x" + repeat(".y", 100000) + " }}", expression},
        {"{{ x" + repeat(" is defined", 100000) + " }}", expression},
        {"{{ 1" + repeat(" | wrap", 100000) + " }}", expression},
        {"{{ " + repeat("throw(", 10000) + "1" + repeat(")", 10000) + " }}", expression},
        {"{{ 1 | wrap(left=" + repeat("(", 10000) + "1" + repeat(")", 10000) + ") }}", expression},
        {repeat("{% if 1 %}", 128) + "x" + repeat("{% endif %}", 128), ""},
        {repeat("{% if 1 %}", 129) + "x" + repeat("{% endif %}", 129), blocks},
        {repeat("{% for i in l %}", 100000) + repeat("{% endfor %}", 100000), blocks},
    };
    for (const Case& c : cases) {
        Result<void, LedraError> added;
        TemplateEngine e = engine_with(c.source, added);
        if (!c.error.empty()) {
            // Sources run to hundreds of kilobytes, so messages show only their first 40
            // characters.
            ASSERT_FALSE(added) << c.source.substr(0, 40);
            EXPECT_EQ(added.error().message(), c.error) << c.source.substr(0, 40);
            continue;
        }
        ASSERT_TRUE(added) << c.source.substr(0, 40) << ": " << added.error().message();
        // `l` holds one element, so each accepted `for` body runs once.
        auto out = e.render("template.sql", serde::Object{{"l", serde::Array{serde::Value(1)}}});
        ASSERT_TRUE(out) << c.source.substr(0, 40) << ": " << out.error().message();
    }
}

}  // namespace
}  // namespace orv::ledra
