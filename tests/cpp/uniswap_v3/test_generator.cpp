// The historical generator of a pool: recorded calls turned into raw-action requests, the loader
// that fetches them by chunks of blocks, and the generator's queue and window of fetched blocks.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>

#include "base/random/xoshiro.hpp"
#include "market_pool_support.hpp"
#include "pool_test_support.hpp"
#include "lang/generator_forms.hpp"
#include "serde/codec.hpp"
#include "serde/json_reader.hpp"
#include "uniswap_v3/generators/historical_generator.hpp"
#include "uniswap_v3/generators/replay.hpp"

namespace orv::univ3 {
namespace {

using namespace test;
using Calls = std::vector<sim::InMemoryMarketDataSource::Call>;

const sim::EthAddr kPool = addr('a');
const IdentifierOrAddr kProtocol = SimpleIdentifier::create("pool").value();

// The row's call read and made a request, with the block and trace index it was recorded at.
Result<QueuedRequest, sim::SimulatorError> replay_request(const sim::UniswapV3PoolCallRow& row,
                                                          const IdentifierOrAddr& protocol, const ArcStr& source) {
    ReplayedCall call = ORV_TRY(replay_call(row));
    const std::uint64_t block = call.block;
    const std::uint32_t trace_index = call.trace_index;
    std::vector<sim::TxRequest> made;
    add_replayed_request(made, std::move(call), protocol, source);
    return QueuedRequest{block, trace_index, std::move(made.front())};
}

serde::Object mint_data(const char* recipient = nullptr, const char* amount = "1000") {
    serde::Object o{{"amount", amount}, {"tickLower", "-60"}, {"tickUpper", "60"}};
    if (recipient) o.emplace("recipient", recipient);
    return o;
}

// The in-memory source with two controls: `chunks`, when set, are handed out one per fetch
// whatever the range asked; once armed, fetches wait until the gate opens, so a chunk stays under
// way exactly as long as a test wants.
class TestSource final : public sim::InMemoryMarketDataSource {
public:
    std::vector<std::vector<sim::UniswapV3PoolCallRow>> chunks;

    void arm() {
        std::lock_guard lock(m_);
        gate_.emplace();
        opened_ = gate_->get_future().share();
    }
    void open() {
        std::lock_guard lock(m_);
        if (gate_) gate_->set_value();
        gate_.reset();
    }
    Result<std::vector<sim::UniswapV3PoolCallRow>, sim::CoreError> uniswap_v3_pool_calls(
        const sim::EthAddr& pool, sim::BlockNumberOrTimestamp begin, std::optional<sim::BlockNumberOrTimestamp> end,
        std::optional<std::uint32_t> limit, std::optional<std::uint32_t> offset) const override {
        std::shared_future<void> wait;
        {
            std::lock_guard lock(m_);
            if (gate_) wait = opened_;
        }
        if (wait.valid()) wait.wait();
        if (chunks.empty()) return InMemoryMarketDataSource::uniswap_v3_pool_calls(pool, begin, end, limit, offset);
        const std::size_t i = served_++;
        return i < chunks.size() ? chunks[i] : std::vector<sim::UniswapV3PoolCallRow>{};
    }

private:
    mutable std::mutex m_;
    mutable std::atomic<std::size_t> served_{0};
    std::optional<std::promise<void>> gate_;
    std::shared_future<void> opened_;
};

class HistoricalGeneration : public ::testing::Test {
protected:
    // The source of the generators is also the process-wide one (stored generators bind to it).
    void SetUp() override {
        register_uniswap_v3_types();
        source = std::make_shared<TestSource>();
        source->pool_descriptions[kPool] = description("T6", "T18", 6, 18);
        sim::MarketDataTesting::reset();
        std::shared_ptr<const sim::MarketDataSource> shared = source;
        sim::set_market_data_source_factory(
            [shared](const std::string&) -> Result<sim::SharedDataSource, sim::CoreError> { return shared; });
        ASSERT_TRUE(sim::data_source_with_config("unused.toml"));
    }
    void TearDown() override {
        source->open();  // never leave a fetch waiting behind a failed test
        sim::set_market_data_source_factory(nullptr);
        sim::MarketDataTesting::reset();
    }
    LedraHistoricalGenerator build(std::uint64_t start, std::optional<std::uint64_t> stop = std::nullopt) {
        auto g = build_historical_generator(kProtocol, kPool, sim::SimulationTime{start, stop, {}}, runtime, source);
        EXPECT_TRUE(g) << g.error().to_string();
        return std::move(*g);
    }
    std::vector<std::uint64_t> queued(const LedraHistoricalGenerator& g) {
        std::vector<std::uint64_t> out;
        for (const auto& q : g.values()) out.push_back(q.block);
        return out;
    }
    Calls pool_calls() const {
        Calls out;
        for (const auto& c : source->calls())
            if (c.query == "uniswap_v3_pool_calls") out.push_back(c);
        return out;
    }

