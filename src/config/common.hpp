// The `common` section: the run's period (two timestamps or two block numbers) and the run-wide
// settings, with its schema and rule check.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "config/primitives.hpp"
#include "serde/content.hpp"

namespace orv::config {

struct CommonConfigParams {
    TokenSymbol numeraire = unset_token_symbol();
    std::optional<std::uint64_t> block_step_metrics;
    std::optional<bool> collect_all_observables;
    bool use_arbitrageur = false;
    std::uint64_t arbitrage_block_frequency = 0;
    std::vector<TokenSymbol> mandatory_tokens;
    bool plot_output = false;
    bool save_metrics = false;
    std::optional<TokenSymbol> gas_fee_ccy;
    Amount gas_fee{Decimal::from_f64(0.0)};

    static const serde::StructDesc& serde_desc();
    // CommonConfigParams { numeraire: .., block_step_metrics: .., .. }
    std::string debug() const;
    // gas_fee (not NaN), then the token symbols: gas_fee_ccy, mandatory_tokens[i], numeraire.
    void validate(const ValidationPath& path, ValidationReport& report) const;
    friend bool operator==(const CommonConfigParams&, const CommonConfigParams&) = default;
};

struct CommonConfigTimestamp {
    Timestamp timestamp_start;
    Timestamp timestamp_end;
    CommonConfigParams params;  // its keys stand beside the period keys

    static const serde::StructDesc& serde_desc();
    friend bool operator==(const CommonConfigTimestamp&, const CommonConfigTimestamp&) = default;
};

struct CommonConfigBlockNumber {
    std::uint64_t block_number_start = 0;
    std::uint64_t block_number_end = 0;
    CommonConfigParams params;

    static const serde::StructDesc& serde_desc();
    friend bool operator==(const CommonConfigBlockNumber&, const CommonConfigBlockNumber&) = default;
};

// Untagged: the timestamp form is tried first, then the block-number form.
using CommonConfig = std::variant<CommonConfigTimestamp, CommonConfigBlockNumber>;

const CommonConfigParams& common_params(const CommonConfig& c);
// The settings' rule check; `path` is the section's place (the caller adds "common").
void validate_common(const CommonConfig& c, const ValidationPath& path, ValidationReport& report);

// The section as the JSON value every protocol factory receives: the period keys of its form
// (timestamps as whole seconds), "numeraire" and "gas_fee_ccy" (null when unset) always, the
// other settings only when they differ from their defaults ("gas_fee" as its decimal text, left
// out only when it is a number equal to 0).
serde::Value common_config_to_value(const CommonConfig& c);

// The root schema of the section (title "CommonConfig"), made by a fresh draft-07 generator.
serde::Value json_schema_common_config();

}  // namespace orv::config

namespace orv::serde {

template <>
struct EnumOf<config::CommonConfig> {
    static const EnumDesc& desc();
};
// Untagged: the value is buffered and the alternatives are tried on it in order.
template <>
struct Serde<config::CommonConfig> {
    static Status read(Reader& r, config::CommonConfig& out) { return read_buffered_enum(r, EnumOf<config::CommonConfig>::desc(), &out); }
    static Status write(Writer& w, const config::CommonConfig& v) { return write_enum(w, EnumOf<config::CommonConfig>::desc(), &v); }
};

template <>
struct JsonSchema<config::CommonConfigParams> {
    static std::string name() { return "CommonConfigParams"; }
    static std::string id() { return "simulator::config::v1::common::CommonConfigParams"; }
    static constexpr bool kReferenceable = true;
    static Value body(SchemaGenerator& g);
};
template <>
struct JsonSchema<config::CommonConfigTimestamp> {
    static std::string name() { return "CommonConfig_Timestamp"; }
    static std::string id() { return "simulator::config::v1::common::CommonConfig::Timestamp"; }
    static constexpr bool kReferenceable = false;
    static Value body(SchemaGenerator& g);
};
template <>
struct JsonSchema<config::CommonConfigBlockNumber> {
    static std::string name() { return "CommonConfig_BlockNumber"; }
    static std::string id() { return "simulator::config::v1::common::CommonConfig::BlockNumber"; }
    static constexpr bool kReferenceable = false;
    static Value body(SchemaGenerator& g);
};
template <>
struct JsonSchema<config::CommonConfig> {
    static std::string name() { return "CommonConfig"; }
    static std::string id() { return "simulator::config::v1::common::CommonConfig"; }
    static constexpr bool kReferenceable = true;
    static Value body(SchemaGenerator& g) {
        return Object{{"anyOf", Array{g.subschema<config::CommonConfigTimestamp>(),
                                      g.subschema<config::CommonConfigBlockNumber>()}}};
    }
};

}  // namespace orv::serde
