// The metrics collector driven by the pool's own requests: its mirror of the pool, the position
// records with their impermanent-loss entries and labels, the refresh of the positions a swap
// passes, collects, and the undo of everything it wrote when a request fails.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <tuple>

#include "pool_payloads.hpp"
#include "pool_test_support.hpp"
#include "uniswap_v3/math/full_math.hpp"
#include "uniswap_v3/metrics/collector.hpp"
#include "uniswap_v3/metrics/units.hpp"

namespace orv::univ3 {
namespace {

using namespace test;

// Balances are in raw units (see the 1e-18 scaling of what the trader paid below), so 1e27 is far
// more than any request here needs.
const Decimal kRich = dec("1000000000000000000000000000");  // 1e27
const std::string kL = "1000000000000000000";                // 10^18 of liquidity
// The same 10^18 as kL, as a number, for comparing with the collector's records.
const U128 kLiquidity = U128(1'000'000'000'000'000'000ULL);

// Builds the extra JSON member, with its leading comma, that mint takes as its fourth argument.
// The text after token_id becomes the record's label.
std::string label(const char* l) { return std::string(R"(, "token_id": ")") + l + "\""; }

const UniswapV3MetricsCollector& collector(PoolWorld& w) { return w.state().metrics_collector; }

// Looks the record up by owner, then by range. It returns nullptr when either is missing, so tests
// can assert that a record exists before reading it.
const PositionMetrics* record(PoolWorld& w, const sim::EthAddr& owner, int lower, int upper) {
    const auto& positions = collector(w).positions;
    auto o = positions.find(owner);
    if (o == positions.end()) return nullptr;
    auto r = o->second.find(TickRange{I24(lower), I24(upper)});
    return r == o->second.end() ? nullptr : &r->second;
}

TEST(MetricsCollector, StartsFromThePoolSetUp) {
    TicksMap ticks;
    ticks[-60] = Tick{U128(5), I128(5), {}, {}, {}, {}, true};
    ticks[60] = Tick{U128(5), I128(-5), {}, {}, {}, {}, true};
    // The last field false keeps tick 120 out of the mirror below, which holds only -60 and 60.
    ticks[120] = Tick{U128{}, I128(0), {}, {}, {}, {}, false};  // no liquidity: swaps do not stop there
    // 2^97 in Q96 is a square root of 2, so the raw price is 2² = 4.
    const U160 price = U160::ONE << 97;                          // price 4 in raw units
    const UniswapV3 pool = set_up_pool_state(PoolSetup{SimpleIdentifier::create("pool").value(),
                                                       {sym("A"), sym("B")},
                                                       {18, 6},
                                                       500,
                                                       I24(10),
                                                       price,
                                                       U128(5),
                                                       std::move(ticks),
                                                       sim::kGenesisTime,
                                                       42})
                               .value();
    const UniswapV3MetricsCollector& c = pool.initial_pool_state().metrics_collector;
    EXPECT_EQ(c.id, "pool");
    EXPECT_EQ(c.fee, U24(500));
    EXPECT_EQ(c.tick_spacing, I24(10));
    EXPECT_EQ(c.tokens, (Pair<TokenSymbol>{sym("A"), sym("B")}));
    EXPECT_EQ(c.token_decimals, (Pair<std::uint8_t>{18, 6}));
    // Compared with the pool's own tick rather than a number, since the pool derives the tick from
    // the price.
    EXPECT_EQ(c.last_tick, pool.initial_pool_state().slot0.tick);
    EXPECT_EQ(c.last_liquidity, U128(5));
    EXPECT_EQ(c.last_sqrt_price_x96, price);
    EXPECT_EQ(c.ticks_liquidity_net, (TicksLiquidityNet{{-60, I128(5)}, {60, I128(-5)}}));
    EXPECT_EQ(c.total_volume, (Pair<double>{0.0, 0.0}));
    // Price 4 of raw units is 4 · 10^12 whole token1 per whole token0.
    EXPECT_EQ(c.lvr, (ProtocolLvr{42, 4e12, 4e12, 0.0, 0.0}));
    EXPECT_TRUE(c.positions.empty());
    EXPECT_TRUE(c.labeled_positions.empty());
}

// The mirror's tick nets and active liquidity follow every mint and burn, whoever acts.
TEST(MetricsCollector, MirrorFollowsMintsAndBurns) {
    struct Case {
        int lower, upper;
        bool active;  // whether the range holds the current tick 0
    };
    // A range is active when lower ≤ 0 < upper. So {0, 60} counts, because its lower end is
    // inclusive, and {-60, 0} does not, because its upper end is exclusive.
    for (const Case c : {Case{-60, 60, true}, Case{0, 60, true}, Case{-60, 0, false}, Case{60, 120, false}}) {
        PoolWorld w;
        // A valid address that was never given a wallet by w.wallet. Its mint still changes the
        // pool and the mirror.
        const sim::EthAddr no_wallet = *sim::EthAddr::parse("0x00000000000000000000000000000000000000aa");
        ASSERT_EQ(w.run(mint(c.lower, c.upper, kL), no_wallet), std::nullopt);
        const UniswapV3MetricsCollector& m = collector(w);
        EXPECT_EQ(m.ticks_liquidity_net,
                  (TicksLiquidityNet{{c.lower, kLiquidity.as_signed()}, {c.upper, -kLiquidity.as_signed()}}));
        EXPECT_EQ(m.last_liquidity, c.active ? kLiquidity : U128{}) << c.lower << " " << c.upper;
        // The mirror must agree with the pool itself, not just with the expected value.
        EXPECT_EQ(m.last_liquidity, w.state().liquidity);
        EXPECT_TRUE(m.positions.empty()) << "an address without wallet owns no position";

        // Ticks no position uses any more leave the mirror with the pool's.
        ASSERT_EQ(w.run(burn(c.lower, c.upper, kL), no_wallet), std::nullopt);
        // After the burn neither tick carries liquidity, so both leave the net map entirely rather
        // than staying at 0.
        EXPECT_TRUE(m.ticks_liquidity_net.empty());
        EXPECT_EQ(m.last_liquidity, U128{});
    }
}

// A tick two ranges share stays while either uses it, also at a net of 0.
TEST(MetricsCollector, SharedTickStaysWhileUsed) {
    PoolWorld w;
    const sim::EthAddr lp = w.wallet("lp", kRich, kRich);
    ASSERT_EQ(w.run(mint(-60, 60, kL), lp), std::nullopt);
    ASSERT_EQ(w.run(mint(60, 120, kL), lp), std::nullopt);
    const I128 l = kLiquidity.as_signed();
    // Tick 60 gets −l as the upper end of the first range and +l as the lower end of the second.
    // Its net is 0, but it stays because both ranges still use it.
    EXPECT_EQ(collector(w).ticks_liquidity_net, (TicksLiquidityNet{{-60, l}, {60, I128{}}, {120, -l}}));
    ASSERT_EQ(w.run(burn(-60, 60, kL), lp), std::nullopt);
    // Burning the first range frees -60, and 60 keeps only the second range's +l.
    EXPECT_EQ(collector(w).ticks_liquidity_net, (TicksLiquidityNet{{60, l}, {120, -l}}));
}

TEST(MetricsCollector, FirstMintCreatesTheRecord) {
    PoolWorld w;
    const sim::EthAddr lp = w.wallet("lp", kRich, kRich);
    // The third argument runs the mint at block 100, which sets the record's LVR timestamp and the
    // protocol record's last block below.
    ASSERT_EQ(w.run(mint(-600, 600, kL, label("p1")), lp, 100), std::nullopt);
    const PositionMetrics* m = record(w, lp, -600, 600);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->label, ArcStr("p1"));
    EXPECT_EQ(m->liquidity, kLiquidity);
    EXPECT_EQ(m->fees_owed, (Pair<U128>{}));
    EXPECT_EQ(m->tokens_owed, (Pair<U128>{}));
    // One entry opened at the pool's starting square-root price 1.0 with the whole minted
    // liquidity.
    EXPECT_EQ(m->il_open_positions, (std::vector<ImpermanentLossOpenPosition>{{1.0, kLiquidity}}));
    // The range in prices: 1.0001^-600 ≈ 0.94177 and 1.0001^600 ≈ 1.06183. The square roots on the
    // next line are 1.0001^∓300.
    EXPECT_EQ(m->price_range, (Pair<double>{0.9417673586937543, 1.061833361252842}));
    EXPECT_EQ(m->sqrt_price_range, (Pair<double>{0.970446989120866, 1.0304529883759093}));
    EXPECT_EQ(m->initial_sqrt_price, 1.0);
    EXPECT_EQ(m->last_lvr_update, w.time().timestamp_at_block(100));
    // The pass after the update sets the active liquidity: 10^18 at 18 + 18 decimals is 1.
    EXPECT_EQ(m->lvr, (PositionLvr{1.0, 0.0, 0.0}));
    EXPECT_EQ(collector(w).labeled_positions.at(lp), (OwnerLabels{{ArcStr("p1"), TickRange{I24(-600), I24(600)}}}));
    EXPECT_EQ(collector(w).lvr.last_block, 100u);
}

TEST(MetricsCollector, LabelOfAnotherRangeFailsTheWholeMint) {
    PoolWorld w;
    const sim::EthAddr lp = w.wallet("lp", kRich, kRich);
    ASSERT_EQ(w.run(mint(-600, 600, kL, label("p1")), lp), std::nullopt);
    // The same label for the same range again is fine.
    ASSERT_EQ(w.run(mint(-600, 600, kL, label("p1")), lp), std::nullopt);
    // The second mint with the same label adds to the same record: 2·10^18.
    EXPECT_EQ(record(w, lp, -600, 600)->liquidity, kLiquidity + kLiquidity);

    // Pool state and wallet are snapshotted so the check can show the failing mint changed
    // neither.
    const UniswapV3State before = w.state();
    const sim::Wallet wallet_before = w.wallet_of(lp);
    EXPECT_EQ(w.run(mint(-120, 120, kL, label("p1")), lp),
              "position p1 already exists and is not identical: is TickRange { lower: -120, upper: 120 }, was "
              "TickRange { lower: -600, upper: 600 }");
    EXPECT_EQ(w.state(), before);
    EXPECT_EQ(w.wallet_of(lp), wallet_before);
}

// A label for a position the collector does not hold (an owner without a pool position).
TEST(MetricsCollector, LabelWithoutARecordIsRefused) {
    // Calls record_liquidity_change directly through a ChangeLog instead of through a pool
    // request. It passes a null record pointer, so no pool position exists for the label p9.
    UniswapV3MetricsCollector c = PoolWorld().state().metrics_collector;
    const sim::SimulationTime time{0, std::nullopt, sim::SimulationBlockProvider{}};
    const sim::SpotOracle oracle = sim::SpotOracle::build({sym("B"), sim::ExecutionMode::Simulation, {}, {}}).value();
    sim::ChangeLog<UniswapV3MetricsCollector> log(c);
    const auto owner = sim::EthAddr::parse("0x00000000000000000000000000000000000000bb");
    // Runs at time 0 and block 5, with an oracle whose numeraire is B.
    auto done = record_liquidity_change(log.access(), LiquidityChange::Mint, TickRange{I24(-60), I24(60)}, U128(1),
                                        *owner, nullptr, ArcStr("p9"), TicksMap{}, CollectorContext{{time, 5}, oracle});
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().to_string(), "position p9 cannot be registered on inexistent position ()");
}

