// Whole-pool scenarios of the published contracts, replayed on the tick, bitmap, oracle and
// position primitives: every mint and burn runs the contract's position update (observe the
// accumulators, update both ticks, flip their bits, credit the position, clear emptied ticks,
// write an observation when the range holds the current tick) and must leave exactly the records
// the EVM left; a refused mint or burn must leave nothing behind once its changes are undone.
// Swaps, collects and fee settings are taken over from the recorded states, since they need the
// swap loop of the pool itself.
#include <gtest/gtest.h>

#include <map>
#include <optional>

#include "test_math_fixture.hpp"
#include "uniswap_v3/math/liquidity_math.hpp"
#include "uniswap_v3/pool/observation.hpp"
#include "uniswap_v3/pool/position.hpp"
#include "uniswap_v3/pool/tick.hpp"
#include "uniswap_v3/pool/tick_bitmap.hpp"

namespace orv::univ3 {
namespace {

using json = nlohmann::json;
using test::num;

sim::EthAddr address(const json& obj, const char* key) {
    return *sim::EthAddr::parse(obj.at(key).get<std::string>());
}

struct Mirror {
    TicksMap ticks;
    TickBitmap bitmap;
    Positions positions;
    ObservationArray observations;
    I24 tick;
    U128 liquidity;
    Pair<U256> fee_growth_global;
    U16 index, cardinality, cardinality_next;

