/*
 * Reads, writes, checks and describes in JSON schema the Uniswap V3 protocol section and the
 * backtest pool list. Struct descriptors drive reading and writing, and each record's validate
 * walks the tree, filing problems in a ValidationReport under key and index paths. Pool entries go
 * through a visitor that takes out `pool_name` and buffers every other entry, then hands the
 * buffer to the settings reader chosen by type. The notes functions report the keys that records
 * read past, and flag random generation parameters as having no effect. The schema bodies attach
 * the description strings below to each member and build the protocol and initial-state objects by
 * hand as closed objects.
 */
#include "config/uniswap_v3.hpp"

#include "config/build_notes.hpp"
#include "config/rules.hpp"
#include "serde/base_types.hpp"
#include "serde/content.hpp"
#include "serde/value_reader.hpp"

namespace orv::config {
namespace {

using serde::Presence;
using serde::UnknownKeys;

// Description strings used only as schema metadata by the JsonSchema bodies at the end of the
// file.
constexpr std::string_view kInitialStateDescription =
    "The initial state of the protocol refers to the state of the protocol at the start of the simulation. "
    "This includes market parameters and initial balances of the underlying tokens.";
constexpr std::string_view kRandomGenerationParamsDescription =
    "Random generator parameters are needed to generate random transactions of simulated users across the "
    "simulated protocols.";
constexpr std::string_view kCustomStateDescription =
    "Custom state is a type of simulation starting state, where the user has the freedom to set all "
    "parameters of the initial state of the underlying market and token balances.";
constexpr std::string_view kHistoricalStateDescription =
    "The historical state is a type of simulation start state. The simulation is initialized using a "
    "snapshot of the market at the given starting timestamp or block number.";
constexpr std::string_view kSymbolToken0Description = "The symbol of the first token in the selected pool.";
constexpr std::string_view kSymbolToken1Description = "The symbol of the second token in the selected pool.";
constexpr std::string_view kFeeTierDescription = "The fee tier of the pool.";
constexpr std::string_view kInitialBalanceDescription = "Parameters to define the initial balance in the pool.";
constexpr std::string_view kAddressDescription =
    "The address of the real-world pool used to fetch the initial state of the simulated pool.";
constexpr std::string_view kAmountDescription =
    "The initial amount of token0 or token1 (depending on the unit value) in the pool.";
constexpr std::string_view kUnitDescription = "Specifies if the amount is specified in token0 or token1 units.";
constexpr std::string_view kFrequencyDescription =
    "Parameters needed to simulate the frequency of the transactions made by simulated users.";
constexpr std::string_view kValuesDescription =
    "Parameters needed to simulate the value of simulated users' transactions.";

// Both callbacks share `key`: each entry's key is parsed into it before its value is read and
// stored under it, and a repeated key overwrites the earlier distribution.
Status read_value_distributions(Reader& r, OrderedMap<SimpleIdentifier, ValueDistribution>& out) {
    SimpleIdentifier key = unset_identifier();
    return serde::read_map_entries(
        r, [&](Reader& kr) { return read_simple_identifier(kr, key); },
        [&](Reader& vr) -> Status {
            ValueDistribution v;
            ORV_TRY_VOID(serde::read_value(vr, v));
            out.insert_or_assign(key, std::move(v));
            return {};
        });
}

// Mirrors the reader: the map size first, then each identifier as a plain string followed by its
// distribution, in map order.
Status write_value_distributions(Writer& w, const OrderedMap<SimpleIdentifier, ValueDistribution>& m) {
    ORV_TRY_VOID(w.begin_map(m.size()));
    for (const auto& [k, v] : m) {
        ORV_TRY_VOID(w.write_str(k.as_str()));
        ORV_TRY_VOID(serde::write_value(w, v));
    }
    return w.end_map();
}

// A schema object of the records built here by hand (their optional members are nested pool
// lists): properties, the required names and, when closed, no other properties.
serde::Value object_schema(serde::Object properties, serde::Array required, bool closed) {
    serde::Object o{{"type", "object"}};
    o.emplace("properties", std::move(properties));
    // A record with no required names gets no `required` member at all; Uniswapv3InitialState
    // passes an empty array for that reason.
    if (!required.empty()) o.emplace("required", std::move(required));
    if (closed) o.emplace("additionalProperties", false);
    return o;
}

}  // namespace

const serde::StructDesc& UniswapV3InitialBalance::serde_desc() {
    using T = UniswapV3InitialBalance;
    // Keys outside `amount` and `unit` are kept in `skipped` instead of being refused; pool_notes
    // later reports them under `initial_balance`.
    static const serde::StructDesc d = serde::keep_skipped<&T::skipped>(
        {"UniswapV3InitialBalance",
         {
             serde::field_with<&T::amount, read_amount, write_amount>("amount"),
             serde::field<&T::unit>("unit"),
         }});
    return d;
}

const serde::StructDesc& UniswapV3CustomState::serde_desc() {
    using T = UniswapV3CustomState;
    // Unknown keys are kept in `skipped`, which pool_notes reports against the keys a custom pool
    // entry knows (`pool_name` plus these four).
    static const serde::StructDesc d = serde::keep_skipped<&T::skipped>(
        {"UniswapV3CustomState",
         {
             serde::field_with<&T::symbol_token0, read_token_symbol, write_token_symbol>("symbol_token0"),
             serde::field_with<&T::symbol_token1, read_token_symbol, write_token_symbol>("symbol_token1"),
             serde::field_with<&T::fee_tier, read_amount, write_amount>("fee_tier"),
             serde::field<&T::initial_balance>("initial_balance"),
         }});
    return d;
}

const serde::StructDesc& UniswapV3HistoricalState::serde_desc() {
    using T = UniswapV3HistoricalState;
    static const serde::StructDesc d = serde::keep_skipped<&T::skipped>(
        {"UniswapV3HistoricalState", {serde::field_with<&T::address, read_eth_addr, write_eth_addr>("address")}});
    return d;
}

// Unlike the pool states, unknown keys here are refused outright; `tick_spacing` may be absent and
// `values` falls back to its default when missing.
const serde::StructDesc& TransactionGenerationParams::serde_desc() {
    using T = TransactionGenerationParams;
    static const serde::StructDesc d{
        "TransactionGenerationParams",
        {
            serde::field_with<&T::tick_spacing, read_opt_uint_amount, write_opt_uint_amount>("tick_spacing",
                                                                                             Presence::Optional),
            serde::field<&T::frequency>("frequency"),
            serde::field_with<&T::values, read_value_distributions, write_value_distributions>("values",
                                                                                               Presence::Defaulted),
        },
        UnknownKeys::Refuse};
    return d;
}

void UniswapV3InitialBalance::validate(const ValidationPath& path, ValidationReport& report) const {
    // Only the amount's numeric value is checked; the unit needs no check since it can only be one
    // of the two enum values.
    check_non_negative(amount.value, path.key("amount"), report);
}

void UniswapV3CustomState::validate(const ValidationPath& path, ValidationReport& report) const {
    check_non_negative(fee_tier.value, path.key("fee_tier"), report);
    initial_balance.validate(path.key("initial_balance"), report);
    symbol_token0.validate(path.key("symbol_token0"), report);
    symbol_token1.validate(path.key("symbol_token1"), report);
}

void TransactionGenerationParams::validate(const ValidationPath& path, ValidationReport& report) const {
    validate_frequency(frequency, path.key("frequency"), report);
    // Checked only when present: a spacing of 5 is reported as "lower than 10", while 10 passes.
    if (tick_spacing && *tick_spacing < 10) report.add(path.key("tick_spacing"), "lower than 10");
    // Key and value problems of every entry are gathered into one optional result, which is
    // attached under `values` only when something was found.
    auto folded = validate_map_entries(
        values, [](const SimpleIdentifier& k, const ValidationPath& at, ValidationReport& r) { k.validate(at, r); },
        [](const ValueDistribution& v, const ValidationPath& at, ValidationReport& r) {
            validate_value_distribution(v, at, r);
        });
    if (folded) report.add(path.key("values"), std::move(*folded));
}

void TransactionGeneration::validate(const ValidationPath& path, ValidationReport& report) const {
    auto folded = validate_map_entries(
        entries, [](const SimpleIdentifier& k, const ValidationPath& at, ValidationReport& r) { k.validate(at, r); },
        [](const TransactionGenerationParams& v, const ValidationPath& at, ValidationReport& r) {
            v.validate(at, r);
        });
    // Entry problems are filed under index 0 of the path rather than under a key.
    if (folded) report.add(path.index(0), std::move(*folded));
}

void Uniswapv3InitialState::validate(const ValidationPath& path, ValidationReport& report) const {
    // Each state is optional, so only the ones present are checked, each under its own key.
    if (custom_state) custom_state->validate(path.key("custom_state"), report);
    if (historical_state) historical_state->validate(path.key("historical_state"), report);
}

void UniswapV3Protocol::validate(const ValidationPath& path, ValidationReport& report) const {
    initial_state.validate(path.key("initial_state"), report);
    if (random_generation_params) random_generation_params->validate(path.key("random_generation_params"), report);
}

const serde::StructDesc& Uniswapv3InitialState::serde_desc() {
    using T = Uniswapv3InitialState;
    // Both states are optional and nothing else is accepted, so an empty `initial_state` reads
    // without error.
    static const serde::StructDesc d{"Uniswapv3InitialState",
                                     {
                                         serde::field<&T::custom_state>("custom_state", Presence::Defaulted),
                                         serde::field<&T::historical_state>("historical_state", Presence::Defaulted),
                                     },
                                     UnknownKeys::Refuse};
    return d;
}

const serde::StructDesc& UniswapV3Protocol::serde_desc() {
    using T = UniswapV3Protocol;
    // `initial_state` is the only required member; any other key besides the generation parameters
    // is refused.
    static const serde::StructDesc d{
        "UniswapV3Protocol",
        {
            serde::field<&T::initial_state>("initial_state"),
            serde::field<&T::random_generation_params>("random_generation_params", Presence::Defaulted),
        },
        UnknownKeys::Refuse};
    return d;
}

namespace {

// The settings of a pool from the entries beside `pool_name` (a buffered map): the custom state
// and the historical state take their own keys and leave the others alone; the transaction
// generation takes every entry, keyed by action name.
template <class T>
Status read_pool_settings(const serde::Content& rest, serde::Flavor f, T& out) {
    // Replays the buffered map through a ContentReader, so the settings record reads it exactly as
    // it would read the original entry, with the same flavor.
    serde::ContentReader r(rest, f);
    return serde::read_value(r, out);
}
// `rest` holds keys at even indices and their values at the following odd ones, as visit_map
// pushes them; each key must be an action identifier and each value a full parameter record. For
// {pool_name: p, swap: {...}} the buffer is [swap, {...}] and one entry `swap` is stored; a
// repeated key replaces the earlier one.
Status read_pool_settings(const serde::Content& rest, serde::Flavor f, TransactionGeneration& out) {
    for (std::size_t i = 0; i < rest.items.size(); i += 2) {
        SimpleIdentifier key = unset_identifier();
        serde::ContentReader kr(rest.items[i], f);
        ORV_TRY_VOID(read_simple_identifier(kr, key));
        TransactionGenerationParams params;
        serde::ContentReader vr(rest.items[i + 1], f);
        ORV_TRY_VOID(serde::read_value(vr, params));
        out.entries.insert_or_assign(std::move(key), std::move(params));
    }
    return {};
}

template <class T>
class PoolVisitor final : public serde::Visitor {
public:
    explicit PoolVisitor(Pool<T>& out) : out_(out) {}
    void expecting(std::string& out) const override { out += "struct Pool"; }
    Status visit_map(serde::MapAccess& m) override {
        // Everything beside the name belongs to the settings, which are read once the name is known.
        serde::Content rest = serde::Content::of(serde::Content::Kind::Map);
        bool named = false;
        for (;;) {
            serde::Content key;
            // Keys are captured as Content, not read as strings, so that a non-name key of any
            // kind can be buffered unchanged with its value.
            bool more = ORV_TRY(m.next_key([&](Reader& kr) { return serde::capture(kr, key); }));
            if (!more) break;
            // Only a string key spelled exactly `pool_name` is taken as the name; everything else,
            // including non-string keys, goes to the settings.
            if (key.kind == serde::Content::Kind::Str && key.s == "pool_name") {
                // A second `pool_name` in the same entry is an error, not an overwrite.
                if (named) return serde::duplicate_field("pool_name");
                named = true;
                ORV_TRY_VOID(m.next_value([&](Reader& vr) { return read_identifier_or_addr(vr, out_.pool_name); }));
                continue;
            }
            serde::Content value;
            // Each value must be consumed before the next key can be asked for, so it is captured
            // even though it is only read later.
            ORV_TRY_VOID(m.next_value([&](Reader& vr) { return serde::capture(vr, value); }));
            rest.items.push_back(std::move(key));
            rest.items.push_back(std::move(value));
        }
        // Settings are parsed only once the whole map is seen, so `pool_name` may appear anywhere
        // among the keys.
        if (!named) return serde::missing_field("pool_name");
        return read_pool_settings(rest, m.flavor(), out_.data);
    }

private:
    Pool<T>& out_;
};

}  // namespace

template <class T>
Status read_pool(Reader& r, Pool<T>& out) {
    // Only `pool_name` is listed as a field; the visitor still accepts every other key and passes
    // it to the settings.
    static constexpr std::string_view kFields[] = {"pool_name"};
    PoolVisitor<T> v(out);
    return r.read_struct("Pool", kFields, v);
}

// Explicit instantiations for the three settings types, since the template is defined only in this
// file.
template Status read_pool<UniswapV3CustomState>(Reader&, Pool<UniswapV3CustomState>&);
template Status read_pool<UniswapV3HistoricalState>(Reader&, Pool<UniswapV3HistoricalState>&);
template Status read_pool<TransactionGeneration>(Reader&, Pool<TransactionGeneration>&);

namespace {

// The keys of a pool entry whose settings are T: `pool_name`, then the settings' own.
template <class T>
const std::vector<std::string>& pool_keys() {
    // Built once per settings type on the first call and reused afterwards.
    static const std::vector<std::string> keys = record_keys(T::serde_desc(), {"pool_name"});
    return keys;
}

// Custom pools note skipped keys twice: at the pool itself, and inside `initial_balance` against
// that record's own keys.
void pool_notes(const Pool<UniswapV3CustomState>& pool, const ValidationPath& at, ValidationReport& out) {
    add_skipped_notes(pool.data.skipped, pool_keys<UniswapV3CustomState>(), at, out);
    static const std::vector<std::string> balance = record_keys(UniswapV3InitialBalance::serde_desc());
    add_skipped_notes(pool.data.initial_balance.skipped, balance, at.key("initial_balance"), out);
}
void pool_notes(const Pool<UniswapV3HistoricalState>& pool, const ValidationPath& at, ValidationReport& out) {
    add_skipped_notes(pool.data.skipped, pool_keys<UniswapV3HistoricalState>(), at, out);
}

template <class T>
void pools_notes(const Pools<T>& pools, const ValidationPath& at, ValidationReport& out) {
    // Keys skipped by the Pools record itself are noted first, then each pool under `pools[i]`.
    static const std::vector<std::string> known = record_keys(Pools<T>::serde_desc());
    add_skipped_notes(pools.skipped, known, at, out);
    const ValidationPath list = at.key("pools");
    for (std::size_t i = 0; i < pools.pools.size(); ++i) pool_notes(pools.pools[i], list.index(i), out);
}

}  // namespace

void UniswapV3Protocol::notes(ValidationReport& out) const {
    // Paths start from an empty root, so notes are relative to the protocol section.
    const ValidationPath initial = ValidationPath().key("initial_state");
    if (initial_state.custom_state) pools_notes(*initial_state.custom_state, initial.key("custom_state"), out);
    if (initial_state.historical_state) pools_notes(*initial_state.historical_state, initial.key("historical_state"), out);
    // The pool factory builds pools only: simulated users are not generated.
    if (random_generation_params) out.add(ValidationPath().key("random_generation_params"), std::string(kNoEffect));
}

// Notes only the pools themselves: read_historical_pools fills just the list, and BacktestPools
// refuses other keys, so the Pools record's own skipped keys stay empty on that path.
void historical_pools_notes(const Pools<UniswapV3HistoricalState>& pools, const ValidationPath& path,
                            ValidationReport& out) {
    const ValidationPath list = path.key("pools");
    for (std::size_t i = 0; i < pools.pools.size(); ++i) pool_notes(pools.pools[i], list.index(i), out);
}

serde::Res<UniswapV3Protocol> read_uniswap_v3_protocol(const serde::Value& section) {
    // A straight conversion through the descriptors; keys kept in `skipped` are reported later by
    // notes, not here.
    return serde::from_value<UniswapV3Protocol>(section);
}

namespace {

// The backtest section is the pool list alone: a key other than `pools` (a misspelt one above
// all) is refused rather than giving a run without pools.
struct BacktestPools {
    // Only the `pools` list of this member is filled; its other members keep their defaults.
    Pools<UniswapV3HistoricalState> inner;

