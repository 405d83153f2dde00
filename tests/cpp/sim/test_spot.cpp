// Spot oracle assembly, path pricing, source pricing and the per-block advance.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "sim/market_data/in_memory_source.hpp"
#include "sim/spot/spot_oracle.hpp"

using namespace orv;
using namespace orv::sim;
using orv::TokenSymbol;
using orv::TokenSymbolPair;

namespace {

// Unwraps with value(), so every literal passed here must already be a valid symbol.
TokenSymbol sym(const char* s) { return TokenSymbol::create(s).value(); }
TokenSymbolPair pair(const char* b, const char* q) { return {sym(b), sym(q)}; }

// Start block 0, no stop block and a SimulationBlockProvider; it serves queries on constant
// sources and on sources that have not yet been advanced.
const SimulationTime kSynthetic{0, std::nullopt, SimulationBlockProvider{}};

// A constant-price source: a custom series with one point.
SpotSource constant(const char* b, const char* q, double price) {
    // A single point at time 0; as the CustomSource test shows, a one-point series gives its price
    // at every block, so the block passed to spot() does not matter here.
    return CustomSpotOracle{pair(b, q), {{0, price}}};
}

SpotOracleBuilder builder(const char* numeraire, std::vector<SpotSource> sources,
                          std::vector<TokenSymbol> mandatory = {}) {
    // Always Simulation mode, and no mandatory tokens unless a test lists them.
    return SpotOracleBuilder{sym(numeraire), ExecutionMode::Simulation, std::move(mandatory), std::move(sources)};
}

// Moves one source in (a braced list would copy it, and a copied cache drops its pending fetch).
SpotOracleBuilder builder_of(const char* numeraire, SpotSource&& source) {
    // push_back with an rvalue moves the source into the vector, so a pending fetch held by a
    // cache survives into the builder.
    std::vector<SpotSource> sources;
    sources.push_back(std::move(source));
    return builder(numeraire, std::move(sources));
}

// On failure it records the error text as a non-fatal failure and returns NaN, so any
// EXPECT_DOUBLE_EQ on the result fails as well instead of reading an empty result.
double spot(const SpotOracle& o, const char* b, const char* q, std::uint64_t block = 0) {
    auto r = o.get_spot(sym(b), sym(q), kSynthetic, block);
    EXPECT_TRUE(r.has_value()) << (r.has_value() ? "" : r.error().to_string());
    return r.has_value() ? *r : NAN;
}

}  // namespace

TEST(SpotOracle, PathsThroughTheTreeOfPairs) {
    // ETH/USDC and WBTC/ETH form a tree joined at ETH, which connects USDC to WBTC.
    auto o = SpotOracle::build(builder("USDC", {constant("ETH", "USDC", 2000.0), constant("WBTC", "ETH", 15.0)})).value();
    // Tokens come out in sorted order, the numeraire included.
    EXPECT_EQ(o.tokens, (std::vector<TokenSymbol>{sym("ETH"), sym("USDC"), sym("WBTC")}));
    // Only the two-hop pair is given a path, once in each direction; a pair that a source covers
    // directly needs none.
    EXPECT_EQ(o.paths.size(), 2u);
    EXPECT_EQ(o.paths.at(pair("USDC", "WBTC")), (std::vector<TokenSymbol>{sym("USDC"), sym("ETH"), sym("WBTC")}));
    EXPECT_EQ(o.paths.at(pair("WBTC", "USDC")), (std::vector<TokenSymbol>{sym("WBTC"), sym("ETH"), sym("USDC")}));
    // WBTC to USDC walks the stored pairs forwards: 15 ETH per WBTC at 2000 USDC per ETH is 30000.
    EXPECT_DOUBLE_EQ(spot(o, "WBTC", "USDC"), 15.0 * 2000.0);
    // The reverse walk inverts each stored step and multiplies them.
    EXPECT_DOUBLE_EQ(spot(o, "USDC", "WBTC"), (1.0 / 2000.0) * (1.0 / 15.0));
    // A directly stored pair asked backwards is the inverse of its price.
    EXPECT_DOUBLE_EQ(spot(o, "USDC", "ETH"), 1.0 / 2000.0);
    // The numeraire price of WBTC is the WBTC/USDC spot, 15 * 2000 = 30000.
    EXPECT_DOUBLE_EQ(o.get_spot_in_numeraire(sym("WBTC"), kSynthetic, 0).value(), 30000.0);
}

