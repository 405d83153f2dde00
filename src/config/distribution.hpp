// Frequency and value distributions of random transaction generation: records, readers'
// descriptions, schemas and rule checks.
#pragma once

#include <variant>
#include <vector>

#include "config/primitives.hpp"

namespace orv::config {

// Its one amount is checked to be non-negative.
struct PoissonDistribution {
    Amount nb_of_users_to_simulate;
    static const serde::StructDesc& serde_desc();
    void validate(const ValidationPath& path, ValidationReport& report) const;
    friend bool operator==(const PoissonDistribution&, const PoissonDistribution&) = default;
};

// Same field and rule as the Poisson record. Keeping it a separate type gives it its own variant
// index and tag.
struct LinearDistribution {
    Amount nb_of_users_to_simulate;
    static const serde::StructDesc& serde_desc();
    void validate(const ValidationPath& path, ValidationReport& report) const;
    friend bool operator==(const LinearDistribution&, const LinearDistribution&) = default;
};

// The two ends are checked against each other, and each failure is reported at the end that is out
// of place.
struct UniformDistribution {
    Amount min;
    Amount max;
    static const serde::StructDesc& serde_desc();
    void validate(const ValidationPath& path, ValidationReport& report) const;
    friend bool operator==(const UniformDistribution&, const UniformDistribution&) = default;
};

// Has no rule check; validate_value_distribution skips this alternative.
struct NormalDistribution {
    Amount mean;
    Amount std;
    static const serde::StructDesc& serde_desc();
    friend bool operator==(const NormalDistribution&, const NormalDistribution&) = default;
};

// The weights must be non-empty and non-negative, and must sum to exactly 1. This record serves
// two alternatives of ValueDistribution.
struct Discrete {
    std::vector<Amount> weights;
    static const serde::StructDesc& serde_desc();
    void validate(const ValidationPath& path, ValidationReport& report) const;
    friend bool operator==(const Discrete&, const Discrete&) = default;
};

// Variants in order: poisson, linear.
using FrequencyDistribution = std::variant<PoissonDistribution, LinearDistribution>;
// Variants in order: uniform, normal, discrete, two_dim_discrete (the last two alike).
using ValueDistribution = std::variant<UniformDistribution, NormalDistribution, Discrete, Discrete>;

// The variant's record is checked at path[0] (a newtype variant's content).
void validate_frequency(const FrequencyDistribution& d, const ValidationPath& path, ValidationReport& report);
// The normal alternative adds nothing to the report; the other three alternatives check their
// record at path[0].
void validate_value_distribution(const ValueDistribution& d, const ValidationPath& path, ValidationReport& report);

}  // namespace orv::config

namespace orv::serde {

// Defined beside the records; maps the poisson and linear tags to variant indices.
template <>
struct EnumOf<config::FrequencyDistribution> {
    static const EnumDesc& desc();
};
// Defined beside the records; maps the four value tags to variant indices, two of which hold
// Discrete.
template <>
struct EnumOf<config::ValueDistribution> {
    static const EnumDesc& desc();
};

// The name is the type's own spelling, and the id is the fixed prefix joined to it by literal
// concatenation. For example, Discrete gets the id
// "simulator::config::v1::simulation_env::distribution::Discrete".
#define ORV_CONFIG_DISTRIBUTION_SCHEMA(Type)                                                    \
    template <>                                                                                 \
    struct JsonSchema<config::Type> {                                                           \
        static std::string name() { return #Type; }                                             \
        static std::string id() { return "simulator::config::v1::simulation_env::distribution::" #Type; } \
        static constexpr bool kReferenceable = true;                                            \
        static Value body(SchemaGenerator& g);                                                  \
    };
// Every record type is marked referenceable, so each one gets its own definition that the variant
// schemas can point to.
ORV_CONFIG_DISTRIBUTION_SCHEMA(PoissonDistribution)
ORV_CONFIG_DISTRIBUTION_SCHEMA(LinearDistribution)
ORV_CONFIG_DISTRIBUTION_SCHEMA(UniformDistribution)
ORV_CONFIG_DISTRIBUTION_SCHEMA(NormalDistribution)
ORV_CONFIG_DISTRIBUTION_SCHEMA(Discrete)
#undef ORV_CONFIG_DISTRIBUTION_SCHEMA

template <>
struct JsonSchema<config::FrequencyDistribution> {
    // The two variant schemas are also referenceable, under the same id prefix as the records.
    static std::string name() { return "FrequencyDistribution"; }
    static std::string id() { return "simulator::config::v1::simulation_env::distribution::FrequencyDistribution"; }
    static constexpr bool kReferenceable = true;
    static Value body(SchemaGenerator& g);
};
template <>
struct JsonSchema<config::ValueDistribution> {
    static std::string name() { return "ValueDistribution"; }
    static std::string id() { return "simulator::config::v1::simulation_env::distribution::ValueDistribution"; }
    static constexpr bool kReferenceable = true;
    static Value body(SchemaGenerator& g);
};

}  // namespace orv::serde
