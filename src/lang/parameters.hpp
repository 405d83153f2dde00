// Parameters of the metric language: the start date, the custom functions and the field
// registry. Built and extended while a simulation is configured, then sealed: sealed parameters
// never change and carry the signature of what checked expressions depend on.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "base/time/utc_time.hpp"
#include "fields/protocol_definition.hpp"
#include "fields/registry.hpp"
#include "lang/errors.hpp"
#include "lang/signature.hpp"
#include "lang/tree.hpp"
#include "serde/describe.hpp"
#include "serde/value.hpp"

namespace orv::lang {

// Protocol names of the built-in registry entries; no protocol may be added under them.
inline constexpr std::string_view kReservedProtocolNames[] = {"all", "variables", "common"};

struct Parameters {
    UtcTime start_date;
    // Sorted by name: stored forms and the signature see the functions in one order.
    std::map<std::string, CustomFunction> custom_functions;
    fields::SimulatorRegistry registry = fields::SimulatorRegistry::with_defaults();

    // Parameters { start_date: .., custom_functions: {..}, registry: .. }
    std::string debug() const;
};

// Parameters starting at `start_date`, without custom functions, with the default registry
// (the global fields as base parser, then the entries "all", "variables" and "common").
Parameters parameters_new(UtcTime start_date);

// Adds the parsers built from a protocol definition under the definition's singleton name, or
// `requested_name` when it has none. Refused, with nothing changed: a reserved name ("Cannot add
// <name> protocol with reserved word '<key>'"), a failure to build the parsers (the builder's
// error), a name that is no identifier or address, or one already registered.
Result<void, LangError> add_protocol_parsers(Parameters& params, const fields::ProtocolParserConfig& definition,
                                             std::string_view requested_name, std::vector<serde::Value> values);

// SipHash-1-3 under fixed keys over the start date (three little-endian 32-bit words: days since
// 1970-01-01, second of the day, nanosecond), then each custom function in byte order of its
// key: the key, the name, the argument names and the statements, hashed structurally. The
// registry is not part of it.
Signature compute_signature(const Parameters& params);

class SealedParameters {
public:
    // As restored from a stored form: the signature is kept as stored, not recomputed.
    SealedParameters(Parameters internal, Signature signature)
        : internal_(std::move(internal)), signature_(signature) {}

    const Parameters& internal() const { return internal_; }
    const UtcTime& start_date() const { return internal_.start_date; }
    const fields::SimulatorRegistry& registry() const { return internal_.registry; }
    const std::map<std::string, CustomFunction>& custom_functions() const { return internal_.custom_functions; }
    Signature signature() const { return signature_; }

    // Metric text to a resolved field: `InvalidIdentifier` for a text that is no composed
    // identifier, `BadIdentifier` for one the registry cannot resolve.
    Result<SimulationField, MetricError> str_to_metric(std::string_view text) const;
    // A resolved field as metric text. A field the registry cannot write (its protocol is not
    // registered, for one restored from elsewhere) is an error, never a stop.
    Result<std::string, LangError> metric_to_str(const SimulationField& field) const;
    // "Invalid parameter signature; parameters could be corrupted" unless equal.
    Result<void, LangError> check_signature(Signature s) const;
    // The custom function of that name and exactly that many arguments, or
    // "Undefined custom scalar function '<name>' (with <n> arguments)".
    Result<const CustomFunction*, LangError> get_custom_function(std::string_view name, std::size_t args) const;

    // SealedParameters { internal: .., signature: .. }
    std::string debug() const;

private:
    Parameters internal_;
    Signature signature_;
};

SealedParameters seal(Parameters params);

}  // namespace orv::lang

namespace orv::serde {

template <>
struct Serde<lang::Parameters> {
    static Status read(Reader& r, lang::Parameters& out);
    static Status write(Writer& w, const lang::Parameters& v);
};

template <>
inline constexpr bool kReadsNew<lang::SealedParameters> = true;
template <>
struct Serde<lang::SealedParameters> {
    static Res<lang::SealedParameters> read_new(Reader& r);
    static Status write(Writer& w, const lang::SealedParameters& v);
};

}  // namespace orv::serde
