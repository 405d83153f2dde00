// The stored records of the pool's historical transaction generator (generator, cache, loader and
// the queue of recorded requests) and the reading errors of the raw pool action they carry.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

#include "sim/market_data/in_memory_source.hpp"
#include "sim/request/tx_request_serde.hpp"
#include "test_forms_support.hpp"
#include "uniswap_v3/actions/raw_action.hpp"
#include "uniswap_v3/generators/records.hpp"
#include "uniswap_v3/register.hpp"

namespace orv::univ3 {
namespace {

using namespace forms_test;

// Pool address used as the request protocol, the loader name and the loader pool address; it is 40
// hex digits after 0x, so it passes both address parsers.
const char* const kPool = "0xabababababababababababababababababababab";

// Unwraps the parse result with value(), so callers pass only literal text known to parse.
sim::BigDecimal decimal(std::string_view text) { return sim::parse_decimal(text).value(); }

// Builds a replay request for a zero-for-one swap of the given signed amount, with no sender
// override and no price limit. The sender is forty '1' digits and the order is 0.0; the JSON in
// the first test shows the two empty optionals left out of the written args.
sim::TxRequest swap_request(std::string_view amount) {
    return sim::TxRequest(IdentifierOrAddr(*EthAddress::create(kPool)), ArcStr("replay"),
                          *sim::EthAddr::parse("0x" + std::string(40, '1')), 0.0,
                          std::make_unique<RawUniswapV3Action>(RawSwap{
                              std::nullopt, true, config::SimInt<256>{*I256::parse(amount)}, std::nullopt}));
}

// Each test gets a fresh in-memory market data source, installed as the process-wide source
// through the factory.
class GeneratorForms : public ::testing::Test {
protected:
    void SetUp() override {
        // Registers the pool's types before any request that carries a pool action is written or
        // read.
        register_uniswap_v3_types();
        source = std::make_shared<sim::InMemoryMarketDataSource>();
        // Reset runs here and again in TearDown, so no test can see a source built for another
        // test.
        sim::MarketDataTesting::reset();
        std::shared_ptr<const sim::MarketDataSource> s = source;
        // The factory ignores the config path and always returns the same shared source. That is
        // why readers below can compare the loader's source pointer with the fixture's own.
        sim::set_market_data_source_factory(
            [s](const std::string&) -> Result<sim::SharedDataSource, sim::CoreError> { return sim::SharedDataSource(s); });
        // Makes the factory run once up front; a failure here stops the test in SetUp.
        ASSERT_TRUE(sim::data_source_with_config("unused.toml"));
    }
    void TearDown() override {
        // Clears the factory so that a later test without this fixture finds no source installed.
        sim::set_market_data_source_factory(nullptr);
        sim::MarketDataTesting::reset();
    }

    // Fixture record: factors 0.5, 1e-18 and 1e6, and two queued requests, the second at trace
    // index 0 with a negative amount. The loader's source is null because writing goes by the
    // source's name, and reading binds the current source.
    HistoricalGeneratorRecord generator() const {
        HistoricalLoaderRecord loader{nullptr, IdentifierOrAddr(*EthAddress::create(kPool)), *sim::EthAddr::parse(kPool),
                                      decimal("0.5"), decimal("1e-18"), decimal("1000000")};
        // Cache settings in order: ignore_past true, chunk_size 1000, max_cache 5000, cached_up_to
        // 17000100, matching the keys of the expected JSON.
        HistoricalGeneratorRecord g{*SimpleIdentifier::create("replay"), HistoricalCacheRecord{true, 1000, 5000, 17000100, loader}, {}};
        g.values.push_back(QueuedRequest{17000000, 3, swap_request("5")});
        g.values.push_back(QueuedRequest{17000002, 0, swap_request("-7")});
        return g;
    }

