// The section of the built-in Uniswap v3 protocol: pools to create (custom or historical state),
// the random transaction generation settings, and the generic pool wrappers, with their schemas
// and rule checks.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "config/distribution.hpp"
#include "config/ordered_map.hpp"
#include "config/primitives.hpp"

namespace orv::config {

enum class BalanceUnit : std::uint8_t { Token0, Token1 };

struct UniswapV3InitialBalance {
    Amount amount;
    BalanceUnit unit = BalanceUnit::Token0;
    serde::SkippedKeys skipped{};

    static const serde::StructDesc& serde_desc();
    void validate(const ValidationPath& path, ValidationReport& report) const;
    friend bool operator==(const UniswapV3InitialBalance&, const UniswapV3InitialBalance&) = default;
};

struct UniswapV3CustomState {
    TokenSymbol symbol_token0 = unset_token_symbol();
    TokenSymbol symbol_token1 = unset_token_symbol();
    Amount fee_tier;
    UniswapV3InitialBalance initial_balance;
    serde::SkippedKeys skipped{};  // keys of the pool entry beside `pool_name` that no member takes

    static const serde::StructDesc& serde_desc();
    void validate(const ValidationPath& path, ValidationReport& report) const;
    friend bool operator==(const UniswapV3CustomState&, const UniswapV3CustomState&) = default;
};

struct UniswapV3HistoricalState {
    EthAddr address;
    serde::SkippedKeys skipped{};  // keys of the pool entry beside `pool_name` that no member takes

    static const serde::StructDesc& serde_desc();
    void validate(const ValidationPath&, ValidationReport&) const {}
    friend bool operator==(const UniswapV3HistoricalState&, const UniswapV3HistoricalState&) = default;
};

struct TransactionGenerationParams {
    std::optional<std::uint64_t> tick_spacing;
    FrequencyDistribution frequency;
    OrderedMap<SimpleIdentifier, ValueDistribution> values;

    static const serde::StructDesc& serde_desc();
    // frequency, then tick_spacing (at least 10), then the values map folded into one entry.
    void validate(const ValidationPath& path, ValidationReport& report) const;
    friend bool operator==(const TransactionGenerationParams&, const TransactionGenerationParams&) = default;
};

// Per action name, how simulated users act; written beside `pool_name` in a pool entry.
struct TransactionGeneration {
    OrderedMap<SimpleIdentifier, TransactionGenerationParams> entries;

    // The map folded into one entry at path[0].
    void validate(const ValidationPath& path, ValidationReport& report) const;
    friend bool operator==(const TransactionGeneration&, const TransactionGeneration&) = default;
};

// One pool: its name, with the members of T written at the same level.
template <class T>
struct Pool {
    IdentifierOrAddr pool_name = IdentifierOrAddr(unset_identifier());
    T data;

    // data (checked under "data"), then pool_name; a historical pool checks its name only.
    void validate(const ValidationPath& path, ValidationReport& report) const {
        data.validate(path.key("data"), report);
        pool_name.validate(path.key("pool_name"), report);
    }
    friend bool operator==(const Pool&, const Pool&) = default;
};

template <class T>
struct Pools {
    std::vector<Pool<T>> pools;
    serde::SkippedKeys skipped{};

    // `pools` defaults to the empty list; other keys are ignored (and kept as skipped).
    static const serde::StructDesc& serde_desc() {
        static const serde::StructDesc d = serde::keep_skipped<&Pools::skipped>(
            {"Pools", {serde::field<&Pools::pools>("pools", serde::Presence::Defaulted)}});
        return d;
    }

    void validate(const ValidationPath& path, ValidationReport& report) const {
        const ValidationPath at = path.key("pools");
        for (std::size_t i = 0; i < pools.size(); ++i) pools[i].validate(at.index(i), report);
    }
    friend bool operator==(const Pools&, const Pools&) = default;
};

struct Uniswapv3InitialState {
    std::optional<Pools<UniswapV3CustomState>> custom_state;
    std::optional<Pools<UniswapV3HistoricalState>> historical_state;

    static const serde::StructDesc& serde_desc();

    void validate(const ValidationPath& path, ValidationReport& report) const;
    friend bool operator==(const Uniswapv3InitialState&, const Uniswapv3InitialState&) = default;
};

struct UniswapV3Protocol {
    Uniswapv3InitialState initial_state;
    std::optional<Pools<TransactionGeneration>> random_generation_params;

    static const serde::StructDesc& serde_desc();