TEST(MetricsCollector, SwapAddsVolumeAndFeeOnItsInputSide) {
    for (const bool zero_for_one : {true, false}) {
        PoolWorld w;
        const sim::EthAddr lp = w.wallet("lp", kRich, kRich);
        const sim::EthAddr trader = w.wallet("trader", kRich, kRich);
        ASSERT_EQ(w.run(mint(-600, 600, kL), lp), std::nullopt);
        const Decimal a0 = w.balance(trader, "A"), b0 = w.balance(trader, "B");
        // 10^16 raw units at 18 decimals is 0.01 of a token.
        ASSERT_EQ(w.run(swap(zero_for_one, "10000000000000000"), trader), std::nullopt);  // 0.01 in
        const Pair<double> volume = collector(w).total_volume, fee = collector(w).total_fee;
        const double paid = decimal_to_f64(zero_for_one ? a0 - w.balance(trader, "A") : b0 - w.balance(trader, "B"));
        const double in_volume = zero_for_one ? volume.first : volume.second;
        const double in_fee = zero_for_one ? fee.first : fee.second;
        // Only the input token's side gains volume and fee; the other side of each pair stays
        // exactly 0.
        EXPECT_EQ(zero_for_one ? volume.second : volume.first, 0.0);
        EXPECT_EQ(zero_for_one ? fee.second : fee.first, 0.0);
        // 0.3 % of the input, and the rest is volume.
        EXPECT_NEAR(in_fee, 0.01 * 0.003, 1e-15);
        // Volume plus fee must add up to what the trader paid, converted from raw units to whole
        // tokens.
        EXPECT_NEAR(in_volume + in_fee, paid * 1e-18, 1e-15);
        // The mirror took the pool's state.
        EXPECT_EQ(collector(w).last_tick, w.state().slot0.tick);
        EXPECT_EQ(collector(w).last_sqrt_price_x96, w.state().slot0.sqrt_price_x96);
        EXPECT_EQ(collector(w).last_liquidity, w.state().liquidity);
    }
}

