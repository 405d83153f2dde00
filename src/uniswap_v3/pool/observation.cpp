#include "uniswap_v3/pool/observation.hpp"

#include "uniswap_v3/math/full_math.hpp"

namespace orv::univ3 {

namespace {

// a <= b for two block times at or before `time`, either of which may have wrapped past 2^32
// (a time above `time` is taken to lie one period earlier).
bool lte(uint32_t time, uint32_t a, uint32_t b) {
    if (a <= time && b <= time) return a <= b;
    const uint64_t a_adjusted = a > time ? a : uint64_t(a) + (uint64_t{1} << 32);
    const uint64_t b_adjusted = b > time ? b : uint64_t(b) + (uint64_t{1} << 32);
    return a_adjusted <= b_adjusted;
}

struct Surrounding {
    Observation before_or_at;
    Observation at_or_after;
};

// Binary search of the ring for the two observations around target; the caller has checked
// that target lies between the oldest and the newest observation.
Result<Surrounding, Error> binary_search(const ObservationArray& observations, uint32_t time,
                                         uint32_t target, uint64_t index, uint64_t cardinality) {
    uint64_t l = (index + 1) % cardinality;  // oldest
    uint64_t r = l + cardinality - 1;        // newest
    while (l <= r) {
        const uint64_t i = (l + r) / 2;
        const Observation before_or_at = observation_at(observations, U16(i % cardinality));
        // An unwritten slot: the ring has not filled up yet, keep searching above.
        if (!before_or_at.initialized) {
            l = i + 1;
            continue;
        }
        const Observation at_or_after = observation_at(observations, U16((i + 1) % cardinality));
        const uint32_t before_time = before_or_at.block_timestamp.as<uint32_t>();
        const bool target_at_or_after = lte(time, before_time, target);
        if (target_at_or_after && lte(time, target, at_or_after.block_timestamp.as<uint32_t>()))
            return Surrounding{before_or_at, at_or_after};
        if (!target_at_or_after) {
            if (i == 0) break;
            r = i - 1;
        } else {
            l = i + 1;
        }
    }
    // Only a ring whose times are out of order gets here; the contract would never end its
    // search. Report the target as out of reach rather than loop.
    return Error("OLD");
}

Result<Surrounding, Error> surrounding_observations(const ObservationArray& observations,
                                                    uint32_t time, uint32_t target,
                                                    const I24& tick, const U16& index,
                                                    const U128& liquidity,
                                                    const U16& cardinality) {
    Observation before_or_at = observation_at(observations, index);
    // Target at or after the newest observation.
    if (lte(time, before_or_at.block_timestamp.as<uint32_t>(), target)) {
        if (before_or_at.block_timestamp == U32(target)) return Surrounding{before_or_at, {}};
        return Surrounding{before_or_at,
                           transform_observation(before_or_at, U32(target), tick, liquidity)};
    }
    const uint64_t card = cardinality.as<uint64_t>();
    // The oldest observation: the slot after index, or slot 0 while the ring is not full.
    before_or_at = observation_at(observations, U16((index.as<uint64_t>() + 1) % card));
    if (!before_or_at.initialized) before_or_at = observation_at(observations, U16(0));
    if (!lte(time, before_or_at.block_timestamp.as<uint32_t>(), target)) return Error("OLD");
    return binary_search(observations, time, target, index.as<uint64_t>(), card);
}

}  // namespace

Observation observation_at(const ObservationArray& observations, const U16& index) {
    auto it = observations.find(index.as<uint16_t>());
    return it == observations.end() ? Observation{} : it->second;
}

ObservationCardinality initialize_observations(
    const sim::RevertibleMut<ObservationArray>& observations, const U32& time) {
    observations.insert(0, Observation{time, I56{}, U160{}, true});
    return ObservationCardinality{U16(1), U16(1)};
}

Result<ObservationWrite, Error> write_observation(
    const sim::RevertibleMut<ObservationArray>& observations, const U16& index,
    const U32& block_timestamp, const I24& tick, const U128& liquidity, const U16& cardinality,
    const U16& cardinality_next) {
    const Observation last = observation_at(*observations, index);
    if (last.block_timestamp == block_timestamp) return ObservationWrite{index, cardinality};

    const U16 cardinality_updated =
        cardinality_next > cardinality && index == cardinality - U16(1) ? cardinality_next
                                                                          : cardinality;
    if (cardinality_updated.is_zero()) return Error(UniswapV3MathError::division_by_zero());
    const U16 index_updated = (index + U16(1)) % cardinality_updated;
    observations.insert(index_updated.as<uint16_t>(),
                        transform_observation(last, block_timestamp, tick, liquidity));
    return ObservationWrite{index_updated, cardinality_updated};
}

Observation transform_observation(const Observation& last, const U32& block_timestamp,
                                  const I24& tick, const U128& liquidity) {
    const U32 delta = block_timestamp - last.block_timestamp;
    const U256 divisor = liquidity.is_zero() ? U256(1) : U256(liquidity);
    // (delta << 128) / divisor: below 2^160 (delta has 32 bits), so the multiply-divide never
    // fails, and it divides by the divisor's one or two limbs instead of a generic long division.
    const U256 seconds_per_liquidity = mul_div_u256(U256(delta), Q128, divisor).value();
    return Observation{
        block_timestamp,
        last.tick_cumulative + wrapping_cast<I56>(tick) * wrapping_cast<I56>(delta),
        last.seconds_per_liquidity_cumulative_x128 + wrapping_cast<U160>(seconds_per_liquidity),
        true,
    };
}

Result<ObservedCumulatives, Error> observe_single(const ObservationArray& observations,
                                                  const U32& time, const U32& seconds_ago,
                                                  const I24& tick, const U16& index,
                                                  const U128& liquidity, const U16& cardinality) {
    if (seconds_ago.is_zero()) {
        Observation last = observation_at(observations, index);
        if (last.block_timestamp != time) last = transform_observation(last, time, tick, liquidity);
        return ObservedCumulatives{last.tick_cumulative, last.seconds_per_liquidity_cumulative_x128};
    }
    if (cardinality.is_zero()) return Error("I");

    const uint32_t now = time.as<uint32_t>();
    const uint32_t target = now - seconds_ago.as<uint32_t>();
    const Surrounding found = ORV_TRY(
        surrounding_observations(observations, now, target, tick, index, liquidity, cardinality));
    const Observation& before = found.before_or_at;
    const Observation& after = found.at_or_after;

    if (before.block_timestamp == U32(target))
        return ObservedCumulatives{before.tick_cumulative,
                                   before.seconds_per_liquidity_cumulative_x128};
    if (after.block_timestamp == U32(target))
        return ObservedCumulatives{after.tick_cumulative,
                                   after.seconds_per_liquidity_cumulative_x128};

    // Strictly between the two: interpolate linearly.
    const U32 observation_time_delta = after.block_timestamp - before.block_timestamp;
    const U32 target_delta = U32(target) - before.block_timestamp;
    if (observation_time_delta.is_zero()) return Error(UniswapV3MathError::division_by_zero());
    const I56 tick_rate = *(after.tick_cumulative - before.tick_cumulative)
                               .checked_div(wrapping_cast<I56>(observation_time_delta));
    const I56 tick_cumulative = before.tick_cumulative + tick_rate * wrapping_cast<I56>(target_delta);
    const U256 spl_diff = wrapping_cast<U256>(after.seconds_per_liquidity_cumulative_x128 -
                                              before.seconds_per_liquidity_cumulative_x128);
    const U256 spl_step = spl_diff * wrapping_cast<U256>(target_delta) /
                          wrapping_cast<U256>(observation_time_delta);
    return ObservedCumulatives{
        tick_cumulative,
        before.seconds_per_liquidity_cumulative_x128 + wrapping_cast<U160>(spl_step),
    };
}

}  // namespace orv::univ3
