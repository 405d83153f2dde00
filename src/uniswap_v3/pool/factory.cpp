/*
 * Turns the Uniswap v3 section of a configuration into pools. UniswapV3Factory::build checks the
 * common and protocol sections against schemas that are compiled once.
 * parse_uniswap_v3_protocol_config then reads the section as a simulation protocol or as backtest
 * pools, collects rule errors and notes, and reads and checks the common section.
 * build_uniswap_v3_from_config creates the pools. Custom pools are priced by custom_pool_state
 * from token metadata and a spot price. Historical pools are loaded through market-data access,
 * and in a backtest each one is also listed for replay.
 */
#include "uniswap_v3/pool/factory.hpp"

#include <cmath>
#include <limits>

#include "base/float_text.hpp"
#include "serde/json_schema_validate.hpp"
#include "serde/value_reader.hpp"
#include "sim/errors/debug.hpp"
#include "sim/errors/fault.hpp"
#include "sim/market_data/source_query.hpp"
#include "uniswap_v3/math/tick_math.hpp"
#include "uniswap_v3/pool/setup.hpp"

namespace orv::univ3 {
namespace {

constexpr double kLnTickBase = 0.00009999500033329732;  // ln(1.0001)
const double kTwo127 = std::ldexp(1.0, 127);

std::string float_text(double v) { return f64_display(v); }

// ⌊ln(P / 10^(d0 − d1)) / ln 1.0001⌋ saturated to 32 bits (NaN gives 0), then as a 24-bit tick.
Result<I24, Error> tick_of_price(double price, int d0, int d1) {
    // The tick is the floor of log base 1.0001 of the price after decimal adjustment. For example,
    // P = 1 with d0 = 18 and d1 = 6 gives ln(10^-12) / ln 1.0001 ≈ −276324.03, so the tick is
    // −276325. A price of 0 gives −∞, which saturates to the 32-bit minimum.
    const double t = std::floor(std::log(price / std::pow(10.0, d0 - d1)) / kLnTickBase);
    std::int64_t wide = 0;
    if (std::isnan(t)) wide = 0;
    else if (t <= double(std::numeric_limits<std::int32_t>::min())) wide = std::numeric_limits<std::int32_t>::min();
    else if (t >= double(std::numeric_limits<std::int32_t>::max())) wide = std::numeric_limits<std::int32_t>::max();
    else wide = static_cast<std::int64_t>(t);
    // The signed 24-bit range is [−2^23, 2^23). A saturated or otherwise too-large tick fails here
    // with the conversion text instead of wrapping.
    if (wide < -(std::int64_t{1} << 23) || wide >= (std::int64_t{1} << 23))
        return Error(uint_conversion_error_text(24, true));
    return I24(wide);
}

// Rounds half up; the caller has checked the range.
U128 round_u128(double v) {
    // The argument is never negative here and is below 2^127, so the conversion cannot fail. For
    // example, 2.5 becomes 3 and 2.4 becomes 2.
    const double r = std::floor(v + 0.5);
    return *U128::from_f64(r);
}

Result<double, Error> spot_price(const config::UniswapV3CustomState& c, const FactoryContext& ctx) {
    if (!ctx.spot_oracle) return Error("no spot oracle is available to price custom pools");
    sim::SpotOracle oracle = ORV_TRY(ctx.spot_oracle());
    // The price is taken at the block before the start block. A start block of 0 stays at 0
    // instead of underflowing.
    const std::uint64_t block = ctx.time.start_block == 0 ? 0 : ctx.time.start_block - 1;
    // The oracle is prefetched for that block before get_spot reads it. Both failures return the
    // source's error text.
    auto fetched = oracle.prefetch(ctx.time, block);
    if (!fetched) return Error(sim::error_text(fetched.error()));
    auto price = oracle.get_spot(c.symbol_token0, c.symbol_token1, ctx.time, block);
    if (!price) return Error(sim::error_text(price.error()));
    return *price;
}

// The section schemas never change: each is compiled once, for the life of the process.
serde::CompiledSchema compile_or_stop(const serde::Value& schema) {
    // A schema that fails to compile goes to internal_fault with the compile error, not to the
    // caller.
    auto c = serde::CompiledSchema::compile(schema);
    if (!c) sim::internal_fault("a schema of the Uniswap v3 factory does not compile: " + c.error());
    return std::move(*c);
}

// Each checker is a function-local static, so it is built on its first use. C++ makes that first
// initialization thread-safe.
const serde::CompiledSchema& simulation_checker() {
    static const serde::CompiledSchema c = compile_or_stop(config::json_schema_uniswap_v3_protocol());
    return c;
}
const serde::CompiledSchema& backtest_checker() {
    static const serde::CompiledSchema c = compile_or_stop(config::json_schema_pool_historical_state());
    return c;
}
const serde::CompiledSchema& common_checker() {
    static const serde::CompiledSchema c = compile_or_stop(config::json_schema_common_config());
    return c;
}

// The violations are computed only after is_valid fails, so a valid value is checked once.
Result<void, Error> check(const serde::CompiledSchema& schema, const serde::Value& value) {
    if (schema.is_valid(value)) return {};
    return Error(serde::violations_text(schema.violations(value)));
}

template <class T>
Result<T, Error> read_checked(serde::Res<T> read) {
    // A reader failure on a value that already passed its schema is reported under "Invalid JSON
    // after validation".
    if (!read) return Error(read.error().to_string()).context("Invalid JSON after validation");
    return std::move(read).value();
}

// An empty report is success. Otherwise every collected rule error becomes one error text.
Result<void, Error> report_error(const ValidationReport& report) {
    if (report.empty()) return {};
    return Error(report.to_string());
}

}  // namespace

Result<sim::TokenInfoRow, Error> token_info_by_symbol(const TokenSymbol& symbol) {
    // There are two failure levels. The outer error means the query itself failed. An empty inner
    // result means the source has no such symbol.
    auto found = sim::run_source_query([symbol](const sim::MarketDataSource& src) { return src.token_info(symbol); });
    if (!found) return Error(sim::error_text(found.error()));
    if (!*found) return Error("Token " + symbol.to_string() + " not found");
    return std::move(**found);
}

Result<UniswapV3, Error> custom_pool_state(const config::Pool<config::UniswapV3CustomState>& pool,
                                           const FactoryContext& ctx) {
    const config::UniswapV3CustomState& c = pool.data;
    const sim::TokenInfoRow token0 = ORV_TRY(token_info_by_symbol(c.symbol_token0));
    const sim::TokenInfoRow token1 = ORV_TRY(token_info_by_symbol(c.symbol_token1));
    const int d0 = token0.decimals, d1 = token1.decimals;
    const double price = ORV_TRY(spot_price(c, ctx));

    // Values the formulas below cannot use; each is named in its refusal.
    const Decimal tier = c.fee_tier.value;
    // The tier must lie in [0, 1). A negative zero is refused here, because only the sign is
    // tested, while the amount check below lets a negative zero through.
    if (tier.is_nan() || tier.is_sign_negative() || !(tier < Decimal::one()))
        return Error("fee tier " + tier.to_string() + " is not a fraction from 0 up to 1");
    const Decimal amount = c.initial_balance.amount.value;
    if (amount.is_nan() || (amount.is_sign_negative() && !amount.is_zero()))
        return Error("initial balance amount " + amount.to_string() + " is not a non-negative number");
    if (std::isnan(price) || price < 0)
        return Error("spot price " + float_text(price) + " of " + c.symbol_token0.to_string() + " in " +
                     c.symbol_token1.to_string() + " is not a non-negative number");

    const double a = decimal_to_f64(amount);
    // The liquidity is a·√P for a token0 amount and a/√P for a token1 amount, then scaled by
    // 10^((d0+d1)/2). For example, a = 1000 in token0 with P = 4 and d0 = d1 = 6 gives 2000 × 10^6
    // = 2·10^9. A zero price makes a/√P infinite, or NaN when a is also 0.
    double liquidity = c.initial_balance.unit == config::BalanceUnit::Token1 ? a / std::sqrt(price) : a * std::sqrt(price);
    liquidity = liquidity * std::pow(10.0, (d0 + d1) * 0.5);
    // The liquidity must fit the signed 128-bit liquidity_net of the two ticks.
    const bool overflow = !(liquidity < kTwo127);
    const I24 tick = ORV_TRY(tick_of_price(price, d0, d1));
    const U160 sqrt_price = ORV_TRY(get_sqrt_ratio_at_tick(tick));
    // The fee is in millionths, rounded half up. For example, a tier of 0.003 gives 3000.
    const double fee_pips = std::floor(decimal_to_f64(tier) * 1e6 + 0.5);
    if (overflow) return Error("liquidity overflow");
    const U128 l = round_u128(liquidity);
    // Rounding half up can lift a value just under 2^127 to exactly 2^127, so the integer is
    // checked again.
    if (l >= (U128::ONE << 127)) return Error("liquidity overflow");

    TicksMap ticks;
    const I128 net = l.as_signed();
    // Each of the two bounding ticks carries l as its first value. The net is +l at MIN_TICK and
    // −l at MAX_TICK, which is one position spanning the whole tick range.
    ticks.emplace(MIN_TICK, Tick{l, net, {}, I56{}, U160{}, U32{}, true});
    ticks.emplace(MAX_TICK, Tick{l, -net, {}, I56{}, U160{}, U32{}, true});
    return set_up_pool_state(PoolSetup{pool.pool_name,
                                       {c.symbol_token0, c.symbol_token1},
                                       {token0.decimals, token1.decimals},
                                       static_cast<std::uint32_t>(fee_pips),
                                       I24(1),
                                       sqrt_price,
                                       l,
                                       std::move(ticks),
                                       ctx.time.timestamp_at_block(ctx.time.start_block),
                                       ctx.time.start_block});
}

Result<UniswapV3Build, Error> build_uniswap_v3_from_config(const FactoryContext& ctx, const config::CommonConfig&,
                                                           const UniswapV3SectionInput& section) {
    UniswapV3Build out;
    // This is called once per historical pool. Each call fetches the process's state runtime and
    // fails with its error when there is none.
    auto market_data = [&]() -> Result<MarketDataAccess, Error> {
        auto runtime = sim::StateRuntime::instance();
        if (!runtime) return Error(runtime.error());
        return MarketDataAccess{ctx.ledra_client, *runtime};
    };
    auto address_of = [](const config::EthAddr& a) { return EthAddress::create(a.to_lower_hex()).value(); };
    auto add = [&](UniswapV3 pool) { out.protocols.push_back(std::make_unique<UniswapV3>(std::move(pool))); };

    // In a simulation, custom pools are added before historical ones. The market-data client is
    // required only when a historical pool is present.
    if (const auto* sim_section = std::get_if<config::UniswapV3Protocol>(&section)) {
        const auto& initial = sim_section->initial_state;
        if (initial.custom_state)
            for (const auto& pool : initial.custom_state->pools) add(ORV_TRY(custom_pool_state(pool, ctx)));
        if (initial.historical_state) {
            for (const auto& pool : initial.historical_state->pools) {
                if (!ctx.ledra_client) return Error("Ledra client is unavailable");
                const MarketDataAccess access = ORV_TRY(market_data());
                add(ORV_TRY(uniswap_v3_from_data_source(pool.pool_name, address_of(pool.data.address), ctx.time, access)));
            }
        }
        return out;
    }
    // A backtest section holds only historical pools. Each pool is both built and recorded with
    // its address for replay.
    for (const auto& pool : std::get<config::Pools<config::UniswapV3HistoricalState>>(section).pools) {
        if (!ctx.ledra_client) return Error("Ledra client is unavailable");
        const MarketDataAccess access = ORV_TRY(market_data());
        add(ORV_TRY(uniswap_v3_from_data_source(pool.pool_name, address_of(pool.data.address), ctx.time, access)));
        out.replayed.push_back(ReplayedPool{pool.pool_name, address_of(pool.data.address)});
    }
    return out;
}

std::string UniswapV3Factory::debug() const { return sim::debug_record("UniswapV3Factory", {{"id", sim::debug_text(id_.str())}}); }

serde::Value UniswapV3Factory::simulation_schema() const { return config::json_schema_uniswap_v3_protocol(); }
serde::Value UniswapV3Factory::backtest_schema() const { return config::json_schema_pool_historical_state(); }
serde::Value UniswapV3Factory::common_schema() const { return config::json_schema_common_config(); }

Result<UniswapV3Build, Error> UniswapV3Factory::build(const FactoryContext& ctx, const serde::Value& common,
                                                      bool backtest, const serde::Value& section) const {
    // Every schema failure keeps the validator's text as its cause, under the factory id.
    auto invalid = [this](Error cause) {
        return std::move(cause).context("Protocol provided an invalid config for " + id_.to_string());
    };
    // The common section is checked first, so its errors show even when the protocol section is
    // also invalid.
    if (auto c = check(common_checker(), common); !c) return invalid(std::move(c).error());
    if (auto s = check(backtest ? backtest_checker() : simulation_checker(), section); !s) return invalid(std::move(s).error());
    return parse_uniswap_v3_protocol_config(ctx, common, backtest, section);
}

Result<UniswapV3Build, Error> UniswapV3Factory::parse_uniswap_v3_protocol_config(const FactoryContext& ctx,
                                                                                 const serde::Value& common,
                                                                                 bool backtest,
                                                                                 const serde::Value& section) const {
    // The section is checked again here, so a direct call to this method gets the same schema
    // check that build gives.
    ORV_TRY_VOID(check(backtest ? backtest_checker() : simulation_checker(), section));
    UniswapV3SectionInput input = config::UniswapV3Protocol{};
    // Entries in report fail the build. Entries in notes do not fail it and travel with the
    // result.
    ValidationReport report, notes;
    if (backtest) {
        auto pools = ORV_TRY(read_checked(config::read_historical_pools(section)));
        pools.validate({}, report);
        config::historical_pools_notes(pools, {}, notes);
        input = std::move(pools);
    } else {
        auto protocol = ORV_TRY(read_checked(config::read_uniswap_v3_protocol(section)));
        protocol.validate({}, report);
        protocol.notes(notes);
        input = std::move(protocol);
    }
    // Rule errors of the protocol section are returned before the common section is read.
    ORV_TRY_VOID(report_error(report));

    ORV_TRY_VOID(check(common_checker(), common));
    const config::CommonConfig common_config = ORV_TRY(read_checked(serde::from_value<config::CommonConfig>(common)));
    ValidationReport common_report;
    config::validate_common(common_config, {}, common_report);
    ORV_TRY_VOID(report_error(common_report));
    UniswapV3Build built = ORV_TRY(build_uniswap_v3_from_config(ctx, common_config, input));
    // The notes are attached only after a successful build.
    built.notes = std::move(notes);
    return built;
}

}  // namespace orv::univ3
