/*
 * Describes how the two environment records are read and checked. Each record's `serde_desc` is a
 * field table: every field is optional with a default, and unknown keys are refused. The keyed
 * maps inside use local readers that validate keys, while every writer slot is filled by
 * `not_written`. `read_environment` builds the alternative that the document reader chose by key.
 * The `validate` methods report keys that break their patterns, each under its own path.
 */
#include "config/environment.hpp"

#include "serde/base_types.hpp"

namespace orv::config {
namespace {

using serde::Presence;
using serde::UnknownKeys;

// Environments are read from configuration documents; the builder hands their protocol sections
// on as values, so the records themselves are never written.
template <class T>
Status not_written(Writer&, const T&) {
    // Any attempt to serialize these maps fails with this custom error instead of writing output.
    return serde::custom("environment sections are not written");
}

// A map whose keys are validated names and whose values are kept as JSON values.
Status read_protocol_sections(Reader& r, OrderedMap<SimpleIdentifier, serde::Value>& out) {
    // The value callback inserts under whatever the key callback last stored, so each key must be
    // read just before its value. The initial value is only a valid placeholder.
    SimpleIdentifier key = unset_identifier();
    return serde::read_map_entries(
        r, [&](Reader& kr) { return read_simple_identifier(kr, key); },
        [&](Reader& vr) -> Status {
            serde::Value v;
            ORV_TRY_VOID(serde::read_json_value(vr, v));
            // A repeated key replaces the earlier value: `{"a":1,"a":2}` leaves one entry, a → 2.
            out.insert_or_assign(key, std::move(v));
            return {};
        });
}

// The same pattern as the protocol sections, but these keys are plain strings with no pattern
// check.
Status read_tokens_info(Reader& r, OrderedMap<ArcStr, TokenDetail>& out) {
    ArcStr key;
    return serde::read_map_entries(
        r, [&](Reader& kr) { return serde::read_value(kr, key); },
        [&](Reader& vr) -> Status {
            TokenDetail d;
            ORV_TRY_VOID(serde::read_value(vr, d));
            out.insert_or_assign(key, d);
            return {};
        });
}

// Keys must pass the token-symbol rules, and values go through `read_eth_addr`, which accepts
// text, bytes or a one-element sequence.
Status read_token_addresses(Reader& r, OrderedMap<TokenSymbol, EthAddr>& out) {
    TokenSymbol key = unset_token_symbol();
    return serde::read_map_entries(
        r, [&](Reader& kr) { return read_token_symbol(kr, key); },
        [&](Reader& vr) -> Status {
            EthAddr a;
            ORV_TRY_VOID(read_eth_addr(vr, a));
            out.insert_or_assign(key, a);
            return {};
        });
}

// Every key is reported under the same `at` path, unlike `BackTestEnv::validate`, which adds each
// key to its path.
void validate_protocol_keys(const OrderedMap<SimpleIdentifier, serde::Value>& sections, const ValidationPath& at,
                            ValidationReport& report) {
    for (const auto& entry : sections) entry.first.validate(at, report);
}

}  // namespace

// Decimals are read through `read_uint_amount`, so whole floats and numeric strings are accepted
// as well as integers.
const serde::StructDesc& TokenDetail::serde_desc() {
    static const serde::StructDesc d{
        "TokenDetail",
        {serde::field_with<&TokenDetail::decimals, read_uint_amount, write_uint_amount>("decimals")},
        UnknownKeys::Refuse};
    return d;
}

const serde::StructDesc& SimulationEnv::serde_desc() {
    using T = SimulationEnv;
    // Every field is defaulted, so `{}` gives seed 0 and empty maps.
    static const serde::StructDesc d{
        "SimulationEnv",
        {
            serde::field<&T::seed>("seed", Presence::Defaulted),
            serde::field_with<&T::tokens_info, read_tokens_info, not_written<OrderedMap<ArcStr, TokenDetail>>>(
                "tokens_info", Presence::Defaulted),
            serde::field_with<&T::protocols_to_simulate, read_protocol_sections,
                              not_written<OrderedMap<SimpleIdentifier, serde::Value>>>("protocols_to_simulate",
                                                                                      Presence::Defaulted),
        },
        UnknownKeys::Refuse};
    return d;
}

const serde::StructDesc& BackTestEnv::serde_desc() {
    using T = BackTestEnv;
    static const serde::StructDesc d{
        "BackTestEnv",
        {
            serde::field_with<&T::token_addresses, read_token_addresses, not_written<OrderedMap<TokenSymbol, EthAddr>>>(
                "token_addresses", Presence::Defaulted),
            serde::field_with<&T::protocols_to_replay, read_protocol_sections,
                              not_written<OrderedMap<SimpleIdentifier, serde::Value>>>("protocols_to_replay",
                                                                                      Presence::Defaulted),
        },
        UnknownKeys::Refuse};
    return d;
}

Status read_environment(Reader& r, std::size_t variant, SimulationOrBacktestEnvironment& out) {
    // Variant 0 is the simulation, and any other number selects the backtest. `emplace` replaces
    // `out` with a fresh default record before the read.
    if (variant == 0) return serde::read_value(r, out.emplace<0>());
    return serde::read_value(r, out.emplace<1>());
}

void SimulationEnv::validate(const ValidationPath& path, ValidationReport& report) const {
    validate_protocol_keys(protocols_to_simulate, path.key("protocols_to_simulate"), report);
}

void BackTestEnv::validate(const ValidationPath& path, ValidationReport& report) const {
    const ValidationPath tokens = path.key("token_addresses");
    // Each key is reported under its own path, such as token_addresses.<symbol>.
    for (const auto& entry : token_addresses) entry.first.validate(tokens.key(entry.first.as_str()), report);
    const ValidationPath protocols = path.key("protocols_to_replay");
    for (const auto& entry : protocols_to_replay) entry.first.validate(protocols.key(entry.first.as_str()), report);
}

void validate_environment(const SimulationOrBacktestEnvironment& env, const ValidationPath& path,
                          ValidationReport& report) {
    // Dispatches to the `validate` of whichever alternative is held.
    std::visit([&](const auto& e) { e.validate(path, report); }, env);
}

}  // namespace orv::config
