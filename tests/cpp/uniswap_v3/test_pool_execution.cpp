// Requests to a pool run through the simulator's execution: the checks and texts of the swap,
// mint, burn and collect, settlement with the acting wallet, and the undo of a failed request.
#include <gtest/gtest.h>

#include "pool_payloads.hpp"
#include "pool_test_support.hpp"
#include "uniswap_v3/math/sqrt_price_math.hpp"
#include "uniswap_v3/math/swap_math.hpp"

namespace orv::univ3 {
namespace {

using namespace test;

const Decimal kRich = dec("1000000000000000000000000000");  // 1e27

const sim::EthAddr kNoWallet = *sim::EthAddr::parse("0x00000000000000000000000000000000000000aa");

// A pool at tick 0 with 10^18 of liquidity over [-600, 600), minted by "lp".
struct Liquid : PoolWorld {
    Liquid() {
        lp = wallet("lp", kRich, kRich);
        EXPECT_EQ(run(mint(-600, 600, "1000000000000000000"), lp), std::nullopt);
    }
    sim::EthAddr lp;
};

TEST(PoolPositions, TickChecksComeFirstAndChangeNothing) {
    struct Case {
        int lower, upper;
        const char* error;
    };
    const Case cases[] = {
        {60, 60, "TLU"},
        {120, 60, "TLU"},
        {-887273, 0, "TLM"},
        {0, 887273, "TUM"},
        {-61, 60, "Condition failed: `tick % tick_spacing == Signed::ZERO`"},
    };
    for (const Case& c : cases) {
        Liquid w;
        const UniswapV3State before = w.state();
        const sim::Wallet wallet_before = w.wallet_of(w.lp);
        EXPECT_EQ(w.run(mint(c.lower, c.upper, "1000"), w.lp), c.error) << c.lower << " " << c.upper;
        EXPECT_EQ(w.state(), before);
        EXPECT_EQ(w.wallet_of(w.lp), wallet_before);
    }
}

TEST(PoolPositions, MintTakesTheTokensOfItsRange) {
    struct Case {
        int lower, upper;
        bool takes_a, takes_b, in_range;
    };
    const Case cases[] = {{60, 120, true, false, false}, {-120, -60, false, true, false}, {-60, 60, true, true, true}};
    for (const Case& c : cases) {
        PoolWorld w;
        const sim::EthAddr lp = w.wallet("lp", kRich, kRich);
        const U128 liquidity_before = w.state().liquidity;
        ASSERT_EQ(w.run(mint(c.lower, c.upper, "1000000000000"), lp, 200), std::nullopt);
        EXPECT_EQ(w.balance(lp, "A") != kRich, c.takes_a) << c.lower;
        EXPECT_EQ(w.balance(lp, "B") != kRich, c.takes_b) << c.lower;
        EXPECT_EQ(w.state().liquidity != liquidity_before, c.in_range) << c.lower;
        // An in-range mint writes the observation of its block.
        const U32 written = w.state().observations.at(0).block_timestamp;
        EXPECT_EQ(written == U32(static_cast<std::uint32_t>(sim::kGenesisTime.secs + 12 * 200)), c.in_range);
        const Position& p = w.state().positions.at(lp).at(TickRange{I24(c.lower), I24(c.upper)});
        EXPECT_EQ(p.liquidity, U128(1000000000000ull));
    }
}

TEST(PoolPositions, BurnAndCollect) {
    Liquid w;
    const TickRange range{I24(-600), I24(600)};
    // A burn of 0 on a missing position creates it empty.
    ASSERT_EQ(w.run(burn(-60, 60, "0"), w.lp), std::nullopt);
    EXPECT_EQ(w.state().positions.at(w.lp).at(TickRange{I24(-60), I24(60)}), Position{});

    // Burning more than the position holds fails and changes nothing.
    const UniswapV3State before = w.state();
    EXPECT_EQ(w.run(burn(-600, 600, "1000000000000000001"), w.lp), "LS");
    EXPECT_EQ(w.state(), before);

    // A burn credits what it frees to tokens owed; nothing moves to the wallet yet.
    const Decimal a_before = w.balance(w.lp, "A");
    ASSERT_EQ(w.run(burn(-600, 600, "500000000000000000"), w.lp), std::nullopt);
    const Pair<U128> owed = w.state().positions.at(w.lp).at(range).tokens_owed;
    EXPECT_FALSE(owed.first.is_zero());
    EXPECT_EQ(w.balance(w.lp, "A"), a_before);

    // A collect asking for more than is owed pays exactly what is owed.
    ASSERT_EQ(w.run(collect(-600, 600, "340282366920938463463374607431768211455", "0"), w.lp), std::nullopt);
    EXPECT_EQ(w.balance(w.lp, "A") - a_before, Decimal::from_u128(owed.first.as_u128()).value());
    EXPECT_EQ(w.state().positions.at(w.lp).at(range).tokens_owed, (Pair<U128>{U128{}, owed.second}));

    // A collect of a range never minted succeeds and pays nothing.
    const auto wallet_before = w.wallet_of(w.lp);
    ASSERT_EQ(w.run(collect(-6000, 6000, "1", "1"), w.lp), std::nullopt);
    EXPECT_EQ(w.wallet_of(w.lp), wallet_before);

    // Burning the rest removes both ticks and clears their bits.
    ASSERT_EQ(w.run(burn(-600, 600, "500000000000000000"), w.lp), std::nullopt);
    EXPECT_EQ(w.state().ticks.count(-600), 0u);
    EXPECT_EQ(w.state().ticks.count(600), 0u);
    for (const auto& [pos, word] : w.state().tick_bitmap) EXPECT_TRUE(word.is_zero()) << pos;
}

TEST(PoolPositions, AnAddressWithoutWalletOwnsNothing) {
    Liquid w;
    const UniswapV3State before = w.state();
    const sim::Wallet wallet_before = w.wallet_of(w.lp);
    ASSERT_EQ(w.run(mint(-60, 60, "1000000", from(kNoWallet)), w.lp), std::nullopt);
    EXPECT_NE(w.state().liquidity, before.liquidity);
    EXPECT_EQ(w.state().positions.count(kNoWallet), 0u);
    ASSERT_EQ(w.run(burn(-60, 60, "1000000", from(kNoWallet)), w.lp), std::nullopt);
    EXPECT_EQ(w.state().liquidity, before.liquidity);
    EXPECT_EQ(w.state().positions.count(kNoWallet), 0u);
    EXPECT_EQ(w.run(collect(-60, 60, "1", "1", from(kNoWallet)), w.lp), std::nullopt);
    // The sender's wallet paid nothing for any of it.
    EXPECT_EQ(w.wallet_of(w.lp), wallet_before);
}

TEST(PoolSwap, PriceLimitChecks) {
    struct Case {
        bool zero_for_one;
        U160 limit;
        const char* error;  // nullptr: accepted
    };
    const U160 p = U160::ONE << 96;
    const Case cases[] = {
        {true, p, "SPL"},
        {false, p, "SPL"},
        {true, p + U160(1), "SPL"},
        {false, p - U160(1), "SPL"},
        {true, MIN_SQRT_RATIO, "SPL"},
        {true, MIN_SQRT_RATIO + U160(1), nullptr},
        {false, MAX_SQRT_RATIO, "SPL"},
        {false, MAX_SQRT_RATIO - U160(1), nullptr},
    };
    for (const Case& c : cases) {
        Liquid w;
        const sim::EthAddr trader = w.wallet("trader", kRich, kRich);
        const UniswapV3State before = w.state();
        const auto failure = w.run(swap(c.zero_for_one, "1000", limit(c.limit)), trader);
        if (c.error) {
            EXPECT_EQ(failure, c.error) << c.limit.to_string();
            EXPECT_EQ(w.state(), before);
        } else {
            EXPECT_EQ(failure, std::nullopt) << c.limit.to_string();
        }
    }
    Liquid w;
    EXPECT_EQ(w.run(swap(true, "0"), w.lp), "AS");
    // A pool locked by an unfinished swap refuses the next one.
    w.state().slot0.unlocked = false;
    EXPECT_EQ(w.run(swap(true, "1000"), w.lp), "LOK");
}

TEST(PoolSwap, WithoutLimitRunsToTheEdgeOfThePriceRange) {
    Liquid w;
    // More input than the liquidity can take: the price stops one step inside the range, the rest
    // of the input stays unspent, and an address without a wallet pays nothing.
    ASSERT_EQ(w.run(swap(true, "1000000000000000000000000", from(kNoWallet)), w.lp), std::nullopt);
    EXPECT_EQ(w.state().slot0.sqrt_price_x96, MIN_SQRT_RATIO + U160(1));
    EXPECT_EQ(w.state().liquidity, U128{});
    ASSERT_EQ(w.run(swap(false, "1000000000000000000000000", from(kNoWallet)), w.lp), std::nullopt);
    EXPECT_EQ(w.state().slot0.sqrt_price_x96, MAX_SQRT_RATIO - U160(1));
}

TEST(PoolSwap, ZeroLiquidityMovesThePriceWithoutAmountsOrFees) {
    PoolWorld w;
    const sim::EthAddr trader = w.wallet("trader", kRich, kRich);
    const U160 target = U160::ONE << 95;
    ASSERT_EQ(w.run(swap(true, "1000", limit(target)), trader), std::nullopt);
    EXPECT_EQ(w.state().slot0.sqrt_price_x96, target);
    EXPECT_EQ(w.state().fee_growth_global_x128, Pair<U256>{});
    EXPECT_EQ(w.balance(trader, "A"), kRich);
    EXPECT_EQ(w.balance(trader, "B"), kRich);
}

TEST(PoolSwap, ExactOutputAndSmallSwaps) {
    Liquid w;
    const sim::EthAddr trader = w.wallet("trader", kRich, kRich);
    // Exact output: exactly the amount asked comes out.
    ASSERT_EQ(w.run(swap(true, "-1000000"), trader), std::nullopt);
    EXPECT_EQ(w.balance(trader, "B") - kRich, dec("1000000"));
    EXPECT_TRUE(w.balance(trader, "A") < kRich);

    // A swap that stays within the tick changes only the price in slot0 and writes no observation.
    const UniswapV3State before = w.state();
    ASSERT_EQ(w.run(swap(false, "1000"), trader, 300), std::nullopt);
    Slot0 expected = before.slot0;
    expected.sqrt_price_x96 = w.state().slot0.sqrt_price_x96;
    EXPECT_EQ(w.state().slot0, expected);
    EXPECT_NE(expected.sqrt_price_x96, before.slot0.sqrt_price_x96);
    EXPECT_EQ(w.state().observations, before.observations);
}

TEST(PoolSwap, ProtocolFeeTakesItsShareOfEachStep) {
    for (const bool zero_for_one : {true, false}) {
        Liquid w;
        w.state().slot0.fee_protocol = U8(0x54);
        const sim::EthAddr trader = w.wallet("trader", kRich, kRich);
        const UniswapV3State before = w.state();
        // One step: the limit lies within the liquid range.
        const U160 target = zero_for_one ? U160::ONE << 95 : (U160::ONE << 96) + (U160::ONE << 94);
        const U160 bounded = zero_for_one ? std::max(target, *get_sqrt_ratio_at_tick(I24(-600))) + U160(1)
                                          : std::min(target, *get_sqrt_ratio_at_tick(I24(600))) - U160(1);
        const SwapStep step = *compute_swap_step(before.slot0.sqrt_price_x96, bounded, before.liquidity,
                                                 I256(1000000000000ll), 3000);
        ASSERT_EQ(w.run(swap(zero_for_one, "1000000000000", limit(bounded)), trader), std::nullopt);
        const U256 protocol = step.fee_amount / U256(zero_for_one ? 4 : 5);  // 0x54: 4 low, 5 high
        const U128 got = zero_for_one ? w.state().protocol_fees.first : w.state().protocol_fees.second;
        EXPECT_EQ(U256(got), protocol) << zero_for_one;
        const U256 growth = zero_for_one ? w.state().fee_growth_global_x128.first : w.state().fee_growth_global_x128.second;
        EXPECT_EQ(growth, ((step.fee_amount - protocol) << 128) / U256(before.liquidity)) << zero_for_one;
    }
}

TEST(PoolSettlement, PayInChecksEveryTokenBeforeWriting) {
    // What the mint below takes of A and B.
    const U160 p = U160::ONE << 96;
    const U128 l(1000000u);
    const Decimal need_a = Decimal::from_u128(get_amount0_delta(p, *get_sqrt_ratio_at_tick(I24(60)), l, true)->as_u128()).value();
    const Decimal need_b = Decimal::from_u128(get_amount1_delta(*get_sqrt_ratio_at_tick(I24(-60)), p, l, true)->as_u128()).value();
    const Decimal one = Decimal::one();
    struct Case {
        const char* name;
        std::optional<Decimal> a, b;
        std::string error;  // empty: paid
    };
    const Case cases[] = {
        {"exact", need_a, need_b, ""},
        {"one short of A", need_a - one, need_b, "(A) is depleted, needed 1 more !"},
        {"no entry for B", need_a, std::nullopt, "(B) is depleted, needed " + need_b.to_string() + " more !"},
        {"A enough, B short", need_a + one, dec("10"), "(B) is depleted, needed " + (need_b - dec("10")).to_string() + " more !"},
        {"A not a number", Decimal::nan(), need_b, "(A) is depleted, needed NaN more !"},
    };
    for (const Case& c : cases) {
        PoolWorld w;
        const sim::EthAddr lp = w.wallet("lp", c.a, c.b);
        const sim::Wallet before = w.wallet_of(lp);
        const auto failure = w.run(mint(-60, 60, "1000000"), lp);
        if (c.error.empty()) {
            EXPECT_EQ(failure, std::nullopt) << c.name;
            EXPECT_EQ(w.balance(lp, "A"), Decimal::zero()) << c.name;
            continue;
        }
        ASSERT_TRUE(failure) << c.name;
        EXPECT_EQ(*failure, "Wallet " + lp.to_string() + " " + c.error) << c.name;
        EXPECT_EQ(w.wallet_of(lp), before) << c.name;
        EXPECT_TRUE(w.state().positions.empty()) << c.name;
    }
    // A wallet whose A holds no number cannot pay even 0 of A (a swap taking only B).
    Liquid w;
    const sim::EthAddr trader = w.wallet("trader", Decimal::nan(), kRich);
    EXPECT_EQ(w.run(swap(false, "1000"), trader), "Wallet " + trader.to_string() + " (A) is depleted, needed NaN more !");
}

TEST(PoolSettlement, ShortWalletSwapIsUndoneAfterItsPayout) {
    Liquid w;
    const sim::EthAddr trader = w.wallet("trader", dec("10"), dec("0"));
    const UniswapV3State before = w.state();
    const auto failure = w.run(swap(true, "1000000"), trader);
    ASSERT_TRUE(failure);
    EXPECT_EQ(*failure, "Wallet " + trader.to_string() + " (A) is depleted, needed 999990 more !");
    EXPECT_EQ(w.state(), before);
    EXPECT_EQ(w.balance(trader, "B"), dec("0"));  // the payout made first is taken back
}

// A wallet without an entry for the output token: the swap creates it with the output; a swap it
// cannot pay for leaves the wallet as it was, the entry still missing.
TEST(PoolSettlement, SwapIntoAWalletWithoutTheOutputToken) {
    Liquid w;
    const sim::EthAddr trader = w.wallet("trader", kRich, std::nullopt);
    ASSERT_EQ(w.run(swap(true, "-1000000"), trader), std::nullopt);
    ASSERT_TRUE(w.wallet_of(trader).holdings.contains(sym("B")));
    EXPECT_EQ(w.balance(trader, "B"), dec("1000000"));
    EXPECT_TRUE(w.balance(trader, "A") < kRich);

    const sim::EthAddr poor = w.wallet("poor", dec("10"), std::nullopt);
    const sim::Wallet before = w.wallet_of(poor);
    const auto failure = w.run(swap(true, "1000000"), poor);
    ASSERT_TRUE(failure);
    EXPECT_EQ(*failure, "Wallet " + poor.to_string() + " (A) is depleted, needed 999990 more !");
    EXPECT_EQ(w.wallet_of(poor), before);
    EXPECT_FALSE(w.wallet_of(poor).holdings.contains(sym("B")));
}

// Amounts beyond what a decimal balance holds are request errors, undone like any other, never a
// stop of the process and never a balance that is not a number.
TEST(PoolSettlement, AmountsBeyondTheDecimalRangeFailTheRequest) {
    {
        // A payout of 2^96 units or more.
        Liquid w;
        const TickRange range{I24(-600), I24(600)};
        w.state().positions.at(w.lp).at(range).tokens_owed = {U128::ONE << 96, U128{}};
        const UniswapV3State before = w.state();
        const sim::Wallet wallet_before = w.wallet_of(w.lp);
        const auto failure = w.run(collect(-600, 600, "340282366920938463463374607431768211455", "0"), w.lp);
        ASSERT_TRUE(failure);
        EXPECT_EQ(*failure, "Cannot pay 79228162514264337593543950336 A into the wallet of lp: a balance holds less "
                            "than 2^96 units");
        EXPECT_EQ(w.state(), before);
        EXPECT_EQ(w.wallet_of(w.lp), wallet_before);
    }
    {
        // A payout that would take a balance past the decimal range.
        Liquid w;
        const TickRange range{I24(-600), I24(600)};
        w.state().positions.at(w.lp).at(range).tokens_owed = {U128(100u), U128{}};
        w.shared().address_book.wallets.at(w.lp).set_holding(sym("A"), sim::UnscaledAmount{Decimal::from_mantissa(Decimal::kMaxMantissa - 10, 0, false)});
        const UniswapV3State before = w.state();
        const sim::Wallet wallet_before = w.wallet_of(w.lp);
        const auto failure = w.run(collect(-600, 600, "100", "0"), w.lp);
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->rfind("Balance overflow: 100(unscaled) of A", 0), 0u) << *failure;
        EXPECT_EQ(w.state(), before);
        EXPECT_EQ(w.wallet_of(w.lp), wallet_before);
    }
    {
        // At the lowest prices a little of B buys more A than a balance holds; the mint of that
        // liquidity asks for more A than 2^128 units.
        PoolOptions low;
        low.tick_spacing = 1;
        low.sqrt_price_x96 = *get_sqrt_ratio_at_tick(I24(MIN_TICK + 5));
        PoolWorld w(low);
        const sim::EthAddr lp = w.wallet("lp", kRich, kRich);
        const std::string huge = "100000000000000000000000000000000";  // 1e32
        const auto refused = w.run(mint(MIN_TICK + 10, MIN_TICK + 20, huge), lp);
        ASSERT_TRUE(refused);
        EXPECT_EQ(*refused, "Wallet " + lp.to_string() + " (A) is depleted, needed NaN more !");
        ASSERT_EQ(w.run(mint(MIN_TICK, MIN_TICK + 20, huge, from(kNoWallet)), lp), std::nullopt);
        const sim::Wallet before = w.wallet_of(lp);
        const auto failure = w.run(swap(false, "100000000000000000000000"), lp);
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->rfind("Cannot pay ", 0), 0u) << *failure;
        EXPECT_EQ(w.wallet_of(lp), before);
    }
}

TEST(PoolExecution, FarBlocksAreRequestErrors) {
    Liquid w;
    // 2^32 seconds after 1970 lie beyond the pool's 32-bit block time.
    const std::uint64_t far = (std::uint64_t{1} << 32) / 12;
    EXPECT_EQ(w.run(swap(true, "1000"), w.lp, far), uint_conversion_error_text(32, false));
}

}  // namespace
}  // namespace orv::univ3