// The positions a swap passes are refreshed after it: their fees owed reach the pool's tokens
// owed. No impermanent-loss entry opens for that change of 0.
TEST(MetricsCollector, SwapRefreshesThePositionsItPasses) {
    PoolWorld w;
    const sim::EthAddr wide = w.wallet("wide", kRich, kRich), below = w.wallet("below", kRich, kRich),
                       above = w.wallet("above", kRich, kRich), trader = w.wallet("trader", kRich, kRich);
    // Wide holds tick 0. Below ends at 0, so the downward swap moves into it. Above lies the other
    // way.
    ASSERT_EQ(w.run(mint(-600, 600, kL), wide), std::nullopt);
    ASSERT_EQ(w.run(mint(-120, 0, kL), below), std::nullopt);
    ASSERT_EQ(w.run(mint(600, 1200, kL), above), std::nullopt);
    // A zero-for-one swap moves the price down, at block 101.
    ASSERT_EQ(w.run(swap(true, "10000000000000000"), trader, 101), std::nullopt);
    for (const auto& [owner, lower, upper, earns] : {std::tuple{wide, -600, 600, true}, std::tuple{below, -120, 0, true},
                                                     std::tuple{above, 600, 1200, false}}) {
        const PositionMetrics* m = record(w, owner, lower, upper);
        const Position* p = find_position(w.state().positions, owner, TickRange{I24(lower), I24(upper)});
        ASSERT_TRUE(m && p);
        // Each record keeps only its mint's entry, because a refresh that changes liquidity by 0
        // opens none.
        EXPECT_EQ(m->il_open_positions.size(), 1u);
        // The refreshed fees owed equal the pool's tokens owed for every position, including the
        // one that earned nothing.
        EXPECT_EQ(m->fees_owed, p->tokens_owed) << lower;
        EXPECT_EQ(m->fees_owed.first.is_zero(), !earns) << lower;
    }
}

