/*
 * Serves market data through cached queries. Each query method hands the source's cache and
 * connection to a cache::cached_* call and turns any failure into a generic source error. Pool
 * selection by largest value locked, spot series and block timestamps are built on those query
 * methods. The core's interface methods convert the rows into the simulator's own types.
 * install_ledra_data_source registers the factories and token lookup process-wide, and
 * ledra_data_source recovers that process-wide source as this type.
 */
#include "ledra/source/ledra_data_source.hpp"

#include <algorithm>
#include <cmath>

#include "ledra/cache/cached_queries.hpp"
#include "sim/market_data/source_query.hpp"
#include "sim/spot/spot_oracle_error.hpp"

namespace orv::ledra {
namespace {

using finance::Blockchain;
using P = finance::BlockNumberOrTimestamp;

// A failed cached call: the query's or the cache's error under "Generic error: ".
SourceError generic(const QueryError& e) { return sim::make_generic_error(e.to_string()); }

// A success passes through unchanged, and an error becomes a generic source error. Every cached
// query method below goes through this adapter.
template <class T>
SourceResult<T> generic_on_error(QueryResult<T> r) {
    if (!r) return Unexpected(generic(r.error()));
    return std::move(r).value();
}

// IEEE 754 totalOrder's "less than" for two numbers (neither NaN): -0.0 is below +0.0.
bool total_order_less(double a, double b) {
    // Example: total_order_less(-0.0, +0.0) is true, because the two compare equal and only the
    // first has its sign bit set. Swapped, it is false, so in fetch_pool_info a +0.0 row beats a
    // -0.0 row in either order.
    if (a < b) return true;
    return a == b && std::signbit(a) && !std::signbit(b);
}

// Rebuilds the address as an EthAddress from its lower-case hex text.
EthAddress base_address(const sim::EthAddr& a) { return *EthAddress::create(a.to_lower_hex()); }

// The reverse direction: the EthAddress's bytes become the simulator asset's address.
sim::Asset asset_of(const EthAddress& a) { return sim::Asset{sim::EthAddr(a.to_bytes())}; }

// "0x" (a lower-case x) and exactly 40 hexadecimal digits of either case.
std::optional<sim::EthAddr> strict_address(const std::string& text) {
    // The length and prefix are checked before parsing. A text without a "0x" prefix, or with
    // "0X", is refused whatever EthAddr::parse alone would accept.
    if (text.size() != 42 || text[0] != '0' || text[1] != 'x') return std::nullopt;
    auto parsed = sim::EthAddr::parse(text);
    if (!parsed) return std::nullopt;
    return *parsed;
}

}  // namespace

// A settings file that cannot be read becomes a market-data-library error carrying its text. Cache
// logging settings always come from the environment.
SourceResult<SharedLedraSource> LedraDataSource::create(const std::string& settings_path) {
    auto connection = read_connection_settings(settings_path);
    if (!connection) return Unexpected(sim::make_ledra_error(connection.error().to_string()));
    return std::make_shared<const LedraDataSource>(std::move(*connection), cache::CacheLoggerSettings::from_env());
}

std::optional<SharedLedraSource> LedraDataSource::replay_only_from_env() {
    // Looked at quietly: the cache variables are read (with their warnings) only for a source
    // that is made.
    using cache::EnvValue;
    const EnvValue dir = EnvValue::read("LEDRA_CACHE_DIR");
    const EnvValue action = EnvValue::read("LEDRA_CACHE_ACTION");
    // Both variables must be set as text, and the action must name Read. Any other state gives no
    // source and no error.
    if (dir.kind != EnvValue::Kind::Text || action.kind != EnvValue::Kind::Text ||
        cache::cache_action_from_name(action.value) != cache::CacheAction::Read)
        return std::nullopt;
    // No settings file is read here, so the connection is a default-built
    // DirectConnectionDescriptor.
    return std::make_shared<const LedraDataSource>(DirectConnectionDescriptor{}, cache::CacheLoggerSettings::from_env());
}

// ---- cached query methods -----------------------------------------------------------------

SourceResult<TokenInfoResult> LedraDataSource::token_info(const TokenDescriptor& descriptor) const {
    // The chain is always Ethereum here, unlike all_tokens, which takes the chain as an argument.
    return generic_on_error(cache::cached_token_info(cache_, connection_, Blockchain::Ethereum, descriptor));
}

SourceResult<BlocksFromIntervalResult> LedraDataSource::blocks_from_interval(const P& begin,
                                                                             const std::optional<P>& end) const {
    // The query's last two arguments are always left unset.
    return generic_on_error(cache::cached_blocks_from_interval(cache_, connection_, Blockchain::Ethereum, begin, end,
                                                               std::nullopt, std::nullopt));
}

SourceResult<UniswapV3PoolLiquidityPositionsResult> LedraDataSource::uniswap_v3_pool_liquidity_positions(
    const sim::Asset& contract, const P& at) const {
    return generic_on_error(cache::cached_uniswap_v3_pool_liquidity_positions(cache_, connection_, contract, at));
}

SourceResult<UniswapV3PoolSlot0Result> LedraDataSource::uniswap_v3_pool_slot0_data(const sim::Asset& contract,
                                                                                   const P& at) const {
    return generic_on_error(cache::cached_uniswap_v3_pool_slot0_data(cache_, connection_, contract, at));
}

SourceResult<UniswapV3PoolInfoResult> LedraDataSource::uniswap_v3_pool_info(const sim::Asset& contract) const {
    return generic_on_error(cache::cached_uniswap_v3_pool_info(cache_, connection_, contract));
}

SourceResult<UniswapV3TokenPairPoolsResult> LedraDataSource::uniswap_v3_token_pair_pools(
    const TokenDescriptor& token0, const std::optional<TokenDescriptor>& token1) const {
    return generic_on_error(cache::cached_uniswap_v3_token_pair_pools(cache_, connection_, token0, token1));
}

SourceResult<UniswapV3PoolExchangeRateResult> LedraDataSource::uniswap_v3_pool_exchange_rate(
    const sim::Asset& contract, const P& begin, const std::optional<P>& end, std::optional<std::uint32_t> limit,
    std::optional<std::uint32_t> offset) const {
    return generic_on_error(
        cache::cached_uniswap_v3_pool_exchange_rate(cache_, connection_, contract, begin, end, limit, offset));
}

SourceResult<UniswapV3PoolCallsResult> LedraDataSource::uniswap_v3_pool_calls_rows(
    const sim::Asset& contract, const P& begin, const std::optional<P>& end, std::optional<std::uint32_t> limit,
    std::optional<std::uint32_t> offset) const {
    return generic_on_error(cache::cached_uniswap_v3_pool_calls(cache_, connection_, contract, begin, end, limit, offset));
}

// ---- the pool of a pair -------------------------------------------------------------------

SourceResult<sim::HistoricalPoolInfo> LedraDataSource::fetch_pool_info(const TokenSymbolPair& pair) const {
    // The pair is looked up by its two symbols' texts, base first and quote second.
    const auto rows = ORV_TRY(uniswap_v3_token_pair_pools(TokenDescriptor::symbol(pair.base().to_string()),
                                                          TokenDescriptor::symbol(pair.quote().to_string())));
    const auto no_source = [&] {
        return sim::make_spot_error(sim::SpotOracleError::no_data_source(pair.base(), pair.quote()));
    };
    // The greatest value locked wins; of equal ones the later row.
    const UniswapV3TokenPairPoolsRowData* chosen = nullptr;
    // Rows with a NaN value locked are skipped, while infinities take part. Because the test is
    // "not less than", a tie goes to the later row. Example: values 5, NaN, 7, 7 pick the third
    // row, then the fourth.
    for (const auto& row : rows) {
        if (std::isnan(row.total_value_locked_usd)) continue;
        if (chosen == nullptr || !total_order_less(row.total_value_locked_usd, chosen->total_value_locked_usd))
            chosen = &row;
    }
    // Reached when the reply is empty or every row's value locked is NaN.
    if (chosen == nullptr) return Unexpected(no_source());

    const sim::Asset pool{chosen->pool_address};
    // An absent symbol gives a MissingAsset error carrying the pool's address. A text that
    // TokenSymbol::create refuses gives an unvalidated-field error.
    auto symbol = [&](const std::optional<std::string>& s) -> SourceResult<TokenSymbol> {
        if (!s) {
            sim::SpotOracleError e = sim::SpotOracleError::of(sim::SpotOracleError::Kind::MissingAsset);
            e.asset = base_address(pool.address);
            return Unexpected(sim::make_spot_error(std::move(e)));
        }
        auto made = TokenSymbol::create(*s);
        if (!made) return Unexpected(sim::SimulatorError::unvalidated_field(std::move(made).error()));
        return std::move(made).value();
    };
    // Base and quote follow the pool's token0/token1 order, not the requested order.
    TokenSymbol base = ORV_TRY(symbol(chosen->token0_symbol));
    TokenSymbol quote = ORV_TRY(symbol(chosen->token1_symbol));

    // A second cached query supplies the fee tier. An absent description gives the same
    // no-data-source error as an empty choice.
    const auto description = ORV_TRY(uniswap_v3_pool_info(pool));
    if (!description) return Unexpected(no_source());

    // True unless the pool's symbols equal the request's in order. Example: a request of WETH/USDC
    // against a pool whose token0 is USDC gives reversed.
    const bool reversed = !(base == pair.base() && quote == pair.quote());
    // The fee tier is passed as the text of the percent decimal. The chosen row's value locked is
    // stored with the MaxTvl calibration.
    sim::HistoricalPoolInfo info{TokenSymbolPair(std::move(base), std::move(quote)),
                                 {base_address(chosen->token0_address), base_address(chosen->token1_address)},
                                 {0, 0},
                                 base_address(chosen->pool_address),
                                 description->fee_tier.to_string(),
                                 chosen->total_value_locked_usd,
                                 sim::CalibrationParam::MaxTvl,
                                 reversed};
    return info;
}

SourceResult<LedraDataSource::PoolChoice> LedraDataSource::get_pool_info(const std::string& token0,
                                                                        const std::string& token1,
                                                                        const std::string& token0_address,
                                                                        const std::string& token1_address) const {
    const auto fail = [](std::string text) { return Unexpected(sim::make_generic_error(std::move(text))); };
    // Both addresses are validated strictly before any query is made, each with its own error
    // text.
    const auto a0 = strict_address(token0_address);
    if (!a0) return fail("Invalid token0 address: " + token0_address);
    const auto a1 = strict_address(token1_address);
    if (!a1) return fail("Invalid token1 address: " + token1_address);

    // Unlike fetch_pool_info, the pair is looked up by addresses rather than symbols.
    const auto rows = ORV_TRY(uniswap_v3_token_pair_pools(TokenDescriptor::address(*a0), TokenDescriptor::address(*a1)));
    // An empty reply and a reply with no matching rows give different messages.
    if (rows.empty()) return fail("No pools found for the given token pair");

    // Addresses compare by their bytes, so an address given in its checksum form finds its pool;
    // symbols compare as texts. The largest finite value locked wins, the last of equal ones.
    const auto same = [](const std::optional<std::string>& s, const std::string& t) { return s && *s == t; };
    const UniswapV3TokenPairPoolsRowData* chosen = nullptr;
    for (const auto& row : rows) {
        // A row counts when both addresses and both symbols match, either in the given order or
        // swapped. An absent symbol never matches.
        const bool straight = row.token0_address == *a0 && row.token1_address == *a1 && same(row.token0_symbol, token0) &&
                              same(row.token1_symbol, token1);
        const bool crosswise = row.token0_address == *a1 && row.token1_address == *a0 &&
                               same(row.token0_symbol, token1) && same(row.token1_symbol, token0);
        // NaN and infinite values locked are both skipped here, whereas fetch_pool_info keeps
        // infinities.
        if ((!straight && !crosswise) || !std::isfinite(row.total_value_locked_usd)) continue;
        // With `>=`, an equal value moves the choice to the later row. -0.0 and +0.0 compare equal
        // here, so the later of them wins, unlike in fetch_pool_info.
        if (chosen == nullptr || row.total_value_locked_usd >= chosen->total_value_locked_usd) chosen = &row;
    }
    if (chosen == nullptr) return fail("No valid pools found for the given token pair");

    const auto description = ORV_TRY(uniswap_v3_pool_info(sim::Asset{chosen->pool_address}));
    if (!description) return fail("Failed to get pool info for address: " + chosen->pool_address.to_lower_hex());
    // The tier is in percent, so multiplying by 0.01 gives a fraction: 0.3 becomes 0.003. A
    // decimal that does not convert, or a non-finite product, gets the fixed message.
    const auto fee_tier = decimal_to_f64(description->fee_tier);
    if (!fee_tier || !std::isfinite(*fee_tier * 0.01)) return fail("Failed to cast fee_tier as a f64: None");
    return PoolChoice{chosen->pool_address, *fee_tier * 0.01, chosen->total_value_locked_usd};
}

// ---- spot series --------------------------------------------------------------------------

namespace {
constexpr const char* kNoPoolData = "No data available for the given pool address";
}

SourceResult<LedraDataSource::SpotSeries> LedraDataSource::spot_values(const sim::Asset& pool, const P& begin,
                                                                        const std::optional<P>& end,
                                                                        std::optional<std::uint32_t> limit) const {
    // The caller's limit is passed on, while the offset is always unset.
    const auto rows = ORV_TRY(uniswap_v3_pool_exchange_rate(pool, begin, end, limit, std::nullopt));
    // Only an absent result is an error. An empty list gives an empty series.
    if (!rows) return Unexpected(sim::make_generic_error(kNoPoolData));
    SpotSeries out;
    // The two vectors stay parallel, index for index in reply order.
    out.timestamps.reserve(rows->size());
    out.values.reserve(rows->size());
    for (const auto& r : *rows) {
        out.timestamps.push_back(r.timestamp);
        out.values.push_back(r.exchange_rate);
    }
    return out;
}

SourceResult<std::vector<double>> LedraDataSource::spot_values_at_timestamps(
    const sim::Asset& pool, const std::vector<UtcTime>& timestamps) const {
    // An empty request returns at once, without any query.
    if (timestamps.empty()) return std::vector<double>{};
    // The timestamps need not be sorted, so the window is taken from their earliest and latest
    // values.
    const auto [first, last] = std::minmax_element(timestamps.begin(), timestamps.end());
    const auto rows = ORV_TRY(
        uniswap_v3_pool_exchange_rate(pool, P(*first), P(last->plus_seconds(100)), std::nullopt, std::nullopt));
    if (!rows) return Unexpected(sim::make_generic_error(kNoPoolData));

    std::vector<std::pair<UtcTime, double>> points;
    points.reserve(rows->size());
    for (const auto& r : *rows) points.emplace_back(r.timestamp, r.exchange_rate);
    const auto by_time = [](const auto& a, const auto& b) { return a.first < b.first; };
    // A stable sort keeps rows with equal timestamps in reply order. The lookup below then takes
    // the last of them.
    if (!std::is_sorted(points.begin(), points.end(), by_time)) std::stable_sort(points.begin(), points.end(), by_time);

    std::vector<double> out;
    out.reserve(timestamps.size());
    for (const UtcTime& t : timestamps) {
        // With no points at all, every requested time gets NaN.
        if (points.empty()) {
            out.push_back(std::nan(""));
            continue;
        }
        // The point at t, else the last one before t, else the first one.
        auto it = std::upper_bound(points.begin(), points.end(), t, [](const UtcTime& v, const auto& p) { return v < p.first; });
        out.push_back(it == points.begin() ? points.front().second : std::prev(it)->second);
    }
    return out;
}

// ---- blocks and tokens --------------------------------------------------------------------

SourceResult<std::vector<UtcTime>> LedraDataSource::timestamps_from_interval(UtcTime start, UtcTime end) const {
    // Each block row contributes its timestamp, in reply order.
    const auto rows = ORV_TRY(blocks_from_interval(P(start), std::optional<P>(P(end))));
    std::vector<UtcTime> out;
    out.reserve(rows.size());
    for (const auto& r : rows) out.push_back(r.timestamp);
    return out;
}

SourceResult<AllTokenInfoResult> LedraDataSource::all_tokens(finance::Blockchain blockchain) const {
    return generic_on_error(cache::cached_all_token_info(cache_, connection_, blockchain));
}

// ---- the core's interface -----------------------------------------------------------------

Result<MappedVector<sim::BlockInfo>, SourceError> LedraDataSource::blocks_from_interval(
    sim::BlockNumberOrTimestamp first, sim::BlockNumberOrTimestamp last) const {
    // The core's overload forwards with `last` as a present end.
    return blocks_from_interval(first, std::optional<P>(last));
}

Result<sim::HistoricalPoolInfo, SourceError> LedraDataSource::pool_info(const sim::PoolInfoRequest& request) const {
    // Only the request's token pair is used.
    return fetch_pool_info(request.tokens);
}

Result<std::vector<sim::UniswapV3PoolExchangeRateRowData>, SourceError> LedraDataSource::pool_exchange_rate(
    const EthAddress& pool, std::uint64_t first, std::uint64_t last) const {
    const sim::Asset asset = asset_of(pool);
    // `first` and `last` are passed as block numbers, with no limit or offset.
    auto rows = ORV_TRY(uniswap_v3_pool_exchange_rate(asset, P(first), P(last), std::nullopt, std::nullopt));
    // An absent result is a market-data-library error naming the pool's asset.
    if (!rows) return Unexpected(sim::make_ledra_error("no pool for " + asset.debug()));
    // One entry per block: the rate in force at the chunk's start may share its block with the
    // block's own last rate.
    std::sort(rows->begin(), rows->end(), [](const auto& a, const auto& b) { return a.block_number < b.block_number; });
    // After sorting by block, unique keeps the first row of each run with one block number.
    // Example: blocks 7, 5, 7 become 5, 7.
    rows->erase(std::unique(rows->begin(), rows->end(),
                            [](const auto& a, const auto& b) { return a.block_number == b.block_number; }),
                rows->end());
    // The oracle's chunks are the simulator's own vectors.
    return std::vector<sim::UniswapV3PoolExchangeRateRowData>(rows->begin(), rows->end());
}

Result<std::optional<sim::TokenInfoRow>, SourceError> LedraDataSource::token_info(const TokenSymbol& symbol) const {
    // A missing token is an empty optional, not an error. The address is handed on as lower-case
    // hex.
    const auto row = ORV_TRY(token_info(TokenDescriptor::symbol(symbol.to_string())));
    if (!row) return std::optional<sim::TokenInfoRow>();
    return std::optional<sim::TokenInfoRow>(
        sim::TokenInfoRow{row->address.to_lower_hex(), row->name, row->symbol, row->decimals, row->verified});
}

Result<std::optional<sim::UniswapV3PoolDescription>, SourceError> LedraDataSource::uniswap_v3_pool_description(
    const sim::EthAddr& pool) const {
    auto row = ORV_TRY(uniswap_v3_pool_info(sim::Asset{pool}));
    if (!row) return std::optional<sim::UniswapV3PoolDescription>();
    // The symbols and the fee tier are moved out of the fetched row into the core's description.
    return std::optional<sim::UniswapV3PoolDescription>(sim::UniswapV3PoolDescription{
        std::move(row->token0_symbol), std::move(row->token1_symbol), row->token0_decimals, row->token1_decimals,
        std::move(row->fee_tier), row->tick_spacing});
}

Result<std::optional<sim::UniswapV3Slot0>, SourceError> LedraDataSource::uniswap_v3_slot0(
    const sim::EthAddr& pool, sim::BlockNumberOrTimestamp at) const {
    auto row = ORV_TRY(uniswap_v3_pool_slot0_data(sim::Asset{pool}, at));
    if (!row) return std::optional<sim::UniswapV3Slot0>();
    // Only the block number, tick and square-root price are kept from the row.
    return std::optional<sim::UniswapV3Slot0>(
        sim::UniswapV3Slot0{row->block_number, row->tick, std::move(row->sqrt_price_ratio_x96)});
}

Result<std::vector<sim::UniswapV3PositionRow>, SourceError> LedraDataSource::uniswap_v3_liquidity_positions(
    const sim::EthAddr& pool, sim::BlockNumberOrTimestamp at) const {
    auto rows = ORV_TRY(uniswap_v3_pool_liquidity_positions(sim::Asset{pool}, at));
    std::vector<sim::UniswapV3PositionRow> out;
    out.reserve(rows.size());
    // The owner, timestamps and event count are dropped. The optional token id is kept as it is.
    for (auto& r : rows) out.push_back({r.token_id, r.tick_lower, r.tick_upper, std::move(r.lp_amount)});
    return out;
}

Result<std::vector<sim::UniswapV3PoolCallRow>, SourceError> LedraDataSource::uniswap_v3_pool_calls(
    const sim::EthAddr& pool, sim::BlockNumberOrTimestamp begin, std::optional<sim::BlockNumberOrTimestamp> end,
    std::optional<std::uint32_t> limit, std::optional<std::uint32_t> offset) const {
    auto rows = ORV_TRY(uniswap_v3_pool_calls_rows(sim::Asset{pool}, begin, end, limit, offset));
    std::vector<sim::UniswapV3PoolCallRow> out;
    out.reserve(rows.size());
    for (auto& r : rows)
        out.push_back({r.block_number, r.trace_index, std::move(r.call_name), std::move(r.data)});
    return out;
}

// ---- the process-wide source --------------------------------------------------------------

void install_ledra_data_source() {
    {
        // Any error from create is passed on unchanged through ORV_TRY.
        sim::set_market_data_source_factory([](const std::string& path) -> Result<sim::SharedDataSource, SourceError> {
            return ORV_TRY(LedraDataSource::create(path));
        });
        // A source is given only when replay_only_from_env makes one.
        sim::set_settings_free_source_factory([]() -> std::optional<sim::SharedDataSource> {
            if (auto source = LedraDataSource::replay_only_from_env()) return std::move(*source);
            return std::nullopt;
        });
        // The wallets' token lookup: a source that cannot be had is an error of the lookup,
        // shown as "Generic error: " and the source's error.
        sim::set_token_info_query([](const TokenSymbol& symbol) -> Result<std::optional<sim::TokenInfoRow>, std::string> {
            // The source is looked up on every call, so the lookup uses whichever source is
            // current at that time.
            auto source = sim::try_data_source();
            if (!source) return Unexpected(sim::error_text(sim::make_generic_error(source.error())));
            auto row = (*source)->token_info(symbol);
            // A failed lookup is returned as the error's text.
            if (!row) return Unexpected(sim::error_text(row.error()));
            return std::move(row).value();
        });
    }
}

namespace {
Result<SharedLedraSource, std::string> as_ledra(Result<sim::SharedDataSource, std::string> source) {
    if (!source) return Unexpected(std::move(source).error());
    // A process-wide source of another type fails the cast and gives the fixed error text.
    auto ledra = std::dynamic_pointer_cast<const LedraDataSource>(*source);
    if (!ledra) return Unexpected(std::string("Ledra error: the process's market-data source is not the market-data library"));
    return ledra;
}
}  // namespace

// Errors from getting the process-wide source pass through as text.
Result<SharedLedraSource, std::string> ledra_data_source() { return as_ledra(sim::data_source()); }

Result<SharedLedraSource, std::string> ledra_data_source_with_config(const std::string& settings_path) {
    // Same as ledra_data_source, but the process-wide source is obtained with the given settings
    // path.
    return as_ledra(sim::data_source_with_config(settings_path));
}

}  // namespace orv::ledra
