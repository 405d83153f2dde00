// User-level pool actions turned into raw actions against a pool state: collect amounts, burn
// amounts, and the whole conversion, including whose position a burn or collect reads.
#include <gtest/gtest.h>

#include "ledra/pool_data/action_conversion.hpp"
#include "ledra/register.hpp"
#include "uniswap_v3/math/tick_math.hpp"
#include "uniswap_v3/pool/state.hpp"

namespace orv::ledra {
namespace {

using namespace univ3;

// Dereferences the parse result, so every text used must parse; the tests rely on "nan" parsing to
// a NaN decimal.
Decimal dec(const char* text) { return *Decimal::parse(text); }
// Forty copies of one hex digit form a full 20-byte address, so each digit gives a distinct fixed
// address.
sim::EthAddr addr(char digit) { return *sim::EthAddr::parse(std::string(40, digit)); }

// kSender is also the acting address that every ConversionContext below falls back to.
const sim::EthAddr kSender = addr('1');
const sim::EthAddr kOther = addr('2');

// A pool state where each owner holds one position at (-60, 60).
UniswapV3State state_with(std::vector<std::pair<sim::EthAddr, Position>> holders, std::int32_t tick = 0) {
    // Positions are keyed by owner and then by tick range, all at (-60, 60). The tick and the sqrt
    // price are set together from get_sqrt_ratio_at_tick, so code that reads either one sees the
    // same price.
    UniswapV3State s;
    for (auto& [owner, position] : holders) s.positions[owner][TickRange{I24(-60), I24(60)}] = position;
    s.slot0.tick = I24(tick);
    s.slot0.sqrt_price_x96 = *get_sqrt_ratio_at_tick(I24(tick));
    return s;
}

// Only the owed amounts and the liquidity are set; the other position fields keep their defaults.
Position owed(std::uint64_t a0, std::uint64_t a1, std::uint64_t liquidity = 0) {
    Position p;
    p.tokens_owed = {U128(a0), U128(a1)};
    p.liquidity = U128(liquidity);
    return p;
}

// Turns a success or an error into one string, so each case can state its expected outcome as
// text.
std::string requested(const Result<AmountRequested, Error>& r) {
    if (!r) return r.error().to_string();
    return r->amount_0_requested.value.to_string() + " " + r->amount_1_requested.value.to_string();
}

// Ratio amounts are clamped to 0..1 and applied to what the owner's position at the range owes,
// rounding down: 0.333 of 1000 gives 333, and 0.5 of 7 gives 3. Normal amounts are scaled by the
// token decimals and ignore what is owed.
TEST(PoolDataAmounts, Collect) {
    const UniswapV3State s = state_with({{kSender, owed(100, 100)}, {kOther, owed(1000, 7)}});
    const std::pair<I24, I24> range{I24(-60), I24(60)};
    struct Case {
        PyUniswapV3CollectAmount amount;
        sim::EthAddr owner;
        std::uint8_t d0, d1;
        std::string expect;
    };
    auto ratio = [](const char* a, const char* b) { return CollectRatio{{dec(a)}, {dec(b)}}; };
    auto normal = [](const char* a, const char* b) { return CollectNormal{{dec(a)}, {dec(b)}}; };
    // Each case has the two token decimals, d0 and d1. The huge negative value reports the
    // overflow error, not the sign error that -1 gets, and it uses one decimal for token 0.
    const Case cases[] = {
        {ratio("1.5", "-0.2"), kSender, 6, 18, "100 0"},                   // clamped to 0..1
        {ratio("1.000", "1"), kSender, 6, 18, "100 100"},                  // the owed amounts exactly
        {ratio("0.333", "0.5"), kOther, 6, 18, "333 3"},                   // rounded down
        {ratio("0.5", "0.5"), addr('9'), 6, 18, "0 0"},                    // no position: nothing owed
        {ratio("0.5", "nan"), kSender, 6, 18, "Invalid amount_ratio"},     // no partial result
        {normal("1.23456789", "2"), kSender, 6, 18, "1234567 2000000000000000000"},  // cut, not rounded
        {normal("-1", "0"), kSender, 6, 18, "Negative amount"},
        {normal("0", "nan"), kSender, 6, 18, "Invalid amount"},
        {normal("-10000000000000000000000000000", "0"), kSender, 1, 18, "Amount with decimal overflow"},
        {normal("5000", "1"), kSender, 6, 18, "5000000000 1000000000000000000"},  // beyond what is owed
    };
    // The expected text is also streamed as the failure message, so a failing case can be told
    // apart.
    for (const auto& c : cases)
        EXPECT_EQ(requested(collect_amount_to_requested(c.amount, c.d0, c.d1, s.positions, c.owner, range)), c.expect)
            << c.expect;
}

std::string liquidity(const Result<U128, Error>& r) { return r ? r->to_string() : r.error().to_string(); }

// The ratio form applies to the position's liquidity of 3, so 0.5 gives 1.5, rounded down to 1. A
// range with no position gives 0, yet a NaN ratio is still an error there. The amount0 and amount1
// forms give liquidity only while the current tick lies on the side of the range where that token
// alone is held; on the other side they give 0. The human liquidity 1.5 becomes 1.5×10^12 for
// decimals 6 and 18.
TEST(PoolDataAmounts, Burn) {
    const UniswapV3State s = state_with({{kSender, owed(0, 0, 3)}});
    struct Case {
        const char* name;
        PyUniswapV3BurnAmount amount;
        std::pair<int, int> range;
        int tick;  // the pool's current tick (its price at that tick)
        std::uint8_t d0, d1;
        std::string expect;
    };
    auto ratio = [](const char* r) { return AmountRatioForm{{dec(r)}}; };
    const Case cases[] = {
        {"whole position", ratio("1.0"), {-60, 60}, 0, 6, 18, "3"},
        {"ratio above 1", ratio("2"), {-60, 60}, 0, 6, 18, "3"},
        {"negative ratio", ratio("-0.5"), {-60, 60}, 0, 6, 18, "0"},
        {"half, rounded down", ratio("0.5"), {-60, 60}, 0, 6, 18, "1"},
        {"no position", ratio("0.5"), {-600, 600}, 0, 6, 18, "0"},
        {"NaN ratio", ratio("nan"), {-600, 600}, 0, 6, 18, "Invalid amount ratio"},
        {"human liquidity", AmountForm{{dec("1.5")}}, {-60, 60}, 0, 6, 18, "1500000000000"},
        {"amount0 below the range", Amount0Form{{dec("1")}}, {0, 60}, -10, 18, 6, "333850249709699449134"},
        {"amount1 above the range", Amount1Form{{dec("1")}}, {-60, 0}, 10, 18, 6, "333850249"},
        {"amount0 above the range", Amount0Form{{dec("1")}}, {-60, 0}, 10, 18, 6, "0"},
        {"amount1 below the range", Amount1Form{{dec("1")}}, {0, 60}, -10, 18, 6, "0"},
        {"amount0 NaN above the range", Amount0Form{{dec("nan")}}, {-60, 0}, 10, 18, 6, "Invalid amount"},
        {"amount1 at the lower price", Amount1Form{{dec("1")}}, {0, 60}, 0, 18, 6,
         "Overflow in liquidity_for_amount1: division by zero"},
        {"amount0 over an empty range", Amount0Form{{dec("1")}}, {60, 60}, 0, 18, 6, "division by zero"},
        {"a bound beyond the tick range", Amount0Form{{dec("1")}}, {0, 887280}, 0, 18, 6, "T"},
        {"amount0 inside the range: more than 128 bits", Amount0Form{{dec("10000000000")}}, {-887270, 887270}, 887260,
         18, 6, "liquidity"},
    };
    for (const auto& c : cases) {
        const std::pair<I24, I24> range{I24(c.range.first), I24(c.range.second)};
        // The state is rebuilt for each case so that slot0's tick and sqrt price match the case's
        // tick.
        const UniswapV3State at = state_with({{kSender, owed(0, 0, 3)}}, c.tick);
        const auto got = liquidity(burn_amount_to_liquidity(
            c.amount, c.d0, c.d1, BurnContext{at.positions, kSender, range, at.slot0.tick, at.slot0.sqrt_price_x96}));
        // Only a prefix of the result is compared: "T" and "liquidity" check just how an error
        // message begins.
        EXPECT_EQ(got.substr(0, c.expect.size()), c.expect) << c.name << ": " << got;
    }
}

// The conversion reads the position of the address the pool acts for: `from` when given.
TEST(PoolDataConversion, BurnAndCollectReadThePositionOfTheActingAddress) {
    // The sender's position has liquidity 8 and owes (10, 20); the other address has liquidity 800
    // and owes (1000, 2000). A ratio of 0.5 therefore burns 4 or 400, which shows whose position
    // was read.
    const UniswapV3State s = state_with({{kSender, owed(10, 20, 8)}, {kOther, owed(1000, 2000, 800)}});
    // With `from` empty the conversion reads the position of the context's last field, kSender.
    // The raw action still keeps the empty `from`, as the checks below assert.
    const ConversionContext context{{18, 6}, I24(10), s, kSender};
    const PrefixTick range{{I24(-60)}, {I24(60)}};
    for (const auto& [from, liquidity, amounts] :
         {std::tuple{std::optional<sim::EthAddr>(), "4", "10 20"}, std::tuple{std::optional(kOther), "400", "1000 2000"}}) {
        auto burn = convert_user_action(PyUniswapV3Action(BurnArgs{from, range, AmountRatioForm{{dec("0.5")}}}), context);
        ASSERT_TRUE(burn);
        const auto& raw_burn = std::get<RawBurn>(burn->action);
        EXPECT_EQ(raw_burn.amount.value.to_string(), liquidity);
        EXPECT_EQ(raw_burn.from, from);
        auto collect = convert_user_action(PyUniswapV3Action(CollectArgs{from, range, CollectRatio{{dec("1")}, {dec("1")}}}), context);
        ASSERT_TRUE(collect);
        const auto& raw_collect = std::get<RawCollect>(collect->action);
        EXPECT_EQ(requested(raw_collect.amount_requested), amounts);
        EXPECT_EQ(raw_collect.from, from);
    }
}

// Uniswap V3 marks an exact output with a negative amount_specified: 2.5 of token1 with 6 decimals
// gives -2500000. Token1 going out means token0 comes in, so zero_for_one is true.
TEST(PoolDataConversion, SwapsAndMints) {
    const UniswapV3State s = state_with({});
    const ConversionContext six{{18, 6}, I24(60), s, kSender};
    auto swap = [&](PyUniswapV3SwapAmount amount, PyUniswapV3SwapLimit limit, const ConversionContext& c) {
        return convert_user_action(PyUniswapV3Action(SwapArgs{std::nullopt, limit, amount}), c);
    };
    auto out = swap(Amount1Out{{dec("2.5")}}, NoLimit{}, six);
    ASSERT_TRUE(out);
    const auto& raw = std::get<RawSwap>(out->action);
    EXPECT_TRUE(raw.zero_for_one);
    EXPECT_EQ(raw.amount_specified.value.to_string(), "-2500000");
    EXPECT_FALSE(raw.sqrt_price_limit_x96);
    auto in = swap(Amount0In{{dec("0")}}, PriceLimit{{dec("1")}}, ConversionContext{{18, 18}, I24(60), s, kSender});
    ASSERT_TRUE(in);
    EXPECT_TRUE(std::get<RawSwap>(in->action).zero_for_one);
    // With equal decimals a price limit of 1 gives a sqrt price of exactly 2^96, the Q96 form of
    // 1.0.
    EXPECT_EQ(std::get<RawSwap>(in->action).sqrt_price_limit_x96->value.to_string(), "79228162514264337593543950336");
    EXPECT_EQ(swap(Amount0In{{dec("nan")}}, PriceLimit{{dec("1")}}, six).error().to_string(), "Invalid amount");
    // A price limit with no tick is an error, never tick 0; a limit of 0 is the lowest usable tick.
    for (const char* price : {"nan", "-1"})
        EXPECT_EQ(swap(Amount0In{{dec("1")}}, PriceLimit{{dec(price)}}, six).error().to_string(), "Invalid price") << price;
    // A limit of 0 gives tick -887220, which is a multiple of 60, the tick value in this context.
    auto floor = swap(Amount0In{{dec("1")}}, PriceLimit{{dec("0")}}, ConversionContext{{18, 18}, I24(60), s, kSender});
    ASSERT_TRUE(floor);
    EXPECT_EQ(std::get<RawSwap>(floor->action).sqrt_price_limit_x96->value,
              get_sqrt_ratio_at_tick(I24(-887220)).value());

    // A mint keeps its ticks and label; its liquidity is the scaled amount.
    auto mint = convert_user_action(
        PyUniswapV3Action(MintArgs{kOther, PrefixTick{{I24(-600)}, {I24(601)}}, AmountForm{{dec("2")}}, ArcStr("lp")}), six);
    ASSERT_TRUE(mint);
    const auto& raw_mint = std::get<RawMint>(mint->action);
    EXPECT_EQ(raw_mint.tick.tick_upper.value.to_string(), "601");
    // The mint amount 2 is scaled the same way as the burn's human liquidity: 2 becomes 2×10^12
    // for decimals 18 and 6.
    EXPECT_EQ(raw_mint.amount.value.to_string(), "2000000000000");
    EXPECT_EQ(raw_mint.from, std::optional(kOther));
    EXPECT_EQ(raw_mint.token_id, std::optional(ArcStr("lp")));

    // Installed in the pool engine by the market-data layer's registration.
    register_ledra_types();
    auto through_engine = univ3::user_action_to_raw(PyUniswapV3Action(SwapArgs{std::nullopt, NoLimit{}, Amount1Out{{dec("2.5")}}}), six);
    ASSERT_TRUE(through_engine);
    EXPECT_EQ(*through_engine, *out);
}

}  // namespace
}  // namespace orv::ledra