    std::shared_ptr<TestSource> source;
    sim::StateRuntime runtime = sim::StateRuntime::instance().value();
};

// ---- one recorded call --------------------------------------------------------------------------

TEST_F(HistoricalGeneration, RecordedCallsBecomeRawActions) {
    const std::string lp = addr('1').to_lower_hex(), trader = "0x" + std::string(20, 'B') + std::string(20, 'c');
    const std::string unknown = unknown_sender().to_lower_hex();
    const std::string max128 = U128::MAX.to_hex();
    struct Case {
        std::string name;
        serde::Object data;
        std::string sender;
        std::string payload;
    };
    const Case cases[] = {
        {"mint", mint_data(lp.c_str()), lp,
         R"({"args":{"amount":"0x3e8","from":")" + lp +
             R"(","tick_lower":"-60","tick_upper":"60","token_id":null},"name":"raw_mint"})"},
        // Either spelling of the function; a call without recipient comes from the unknown sender.
        {"Mint", mint_data(), unknown,
         R"({"args":{"amount":"0x3e8","from":")" + unknown +
             R"(","tick_lower":"-60","tick_upper":"60","token_id":null},"name":"raw_mint"})"},
        {"burn", mint_data(nullptr, "7"), unknown,
         R"({"args":{"amount":"0x7","from":")" + unknown + R"(","tick_lower":"-60","tick_upper":"60"},"name":"raw_burn"})"},
        // A swap always replays with its limit.
        {"swap",
         {{"recipient", trader}, {"amountSpecified", "-0x10"}, {"zeroForOne", 1}, {"sqrtPriceLimitX96", "4295128740"}},
         "0x" + std::string(20, 'b') + std::string(20, 'c'),
         R"({"args":{"amount_specified":"-16","from":"0xbbbbbbbbbbbbbbbbbbbbcccccccccccccccccccc","sqrt_price_limit_x96":"0x1000276a4","zero_for_one":true},"name":"raw_swap"})"},
        // Requested amounts beyond 128 bits are held at the largest.
        {"Collect",
         {{"recipient", lp}, {"amount0Requested", (U256::ONE << 128).to_string()}, {"amount1Requested", "0x10"},
          {"tickLower", "16777215"}, {"tickUpper", "60"}},
         lp,
         R"({"args":{"amount_0_requested":")" + max128 + R"(","amount_1_requested":"0x10","from":")" + lp +
             R"(","tick_lower":"-1","tick_upper":"60"},"name":"raw_collect"})"},
    };
    const ArcStr source_text = replay_source(kPool);
    for (const Case& c : cases) {
        auto q = replay_request(call(12, 3, c.name.c_str(), c.data), kProtocol, source_text);
        ASSERT_TRUE(q) << c.name << ": " << q.error().to_string();
        EXPECT_EQ(q->block, 12u);
        EXPECT_EQ(q->trace_index, 3u);
        EXPECT_EQ(q->request.protocol, kProtocol);
        EXPECT_EQ(q->request.source.str(), "0x" + std::string(40, 'a'));
        EXPECT_EQ(q->request.sender.to_lower_hex(), c.sender) << c.name;
        EXPECT_EQ(q->request.order, 0.0);
        EXPECT_EQ(q->request.payload->type_name(), "RawUniswapV3Action");
        EXPECT_EQ(*serde::to_json(q->request.payload->json_value()), c.payload) << c.name;
    }
}