    std::shared_ptr<sim::InMemoryMarketDataSource> source;
};

// Renders every stored field except the loader's source, so comparing two renderings ignores the
// source pointer, which the tests check on their own. std::to_string turns booleans into 0 or 1,
// so ignore_past shows as 1 or 0.
std::string show(const HistoricalGeneratorRecord& g) {
    std::string out(g.id.as_str());
    const HistoricalCacheRecord& c = g.cache;
    out += " cache(" + std::to_string(c.ignore_past) + "," + std::to_string(c.chunk_size) + "," + std::to_string(c.max_cache) +
           "," + std::to_string(c.cached_up_to) + ") loader(" + c.gen.name.to_string() + "," + c.gen.pool_address.to_lower_hex() +
           "," + c.gen.factor.to_string() + "," + c.gen.factor0.to_string() + "," + c.gen.factor1.to_string() + ")";
    for (const QueuedRequest& q : g.values)
        out += " [" + std::to_string(q.block) + "," + std::to_string(q.trace_index) + "," + q.request.debug() + "]";
    return out;
}

// Writing must give this exact compact text, and reading it back must bind the loader to the
// fixture's source.
TEST_F(GeneratorForms, WrittenFormReadsBackWithTheProcessWideSource) {
    const HistoricalGeneratorRecord g = generator();
    // factor0 was parsed from "1e-18" but is written as "1E-18". The source is written as a name
    // and not as data. Each queue entry is a three-element array of block, trace index and
    // request.
    const std::string json = generator_to_json(g).value();
    EXPECT_EQ(json,
              R"({"id":"replay","cache":{"ignore_past":true,"chunk_size":1000,"max_cache":5000,"cached_up_to":17000100,)"
              R"("gen":{"source":"LedraDataSource","name":"0xabababababababababababababababababababab",)"
              R"("pool_address":"0xabababababababababababababababababababab","factor":"0.5","factor0":"1E-18","factor1":"1000000"}},)"
              R"("values":[[17000000,3,{"protocol":"0xabababababababababababababababababababab","source":"replay",)"
              R"("sender":"0x1111111111111111111111111111111111111111","order":0.0,"payload":{"RawUniswapV3Action":)"
              R"({"name":"raw_swap","args":{"zero_for_one":true,"amount_specified":"5"}}}}],)"
              R"([17000002,0,{"protocol":"0xabababababababababababababababababababab","source":"replay",)"
              R"("sender":"0x1111111111111111111111111111111111111111","order":0.0,"payload":{"RawUniswapV3Action":)"
              R"({"name":"raw_swap","args":{"zero_for_one":true,"amount_specified":"-7"}}}}]]})");
    // Compact and pretty text must both read back to the same rendering.
    for (bool pretty : {false, true}) {
        auto back = generator_from_json(generator_to_json(g, pretty).value());
        ASSERT_TRUE(back) << back.error().to_string();
        EXPECT_EQ(show(*back), show(g));
        EXPECT_EQ(back->cache.gen.source, source) << "bound to the process-wide source";
    }

    // Whatever the snapshot says of the source, the loader takes the current one; an empty queue
    // stays empty.
    HistoricalGeneratorRecord idle = g;
    idle.values.clear();
    std::string text = generator_to_json(idle).value();
    // 15 is the length of the written source name, so only that string is replaced and the JSON
    // stays well formed.
    text.replace(text.find("LedraDataSource"), 15, "elsewhere");
    auto back = generator_from_json(text);
    ASSERT_TRUE(back) << back.error().to_string();
    EXPECT_TRUE(back->values.empty());
    EXPECT_EQ(back->cache.gen.source, source);
}

// Factors are read as exact decimals from JSON strings or JSON numbers. Other JSON types are
// refused, and so are NaN and infinity coming from binary input.
TEST_F(GeneratorForms, FactorsAreExactDecimals) {
    // Gives the value's text on success and "error: " plus the message on failure, so successes
    // and failures share one table.
    const auto read = [](std::string_view json) {
        return outcome(from_json<Form<sim::BigDecimal>, sim::BigDecimal>(json), [](const sim::BigDecimal& d) { return d.to_string(); });
    };
    struct Case {
        const char* json;
        const char* outcome;
    };
    // A bare number goes through a double first: JSON 0.1 reads as the exact binary value of the
    // double, while the string "0.1" stays exact. Strings keep trailing zeros ("1.50"), and
    // exponent text is written with an upper-case E.
    const Case cases[] = {
        {R"("0.5")", "0.5"},
        {"0.5", "0.5"},
        {"3", "3"},
        {"-12", "-12"},
        {"0.1", "0.1000000000000000055511151231257827021181583404541015625"},
        {"1e20", "100000000000000000000"},
        {R"("123456789012345678901234567890.123456789")", "123456789012345678901234567890.123456789"},
        {R"("1.50")", "1.50"},
        {R"("2.5e-9")", "2.5E-9"},
        {R"("")", "error: Failed to parse empty string at line 1 column 2"},
        {R"("abc")", "error: invalid digit found in string at line 1 column 5"},
        {"true", "error: invalid type: boolean `true`, expected a number or formatted decimal string at line 1 column 4"},
        {"[1]", "error: invalid type: sequence, expected a number or formatted decimal string at line 1 column 3"},
    };
    // The JSON text is streamed with each failure so the failing case can be found.
    for (const Case& c : cases) EXPECT_EQ(read(c.json), c.outcome) << c.json;
    // A text written reads back to the same decimal.
    for (const char* t : {"0.5", "1E-18", "1e+16", "-0.000001"})
        EXPECT_EQ(read(to_json<Form<sim::BigDecimal>>(decimal(t))), decimal(t).to_string()) << t;
    // A double NaN encoded as MessagePack must be refused when read as a decimal, with the message
    // "NaN".
    EXPECT_EQ(outcome(from_msgpack<Form<sim::BigDecimal>, sim::BigDecimal>(to_msgpack<Form<double>>(NAN)),
                      [](const sim::BigDecimal& d) { return d.to_string(); }),
              "error: NaN");
    // Negative infinity is refused with "Infinite" and not with its sign.
    EXPECT_EQ(outcome(from_msgpack<Form<sim::BigDecimal>, sim::BigDecimal>(to_msgpack<Form<double>>(-INFINITY)),
                      [](const sim::BigDecimal& d) { return d.to_string(); }),
              "error: Infinite");
}

TEST_F(GeneratorForms, ReadingErrors) {
    // The loader object is left unclosed so cases can append "}" or extra text. Its pool_address
    // has no 0x prefix and factor0 is a bare number, and both are accepted.
    const std::string loader =
        R"({"source":"LedraDataSource","name":"pool","pool_address":"abababababababababababababababababababab","factor":"1","factor0":1,"factor1":"1")";
    // Closes the loader and then the cache. cached_up_to is -5, which reads as 0, as the first
    // generator case shows with "cache(0,10,20,0)".
    const std::string cache = R"({"ignore_past":false,"chunk_size":10,"max_cache":20,"cached_up_to":-5,"gen":)" + loader + "}}";
    // A burn request sent to the identifier "pool", with order given as the integer 1; the debug
    // text shows it as 1.0.
    const std::string request = R"({"protocol":"pool","source":"s","sender":"0x1111111111111111111111111111111111111111","order":1,)"
                                R"("payload":{"RawUniswapV3Action":{"name":"raw_burn","args":{"tick_lower":-60,"tick_upper":60,"amount":"5"}}}})";
    const auto generator = [](std::string_view json) {
        return outcome(generator_from_json(json), [](const HistoricalGeneratorRecord& g) { return "read " + show(g); });
    };
    // Reads just the cache record inside a full JSON document; errors come back without the
    // "error: " prefix that outcome() adds.
    const auto cache_reader = [](std::string_view json) {
        std::optional<HistoricalCacheRecord> out;
        auto st = serde::read_json_document(json, [&](serde::Reader& r) -> serde::Status {
            out.emplace(ORV_TRY(read_cache_record(r)));
            return {};
        });
        return st ? "read" : st.error().to_string();
    };
    const auto loader_reader = [](std::string_view json) {
        std::optional<HistoricalLoaderRecord> out;
        auto st = serde::read_json_document(json, [&](serde::Reader& r) -> serde::Status {
            out.emplace(ORV_TRY(read_loader_record(r)));
            return {};
        });
        return st ? "read" : st.error().to_string();
    };
    // Replaces the first occurrence of from; every call site passes text that is present in the
    // input.
    const auto swap = [](std::string text, std::string_view from, std::string_view to) {
        text.replace(text.find(from), from.size(), to);
        return text;
    };
    struct Case {
        std::function<std::string(std::string_view)> read;
        std::string json;
        const char* outcome;
    };
    // The column numbers count from the composed strings, so editing loader, cache or request
    // above shifts every expected column that follows. The generator also reads as a positional
    // array of id, cache and values, and an empty values array leaves the queue empty.
    const Case cases[] = {
        {generator, R"({"id":"g","cache":)" + cache + R"(,"values":[[5,1,)" + request + "]]}",
         "read g cache(0,10,20,0) loader(pool,0xabababababababababababababababababababab,1,1,1) [5,1,TxRequest { protocol: "
         "Identifier(Identifier(ArcStr(\"pool\"))), source: ArcStr(\"s\"), sender: EthAddr(0x1111111111111111111111111111111111111111), "
         "order: 1.0, payload: RawBurn(RawBurn { from: None, tick: PrefixTick { tick_lower: SimInt(-60), tick_upper: SimInt(60) }, "
         "amount: SimUint(5) }) }]"},
        {generator, R"(["g",)" + cache + ",[]]", "read g cache(0,10,20,0) loader(pool,0xabababababababababababababababababababab,1,1,1)"},
        {generator, "[]", "error: invalid length 0, expected struct LedraHistoricalGenerator with 3 elements at line 1 column 2"},
        {generator, R"(["g",)" + cache + "]",
         "error: invalid length 2, expected struct LedraHistoricalGenerator with 3 elements at line 1 column 222"},
        {generator, "7", "error: invalid type: integer `7`, expected struct LedraHistoricalGenerator at line 1 column 1"},
        {generator, R"({"id":"1x"})", "error: [0]: does not match pattern /^[a-zA-Z_][a-zA-Z0-9_]*$/\n at line 1 column 10"},
        {generator, R"({"id":"g","cache":)" + cache + "}", "error: missing field `values` at line 1 column 235"},
        {generator, R"({"id":"g","cache":)" + cache + R"(,"values":[[5,1]]})", "error: invalid length 2, expected a tuple of size 3 at line 1 column 250"},
        {generator, R"({"id":"g","cache":)" + cache + R"(,"values":[[5,-1,)" + request + "]]}", "error: invalid value: integer `-1`, expected u32 at line 1 column 250"},
        {generator, R"({"id":"g","cache":)" + cache + R"(,"values":{}})", "error: invalid type: map, expected a sequence at line 1 column 246"},
        {cache_reader, cache, "read"},
        {cache_reader, R"([false,10,20,5])", "invalid length 4, expected struct Cache with 5 elements at line 1 column 15"},
        {cache_reader, R"("c")", R"(invalid type: string "c", expected struct Cache at line 1 column 3)"},
        {cache_reader, swap(cache, R"("cached_up_to":-5)", R"("cached_up_to":1.5)"),
         "invalid type: floating point `1.5`, expected integer with support for saturating semantics at line 1 column 70"},
        {cache_reader, swap(cache, R"("chunk_size":10)", R"("chunk_size":-10)"), "invalid value: integer `-10`, expected u64 at line 1 column 37"},
        {loader_reader, loader + "}", "read"},
        {loader_reader, R"(["s","pool","abababababababababababababababababababab","1","1"])",
         "invalid length 5, expected struct HistoricalLoader with 6 elements at line 1 column 63"},
        {loader_reader, "null", "invalid type: null, expected struct HistoricalLoader at line 1 column 4"},
        {loader_reader, swap(loader, R"(,"factor1":"1")", "") + "}", "missing field `factor1` at line 1 column 125"},
        {loader_reader, swap(swap(loader, R"(,"factor1":"1")", ""), R"("factor":"1",)", "") + "}", "missing field `factor` at line 1 column 112"},
        {loader_reader, swap(loader, R"("abababababababababababababababababababab")", R"("0xabab")") + "}", "invalid string length at line 1 column 65"},
        {loader_reader, swap(loader, R"("abababababababababababababababababababab")", "[1,2]") + "}", "invalid length 2, expected exactly 20 bytes at line 1 column 62"},
        {loader_reader, swap(loader, R"("abababababababababababababababababababab")", "5") + "}",
         "invalid type: integer `5`, expected 20 bytes, represented as a hex string of length 40, an array of u8, or raw bytes "
         "at line 1 column 58"},
        {loader_reader, swap(loader, R"("name":"pool")", R"("name":"0x12")") + "}",
         "The address 0x12 should be a valid crypto address (^0x[0-9a-fA-F]{40}$) at line 1 column 41"},
        {loader_reader, swap(loader, R"("source":"LedraDataSource")", R"("source":1)") + "}", "invalid type: integer `1`, expected a string at line 1 column 11"},
        {loader_reader, swap(loader, R"("factor":"1")", R"("factor":"x")") + "}", "invalid digit found in string at line 1 column 112"},
    };
    // Each case runs its own reader, so generator, cache and loader errors share one loop.
    for (const Case& c : cases) EXPECT_EQ(c.read(c.json), c.outcome) << c.json;
}

// With no factory installed and the config variable unset, reading fails at the loader's source,
// even though writing succeeded.
TEST_F(GeneratorForms, ALoaderWithoutAMarketDataSourceIsUnreadable) {
    // Written while the fixture's factory is still installed; the loader's null source does not
    // stop writing.
    const std::string text = generator_to_json(generator()).value();
    sim::set_market_data_source_factory(nullptr);
    // Drops any source already built, so reading has to build a new one and finds no way to do so.
    sim::MarketDataTesting::reset();
    const char* saved = std::getenv("LEDRA_CONFIG");
    // getenv's pointer may not stay valid after unsetenv or setenv, so the value is copied before
    // the variable is removed.
    const std::string keep = saved ? saved : "";
    unsetenv("LEDRA_CONFIG");
    auto back = generator_from_json(text);
    // Restored before the assertions, because ASSERT_FALSE returns early and would otherwise leave
    // the variable unset for later tests.
    if (saved) setenv("LEDRA_CONFIG", keep.c_str(), 1);
    ASSERT_FALSE(back);
    EXPECT_EQ(back.error().to_string(), "Environment variable LEDRA_CONFIG: environment variable not found at line 1 column 135");
}

// The raw action a recorded request carries: adjacently tagged by "name" and "args".
TEST(FormsRawAction, ReadingErrors) {
    // Reads into a default action and returns its debug text on success or the bare error text on
    // failure.
    const auto read = [](std::string_view json) {
        RawUniswapV3Action out;
        auto st = serde::read_json_document(json, [&](serde::Reader& r) { return read_raw_action(r, out); });
        return st ? out.debug() : st.error().to_string();
    };
    struct Case {
        const char* json;
        const char* outcome;
    };
    // The name may also be a variant index (1 is raw_burn, of four variants), and a two-element
    // array of name and args is accepted. Args given as a JSON sequence are refused for every
    // variant.
    const Case cases[] = {
        {R"({"name": 1, "args": {"tick_lower": -60, "tick_upper": 60, "amount": "5"}})", "RawBurn(RawBurn { from: None, tick: PrefixTick { tick_lower: SimInt(-60), tick_upper: SimInt(60) }, amount: SimUint(5) })"},
        {R"(["raw_swap", {"zero_for_one": false, "amount_specified": "5"}])", "RawSwap(RawSwap { from: None, zero_for_one: false, amount_specified: SimInt(5), sqrt_price_limit_x96: None })"},
        {"7", "invalid type: integer `7`, expected adjacently tagged enum RawUniswapV3Action"},
        {R"({"name": 4, "args": {}})", "invalid value: integer `4`, expected variant index 0 <= i < 4"},
        {R"({"name": true, "args": {}})", "invalid type: boolean `true`, expected variant identifier"},
        {R"({"name": "raw_trade", "args": {}})", "unknown variant `raw_trade`, expected one of `raw_mint`, `raw_burn`, `raw_swap`, `raw_collect`"},
        {R"({"name": "raw_mint"})", "missing field `args`"},
        {R"({"args": {}})", "missing field `name`"},
        {R"({"name": "raw_mint", "args": 5})", "invalid type: integer `5`, expected struct variant RawUniswapV3Action::RawMint"},
        {R"({"name": "raw_burn", "args": []})", "invalid type: sequence, expected struct variant RawUniswapV3Action::RawBurn"},
        {R"({"name": "raw_swap", "args": "x"})", R"(invalid type: string "x", expected struct variant RawUniswapV3Action::RawSwap)"},
        // Arguments as a sequence are the positional form of binary sources only, for every
        // action the swap included.
        {R"({"name": "raw_swap", "args": [null, true, "5"]})", "invalid type: sequence, expected struct variant RawUniswapV3Action::RawSwap"},
        {R"(["raw_swap", [null, true, "5"]])", "invalid type: sequence, expected struct variant RawUniswapV3Action::RawSwap"},
        {R"({"name": "raw_collect", "args": null})", "invalid type: null, expected struct variant RawUniswapV3Action::RawCollect"},
    };
    // Each failing case is reported with its input.
    for (const Case& c : cases) EXPECT_EQ(read(c.json), c.outcome) << c.json;
}

}  // namespace
}  // namespace orv::univ3
