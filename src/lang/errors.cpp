/*
 * Builds the texts of the language's errors: the user-facing message and debug record of each
 * MetricError kind, the conversion of field-registry and metric errors into LangError cause
 * chains, and fixed messages for reserved words and unknown functions. MetricError holds up to two
 * texts whose meaning depends on its kind, plus an inner error for the two wrapping kinds.
 * to_string, debug and cause each switch on that kind to read them.
 */
#include "lang/errors.hpp"

#include "sim/errors/debug.hpp"

namespace orv::lang {

using sim::debug_record;
using sim::debug_text;
using sim::debug_tuple;

LangError lang_error_of(const fields::FieldError& e) {
    // Recurses down the cause chain, so a FieldError with two nested causes becomes a LangError
    // with two nested LangErrors, each carrying its own to_string text.
    if (const fields::FieldError* c = e.cause()) return LangError(e.to_string(), lang_error_of(*c));
    return LangError(e.to_string());
}

MetricError::MetricError(Kind kind, std::string first, std::string second)
    : kind_(kind), first_(std::move(first)), second_(std::move(second)) {}

MetricError MetricError::invalid_identifier(ComposedIdentifierError e) {
    // The wrapping kinds leave both text members empty; their message comes only from the inner
    // error.
    MetricError m(Kind::InvalidIdentifier);
    m.inner_ = std::move(e);
    return m;
}

MetricError MetricError::bad_identifier(fields::RegistryError e) {
    MetricError m(Kind::BadIdentifier);
    m.inner_ = std::move(e);
    return m;
}

std::string MetricError::to_string() const {
    const std::string& a = first_;
    const std::string& b = second_;
    switch (kind_) {
        // The members are read by kind, and their order in a message may differ. For example,
        // InvalidMetric("x", "agent") reads "Invalid agent metric 'x'", with the second text
        // printed first.
        case Kind::InvalidSyntax: return "Invalid metric syntax while parsing '" + a + "': " + b;
        case Kind::InvalidMetric: return "Invalid " + b + " metric '" + a + "'";
        case Kind::InvalidTimeseries: return "Requires a timeseries got a scalar";
        case Kind::InvalidTokenPair: return "Invalid token pair '" + a + "'";
        case Kind::InvalidToken: return "Invalid token '" + a + "'";
        case Kind::MissingOption:
        // Both kinds carry a complete message in the first text and print it unchanged.
        case Kind::UnusedOptions: return a;
        case Kind::DuplicatedOption: return "Duplicated option " + a;
        case Kind::NoAgentSupport: return "Agent doesn't support protocol '" + a + "'";
        case Kind::NotComposedMetric: return "Undefined local (non-composite) variable " + a;
        // Only the second text (the agent) appears in this message; the metric text shows up only
        // in debug().
        case Kind::InvalidAgentMetricFormat: return "Expected '" + b + ".(all|variables|<protocol_name>).<metric>' format";
        case Kind::UnknownAgentProtocol: return "Unknown agent protocol '" + a + "'";
        case Kind::UnknownAgentOrProtocol: return "Unknown agent or protocol '" + a + "'";
        case Kind::UnsupportedAgentVariableOption: return "Agent variables can't take option '" + a + "'";
        case Kind::InvalidAgentVariable: return "Invalid agent variable '" + a + "' for agent '" + b + "'";
        // std::get requires inner_ to hold this kind's type, so these two kinds must be built
        // through their matching factory.
        case Kind::InvalidIdentifier: return std::get<ComposedIdentifierError>(inner_).to_string();
        case Kind::BadIdentifier: return std::get<fields::RegistryError>(inner_).to_string();
    }
    // Reached only for a kind value outside the enumeration.
    return {};
}

std::string MetricError::debug() const {
    // Each text is escaped for debug output once, then placed in fields named after the kind's
    // members.
    const std::string a = debug_text(first_);
    const std::string b = debug_text(second_);
    switch (kind_) {
        case Kind::InvalidSyntax: return debug_record("InvalidSyntax", {{"metric", a}, {"error", b}});
        case Kind::InvalidMetric: return debug_record("InvalidMetric", {{"metric", a}, {"context", b}});
        case Kind::InvalidTimeseries: return debug_record("InvalidTimeseries", {{"unused", "()"}});
        case Kind::InvalidTokenPair: return debug_record("InvalidTokenPair", {{"token_pair", a}});
        case Kind::InvalidToken: return debug_record("InvalidToken", {{"token", a}});
        case Kind::MissingOption: return debug_record("MissingOption", {{"msg", a}});
        case Kind::UnusedOptions: return debug_record("UnusedOptions", {{"msg", a}});
        case Kind::DuplicatedOption: return debug_record("DuplicatedOption", {{"msg", a}});
        case Kind::NoAgentSupport: return debug_record("NoAgentSupport", {{"protocol", a}});
        case Kind::NotComposedMetric: return debug_record("NotComposedMetric", {{"metric", a}});
        case Kind::InvalidAgentMetricFormat: return debug_record("InvalidAgentMetricFormat", {{"metric", a}, {"agent", b}});
        case Kind::UnknownAgentProtocol: return debug_record("UnknownAgentProtocol", {{"protocol", a}});
        case Kind::UnknownAgentOrProtocol: return debug_record("UnknownAgentOrProtocol", {{"name", a}});
        case Kind::UnsupportedAgentVariableOption: return debug_record("UnsupportedAgentVariableOption", {{"name", a}});
        case Kind::InvalidAgentVariable: return debug_record("InvalidAgentVariable", {{"variable", a}, {"agent", b}});
        case Kind::InvalidIdentifier:
            // The composed-identifier error is shown as a SyntaxError tuple nested around its
            // report text.
            return debug_tuple("InvalidIdentifier",
                               {debug_tuple("SyntaxError", {debug_text(std::get<ComposedIdentifierError>(inner_).report.to_string())})});
        case Kind::BadIdentifier: return debug_tuple("BadIdentifier", {std::get<fields::RegistryError>(inner_).debug()});
    }
    return {};
}

std::optional<LangError> MetricError::cause() const {
    // For a ComposedIdentifierError, the report text itself is the cause. A RegistryError yields a
    // cause only when it wraps a FieldError, which then brings its whole chain.
    if (const auto* c = std::get_if<ComposedIdentifierError>(&inner_)) return LangError(c->report.to_string());
    if (const auto* r = std::get_if<fields::RegistryError>(&inner_)) {
        if (const fields::FieldError* e = r->cause()) return lang_error_of(*e);
    }
    return std::nullopt;
}

LangError MetricError::to_lang_error() const {
    // Example: a BadIdentifier whose registry error wraps a FieldError gives this kind's text on
    // top, with that FieldError's chain beneath it.
    if (auto c = cause()) return LangError(to_string(), std::move(*c));
    return LangError(to_string());
}

// Example: an InvalidToken error for 'XYZ' with context reference_context("a.all.x", 4) reads
// "Invalid token 'XYZ' in 'a.all.x' starting at position 4".
std::string ContextualFieldParseError::to_string() const { return error.to_string() + " in " + context; }

std::string ContextualFieldParseError::debug() const {
    return debug_record("ContextualFieldParseError", {{"context", debug_text(context)}, {"error", error.debug()}});
}

// The resulting chain has the combined text on top and the bare metric error, with its own causes,
// below it.
LangError ContextualFieldParseError::to_lang_error() const { return LangError(to_string(), error.to_lang_error()); }

// The position is printed as given; it is not checked against the length of the reference.
std::string reference_context(std::string_view reference, std::uint64_t position) {
    std::string out = "'";
    out += reference;
    out += "' starting at position ";
    out += std::to_string(position);
    return out;
}

LangError reserved_word_error(std::string_view description, std::string_view name) {
    return LangError("Cannot add " + std::string(description) + " with reserved word '" + std::string(name) + "'");
}

LangError undefined_custom_function(std::string_view name, std::size_t args) {
    return LangError("Undefined custom scalar function '" + std::string(name) + "' (with " + std::to_string(args) +
                     " arguments)");
}

LangError undefined_function(std::string_view name, std::size_t args) {
    return LangError("Undefined function " + std::string(name) + " (with " + std::to_string(args) + " arguments)");
}

}  // namespace orv::lang
