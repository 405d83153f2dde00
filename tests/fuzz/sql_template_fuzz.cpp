// SQL templates and the SQL sink: any template text and any context value render or fail
// without a crash, and a value can never change what the statement does. Each input is a
// template and a value (split at the first NUL byte; the first byte picks the dialect). The
// template renders twice in one pass, once with the value and once with the harmless text "x"
// in its place: when the render with the value succeeds, both statements must read alike as
// code (the same outline), so the value stayed inside its quoted text whatever it holds.

#include <string>
#include <string_view>

#include "fuzz_target.hpp"
#include "ledra/access/sql_template.hpp"
#include "ledra/access/template_engine.hpp"

namespace {

using orv::Result;
using orv::ledra::SqlDialect;
using orv::ledra::SqlSink;
using orv::serde::Value;

class ShadowSink final : public orv::ledra::OutputSink {
public:
    explicit ShadowSink(SqlDialect d) : real_(d), shadow_(d) {}
    Result<void, std::string> text(std::string_view t) override {
        auto real = real_.text(t);
        auto shadow = shadow_.text(t);
        ORV_FUZZ_CHECK(real.has_value() == shadow.has_value());
        return real;
    }
    Result<void, std::string> value(const Value& v, bool trusted) override {
        const bool replaced = !trusted && v.get<std::string>();
        auto real = real_.value(v, trusted);
        auto shadow = shadow_.value(replaced ? Value("x") : v, trusted);
        // Where the value may go depends on the template alone; only the value's own escaping
        // can fail (a NUL for PostgreSQL).
        if (real) ORV_FUZZ_CHECK(shadow.has_value());
        return real;
    }
    std::string take() override {
        shadow_text_ = shadow_.take();
        return real_.take();
    }
    const std::string& shadow_text() const { return shadow_text_; }

private:
    SqlSink real_, shadow_;
    std::string shadow_text_;
};

}  // namespace

ORV_FUZZ_TARGET(sql_template) {
    if (size == 0) return 0;
    const SqlDialect dialect = (data[0] & 1) ? SqlDialect::Mysql : SqlDialect::Postgres;
    const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::size_t nul = rest.find('\0');
    const std::string_view source = rest.substr(0, nul);
    const std::string value(nul == std::string_view::npos ? std::string_view("O'Re\\illy") : rest.substr(nul + 1));

    orv::ledra::TemplateEngine engine;
    if (auto added = engine.add_template("template.sql", source); !added) {
        orv::fuzz::note(added.error().message());
        return 0;
    }
    engine.add_filter("match_address_list", orv::ledra::match_address_list(dialect));
    orv::serde::Object context;
    context["v"] = Value(value);
    context["n"] = Value(7);
    context["f"] = Value(1.5);
    context["b"] = Value(true);
    context["none"] = Value(nullptr);
    context["l"] = Value(orv::serde::Array{Value(value), Value("0xAb")});
    context["o"] = Value(orv::serde::Object{{"k", Value(value)}});
    context["db_version"] = Value(orv::serde::Object{{"id", Value("3.3")}, {"provider", Value("community")}});
    // The names the query families' templates use, so that their seeds render whole.
    for (const char* text : {"contract_address", "market_address", "token_address", "token_symbol", "token0_address",
                             "token0_symbol", "token1_address", "token1_symbol", "begin", "end", "at", "timestamp",
                             "begin_timestamp", "end_timestamp", "date"})
        context[text] = Value(value);
    for (const char* number : {"limit", "offset", "block_number", "begin_block_number", "end_block_number", "at_block",
                               "begin_block", "end_block"})
        context[number] = Value(12);
    context["markets"] = Value(orv::serde::Array{Value(value), Value("0xc3")});
    context["function_selection"] = Value(orv::serde::Array{Value("a0712d68"), Value(value)});
    context["is_exclusive_upper_bound"] = Value(false);

    (void)engine.render("template.sql", context);  // the plain rendering, for the engine alone
    ShadowSink sink(dialect);
    auto sql = engine.render("template.sql", context, sink);
    if (!sql) {
        orv::fuzz::note(sql.error().message());
        return 0;
    }
    auto real = orv::ledra::SqlScanner::outline(*sql, dialect);
    auto shadow = orv::ledra::SqlScanner::outline(sink.shadow_text(), dialect);
    ORV_FUZZ_CHECK(real.has_value() && shadow.has_value());
    ORV_FUZZ_CHECK(*real == *shadow);
    return 0;
}
