/*
 * Builds, signs and stores simulation parameters: a start date, named custom functions and a
 * registry of protocol field parsers. `add_protocol_parsers` fills the registry before sealing.
 * `seal` hashes the parameters into a `Signature` and wraps both in `SealedParameters`, which
 * resolves metric names through the registry and looks up custom functions. The serde half writes
 * and reads both forms field by field, keeping the stored signature as it was written.
 */
#include "lang/parameters.hpp"

#include <algorithm>
#include <memory>

#include "base/composed_identifier.hpp"
#include "base/siphash.hpp"
#include "fields/types.hpp"
#include "lang/tree_serde.hpp"
#include "serde/small_values.hpp"
#include "sim/errors/debug.hpp"

namespace orv::lang {

std::string Parameters::debug() const {
    // Keys and functions are rendered separately, so the map's key order carries into the debug
    // text.
    const std::string functions = sim::debug_map(
        custom_functions, [](const std::string& k) { return sim::debug_text(k); },
        [](const CustomFunction& f) { return lang::debug(f); });
    return sim::debug_record("Parameters", {{"start_date", start_date.to_rfc3339()},
                                            {"custom_functions", functions},
                                            {"registry", registry.debug()}});
}

Parameters parameters_new(UtcTime start_date) {
    Parameters p;
    p.start_date = start_date;
    return p;
}

Result<void, LangError> add_protocol_parsers(Parameters& params, const fields::ProtocolParserConfig& definition,
                                             std::string_view requested_name, std::vector<serde::Value> values) {
    const std::string description = definition.name().to_string() + " protocol";
    const auto singleton = fields::protocol_definition_key(definition);
    // A definition with a singleton key always registers under that key, and the requested name is
    // then ignored.
    const std::string name = singleton ? *singleton : std::string(requested_name);
    // Reserved names are refused before any parser is built, so `values` is left untouched on that
    // failure.
    if (std::find(std::begin(kReservedProtocolNames), std::end(kReservedProtocolNames), name) !=
        std::end(kReservedProtocolNames))
        return reserved_word_error(description, name);
    auto parsers = fields::build_protocol_parsers(definition, std::move(values));
    if (!parsers) return lang_error_of(parsers.error());
    // The registry takes ownership of both parsers, the protocol one first and the agent one
    // second.
    auto added = params.registry.add_protocol(name, std::make_unique<fields::ConfigFieldParser>(std::move(parsers->protocol)),
                                              std::make_unique<fields::ConfigFieldParser>(std::move(parsers->agent)));
    if (!added) return LangError(added.error().to_string());
    return {};
}

namespace {
// Fixed keys: equal parameters give equal signatures in every process. The zero key makes the
// signature the hash CPython gives the same bytes under PYTHONHASHSEED=0, which tests use.
constexpr std::uint64_t kSignatureKey0 = 0;
constexpr std::uint64_t kSignatureKey1 = 0;
}  // namespace

Signature compute_signature(const Parameters& params) {
    SipHasher13 h(kSignatureKey0, kSignatureKey1);
    const UtcTime& t = params.start_date;
    // Floor division, so times before the epoch still leave a non-negative remainder: secs = -1
    // gives days = -1 and remainder 86399, and secs = 90000 gives days = 1 and remainder 3600.
    const std::int64_t days = t.secs >= 0 ? t.secs / 86400 : -((-t.secs + 86399) / 86400);
    h.write_u32(static_cast<std::uint32_t>(days));
    h.write_u32(static_cast<std::uint32_t>(t.secs - days * 86400));
    h.write_u32(t.nanos);
    // std::map keeps its keys in byte order, a key before every longer key it begins.
    for (const auto& [key, f] : params.custom_functions) {
        feed(h, key);
        feed(h, f.name);
        // Each list's count is fed before its items, so the signature depends on how many
        // arguments and statements there are, not only on their bytes.
        h.write_u64(f.args.size());
        for (const auto& a : f.args) feed(h, a);
        h.write_u64(f.statements.size());
        for (const auto& s : f.statements) feed(h, s);
    }
    return Signature{h.finish()};
}

SealedParameters seal(Parameters params) {
    // The signature is taken while `params` is still whole; the move into the sealed value comes
    // after it.
    const Signature s = compute_signature(params);
    return SealedParameters(std::move(params), s);
}

// There are two failure kinds: text that is not a composed identifier at all, and an identifier
// the registry cannot resolve.
Result<SimulationField, MetricError> SealedParameters::str_to_metric(std::string_view text) const {
    auto id = parse_composed_identifier(text);
    if (!id) return MetricError::invalid_identifier(std::move(id).error());
    auto field = internal_.registry.resolve(*id);
    if (!field) return MetricError::bad_identifier(std::move(field).error());
    return std::move(field).value();
}

Result<std::string, LangError> SealedParameters::metric_to_str(const SimulationField& field) const {
    auto text = internal_.registry.to_text(field);
    if (!text) return lang_error_of(text.error());
    return std::move(text).value();
}

// Any signature other than the one computed or read at sealing gives the same fixed error.
Result<void, LangError> SealedParameters::check_signature(Signature s) const {
    if (s == signature_) return {};
    return LangError(std::string(kInvalidSignature));
}

Result<const CustomFunction*, LangError> SealedParameters::get_custom_function(std::string_view name,
                                                                               std::size_t args) const {
    // An unknown name and a known name called with the wrong number of arguments both give the
    // same undefined-function error.
    const auto it = internal_.custom_functions.find(std::string(name));
    if (it == internal_.custom_functions.end() || it->second.args.size() != args)
        return undefined_custom_function(name, args);
    return &it->second;
}

std::string SealedParameters::debug() const {
    return sim::debug_record("SealedParameters", {{"internal", internal_.debug()}, {"signature", signature_.to_string()}});
}

}  // namespace orv::lang

