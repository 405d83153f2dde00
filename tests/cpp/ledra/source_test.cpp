// The simulator's market-data source: its queries answered from cache files written beforehand
// under the call texts the source must produce (a source that asks another text finds no file:
// the cache action is Read and no service is reachable), the pool of a pair, the derived spot
// queries, and the process-wide cell.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>

#include "cache_test_util.hpp"
#include "records_test_util.hpp"
#include "ledra/cache/cached_call.hpp"
#include "ledra/register.hpp"
#include "ledra/source/ledra_data_source.hpp"

namespace orv::ledra {
namespace {

using cache::test::TempDir;
using test::rows_of;
using P = finance::BlockNumberOrTimestamp;

// Two pool and two token addresses, all in lower case; expectations compare the lower-case text
// that the source gives back.
const std::string kPool = "0x88e6a0c2ddd26feeb64f039a2c41296fcb3f5640";
const std::string kPool2 = "0x8ad599c3a0ff1de082011efddc58f1908eb6e6d8";
const std::string kUsdc = "0xa0b86991c6218b36c1d19d4a2e9eb0ce3606eb48";
const std::string kWeth = "0xc02aaa39b223fe8d0a0e5c4f27ead9083c756cc2";
const std::string kNoService = "http://127.0.0.1:9/graphql";

// Both helpers dereference the parse, so they take only texts known to parse.
sim::EthAddr addr(const std::string& text) { return *sim::EthAddr::parse(text); }
UtcTime at(const std::string& text) { return *parse_rfc3339(text); }
// Errors are compared as the text the simulator shows for them.
std::string text(const SourceError& e) { return sim::error_text(e); }

// Each test has its own temporary directory; the seeds write there and every source reads there,
// so no file passes from one test to another.
class SourceTest : public ::testing::Test {
protected:
    // Stores `value` as the result of the call `name(args)`.
    template <class T>
    void seed(std::string_view name, std::string_view args, T value) {
        // `args` must be, byte for byte, the argument text the source builds for its call; e.g.
        // pool info is keyed by "contract = Asset { address: <pool> }".
        auto r = cache::cached_call<T>(cache::test::with_dir(dir_.path(), cache::CacheAction::Write), name, args,
                                       [&]() -> Result<T, LedraError> { return value; });
        ASSERT_TRUE(r) << r.error().to_string();
    }
    // A fresh source on every call; it looks up files when asked, so a case may reseed and then
    // ask again.
    LedraDataSource source() const {
        return LedraDataSource(EndpointDescriptor{kNoService, std::nullopt},
                               cache::test::with_dir(dir_.path(), cache::CacheAction::Read));
    }
    void seed_pair_pools(std::string_view args, UniswapV3TokenPairPoolsResult rows) {
        seed<UniswapV3TokenPairPoolsResult>("uniswap_v3_token_pair_pools", args, std::move(rows));
    }
    // With a fee, stores a present pool info whose fee_tier is that decimal; with nullopt, stores
    // an absent result, as for a pool the data does not know.
    void seed_pool_info(const std::string& pool, std::optional<std::string> fee = "0.05") {
        UniswapV3PoolInfoResult info;
        if (fee) {
            info = UniswapV3PoolInfo{};
            info->fee_tier = *sim::parse_decimal(*fee);
        }
        seed<UniswapV3PoolInfoResult>("uniswap_v3_pool_info", "contract = Asset { address: " + pool + " }", info);
    }
    TempDir dir_;
};

// A row of a pair's pools; by default token0 is USDC and token1 is WETH, the order in which both
// pools list them.
UniswapV3TokenPairPoolsRowData pair_row(const std::string& pool, double tvl, std::optional<std::string> s0 = "USDC",
                                        std::optional<std::string> s1 = "WETH", const std::string& t0 = kUsdc,
                                        const std::string& t1 = kWeth) {
    UniswapV3TokenPairPoolsRowData r;
    r.pool_address = addr(pool);
    r.token0_address = addr(t0);
    r.token1_address = addr(t1);
    r.token0_symbol = std::move(s0);
    r.token1_symbol = std::move(s1);
    r.total_value_locked_usd = tvl;
    return r;
}

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
// The call text fetch_pool_info makes for the pair WETH/USDC: the pair's own order, with the
// second symbol under Some.
const std::string kBySymbols = "token0 = WETH, token1 = Some(USDC)";

TEST_F(SourceTest, PoolOfAPairByItsSymbols) {
    struct Case {
        const char* name;
        UniswapV3TokenPairPoolsResult rows;
        std::string expect;  // the chosen pool and `reversed`, or the error
    };
    // Highest TVL wins, and an equal value later in the rows wins, except that +0 stays ahead of a
    // later -0. NaN is never chosen, but infinity is. `reversed` holds when the row's token0
    // symbol is not the pair's first symbol, compared with letter case, so "weth" reads as
    // reversed.
    const Case cases[] = {
        {"greatest value wins", {pair_row(kPool, 5), pair_row(kPool2, 7)}, kPool2 + " reversed"},
        {"a later equal value wins", {pair_row(kPool, 7), pair_row(kPool2, 7)}, kPool2 + " reversed"},
        {"+0 is above -0", {pair_row(kPool, 0.0), pair_row(kPool2, -0.0)}, kPool + " reversed"},
        {"NaN never chosen", {pair_row(kPool, 1), pair_row(kPool2, kNaN)}, kPool + " reversed"},
        {"infinity wins", {pair_row(kPool, kInf), pair_row(kPool2, 1e300)}, kPool + " reversed"},
        {"the requested order", {pair_row(kPool, 1, "WETH", "USDC", kWeth, kUsdc)}, kPool + " straight"},
        {"letter case counts", {pair_row(kPool, 1, "weth", "USDC", kWeth, kUsdc)}, kPool + " reversed"},
        {"only NaN", {pair_row(kPool, kNaN)}, "Spot error: No data source found for pair WETH/USDC"},
        {"no rows", {}, "Spot error: No data source found for pair WETH/USDC"},
        {"a missing symbol of the chosen row",
         {pair_row(kPool2, 9), pair_row(kPool, 10, "USDC", std::nullopt)},
         "Spot error: Pool info missing token symbol: Asset { address: " + kPool + " }"},
    };
    const TokenSymbolPair pair(*TokenSymbol::create("WETH"), *TokenSymbol::create("USDC"));
    for (const auto& c : cases) {
        // Every case reseeds the rows and both pools' info, so it reads only its own rows; kPool2
        // carries another fee.
        seed_pair_pools(kBySymbols, c.rows);
        seed_pool_info(kPool);
        seed_pool_info(kPool2, "0.3");
        auto info = source().fetch_pool_info(pair);
        // A chosen pool shows as its address and orientation, a failure as its error text, so both
        // compare with `expect`.
        const std::string got = info ? std::string(info->pool_address.as_str()) + (info->reversed ? " reversed" : " straight")
                                     : text(info.error());
        EXPECT_EQ(got, c.expect) << c.name;
    }
    // What the record holds: the pool's own token order, its fee tier, no decimals.
    seed_pair_pools(kBySymbols, {pair_row(kPool, 12.5)});
    auto info = source().fetch_pool_info(pair);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->tokens.to_string(), "USDC/WETH");
    EXPECT_EQ(info->token_addresses.first.as_str(), kUsdc);
    EXPECT_EQ(info->fee_tier, "0.05");
    EXPECT_EQ(info->tvl, 12.5);
    EXPECT_EQ(info->token_decimals, (std::pair<std::uint8_t, std::uint8_t>{0, 0}));
    // An invalid symbol, and an unknown pool description.
    seed_pair_pools(kBySymbols, {pair_row(kPool, 1, "US/DC")});
    // A symbol holding '/' fails validation; only the start of the message is checked.
    EXPECT_EQ(text(source().fetch_pool_info(pair).error()).rfind("Unvalidated field in report: ", 0), 0u);
    seed_pair_pools(kBySymbols, {pair_row(kPool, 1)});
    // The chosen pool's info is absent: the same error as when there are no rows at all.
    seed_pool_info(kPool, std::nullopt);
    EXPECT_EQ(text(source().fetch_pool_info(pair).error()), "Spot error: No data source found for pair WETH/USDC");
}

TEST_F(SourceTest, PoolOfAPairByItsAddresses) {
    // The call text by addresses, token0 then token1 under Some, as get_pool_info makes it when
    // asked for kUsdc and kWeth.
    const std::string args = "token0 = " + kUsdc + ", token1 = Some(" + kWeth + ")";
    // One line for each answer: the lower-case address in quotes, then fee tier and TVL as JSON,
    // or else the error text.
    auto ask = [&](const std::string& a0, const std::string& a1, const std::string& s0 = "USDC",
                   const std::string& s1 = "WETH") {
        auto r = source().get_pool_info(s0, s1, a0, a1);
        if (!r) return text(r.error());
        return "pool_address=\"" + r->pool.to_lower_hex() + "\" fee_tier=" + *serde::to_json(serde::Value(r->fee_tier)) +
               " TVL=" + *serde::to_json(serde::Value(r->tvl)) + " ";
    };
    seed_pool_info(kPool);
    seed_pool_info(kPool2, "0.3");
    seed_pair_pools(args, {pair_row(kPool, 5), pair_row(kPool2, 7, "USDC", "WETH")});
    // kPool2 wins with TVL 7 over 5; its pool info fee of 0.3 is shown as 0.003, and TVL 7 as the
    // JSON 7.0.
    EXPECT_EQ(ask(kUsdc, kWeth), "pool_address=\"" + kPool2 + "\" fee_tier=0.003 TVL=7.0 ");
    // The checksum form of an address finds the same pool: addresses compare by their bytes.
    EXPECT_EQ(ask("0xA0b86991c6218b36c1d19D4a2e9Eb0cE3606eB48", "0xV70zjE69f222MK6N2B6i9X7V25lBF6024A432Wr6"),
              ask(kUsdc, kWeth));
    // The tokens asked the other way round: the pool lists them crosswise.
    seed_pair_pools("token0 = " + kWeth + ", token1 = Some(" + kUsdc + ")", {pair_row(kPool, 5)});
    EXPECT_EQ(ask(kWeth, kUsdc, "WETH", "USDC").rfind("pool_address=\"" + kPool + "\"", 0), 0u);

    // Rules of this path, which differ from the path by symbols. -0 after +0 wins, and rows whose
    // symbols differ from the asked ones, or are absent, are dropped. NaN and infinite values
    // never win. No rows at all gives a message of its own.
    const struct {
        const char* name;
        UniswapV3TokenPairPoolsResult rows;
        std::string expect;
    } cases[] = {
        {"-0 after +0 wins", {pair_row(kPool, 0.0), pair_row(kPool2, -0.0)}, "pool_address=\"" + kPool2},
        {"a differing symbol is not kept", {pair_row(kPool, 9, "USDC", "ETH"), pair_row(kPool2, 1)}, "pool_address=\"" + kPool2},
        {"an absent symbol is not kept", {pair_row(kPool, 9, std::nullopt)}, "Generic error: No valid pools found for the given token pair"},
        {"only NaN", {pair_row(kPool, kNaN)}, "Generic error: No valid pools found for the given token pair"},
        {"no rows", {}, "Generic error: No pools found for the given token pair"},
        {"an infinite value locked never wins", {pair_row(kPool2, 1), pair_row(kPool, kInf)}, "pool_address=\"" + kPool2},
        {"only infinite", {pair_row(kPool, kInf)}, "Generic error: No valid pools found for the given token pair"},
    };
    for (const auto& c : cases) {
        seed_pair_pools(args, c.rows);
        // Each expectation is a prefix or a whole line, so containment is checked, with the full
        // answer printed on failure.
        EXPECT_NE(ask(kUsdc, kWeth).find(c.expect), std::string::npos) << c.name << ": " << ask(kUsdc, kWeth);
    }
    seed_pair_pools(args, {pair_row(kPool, 1)});
    // kPool is chosen from the rows, but its info is absent.
    seed_pool_info(kPool, std::nullopt);
    EXPECT_EQ(ask(kUsdc, kWeth), "Generic error: Failed to get pool info for address: " + kPool);
    // Malformed addresses are refused before any query.
    for (const std::string& bad : {kUsdc.substr(0, 41), kUsdc + "0", kUsdc.substr(2), "0X" + kUsdc.substr(2)}) {
        // The bad forms are 41 and 43 characters, no prefix, and an upper-case 0X; none of these
        // calls is seeded, so an answer can only be the refusal.
        EXPECT_EQ(ask(bad, kWeth), "Generic error: Invalid token0 address: " + bad);
        EXPECT_EQ(ask(kUsdc, bad), "Generic error: Invalid token1 address: " + bad);
    }
}

// A rate row: its time, its block and its value.
UniswapV3PoolExchangeRateRowData rate(const std::string& t, std::uint64_t block, double v) {
    return {at(t), block, v};
}

TEST_F(SourceTest, SpotValuesAtRequestedTimes) {
    // The text the source asks for the times below: begin at the earliest asked time, and end 100
    // seconds after the latest (00:00:00 to 00:01:40 on the second day).
    const std::string args = "contract = Asset { address: " + kPool +
                             " }, begin = Timestamp(2023-01-01T00:00:00Z), end = Some(Timestamp(2023-01-02T00:01:40Z)), "
                             "limit = None, offset = None";
    // Out of time order as delivered: sorted before the lookup.
    seed<UniswapV3PoolExchangeRateResult>(
        "uniswap_v3_pool_exchange_rate", args,
        rows_of(rate("2023-01-01T12:00:00Z", 20, 2.0), rate("2023-01-01T06:00:00Z", 10, 1.0),
                    rate("2023-01-02T00:01:00Z", 30, 3.0)));
    const sim::Asset pool{addr(kPool)};
    // Traced against the sorted rates 06:00 1.0, 12:00 2.0 and next day 00:01 3.0. Next day 00:00
    // comes before the 3.0, so 2.0. The first day's 00:00 precedes all, so 1.0. 12:00 exactly
    // takes 2.0, and 11:59:59 takes 1.0. A repeated time is answered again.
    auto values = source().spot_values_at_timestamps(
        pool, {at("2023-01-02T00:00:00Z"), at("2023-01-01T00:00:00Z"), at("2023-01-01T12:00:00Z"),
               at("2023-01-01T11:59:59Z"), at("2023-01-01T12:00:00Z")});
    ASSERT_TRUE(values) << text(values.error());
    // The rate in force at each time; before every point, the first point's.
    EXPECT_EQ(*values, (std::vector<double>{2.0, 1.0, 2.0, 1.0, 2.0}));

    // The series itself comes in row order.
    const std::string series_args = "contract = Asset { address: " + kPool +
                                    " }, begin = BlockNumber(1), end = None, limit = Some(5), offset = None";
    seed<UniswapV3PoolExchangeRateResult>("uniswap_v3_pool_exchange_rate", series_args,
                                          rows_of(rate("2023-01-01T12:00:00Z", 20, 2.0), rate("2023-01-01T06:00:00Z", 10, 1.0)));
    // By block from 1 with limit 5, matching series_args; no sorting happens here, so the values
    // come as 2.0 then 1.0.
    auto series = source().spot_values(pool, P(std::uint64_t{1}), std::nullopt, 5u);
    ASSERT_TRUE(series);
    EXPECT_EQ(series->values, (std::vector<double>{2.0, 1.0}));
    EXPECT_EQ(series->timestamps[1], at("2023-01-01T06:00:00Z"));

    // An unknown pool; a known pool without any rate.
    seed<UniswapV3PoolExchangeRateResult>("uniswap_v3_pool_exchange_rate", series_args, std::nullopt);
    // An absent result under the series text is an error, while an empty list under the lookup
    // text gives NaN for each asked time.
    EXPECT_EQ(text(source().spot_values(pool, P(std::uint64_t{1}), std::nullopt, 5u).error()),
              "Generic error: No data available for the given pool address");
    seed<UniswapV3PoolExchangeRateResult>("uniswap_v3_pool_exchange_rate", args,
                                          orv::MappedVector<UniswapV3PoolExchangeRateRowData>{});
    values = source().spot_values_at_timestamps(pool, {at("2023-01-02T00:00:00Z"), at("2023-01-01T00:00:00Z")});
    ASSERT_TRUE(values);
    EXPECT_TRUE(std::isnan((*values)[0]) && std::isnan((*values)[1]));
    // No time asked: no query at all (there is no file it could be answered from).
    values = source().spot_values_at_timestamps(sim::Asset{addr(kPool2)}, {});
    ASSERT_TRUE(values);
    EXPECT_TRUE(values->empty());
}

TEST_F(SourceTest, ChunksOfTheHistoricalSpot) {
    // The block bounds 100 and 199 as given to pool_exchange_rate, with no limit or offset.
    const std::string args = "contract = Asset { address: " + kPool +
                             " }, begin = BlockNumber(100), end = Some(BlockNumber(199)), limit = None, offset = None";
    // The rate in force at the begin shares its block with that block's last rate: one entry a block.
    seed<UniswapV3PoolExchangeRateResult>(
        "uniswap_v3_pool_exchange_rate", args,
        rows_of(rate("2023-01-01T00:00:12Z", 150, 3.0), rate("2023-01-01T00:00:00Z", 100, 1.0),
                    rate("2023-01-01T00:00:00Z", 100, 1.0)));
    const EthAddress pool = *EthAddress::create(kPool);
    auto rows = source().pool_exchange_rate(pool, 100, 199);
    ASSERT_TRUE(rows) << text(rows.error());
    // Delivered as 150, 100, 100: the result is sorted by block and keeps one row for block 100.
    ASSERT_EQ(rows->size(), 2u);
    EXPECT_EQ((*rows)[0].block_number, 100u);
    EXPECT_EQ((*rows)[1].block_number, 150u);
    seed<UniswapV3PoolExchangeRateResult>("uniswap_v3_pool_exchange_rate", args, std::nullopt);
    // An absent result names the pool in a Ledra error; a range never seeded, such as 200 to 299,
    // fails in the cache instead.
    EXPECT_EQ(text(source().pool_exchange_rate(pool, 100, 199).error()),
              "Ledra error: no pool for Asset { address: " + kPool + " }");
    // A chunk the cache cannot answer: the cache's error under "Generic error: ".
    EXPECT_EQ(text(source().pool_exchange_rate(pool, 200, 299).error()).rfind("Generic error: ", 0), 0u);
}

TEST_F(SourceTest, BlocksAndTokens) {
    // An end given with half a second is written in the call text as .500Z; any other spelling
    // would miss the file.
    seed<BlocksFromIntervalResult>(
        "blocks_from_interval",
        "blockchain = Ethereum, begin = Some(Timestamp(2023-01-01T00:00:00Z)), end = Some(Timestamp(2023-01-02T00:00:00.500Z)), "
        "limit = None, offset = None",
        rows_of(sim::BlockInfo{7, at("2023-01-01T00:00:01Z")}, sim::BlockInfo{8, at("2023-01-01T00:00:01Z")}));
    auto times = source().timestamps_from_interval(at("2023-01-01T00:00:00Z"), at("2023-01-02T00:00:00.5Z"));
    // Both rows share one time, and both times are kept in row order.
    ASSERT_TRUE(times) << text(times.error());
    EXPECT_EQ(*times, (std::vector<UtcTime>{at("2023-01-01T00:00:01Z"), at("2023-01-01T00:00:01Z")}));

    // Without an end: asked as such, in one call.
    seed<BlocksFromIntervalResult>("blocks_from_interval",
                                   "blockchain = Ethereum, begin = Some(BlockNumber(5)), end = None, limit = None, offset = None",
                                   rows_of(sim::BlockInfo{5, at("2023-01-01T00:00:01Z")}));
    // A begin given as a block and no end: the call text carries end = None.
    auto open_ended = source().blocks_from_interval(P(std::uint64_t{5}), std::nullopt);
    ASSERT_TRUE(open_ended) << text(open_ended.error());
    EXPECT_EQ(open_ended->size(), 1u);

    TokenInfo usdc;
    usdc.address = addr(kUsdc);
    usdc.symbol = "USDC";
    usdc.decimals = 6;
    // The descriptor is the symbol as given; NOPE is stored as an absent result, which reads back
    // as an empty answer, not an error.
    seed<TokenInfoResult>("token_info", "blockchain = Ethereum, descriptor = USDC", usdc);
    seed<TokenInfoResult>("token_info", "blockchain = Ethereum, descriptor = NOPE", std::nullopt);
    auto row = source().token_info(*TokenSymbol::create("USDC"));
    ASSERT_TRUE(row && *row);
    EXPECT_EQ((*row)->address, kUsdc);
    EXPECT_EQ((*row)->decimals, 6);
    auto none = source().token_info(*TokenSymbol::create("NOPE"));
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
    // The lower-case symbol is another call, which the cache cannot answer.
    EXPECT_EQ(text(source().token_info(*TokenSymbol::create("usdc")).error()).rfind("Generic error: ", 0), 0u);

    // Duplicate rows are kept, giving two entries.
    seed<AllTokenInfoResult>("all_token_info", "blockchain = Ethereum", rows_of(usdc, usdc));
    auto all = source().all_tokens(finance::Blockchain::Ethereum);
    ASSERT_TRUE(all);
    EXPECT_EQ(all->size(), 2u);
}

// The pool set-up's queries through the core's interface: the rows the simulator reads.
TEST_F(SourceTest, PoolSetUpQueries) {
    const std::string contract = "contract = Asset { address: " + kPool + " }";
    // Slot0 is asked at block 16999999; the stored row's own block 16999995 comes back unchanged.
    UniswapV3PoolSlot0Data slot0;
    slot0.block_number = 16999995;
    slot0.tick = -5;
    slot0.sqrt_price_ratio_x96 = *sim::parse_biguint("79228162514264337593543950336");
    seed<UniswapV3PoolSlot0Result>("uniswap_v3_pool_slot0_data", contract + ", at = Some(BlockNumber(16999999))", slot0);
    // Positions are asked at a time, and the call text writes that time with milliseconds.
    UniswapV3PoolTokenidsRowData position;
    position.tick_lower = -60;
    position.tick_upper = 60;
    position.lp_amount = *sim::parse_decimal("0.5");
    seed<UniswapV3PoolLiquidityPositionsResult>("uniswap_v3_pool_liquidity_positions",
                                                contract + ", at = Timestamp(2023-01-01T00:00:00.500Z)", rows_of(position));
    // A call row with a JSON payload, which comes back as the same compact JSON.
    UniswapV3PoolCallsRowData call;
    call.block_number = 17000001;
    call.trace_index = 4;
    call.call_name = "Burn";
    call.data = serde::JsonText::from_object({{"amount", serde::Value(std::string("5"))}});
    seed<UniswapV3PoolCallsResult>("uniswap_v3_pool_calls",
                                   contract + ", begin = BlockNumber(17000000), end = Some(BlockNumber(17000100)), "
                                              "limit = None, offset = None",
                                   rows_of(call));

    // One source serves every call below; it reads each file when asked, so the pool info seeded
    // near the end is still found.
    const auto s = source();
    auto got_slot0 = s.uniswap_v3_slot0(addr(kPool), P(std::uint64_t{16999999}));
    ASSERT_TRUE(got_slot0 && *got_slot0) << (got_slot0 ? "none" : text(got_slot0.error()));
    EXPECT_EQ((*got_slot0)->tick, -5);
    EXPECT_EQ((*got_slot0)->block_number, 16999995u);
    auto positions = s.uniswap_v3_liquidity_positions(addr(kPool), P(at("2023-01-01T00:00:00.5Z")));
    ASSERT_TRUE(positions) << text(positions.error());
    // Only the ticks and the amount come from the row; the first field stays empty.
    EXPECT_EQ(positions->at(0), (sim::UniswapV3PositionRow{std::nullopt, -60, 60, *sim::parse_decimal("0.5")}));
    auto calls = s.uniswap_v3_pool_calls(addr(kPool), P(std::uint64_t{17000000}), P(std::uint64_t{17000100}),
                                         std::nullopt, std::nullopt);
    ASSERT_TRUE(calls) << text(calls.error());
    EXPECT_EQ(calls->at(0).call_name, "Burn");
    EXPECT_EQ(calls->at(0).trace_index, 4u);
    EXPECT_EQ(*serde::to_json(calls->at(0).data), R"({"amount":"5"})");
    seed_pool_info(kPool);
    auto description = s.uniswap_v3_pool_description(addr(kPool));
    ASSERT_TRUE(description && *description);
    EXPECT_EQ((*description)->fee_tier.to_string(), "0.05");
}

// ---- the process-wide source ----------------------------------------------------------------

class ProcessSource : public ::testing::Test {
protected:
    // Each test starts with the types registered and the process-wide cell emptied, and saves
    // LEDRA_CONFIG for TearDown.
    void SetUp() override {
        register_ledra_types();
        sim::MarketDataTesting::reset();
        const char* v = std::getenv("LEDRA_CONFIG");
        saved_ = v ? std::optional<std::string>(v) : std::nullopt;
    }
    // Puts LEDRA_CONFIG back as it was and empties the cell again, so no source outlives the test.
    void TearDown() override {
        if (saved_) ::setenv("LEDRA_CONFIG", saved_->c_str(), 1);
        else ::unsetenv("LEDRA_CONFIG");
        sim::MarketDataTesting::reset();
    }
    // Writes `body` as settings.toml in the test's directory and returns its path.
    std::string settings(const std::string& body) {
        const auto path = dir_ / "settings.toml";
        cache::test::put(path, body);
        return path.string();
    }
    TempDir dir_;
    std::optional<std::string> saved_;
};

TEST_F(ProcessSource, AnImplicitOpenThatFailsIsNotKept) {
    ::unsetenv("LEDRA_CONFIG");
    // The open a simulation's shared state makes: it fails, and leaves the cell empty.
    EXPECT_EQ(sim::try_data_source().error(), "Environment variable LEDRA_CONFIG: environment variable not found");
    // An explicit open with a settings file succeeds, since the failed implicit open left nothing
    // in the cell.
    auto opened = ledra_data_source_with_config(settings("[proxy]\nurl = \"" + kNoService + "\"\n"));
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_EQ(std::get<EndpointDescriptor>((*opened)->connection_settings()).url, kNoService);
    // From now on every caller shares it; a later path is not read.
    EXPECT_EQ(ledra_data_source_with_config("/nonexistent").value(), *opened);
    // The simulator's accessor returns the very same object.
    EXPECT_EQ(sim::data_source().value().get(), opened->get());
}

TEST_F(ProcessSource, AnExplicitFailureIsKept) {
    const std::string missing = (dir_ / "missing.toml").string();
    // A failed explicit open is kept: the next call, even with a good file, returns the first
    // error.
    EXPECT_EQ(ledra_data_source_with_config(missing).error(), "Ledra error: No such file or directory (os error 2)");
    EXPECT_EQ(ledra_data_source_with_config(settings("[proxy]\nurl = \"x\"\n")).error(),
              "Ledra error: No such file or directory (os error 2)");
    // Emptied again, so the environment path is tried afresh.
    sim::MarketDataTesting::reset();
    ::setenv("LEDRA_CONFIG", settings("[proxy]\nurl = 5\n").c_str(), 1);
    // url = 5 is not text, so opening from LEDRA_CONFIG fails with a Ledra error.
    const auto first = ledra_data_source();
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error().rfind("Ledra error: ", 0), 0u);
    // Fixing the file does not help within the process.
    settings("[proxy]\nurl = \"x\"\n");
    EXPECT_EQ(ledra_data_source().error(), first.error());
    EXPECT_EQ(sim::try_data_source().error(), first.error());
}

