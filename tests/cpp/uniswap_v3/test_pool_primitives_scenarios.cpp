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

#include "pool_scenario_fixture.hpp"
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
using namespace test;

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