TEST(SpotOracle, LongerPathWalkedBackwards) {
    // A - B - C - D as a chain; (D, A) is stored, (A, D) too; both directions multiply steps.
    auto o = SpotOracle::build(builder("A", {constant("A", "B", 2.0), constant("C", "B", 4.0), constant("C", "D", 8.0)}))
                 .value();
    // A to B uses A/B as stored (2), B to C inverts C/B (1/4) and C to D uses C/D as stored (8),
    // giving 4.
    EXPECT_DOUBLE_EQ(spot(o, "A", "D"), 2.0 * (1.0 / 4.0) * 8.0);
    // The reverse walk gives 1/8 * 4 * 1/2 = 0.25, the inverse of the forward result.
    EXPECT_DOUBLE_EQ(spot(o, "D", "A"), (1.0 / 8.0) * 4.0 * (1.0 / 2.0));
}

TEST(SpotOracle, SameTokenIsOneEvenWhenUnknown) {
    // With no sources, only the numeraire is known and there are no paths.
    auto o = SpotOracle::build(builder("USDC", {})).value();
    EXPECT_EQ(o.tokens, (std::vector<TokenSymbol>{sym("USDC")}));
    EXPECT_TRUE(o.paths.empty());
    // Equal base and quote give 1 without a lookup, even for a token that no source names.
    EXPECT_EQ(spot(o, "DOGE", "DOGE"), 1.0);
}

TEST(SpotOracle, AssemblyErrors) {
    using K = SpotOracleError::Kind;
    // One rejected build: a label for failure messages, the builder to consume, and the expected
    // kind and display text.
    struct Case {
        const char* name;
        SpotOracleBuilder b;
        K kind;
        std::string text;
    };
    std::vector<Case> cases;
    // The same two tokens joined in opposite directions form a cycle of two edges.
    cases.push_back({"cycle of two", builder("USDC", {constant("ETH", "USDC", 1), constant("USDC", "ETH", 1)}),
                     K::BadGraph, "Spot Oracle pairs do not form a single acyclic graph"});
    cases.push_back({"triangle", builder("A", {constant("A", "B", 1), constant("B", "C", 1), constant("C", "A", 1)}),
                     K::BadGraph, "Spot Oracle pairs do not form a single acyclic graph"});
    // The numeraire is not in any pair, so the graph cannot reach it.
    cases.push_back({"numeraire apart", builder("DAI", {constant("ETH", "USDC", 1)}), K::BadGraph,
                     "Spot Oracle pairs do not form a single acyclic graph"});
    cases.push_back({"two components", builder("A", {constant("A", "B", 1), constant("C", "D", 1)}), K::BadGraph,
                     "Spot Oracle pairs do not form a single acyclic graph"});
    // The same pair in the same direction twice is reported as a duplicate and not as a bad graph;
    // the text lists the pair in its debug form.
    cases.push_back({"duplicate", builder("USDC", {constant("ETH", "USDC", 1), constant("ETH", "USDC", 2)}),
                     K::DuplicateProcesses,
                     "Duplicate processes: [TokenSymbolPair { base: " + sym("ETH").debug() + ", quote: " +
                         sym("USDC").debug() + " }]"});
    // ETH is present and both WBTC and DAI are missing, yet only WBTC, the first missing token in
    // the list, is named.
    cases.push_back({"mandatory", builder("USDC", {constant("ETH", "USDC", 1)}, {sym("ETH"), sym("WBTC"), sym("DAI")}),
                     K::MissingMandatoryToken, "Missing mandatory token WBTC"});
    for (auto& c : cases) {
        // The builder is moved, since a case is used only once.
        auto r = SpotOracle::build(std::move(c.b));
        ASSERT_FALSE(r.has_value()) << c.name;
        EXPECT_EQ(r.error().kind, c.kind) << c.name;
        EXPECT_EQ(r.error().to_string(), c.text) << c.name;
    }
}