// The refresh takes over the fees the pool found only where the record starts from the pool
// position's snapshot and liquidity; a record that parts from it (put in by hand) earns from its
// own snapshot, as a burn of 0 records it.
TEST(MetricsCollector, RefreshEarnsFromTheRecordsOwnSnapshot) {
    // The parted run zeroes the record's token0 fee snapshot, so the next refresh measures growth
    // from 0 instead of from the pool's snapshot.
    for (const bool parted : {false, true}) {
        PoolWorld w;
        const sim::EthAddr lp = w.wallet("lp", kRich, kRich), trader = w.wallet("trader", kRich, kRich);
        ASSERT_EQ(w.run(mint(-600, 600, kL), lp), std::nullopt);
        ASSERT_EQ(w.run(swap(true, "10000000000000000"), trader, 101), std::nullopt);
        if (parted) {
            // w.state() is written through directly, outside any request, to make the record
            // differ from the pool.
            auto& m = w.state().metrics_collector.positions[lp][TickRange{I24(-600), I24(600)}];
            m.fee_growth_inside_last_x128.first = U256{};
        }
        const PositionMetrics before = *record(w, lp, -600, 600);
        ASSERT_EQ(w.run(swap(true, "10000000000000000"), trader, 102), std::nullopt);
        const PositionMetrics* m = record(w, lp, -600, 600);
        const Position* p = find_position(w.state().positions, lp, TickRange{I24(-600), I24(600)});
        ASSERT_TRUE(m && p);
        // Growth between the record's snapshot before the second swap and the pool's snapshot
        // after it.
        const U256 since = p->fee_growth_inside_last_x128.first - before.fee_growth_inside_last_x128.first;
        // Fees earned are growth × liquidity / 2^128, rounded down as mul_div_u256 does.
        const U128 earned = U128(mul_div_u256(since, U256(kLiquidity), Q128).value());
        EXPECT_EQ(m->fees_owed.first, before.fees_owed.first + earned) << parted;
        EXPECT_EQ(m->fee_growth_inside_last_x128, p->fee_growth_inside_last_x128) << parted;
        EXPECT_EQ(m->tokens_owed, p->tokens_owed) << parted;
        // Only the record that still followed the pool's snapshot ends with fees owed equal to the
        // pool's tokens owed.
        EXPECT_EQ(m->fees_owed == p->tokens_owed, !parted);
    }
}

