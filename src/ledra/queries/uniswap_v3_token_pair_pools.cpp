/*
 * Answers the token-pair pool query from whichever backend the connection settings name.
 * dispatch_query runs either the GraphQL branch, which sends the document with the tokens as text
 * variables, or the SQL branch, which renders the template with a context built from the same
 * tokens. Each token enters the context as either an address or a symbol. The template turns
 * whichever key is defined into a condition, once with token0 on the pool's first side and once on
 * its second, joined by OR. With no second token only the token0 conditions render, so any pool
 * holding it on either side matches; rows come ordered by pool.
 */
#include "ledra/queries/uniswap_v3_token_pair_pools.hpp"

#include "ledra/access/row_decoders.hpp"
#include "ledra/queries/uniswap_v3_parts.hpp"
#include "ledra/records/graphql_variables.hpp"

namespace orv::ledra {

// The selection lists the reply keys in the order GQlUniswapV3TokenPairPools describes them.
// `$token0` is required, but `$token1` is nullable, so an absent second token is sent as null.
const std::string_view kUniswapV3TokenPairPoolsDocument = R"gql(
    query($token0: String!,
          $token1: String) {
        uniswapV3TokenPairPools(token0: $token0,
                                token1: $token1) {
            poolAddress
            createdAt
            token0Address
            token0Symbol
            token0Decimals
            token1Address
            token1Symbol
            token1Decimals
            feeTier
            evaluatedAt
            totalValueLockedUsd
            volumeUsd
            feesUsd
        }
    })gql";

namespace {

// The trimming marks join the defined pieces of each group without gaps, so each group of
// conditions renders on one line.
constexpr std::string_view kTokenPairPoolsTemplate = R"sql(select unhex(substr(pool, 3))   as pool,
       pool_created_at          as created_at_block_timestamp,
       unhex(substr(t0, 3))     as token0,
       t0_symbol                as token0_symbol,
       erc20_tokens0.decimals   as token0_decimals,
       unhex(substr(t1, 3))     as token1,
       t1_symbol                as token1_symbol,
       erc20_tokens1.decimals   as token1_decimals,
       cast(fee_tier as DOUBLE) as fee_tier,                {# already normalized in DB #}
       now()                    as evaluated_at,            {# FIXME #}
       cast(tvl_usd as DOUBLE)  as total_value_locked_usd,
       cast(0.0 as DOUBLE)      as volume_usd,              {# FIXME #}
       cast(0.0 as DOUBLE)      as fees_usd                 {# FIXME #}
from ethereum_uniswapv3_1.pools_with_metrics
    join ethereum.erc20_tokens as erc20_tokens0 on  pools_with_metrics.t0 = erc20_tokens0.address
    join ethereum.erc20_tokens as erc20_tokens1 on  pools_with_metrics.t1 = erc20_tokens1.address
where (
        {%- if token0_address is defined %}(t0 = lower('0x{{ token0_address }}')){% endif -%}
        {%- if token0_symbol is defined %}(t0_symbol = '{{ token0_symbol }}'){% endif -%}
        {%- if token1_address is defined %} AND (t1 = lower('0x{{ token1_address }}')){% endif -%}
        {%- if token1_symbol is defined %} AND (t1_symbol = '{{ token1_symbol }}'){% endif -%}
) OR (
        {%- if token0_address is defined %}(t1 = lower('0x{{ token0_address }}')){% endif -%}
        {%- if token0_symbol is defined %}(t1_symbol = '{{ token0_symbol }}'){% endif -%}
        {%- if token1_address is defined %} AND (t0 = lower('0x{{ token1_address }}')){% endif -%}
        {%- if token1_symbol is defined %} AND (t0_symbol = '{{ token1_symbol }}'){% endif -%}
)
order by pool
)sql";

// Puts exactly one key per token into the context, so the template's two `is defined` tests for
// that token pick a single branch. An address goes in as its bare digits because the template
// itself prefixes "0x" and applies lower(). Example: a symbol token0 "WETH" with no token1 gives
// {token0_symbol: "WETH"}, and the trimmed template renders `where ((t0_symbol = 'WETH')) OR
// ((t1_symbol = 'WETH'))`.
void put_token(serde::Object& context, const TokenDescriptor& token, const char* address_key, const char* symbol_key) {
    // get_if yields null when the token holds no address, and only then is the string alternative
    // read as the symbol.
    if (const auto* a = std::get_if<sim::EthAddr>(&token.value))
        context[address_key] = serde::Value(address_digits(*a));
    else
        context[symbol_key] = serde::Value(std::get<std::string>(token.value));
}

}  // namespace

const SqlRequest kUniswapV3TokenPairPoolsRequest{"{{closure}}", "ledra_io::uniswap_v3::uniswap_v3_token_pair_pools", "",
                                                 kTokenPairPoolsTemplate};

// token0 is always placed. When token1 is absent its keys stay undefined, which drops the AND
// clauses and leaves a one-token filter in each branch of the OR.
serde::Object uniswap_v3_token_pair_pools_context(const TokenDescriptor& token0,
                                                  const std::optional<TokenDescriptor>& token1) {
    serde::Object context;
    put_token(context, token0, "token0_address", "token0_symbol");
    if (token1) put_token(context, *token1, "token1_address", "token1_symbol");
    return context;
}

QueryResult<UniswapV3TokenPairPoolsResult> uniswap_v3_token_pair_pools(const ConnectionDescriptor& settings,
                                                                       const TokenDescriptor& token0,
                                                                       const std::optional<TokenDescriptor>& token1) {
    // The first lambda serves a GraphQL endpoint, the second an SQL connection; both capture the
    // tokens by reference and return the decoded rows.
    return dispatch_query(
        settings,
        [&](const EndpointDescriptor& endpoint) {
            // An absent token1 becomes nullopt rather than an empty text, matching the nullable
            // `$token1`.
            const UniswapV3TokenPairPoolsVariables variables{
                token0.to_string(), token1 ? std::optional<std::string>(token1->to_string()) : std::nullopt};
            // UniswapV3TokenPairPoolsData makes the `uniswapV3TokenPairPools` root required, so a
            // missing or null root is refused rather than read as an empty result.
            return graphql_rows<UniswapV3TokenPairPoolsData>(endpoint, kUniswapV3TokenPairPoolsDocument, variables);
        },
        [&](const SqlConnection& connection) {
            // Renders the request's template with the same tokens as the GraphQL branch and
            // decodes each returned row with token_pair_pool_row.
            return sql_rows(connection, kUniswapV3TokenPairPoolsRequest,
                            uniswap_v3_token_pair_pools_context(token0, token1), token_pair_pool_row());
        });
}

}  // namespace orv::ledra