TEST(SpotOracle, UnconnectedQueryFailsWithNoDataSource) {
    auto o = SpotOracle::build(builder("USDC", {constant("ETH", "USDC", 2.0)})).value();
    // WBTC is in no pair, so no path leads to USDC and the lookup fails rather than returning a
    // default.
    auto r = o.get_spot(sym("WBTC"), sym("USDC"), kSynthetic, 0);
    ASSERT_FALSE(r.has_value());
    // The error names the pair in the order it was asked.
    EXPECT_EQ(r.error().to_string(), "Spot error: No data source found for pair WBTC/USDC");
}

TEST(CustomSource, InterpolatesAndExtrapolates) {
    // Two points: price 10 at time 1200 and price 20 at time 2400, a slope of 10 per 1200 seconds.
    const CustomSpotOracle src{pair("ETH", "USDC"), {{1200, 10.0}, {2400, 20.0}}};
    // A fetched list with one row at Unix time 0: block b is at 12 b seconds.
    const SimulationTime unix_clock{0, std::nullopt, LedraBlockProvider{{{0, UtcTime{0, 0}}}}};
    struct Case {
        std::uint64_t block;  // at 12 * block seconds
        double price;
    };
    // Block 150 is at 1800 s, halfway between the points, giving 15; block 250 (3000 s) lies past
    // the last point and keeps 20; block 50 (600 s) lies before the first point and follows the
    // slope back to 5; block 0 follows it to 0.
    for (auto c : {Case{100, 10.0}, Case{150, 15.0}, Case{200, 20.0}, Case{250, 20.0}, Case{50, 5.0}, Case{0, 0.0}}) {
        EXPECT_DOUBLE_EQ(source_price(src, unix_clock, c.block).value(), c.price) << c.block;
    }
    // A series with no points cannot be evaluated at any block.
    EXPECT_EQ(source_price(CustomSpotOracle{pair("ETH", "USDC"), {}}, unix_clock, 1).error().kind,
              SpotOracleError::Kind::TimestampOutOfBounds);
    // Before two points with one timestamp: no slope to follow, the first point's price.
    EXPECT_EQ(source_price(CustomSpotOracle{pair("ETH", "USDC"), {{100, 3.0}, {100, 4.0}}}, unix_clock, 0).value(), 3.0);
    // One point: its price everywhere.
    EXPECT_EQ(source_price(CustomSpotOracle{pair("ETH", "USDC"), {{100, 3.0}}}, unix_clock, 0).value(), 3.0);
}

namespace {

// Block b is given the timestamp genesis + 12 b seconds; the product is formed in __int128 so it
// cannot wrap.
UniswapV3PoolExchangeRateRowData row(std::uint64_t block, double rate) {
    return {kGenesisTime.plus_seconds(12 * static_cast<__int128>(block)), block, rate};
}

HistoricalPoolInfo pool(const char* b, const char* q, const char* address) {
    auto a = orv::EthAddress::create(address).value();
    // One address fills the pool field and both token fields.
    return HistoricalPoolInfo{pair(b, q), {a, a}, {18, 6}, a, "3000", 1e6, CalibrationParam::MaxTvl, false};
}

constexpr const char* kPool = "0x8ad599c3a0ff1de082011efddc58f1908eb6e6d8";

}  // namespace