TEST_F(HistoricalGeneration, RowsThatAreNoPoolCall) {
    struct Case {
        const char* name;
        serde::Object data;
        std::string error;
    };
    const Case cases[] = {
        {"flash", mint_data(), "Serde json error: unknown variant `flash`, expected one of `Mint`, `mint`, `Burn`, "
                               "`burn`, `Swap`, `swap`, `Collect`, `collect`"},
        {"mint", {{"tickLower", "0"}, {"tickUpper", "60"}}, "Serde json error: missing field `amount`"},
        {"burn", {{"amount", "1"}, {"tickLower", "-8388609"}, {"tickUpper", "60"}},
         "Serde json error: Invalid underflow value for I24"},
        // The pool function's limit has 160 bits: a recorded value beyond them is not cut down.
        {"swap",
         {{"amountSpecified", "5"}, {"zeroForOne", true}, {"sqrtPriceLimitX96", (U256::ONE << 160).to_string()}},
         "Serde json error: sqrtPriceLimitX96 " + (U256::ONE << 160).to_string() + " does not fit 160 bits"},
    };
    for (const Case& c : cases) {
        auto q = replay_request(call(1, 0, c.name, c.data), kProtocol, replay_source(kPool));
        ASSERT_FALSE(q) << c.name;
        EXPECT_EQ(q.error().to_string(), c.error);
    }
    // The largest limit that fits passes unchanged.
    const U160 max160 = U160::MAX;
    auto q = replay_request(
        call(1, 0, "swap", {{"amountSpecified", "5"}, {"zeroForOne", true}, {"sqrtPriceLimitX96", max160.to_string()}}),
        kProtocol, replay_source(kPool));
    ASSERT_TRUE(q);
    const auto& swap = std::get<RawSwap>(sim::payload_as<RawUniswapV3Action>(*q->request.payload)->action);
    EXPECT_EQ(swap.sqrt_price_limit_x96->value, max160);
}

TEST_F(HistoricalGeneration, TheUnknownSenderIsTheAddressOfItsLabel) {
    std::uint8_t seed[32] = {};
    const std::string label = "--unknown--";
    std::copy(label.begin(), label.end(), seed);
    auto rng = Xoshiro256PlusPlus::from_seed(seed);
    sim::EthAddr::Bytes expected{};
    for (auto& b : expected) b = static_cast<std::uint8_t>((rng.next_u64() >> 32) & 0xff);
    EXPECT_EQ(unknown_sender().bytes(), expected);
    EXPECT_EQ(unknown_sender().to_lower_hex(), "0x026bb61f8ec0b1213a515108e5f85b0268ac279d");
}

// ---- the loader ---------------------------------------------------------------------------------

TEST_F(HistoricalGeneration, LoaderFactorsAndFailures) {
    struct Case {
        std::uint8_t d0, d1;
        const char *factor, *factor0, *factor1;
    };
    const Case cases[] = {{18, 6, "1000000000000", "1000000000000000000", "1000000"},
                          {18, 7, "1000000000000", "1000000000000000000", "10000000"},
                          {0, 0, "1", "1", "1"}};
    for (const Case& c : cases) {
        source->pool_descriptions[kPool] = description("A", "B", c.d0, c.d1);
        const auto loader = load_historical_pool_info(kProtocol, kPool, source).value();
        EXPECT_EQ(loader.factor.to_string(), c.factor);
        EXPECT_EQ(loader.factor0.to_string(), c.factor0);
        EXPECT_EQ(loader.factor1.to_string(), c.factor1);
        EXPECT_EQ(loader.name, kProtocol);
        EXPECT_EQ(loader.source, sim::SharedDataSource(source));
    }
    // 10^255 for the widest token: exact.
    source->pool_descriptions[kPool] = description("A", "B", 255, 255);
    EXPECT_EQ(load_historical_pool_info(kProtocol, kPool, source)->factor.to_string(), "1" + std::string(255, '0'));

    const auto missing = load_historical_pool_info(kProtocol, addr('e'), source);
    EXPECT_EQ(missing.error().to_string(), "Pool not found: Asset { address: " + addr('e').to_lower_hex() + " }");
    source->fail_with = sim::make_generic_error("query failed");
    EXPECT_EQ(load_historical_pool_info(kProtocol, kPool, source).error().to_string(), "Generic error: query failed");
    // The generator is not built without its pool.
    EXPECT_EQ(build_historical_generator(kProtocol, kPool, sim::SimulationTime{1, std::nullopt, {}}, runtime, source)
                  .error()
                  .to_string(),
              "Generic error: query failed");
}