// The refresh of a position that earned fees moves its owed amounts, fees and fee snapshot
// together; the undo restores all of them, and a refresh that earned nothing writes nothing.
TEST(MetricsCollector, RefreshIsUndoneWhole) {
    PoolWorld w;
    const sim::EthAddr lp = w.wallet("lp", kRich, kRich), trader = w.wallet("trader", kRich, kRich);
    ASSERT_EQ(w.run(mint(-600, 600, kL), lp), std::nullopt);
    ASSERT_EQ(w.run(swap(true, "10000000000000000"), trader, 101), std::nullopt);
    const TickRange range{I24(-600), I24(600)};
    const Position before = *find_position(w.state().positions, lp, range);
    Position after = before;
    // One Q128 of growth at 10^18 liquidity is exactly 2^128 × 10^18 / 2^128 = 10^18 earned,
    // matching the 10^18 added to tokens owed.
    after.fee_growth_inside_last_x128.first = before.fee_growth_inside_last_x128.first + Q128;
    after.tokens_owed.first = before.tokens_owed.first + U128(kLiquidity);
    UniswapV3MetricsCollector c = w.state().metrics_collector;
    // A copy kept unchanged, to check that each revert leaves c equal to it.
    const UniswapV3MetricsCollector original = c;
    const CollectorContext at{{w.time(), 101}, w.shared().spot_oracle};
    for (const bool earned : {true, false}) {
        sim::ChangeLog<UniswapV3MetricsCollector> log(c);
        // With earned false, the position before and after is the same, so the refresh has nothing
        // to write.
        ASSERT_TRUE(record_position_refresh(log.access(), lp, range, before, earned ? after : before,
                                            w.state().ticks, at));
        const PositionMetrics& m = c.positions.at(lp).at(range);
        if (earned) {
            EXPECT_EQ(m.tokens_owed, after.tokens_owed);
            EXPECT_EQ(m.fees_owed.first, original.positions.at(lp).at(range).fees_owed.first + U128(kLiquidity));
            EXPECT_EQ(m.fee_growth_inside_last_x128, after.fee_growth_inside_last_x128);
        }
        // All three fields move as one logged change, so a single revert restores them together.
        EXPECT_EQ(log.size(), earned ? 1u : 0u);
        std::move(log).revert();
        EXPECT_EQ(c, original) << earned;
    }
}

