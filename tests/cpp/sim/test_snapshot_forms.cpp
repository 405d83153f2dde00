// Stored forms of the simulation state that snapshots are made of: the clock, the random
// processes, pool descriptions, the spot oracle with its sources, and the shared state.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/gcc_warnings.hpp"
#include "serde/codec.hpp"
#include "serde/json_reader.hpp"
#include "sim/clock/clock_serde.hpp"
#include "sim/market_data/in_memory_source.hpp"
#include "sim/market_data/pool_info_serde.hpp"
#include "sim/random/process_serde.hpp"
#include "sim/shared_state/shared_state_serde.hpp"
#include "sim/shared_state/state_debug.hpp"
#include "sim/spot/spot_serde.hpp"
#include "sim/wallet/wallet_serde.hpp"

namespace orv::sim {
namespace {

// These helpers dereference the results without checking them; every input passed to them in this
// file is valid.
TokenSymbol sym(std::string_view s) { return *TokenSymbol::create(s); }
TokenSymbolPair pair(std::string_view s) { return *TokenSymbolPair::from_str(s); }
EthAddress address(std::string_view s) { return *EthAddress::create(s); }

// JSON cannot hold NaN or infinity; these values check that such values are written as null and
// read back as NaN.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
// Fixed 40-digit hexadecimal addresses in lower case with 0x, the form that the writers produce.
const std::string kPool = "0x88e6a0c2ddd26feeb64f039a2c41296fcb3f5640";
const std::string kWeth = "0xc02aaa39b223fe8d0a0e5c4f27ead9083c756cc2";
const std::string kUsdc = "0xa0b86991c6218b36c1d19d4a2e9eb0ce3606eb48";

// Text -> value -> text: the written text of what was read is the text itself.
template <class T>
std::string reread(const std::string& text) {
    // Filled only when the callback reads a whole value; on a read error it stays empty and is
    // never written.
    std::optional<T> v;
    // ORV_TRY returns the read error from the callback, so read_json_document reports it with its
    // line and column.
    serde::Status st = serde::read_json_document(text, [&](serde::Reader& r) -> serde::Status {
        v.emplace(ORV_TRY(serde::read_fresh<T>(r)));
        return {};
    });
    // A failed read becomes text starting with "error: ", which can never equal valid JSON, so a
    // comparison with the expected text fails and shows the reason.
    if (!st) return "error: " + st.error().to_string();
    auto back = serde::to_json(*v);
    // The result is the writer's own text, so the comparisons in the tests check how values are
    // written as well as read.
    return back ? *back : "write error: " + back.error().to_string();
}

// Returns "read" when the text is accepted, otherwise the reader's error text with its position,
// so accepted and rejected inputs can be checked alike.
template <class T>
std::string read_error(const std::string& text) {
    std::optional<T> v;
    serde::Status st = serde::read_json_document(text, [&](serde::Reader& r) -> serde::Status {
        v.emplace(ORV_TRY(serde::read_fresh<T>(r)));
        return {};
    });
    return st ? std::string("read") : st.error().to_string();
}

// No market data for the process: no back end and no LEDRA_CONFIG, so a member that needs the
// client fails with the environment's text. Everything is put back at the end of the scope.
class NoMarketData {
public:
    // Saves LEDRA_CONFIG if it is set, then removes it together with the source factory and the
    // market data state, so that binding a client fails with the environment error.
    NoMarketData() {
        if (const char* v = std::getenv("LEDRA_CONFIG")) saved_ = v;
        unsetenv("LEDRA_CONFIG");
        set_market_data_source_factory(nullptr);
        MarketDataTesting::reset();
    }
    // Puts LEDRA_CONFIG back only when it was set before; the factory is not reinstalled.
    ~NoMarketData() {
        if (saved_) setenv("LEDRA_CONFIG", saved_->c_str(), 1);
        MarketDataTesting::reset();
    }

private:
    // Empty when LEDRA_CONFIG was not set when the guard was made.
    std::optional<std::string> saved_;
};

// An input text and the exact error text, including the line and column, expected from reading it.
struct FaultCase {
    std::string text;
    std::string error;
};

// Market data in the process-wide slot while a test reads members that bind it.
class WithMarketData : public ::testing::Test {
protected:
    // Every test in the fixture sees the same in-memory source: the factory ignores the path it is
    // given, and the single call to data_source_with_config makes that source what data_source()
    // returns.
    void SetUp() override {
        MarketDataTesting::reset();
        set_market_data_source_factory([](const std::string&) -> Result<SharedDataSource, SimulatorError> {
            return SharedDataSource(std::make_shared<InMemoryMarketDataSource>());
        });
        ASSERT_TRUE(data_source_with_config("unused.toml").has_value());
    }
    // Clears both so that the next test starts with no market data source.
    void TearDown() override {
        set_market_data_source_factory(nullptr);
        MarketDataTesting::reset();
    }
};

// ---- the clock ----------------------------------------------------------------------------------

TEST(SnapshotForms, ClockWritesItsProviderAndReadsBack) {
    SimulationTime synthetic{100, std::nullopt, SimulationBlockProvider{}};
    // The synthetic provider has no data and is written as a tagged null.
    EXPECT_EQ(*simulation_time_to_json(synthetic),
              R"({"start_block":100,"stop_block":null,"block_provider":{"Simulation":null}})");
    LedraBlockProvider fetched;
    // The second UtcTime field is in nanoseconds: 1500000 is written as the fraction .001500.
    fetched.cache = {{17, UtcTime{1700000000, 0}}, {18, UtcTime{1700000012, 1500000}}};
    const SimulationTime real{17, 18, fetched};
    const std::string text = *simulation_time_to_json(real);
    EXPECT_EQ(text, R"({"start_block":17,"stop_block":18,"block_provider":{"Ledra":{"cache":)"
                    R"([[17,"2023-11-14T22:13:20Z"],[18,"2023-11-14T22:13:32.001500Z"]]}}})");
    EXPECT_EQ(*simulation_time_from_json(text), real);
    // The array form lists start block, stop block and provider in that order.
    EXPECT_EQ(*simulation_time_from_json(R"([100, null, {"Simulation": null}])"), synthetic);
    // The negative start_block saturates to 0, and a missing stop_block reads as none.
    EXPECT_EQ(*simulation_time_from_json(R"({"start_block": -3, "block_provider": {"Simulation": null}})"),
              (SimulationTime{0, std::nullopt, SimulationBlockProvider{}}));
    // The block -1 in the cache also saturates to 0, the +01:00 offset is folded into UTC one hour
    // earlier, and the unknown key "x" is skipped.
    auto shifted = simulation_time_from_json(
        R"({"start_block": 1, "block_provider": {"Ledra": {"cache": [[-1, "2024-01-01T02:00:00+01:00"]], "x": 1}}})");
    ASSERT_TRUE(shifted.has_value()) << shifted.error().to_string();
    EXPECT_EQ(std::get<LedraBlockProvider>(shifted->block_provider).cache.at(0),
              (BlockInfo{0, UtcTime::from_civil(2024, 1, 1, 1, 0, 0)}));
}

TEST(SnapshotForms, ClockReaderFaults) {
    const std::string sat = "integer with support for saturating semantics";
    // Errors give the position where the reader stopped: in "[100, null]" that is the closing
    // bracket at column 11, where a third element was expected.
    const std::vector<FaultCase> cases = {
        {R"([100, null])", "invalid length 2, expected struct SimulationTime with 3 elements at line 1 column 11"},
        {R"([100, {"Simulation": null}])", "invalid type: map, expected " + sat + " at line 1 column 26"},
        {R"({"start_block": 1.5, "block_provider": {"Simulation": null}})",
         "invalid type: floating point `1.5`, expected " + sat + " at line 1 column 19"},
        {R"({"start_block": 1})", "missing field `block_provider` at line 1 column 18"},
        {R"({"start_block": 1, "block_provider": "Simulation"})",
         "invalid type: unit variant, expected newtype variant at line 1 column 49"},
        {R"({"start_block": 1, "block_provider": {"Simulation": {}}})",
         "invalid type: map, expected unit struct SimulationBlockProvider at line 1 column 54"},
        {R"({"start_block": 1, "block_provider": {"Simulation": null, "Ledra": null}})",
         "expected value at line 1 column 56"},
        {R"({"start_block": 1, "block_provider": {"Chain": null}})",
         "unknown variant `Chain`, expected `Ledra` or `Simulation` at line 1 column 45"},
        {R"({"start_block": 1, "block_provider": {"Ledra": []}})",
         "invalid length 0, expected struct LedraBlockProvider with 1 element at line 1 column 49"},
        {R"({"start_block": 1, "block_provider": {"Ledra": {"cache": [[1, "2024-01-01T00:00:00Z", 3]]}}})",
         "trailing characters at line 1 column 87"},
    };
    // On a mismatch the input text is printed next to the failure.
    for (const auto& c : cases) EXPECT_EQ(read_error<SimulationTime>(c.text), c.error) << c.text;
}

// ---- random processes ---------------------------------------------------------------------------

TEST(SnapshotForms, ProcessesKeepTheirGeneratorsDigitForDigit) {
    // All 128 bits set, which is 2^128-1, the largest state; it must be written as a bare JSON
    // integer with no loss of digits.
    const unsigned __int128 big = ~static_cast<unsigned __int128>(0);  // 39 digits
    // GBM keeps the generator's state and increment, the spot parameters and a current timestamp,
    // which may be negative.
    const RandomProcess gbm = GBMProcess{Pcg64(big, 12345), SpotProcessParams{pair("WETH/USDC"), 2.0, 0.05, 0.6}, -7};
    const std::string text = *serde::to_json(gbm);
    EXPECT_EQ(text, R"({"Gbm":{"rng":{"state":340282366920938463463374607431768211455,"increment":12345},)"
                    R"("config":{"pair":"WETH/USDC","s0":2.0,"mean":0.05,"vol":0.6},"current_timestamp":-7}})");
    EXPECT_EQ(reread<RandomProcess>(text), text);
    // OU has no generator of its own; 1e16 and 1.5e-7 keep their exponent form when written.
    const RandomProcess ou = OUProcess{SpotProcessParams{pair("A/B"), 1e16, 1.5e-7, 0.0}, 3};
    EXPECT_EQ(*serde::to_json(ou),
              R"({"OU":{"config":{"pair":"A/B","s0":1e16,"mean":1.5e-7,"vol":0.0},"current_timestamp":3}})");
    // Only the round trip is checked here, not the exact text of the seeded generator.
    const NormalProcess normal = NormalProcess::seeded(42);
    const std::string normal_text = *serde::to_json(normal);
    EXPECT_EQ(reread<NormalProcess>(normal_text), normal_text);
    // The array form and keys in another order read the same record.
    EXPECT_EQ(reread<RandomProcess>(R"({"Wgn":[[1,3],{"vol":1,"s0":2,"mean":0,"pair":"X/Y"},5]})"),
              R"({"Wgn":{"rng":{"state":1,"increment":3},"config":{"pair":"X/Y","s0":2.0,"mean":0.0,"vol":1.0},)"
              R"("current_timestamp":5}})");
}

TEST(SnapshotForms, NonFiniteProcessValuesReadBackAsNaN) {
    // JSON has no NaN or infinity: they are written as null, and null reads back as NaN, so that
    // a snapshot of any process can be restored.
    RandomProcess p = WGNProcess{Pcg64(1, 3), SpotProcessParams{pair("A/B"), kNaN, kInf, -kInf}, 0};
    const std::string text = *serde::to_json(p);
    // NaN, infinity and negative infinity are all written as null.
    EXPECT_NE(text.find(R"("s0":null,"mean":null,"vol":null)"), std::string::npos) << text;
    EXPECT_EQ(reread<RandomProcess>(text), text);
    NormalProcess n = NormalProcess::seeded(1);
    // An infinite std is also written as null; the text read back writes out the same.
    n.config.std = kInf;
    const std::string normal = *serde::to_json(n);
    EXPECT_EQ(reread<NormalProcess>(normal), normal);
}

TEST(SnapshotForms, ProcessReaderFaults) {
    // Splices only the rng part into an otherwise valid GBM record, so each error below comes from
    // the generator.
    const auto gbm = [](std::string rng) {
        return R"({"Gbm":{"rng":)" + rng + R"(,"config":{"pair":"A/B","s0":1,"mean":0,"vol":1},"current_timestamp":0}})";
    };
    // The state is unsigned 128-bit: 2^128 overflows and -1 and -0 are rejected, a quoted number
    // or a leading zero is not a number, and 12.0 stops at the dot because only an integer may
    // stand there.
    const std::vector<FaultCase> cases = {
        {gbm(R"({"state":340282366920938463463374607431768211456,"increment":1})"), "number out of range at line 1 column 62"},
        {gbm(R"({"state":-1,"increment":1})"), "number out of range at line 1 column 24"},
        {gbm(R"({"state":-0,"increment":1})"), "number out of range at line 1 column 24"},
        {gbm(R"({"state":"12","increment":1})"), "invalid number at line 1 column 24"},
        {gbm(R"({"state":012,"increment":1})"), "invalid number at line 1 column 25"},
        {gbm(R"({"state":12.0,"increment":1})"), "expected `,` or `}` at line 1 column 26"},
        {gbm(R"([12.0,1])"), "expected `,` or `]` at line 1 column 18"},
        {R"("OU")", "invalid type: unit variant, expected newtype variant at line 1 column 4"},
        {R"({"ou": null})", "unknown variant `ou`, expected one of `Wgn`, `Gbm`, `OU` at line 1 column 5"},
        {R"({"OU":{"config":{"pair":"A/B","s0":1,"mean":0,"vol":1},"current_timestamp":0},"Gbm":1})",
         "expected value at line 1 column 77"},
        {R"({"OU":{"config":{"pair":"AB","s0":1,"mean":0,"vol":1},"current_timestamp":0}})",
         "AB is not a valid token pair at line 1 column 28"},
        {R"({"OU":{"config":{"pair":"A/B","s0":"1","mean":0,"vol":1},"current_timestamp":0}})",
         "invalid type: string \"1\", expected f64 at line 1 column 38"},
        {R"({"OU":{"config":{"pair":"A/B","s0":1,"mean":0,"vol":1},"current_timestamp":1.5}})",
         "invalid type: floating point `1.5`, expected i64 at line 1 column 78"},
        {R"({"Gbm":[[1,1],{"pair":"A/B","s0":1,"mean":0,"vol":1}]})",
         "invalid length 2, expected struct GBMProcess with 3 elements at line 1 column 53"},
        {R"({"OU":{"config":{"pair":"A/B","s0":1,"mean":0},"current_timestamp":0}})",
         "missing field `vol` at line 1 column 46"},
    };
    for (const auto& c : cases) EXPECT_EQ(read_error<RandomProcess>(c.text), c.error) << c.text;
    // The generator is required; the config is complete, but the error comes at column 29, when
    // the object closes without rng.
    EXPECT_EQ(read_error<NormalProcess>(R"({"config":{"mean":0,"std":1}})"), "missing field `rng` at line 1 column 29");
    // The array forms of rng and config are accepted; the reader fails only on the integer given
    // for the boolean field.
    EXPECT_EQ(read_error<NormalProcess>(R"({"rng":[1,1],"config":[0,1],"use_antithetic_variates":1})"),
              "invalid type: integer `1`, expected a boolean at line 1 column 55");
}

// ---- pool descriptions -----------------------------------------------------------------------------

HistoricalPoolInfo sample_pool_info(double tvl = 1.5e9) {
    // The fee tier is given as the text "500", reversed is true, and tvl can be set so that a
    // non-finite value can be tried.
    return HistoricalPoolInfo{pair("WETH/USDC"), {address(kWeth), address(kUsdc)}, {18, 6}, address(kPool),
                              "500", tvl, CalibrationParam::MaxTvl, true};
}

TEST(SnapshotForms, PoolDescriptionsReadEveryNotationAndWriteOne) {
    // Wrapped in PoolInfoKind, the record is written under the "Historical" tag, with the fee tier
    // as a string and tvl as 1500000000.0.
    const std::string text = *serde::to_json(PoolInfoKind(sample_pool_info()));
    EXPECT_EQ(text, R"({"Historical":{"tokens":"WETH/USDC","token_addresses":[")" + kWeth + R"(",")" + kUsdc +
                        R"("],"token_decimals":[18,6],"pool_address":")" + kPool +
                        R"(","fee_tier":"500","tvl":1500000000.0,"calibration_param":"MaxTvl","reversed":true}})");
    EXPECT_EQ(reread<PoolInfoKind>(text), text);
    // Upper case, no "0x", 20 byte values; the fee tier as a number or a text; the calibration
    // as a one-entry object; the tvl written as null when not finite reads back as NaN.
    std::string bytes = "[";
    // g++ 12 takes a literal joined to a temporary text for an overlapping copy.
    ORV_GCC_IGNORE_BEGIN("-Wrestrict")
    for (int i = 0; i < 20; ++i) bytes += (i ? "," : "") + std::to_string(i == 19 ? 1 : 0);
    // The loop above builds a JSON array of 20 integers, nineteen zeros then a 1, so one address
    // is given as raw bytes.
    ORV_GCC_IGNORE_END
    bytes += "]";
    // Upper case with no 0x, raw bytes, a pool address without 0x, a numeric fee tier, a null tvl,
    // the calibration as an object and an unknown key "x" all read.
    const std::string other = R"({"Historical":{"tokens":"WETH/USDC","token_addresses":[")" +
                              std::string("C02AAA39B223FE8D0A0E5C4F27EAD9083C756CC2") + R"(",)" + bytes +
                              R"(],"token_decimals":[18,6],"pool_address":"88e6a0c2ddd26feeb64f039a2c41296fcb3f5640",)"
                              R"("fee_tier":3000.0,"tvl":null,"calibration_param":{"MaxTvl":null},"reversed":false,"x":[1]}})";
    // Written back in one form: 0x and lower case, the fee tier as the text "3000", tvl null
    // again, the calibration as a plain string, and "x" dropped.
    EXPECT_EQ(reread<PoolInfoKind>(other),
              R"({"Historical":{"tokens":"WETH/USDC","token_addresses":[")" + kWeth +
                  R"(","0x0000000000000000000000000000000000000001"],"token_decimals":[18,6],"pool_address":")" + kPool +
                  R"(","fee_tier":"3000","tvl":null,"calibration_param":"MaxTvl","reversed":false}})");
    // The Custom array form is [tokens, decimals]; its field is called tokens_decimals, unlike
    // token_decimals in Historical.
    EXPECT_EQ(reread<PoolInfoKind>(R"({"Custom":["A/B",[6,18]]})"), R"({"Custom":{"tokens":"A/B","tokens_decimals":[6,18]}})");
}