TEST_F(HistoricalGeneration, LoaderChunks) {
    source->pool_calls[kPool] = {call(5, 0, "mint", mint_data()), call(5, 1, "burn", mint_data()),
                                 call(6, 0, "mint", mint_data()), call(9, 0, "mint", mint_data())};
    const HistoricalLoader loader(load_historical_pool_info(kProtocol, kPool, source).value());
    // Both ends of the query are included: [5, 6) asks for block 5 alone.
    const auto one_block = loader.fetch(5, 6).value();
    ASSERT_EQ(one_block.size(), 2u);
    EXPECT_EQ(one_block[1].trace_index, 1u);
    EXPECT_EQ(pool_calls().back(), (sim::InMemoryMarketDataSource::Call{"uniswap_v3_pool_calls", "5", "5"}));
    EXPECT_TRUE(loader.fetch(7, 9).value().empty());
    EXPECT_EQ(loader.fetch(0, 0).value().size(), 0u);
    EXPECT_EQ(pool_calls().back(), (sim::InMemoryMarketDataSource::Call{"uniswap_v3_pool_calls", "0", "0"}));

    // One row that is no call fails the whole chunk.
    source->pool_calls[kPool].push_back(call(9, 1, "mint", {}));
    EXPECT_EQ(loader.fetch(0, 100).error().to_string(), "Serde json error: missing field `amount`");
    source->fail_with = sim::make_generic_error("down");
    EXPECT_EQ(loader.fetch(0, 100).error().to_string(), "Generic error: down");
}

// ---- the generator ------------------------------------------------------------------------------

TEST_F(HistoricalGeneration, ChunkWindowWithoutStopBlock) {
    source->pool_calls[kPool] = {call(100, 0, "mint", mint_data()), call(150, 0, "mint", mint_data()),
                                 call(150, 1, "burn", mint_data()), call(50100, 0, "mint", mint_data()),
                                 call(100200, 0, "mint", mint_data())};
    LedraHistoricalGenerator g = build(100);
    EXPECT_EQ(g.identifier().as_str(), "backtest_pool");
    // The first chunk is fetched and queued when the generator is built.
    EXPECT_EQ(queued(g), (std::vector<std::uint64_t>{100, 150, 150}));
    EXPECT_EQ(g.cache().cached_up_to, 50100u);
    EXPECT_EQ(g.cache().pending_range(), std::nullopt);

    // The first call starts the next chunk in the background and hands out its block.
    source->arm();
    auto s = g.step(std::nullopt, 100, runtime).value();
    EXPECT_EQ(s.requests.size(), 1u);
    EXPECT_EQ(s.next_block, 150u);
    EXPECT_EQ(g.cache().pending_range(), (LedraHistoricalGenerator::ChunkCache::PendingRange{50100, 100100}));
    // A block without calls hands out nothing and names the first queued block.
    s = g.step(std::nullopt, 120, runtime).value();
    EXPECT_TRUE(s.requests.empty());
    EXPECT_EQ(s.next_block, 150u);
    s = g.step(std::nullopt, 150, runtime).value();
    EXPECT_EQ(s.requests.size(), 2u);
    EXPECT_EQ(sim::payload_as<RawUniswapV3Action>(*s.requests[1].payload)->action.index(), 1u);  // trace order
    // Nothing queued: the end of what was fetched, where the pending chunk begins.
    EXPECT_EQ(s.next_block, 50100u);
    EXPECT_EQ(g.cache().cached_up_to, 50100u);

    // Asked there, the generator waits for the chunk and queues it.
    source->open();
    s = g.step(std::nullopt, 50100, runtime).value();
    EXPECT_EQ(s.requests.size(), 1u);
    EXPECT_EQ(g.cache().cached_up_to, 100100u);
    EXPECT_EQ(s.next_block, 100100u);
    // ... and the call after starts the next one (and waits for it, having reached its start).
    s = g.step(std::nullopt, 100100, runtime).value();
    EXPECT_TRUE(s.requests.empty());
    EXPECT_EQ(s.next_block, 100200u);
    EXPECT_EQ(g.cache().cached_up_to, 150100u);
    EXPECT_EQ(pool_calls(), (Calls{{"uniswap_v3_pool_calls", "100", "50099"},
                                   {"uniswap_v3_pool_calls", "50100", "100099"},
                                   {"uniswap_v3_pool_calls", "100100", "150099"}}));

    // A block far beyond what was fetched starts the next chunk there: skipped blocks are never
    // fetched.
    s = g.step(std::nullopt, 2000000, runtime).value();
    EXPECT_EQ(pool_calls().back(), (sim::InMemoryMarketDataSource::Call{"uniswap_v3_pool_calls", "2000000", "2049999"}));
    EXPECT_EQ(g.cache().cached_up_to, 2050000u);
    EXPECT_TRUE(g.values().empty());  // the call of block 100200 was passed by
}