// Which positions a swap reports for the refresh: those with liquidity whose range meets the
// ticks from the one before the swap to the one after, both ends included.
TEST(MetricsCollector, PositionsASwapPasses) {
    struct Range {
        int lower, upper;
        std::uint64_t liquidity;
    };
    // The range {-60, 60} holds tick 0 but has liquidity 0, so no case reports it.
    const Range ranges[] = {{-600, 600, 1}, {600, 1200, 1}, {-1200, -600, 1}, {-120, 0, 1}, {-60, 60, 0}, {100, 160, 1}};
    struct Case {
        int tick_after;
        std::vector<int> passed;  // indexes into ranges
    };
    // Every swap starts at tick 0. For -601, the range {-1200, -600} counts because -600 lies
    // within [-601, 0]. For 100, {100, 160} counts at its lower end. {-120, 0} counts in every
    // case because its upper end 0 is the start tick.
    const Case cases[] = {{-100, {0, 3}}, {100, {0, 3, 5}}, {0, {0, 3}}, {-601, {0, 2, 3}}};
    const sim::SimulationTime time{0, std::nullopt, sim::SimulationBlockProvider{}};
    const sim::SpotOracle oracle = sim::SpotOracle::build({sym("B"), sim::ExecutionMode::Simulation, {}, {}}).value();
    for (const Case& k : cases) {
        UniswapV3MetricsCollector c = PoolWorld().state().metrics_collector;  // tick 0
        // Gives the collector active liquidity before the swap, as a pool with positions would
        // have.
        c.last_liquidity = kLiquidity;
        std::vector<TrackedPosition> want;
        for (std::size_t i = 0; i < std::size(ranges); ++i) {
            // Each index gives a distinct owner by appending two decimal digits (10 to 15) to the
            // address.
            const auto owner = *sim::EthAddr::parse("0x00000000000000000000000000000000000000" + std::to_string(10 + i));
            const TickRange range{I24(ranges[i].lower), I24(ranges[i].upper)};
            c.positions[owner][range].liquidity = U128(ranges[i].liquidity);
            if (std::find(k.passed.begin(), k.passed.end(), int(i)) != k.passed.end()) want.push_back({owner, range});
        }
        sim::ChangeLog<UniswapV3MetricsCollector> log(c);
        std::vector<TrackedPosition> passed;
        // Only the outcome's final tick varies between cases. The request and the other outcome
        // fields are fixed placeholders for this check.
        auto got = record_swap(log.access(), SwapRequest{I256(1000), U160(1) << 90, true},
                               SwapOutcome{I256(1000), I256(-990), U160::ONE << 96, kLiquidity, I24(k.tick_after)},
                               CollectorContext{{time, 5}, oracle}, std::nullopt, passed);
        ASSERT_TRUE(got) << got.error().to_string();
        // Compared as vectors, so the positions must also come back in the order of ranges.
        EXPECT_EQ(passed, want) << "to tick " << k.tick_after;
    }
}