TEST(SnapshotForms, PoolDescriptionReaderFaults) {
    // Splices the members after token_addresses into a Historical record, so each case varies only
    // the tail.
    const auto hist = [](std::string member) {
        return R"({"Historical":{"tokens":"WETH/USDC","token_addresses":[")" + kWeth + R"(",")" + kUsdc + R"("],)" + member + "}}";
    };
    // A decimal of 256 overflows u8, a 39-digit address has an odd digit count, the fee tier
    // cannot be a boolean, variant names are case-sensitive, reversed is required, and Custom
    // rejects the Historical spelling token_decimals.
    const std::vector<FaultCase> cases = {
        {hist(R"("token_decimals":[18,256])"), "invalid value: integer `256`, expected u8 at line 1 column 170"},
        {hist(R"("token_decimals":[18,6],"pool_address":"0x88e6a0c2ddd26feeb64f039a2c41296fcb3f564","fee_tier":1)"),
         "odd number of digits at line 1 column 228"},
        {hist(R"("token_decimals":[18,6],"pool_address":")" + kPool + R"(","fee_tier":true)"),
         "invalid type: boolean `true`, expected a number or formatted decimal string at line 1 column 245"},
        {hist(R"("token_decimals":[18,6],"pool_address":")" + kPool +
              R"(","fee_tier":1,"tvl":1,"calibration_param":"maxTvl","reversed":true)"),
         "unknown variant `maxTvl`, expected `MaxTvl` at line 1 column 279"},
        {hist(R"("token_decimals":[18,6],"pool_address":")" + kPool + R"(","fee_tier":1,"tvl":1,"calibration_param":"MaxTvl")"),
         "missing field `reversed` at line 1 column 280"},
        {R"({"Custom":{"tokens":"A/B","token_decimals":[6,18]}})", "missing field `tokens_decimals` at line 1 column 50"},
        {R"("Custom")", "invalid type: unit variant, expected newtype variant at line 1 column 8"},
        {R"({"Historic":{}})", "unknown variant `Historic`, expected `Historical` or `Custom` at line 1 column 11"},
    };
    for (const auto& c : cases) EXPECT_EQ(read_error<PoolInfoKind>(c.text), c.error) << c.text;
}

