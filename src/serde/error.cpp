/*
 * Builds the text of reader and writer errors. describe puts what a source found into words,
 * one_of lists the expected names, and the frame functions join these into an Error's message.
 * Texts from the document go through quoted_name or quoted_text, which apply the QuotePolicy a
 * ScopedQuotePolicy has put in force on the calling thread, or quote in full when none is. Scopes
 * nest: each restores the policy in force before it, so they must end in the reverse order of
 * their creation.
 */
#include "serde/error.hpp"

#include <charconv>
#include <cmath>

#include "base/arc_str.hpp"
#include "serde/float_format.hpp"

namespace orv::serde {

std::string Error::to_string() const {
    if (line == 0) return message;
    std::string out = message;
    out += " at line ";
    out += std::to_string(line);
    out += " column ";
    out += std::to_string(column);
    return out;
}

std::string debug_quoted(std::string_view text) {
    std::string out(1, '"');
    out += debug_escape(text);
    out += '"';
    return out;
}

namespace {
// One per thread, so a scope opened by a reader on one thread never changes messages built on
// another; null means texts are quoted in full.
thread_local const QuotePolicy* t_quote_policy = nullptr;
}  // namespace

// Keeps the policy in force before this one so the destructor can put it back, which is what lets
// scopes nest.
ScopedQuotePolicy::ScopedQuotePolicy(const QuotePolicy& policy) : previous_(t_quote_policy) {
    t_quote_policy = &policy;
}

ScopedQuotePolicy::~ScopedQuotePolicy() { t_quote_policy = previous_; }

std::string quoted_name(std::string_view text) {
    std::string shown, after;
    // With no policy the name is shown whole and nothing follows the closing backquote; with one,
    // `after` may hold a note that goes outside the backquotes.
    if (t_quote_policy)
        t_quote_policy->quote(text, shown, after);
    else
        shown.assign(text);
    std::string out;
    out.reserve(shown.size() + after.size() + 2);
    out += '`';
    out += shown;
    out += '`';
    out += after;
    return out;
}

std::string quoted_text(std::string_view text) {
    // The escapes apply only to the piece the policy shows, and any note is appended after the
    // closing double quote.
    if (!t_quote_policy) return debug_quoted(text);
    std::string shown, after;
    t_quote_policy->quote(text, shown, after);
    return debug_quoted(shown) + after;
}

std::string describe(const Found& f, Flavor flavor) {
    using K = Found::Kind;
    std::string out;
    switch (f.kind) {
        case K::Bool: return f.b ? "boolean `true`" : "boolean `false`";
        case K::Unsigned: return "integer `" + std::to_string(f.u) + "`";
        case K::Signed: return "integer `" + std::to_string(f.i) + "`";
        case K::Float:
            out = "floating point `";
            // The JSON layout is used only for finite values; NaN and infinities go to the plain
            // writer, which spells them "NaN", "inf" and "-inf".
            if (flavor == Flavor::Json && std::isfinite(f.f))
                append_f64_json(out, f.f);
            else
                append_f64_plain(out, f.f);
            out += '`';
            return out;
        case K::Char: return "character `" + std::string(f.s) + "`";
        case K::Str: return "string " + quoted_text(f.s);
        case K::Bytes: return "byte array";
        case K::Unit: return flavor == Flavor::Json ? "null" : "unit value";
        case K::Option: return "Option value";
        case K::NewtypeStruct: return "newtype struct";
        case K::Seq: return "sequence";
        case K::Map: return "map";
        case K::Enum: return "enum";
        case K::UnitVariant: return "unit variant";
        case K::NewtypeVariant: return "newtype variant";
        case K::TupleVariant: return "tuple variant";
        case K::StructVariant: return "struct variant";
    }
    // Reached only when kind holds a value outside the enumerators, giving an empty description.
    return out;
}

std::string one_of(std::span<const std::string_view> names) {
    std::string out;
    auto quoted = [&out](std::string_view n) {
        out.push_back('`');
        out.append(n);
        out.push_back('`');
    };
    // An empty list falls to the last branch and yields "one of " with no names, which is why the
    // frames below check for emptiness first; {a, b, c} gives "one of `a`, `b`, `c`".
    if (names.size() == 1) {
        quoted(names[0]);
    } else if (names.size() == 2) {
        quoted(names[0]);
        out.append(" or ");
        quoted(names[1]);
    } else {
        out.append("one of ");
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (i) out.append(", ");
            quoted(names[i]);
        }
    }
    return out;
}

std::string elements_text(std::size_t n) {
    return n == 1 ? std::string("1 element") : std::to_string(n) + " elements";
}

Error custom(std::string message) { return Error{std::move(message)}; }

Error invalid_type(const Found& found, std::string_view expected, Flavor flavor) {
    return Error{"invalid type: " + describe(found, flavor) + ", expected " + std::string(expected)};
}

Error invalid_value(const Found& found, std::string_view expected, Flavor flavor) {
    return Error{"invalid value: " + describe(found, flavor) + ", expected " + std::string(expected)};
}

Error invalid_length(std::size_t n, std::string_view expected) {
    return Error{"invalid length " + std::to_string(n) + ", expected " + std::string(expected)};
}

Error missing_field(std::string_view key) { return Error{"missing field `" + std::string(key) + "`"}; }
Error duplicate_field(std::string_view key) { return Error{"duplicate field `" + std::string(key) + "`"}; }

Error unknown_field(std::string_view key, std::span<const std::string_view> expected) {
    // An empty expected list gets its own wording instead of the output of one_of.
    if (expected.empty()) return Error{"unknown field " + quoted_name(key) + ", there are no fields"};
    return Error{"unknown field " + quoted_name(key) + ", expected " + one_of(expected)};
}

Error unknown_variant(std::string_view name, std::span<const std::string_view> expected) {
    if (expected.empty()) return Error{"unknown variant " + quoted_name(name) + ", there are no variants"};
    return Error{"unknown variant " + quoted_name(name) + ", expected " + one_of(expected)};
}

Error untagged_no_match(std::string_view enum_name) {
    return Error{"data did not match any variant of untagged enum " + std::string(enum_name)};
}

Error flattened_no_variant(std::string_view enum_name) {
    return Error{"no variant of enum " + std::string(enum_name) + " found in flattened data"};
}

}  // namespace orv::serde
