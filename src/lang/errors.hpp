// Errors of the metric language.
//
// Faults of a metric reference are `MetricError` values; a reference that fails inside a
// condition is wrapped with where it stands (`ContextualFieldParseError`). Everything else is an
// error of the general kind, `LangError`: a message with an optional chain of causes.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/composed_identifier.hpp"
#include "fields/errors.hpp"
#include "fields/registry.hpp"
#include "sim/errors/context_error.hpp"

namespace orv::lang {

using LangError = sim::ContextError;
using fields::ParameterError;

// The general error of a fault carried by a field-registry error, with its chain of causes.
LangError lang_error_of(const fields::FieldError& e);

class MetricError {
public:
    enum class Kind : std::uint8_t {
        InvalidSyntax,                   // metric, error
        InvalidMetric,                   // metric, context
        InvalidTimeseries,               // (nothing)
        InvalidTokenPair,                // token_pair
        InvalidToken,                    // token
        MissingOption,                   // msg
        UnusedOptions,                   // msg
        DuplicatedOption,                // msg
        NoAgentSupport,                  // protocol
        NotComposedMetric,               // metric
        InvalidAgentMetricFormat,        // metric, agent
        UnknownAgentProtocol,            // protocol
        UnknownAgentOrProtocol,          // name
        UnsupportedAgentVariableOption,  // name
        InvalidAgentVariable,            // variable, agent
        InvalidIdentifier,               // the composed-identifier error
        BadIdentifier,                   // the registry's resolution error
    };

    // A variant of kinds 0 to 14 with its text members in declared order (unused ones empty).
    MetricError(Kind kind, std::string first = {}, std::string second = {});
    static MetricError invalid_identifier(ComposedIdentifierError e);
    static MetricError bad_identifier(fields::RegistryError e);

    Kind kind() const { return kind_; }
    std::string to_string() const;
    // The variant and its members: InvalidMetric { metric: "x", context: "agent" },
    // InvalidIdentifier(..), BadIdentifier(UnknownProtocol("foo")).
    std::string debug() const;
    // The cause of the two wrapping variants (the inner error's cause); none for the others.
    std::optional<LangError> cause() const;
    // As a general error: this text, then the cause chain.
    LangError to_lang_error() const;

private:
    Kind kind_;
    std::string first_;
    std::string second_;
    std::variant<std::monostate, ComposedIdentifierError, fields::RegistryError> inner_;
};

// A metric reference of a condition that does not parse or resolve.
struct ContextualFieldParseError {
    std::string context;  // "'<reference>' starting at position <n>"
    MetricError error;

    // "<error> in <context>"
    std::string to_string() const;
    std::string debug() const;
    // Text above; cause: the metric error (and its own causes).
    LangError to_lang_error() const;
};

// The context of a reference written at byte `position` of a condition text.
std::string reference_context(std::string_view reference, std::uint64_t position);

// ---- general messages ----

inline constexpr std::string_view kInvalidSignature = "Invalid parameter signature; parameters could be corrupted";
inline constexpr std::string_view kLocalAggregation = "Local identifier not supported; Vec is required for aggregation";

// "Cannot add <description> with reserved word '<name>'"
LangError reserved_word_error(std::string_view description, std::string_view name);
// "Undefined custom scalar function '<name>' (with <n> arguments)"
LangError undefined_custom_function(std::string_view name, std::size_t args);
// "Undefined function <name> (with <n> arguments)"
LangError undefined_function(std::string_view name, std::size_t args);

}  // namespace orv::lang