TEST(MetricsCollector, BurnsCloseEntriesNewestFirst) {
    PoolWorld w;
    const sim::EthAddr lp = w.wallet("lp", kRich, kRich);
    // Two mints into one range open two entries: [300, 200].
    ASSERT_EQ(w.run(mint(-600, 600, "300"), lp), std::nullopt);
    ASSERT_EQ(w.run(mint(-600, 600, "200"), lp), std::nullopt);
    auto entries = [&] {
        std::vector<std::uint64_t> out;
        for (const auto& e : record(w, lp, -600, 600)->il_open_positions) out.push_back(e.liquidity.as<std::uint64_t>());
        return out;
    };
    ASSERT_EQ(w.run(burn(-600, 600, "50"), lp), std::nullopt);
    // The burn of 50 comes out of the newest entry: 200 − 50 = 150.
    EXPECT_EQ(entries(), (std::vector<std::uint64_t>{300, 150}));
    ASSERT_EQ(w.run(burn(-600, 600, "250"), lp), std::nullopt);
    // Burning 250 closes the 150 entry and takes 100 from the 300 entry, leaving [200].
    EXPECT_EQ(entries(), (std::vector<std::uint64_t>{200}));
    EXPECT_EQ(record(w, lp, -600, 600)->abs_pl_num, 0.0) << "no price move, nothing realised";

    // Entries that hold less than the position (a record changed elsewhere) fail the burn.
    w.state().metrics_collector.positions.at(lp).begin()->second.il_open_positions.clear();
    const UniswapV3State before = w.state();
    EXPECT_EQ(w.run(burn(-600, 600, "10"), lp), "expected liquidity position but was missing");
    // The failed burn leaves the whole pool state as it was, collector included.
    EXPECT_EQ(w.state(), before);
}

TEST(MetricsCollector, CollectTakesTheNonFeePartFirst) {
    PoolWorld w;
    const sim::EthAddr lp = w.wallet("lp", kRich, kRich);
    const sim::EthAddr trader = w.wallet("trader", kRich, kRich);
    ASSERT_EQ(w.run(mint(-600, 600, kL), lp), std::nullopt);
    ASSERT_EQ(w.run(swap(true, "10000000000000000"), trader), std::nullopt);
    // Burning half the liquidity turns its share of tokens into tokens owed on top of the fees.
    ASSERT_EQ(w.run(burn(-600, 600, "500000000000000000"), lp), std::nullopt);
    const PositionMetrics before = *record(w, lp, -600, 600);
    const U128 fees = before.fees_owed.first;
    const U128 owed = before.tokens_owed.first;
    ASSERT_FALSE(fees.is_zero());
    // The non-fee part must exceed 1000, so the first collect can be taken from it alone.
    ASSERT_GT(owed, fees + U128(1000));

    // Collects 1000 of token0: it comes out of the non-fee part, so fees owed stay and nothing
    // counts as collected fees.
    ASSERT_EQ(w.run(collect(-600, 600, "1000", "0"), lp), std::nullopt);
    const PositionMetrics* m = record(w, lp, -600, 600);
    EXPECT_EQ(m->tokens_collected.first, U128(1000));
    EXPECT_EQ(m->fees_owed.first, fees);
    EXPECT_EQ(m->fees_collected.first, U128{});
    EXPECT_EQ(m->tokens_owed.first, owed - U128(1000));

    const std::string all = U128::MAX.to_string();
    // Collecting U128::MAX of both tokens takes everything owed.
    ASSERT_EQ(w.run(collect(-600, 600, all, all), lp), std::nullopt);
    EXPECT_EQ(m->tokens_owed, (Pair<U128>{}));
    EXPECT_EQ(m->fees_owed, (Pair<U128>{}));
    EXPECT_EQ(m->fees_collected, before.fees_owed);
    // The non-fee part collected over both collects, the first 1000 included, is owed − fees.
    EXPECT_EQ(m->tokens_collected.first, owed - fees);
    EXPECT_EQ(m->tokens_collected.second, before.tokens_owed.second - before.fees_owed.second);
}