TEST(HistoricalSource, PricesFromFetchedChunks) {
    auto mem = std::make_shared<InMemoryMarketDataSource>();
    // Block 200 appears twice, with the row for 2.5 first.
    mem->rates[kPool] = {row(100, 1.5), row(200, 2.5), row(200, 9.9), row(260, 3.5)};
    auto rt = StateRuntime::instance().value();
    // Start block 100, stop block 300.
    const SimulationTime time{100, 300, SimulationBlockProvider{}};
    auto fetcher = std::make_shared<HistoricalFetcher>(mem, orv::EthAddress::create(kPool).value());
    // The cache's first chunk covers blocks 99 to 248 (150 blocks from 99), as the first recorded
    // call shows.
    HistoricalSpotOracle h{RateCache::create(fetcher, 150, 1000, false, 99, time.stop_block, rt), {},
                           pool("ETH", "USDC", kPool), rt};
    auto o = SpotOracle::build(builder_of("USDC", std::move(h))).value();

    // Before any chunk: no rows.
    auto none = o.get_spot(sym("ETH"), sym("USDC"), time, 100);
    // Before any prefetch the source holds no rows, and the result is the same error that a pair
    // outside the graph gives.
    EXPECT_EQ(none.error().to_string(), "Spot error: No data source found for pair ETH/USDC");

    // Fetches the first chunk, from 99 through 248.
    ASSERT_TRUE(o.prefetch(time, 100).has_value());
    // Block 150 takes the latest row at or before it, block 100.
    EXPECT_DOUBLE_EQ(spot(o, "ETH", "USDC", 150), 1.5);
    // Block 50 lies before every row and takes the earliest row's rate.
    EXPECT_DOUBLE_EQ(spot(o, "ETH", "USDC", 50), 1.5);
    EXPECT_DOUBLE_EQ(spot(o, "ETH", "USDC", 200), 2.5);  // first row of a block wins
    // The reverse pair at block 220 inverts the rate in force since block 200.
    EXPECT_DOUBLE_EQ(spot(o, "USDC", "ETH", 220), 1.0 / 2.5);
    // Second chunk [249, 301) (capped by the stop block) comes with a later block.
    ASSERT_TRUE(o.prefetch(time, 250).has_value());
    // Block 290 takes the row at 260, which came with the second chunk.
    EXPECT_DOUBLE_EQ(spot(o, "ETH", "USDC", 290), 3.5);
    auto calls = mem->calls();
    ASSERT_EQ(calls.size(), 2u);
    // Each recorded call gives its first and last block as text, both ends included.
    EXPECT_EQ(calls[0], (InMemoryMarketDataSource::Call{"pool_exchange_rate", "99", "248"}));
    EXPECT_EQ(calls[1], (InMemoryMarketDataSource::Call{"pool_exchange_rate", "249", "300"}));
}

// A block beyond the chunk in flight: the spot there is read once every chunk up to the one that
// covers the block has arrived, never from rates that end chunks before it.
TEST(HistoricalSource, AJumpWaitsForEveryChunkUpToTheBlock) {
    auto mem = std::make_shared<InMemoryMarketDataSource>();
    // Rows lie in every 100-block chunk up to 600, so a wrong chunk would show as a different
    // rate.
    mem->rates[kPool] = {row(50, 1.0), row(150, 2.0), row(250, 3.0), row(390, 4.0), row(420, 5.0), row(600, 6.0)};
    auto rt = StateRuntime::instance().value();
    const SimulationTime time{1, std::nullopt, SimulationBlockProvider{}};
    auto fetcher = std::make_shared<HistoricalFetcher>(mem, orv::EthAddress::create(kPool).value());
    // Chunks of 100 blocks starting at block 0; there is no stop block.
    HistoricalSpotOracle h{RateCache::create(fetcher, 100, 1000, false, 0, time.stop_block, rt), {},
                           pool("ETH", "USDC", kPool), rt};
    auto o = SpotOracle::build(builder_of("USDC", std::move(h))).value();
    ASSERT_TRUE(o.prefetch(time, 1).has_value());  // takes [0, 100)
    mem->delay = std::chrono::milliseconds(300);     // (no fetch runs now) so that the next stays in flight
    ASSERT_TRUE(o.prefetch(time, 2).has_value());  // starts [100, 200)
    // Index 1 of the process variant holds the HistoricalSpotOracle, as the std::get that follows
    // relies on.
    ASSERT_EQ(o.processes.begin()->second.index(), 1u);
    EXPECT_TRUE(std::get<HistoricalSpotOracle>(o.processes.begin()->second).cache.pending_range());
    // A chunk is still in flight and block 430 lies well beyond it; the prefetch waits for that
    // chunk, then fetches the remaining range in a single call.
    ASSERT_TRUE(o.prefetch(time, 430).has_value());
    // Block 430 takes the row at 420.
    EXPECT_DOUBLE_EQ(spot(o, "ETH", "USDC", 430), 5.0);
    const auto calls = mem->calls();
    // One call for each of the first two chunks, and one more for the jump.
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[1], (InMemoryMarketDataSource::Call{"pool_exchange_rate", "100", "199"}));
    // The next chunk runs from where the last one ended to a chunk past the block.
    EXPECT_EQ(calls[2], (InMemoryMarketDataSource::Call{"pool_exchange_rate", "200", "529"}));
    // Blocks within what arrived ask for nothing more.
    ASSERT_TRUE(o.prefetch(time, 431).has_value());
    // Block 300 takes the row at 250, from the range fetched by the jump.
    EXPECT_DOUBLE_EQ(spot(o, "ETH", "USDC", 300), 3.0);
}

