/*
 * Lists the liquidity positions of a Uniswap v3 pool as they stand at a single block or time.
 * dispatch_query chooses between a GraphQL endpoint and one SQL statement. The SQL side renders
 * kLiquidityPositionsTemplate with a context holding the pool's bare address digits and the bound,
 * then decodes the rows through liquidity_position_row. That row description maps the nine result
 * columns by position. File-local readers handle the columns that need more than a plain copy: a
 * nullable token id that must not be negative, and an amount assembled from two columns. The
 * scaling column gives the amount's scale, and the liquidity's integer part gives its digits.
 */
#include "ledra/queries/uniswap_v3_liquidity_positions.hpp"

#include "ledra/access/conversions.hpp"
#include "ledra/queries/uniswap_v3_parts.hpp"
#include "ledra/records/graphql_variables.hpp"
#include "ledra/records/sql_rows.hpp"

namespace orv::ledra {

// at is a single required point, not an interval; positions are summed over every event up to it.
const std::string_view kUniswapV3PoolLiquidityPositionsDocument = R"gql(
    query($contract: String!,
          $at: String!) {
        uniswapV3PoolLiquidityPositions(contractAddress: $contract,
                                        at: $at) {
            tokenId
            owner
            tickLower
            tickUpper
            lpAmount
            initialTimestamp
            latestTimestamp
            nbEvent
        }
    })gql";

namespace {

// A position's owner is the recipient of its latest transfer, else the minter the token-id table
// records. Positions of the position manager itself (0xc36442b4…) are listed by token id in the
// first branch, so the second leaves them out. Both sums and both tests of the second branch use
// one cast: a narrower one in the test than in the sum would overflow for liquidity above 10^20
// and drop those positions.
constexpr std::string_view kLiquidityPositionsTemplate = R"sql({# info.decimal_scaling should be done out of SQL #}
with info as (select cast((token0_decimals+token1_decimals)/2 as INT) as decimal_scaling
              from ethereum_uniswapv3_1.pools where pool = lower('0x{{ contract_address }}'))
select info.decimal_scaling                                                                  as scaling,
       e.token_id                                                                            as token_id,
       unhex(substr(ifnull(split_part(GROUP_CONCAT(distinct
                                                   case
                                                       when evt_name = 'Transfer'
                                                           then get_json_string(event, 'params.to') end
                                                   order by e.evt_block_time, e.evt_index), ',', -1),
                           t.owner), 3))                                                     as final_position_owner,
       t.tick_lower,
       t.tick_upper,
       sum(case
               when evt_name = 'DecreaseLiquidity'
                   then -1 * cast(get_json_string(event, 'params.liquidity') as decimal(38))
               when evt_name = 'IncreaseLiquidity'
                   then cast(get_json_string(event, 'params.liquidity') as decimal(38)) end) as liquidity,
       min(e.evt_block_time)                                                                 as initial_date,
       max(e.evt_block_time)                                                                 as latest_date,
       count(*)                                                                              as nb_event
from ethereum_uniswapv3_1.nft_manager_events e
         join ethereum_uniswapv3_1.token_id_info t on e.token_id = t.token_id
         join info
where evt_name in ('IncreaseLiquidity', 'DecreaseLiquidity', 'Transfer')
  and t.contract_address = lower('0x{{ contract_address }}')
  {% if timestamp is defined %} AND e.evt_block_time <= '{{ timestamp }}'{% endif %}
  {% if block_number is defined %} AND e.evt_block_number <= '{{ block_number }}' {% endif %}
group by t.owner, e.token_id, t.tick_lower, t.tick_upper, info.decimal_scaling
having liquidity > 0
union all
select info.decimal_scaling                                 as scaling,
       null                                                 as token_id,
       unhex(substr(owner, 3))                              as owner,
       tick_lower,
       tick_upper,
       sum(case
               when evt_name = 'Burn'
                   then -1 * cast(liquidity as decimal(38))
               when evt_name = 'Mint'
                   then cast(liquidity as decimal(38)) end) as liquidity,
       min(evt_block_time)                                  as initial_date,
       max(evt_block_time)                                  as latest_date,
       count(*)                                             as nv_event
from ethereum_uniswapv3_1.events
         join info
where evt_name in ('Mint', 'Burn')
  and owner != '0xc36442b4a4522e871399cd717abdd847ab11fe88'
  and contract_address = lower('0x{{ contract_address }}')
  {% if timestamp is defined %} AND evt_block_time <= '{{ timestamp }}'{% endif %}
  {% if block_number is defined %} AND evt_block_number <= '{{ block_number }}' {% endif %}
group by contract_address, owner, tick_upper, tick_lower, info.decimal_scaling
having sum(case
               when evt_name = 'Burn' then -1 * cast(liquidity as decimal(38))
               when evt_name = 'Mint'
                   then cast(liquidity as decimal(38)) end) > 0
order by token_id, final_position_owner, tick_lower, tick_upper
)sql";