// ---- the spot oracle ------------------------------------------------------------------------------

class SpotForms : public WithMarketData {};

SpotOracle sample_oracle() {
    // Backtest mode with three tokens; every kind of price source is added below, together with
    // one path.
    SpotOracle o{sym("USDC"), ExecutionMode::Backtest, {sym("DAI"), sym("USDC"), sym("WETH")}, {}, {}};
    // The second spot is NaN, so the oracle text must carry a null.
    o.processes.emplace(pair("DAI/USDC"), CustomSpotOracle{pair("DAI/USDC"), {{1700000000, 1.0}, {1700000012, kNaN}}});
    auto runtime = *StateRuntime::instance();
    // The arguments map to chunk_size 100, max_cache 50, ignore_past true and cached_up_to 1200 in
    // the written text; data_source() needs the fixture's SetUp to have bound a source.
    RateCache cache(std::make_shared<HistoricalFetcher>(*data_source(), address(kPool)), 100, 50, true, 1200);
    // Rates are rows of time, block and rate, the last rate is NaN, and the pool info has an
    // infinite tvl.
    o.processes.emplace(pair("WETH/USDC"),
                        HistoricalSpotOracle{std::move(cache),
                                             {{UtcTime{1700000000, 0}, 1000, 2000.5}, {UtcTime{1700000012, 1500000}, 1001, kNaN}},
                                             sample_pool_info(kInf), runtime});
    // An OU process together with a seeded normal process drive this pair, with no stored data.
    o.processes.emplace(pair("WBTC/USDC"),
                        StochasticSpotOracle{CustomPoolInfo{pair("WBTC/USDC"), {8, 6}}, runtime,
                                             OUProcess{SpotProcessParams{pair("WBTC/USDC"), 30000, 30000, 0.3}, 1700000000},
                                             NormalProcess::seeded(7)});
    // DAI/WETH is priced through USDC.
    o.paths.emplace(pair("DAI/WETH"), std::vector<TokenSymbol>{sym("DAI"), sym("USDC"), sym("WETH")});
    return o;
}

