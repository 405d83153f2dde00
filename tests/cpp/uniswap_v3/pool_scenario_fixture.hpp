// The whole-pool scenarios of the published contracts (tests/fixtures/uniswap_v3/
// pool_scenarios.json) as comparable pool records: the state after initialisation, and the state
// after each successful action built by applying the recorded changes to the one before.
#pragma once

#include <map>
#include <string>

#include "serde/value.hpp"
#include "sim/checksum/eth_addr.hpp"
#include "test_math_fixture.hpp"
#include "uniswap_v3/pool/observation.hpp"
#include "uniswap_v3/pool/position.hpp"
#include "uniswap_v3/pool/state.hpp"
#include "uniswap_v3/pool/tick.hpp"
#include "uniswap_v3/pool/tick_bitmap.hpp"

namespace orv::univ3::test {

using json = nlohmann::json;
using test::num;

// Reads the string under `key` and parses it as an address, dereferencing the parse result
// directly.
inline sim::EthAddr address(const json& obj, const char* key) {
    return *sim::EthAddr::parse(obj.at(key).get<std::string>());
}

// A flat record of the pool fields the fixture records, so fixture state and engine state compare
// field by field. It holds no metrics collector.
struct Mirror {
    TicksMap ticks;
    TickBitmap bitmap;
    Positions positions;
    ObservationArray observations;
    I24 tick;
    U128 liquidity;
    Pair<U256> fee_growth_global;
    U16 index, cardinality, cardinality_next;
    U160 sqrt_price;
    U8 fee_protocol;
    bool unlocked = true;
    Pair<U128> protocol_fees;