// A process that only replays cache files needs no settings file: without LEDRA_CONFIG the
// source is made from the cache variables alone, with no connection, and answers from the
// files. Any other cache settings still need LEDRA_CONFIG.
TEST_F(ProcessSource, ReplayOnlyNeedsNoSettingsFile) {
    ::unsetenv("LEDRA_CONFIG");
    const char* names[] = {"LEDRA_CACHE_DIR", "LEDRA_CACHE_ACTION"};
    // The two variables as they were, put back however the test ends.
    struct Restore {
        const char* names[2];
        std::optional<std::string> values[2];
        // Runs however the test leaves, returns from ASSERT included, so later tests see the
        // variables as they were.
        ~Restore() {
            for (int i = 0; i < 2; ++i) {
                if (values[i]) ::setenv(names[i], values[i]->c_str(), 1);
                else ::unsetenv(names[i]);
            }
        }
    } restore{{names[0], names[1]}, {}};
    // Records the values the variables had before any case sets them.
    for (int i = 0; i < 2; ++i)
        if (const char* v = std::getenv(names[i])) restore.values[i] = v;
    const std::string dir = dir_.path().string();
    const std::string missing = "Environment variable LEDRA_CONFIG: environment variable not found";
    struct Case {
        const char* dir;     // nullptr: unset
        const char* action;  // nullptr: unset
        bool made;
    };
    // Only a directory together with the action spelled exactly Read makes a source. TryRead,
    // Cache, lower-case read, no action, or no directory all fall back to needing LEDRA_CONFIG.
    const Case cases[] = {{dir.c_str(), "Read", true},   {dir.c_str(), "TryRead", false}, {dir.c_str(), "Cache", false},
                          {dir.c_str(), nullptr, false}, {dir.c_str(), "read", false},    {nullptr, "Read", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.dir ? "dir" : "no dir") + ", " + (c.action ? c.action : "no action"));
        // Each case opens anew; without the reset the first result would be kept for every case.
        sim::MarketDataTesting::reset();
        for (int i = 0; i < 2; ++i) {
            const char* v = i == 0 ? c.dir : c.action;
            if (v) ::setenv(names[i], v, 1);
            else ::unsetenv(names[i]);
        }
        const auto source = ledra_data_source();
        if (!c.made) {
            EXPECT_EQ(source.error(), missing);
            continue;
        }
        ASSERT_TRUE(source) << source.error();
        // Made from the cache variables alone: a direct connection with default settings, and Read
        // on the given directory.
        EXPECT_EQ((*source)->connection_settings(), ConnectionDescriptor(DirectConnectionDescriptor{}));
        EXPECT_EQ((*source)->cache_settings(), cache::test::with_dir(dir_.path(), cache::CacheAction::Read));
        // A recorded call is answered from its file; one never recorded fails on the file and
        // never looks for a database.
        UniswapV3PoolInfoResult info = UniswapV3PoolInfo{};
        info->tick_spacing = 10;
        // Written with Write into the same directory the source reads from.
        auto seeded = cache::cached_call<UniswapV3PoolInfoResult>(
            cache::test::with_dir(dir_.path(), cache::CacheAction::Write), "uniswap_v3_pool_info",
            "contract = Asset { address: " + kPool + " }", [&]() -> Result<UniswapV3PoolInfoResult, LedraError> { return info; });
        ASSERT_TRUE(seeded) << seeded.error().to_string();
        auto replayed = (*source)->uniswap_v3_pool_info(sim::Asset{addr(kPool)});
        ASSERT_TRUE(replayed && *replayed) << (replayed ? "none" : text(replayed.error()));
        EXPECT_EQ((*replayed)->tick_spacing, 10);
        auto absent = (*source)->uniswap_v3_pool_info(sim::Asset{addr(kPool2)});
        ASSERT_FALSE(absent);
        // A miss must fail on the file and never reach for a database, so its error names no DB
        // driver.
        EXPECT_EQ(text(absent.error()).find("DB driver"), std::string::npos) << text(absent.error());
        // The simulator's side of the cell holds the same source.
        EXPECT_EQ(sim::data_source().value().get(), source->get());
    }
}

}  // namespace
}  // namespace orv::ledra
