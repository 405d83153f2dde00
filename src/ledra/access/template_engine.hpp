// A small template engine for the SQL templates of the market-data queries: the part of the
// Jinja language those templates use, with Jinja's own text and failure behaviour (strict about
// undefined variables), so that a template renders here exactly as it does under Jinja.
//
//   {{ expr }}                     output; `-` inside a delimiter ({{- ... -}}, {%- ... -%},
//   {% if expr %} {% elif expr %}  {#- ... -#}) strips the white space on that side
//   {% else %} {% endif %}
//   {% for name in expr %} ... {% endfor %}   over a list; loop.index, loop.index0,
//                                             loop.first, loop.last, loop.length
//   {% set name = expr %}          visible for the rest of the template (of the loop body
//                                  inside a loop)
//   {# comment #}
//   expr: names, dotted access, 'text' "text" 12 1.5 true false none, (expr),
//         not, and, or, ==, !=, `is defined`, `is undefined`, `is not ...`,
//         filters `x | name(key=value)`, and the function throw(message="...") that fails the
//         render with its message.
//
// Nesting is bounded, so that no template can exhaust the stack of the parser or the renderer:
// an expression deeper than kMaxExpressionNesting levels (parentheses, `not`, arguments, or a
// chain such as a and b and …, which nests its operands) and blocks ({% if %}, {% for %})
// nested deeper than kMaxBlockNesting are syntax errors naming the limit.
//
// Like Jinja with strict undefined values: printing, testing the truth of, comparing, looping
// over or taking a member of an undefined name fails the render; `is defined` is the one safe
// question. As in Jinja, one trailing line feed of the source is dropped and line ends are
// written as "\n".
//
// Values are JSON-like (serde::Value). Written out, a text is itself, an integer its decimal
// digits, a boolean True or False, none None and a float as Python writes it. Lists and objects
// are never written (no SQL text needs them, and their printed forms would put unescaped texts
// into a statement): writing one fails the render.
//
// Every written value goes through an OutputSink, which decides how it enters the text. Values
// are marked as coming from the template itself (literals, filter results) or from the context:
// a sink for SQL escapes the latter.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "ledra/access/error.hpp"
#include "serde/value.hpp"

namespace orv::ledra {

inline constexpr std::size_t kMaxExpressionNesting = 128;
inline constexpr std::size_t kMaxBlockNesting = 128;

class OutputSink {
public:
    virtual ~OutputSink() = default;
    // Text of the template itself. The error is the message of a failed render.
    virtual Result<void, std::string> text(std::string_view t) = 0;
    // A value written by {{ }}; `trusted` when it comes from the template or a filter, not from
    // the context. The error is the message of a failed render.
    virtual Result<void, std::string> value(const serde::Value& v, bool trusted) = 0;
    virtual std::string take() = 0;
};

// The text of a value as {{ }} writes it, or the message why it cannot be written.
Result<std::string, std::string> value_text(const serde::Value& v);

// Writes every value as its text, unchanged.
class PlainSink final : public OutputSink {
public:
    Result<void, std::string> text(std::string_view t) override {
        out_.append(t);
        return {};
    }
    Result<void, std::string> value(const serde::Value& v, bool trusted) override;
    std::string take() override { return std::move(out_); }

private:
    std::string out_;
};

// A filter: the filtered value and the named arguments, to a value or a failure message.
using TemplateFilter = std::function<Result<serde::Value, std::string>(const serde::Value&, const serde::Object&)>;

struct ParsedTemplate;

class TemplateEngine {
public:
    TemplateEngine();
    ~TemplateEngine();
    TemplateEngine(TemplateEngine&&) noexcept;
    TemplateEngine& operator=(TemplateEngine&&) noexcept;

    // Parses and keeps the template; a syntax fault is "syntax error: {what} (in {name}:{line})".
    Result<void, LedraError> add_template(const std::string& name, std::string_view source);
    void add_filter(const std::string& name, TemplateFilter filter);

    // A failed render is "{what} (in {name}:{line})", caused by the bare message of what failed
    // (the text given to throw, a filter's message).
    Result<std::string, LedraError> render(std::string_view name, const serde::Object& context) const;
    Result<std::string, LedraError> render(std::string_view name, const serde::Object& context, OutputSink& sink) const;

private:
    std::map<std::string, std::unique_ptr<ParsedTemplate>, std::less<>> templates_;
    std::map<std::string, TemplateFilter, std::less<>> filters_;
};

}  // namespace orv::ledra