    static const serde::StructDesc& serde_desc() {
        // Named "Pools" to match the section's record; an absent `pools` key leaves the list at
        // its default instead of failing.
        static const serde::StructDesc d{
            "Pools",
            {serde::field_with<&BacktestPools::inner, read_backtest_pool_list, write_backtest_pool_list>(
                "pools", serde::Presence::Defaulted)},
            serde::UnknownKeys::Refuse};
        return d;
    }
    static Status read_backtest_pool_list(Reader& r, Pools<UniswapV3HistoricalState>& out) {
        return serde::read_value(r, out.pools);
    }
    static Status write_backtest_pool_list(Writer& w, const Pools<UniswapV3HistoricalState>& v) {
        return serde::write_value(w, v.pools);
    }
};

}  // namespace

serde::Res<Pools<UniswapV3HistoricalState>> read_historical_pools(const serde::Value& section) {
    // A read error is passed through unchanged; on success only the inner pool list is handed
    // back.
    auto read = serde::from_value<BacktestPools>(section);
    if (!read) return std::move(read).error();
    return std::move(read->inner);
}

serde::Value json_schema_uniswap_v3_protocol() { return serde::root_schema_for<UniswapV3Protocol>(); }

serde::Value json_schema_pool_historical_state() {
    serde::Value root = serde::root_schema_for<Pools<UniswapV3HistoricalState>>();
    // The backtest section refuses other keys (see read_historical_pools).
    root.get<serde::Object>()->insert_or_assign("additionalProperties", false);
    return root;
}

}  // namespace orv::config