// A request that fails after the collector was updated leaves it as it was.
TEST(MetricsCollector, FailedRequestsUndoTheCollector) {
    PoolWorld w;
    const sim::EthAddr lp = w.wallet("lp", kRich, kRich);
    ASSERT_EQ(w.run(mint(-600, 600, kL, label("p1")), lp), std::nullopt);
    // One unit of each token in raw units, far below the 10^16 the swap takes in.
    const sim::EthAddr poor = w.wallet("poor", dec("1"), dec("1"));
    const UniswapV3MetricsCollector before = collector(w);
    // Block 105 is past the block of the label mint, so a success would have changed the
    // collector's records.
    EXPECT_NE(w.run(swap(true, "10000000000000000"), poor, 105), std::nullopt);
    EXPECT_EQ(collector(w), before);
    EXPECT_NE(w.run(mint(-600, 600, kL, label("p2")), poor, 105), std::nullopt);
    EXPECT_EQ(collector(w), before);
}

TEST(MetricsCollector, OwnerNeedsANumerairePriceOfToken1) {
    PoolWorld w;
    // Switches the numeraire to C, for which there is no price source of B/C.
    w.shared().spot_oracle = sim::SpotOracle::build({sym("C"), sim::ExecutionMode::Simulation, {}, {}}).value();
    const sim::EthAddr lp = w.wallet("lp", kRich, kRich);
    EXPECT_EQ(w.run(mint(-600, 600, kL), lp), "Spot error: No data source found for pair B/C");
    // Builds the request and runs it with execute_transaction to reach the full error, whose
    // alternate text carries the collector's message that run does not show.
    auto request = w.pool().build_tx_payload(w.shared(), ArcStr("test"), lp, json_value(mint(-600, 600, kL)));
    ASSERT_TRUE(request);
    auto done = sim::execute_transaction(w.shared(), std::move(*request), sim::SimulationClock(w.time(), 100));
    ASSERT_FALSE(done);
    EXPECT_NE(done.error().alternate().find("numeraire price must be provided if sender is provided"), std::string::npos)
        << done.error().alternate();
    // Without a wallet there is no position to price.
    const sim::EthAddr no_wallet = *sim::EthAddr::parse("0x00000000000000000000000000000000000000aa");
    // The same mint without a wallet needs no numeraire price and succeeds.
    EXPECT_EQ(w.run(mint(-600, 600, kL), no_wallet), std::nullopt);
}

// Actions at block 0, whose time step is zero, leave the loss-versus-rebalancing record finite.
TEST(MetricsCollector, ActionsAtBlockZeroKeepTheRecordFinite) {
    PoolWorld w;
    const sim::EthAddr lp = w.wallet("lp", kRich, kRich);
    const sim::EthAddr trader = w.wallet("trader", kRich, kRich);
    // The mint and the first swap share block 0, so the step between them is zero.
    ASSERT_EQ(w.run(mint(-600, 600, kL), lp, 0), std::nullopt);
    ASSERT_EQ(w.run(swap(true, "10000000000000000"), trader, 0), std::nullopt);
    ASSERT_EQ(w.run(swap(false, "20000000000000000"), trader, 1), std::nullopt);
    ASSERT_EQ(w.run(swap(true, "10000000000000000"), trader, 2), std::nullopt);
    const ProtocolLvr& r = collector(w).lvr;
    EXPECT_TRUE(std::isfinite(r.current_vol_delta) && std::isfinite(r.volatility)) << r.current_vol_delta;
    // Positive, because the later swaps at blocks 1 and 2 move the price.
    EXPECT_GT(r.volatility, 0.0);
    const PositionLvr& p = record(w, lp, -600, 600)->lvr;
    EXPECT_TRUE(std::isfinite(p.lvr));
    EXPECT_GT(p.lvr, 0.0);
}

}  // namespace
}  // namespace orv::univ3