TEST_F(SpotForms, EverySourceReadsBackToTheSameText) {
    const std::string text = *spot_oracle_to_json(sample_oracle());
    // rfind from position 0 tests that the text starts with this prefix; process keys come out
    // sorted, so WBTC/USDC follows DAI/USDC directly.
    EXPECT_EQ(text.rfind(R"({"numeraire":"USDC","execution_mode":"Backtest","tokens":["DAI","USDC","WETH"],)"
                         R"("processes":{"DAI/USDC":{"Custom":{"tokens":"DAI/USDC","spots_data":[[1700000000,1.0],)"
                         R"([1700000012,null]]}},"WBTC/USDC":{"Stochastic":{"info":{"Custom":)",
                         0),
              0u)
        << text;
    // The data source is written by name even though it is the in-memory one; reading binds
    // whatever data_source() returns.
    EXPECT_NE(text.find(R"("WETH/USDC":{"Historical":{"cache":{"ignore_past":true,"chunk_size":100,"max_cache":50,)"
                        R"("cached_up_to":1200,"gen":{"data_source":"LedraDataSource","pool_address":")" +
                        kPool + R"("}},"rates":[[1000,"2023-11-14T22:13:20Z",2000.5],[1001,"2023-11-14T22:13:32.001500Z",null]],)"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find(R"("runtime":"StateRuntime"})"), std::string::npos);
    EXPECT_NE(text.find(R"("paths":{"DAI/WETH":["DAI","USDC","WETH"]})"), std::string::npos);
    // Reading needs the source bound in SetUp; without it the cache cannot be rebuilt.
    auto back = spot_oracle_from_json(text);
    ASSERT_TRUE(back.has_value()) << back.error().to_string();
    // Writing the value that was read gives the same text back.
    EXPECT_EQ(*spot_oracle_to_json(*back), text);
    // Bound again to this process's objects, with no fetch in flight.
    const auto& h = std::get<HistoricalSpotOracle>(back->processes.at(pair("WETH/USDC")));
    EXPECT_EQ(h.runtime, *StateRuntime::instance());
    // The fetcher inside the cache that was read points at this process's data source, not at
    // anything named in the text.
    EXPECT_EQ(dynamic_cast<const HistoricalFetcher&>(*h.cache.gen).data_source, *data_source());
    EXPECT_FALSE(h.cache.pending_range().has_value());
    // The NaN rate and the infinite tvl both read back from null as NaN.
    EXPECT_TRUE(std::isnan(h.rates.at(1).exchange_rate) && std::isnan(h.info.tvl));
}