TEST(HistoricalSource, ChunksAreMergedIntoTheRates) {
    // Renders rows as "block:rate " with the rate truncated to an integer, so both the order and
    // the row kept are visible.
    auto blocks = [](const std::vector<UniswapV3PoolExchangeRateRowData>& rows) {
        std::string out;
        for (const auto& r : rows) out += std::to_string(r.block_number) + ":" + std::to_string(static_cast<int>(r.exchange_rate)) + " ";
        return out;
    };
    struct Case {
        const char* name;
        std::vector<UniswapV3PoolExchangeRateRowData> rates, chunk;
        std::string merged;
    };
    const Case cases[] = {
        {"into nothing, unsorted, a block twice", {}, {row(9, 1), row(3, 2), row(9, 3)}, "3:2 9:1 "},
        {"the rate in force at the begin is held already", {row(1, 1), row(5, 1), row(9, 1)},
         {row(9, 2), row(12, 2), row(15, 2)}, "1:1 5:1 9:1 12:2 15:2 "},
        {"a chunk among earlier rates", {row(1, 1), row(5, 1), row(9, 1)}, {row(3, 2), row(7, 2), row(11, 2)},
         "1:1 3:2 5:1 7:2 9:1 11:2 "},
        {"an empty chunk", {row(1, 1)}, {}, "1:1 "},
    };
    for (const Case& c : cases) {
        auto rates = c.rates;
        // Merges in place into the copy, so each case starts from its own rates.
        merge_rate_chunk(rates, c.chunk);
        EXPECT_EQ(blocks(rates), c.merged) << c.name;
    }
}

TEST(HistoricalSource, FetchErrorEndsTheAdvance) {
    auto mem = std::make_shared<InMemoryMarketDataSource>();
    // Every call to the in-memory source fails with this error.
    mem->fail_with = make_ledra_error("database is down");
    auto rt = StateRuntime::instance().value();
    const SimulationTime time{0, 100, SimulationBlockProvider{}};
    auto fetcher = std::make_shared<HistoricalFetcher>(mem, orv::EthAddress::create(kPool).value());
    HistoricalSpotOracle h{RateCache::create(fetcher, 50, 10, false, 0, time.stop_block, rt), {},
                           pool("ETH", "USDC", kPool), rt};
    auto o = SpotOracle::build(builder_of("USDC", std::move(h))).value();
    // The first prefetch must fetch, so the failure surfaces there; its text is the source's error
    // unchanged.
    auto r = o.prefetch(time, 0);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().to_string(), "Ledra error: database is down");
}

