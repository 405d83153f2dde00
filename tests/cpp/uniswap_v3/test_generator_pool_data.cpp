// The set-up data of a pool built from market data: the liquidity of positions, the tick map and
// the active liquidity rebuilt from them with checked arithmetic, and the loading order and
// failures of the queries behind it.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include "market_pool_support.hpp"
#include "pool_test_support.hpp"
#include "uniswap_v3/generators/pool_data.hpp"

namespace orv::univ3 {
namespace {

using namespace test;

std::string outcome(const Result<U128, ScaledIntegerError>& r) {
    if (r) return r->to_string();
    return r.error() == ScaledIntegerError::Negative ? "negative" : "too large";
}

TEST(PoolSetupData, LiquidityOfAPosition) {
    EXPECT_EQ(liquidity_scale_exponent(6, 18), 12u);
    EXPECT_EQ(liquidity_scale_exponent(6, 17), 11u);  // an odd sum is halved downward
    const std::string max128 = U128::MAX.to_string();
    struct Case {
        std::string lp_amount;
        std::uint32_t exponent;
        std::string result;
    };
    const Case cases[] = {
        {"1.9", 0, "1"},
        {"0.4", 0, "0"},
        {"0.0000000005", 12, "500"},
        {"1.5", 12, "1500000000000"},
        {"1e5", 0, "100000"},  // a negative scale
        {"0", 255, "0"},
        {"0.00", 0, "0"},
        {max128, 0, max128},
        {"3.40282366920938463463374607431768211455e38", 0, max128},
        {"340282366920938463463374607431768211456", 0, "too large"},
        {"1", 39, "too large"},
        {"123456789012345678901234567890123456789012345", 0, "too large"},
        {"1e-400", 12, "0"},
        {"-0.4", 0, "negative"},
        {"-1", 12, "negative"},
    };
    for (const Case& c : cases) EXPECT_EQ(outcome(scaled_integer(big(c.lp_amount), c.exponent)), c.result) << c.lp_amount;
}

std::string ticks_text(const std::vector<InitialTick>& ticks) {
    std::string out;
    for (const auto& t : ticks)
        out += std::to_string(t.tick) + " {" + t.liquidity_gross.to_string() + ", " + t.liquidity_net.to_string() + "} ";
    return out;
}

TEST(PoolSetupData, TickMapFromPositions) {
    struct Case {
        std::vector<sim::UniswapV3PositionRow> rows;
        std::string ticks;
    };
    const Case cases[] = {
        {{}, ""},
        {{position(-60, 60, "5"), position(0, 60, "3")}, "-60 {5, 5} 0 {3, 3} 60 {8, -8} "},
        // Equal bounds: one entry, twice the liquidity gross and no net.
        {{position(60, 60, "4")}, "60 {8, 0} "},
        // A position without liquidity still names its ticks.
        {{position(-120, 120, "0.4")}, "-120 {0, 0} 120 {0, 0} "},
        // Bounds in either order are taken as they come.
        {{position(120, -120, "1")}, "-120 {1, -1} 120 {1, 1} "},
    };
    for (const Case& c : cases) {
        auto ticks = ticks_from_liquidity_positions(c.rows, 0, 60);
        ASSERT_TRUE(ticks) << ticks.error().to_string();
        EXPECT_EQ(ticks_text(*ticks), c.ticks);
        for (const auto& t : *ticks) EXPECT_EQ(t.fee_growth_outside_x128, Pair<U256>{});
    }

    const std::vector<sim::UniswapV3PositionRow> rows{position(-60, 60, "5"), position(0, 60, "3")};
    EXPECT_EQ(active_liquidity_at_tick(-60, rows, 0).value(), U128(5u));  // the lower bound is in
    EXPECT_EQ(active_liquidity_at_tick(0, rows, 0).value(), U128(8u));
    EXPECT_EQ(active_liquidity_at_tick(59, rows, 0).value(), U128(8u));
    EXPECT_EQ(active_liquidity_at_tick(60, rows, 0).value(), U128{});  // the upper bound is out
    EXPECT_EQ(active_liquidity_at_tick(0, {}, 0).value(), U128{});
}

// What would wrap in 128-bit arithmetic (or hand the engine a tick it cannot hold) is an error
// naming the position or the tick.
TEST(PoolSetupData, TickMapArithmeticIsChecked) {
    const std::string half = (U128::ONE << 127).to_string(), below_half = ((U128::ONE << 127) - U128::ONE).to_string();
    const std::string quarter = (U128::ONE << 126).to_string();
    struct Case {
        std::vector<sim::UniswapV3PositionRow> rows;
        std::string error;  // empty: accepted
    };
    const Case cases[] = {
        {{position(-60, 60, "-1.5", 7)}, "liquidity position 7 [-60, 60): liquidity -1.5 × 10^0 is negative"},
        {{position(-60, 60, "-0.4")}, "liquidity position [-60, 60): liquidity -0.4 × 10^0 is negative"},
        {{position(-60, 60, "340282366920938463463374607431768211456")},
         "liquidity position [-60, 60): liquidity 340282366920938463463374607431768211456 × 10^0 does not fit 128 bits"},
        {{position(-887280, 60, "1")}, "liquidity position [-887280, 60): tick -887280 is outside -887272 … 887272"},
        {{position(-60, 887340, "1")}, "liquidity position [-60, 887340): tick 887340 is outside -887272 … 887272"},
        {{position(-60, 70, "1", 3)}, "liquidity position 3 [-60, 70): tick 70 is not a multiple of the tick spacing 60"},
        // A net liquidity of 2^127 has no signed 128-bit negation.
        {{position(-60, 60, half.c_str())}, "liquidity_net of tick -60 is " + half + ", beyond 127 bits of magnitude"},
        {{position(-60, 60, below_half.c_str())}, ""},
        {{position(-60, 60, quarter.c_str()), position(-60, 120, quarter.c_str())},
         "liquidity_net of tick -60 is " + half + ", beyond 127 bits of magnitude"},
        // Gross liquidity beyond 128 bits at a tick shared by several positions.
        {{position(-60, 60, below_half.c_str()), position(-120, 60, below_half.c_str()),
          position(-180, 60, below_half.c_str())},
         "liquidity_gross of tick 60 is " + (U256(U128::ONE << 127) * U256(3u) - U256(3u)).to_string() +
             ", beyond 128 bits"},
    };
    for (const Case& c : cases) {
        const auto ticks = ticks_from_liquidity_positions(c.rows, 0, 60);
        if (c.error.empty()) {
            EXPECT_TRUE(ticks) << ticks.error().to_string();
        } else {
            ASSERT_FALSE(ticks) << c.error;
            EXPECT_EQ(ticks.error().to_string(), "Generic error: " + c.error);
        }
    }
    // The active liquidity is summed without wrapping too.
    const std::vector<sim::UniswapV3PositionRow> wide{position(-60, 60, below_half.c_str()),
                                                      position(-120, 60, below_half.c_str()),
                                                      position(-180, 60, below_half.c_str())};
    EXPECT_EQ(active_liquidity_at_tick(0, wide, 0).error().to_string(),
              "Generic error: the liquidity active at tick 0 is " +
                  (U256(U128::ONE << 127) * U256(3u) - U256(3u)).to_string() + ", beyond 128 bits");
}

sim::StateRuntime runtime() { return sim::StateRuntime::instance().value(); }

// A one-shot signal between the test and the queries running on the runtime.
class Signal {
public:
    void set() {
        std::lock_guard lock(m_);
        set_ = true;
        cv_.notify_all();
    }
    bool wait(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        std::unique_lock lock(m_);
        return cv_.wait_for(lock, limit, [&] { return set_; });
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool set_ = false;
};

// The in-memory source with a hook before each of its answers to a pool set-up, and after its
// slot0 answer.
class HookedSource : public sim::InMemoryMarketDataSource {
public:
    std::function<void()> before_description = [] {};
    std::function<void()> before_slot0 = [] {};
    std::function<void()> before_blocks = [] {};
    std::function<void()> before_positions = [] {};
    std::function<void()> after_slot0 = [] {};