TEST_F(SpotForms, ReadingRules) {
    const std::string custom = R"({"Custom":{"tokens":"A/B","spots_data":[]}})";
    // Builds an oracle text around a processes object and an execution mode given as raw JSON.
    const auto oracle = [&](std::string processes, std::string mode = R"("Simulation")") {
        return R"({"numeraire":"B","execution_mode":)" + mode + R"(,"tokens":[],"processes":)" + processes +
               R"(,"paths":{}})";
    };
    // A pair given twice keeps the later source; both forms of the execution mode read.
    auto twice = spot_oracle_from_json(oracle(R"({"A/B":)" + custom + R"(,"A/B":{"Custom":{"tokens":"A/B","spots_data":[[1,2]]}}})"));
    ASSERT_TRUE(twice.has_value()) << twice.error().to_string();
    EXPECT_EQ(std::get<CustomSpotOracle>(twice->processes.at(pair("A/B"))).spots_data.size(), 1u);
    // The execution mode reads from the object form {"Backtest": null} as well as from a plain
    // string.
    EXPECT_EQ(spot_oracle_from_json(oracle("{}", R"({"Backtest": null})"))->execution_mode, ExecutionMode::Backtest);

    // Pairs need a slash and two different tokens; a mode object must hold null; a source must be
    // a tagged object with one variant; the runtime must be a string; every field is required, and
    // the array form needs all five elements.
    const std::vector<FaultCase> cases = {
        {oracle(R"({"ETH":)" + custom + "}"), "ETH is not a valid token pair at line 1 column 77"},
        {oracle(R"({"ETH/ETH":)" + custom + "}"), "Tokens in token pair ETH/ETH cannot be the same at line 1 column 81"},
        {oracle("{}", R"({"Backtest": 1})"), "invalid type: integer `1`, expected unit at line 1 column 48"},
        {oracle("{}", R"("backtest")"), "unknown variant `backtest`, expected `Simulation` or `Backtest` at line 1 column 44"},
        {oracle(R"({"A/B":"Custom"})"), "invalid type: unit variant, expected newtype variant at line 1 column 86"},
        {oracle(R"({"A/B":{"Custom":{"tokens":"A/B","spots_data":[]},"Historical":{}}})"),
         "expected value at line 1 column 120"},
        {oracle(R"({"A/B":{"Custom":{"tokens":"A/B","spots_data":[[1,"2"]]}}})"),
         "invalid type: string \"2\", expected f64 at line 1 column 124"},
        {oracle(R"({"A/B":{"Stochastic":{"info":{"Custom":["A/B",[1,1]]},"runtime":null}}})"),
         "invalid type: null, expected a string at line 1 column 139"},
        {R"({"numeraire":"B","execution_mode":"Simulation","tokens":[],"processes":{}})",
         "missing field `paths` at line 1 column 74"},
        {R"(["B","Simulation",[],{}])", "invalid length 4, expected struct SpotOracle with 5 elements at line 1 column 24"},
    };
    for (const auto& c : cases) EXPECT_EQ(read_error<SpotOracle>(c.text), c.error) << c.text;
    // Any text stands for the runtime.
    EXPECT_EQ(read_error<SpotOracle>(oracle(
                  R"({"A/B":{"Stochastic":{"info":{"Custom":["A/B",[1,1]]},"runtime":"","process":)"
                  R"({"OU":[["A/B",1,1,1],0]},"normal_process":[[1,1],[0,1],true]}}})")),
              "read");
}