TEST(StochasticSource, AdvancesOncePerBlockAndStartsAtS0) {
    // GBM starting at 100, with 0.2 and 0.0 as its other two parameters and its clock at genesis.
    RandomProcess gbm = GBMProcess{Pcg64::seed_from_u64(0), {pair("ETH", "USDC"), 100.0, 0.2, 0.0}, kGenesisTime.secs};
    // The last argument, 42, seeds the oracle's normal process, as the next line checks.
    auto src = StochasticSpotOracle::create(gbm, CustomPoolInfo{pair("ETH", "USDC"), {18, 6}}, 42).value();
    EXPECT_EQ(src.normal_process, NormalProcess::seeded(42));
    auto o = SpotOracle::build(builder_of("USDC", std::move(src))).value();
    // Before any advance, the spot is the starting price exactly.
    EXPECT_EQ(spot(o, "ETH", "USDC"), 100.0);
    // Advancing to block 1 moves the process once, by one 12-second block.
    ASSERT_TRUE(o.prefetch(kSynthetic, 1).has_value());
    // The expected price is 100 * exp(0.2 * 12 / kSecondsPerYear), a growth over 12 seconds
    // expressed as a fraction of a year.
    EXPECT_DOUBLE_EQ(spot(o, "ETH", "USDC"), 100.0 * std::exp(0.2 * 12.0 / kSecondsPerYear));
}

// The pool that market data names for WETH/USDC lists USDC first, as on chain; a random price
// configured for WETH/USDC still prices WETH in USDC.
TEST(StochasticSource, PricesTheConfiguredPairWhateverThePoolsTokenOrder) {
    // WETH/USDC starts at 2000, and both other parameters are zero.
    RandomProcess gbm = GBMProcess{Pcg64::seed_from_u64(0), {pair("WETH", "USDC"), 2000.0, 0.0, 0.0}, kGenesisTime.secs};
    const auto a = EthAddress::create("0x88e6a0c2ddd26feeb64f039a2c41296fcb3f5640").value();
    // The pool lists USDC first, with decimals 6 and 18 in the same order.
    const HistoricalPoolInfo pool{pair("USDC", "WETH"), {a, a}, {6, 18}, a, "0.05", 1e6, CalibrationParam::MaxTvl, true};
    auto src = StochasticSpotOracle::create(gbm, pool, 42).value();
    auto o = SpotOracle::build(builder_of("USDC", std::move(src))).value();
    // The price follows the configured pair, not the pool's token order, in both directions.
    EXPECT_EQ(spot(o, "WETH", "USDC"), 2000.0);
    EXPECT_EQ(spot(o, "USDC", "WETH"), 1.0 / 2000.0);
    EXPECT_EQ(o.get_spot_in_numeraire(sym("WETH"), kSynthetic, 0).value(), 2000.0);
}

TEST(SpotOracleError, DisplayTexts) {
    using K = SpotOracleError::Kind;
    EXPECT_EQ(SpotOracleError::of(K::MissingEndTimestamp).to_string(), "Missing end timestamp");
    EXPECT_EQ(SpotOracleError::of(K::ProcessMisConfigured, "x").to_string(), "Process misconfigured x");
    EXPECT_EQ(SpotOracleError::of(K::SpotOracleMisConfigured, "y").to_string(), "SpotOracle misconfigured y");
    EXPECT_EQ(SpotOracleError::of(K::TimestampOutOfBounds).to_string(), "Timestamp out of bounds for interpolation");
    SpotOracleError lengths = SpotOracleError::of(K::TimestampLengthsNotEqualPathsLength);
    // The counts are set after of() and appear in the text in this order.
    lengths.first_count = 3;
    lengths.second_count = 4;
    EXPECT_EQ(lengths.to_string(), "Timestamps length (3) and path length (4) do not match");
    // This form embeds the symbol's debug form, not its plain text.
    EXPECT_EQ(SpotOracleError::missing_token_symbol(sym("ETH")).to_string(),
              "Pool info missing token symbol: " + sym("ETH").debug());
}