namespace orv::serde {

using namespace config;

// The two unit names map to BalanceUnit::Token0 and Token1; the schema below must list the same
// names.
const EnumDesc& EnumOf<BalanceUnit>::desc() {
    static const EnumDesc d{"BalanceUnit",
                            &enum_index<BalanceUnit>,
                            {unit_value<BalanceUnit, BalanceUnit::Token0>("token0"),
                             unit_value<BalanceUnit, BalanceUnit::Token1>("token1")}};
    return d;
}

// Lists the same two names as the enum descriptor, and the two must be kept in step.
Value JsonSchema<BalanceUnit>::body(SchemaGenerator&) { return unit_variants_schema({"token0", "token1"}); }

Value JsonSchema<UniswapV3InitialBalance>::body(SchemaGenerator& g) {
    // The descriptor supplies the record's shape, while the members add the field types and their
    // descriptions.
    return record_schema(g, UniswapV3InitialBalance::serde_desc(),
                         {member<Amount>("amount", kAmountDescription), member<BalanceUnit>("unit", kUnitDescription)});
}

Value JsonSchema<UniswapV3CustomState>::body(SchemaGenerator& g) {
    return record_schema(g, UniswapV3CustomState::serde_desc(),
                         {
                             member<TokenSymbol>("symbol_token0", kSymbolToken0Description),
                             member<TokenSymbol>("symbol_token1", kSymbolToken1Description),
                             member<Amount>("fee_tier", kFeeTierDescription),
                             member<UniswapV3InitialBalance>("initial_balance", kInitialBalanceDescription),
                         });
}

Value JsonSchema<UniswapV3HistoricalState>::body(SchemaGenerator& g) {
    return record_schema(g, UniswapV3HistoricalState::serde_desc(), {member<EthAddr>("address", kAddressDescription)});
}

// tick_spacing carries no description, unlike the other two members.
Value JsonSchema<TransactionGenerationParams>::body(SchemaGenerator& g) {
    return record_schema(g, TransactionGenerationParams::serde_desc(),
                         {
                             member<std::optional<UIntAmount>>("tick_spacing"),
                             member<FrequencyDistribution>("frequency", kFrequencyDescription),
                             member<OrderedMap<SimpleIdentifier, ValueDistribution>>("values", kValuesDescription),
                         });
}

// The schema is the bare map from action name to parameters, matching the flat way
// read_pool_settings reads these entries.
Value JsonSchema<TransactionGeneration>::body(SchemaGenerator& g) {
    return g.subschema<OrderedMap<SimpleIdentifier, TransactionGenerationParams>>();
}

// Both states are optional and no other property is allowed, matching the Refuse setting of the
// descriptor above.
Value JsonSchema<Uniswapv3InitialState>::body(SchemaGenerator& g) {
    return object_schema(
        Object{
            {"custom_state",
             with_metadata(g.subschema<std::optional<Pools<UniswapV3CustomState>>>(), kCustomStateDescription)},
            {"historical_state", with_metadata(g.subschema<std::optional<Pools<UniswapV3HistoricalState>>>(),
                                               kHistoricalStateDescription)},
        },
        Array{}, true);
}

// Only `initial_state` is required, and the object is closed to match the descriptor's refusal of
// unknown keys.
Value JsonSchema<UniswapV3Protocol>::body(SchemaGenerator& g) {
    return object_schema(
        Object{
            {"initial_state", with_metadata(g.subschema<Uniswapv3InitialState>(), kInitialStateDescription)},
            {"random_generation_params",
             with_metadata(g.subschema<std::optional<Pools<TransactionGeneration>>>(),
                           kRandomGenerationParamsDescription)},
        },
        Array{Value("initial_state")}, true);
}

}  // namespace orv::serde