// The template's second branch selects null as token_id, so rows built from the pool's own Mint
// and Burn events decode to an absent id.
GetResult<std::optional<std::uint64_t>> get_token_id(const DbRow& row, std::size_t i) {
    const std::optional<std::int64_t> v = ORV_TRY(get_opt_i64(row, i));
    if (!v) return std::optional<std::uint64_t>();
    // The column is read as a signed 64-bit integer. A negative value is reported as a decode
    // error on this column instead of being converted; -1 would otherwise become 2^64 - 1.
    if (*v < 0) return Unexpected(RowError::column_decode(i, "out of range integral type conversion attempted"));
    return std::optional<std::uint64_t>(static_cast<std::uint64_t>(*v));
}

// The amount is the liquidity's integer digits with the scaling as its scale: 150 scaled by 2
// is 1.50.
Result<void, RowError> read_scaling(const DbRow& row, std::size_t i, UniswapV3PoolTokenidsRowData& out) {
    // The scaling is the integer cast of half the two tokens' decimal sum. Decimals 6 and 18 give
    // 12, so a liquidity of 5000000000000 reads as 5.000000000000.
    out.lp_amount.scale = ORV_TRY(get_i64(row, i));
    return {};
}

Result<void, RowError> read_liquidity(const DbRow& row, std::size_t i, UniswapV3PoolTokenidsRowData& out) {
    // decimal_integer_part keeps only the integer digits of the summed liquidity; read_scaling
    // fills the other half of lp_amount, so neither reader overwrites the other.
    out.lp_amount.digits = decimal_integer_part(ORV_TRY(get_decimal(row, i)));
    return {};
}

}  // namespace

// The template's info CTE is an inner join, so a pool missing from the pools table yields no rows
// at all rather than an error.
const SqlRequest kUniswapV3PoolLiquidityPositionsRequest{
    "{{closure}}", "ledra_io::uniswap_v3::uniswap_v3_pool_liquidity_positions", "", kLiquidityPositionsTemplate};

serde::Object uniswap_v3_pool_liquidity_positions_context(const sim::EthAddr& contract,
                                                          const finance::BlockNumberOrTimestamp& at) {
    // As in the exchange-rate context, the template supplies "0x" and lower-cases the address, so
    // only the bare digits are stored.
    serde::Object context{{"contract_address", serde::Value(address_digits(contract))}};
    // Both branches of the union read the same bound key, so token-id positions and pool-event
    // positions are cut at the same block or time.
    put_bound(context, at, "block_number", "timestamp");
    return context;
}

// The indices follow the select order that both union branches share. The second branch names some
// columns differently (owner, nv_event), so decoding has to go by position.
const RowDesc<UniswapV3PoolTokenidsRowData>& liquidity_position_row() {
    using R = UniswapV3PoolTokenidsRowData;
    // The description is a function-local static, built once on first use and returned by
    // reference on every later call.
    static const RowDesc<R> d{{
        RowColumn<R>{0, "scaling", &read_scaling},
        column<&R::token_id, get_token_id>(1, "token_id"),
        column<&R::owner, get_address>(2, "final_position_owner"),
        column<&R::tick_lower>(3, "tick_lower"),
        column<&R::tick_upper>(4, "tick_upper"),
        RowColumn<R>{5, "liquidity", &read_liquidity},
        column<&R::initial_timestamp>(6, "initial_date"),
        column<&R::latest_timestamp>(7, "latest_date"),
        column<&R::nb_event>(8, "nb_event"),
    }};
    // This reference stays valid for the rest of the program, so callers may keep it.
    return d;
}

QueryResult<UniswapV3PoolLiquidityPositionsResult> uniswap_v3_pool_liquidity_positions(
    const ConnectionDescriptor& settings, const sim::Asset& contract, const finance::BlockNumberOrTimestamp& at) {
    // The GraphQL side receives the positions ready-made, while the SQL side sums events itself.
    return dispatch_query(
        settings,
        [&](const EndpointDescriptor& endpoint) {
            // The address is sent in lower case with its "0x" prefix. Because at is required, its
            // optional text is dereferenced directly.
            const UniswapV3PoolLiquidityPositionsVariables variables{contract.address.to_lower_hex(),
                                                                     *option_time_to_string(at)};
            return graphql_rows<UniswapV3PoolLiquidityPositionsData>(endpoint, kUniswapV3PoolLiquidityPositionsDocument,
                                                                     variables);
        },
        [&](const SqlConnection& connection) {
            // Rendering, fetching and decoding happen in one call. A position whose summed
            // liquidity is zero or less at the bound is dropped by the template's having clauses,
            // so a fully withdrawn pool gives an empty list.
            return sql_rows(connection, kUniswapV3PoolLiquidityPositionsRequest,
                            uniswap_v3_pool_liquidity_positions_context(contract.address, at),
                            liquidity_position_row());
        });
}

}  // namespace orv::ledra
