/*
 * Describes how each distribution record is read, written, checked and given a JSON schema. Each
 * record's descriptor lists its fields with the amount reader and writer. The enum descriptors map
 * each variant index to an external tag whose content is the record. The rule checks run each
 * record's own validate at path[0]. Schema bodies combine the records' subschemas into oneOf lists
 * of externally tagged variants. Discrete serves both the "discrete" and "two_dim_discrete" tags,
 * so those two tags share one record, one descriptor and one schema.
 */
#include "config/distribution.hpp"

namespace orv::config {
namespace {

using serde::Presence;
using serde::UnknownKeys;

// These texts are used only as description fields in the generated schemas; reading and checking
// never look at them.
constexpr std::string_view kNbOfUsersDescription = "The number of user to simulate via distribution";
constexpr std::string_view kPoissonDescription =
    "A frequency_process used to simulate the frequency of simulated user transactions.";
constexpr std::string_view kUniformDescription =
    "A uniform random process is a stochastic process in which the probability distribution of the random "
    "variable at any given time is uniform across a specified range. In other words, every value within the "
    "range has an equal probability of occurring at any given point in time, and these probabilities remain "
    "constant over time.";
constexpr std::string_view kNormalDescription =
    "A normal random process with one random variable, also known as a Gaussian process, or a univariate "
    "normal process, is a stochastic process characterized by having its values drawn from a normal "
    "(Gaussian) distribution at every point in time or space. In simpler terms, it is a sequence of random "
    "numbers where each number follows a normal distribution.";
constexpr std::string_view kMinDescription =
    "This number refers to the minimum end of the range within which random values are generated or "
    "observed. The value is in Token units (and NOT cToken).";
constexpr std::string_view kMaxDescription =
    "This number refers to the maximum end of the range within which random values are generated or "
    "observed. The value is in Token units (and NOT cToken).";
constexpr std::string_view kMeanDescription =
    "This parameter in a normal random process represents the average or central tendency of the "
    "distribution. It defines the central value around which randomly generated values are clustered or "
    "observed. The value is in Token units (and NOT cToken).";
constexpr std::string_view kStdDescription =
    "This parameter in a normal random process measures the dispersion or variability around the central "
    "tendency of the distribution. It indicates the spread of random values above and below the mean. The "
    "value is in Token units (and NOT cToken).";
constexpr std::string_view kWeightsDescription =
    "This refers to the \"discrete\" random process used to sample token_to_add. Outcomes are picked using "
    "the weights provided and the sum of the weights should be equal to 1. For example, on any random "
    "liquidity minting event, the random agent provides a random token to the pool, and the token is chosen "
    "using the discrete weights provided. If the pool has two tokens WETH and WBTC and weights are set as "
    "[0.2, 0.8], then in 20% of the cases WETH will be provided, and in 80% of the cases WBTC will be "
    "provided.";

// Each sequence element is appended first and then filled in place by read_amount, so the vector
// keeps the input order.
Status read_amounts(Reader& r, std::vector<Amount>& out) {
    return serde::read_seq_elements(r, [&](Reader& e) { return read_amount(e, out.emplace_back()); });
}
// The sequence is opened with its known length, then each amount is written in order.
Status write_amounts(Writer& w, const std::vector<Amount>& v) {
    ORV_TRY_VOID(w.begin_seq(v.size()));
    for (const Amount& a : v) ORV_TRY_VOID(write_amount(w, a));
    return w.end_seq();
}

// Shared by the Poisson and Linear records, which hold the same single field; the failure lands at
// path.nb_of_users_to_simulate.
void check_users(const Amount& nb, const ValidationPath& path, ValidationReport& report) {
    check_non_negative(nb.value, path.key("nb_of_users_to_simulate"), report);
}

}  // namespace

const serde::StructDesc& PoissonDistribution::serde_desc() {
    // The function-local static is built once, on first use. UnknownKeys::Refuse makes reading
    // fail on any key other than the listed field.
    static const serde::StructDesc d{
        "PoissonDistribution",
        {serde::field_with<&PoissonDistribution::nb_of_users_to_simulate, read_amount, write_amount>(
            "nb_of_users_to_simulate")},
        UnknownKeys::Refuse};
    return d;
}

const serde::StructDesc& LinearDistribution::serde_desc() {
    static const serde::StructDesc d{
        "LinearDistribution",
        {serde::field_with<&LinearDistribution::nb_of_users_to_simulate, read_amount, write_amount>(
            "nb_of_users_to_simulate")},
        UnknownKeys::Refuse};
    return d;
}

const serde::StructDesc& UniformDistribution::serde_desc() {
    static const serde::StructDesc d{"UniformDistribution",
                                     {
                                         serde::field_with<&UniformDistribution::min, read_amount, write_amount>("min"),
                                         serde::field_with<&UniformDistribution::max, read_amount, write_amount>("max"),
                                     },
                                     UnknownKeys::Refuse};
    return d;
}

const serde::StructDesc& NormalDistribution::serde_desc() {
    static const serde::StructDesc d{"NormalDistribution",
                                     {
                                         serde::field_with<&NormalDistribution::mean, read_amount, write_amount>("mean"),
                                         serde::field_with<&NormalDistribution::std, read_amount, write_amount>("std"),
                                     },
                                     UnknownKeys::Refuse};
    return d;
}

const serde::StructDesc& Discrete::serde_desc() {
    // Unlike the other records, this descriptor is given no unknown-key policy, so the
    // descriptor's default applies.
    static const serde::StructDesc d{
        "Discrete", {serde::field_with<&Discrete::weights, read_amounts, write_amounts>("weights")}};
    return d;
}

void PoissonDistribution::validate(const ValidationPath& path, ValidationReport& report) const {
    check_users(nb_of_users_to_simulate, path, report);
}

void LinearDistribution::validate(const ValidationPath& path, ValidationReport& report) const {
    check_users(nb_of_users_to_simulate, path, report);
}

// Example: min 5 and max 3 give two entries, one at max (below min) and one at min (above max).
void UniformDistribution::validate(const ValidationPath& path, ValidationReport& report) const {
    // Each end is checked against the other; a NaN end switches the other check off.
    check_amount_range(max.value, decimal_to_f64(min.value), std::nullopt, path.key("max"), report);
    check_amount_range(min.value, std::nullopt, decimal_to_f64(max.value), path.key("min"), report);
}

// Each weight must be non-negative. The emptiness and sum checks follow, so a negative weight is
// reported and still summed: [-1, 2] reports [0] and then passes the sum check.
void Discrete::validate(const ValidationPath& path, ValidationReport& report) const {
    const ValidationPath at = path.key("weights");
    for (std::size_t i = 0; i < weights.size(); ++i)
        check_non_negative(weights[i].value, at.index(i), report);
    // An empty list reports only this entry; returning here skips the sum check.
    if (weights.empty()) {
        report.add(at, "array cannot be empty");
        return;
    }
    // Exact decimal sum in list order; a NaN weight or an overflow makes it NaN.
    Decimal sum = Decimal::zero();
    for (const Amount& w : weights) sum = sum + w.value;
    // NaN is tested explicitly so that a NaN sum is always reported. Equality is exact: [0.2, 0.8]
    // passes, while [0.3, 0.3, 0.3] sums to 0.9 and is reported with that text.
    if (sum.is_nan() || !(sum == Decimal::one()))
        report.add(at, "sum of array must equal to 1, is equal to " + sum.to_string());
}

void validate_frequency(const FrequencyDistribution& d, const ValidationPath& path, ValidationReport& report) {
    // Both frequency records have validate, so a generic visit covers both alternatives.
    std::visit([&](const auto& r) { r.validate(path.index(0), report); }, d);
}

void validate_value_distribution(const ValueDistribution& d, const ValidationPath& path, ValidationReport& report) {
    // A switch on the index is needed for two reasons. The normal record has no validate, so a
    // generic visit would not compile. Discrete appears twice, so std::get by type would be
    // ill-formed; getting by index avoids that.
    switch (d.index()) {
        case 0: std::get<0>(d).validate(path.index(0), report); break;
        case 1: break;  // a normal distribution has no rule
        case 2: std::get<2>(d).validate(path.index(0), report); break;
        case 3: std::get<3>(d).validate(path.index(0), report); break;
    }
}

}  // namespace orv::config