TEST(SnapshotForms, ACacheNeedsTheMarketDataSource) {
    // Only while this guard lives are LEDRA_CONFIG and the source factory missing; both come back
    // at the end of the test.
    NoMarketData none;
    const std::string cache = R"({"ignore_past":false,"chunk_size":1,"max_cache":1,"cached_up_to":-4,)"
                              R"("gen":{"data_source":"x","pool_address":")" + kPool + R"("}})";
    // The negative cached_up_to is read without error; the failure comes at column 92, the end of
    // the data_source value, where the reader tries to bind a source.
    EXPECT_EQ(read_error<RateCache>(cache),
              "Environment variable LEDRA_CONFIG: environment variable not found at line 1 column 92");
}

TEST_F(SpotForms, DebugFormsShowEverySourceWhole) {
    // Each part is looked for with find, so this checks what the text contains, not the order of
    // the parts.
    const std::string text = spot_oracle_debug(sample_oracle());
    // NaN and infinity appear in the debug text, unlike in JSON, and the fee tier appears in its
    // BigDecimal form.
    for (const std::string& part : {
             std::string(R"(quote: TokenSymbol(ArcStr("USDC")) }: Custom(CustomSpotOracle { tokens: )"),
             std::string(R"(spots_data: [(1700000000, 1.0), (1700000012, NaN)] }))"),
             "Historical(HistoricalSpotOracle { cache: Cache { ignore_past: true, chunk_size: 100, max_cache: 50, "
             "cached_up_to: 1200, current_task: None, gen: HistoricalFetcher { data_source: LedraDataSource\n, "
             "pool_address: EthAddress(ArcStr(\"" + kPool + "\")) } }, rates: ExchangeRates([UniswapV3PoolExchangeRateRowData { "
             "timestamp: 2023-11-14T22:13:20Z, block_number: 1000, exchange_rate: 2000.5 }, ",
             std::string("token_decimals: Pair(18, 6), "),
             std::string("fee_tier: BigDecimal(sign=Plus, scale=0, digits=[500]), tvl: inf, calibration_param: MaxTvl, "
                         "reversed: true }, runtime: StateRuntime })"),
             std::string("Stochastic(StochasticSpotOracle { info: Custom(CustomPoolInfo { tokens: "),
             std::string("tokens_decimals: Pair(8, 6) }), runtime: StateRuntime, process: OU(OUProcess { config: "
                         "OUProcessConfig { pair: "),
             std::string("s0: 30000.0, mean: 30000.0, vol: 0.3 }, current_timestamp: 1700000000 }), normal_process: "
                         "NormalProcess { rng: Lcg128Xsl64 { state: "),
             std::string("use_antithetic_variates: true } })"),
         })
        EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
}