TEST(SpotOracleError, DebugForms) {
    using K = SpotOracleError::Kind;
    SpotOracleError lengths = SpotOracleError::of(K::TimestampLengthsNotEqualPathsLength);
    lengths.first_count = 3;
    lengths.second_count = 4;
    const std::pair<SpotOracleError, std::string> cases[] = {
        {SpotOracleError::of(K::BadGraph), "BadGraph"},
        {SpotOracleError::missing_mandatory_token(sym("WBTC")), "MissingMandatoryToken(" + sym("WBTC").debug() + ")"},
        {SpotOracleError::no_data_source(sym("ETH"), sym("USDC")),
         "NoDataSourceForThisPair(" + pair("ETH", "USDC").debug() + ")"},
        {lengths, "TimestampLengthsNotEqualPathsLength(3, 4)"},
        // Texts are quoted with their quotes and backslashes escaped, so the form stays unambiguous.
        {SpotOracleError::of(K::ProcessMisConfigured, R"(vol "x" \ y)"), R"(ProcessMisConfigured("vol \"x\" \\ y"))"},
        {SpotOracleError::of(K::SpotOracleMisConfigured, "a\nb"), R"(SpotOracleMisConfigured("a\nb"))"},
    };
    // Debug forms show the kind name, with any payload in parentheses.
    for (const auto& [error, debug] : cases) EXPECT_EQ(error.debug(), debug);

    // An asset names its pool by the 20 bytes in lower case, whatever case the text had.
    SpotOracleError asset = SpotOracleError::of(K::MissingAsset);
    asset.asset = orv::EthAddress::create("0x8AD599C3A0FF1DE082011EFDDC58F1908EB6E6D8").value();
    EXPECT_EQ(asset.to_string(),
              "Pool info missing token symbol: Asset { address: 0x8ad599c3a0ff1de082011efddc58f1908eb6e6d8 }");
    EXPECT_EQ(asset.debug(), "MissingAsset(Asset { address: 0x8ad599c3a0ff1de082011efddc58f1908eb6e6d8 })");
}

TEST(StochasticSource, UnavailableRuntimeIsAGenericError) {
    // Resets before and after the test, so the injected failure cannot reach other tests.
    RuntimeTesting::reset();
    // Only the next runtime creation fails, with this text.
    RuntimeTesting::fail_next_creation("Failed to initialize the async runtime");
    RandomProcess ou = OUProcess{{pair("ETH", "USDC"), 1.0, 1.0, 0.0}, 0};
    auto r = StochasticSpotOracle::create(ou, CustomPoolInfo{pair("ETH", "USDC"), {18, 6}}, 42);
    ASSERT_FALSE(r.has_value());
    // The runtime failure comes back as a generic error that carries the injected text.
    EXPECT_EQ(r.error().to_string(), "Generic error: Failed to initialize the async runtime");
    RuntimeTesting::reset();
}

TEST(FetchPoolInfo, UsesTheProcessWideSource) {
    auto mem = std::make_shared<InMemoryMarketDataSource>();
    mem->pools.push_back(pool("ETH", "USDC", kPool));
    MarketDataTesting::reset();
    // The factory ignores the configuration name and always hands back the in-memory source.
    set_market_data_source_factory([mem](const std::string&) -> orv::Result<SharedDataSource, SimulatorError> {
        return SharedDataSource(mem);
    });
    // Builds the process-wide source through the factory; fetch_pool_info below reads that source.
    ASSERT_TRUE(data_source_with_config("x.toml").has_value());
    auto found = fetch_pool_info(PoolInfoRequest{pair("ETH", "USDC")});
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->pool_address, orv::EthAddress::create(kPool).value());
    // A pair the in-memory source has no pool for gives that source's error.
    EXPECT_EQ(fetch_pool_info(PoolInfoRequest{pair("WBTC", "USDC")}).error().to_string(),
              "Ledra error: no pool for WBTC/USDC");

    // With the factory removed and the state reset, a lookup has to build a source from
    // configuration again.
    set_market_data_source_factory(nullptr);
    MarketDataTesting::reset();
    const char* saved = std::getenv("LEDRA_CONFIG");
    // Copies the value before unsetenv, which can invalidate the pointer getenv returned.
    const std::string keep = saved ? saved : "";
    unsetenv("LEDRA_CONFIG");
    // Without LEDRA_CONFIG, the lookup fails with the missing variable reported as a generic
    // error.
    EXPECT_EQ(fetch_pool_info(PoolInfoRequest{pair("ETH", "USDC")}).error().to_string(),
              "Generic error: Environment variable LEDRA_CONFIG: environment variable not found");
    // Restores the variable only if it was set before the test.
    if (saved) setenv("LEDRA_CONFIG", keep.c_str(), 1);
    MarketDataTesting::reset();
}
