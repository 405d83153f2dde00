// Errors of the field registry's parsers.
//
// `ParameterError`: how the options of a metric reference fail to match the options a field
// takes. `UnknownField`: a symbol a parser does not know. `SymbolNotFound` and the two lookup
// errors: a token (or pair) text that is no symbol, or a symbol outside a whitelist.
//
// Parsers return every failure as one general value, `FieldError`: its display text, what kind
// of failure it is (with the typed payload where there is one) and an optional cause, which
// continues the chain of causes (context wrappers such as "Error in option pair:" keep the
// lookup error as their cause).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "base/arc_str.hpp"
#include "base/eth_address.hpp"
#include "base/identifier.hpp"
#include "base/validation.hpp"

namespace orv::fields {

// Options of a reference matched against the options a field takes.
struct ParameterError {
    enum class Kind : std::uint8_t {
        UnknownPositionalParameter,  // position, value
        UnknownNamedParameter,       // name, value
        MissingNamedParameter,       // name
        MissingNamedPosParameter,    // name, position
        DuplicateParameter,          // name, value (given by name), positional_value, position
    };
    Kind kind = Kind::UnknownPositionalParameter;
    ArcStr name;
    ArcStr value;
    ArcStr positional_value;
    std::uint64_t position = 0;

    static ParameterError unknown_positional(std::uint64_t position, ArcStr value);
    static ParameterError unknown_named(ArcStr name, ArcStr value);
    static ParameterError missing_named(ArcStr name);
    static ParameterError missing_named_pos(ArcStr name, std::uint64_t position);
    static ParameterError duplicate(ArcStr name, ArcStr named_value, ArcStr positional_value,
                                    std::uint64_t position);

    // "Unknown positional parameter 1: x", "Unknown named parameter k: v",
    // "Missing named parameter k", "Missing named positional parameter token(0)",
    // "Duplicate parameter token: A and B at position 0".
    std::string to_string() const;
    // The variant name and its payloads in declared order: MissingNamedPosParameter("token", 0).
    std::string debug() const;
    std::string_view variant_name() const;
    friend bool operator==(const ParameterError&, const ParameterError&) = default;
};
using FieldParameterError = ParameterError;

// A symbol that a parser does not know: "Unknown field " + name.
struct UnknownField {
    ArcStr name;
    std::string to_string() const { return "Unknown field " + name.to_string(); }
    // UnknownField { name: "x" }
    std::string debug() const;
    friend bool operator==(const UnknownField&, const UnknownField&) = default;
};

// A symbol outside a whitelist: "Symbol " + symbol + " is not allowed here".
struct SymbolNotFound {
    TokenSymbol symbol;
    std::string to_string() const { return "Symbol " + symbol.to_string() + " is not allowed here"; }
    std::string debug() const { return "SymbolNotFound(" + symbol.debug() + ")"; }
    friend bool operator==(const SymbolNotFound&, const SymbolNotFound&) = default;
};

// A whitelist lookup: the text is no valid symbol (`SymbolParseError`, holding the parse error
// of the text: a validation report for one token, a pair error for a pair), or the symbol is not
// in the whitelist (`Whitelist`, holding `SymbolNotFound`). Both display the error they hold.
template <class ParseError>
class LookupError {
public:
    LookupError(SymbolNotFound e) : v_(std::move(e)) {}  // NOLINT: each variant converts
    LookupError(ParseError e) : v_(std::move(e)) {}      // NOLINT

    bool is_not_found() const { return v_.index() == 0; }
    const SymbolNotFound* not_found() const { return std::get_if<0>(&v_); }
    const ParseError* parse_error() const { return std::get_if<1>(&v_); }
    std::string to_string() const {
        if (const auto* n = not_found()) return n->to_string();
        return parse_error()->to_string();
    }
    // Whitelist(SymbolNotFound(..)) / SymbolParseError(..)
    std::string debug() const {
        if (const auto* n = not_found()) return "Whitelist(" + n->debug() + ")";
        return "SymbolParseError(" + debug_quoted_text(parse_error()->to_string()) + ")";
    }

private:
    static std::string debug_quoted_text(const std::string& s) {
        std::string out(1, '"');
        out += debug_escape(s);
        out += '"';
        return out;
    }
    std::variant<SymbolNotFound, ParseError> v_;
};
using TokenLookupError = LookupError<ValidationReport>;
using PairLookupError = LookupError<TokenSymbolPairError>;

// The check of a protocol definition: a metric symbol declared twice in one list.
struct DuplicateMetricSymbol {
    ArcStr symbol;
    // "Encounter metric symbol `x` multiple times, should be unique"
    std::string to_string() const;
    friend bool operator==(const DuplicateMetricSymbol&, const DuplicateMetricSymbol&) = default;
};

// The general error value of the field registry.
class FieldError {
public:
    enum class Kind : std::uint8_t {
        UnknownField,           // payload UnknownField
        Parameter,              // payload ParameterError
        TokenLookup,            // a token's whitelist lookup (text of the lookup error)
        PairLookup,             // a pair's whitelist lookup
        ValueParse,             // a value type's own parse error (identifier, address, pair, symbol)
        DuplicateMetricSymbol,  // payload DuplicateMetricSymbol
        Context,                // a context text whose cause is the error met ("Error in option pair:")
        Message,                // a fixed message ("Invalid field x", "Agent alice doesn't possess ...")
        Write,                  // a field that its parser cannot write back (wrong type, position out of range)
        Value,                  // a failure met while evaluating a field's value (the spot oracle's, ...)
    };
    using Payload = std::variant<std::monostate, UnknownField, ParameterError, DuplicateMetricSymbol>;

    FieldError() = default;               // an empty message (the state of a value-less Result)
    FieldError(UnknownField e);           // NOLINT: the typed errors convert
    FieldError(ParameterError e);         // NOLINT
    FieldError(DuplicateMetricSymbol e);  // NOLINT
    FieldError(const TokenLookupError& e);
    FieldError(const PairLookupError& e);

    static FieldError message(std::string text);
    static FieldError value_parse(std::string text);
    static FieldError write_error(std::string text);
    static FieldError value_error(std::string text);
    static FieldError context(std::string text, FieldError cause);
    // Any kind with a cause (for example "Expected Token array" over a reading error).
    static FieldError with_cause(Kind kind, std::string text, FieldError cause);

    Kind kind() const { return kind_; }
    // The display text.
    const std::string& to_string() const { return text_; }
    const FieldError* cause() const { return cause_.get(); }
    const Payload& payload() const { return payload_; }
    const ParameterError* parameter() const { return std::get_if<ParameterError>(&payload_); }
    const UnknownField* unknown_field() const { return std::get_if<UnknownField>(&payload_); }
    // The display text and, for each cause in order, ": " and its text.
    std::string alternate() const;
    std::string debug() const;

private:
    FieldError(Kind k, std::string text) : kind_(k), text_(std::move(text)) {}
    Kind kind_ = Kind::Message;
    std::string text_;
    Payload payload_;
    std::shared_ptr<const FieldError> cause_;
};

}  // namespace orv::fields