    // Bitmap words that are zero carry no information: the contract drops them, we keep them.
    std::map<int16_t, U256> words() const {
        // Copies only the non-zero words. A zero word and a missing word therefore read the same.
        std::map<int16_t, U256> out;
        for (const auto& [pos, word] : bitmap)
            if (!word.is_zero()) out.emplace(pos, word);
        return out;
    }
    // Compares `words()` rather than `bitmap`. For example, {3: 0, 5: x} and {5: x} are equal.
    // Every other field must match exactly.
    friend bool operator==(const Mirror& a, const Mirror& b) {
        return a.ticks == b.ticks && a.words() == b.words() && a.positions == b.positions &&
               a.observations == b.observations && a.tick == b.tick && a.liquidity == b.liquidity &&
               a.fee_growth_global == b.fee_growth_global && a.index == b.index &&
               a.cardinality == b.cardinality && a.cardinality_next == b.cardinality_next &&
               a.sqrt_price == b.sqrt_price && a.fee_protocol == b.fee_protocol && a.unlocked == b.unlocked &&
               a.protocol_fees == b.protocol_fees;
    }
};

// Keys the tick by its index as an int32 and writes the whole entry. A later record for the same
// tick replaces every field rather than merging.
inline void put_tick(Mirror& m, const json& t) {
    m.ticks[num<I24>(t, "tick").as<int32_t>()] = Tick{
        num<U128>(t, "liquidityGross"),
        num<I128>(t, "liquidityNet"),
        {num<U256>(t, "feeGrowthOutside0X128"), num<U256>(t, "feeGrowthOutside1X128")},
        num<I56>(t, "tickCumulativeOutside"),
        num<U160>(t, "secondsPerLiquidityOutsideX128"),
        num<U32>(t, "secondsOutside"),
        t.at("initialized").get<bool>(),
    };
}

// Positions are keyed by owner, then by tick range. A record replaces the whole position,
// including its fee snapshot and tokens owed.
inline void put_position(Mirror& m, const json& p) {
    m.positions[address(p, "owner")][TickRange{num<I24>(p, "tickLower"), num<I24>(p, "tickUpper")}] =
        Position{
            num<U128>(p, "liquidity"),
            {num<U256>(p, "feeGrowthInside0LastX128"), num<U256>(p, "feeGrowthInside1LastX128")},
            {num<U128>(p, "tokensOwed0"), num<U128>(p, "tokensOwed1")},
        };
}

// Overwrites the observation slot at the recorded index. Slots with no record keep whatever they
// held before.
inline void put_observation(Mirror& m, const json& o) {
    m.observations[num<U16>(o, "index").as<uint16_t>()] = Observation{
        num<U32>(o, "blockTimestamp"),
        num<I56>(o, "tickCumulative"),
        num<U160>(o, "secondsPerLiquidityCumulativeX128"),
        o.at("initialized").get<bool>(),
    };
}

// Every key must be present, because `at` throws on a missing key. The slot0 fields come from the
// nested `slot0` object, while liquidity, fee growth and protocol fees sit at the top level.
inline void put_scalars(Mirror& m, const json& state) {
    const auto& slot0 = state.at("slot0");
    m.tick = num<I24>(slot0, "tick");
    m.index = num<U16>(slot0, "observationIndex");
    m.cardinality = num<U16>(slot0, "observationCardinality");
    m.cardinality_next = num<U16>(slot0, "observationCardinalityNext");
    m.liquidity = num<U128>(state, "liquidity");
    m.fee_growth_global = {num<U256>(state, "feeGrowthGlobal0X128"),
                           num<U256>(state, "feeGrowthGlobal1X128")};
    m.sqrt_price = num<U160>(slot0, "sqrtPriceX96");
    m.fee_protocol = num<U8>(slot0, "feeProtocol");
    m.unlocked = slot0.at("unlocked").get<bool>();
    m.protocol_fees = {num<U128>(state.at("protocolFees"), "token0"), num<U128>(state.at("protocolFees"), "token1")};
}

inline Mirror initial_mirror(const json& state) {
    Mirror m;
    put_scalars(m, state);
    for (const auto& t : state.at("ticks")) put_tick(m, t);
    // Word positions arrive as decimal strings. They are parsed with `stoi` and narrowed to
    // int16_t.
    for (const auto& w : state.at("tickBitmap"))
        m.bitmap[int16_t(std::stoi(w.at("wordPos").get<std::string>()))] = num<U256>(w, "word");
    for (const auto& p : state.at("positions")) put_position(m, p);
    for (const auto& o : state.at("observations")) put_observation(m, o);
    return m;
}

// The state after a successful action, from the recorded changes.
inline Mirror apply_recorded(Mirror m, const json& state) {
    put_scalars(m, state);
    for (const auto& t : state.at("ticksChanged")) put_tick(m, t);
    for (const auto& t : state.at("ticksRemoved")) m.ticks.erase(std::stoi(t.get<std::string>()));
    // Bitmap words are only ever set, never erased. A word cleared to zero stays in the map, and
    // `words()` ignores it when comparing.
    for (const auto& w : state.at("tickBitmapChanged"))
        m.bitmap[int16_t(std::stoi(w.at("wordPos").get<std::string>()))] = num<U256>(w, "word");
    for (const auto& p : state.at("positionsChanged")) put_position(m, p);
    for (const auto& o : state.at("observationsChanged")) put_observation(m, o);
    return m;
}

// A pool state holding the mirror's values (and an empty metrics collector).
inline UniswapV3State state_of(const Mirror& m) {
    // Every other member of the state, including the metrics collector, keeps its default value.
    UniswapV3State s;
    s.liquidity = m.liquidity;
    s.fee_growth_global_x128 = m.fee_growth_global;
    s.protocol_fees = m.protocol_fees;
    s.positions = m.positions;
    s.ticks = m.ticks;
    s.tick_bitmap = m.bitmap;
    s.observations = m.observations;
    // Builds `Slot0` positionally, so this argument order must match its member order.
    s.slot0 = Slot0{m.sqrt_price, m.tick, m.index, m.cardinality, m.cardinality_next, m.fee_protocol, m.unlocked};
    return s;
}

// The comparable record of an engine's pool state.
inline Mirror mirror_of(const UniswapV3State& s) {
    // The inverse of `state_of`. Taking the mirror of the state built from a mirror gives back an
    // equal record.
    Mirror m;
    m.ticks = s.ticks;
    m.bitmap = s.tick_bitmap;
    m.positions = s.positions;
    m.observations = s.observations;
    m.tick = s.slot0.tick;
    m.liquidity = s.liquidity;
    m.fee_growth_global = s.fee_growth_global_x128;
    m.index = s.slot0.observation_index;
    m.cardinality = s.slot0.observation_cardinality;
    m.cardinality_next = s.slot0.observation_cardinality_next;
    m.sqrt_price = s.slot0.sqrt_price_x96;
    m.fee_protocol = s.slot0.fee_protocol;
    m.unlocked = s.slot0.unlocked;
    m.protocol_fees = s.protocol_fees;
    return m;
}

// Throws if the key is missing or its value is not a string.
inline std::string text(const json& a, const char* key) { return a.at(key).get<std::string>(); }

// The action as the payload a user or generator would send.
inline serde::Value payload(const json& a, const sim::EthAddr* from) {
    // Any action other than "swap" is treated as a position action with a tick range. Of those,
    // "collect" gets the two requested amounts and the rest get a single `amount`.
    const std::string kind = text(a, "action");
    serde::Object args;
    // A null `from` leaves the field out of the payload entirely.
    if (from) args.emplace("from", from->to_lower_hex());
    if (kind == "swap") {
        args.emplace("zero_for_one", a.at("zeroForOne").get<bool>());
        args.emplace("amount_specified", text(a, "amountSpecified"));
        args.emplace("sqrt_price_limit_x96", text(a, "sqrtPriceLimitX96"));
    } else {
        args.emplace("tick_lower", text(a, "tickLower"));
        args.emplace("tick_upper", text(a, "tickUpper"));
        if (kind == "collect") {
            args.emplace("amount_0_requested", text(a, "amount0Requested"));
            args.emplace("amount_1_requested", text(a, "amount1Requested"));
        } else {
            args.emplace("amount", text(a, "amount"));
        }
    }
    // Numbers stay as the fixture's strings. The name is "raw_" plus the action, for example
    // "burn" becomes "raw_burn".
    return serde::Value(serde::Object{{"name", "raw_" + kind}, {"args", serde::Value(std::move(args))}});
}

}  // namespace orv::univ3::test