TEST(SnapshotForms, ClockDebugForms) {
    // A missing stop block is shown as None and a present one as Some(9).
    EXPECT_EQ((SimulationTime{5, std::nullopt, SimulationBlockProvider{}}).debug(),
              "SimulationTime { start_block: 5, stop_block: None, block_provider: Simulation(SimulationBlockProvider) }");
    LedraBlockProvider fetched;
    fetched.cache = {{7, UtcTime{1700000000, 0}}};
    EXPECT_EQ((SimulationTime{7, 9, fetched}).debug(),
              "SimulationTime { start_block: 7, stop_block: Some(9), block_provider: "
              "Ledra(LedraBlockProvider { cache: [(7, 2023-11-14T22:13:20Z)] }) }");
}

// ---- the shared state ------------------------------------------------------------------------------

// The run parameters are the metric language's; this binary stands in with a record of its own.
struct TestParameters final : RunParameters {
    // The whole record is one string, read and written as a JSON string.
    std::string text;
};

void install_test_parameters() {
    // Must run before any shared state is read, because the "parameters" member can be read and
    // written only through the form installed here.
    install_run_parameters_form(
        {[](serde::Reader& r) -> serde::Res<std::shared_ptr<const RunParameters>> {
             auto p = std::make_shared<TestParameters>();
             ORV_TRY_VOID(serde::read_value(r, p->text));
             return std::shared_ptr<const RunParameters>(std::move(p));
         },
         [](serde::Writer& w, const RunParameters& p) -> serde::Status {
             // The reference dynamic_cast throws std::bad_cast if the parameters are not
             // TestParameters.
             return w.write_str(dynamic_cast<const TestParameters&>(p).text);
         }});
}

// client is raw text spliced after the runtime: empty leaves out ledra_client, otherwise it starts
// with a comma; runtime is raw JSON, so "null" can be given.
std::string shared_text(std::string client, std::string runtime = R"("StateRuntime")") {
    return R"({"address_book":{"agent_addrs":{},"wallets":{}},"protocol_states":{},"protocols":{},"runtime":)" +
           runtime + client + R"(,"parameters":"p","spot_oracle":{"numeraire":"USDC","execution_mode":"Simulation",)"
           R"("tokens":[],"processes":{},"paths":{}}})";
}