    void validate(const ValidationPath& path, ValidationReport& report) const;
    // What the section says that the build leaves aside, at paths inside the section: keys the
    // pool entries read past, and `random_generation_params`, read but without effect.
    void notes(ValidationReport& out) const;
    friend bool operator==(const UniswapV3Protocol&, const UniswapV3Protocol&) = default;
};

// The same for the pool list of a backtest.
void historical_pools_notes(const Pools<UniswapV3HistoricalState>& pools, const ValidationPath& path,
                            ValidationReport& out);

// A pool entry: `pool_name` (required), every other entry handed to the reader of its settings.
// Read from a map only ("struct Pool"). Defined for the three settings kinds.
template <class T>
Status read_pool(Reader& r, Pool<T>& out);

// The section of a simulation, and the pool list of a backtest, from their parsed JSON values
// (the factory reads them after they passed its schemas). The backtest section holds `pools`
// only: any other key is refused, by its reader and by its schema.
serde::Res<UniswapV3Protocol> read_uniswap_v3_protocol(const serde::Value& section);
serde::Res<Pools<UniswapV3HistoricalState>> read_historical_pools(const serde::Value& section);

// Root schemas of the section shapes, each made by a fresh draft-07 generator.
serde::Value json_schema_uniswap_v3_protocol();
serde::Value json_schema_pool_historical_state();

}  // namespace orv::config

namespace orv::serde {

template <class T>
struct Serde<config::Pool<T>> {
    static Status read(Reader& r, config::Pool<T>& out) { return config::read_pool(r, out); }
    static Status write(Writer&, const config::Pool<T>&) { return custom("pool entries are not written"); }
};

template <>
struct EnumOf<config::BalanceUnit> {
    static const EnumDesc& desc();
};

template <class K, class V>
struct JsonSchema<config::OrderedMap<K, V>> : MapSchema<V> {};

#define ORV_CONFIG_UNIV3_SCHEMA(Type, Module)                                              \
    template <>                                                                            \
    struct JsonSchema<config::Type> {                                                      \
        static std::string name() { return #Type; }                                        \
        static std::string id() { return "simulator::config::v1::simulation_env::" Module "::" #Type; } \
        static constexpr bool kReferenceable = true;                                       \
        static Value body(SchemaGenerator& g);                                             \
    };
ORV_CONFIG_UNIV3_SCHEMA(BalanceUnit, "uniswap_v3")
ORV_CONFIG_UNIV3_SCHEMA(UniswapV3InitialBalance, "uniswap_v3")
ORV_CONFIG_UNIV3_SCHEMA(UniswapV3CustomState, "uniswap_v3")
ORV_CONFIG_UNIV3_SCHEMA(UniswapV3HistoricalState, "uniswap_v3")
ORV_CONFIG_UNIV3_SCHEMA(Uniswapv3InitialState, "uniswap_v3")
ORV_CONFIG_UNIV3_SCHEMA(UniswapV3Protocol, "uniswap_v3")
ORV_CONFIG_UNIV3_SCHEMA(TransactionGenerationParams, "random_generation")
ORV_CONFIG_UNIV3_SCHEMA(TransactionGeneration, "random_generation")
#undef ORV_CONFIG_UNIV3_SCHEMA

template <class T>
struct JsonSchema<config::Pool<T>> {
    static std::string name() { return std::string("Pool_for_").append(JsonSchema<T>::name()); }
    static std::string id() {
        return std::string("simulator::config::v1::simulation_env::Pool_for_").append(JsonSchema<T>::id());
    }
    static constexpr bool kReferenceable = true;
    static Value body(SchemaGenerator& g) {
        Object record{{"type", "object"}};
        record.emplace("properties", Object{{"pool_name", g.subschema<IdentifierOrAddr>()}});
        record.emplace("required", Array{Value("pool_name")});
        merge_flattened(record, g.body_of<T>());
        return record;
    }
};

template <class T>
struct JsonSchema<config::Pools<T>> {
    static std::string name() { return std::string("Pools_for_").append(JsonSchema<T>::name()); }
    static std::string id() {
        return std::string("simulator::config::v1::simulation_env::Pools_for_").append(JsonSchema<T>::id());
    }
    static constexpr bool kReferenceable = true;
    // `pools` defaults to the empty list: not required; other keys are allowed.
    static Value body(SchemaGenerator& g) {
        return Object{{"properties", Object{{"pools", g.subschema<std::vector<config::Pool<T>>>()}}},
                      {"type", "object"}};
    }
};

}  // namespace orv::serde