    // Bitmap words that are zero carry no information: the contract drops them, we keep them.
    std::map<int16_t, U256> words() const {
        std::map<int16_t, U256> out;
        for (const auto& [pos, word] : bitmap)
            if (!word.is_zero()) out.emplace(pos, word);
        return out;
    }
    friend bool operator==(const Mirror& a, const Mirror& b) {
        return a.ticks == b.ticks && a.words() == b.words() && a.positions == b.positions &&
               a.observations == b.observations && a.tick == b.tick && a.liquidity == b.liquidity &&
               a.fee_growth_global == b.fee_growth_global && a.index == b.index &&
               a.cardinality == b.cardinality && a.cardinality_next == b.cardinality_next;
    }
};

void put_tick(Mirror& m, const json& t) {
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

void put_position(Mirror& m, const json& p) {
    m.positions[address(p, "owner")][TickRange{num<I24>(p, "tickLower"), num<I24>(p, "tickUpper")}] =
        Position{
            num<U128>(p, "liquidity"),
            {num<U256>(p, "feeGrowthInside0LastX128"), num<U256>(p, "feeGrowthInside1LastX128")},
            {num<U128>(p, "tokensOwed0"), num<U128>(p, "tokensOwed1")},
        };
}

void put_observation(Mirror& m, const json& o) {
    m.observations[num<U16>(o, "index").as<uint16_t>()] = Observation{
        num<U32>(o, "blockTimestamp"),
        num<I56>(o, "tickCumulative"),
        num<U160>(o, "secondsPerLiquidityCumulativeX128"),
        o.at("initialized").get<bool>(),
    };
}

void put_scalars(Mirror& m, const json& state) {
    const auto& slot0 = state.at("slot0");
    m.tick = num<I24>(slot0, "tick");
    m.index = num<U16>(slot0, "observationIndex");
    m.cardinality = num<U16>(slot0, "observationCardinality");
    m.cardinality_next = num<U16>(slot0, "observationCardinalityNext");
    m.liquidity = num<U128>(state, "liquidity");
    m.fee_growth_global = {num<U256>(state, "feeGrowthGlobal0X128"),
                           num<U256>(state, "feeGrowthGlobal1X128")};
}

Mirror initial_mirror(const json& state) {
    Mirror m;
    put_scalars(m, state);
    for (const auto& t : state.at("ticks")) put_tick(m, t);
    for (const auto& w : state.at("tickBitmap"))
        m.bitmap[int16_t(std::stoi(w.at("wordPos").get<std::string>()))] = num<U256>(w, "word");
    for (const auto& p : state.at("positions")) put_position(m, p);
    for (const auto& o : state.at("observations")) put_observation(m, o);
    return m;
}

// The state after a successful action, from the recorded changes.
Mirror apply_recorded(Mirror m, const json& state) {
    put_scalars(m, state);
    for (const auto& t : state.at("ticksChanged")) put_tick(m, t);
    for (const auto& t : state.at("ticksRemoved")) m.ticks.erase(std::stoi(t.get<std::string>()));
    for (const auto& w : state.at("tickBitmapChanged"))
        m.bitmap[int16_t(std::stoi(w.at("wordPos").get<std::string>()))] = num<U256>(w, "word");
    for (const auto& p : state.at("positionsChanged")) put_position(m, p);
    for (const auto& o : state.at("observationsChanged")) put_observation(m, o);
    return m;
}

// The published pool's position update for a mint (positive delta) or burn (negative), built
// from the primitives, on change logs the caller commits or reverts.
struct Logs {
    explicit Logs(Mirror& m)
        : ticks(m.ticks), bitmap(m.bitmap), positions(m.positions), observations(m.observations) {}
    sim::ChangeLog<TicksMap> ticks;
    sim::ChangeLog<TickBitmap> bitmap;
    sim::ChangeLog<Positions> positions;
    sim::ChangeLog<ObservationArray> observations;
};

Result<void, Error> modify_position(Mirror& m, Logs& logs, const sim::EthAddr& owner,
                                    const TickRange& range, const I128& delta, const U32& time,
                                    const I24& spacing, const U128& max_liquidity) {
    auto position = get_or_create_position(logs.positions.access(), owner, range);
    bool flipped_lower = false, flipped_upper = false;
    if (!delta.is_zero()) {
        auto now = ORV_TRY(observe_single(m.observations, time, U32(0u), m.tick, m.index, m.liquidity,
                                          m.cardinality));
        flipped_lower = ORV_TRY(update_tick(logs.ticks.access(), range.lower, m.tick, delta,
                                            m.fee_growth_global, now.seconds_per_liquidity_cumulative_x128,
                                            now.tick_cumulative, time, false, max_liquidity));
        flipped_upper = ORV_TRY(update_tick(logs.ticks.access(), range.upper, m.tick, delta,
                                            m.fee_growth_global, now.seconds_per_liquidity_cumulative_x128,
                                            now.tick_cumulative, time, true, max_liquidity));
        if (flipped_lower) ORV_TRY_VOID(flip_tick(logs.bitmap.access(), range.lower, spacing));
        if (flipped_upper) ORV_TRY_VOID(flip_tick(logs.bitmap.access(), range.upper, spacing));
    }
    const Pair<U256> inside =
        get_fee_growth_inside(m.ticks, range.lower, range.upper, m.tick, m.fee_growth_global);
    ORV_TRY_VOID(update_position(*position, delta, inside));
    if (delta.is_negative()) {
        if (flipped_lower) logs.ticks.access().remove(range.lower.as<int32_t>());
        if (flipped_upper) logs.ticks.access().remove(range.upper.as<int32_t>());
    }
    if (!delta.is_zero() && tick_range_contains(range, m.tick)) {
        auto w = ORV_TRY(write_observation(logs.observations.access(), m.index, time, m.tick,
                                           m.liquidity, m.cardinality, m.cardinality_next));
        m.index = w.index;
        m.cardinality = w.cardinality;
        auto next = add_delta(m.liquidity, delta);
        if (!next) return Error(next.error());
        m.liquidity = *next;
    }
    return {};
}

TEST(PoolPrimitivesScenarios, MintAndBurnMatchTheContract) {
    const json doc = test::load_math_fixture("pool_scenarios.json");
    const auto& scenarios = doc.at("scenarios");
    ASSERT_FALSE(scenarios.empty());
    int checked_ok = 0, checked_refused = 0, mismatches = 0;
    for (const auto& sc : scenarios) {
        const std::string id = sc.at("id").get<std::string>();
        const I24 spacing = num<I24>(sc, "tickSpacing");
        const U128 max_liquidity = num<U128>(sc, "maxLiquidityPerTick");
        EXPECT_EQ(tick_spacing_to_max_liquidity(spacing).value(), max_liquidity) << id;

        Mirror m = initial_mirror(sc.at("initialState"));
        const auto& actions = sc.at("actions");
        for (size_t ai = 0; ai < actions.size(); ++ai) {
            const auto& a = actions[ai];
            const std::string kind = a.at("action").get<std::string>();
            const bool ok = a.contains("state");
            if (kind != "mint" && kind != "burn") {
                if (ok) m = apply_recorded(std::move(m), a.at("state"));
                continue;
            }
            const std::string reason = ok ? "" : a.at("revert").get<std::string>();
            // Tick order and range checks belong to the pool, and amounts of 2^127 or more do not
            // even become a liquidity delta there.
            const U256 amount = num<U256>(a, "amount");
            if (!ok && (reason == "TLU" || reason == "TLM" || reason == "TUM")) continue;
            if (amount >= (U256::ONE << 127)) continue;
            const I128 delta = kind == "mint" ? wrapping_cast<I128>(amount) : -wrapping_cast<I128>(amount);
            const TickRange range{num<I24>(a, "tickLower"), num<I24>(a, "tickUpper")};

            const Mirror before = m;
            auto r = [&] {
                Logs logs(m);
                const sim::EthAddr owner = address(a, "owner");
                auto res = modify_position(m, logs, owner, range, delta, num<U32>(a, "timestamp"),
                                           spacing, max_liquidity);
                // A burn credits the amounts it frees to the position's tokens owed.
                if (res && kind == "burn") {
                    const auto& out = a.at("result");
                    auto handle = position_handle(logs.positions.access(), owner, range);
                    const Pair<U128> owed = handle->get().tokens_owed;
                    handle->set_tokens_owed({owed.first + num<U128>(out, "amount0"),
                                             owed.second + num<U128>(out, "amount1")});
                }
                if (res) {
                    std::move(logs.ticks).commit();
                    std::move(logs.bitmap).commit();
                    std::move(logs.positions).commit();
                    std::move(logs.observations).commit();
                } else {
                    std::move(logs.observations).revert();
                    std::move(logs.positions).revert();
                    std::move(logs.bitmap).revert();
                    std::move(logs.ticks).revert();
                }
                return res;
            }();

            const std::string where = id + " action " + std::to_string(ai) + " " + kind;
            if (ok) {
                const Mirror want = apply_recorded(before, a.at("state"));
                if (!r) {
                    ADD_FAILURE() << where << " failed: " << r.error().to_string();
                    ++mismatches;
                } else if (!(m == want)) {
                    ADD_FAILURE() << where << " left other records than the contract";
                    ++mismatches;
                } else {
                    ++checked_ok;
                }
                m = want;
            } else {
                ASSERT_FALSE(r) << where << " succeeded, contract reverted with '" << reason << "'";
                if (!reason.empty()) {
                    EXPECT_EQ(r.error().to_string(), reason) << where;
                } else {
                    // The contract's bitmap check carries no reason; ours names the condition.
                    EXPECT_EQ(r.error().to_string(),
                              "Condition failed: `tick % tick_spacing == Signed::ZERO`")
                        << where << " (" << a.value("note", "") << ")";
                }
                EXPECT_TRUE(m == before) << where << ": undo left changes";
                ++checked_refused;
                m = before;
            }
            if (mismatches > 10) FAIL() << "too many mismatches";
        }
        EXPECT_TRUE(m == initial_mirror(sc.at("finalState"))) << id;
    }
    EXPECT_GT(checked_ok, 0);
    EXPECT_GT(checked_refused, 0);
    EXPECT_EQ(mismatches, 0);
}

}  // namespace
}  // namespace orv::univ3
