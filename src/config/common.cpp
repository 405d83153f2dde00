/*
 * Describes the common section to the serde layer, then converts, checks and documents it. One
 * field table covers the shared settings. The two forms, a timestamp range or a block-number
 * range, each flatten those settings into their own map and are joined as the untagged
 * CommonConfig variant. The file also holds a debug rendering, the rule checks, and a conversion
 * back to a JSON value that leaves out defaulted settings. It also holds a JSON schema whose
 * member descriptions are the text constants at the top. common_params reaches the shared settings
 * of either form, and validation and serialization both go through it.
 */
#include "config/common.hpp"

#include "sim/errors/debug.hpp"

namespace orv::config {
namespace {

using serde::Presence;
using serde::UnknownKeys;

// Description texts, used only by the JsonSchema bodies at the end of this file.
constexpr std::string_view kTimestampStartDescription = "The starting timestamp (seconds since epoch) of a simulation.";
constexpr std::string_view kTimestampEndDescription = "The ending timestamp (seconds since epoch) of a simulation.";
constexpr std::string_view kBlockNumberStartDescription = "The starting block number of a simulation.";
constexpr std::string_view kBlockNumberEndDescription = "The block number at which a simulation ends.";
constexpr std::string_view kNumeraireDescription =
    "Numeraire serves as a common reference point or unit of measurement in financial markets, allowing "
    "traders, researchers, and investors to quantify and compare the value, performance, and risk of assets "
    "and portfolios.";
constexpr std::string_view kBlockStepMetricsDescription =
    "This is the number of blocks between two collections of metrics. For example, if set to 1, we collect "
    "metrics at every block (granular), but if it is set at 1000, we collect metrics every 1000 blocks (less "
    "granular). If set to 0, it will output nothing";
constexpr std::string_view kCollectAllObservablesDescription =
    "Configure step output of all observables for all available observables If set to false, each step will "
    "only export selected observables (the default value is true)";
constexpr std::string_view kUseArbitrageurDescription = "If the Arbitrageur should be used";
constexpr std::string_view kArbitrageBlockFrequencyDescription =
    "This is the frequency at which arbitrage opportunities occur within a blockchain or cryptocurrency "
    "ecosystem. if it has not been set or is set to 0 then the arbitrage is not simulated";
constexpr std::string_view kMandatoryTokensDescription =
    "This refers to tokens that are essential or compulsory for specific activities, strategies, or "
    "protocols within the simulation. These tokens play a critical role in facilitating trading, liquidity "
    "provision, collateralization, governance, and cross-chain transactions.";
constexpr std::string_view kPlotOutputDescription =
    "This is the visual representation or plotting of output data related to arbitrage opportunities or "
    "trading strategies, in order to gain insights, make informed decisions, and monitor performance in the "
    "cryptocurrency markets.";
constexpr std::string_view kSaveMetricsDescription =
    "This involves the saving or storing of trading-related metrics, data, or outputs related to trading "
    "strategies. This preservation of metrics and data is to track performance, inform decision-making, and "
    "meet compliance requirements in the cryptocurrency trading environment.";
constexpr std::string_view kGasFeeCcyDescription = "gas fee currency (usually ETH).";
constexpr std::string_view kGasFeeDescription = "Gas fee amount";

// Renders an optional as "Some(inner)" or "None", with the inner text produced by the supplied
// function.
template <class T, class Inner>
std::string debug_option(const std::optional<T>& v, Inner inner) {
    return v ? "Some(" + inner(*v) + ")" : std::string("None");
}

}  // namespace

const serde::StructDesc& CommonConfigParams::serde_desc() {
    using P = CommonConfigParams;
    // Token symbols and amounts use their own field readers and writers. Members marked Optional
    // or Defaulted may be left out, and unknown keys are refused.
    static const serde::StructDesc d{
        "CommonConfigParams",
        {
            serde::field_with<&P::numeraire, read_token_symbol, write_token_symbol>("numeraire"),
            serde::field_with<&P::block_step_metrics, read_opt_uint_amount, write_opt_uint_amount>(
                "block_step_metrics", Presence::Optional),
            serde::field<&P::collect_all_observables>("collect_all_observables"),
            serde::field<&P::use_arbitrageur>("use_arbitrageur", Presence::Defaulted),
            serde::field_with<&P::arbitrage_block_frequency, read_uint_amount, write_uint_amount>(
                "arbitrage_block_frequency", Presence::Defaulted),
            serde::field_with<&P::mandatory_tokens, read_token_symbols, write_token_symbols>("mandatory_tokens",
                                                                                           Presence::Defaulted),
            serde::field<&P::plot_output>("plot_output", Presence::Defaulted),
            serde::field<&P::save_metrics>("save_metrics", Presence::Defaulted),
            serde::field_with<&P::gas_fee_ccy, read_opt_token_symbol, write_opt_token_symbol>("gas_fee_ccy",
                                                                                            Presence::Optional),
            serde::field_with<&P::gas_fee, read_amount, write_amount>("gas_fee", Presence::Defaulted),
        },
        UnknownKeys::Refuse};
    return d;
}

std::string CommonConfigParams::debug() const {
    auto boolean = [](bool v) { return std::string(v ? "true" : "false"); };
    std::vector<std::string> tokens;
    // Each mandatory token is rendered with its own debug text before the list is rendered.
    tokens.reserve(mandatory_tokens.size());
    for (const TokenSymbol& t : mandatory_tokens) tokens.push_back(t.debug());
    // The members are rendered in the order of the field table, with every member present even
    // when defaulted.
    return sim::debug_record(
        "CommonConfigParams",
        {{"numeraire", numeraire.debug()},
         {"block_step_metrics", debug_option(block_step_metrics, [](std::uint64_t v) { return std::to_string(v); })},
         {"collect_all_observables", debug_option(collect_all_observables, boolean)},
         {"use_arbitrageur", boolean(use_arbitrageur)},
         {"arbitrage_block_frequency", std::to_string(arbitrage_block_frequency)},
         {"mandatory_tokens", sim::debug_list(tokens)},
         {"plot_output", boolean(plot_output)},
         {"save_metrics", boolean(save_metrics)},
         {"gas_fee_ccy", debug_option(gas_fee_ccy, [](const TokenSymbol& t) { return t.debug(); })},
         {"gas_fee", gas_fee.debug()}});
}

void CommonConfigParams::validate(const ValidationPath& path, ValidationReport& report) const {
    // Members in the order of their names, as every rule check walks them. A NaN gas fee reads,
    // but is written "NaN", which the section's schema refuses: a section that passes here must
    // also pass the factories' schema check.
    if (gas_fee.value.is_nan()) report.add(path.key("gas_fee"), "not a number");
    // An absent gas fee currency has nothing to check; a present one runs its own token rules at
    // its path.
    if (gas_fee_ccy) gas_fee_ccy->validate(path.key("gas_fee_ccy"), report);
    const ValidationPath tokens = path.key("mandatory_tokens");
    // Each token is checked at its index, so a fault names `mandatory_tokens[i]`.
    for (std::size_t i = 0; i < mandatory_tokens.size(); ++i) mandatory_tokens[i].validate(tokens.index(i), report);
    numeraire.validate(path.key("numeraire"), report);
}

const serde::StructDesc& CommonConfigTimestamp::serde_desc() {
    using T = CommonConfigTimestamp;
    // The settings are flattened, so a timestamp document is one flat map holding timestamp_start,
    // timestamp_end and the settings side by side.
    static const serde::StructDesc d{
        "Timestamp",
        {
            serde::field_with<&T::timestamp_start, read_timestamp, write_timestamp>("timestamp_start"),
            serde::field_with<&T::timestamp_end, read_timestamp, write_timestamp>("timestamp_end"),
            serde::flatten<&T::params>(),
        },
        UnknownKeys::Refuse, false};
    return d;
}

const serde::StructDesc& CommonConfigBlockNumber::serde_desc() {
    using T = CommonConfigBlockNumber;
    // This form has the same shape as the timestamp form, with block numbers read as unsigned
    // amounts.
    static const serde::StructDesc d{
        "BlockNumber",
        {
            serde::field_with<&T::block_number_start, read_uint_amount, write_uint_amount>("block_number_start"),
            serde::field_with<&T::block_number_end, read_uint_amount, write_uint_amount>("block_number_end"),
            serde::flatten<&T::params>(),
        },
        UnknownKeys::Refuse, false};
    return d;
}

const CommonConfigParams& common_params(const CommonConfig& c) {
    // Both forms keep their settings in `params`, so one generic lambda serves either alternative.
    return std::visit([](const auto& v) -> const CommonConfigParams& { return v.params; }, c);
}

void validate_common(const CommonConfig& c, const ValidationPath& path, ValidationReport& report) {
    // The range members of either form are not checked here; only the shared settings are.
    common_params(c).validate(path, report);
}

namespace {

// Whole seconds as a JSON number keeps its class: non-negative integers are unsigned.
serde::Value seconds_value(const Timestamp& t) {
    // For example, 5 seconds becomes an unsigned 5, while -5 stays a signed -5.
    if (t.secs >= 0) return serde::Value(static_cast<std::uint64_t>(t.secs));
    return serde::Value(std::int64_t{t.secs});
}

// Adds the settings to an object being built, under the rules of common_config_to_value.
void serialize_common_config_params(const CommonConfigParams& p, serde::Object& out) {
    // The settings go into the same object as the form's range keys, so the output is one flat map
    // like the input.
    out.insert_or_assign("numeraire", std::string(p.numeraire.as_str()));
    // Only non-default values are written: for example, a false use_arbitrageur or a zero
    // arbitrage_block_frequency is left out.
    if (p.block_step_metrics) out.insert_or_assign("block_step_metrics", *p.block_step_metrics);
    if (p.collect_all_observables) out.insert_or_assign("collect_all_observables", *p.collect_all_observables);
    if (p.use_arbitrageur) out.insert_or_assign("use_arbitrageur", true);
    if (p.arbitrage_block_frequency != 0) out.insert_or_assign("arbitrage_block_frequency", p.arbitrage_block_frequency);
    if (!p.mandatory_tokens.empty()) {
        serde::Array tokens;
        for (const TokenSymbol& t : p.mandatory_tokens) tokens.emplace_back(std::string(t.as_str()));
        out.insert_or_assign("mandatory_tokens", std::move(tokens));
    }
    if (p.plot_output) out.insert_or_assign("plot_output", true);
    if (p.save_metrics) out.insert_or_assign("save_metrics", true);
    // gas_fee_ccy is always written, as null when absent, which matches the null default the
    // schema declares for it.
    out.insert_or_assign("gas_fee_ccy", p.gas_fee_ccy ? serde::Value(std::string(p.gas_fee_ccy->as_str())) : serde::Value());
    // A gas fee without a number is still written ("NaN"): only a numeric zero is left out.
    if (!p.gas_fee.value.is_zero()) out.insert_or_assign("gas_fee", p.gas_fee.value.to_string());
}

}  // namespace

serde::Value common_config_to_value(const CommonConfig& c) {
    serde::Object out;
    // Any value that is not the timestamp form is the block-number form, the only other
    // alternative, so std::get cannot fail.
    if (const auto* t = std::get_if<CommonConfigTimestamp>(&c)) {
        out.insert_or_assign("timestamp_start", seconds_value(t->timestamp_start));
        out.insert_or_assign("timestamp_end", seconds_value(t->timestamp_end));
    } else {
        const auto& b = std::get<CommonConfigBlockNumber>(c);
        out.insert_or_assign("block_number_start", b.block_number_start);
        out.insert_or_assign("block_number_end", b.block_number_end);
    }
    // The shared settings are added after the range keys.
    serialize_common_config_params(common_params(c), out);
    return out;
}

// The schema for the whole untagged variant, built from the JsonSchema bodies below.
serde::Value json_schema_common_config() { return serde::root_schema_for<CommonConfig>(); }

}  // namespace orv::config