TEST_F(HistoricalGeneration, ChunkWindowWithStopBlock) {
    source->pool_calls[kPool] = {call(110, 0, "mint", mint_data()), call(121, 0, "mint", mint_data())};
    LedraHistoricalGenerator g = build(100, 120);
    EXPECT_EQ(pool_calls(), (Calls{{"uniswap_v3_pool_calls", "100", "120"}}));
    EXPECT_EQ(queued(g), (std::vector<std::uint64_t>{110}));
    EXPECT_EQ(g.cache().cached_up_to, 121u);
    for (std::uint64_t b : {100u, 110u, 115u, 120u}) {
        const auto s = g.step(120, b, runtime).value();
        EXPECT_EQ(s.next_block, b < 110 ? 110u : 121u) << b;
        EXPECT_EQ(g.cache().pending_range(), std::nullopt) << "nothing lies beyond the stop block";
    }
    EXPECT_EQ(pool_calls().size(), 1u);

    // A stop block before the start fetches nothing at all.
    LedraHistoricalGenerator none = build(100, 50);
    EXPECT_TRUE(none.values().empty());
    EXPECT_EQ(none.step(50, 100, runtime)->next_block, 100u);
}

TEST_F(HistoricalGeneration, QueueRules) {
    // The first chunk holds a call from before the start block; the second repeats a block already
    // queued and is not in block order.
    source->chunks = {{call(90, 0, "mint", mint_data()), call(100, 0, "mint", mint_data()),
                         call(105, 0, "mint", mint_data())},
                        {call(105, 1, "mint", mint_data()), call(105, 2, "mint", mint_data()),
                         call(50100, 0, "mint", mint_data()), call(50099, 0, "mint", mint_data()),
                         call(50200, 0, "mint", mint_data())}};
    LedraHistoricalGenerator g = build(100);
    EXPECT_EQ(queued(g), (std::vector<std::uint64_t>{90, 100, 105}));

    // Calls of blocks the run has passed are dropped rather than holding up the queue: kept, the
    // call of block 90 would be named as the next block again and again, and nothing behind it
    // would ever be handed out.
    source->arm();
    auto s = g.step(std::nullopt, 100, runtime).value();
    ASSERT_EQ(s.requests.size(), 1u);
    EXPECT_EQ(s.next_block, 105u);
    EXPECT_EQ(queued(g), (std::vector<std::uint64_t>{105}));

    // The second chunk's leading calls at or before the last queued block (105, the equal one
    // too) are dropped; from the first one kept, every call is kept in the chunk's order.
    source->open();
    s = g.step(std::nullopt, 50100, runtime).value();
    ASSERT_EQ(s.requests.size(), 1u);
    EXPECT_EQ(queued(g), (std::vector<std::uint64_t>{50099, 50200}));
    EXPECT_EQ(s.next_block, 50099u);  // behind the run: the loop moves on to the following block
    s = g.step(std::nullopt, 50101, runtime).value();
    EXPECT_TRUE(s.requests.empty());
    EXPECT_EQ(s.next_block, 50200u);
    EXPECT_EQ(g.step(std::nullopt, 50200, runtime)->requests.size(), 1u);
}