    Result<std::optional<sim::UniswapV3PoolDescription>, sim::CoreError> uniswap_v3_pool_description(
        const sim::EthAddr& pool) const override {
        before_description();
        return InMemoryMarketDataSource::uniswap_v3_pool_description(pool);
    }
    Result<std::vector<sim::UniswapV3PositionRow>, sim::CoreError> uniswap_v3_liquidity_positions(
        const sim::EthAddr& pool, sim::BlockNumberOrTimestamp at) const override {
        before_positions();
        return InMemoryMarketDataSource::uniswap_v3_liquidity_positions(pool, at);
    }

    Result<std::optional<sim::UniswapV3Slot0>, sim::CoreError> uniswap_v3_slot0(
        const sim::EthAddr& pool, sim::BlockNumberOrTimestamp at) const override {
        before_slot0();
        auto r = InMemoryMarketDataSource::uniswap_v3_slot0(pool, at);
        after_slot0();
        return r;
    }
    Result<orv::MappedVector<sim::BlockInfo>, sim::CoreError> blocks_from_interval(
        sim::BlockNumberOrTimestamp first, sim::BlockNumberOrTimestamp last) const override {
        before_blocks();
        return InMemoryMarketDataSource::blocks_from_interval(first, last);
    }
};

class PoolSetupLoading : public ::testing::Test {
protected:
    // A pool with its slot0 at block 9, and the blocks 5 to 9.
    std::shared_ptr<HookedSource> make_source() const {
        auto s = std::make_shared<HookedSource>();
        add_pool(*s, kPool, description("T6", "T18", 6, 18), 9, 0, "79228162514264337593543950336",
                 {position(-20, 20, "0.0000000005"), position(-10, 20, "0")});
        add_blocks(*s, 5, 9);
        return s;
    }
    std::string error_of(std::uint64_t block = 9, std::optional<sim::EthAddr> other = std::nullopt) const {
        return error_from(source, block, other.value_or(kPool));
    }
    static std::string error_from(const sim::SharedDataSource& from, std::uint64_t block, const sim::EthAddr& pool) {
        auto d = load_pool_data(from, block, pool, runtime());
        return d ? "loaded" : d.error().to_string();
    }