namespace orv::serde {

const EnumDesc& EnumOf<config::FrequencyDistribution>::desc() {
    using V = config::FrequencyDistribution;
    // Tags follow the variant's order. variant_index picks the entry for the alternative held, and
    // the record is the content under its tag.
    static const EnumDesc d{"FrequencyDistribution", &variant_index<V>,
                            {newtype<V, 0>("poisson"), newtype<V, 1>("linear")}};
    return d;
}

const EnumDesc& EnumOf<config::ValueDistribution>::desc() {
    using V = config::ValueDistribution;
    // discrete and two_dim_discrete sit at indices 2 and 3 with the same type. Because entries are
    // chosen by index, a written value keeps the tag it was read with.
    static const EnumDesc d{"ValueDistribution", &variant_index<V>,
                            {newtype<V, 0>("uniform"), newtype<V, 1>("normal"), newtype<V, 2>("discrete"),
                             newtype<V, 3>("two_dim_discrete")}};
    return d;
}

using config::Amount;

// The member names match the field names in serde_desc, and each member carries its description
// text.
Value JsonSchema<config::PoissonDistribution>::body(SchemaGenerator& g) {
    return record_schema(g, config::PoissonDistribution::serde_desc(),
                         {member<Amount>("nb_of_users_to_simulate", config::kNbOfUsersDescription)});
}

Value JsonSchema<config::LinearDistribution>::body(SchemaGenerator& g) {
    return record_schema(g, config::LinearDistribution::serde_desc(),
                         {member<Amount>("nb_of_users_to_simulate", config::kNbOfUsersDescription)});
}

Value JsonSchema<config::UniformDistribution>::body(SchemaGenerator& g) {
    return record_schema(g, config::UniformDistribution::serde_desc(),
                         {member<Amount>("min", config::kMinDescription), member<Amount>("max", config::kMaxDescription)});
}

Value JsonSchema<config::NormalDistribution>::body(SchemaGenerator& g) {
    return record_schema(g, config::NormalDistribution::serde_desc(),
                         {member<Amount>("mean", config::kMeanDescription), member<Amount>("std", config::kStdDescription)});
}

// The weights are described as an array of Amount.
Value JsonSchema<config::Discrete>::body(SchemaGenerator& g) {
    return record_schema(g, config::Discrete::serde_desc(),
                         {member<std::vector<Amount>>("weights", config::kWeightsDescription)});
}

Value JsonSchema<config::FrequencyDistribution>::body(SchemaGenerator& g) {
    // The variants carry different tag keys, so a value can match at most one of them. Only
    // poisson has a description.
    return Object{{"oneOf", Array{external_variant_schema("poisson", g.subschema<config::PoissonDistribution>(),
                                                          config::kPoissonDescription),
                                  external_variant_schema("linear", g.subschema<config::LinearDistribution>())}}};
}

Value JsonSchema<config::ValueDistribution>::body(SchemaGenerator& g) {
    // The last two variants reuse the Discrete subschema. Since it is referenceable, both tags
    // point to one definition, and neither has a description.
    return Object{{"oneOf", Array{external_variant_schema("uniform", g.subschema<config::UniformDistribution>(),
                                                          config::kUniformDescription),
                                  external_variant_schema("normal", g.subschema<config::NormalDistribution>(),
                                                          config::kNormalDescription),
                                  external_variant_schema("discrete", g.subschema<config::Discrete>()),
                                  external_variant_schema("two_dim_discrete", g.subschema<config::Discrete>())}}};
}

}  // namespace orv::serde