TEST_F(HistoricalGeneration, AStoredQueueGoesOnWithTheChunksFetchedAfterIt) {
    // A generator read back from its stored form holds its queue as requests; the chunks it
    // fetches afterwards queue behind them, by the same rules as one queue.
    const std::string lp = addr('1').to_lower_hex();
    source->chunks = {{call(100, 0, "mint", mint_data()), call(50120, 0, "mint", mint_data())},
                      {call(50110, 0, "mint", mint_data()), call(50120, 1, "mint", mint_data()),
                       call(50130, 4, "mint", mint_data(lp.c_str()))}};
    const std::string stored = generator_to_json(build(100).record()).value();
    auto read = generator_from_json(stored);
    ASSERT_TRUE(read) << read.error().to_string();
    LedraHistoricalGenerator g = LedraHistoricalGenerator::from_record(std::move(*read));
    EXPECT_EQ(queued(g), (std::vector<std::uint64_t>{100, 50120}));

    source->arm();
    auto s = g.step(std::nullopt, 99, runtime).value();
    EXPECT_TRUE(s.requests.empty());
    EXPECT_EQ(s.next_block, 100u);
    source->open();
    // The chunk's calls at or before the last stored block are dropped; the run has passed 100.
    s = g.step(std::nullopt, 50100, runtime).value();
    EXPECT_TRUE(s.requests.empty());
    EXPECT_EQ(s.next_block, 50120u);
    EXPECT_EQ(queued(g), (std::vector<std::uint64_t>{50120, 50130}));
    // Its stored form and its copies hold the whole queue, in order.
    const auto again = generator_from_json(generator_to_json(g.record()).value()).value();
    std::vector<std::pair<std::uint64_t, std::uint32_t>> stored_queue;
    for (const QueuedRequest& q : again.values) stored_queue.emplace_back(q.block, q.trace_index);
    EXPECT_EQ(stored_queue, (std::vector<std::pair<std::uint64_t, std::uint32_t>>{{50120, 0}, {50130, 4}}));
    EXPECT_EQ(queued(static_cast<const LedraHistoricalGenerator&>(*g.clone())), queued(g));
    EXPECT_NE(g.debug().find("values: [(BlockNumber(50120), 0, TxRequest {"), std::string::npos) << g.debug();
    EXPECT_NE(g.debug().find("(BlockNumber(50130), 4, TxRequest {"), std::string::npos) << g.debug();

    s = g.step(std::nullopt, 50120, runtime).value();
    ASSERT_EQ(s.requests.size(), 1u);
    EXPECT_EQ(s.next_block, 50130u);
    s = g.step(std::nullopt, 50130, runtime).value();
    ASSERT_EQ(s.requests.size(), 1u);
    EXPECT_EQ(s.requests[0].sender, addr('1'));
    EXPECT_EQ(s.requests[0].protocol, kProtocol);
    EXPECT_EQ(s.requests[0].source.str(), "0x" + std::string(40, 'a'));
    EXPECT_TRUE(queued(g).empty());
}

TEST_F(HistoricalGeneration, AFailedChunkChangesNothing) {
    source->pool_calls[kPool] = {call(100, 0, "mint", mint_data()), call(50200, 0, "mint", mint_data())};
    LedraHistoricalGenerator g = build(100);
    source->fail_with = sim::make_generic_error("timeout");
    source->arm();
    auto s = g.step(std::nullopt, 99, runtime);  // starts [50100, 100100), which fails
    ASSERT_TRUE(s);
    source->open();
    const auto failed = g.step(std::nullopt, 50100, runtime);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().to_string(), "Generic error: timeout");
    EXPECT_EQ(queued(g), (std::vector<std::uint64_t>{100}));
    EXPECT_EQ(g.cache().cached_up_to, 50100u);
    EXPECT_EQ(g.cache().pending_range(), std::nullopt);
    // The next call asks again, from the asked block.
    source->fail_with.reset();
    s = g.step(std::nullopt, 50150, runtime);
    ASSERT_TRUE(s) << s.error().to_string();
    EXPECT_EQ(s->next_block, 50200u);
    EXPECT_EQ(pool_calls().back(), (sim::InMemoryMarketDataSource::Call{"uniswap_v3_pool_calls", "50150", "100149"}));

    // A bad row fails its chunk the same way.
    source->pool_calls[kPool] = {call(100, 0, "mint", {})};
    EXPECT_EQ(build_historical_generator(kProtocol, kPool, sim::SimulationTime{100, std::nullopt, {}}, runtime, source)
                  .error()
                  .to_string(),
              "Serde json error: missing field `amount`");
}