    std::vector<std::string> queries() const {
        std::vector<std::string> out;
        for (const auto& c : source->calls()) out.push_back(c.query);
        return out;
    }

    const sim::EthAddr kPool = addr('c');
    // Hooks are set before a load and never changed while one runs (its queries call them).
    std::shared_ptr<HookedSource> source = make_source();
};

TEST_F(PoolSetupLoading, LoadsInOrder) {
    const PoolSetupData d = load_pool_data(source, 9, kPool, runtime()).value();
    EXPECT_EQ(d.pool_info, description("T6", "T18", 6, 18));
    EXPECT_EQ(d.sqrt_price_x96, big_uint("79228162514264337593543950336"));
    EXPECT_EQ(d.tick, 0);
    EXPECT_EQ(d.active_liquidity, U128(500u));
    EXPECT_EQ(ticks_text(d.ticks), "-20 {500, 500} -10 {0, 0} 20 {500, -500} ");
    auto calls = source->calls();
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[0].query, "uniswap_v3_pool_description");
    // The slot0 and the block of the set-up are asked together, in either order.
    std::sort(calls.begin() + 1, calls.begin() + 3, [](const auto& a, const auto& b) { return a.query < b.query; });
    EXPECT_EQ(calls[1], (sim::InMemoryMarketDataSource::Call{"blocks_from_interval", "9", "9"}));
    EXPECT_EQ(calls[2], (sim::InMemoryMarketDataSource::Call{"uniswap_v3_slot0", kPool.to_lower_hex(), "9"}));
    // The positions are asked at the block's time.
    EXPECT_EQ(calls[3].query, "uniswap_v3_liquidity_positions");
    EXPECT_EQ(calls[3].last, sim::kGenesisTime.plus_seconds(108).to_rfc3339());
}

TEST_F(PoolSetupLoading, TheSlot0AndTheBlockAreInFlightTogether) {
    // Each query waits until the other one has begun: one after the other, the first would wait
    // in vain.
    std::mutex m;
    std::condition_variable cv;
    int begun = 0;
    std::vector<bool> met;
    auto meet = [&] {
        std::unique_lock lock(m);
        ++begun;
        cv.notify_all();
        met.push_back(cv.wait_for(lock, std::chrono::seconds(5), [&] { return begun >= 2; }));
    };
    source->before_slot0 = meet;
    source->before_blocks = meet;
    EXPECT_EQ(error_of(), "loaded");
    EXPECT_EQ(met, (std::vector<bool>{true, true}));
}

TEST_F(PoolSetupLoading, Failures) {
    // No description: nothing else is asked.
    EXPECT_EQ(error_of(9, addr('e')), "Pool not found: Asset { address: " + addr('e').to_lower_hex() + " }");
    EXPECT_EQ(queries(), (std::vector<std::string>{"uniswap_v3_pool_description"}));
    // No slot0 at the block (the block is known).
    EXPECT_EQ(error_of(8), "Ledra error: No slot0 data found for block_number 8");
    // No such block (the slot0 of block 9 is the latest at block 20).
    EXPECT_EQ(error_of(20), "Ledra error: No block for this BlockNumber");
    // Both fail: the block's error is the one reported.
    EXPECT_EQ(error_of(3), "Ledra error: No block for this BlockNumber");
    // A position the engine could not hold fails the load. (A fresh source: a query of a load
    // that ended early may still be reading the other one.)
    auto odd = make_source();
    odd->positions[kPool].push_back(position(-20, 25, "1", 42));
    EXPECT_EQ(error_from(odd, 9, kPool),
              "Generic error: liquidity position 42 [-20, 25): tick 25 is not a multiple of the tick spacing 10");
    auto failing = make_source();
    failing->fail_with = sim::make_generic_error("query failed");
    EXPECT_EQ(error_from(failing, 9, kPool), "Generic error: query failed");
}

TEST_F(PoolSetupLoading, WhichFailureIsReported) {
    {
        // Both fail, the slot0 first: the load still waits for the block and reports its error.
        auto s = make_source();
        Signal slot0_answered;
        s->after_slot0 = [&] { slot0_answered.set(); };
        s->before_blocks = [&] {
            slot0_answered.wait();
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        };
        EXPECT_EQ(error_from(s, 3, kPool), "Ledra error: No block for this BlockNumber");
    }
    {
        // The block fails while the slot0 is still being asked: the load ends at once with the
        // block's error; the slot0 query goes on by itself, holding what it needs.
        auto s = make_source();
        auto release = std::make_shared<Signal>();
        s->before_slot0 = [release] { release->wait(); };
        EXPECT_EQ(error_from(s, 20, kPool), "Ledra error: No block for this BlockNumber");
        release->set();
    }
}

// Interrupts a wait once the held query has begun (as Ctrl-C would); every other wait runs to
// its end.
class InterruptOnceHeld final : public sim::WaitHook {
public:
    explicit InterruptOnceHeld(std::shared_ptr<std::atomic<bool>> held) : held_(std::move(held)) {}
    bool wait(const std::function<bool()>& slice) override {
        while (!slice())
            if (*held_) return false;
        return true;
    }

private:
    std::shared_ptr<std::atomic<bool>> held_;
};

TEST_F(PoolSetupLoading, AnInterruptedWaitAsksItsQueryToStop) {
    // Each wait of the set-up in turn: the description, the slot0 with the block, the positions.
    using Hook = std::function<void()> HookedSource::*;
    for (Hook hold : {&HookedSource::before_description, &HookedSource::before_slot0, &HookedSource::before_positions}) {
        auto s = make_source();
        auto held = std::make_shared<std::atomic<bool>>(false);
        auto stopped = std::make_shared<std::promise<bool>>();
        // The query is held until its task is asked to stop (or ten seconds have gone by).
        (*s).*hold = [held, stopped] {
            *held = true;
            const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (!sim::current_task_cancelled() && std::chrono::steady_clock::now() < give_up)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            stopped->set_value(sim::current_task_cancelled());
        };
        // The address lives no longer than the call; the query, which outlives it, then reads
        // its own copy (a reference to this one is a use after free).
        auto pool = std::make_unique<sim::EthAddr>(kPool);
        std::string error;
        {
            InterruptOnceHeld hook(held);
            const sim::ScopedWaitHook installed(hook);
            auto d = load_pool_data(s, 9, *pool, runtime());
            error = d ? "loaded" : d.error().to_string();
        }
        pool.reset();
        EXPECT_NE(error.find(sim::kWaitInterrupted), std::string::npos) << error;
        EXPECT_TRUE(stopped->get_future().get());
    }
}

}  // namespace
}  // namespace orv::univ3