namespace orv::serde {

namespace {

using lang::Parameters;

// Built once; its field order and names are used both for reading and for writing `Parameters`.
const StructDesc& parameters_desc() {
    static const StructDesc d{"Parameters",
                              {field<&Parameters::start_date>("start_date"),
                               field<&Parameters::custom_functions>("custom_functions"),
                               field<&Parameters::registry>("registry")}};
    return d;
}

// Mirrors the stored layout of `SealedParameters`, so both fields can be filled before the sealed
// value is constructed.
struct SealedForm {
    Parameters internal;
    lang::Signature signature;
};

const StructDesc& sealed_desc() {
    static const StructDesc d{"SealedParameters",
                              {field<&SealedForm::internal>("internal"), field<&SealedForm::signature>("signature")}};
    return d;
}

}  // namespace

Status Serde<Parameters>::read(Reader& r, Parameters& out) { return read_struct(r, parameters_desc(), &out); }
Status Serde<Parameters>::write(Writer& w, const Parameters& v) { return write_struct(w, parameters_desc(), &v); }

Res<lang::SealedParameters> Serde<lang::SealedParameters>::read_new(Reader& r) {
    SealedForm form;
    ORV_TRY_VOID(read_struct(r, sealed_desc(), &form));
    // The stored signature is kept as read, not recomputed from the parameters it came with.
    return lang::SealedParameters(std::move(form.internal), form.signature);
}

// Written by hand through the accessors, with the same struct name, field names and order as
// `sealed_desc`, so `read_new` can read back what this writes.
Status Serde<lang::SealedParameters>::write(Writer& w, const lang::SealedParameters& v) {
    ORV_TRY_VOID(w.begin_struct("SealedParameters", 2));
    ORV_TRY_VOID(w.field("internal"));
    ORV_TRY_VOID(write_value(w, v.internal()));
    ORV_TRY_VOID(w.field("signature"));
    ORV_TRY_VOID(write_value(w, v.signature()));
    return w.end_struct();
}

}  // namespace orv::serde