TEST_F(HistoricalGeneration, CopiesStoredFormsAndDebugForm) {
    source->pool_calls[kPool] = {call(100, 0, "mint", mint_data(addr('1').to_lower_hex().c_str())),
                                 call(101, 2, "swap",
                                      {{"amountSpecified", "5"}, {"zeroForOne", false}, {"sqrtPriceLimitX96", "9"}})};
    LedraHistoricalGenerator g = build(100);
    source->arm();
    ASSERT_TRUE(g.step(std::nullopt, 99, runtime));
    ASSERT_TRUE(g.cache().pending_range());

    const std::string debug = g.debug();
    EXPECT_EQ(debug.rfind("LedraHistoricalGenerator { id: Identifier(", 0), 0u) << debug;
    for (const char* part : {"cache: Cache { ignore_past: true, chunk_size: 50000, max_cache: 1000000, cached_up_to: 50100, "
                             "current_task: Some(GeneratorTask { start_block: 50100, stop_block: 100100",
                             "gen: HistoricalLoader { source: LedraDataSource, name: Identifier(",
                             "factor: 1000000000000, factor0: 1000000, factor1: 1000000000000000000 }",
                             "values: [(BlockNumber(100), 0, TxRequest { protocol: Identifier(",
                             "(BlockNumber(101), 2, TxRequest {"})
        EXPECT_NE(debug.find(part), std::string::npos) << part << "\n" << debug;

    // A copy has everything but the chunk under way.
    const auto copy = g.clone();
    const auto& c = static_cast<const LedraHistoricalGenerator&>(*copy);
    EXPECT_EQ(c.cache().pending_range(), std::nullopt);
    EXPECT_EQ(c.cache().cached_up_to, 50100u);
    EXPECT_EQ(queued(c), queued(g));
    EXPECT_EQ(c.id()->str(), "backtest_pool");

    // The stored form reads back to the same record, with no chunk under way, bound to the
    // process-wide source.
    const std::string text = generator_to_json(g.record()).value();
    std::optional<std::unique_ptr<lang::TxGenerator>> read;
    const auto st = serde::read_json_document(text, [&](serde::Reader& r) -> serde::Status {
        read.emplace(ORV_TRY(read_historical_generator(r)));
        return {};
    });
    ASSERT_TRUE(st) << st.error().to_string();
    const auto& back = static_cast<const LedraHistoricalGenerator&>(**read);
    EXPECT_EQ(generator_to_json(back.record()).value(), text);
    EXPECT_EQ(back.cache().pending_range(), std::nullopt);
    EXPECT_EQ(back.type_name(), "LedraHistoricalGenerator");
    // In a snapshot's generators it stands under its type name, and the family reads it back.
    const std::string entry = serde::to_json_text([&](serde::Writer& w) { return lang::write_tx_generator(w, g); }).value();
    EXPECT_EQ(entry, R"({"LedraHistoricalGenerator":)" + text + "}");
    std::optional<lang::BoxedGenerator> from_family;
    ASSERT_TRUE(serde::read_json_document(entry, [&](serde::Reader& r) -> serde::Status {
        from_family.emplace(ORV_TRY(lang::read_tx_generator(r)));
        return {};
    }));
    EXPECT_EQ((*from_family)->debug(), back.debug());
    // The copy goes on from where it stands.
    auto s = static_cast<LedraHistoricalGenerator&>(**read).step(std::nullopt, 100, runtime);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->requests.size(), 1u);
    EXPECT_EQ(s->requests[0].sender, addr('1'));
}

TEST_F(HistoricalGeneration, APoolNamedByItsAddress) {
    const IdentifierOrAddr by_address = EthAddress::create(kPool.to_lower_hex()).value();
    auto g = build_historical_generator(by_address, kPool, sim::SimulationTime{1, 2, {}}, runtime, source);
    ASSERT_TRUE(g) << g.error().to_string();
    EXPECT_EQ(g->identifier().as_str(), "backtest_" + kPool.to_lower_hex());
}

}  // namespace
}  // namespace orv::univ3
