// The SQL of the Uniswap v3 queries, held to Jinja2: every case of the table
// (scripts/gen_univ3_query_cases.py) builds its context with the query's own code, which must be
// the context the table was rendered with, and renders to Jinja2's text byte for byte.
#include <gtest/gtest.h>

#include "ledra/access/sql_template.hpp"
#include "ledra/decode/pool_abi.hpp"
#include "ledra/queries/uniswap_v3_exchange_rate.hpp"
#include "ledra/queries/uniswap_v3_liquidity_positions.hpp"
#include "ledra/queries/uniswap_v3_pool_calls.hpp"
#include "ledra/queries/uniswap_v3_pool_info.hpp"
#include "ledra/queries/uniswap_v3_pool_slot0.hpp"
#include "ledra/queries/uniswap_v3_token_pair_pools.hpp"
#include "queries_univ3_util.hpp"

namespace orv::ledra {
namespace {

using namespace test;

// The request whose templates a case renders, paired with the context the query's own code built
// from the case's args. The pointer refers to one of the static request objects and is never
// owned.
struct Built {
    const SqlRequest* request = nullptr;
    serde::Object context;
};

// Chooses the context builder by the case's query name and feeds it the args as the query would.
// arg dereferences find's result unchecked, so every key it asks for must be in args, and text
// requires that value to be a string.
Built build(const std::string& query, const serde::Object& args) {
    auto arg = [&](const char* k) -> const serde::Value& { return args.find(k)->second; };
    auto text = [&](const char* k) { return *arg(k).get<std::string>(); };
    // Token pair pools returns before contract is read, because its args carry tokens and no
    // contract.
    if (query == "uniswap_v3_token_pair_pools") {
        std::optional<TokenDescriptor> token1;
        // A null token1 leaves the optional empty, so the context is built for token0 alone.
        if (!arg("token1").is_null()) token1 = TokenDescriptor::from_text(text("token1"));
        return {&kUniswapV3TokenPairPoolsRequest,
                uniswap_v3_token_pair_pools_context(TokenDescriptor::from_text(text("token0")), token1)};
    }
    const sim::EthAddr contract = addr(text("contract"));
    if (query == "uniswap_v3_pool_info") return {&kUniswapV3PoolInfoRequest, uniswap_v3_pool_info_context(contract)};
    // Slot0 takes the optional point as it is, so a null "at" stays none. Liquidity positions
    // below dereferences it, so its cases must carry an "at".
    if (query == "uniswap_v3_pool_slot0_data")
        return {&kUniswapV3PoolSlot0DataRequest, uniswap_v3_pool_slot0_data_context(contract, point(arg("at")))};
    if (query == "uniswap_v3_pool_liquidity_positions")
        return {&kUniswapV3PoolLiquidityPositionsRequest,
                uniswap_v3_pool_liquidity_positions_context(contract, *point(arg("at")))};
    // Both remaining queries need a begin, while end may be null and stays an empty optional.
    const auto begin = *point(arg("begin"));
    const auto end = point(arg("end"));
    if (query == "uniswap_v3_pool_exchange_rate")
        return {&kUniswapV3PoolExchangeRateRequest,
                uniswap_v3_pool_exchange_rate_context(contract, begin, end, opt_u32(arg("limit")), opt_u32(arg("offset")))};
    // Any name not matched above ends here: the expectation reports it, but a pool-calls context
    // is still built and returned.
    EXPECT_EQ(query, "uniswap_v3_pool_calls");
    auto abi = uniswap_v3_pool_abi();
    return {&kUniswapV3PoolCallsRequest, uniswap_v3_pool_calls_context(*abi, contract, begin, end,
                                                                       opt_u32(arg("limit")), opt_u32(arg("offset")))};
}

// For each case, the context built by the query's code must equal the table's context. The
// StarRocks template, rendered with that context under a pool of the case's provider, must then
// give the expected text, or fail with the unsupported-provider cause when the case has no "text".
TEST(LedraUniswapV3Templates, AgreeWithJinjaOnTheTable) {
    const serde::Value cases = load_fixture("queries_univ3_templates.json");
    const auto* list = cases.get<serde::Array>();
    ASSERT_TRUE(list && !list->empty());
    for (const serde::Value& c : *list) {
        const std::string& query = text_member(c, "query");
        SCOPED_TRACE(query + ": " + text_member(c, "name"));
        Built built = build(query, *member(c, "args").get<serde::Object>());
        // Compared before rendering, because the context is moved into the render below.
        EXPECT_EQ(serde::Value(built.context), member(c, "context"));

        TemplateEngine engine;
        ASSERT_TRUE(engine.add_template("template.sql", built.request->starrocks_template));
        EXPECT_EQ(built.request->postgres_template, "");  // StarRocks only
        // The version is fixed at "3.2" and only the provider comes from the case; the error
        // branch below depends on that provider alone.
        const DbPool pool = offline_pool(true, "analytics", DBVersion{text_member(c, "provider"), "3.2"});
        auto rendered = render_with_db_context(engine, pool, std::move(built.context));
        const auto& expect = *member(c, "expect").get<serde::Object>();
        if (auto it = expect.find("text"); it != expect.end()) {
            ASSERT_TRUE(rendered) << rendered.error().chain_text();
            EXPECT_EQ(*rendered, *it->second.get<std::string>());
        } else {
            ASSERT_FALSE(rendered);
            ASSERT_NE(rendered.error().cause(), nullptr);
            EXPECT_EQ(rendered.error().cause()->message(), "db_version with provider not supported");
        }
    }
}

// The texts the service and the database receive, as their lengths and first lines pin them.
TEST(LedraUniswapV3Templates, FixedTexts) {
    struct Text {
        std::string_view text;
        std::size_t size;
    };
    for (const Text& t : {Text{kUniswapV3PoolInfoDocument, 348}, Text{kUniswapV3PoolCallsDocument, 499},
                          Text{kUniswapV3PoolSlot0DataDocument, 265}, Text{kUniswapV3TokenPairPoolsDocument, 493},
                          Text{kUniswapV3PoolExchangeRateDocument, 481},
                          Text{kUniswapV3PoolLiquidityPositionsDocument, 371},
                          Text{kUniswapV3PoolInfoRequest.starrocks_template, 678},
                          Text{kUniswapV3TokenPairPoolsRequest.starrocks_template, 1788},
                          Text{kUniswapV3PoolExchangeRateRequest.starrocks_template, 2031}}) {
        // Sizes are in bytes, and a mismatch prints the whole text so the change is visible.
        EXPECT_EQ(t.text.size(), t.size) << t.text;
    }
    // The positions statement is the published one with its one mended cast: 3653 bytes less the
    // two ", 18" of the narrower cast.
    EXPECT_EQ(kUniswapV3PoolLiquidityPositionsRequest.starrocks_template.size(), 3653u - 8u);
    // Besides the size, no wider "decimal(38, 18)" may remain anywhere: 3653 − 8 = 3645 bytes,
    // each ", 18" being 4 bytes.
    EXPECT_EQ(kUniswapV3PoolLiquidityPositionsRequest.starrocks_template.find("decimal(38, 18)"), std::string_view::npos);
}

}  // namespace
}  // namespace orv::ledra
