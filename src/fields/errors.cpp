/*
 * Builds and formats the errors of the field parsers. Each ParameterError factory sets the kind
 * and only the fields that kind reports, and to_string and debug read just those fields per kind.
 * FieldError wraps a typed error, a lookup error or a plain text, fixing its display text at
 * construction from the wrapped error's to_string. Causes are chained through shared pointers, and
 * alternate and debug walk the chain to its end.
 */
#include "fields/errors.hpp"

namespace orv::fields {

namespace {
// Debug form of a text: escaped by debug_escape and wrapped in double quotes.
std::string quoted(const ArcStr& s) {
    std::string out(1, '"');
    out += debug_escape(s.str());
    out += '"';
    return out;
}
}  // namespace

// Each factory starts from a default ParameterError, so fields its kind does not use stay empty
// and position stays 0. The defaulted operator== therefore compares two errors of one kind by
// their used fields only.
ParameterError ParameterError::unknown_positional(std::uint64_t position, ArcStr value) {
    ParameterError e;
    e.kind = Kind::UnknownPositionalParameter;
    e.position = position;
    e.value = std::move(value);
    return e;
}

ParameterError ParameterError::unknown_named(ArcStr name, ArcStr value) {
    ParameterError e;
    e.kind = Kind::UnknownNamedParameter;
    e.name = std::move(name);
    e.value = std::move(value);
    return e;
}

ParameterError ParameterError::missing_named(ArcStr name) {
    ParameterError e;
    e.kind = Kind::MissingNamedParameter;
    e.name = std::move(name);
    return e;
}

ParameterError ParameterError::missing_named_pos(ArcStr name, std::uint64_t position) {
    ParameterError e;
    e.kind = Kind::MissingNamedPosParameter;
    e.name = std::move(name);
    e.position = position;
    return e;
}

// The text given by name goes into value and the one given by position into positional_value.
ParameterError ParameterError::duplicate(ArcStr name, ArcStr named_value, ArcStr positional_value,
                                         std::uint64_t position) {
    ParameterError e;
    e.kind = Kind::DuplicateParameter;
    e.name = std::move(name);
    e.value = std::move(named_value);
    e.positional_value = std::move(positional_value);
    e.position = position;
    return e;
}

std::string_view ParameterError::variant_name() const {
    switch (kind) {
        case Kind::UnknownPositionalParameter: return "UnknownPositionalParameter";
        case Kind::UnknownNamedParameter: return "UnknownNamedParameter";
        case Kind::MissingNamedParameter: return "MissingNamedParameter";
        case Kind::MissingNamedPosParameter: return "MissingNamedPosParameter";
        case Kind::DuplicateParameter: return "DuplicateParameter";
    }
    // Reached only for a kind value outside the five enumerators.
    return {};
}

std::string ParameterError::to_string() const {
    // Formatted once for every kind, including the kinds whose text uses no position.
    const std::string pos = std::to_string(position);
    switch (kind) {
        case Kind::UnknownPositionalParameter:
            return "Unknown positional parameter " + pos + ": " + value.to_string();
        case Kind::UnknownNamedParameter:
            return "Unknown named parameter " + name.to_string() + ": " + value.to_string();
        case Kind::MissingNamedParameter: return "Missing named parameter " + name.to_string();
        case Kind::MissingNamedPosParameter:
            return "Missing named positional parameter " + name.to_string() + "(" + pos + ")";
        case Kind::DuplicateParameter:
            return "Duplicate parameter " + name.to_string() + ": " + value.to_string() + " and " +
                   positional_value.to_string() + " at position " + pos;
    }
    return {};
}

// Prints each kind's payloads in the order listed by the Kind comments, with texts quoted and
// positions bare: unknown_positional(2, x) prints UnknownPositionalParameter(2, "x").
std::string ParameterError::debug() const {
    std::string out(variant_name());
    out += '(';
    switch (kind) {
        case Kind::UnknownPositionalParameter:
            out += std::to_string(position);
            out += ", ";
            out += quoted(value);
            break;
        case Kind::UnknownNamedParameter:
            out += quoted(name);
            out += ", ";
            out += quoted(value);
            break;
        case Kind::MissingNamedParameter: out += quoted(name); break;
        case Kind::MissingNamedPosParameter:
            out += quoted(name);
            out += ", ";
            out += std::to_string(position);
            break;
        case Kind::DuplicateParameter:
            out += quoted(name);
            out += ", ";
            out += quoted(value);
            out += ", ";
            out += quoted(positional_value);
            out += ", ";
            out += std::to_string(position);
            break;
    }
    out += ')';
    return out;
}

std::string UnknownField::debug() const { return "UnknownField { name: " + quoted(name) + " }"; }

std::string DuplicateMetricSymbol::to_string() const {
    return "Encounter metric symbol `" + symbol.to_string() + "` multiple times, should be unique";
}

// text_ is taken from the typed error's to_string here, and the error itself is kept as the
// payload for parameter() and unknown_field().
FieldError::FieldError(UnknownField e) : kind_(Kind::UnknownField), text_(e.to_string()), payload_(std::move(e)) {}
FieldError::FieldError(ParameterError e) : kind_(Kind::Parameter), text_(e.to_string()), payload_(std::move(e)) {}
FieldError::FieldError(DuplicateMetricSymbol e)
    : kind_(Kind::DuplicateMetricSymbol), text_(e.to_string()), payload_(std::move(e)) {}
// Lookup errors keep only their text; the payload stays empty, so parameter() and unknown_field()
// return null for them.
FieldError::FieldError(const TokenLookupError& e) : kind_(Kind::TokenLookup), text_(e.to_string()) {}
FieldError::FieldError(const PairLookupError& e) : kind_(Kind::PairLookup), text_(e.to_string()) {}

FieldError FieldError::message(std::string text) { return FieldError(Kind::Message, std::move(text)); }
FieldError FieldError::value_parse(std::string text) { return FieldError(Kind::ValueParse, std::move(text)); }
FieldError FieldError::write_error(std::string text) { return FieldError(Kind::Write, std::move(text)); }
FieldError FieldError::value_error(std::string text) { return FieldError(Kind::Value, std::move(text)); }

FieldError FieldError::context(std::string text, FieldError cause) {
    return with_cause(Kind::Context, std::move(text), std::move(cause));
}

// The cause is moved into a shared const allocation, so copies of a FieldError share their chain
// rather than duplicate it.
FieldError FieldError::with_cause(Kind kind, std::string text, FieldError cause) {
    FieldError e(kind, std::move(text));
    e.cause_ = std::make_shared<const FieldError>(std::move(cause));
    return e;
}

// Texts are joined with ": " down the chain: a text A whose cause has text B, itself caused by C,
// gives A: B: C.
std::string FieldError::alternate() const {
    std::string out = text_;
    for (const FieldError* c = cause(); c; c = c->cause()) {
        out += ": ";
        out += c->text_;
    }
    return out;
}

// A typed payload prints its own debug form, and any other error prints its quoted text. Each
// cause then follows after " caused by ", recursively to the end of the chain.
std::string FieldError::debug() const {
    std::string out;
    if (const auto* p = parameter()) out = p->debug();
    else if (const auto* u = unknown_field()) out = u->debug();
    else out = quoted(ArcStr(text_));
    if (cause_) out += " caused by " + cause_->debug();
    return out;
}

}  // namespace orv::fields