TEST(SnapshotForms, SharedStateBindsTheProcessObjects) {
    install_test_parameters();
    // Kept in an optional so that the environment can be restored halfway through, before a source
    // is installed.
    std::optional<NoMarketData> none(std::in_place);
    // Without market data: no client, or a null one, reads; naming one needs the client.
    const std::string plain = shared_text(R"(,"ledra_client":null)");
    auto read = shared_state_from_json(plain);
    ASSERT_TRUE(read.has_value()) << read.error().to_string();
    EXPECT_EQ(*shared_state_to_json(*read), plain);
    // With no ledra_client field at all, the state reads with no client.
    EXPECT_FALSE(shared_state_from_json(shared_text(""))->ledra_client);
    // Naming a client makes the reader bind one, which fails while LEDRA_CONFIG and the factory
    // are missing.
    EXPECT_EQ(shared_state_from_json(shared_text(R"(,"ledra_client":"LedraDataSource")")).error().to_string(),
              "Environment variable LEDRA_CONFIG: environment variable not found at line 1 column 141");
    EXPECT_EQ(shared_state_from_json(shared_text(R"(,"ledra_client":3)")).error().to_string(),
              "invalid type: integer `3`, expected a string at line 1 column 125");
    // Any text stands for the runtime; null does not.
    EXPECT_EQ(shared_state_from_json(shared_text("", R"("x")"))->runtime, *StateRuntime::instance());
    EXPECT_EQ(shared_state_from_json(shared_text("", "null")).error().to_string(),
              "invalid type: null, expected a string at line 1 column 98");
    // The first missing member is reported, at the point where the object closes.
    EXPECT_EQ(shared_state_from_json(R"({"address_book":{"agent_addrs":{},"wallets":{}}})").error().to_string(),
              "missing field `protocol_states` at line 1 column 48");

    // Puts LEDRA_CONFIG back, then installs the in-memory source the same way as
    // WithMarketData::SetUp.
    none.reset();
    set_market_data_source_factory([](const std::string&) -> Result<SharedDataSource, SimulatorError> {
        return SharedDataSource(std::make_shared<InMemoryMarketDataSource>());
    });
    ASSERT_TRUE(data_source_with_config("unused.toml").has_value());
    const std::string with_client = shared_text(R"(,"ledra_client":"LedraDataSource")");
    auto bound = shared_state_from_json(with_client);
    ASSERT_TRUE(bound.has_value()) << bound.error().to_string();
    // The client that was read is the bound source, and it writes back under the same name.
    EXPECT_EQ(bound->ledra_client, *data_source());
    EXPECT_EQ(*shared_state_to_json(*bound), with_client);
    // This test uses no fixture, so it clears the factory and the market data state itself.
    set_market_data_source_factory(nullptr);
    MarketDataTesting::reset();
}

// ---- wallets ---------------------------------------------------------------------------------------

TEST(SnapshotForms, DerivedTokenIdsTravelAsEntriesInJson) {
    Wallet w(*SimpleIdentifier::create("alice"));
    // Keys are pairs of strings; a key with no ids is kept as well.
    w.mapping_token_ids[TokenIdKey{"7", "pool"}] = {"7_1", "7_2"};
    w.mapping_token_ids[TokenIdKey{"3", "pool"}] = {};
    const std::string text = *wallet_to_json(w);
    // In JSON the map becomes an array of [key, ids] entries with each key as a two-element array,
    // in key order, so "3" comes before "7".
    EXPECT_NE(text.find(R"("mapping_token_ids":[[["3","pool"],[]],[["7","pool"],["7_1","7_2"]]])"), std::string::npos)
        << text;
    EXPECT_EQ(*wallet_from_json(text), w);
    // MessagePack keeps the map with the pairs as keys; both forms read from either source.
    const std::string bytes = wallet_to_msgpack(w);
    EXPECT_NE(bytes.find("\xb1mapping_token_ids\x82\x92\xa1\x33\xa4pool\x90"), std::string::npos);
    EXPECT_EQ(*wallet_from_msgpack(bytes), w);
    const std::string empty = R"({"holdings":{},"tokens_metadata":{},"erc721_tokens":[],"agent_name":"a",)";
    // An empty JSON object is also accepted for mapping_token_ids.
    EXPECT_TRUE(wallet_from_json(empty + R"("mapping_token_ids":{},"user_metadata_store":{}})").has_value());
    // In the object form a key must be a pair, so the plain string "x" is rejected at the point
    // where it ends, column 96.
    EXPECT_EQ(wallet_from_json(empty + R"("mapping_token_ids":{"x":[]},"user_metadata_store":{}})").error().to_string(),
              "invalid type: string \"x\", expected a tuple of size 2 at line 1 column 96");
}

}  // namespace
}  // namespace orv::sim