namespace orv::serde {

using namespace config;

namespace {

// A form whose settings are flattened into it: read from the buffered value with the
// flattened-record reader.
template <std::size_t I>
VariantDesc common_form(std::string_view name) {
    VariantDesc v = struct_<CommonConfig, I>(name);
    v.read = [](VariantAccess& va, void* obj, const EnumDesc&, std::size_t) -> Status {
        auto& form = static_cast<CommonConfig*>(obj)->template emplace<I>();
        using Form = std::variant_alternative_t<I, CommonConfig>;
        return va.newtype([&](Reader& r) { return read_flattened_struct(r, Form::serde_desc(), &form); });
    };
    return v;
}

}  // namespace

const EnumDesc& EnumOf<CommonConfig>::desc() {
    // Untagged, with the forms listed Timestamp then BlockNumber; variant_index reports which form
    // a value holds.
    static const EnumDesc d{"CommonConfig",
                            &variant_index<CommonConfig>,
                            {common_form<0>("Timestamp"), common_form<1>("BlockNumber")},
                            Tagging::Untagged};
    return d;
}

Value JsonSchema<CommonConfigParams>::body(SchemaGenerator& g) {
    // Each member pairs with its description, and gas_fee_ccy declares a null default to match
    // what the serializer writes.
    return record_schema(
        g, CommonConfigParams::serde_desc(),
        {
            member<TokenSymbol>("numeraire", kNumeraireDescription),
            member<std::optional<UIntAmount>>("block_step_metrics", kBlockStepMetricsDescription),
            member<std::optional<bool>>("collect_all_observables", kCollectAllObservablesDescription),
            member<bool>("use_arbitrageur", kUseArbitrageurDescription),
            member<UIntAmount>("arbitrage_block_frequency", kArbitrageBlockFrequencyDescription),
            member<std::vector<TokenSymbol>>("mandatory_tokens", kMandatoryTokensDescription),
            member<bool>("plot_output", kPlotOutputDescription),
            member<bool>("save_metrics", kSaveMetricsDescription),
            member_with_default<std::optional<TokenSymbol>>("gas_fee_ccy", kGasFeeCcyDescription, Value(nullptr)),
            member<Amount>("gas_fee", kGasFeeDescription),
        });
}

Value JsonSchema<CommonConfigTimestamp>::body(SchemaGenerator& g) {
    // The flattened params add the shared settings' members beside the two timestamps in the
    // schema, as the reader expects them.
    return record_schema(g, CommonConfigTimestamp::serde_desc(),
                         {
                             member<config::Timestamp>("timestamp_start", kTimestampStartDescription),
                             member<config::Timestamp>("timestamp_end", kTimestampEndDescription),
                             flattened<CommonConfigParams>(),
                         });
}

Value JsonSchema<CommonConfigBlockNumber>::body(SchemaGenerator& g) {
    // The block-number form's schema has the same layout, with unsigned amounts for its range.
    return record_schema(g, CommonConfigBlockNumber::serde_desc(),
                         {
                             member<UIntAmount>("block_number_start", kBlockNumberStartDescription),
                             member<UIntAmount>("block_number_end", kBlockNumberEndDescription),
                             flattened<CommonConfigParams>(),
                         });
}

}  // namespace orv::serde
