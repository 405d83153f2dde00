// The Uniswap v3 query methods of LedraDataProvider: each converts its arguments, runs its cached
// query on the provider runtime and hands the rows to their result object. Slot0 and positions
// go through the source's lookups (the simulator's own, so their failures read "Generic error:
// ..."); the others through the plain cached entries with the source's settings.

#include "ledra/cache/cached_queries.hpp"
#include "python/ledra/provider.hpp"
#include "python/ledra/rows.hpp"
#include "python/state/support.hpp"

namespace orv::py::ledra_py {

namespace {

using ledra::cache::cached_uniswap_v3_pool_calls;
using ledra::cache::cached_uniswap_v3_pool_exchange_rate;
using ledra::cache::cached_uniswap_v3_pool_info;
using ledra::cache::cached_uniswap_v3_token_pair_pools;

// The pool named by argument 0, a text; a malformed address fails the method before any query.
PyResult<sim::Asset> contract_of(const ProviderCall& call, const std::string& contract) {
    // call.check turns a parse failure into the method's error, so no query runs on a malformed
    // address.
    return sim::Asset{ORV_TRY(call.check(parse_address(contract)))};
}

// One required argument.
const ProviderMethodSpec kPoolInfo{"uniswap_v3_pool_info", {"contract"}, 1};

// Uses the plain cached entry with the source's cache and connection settings, not one of the
// source's own lookups.
PyObject* pool_info(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return provider_call(self, args, nargs, kwnames, kPoolInfo, [](ProviderCall& call) -> PyResult<PyObject*> {
        const std::string contract = ORV_TRY(call.arg(0, to_text));
        const sim::Asset pool = ORV_TRY(contract_of(call, contract));
        auto info = ORV_TRY(call.run([source = call.source(), pool] {
            return cached_uniswap_v3_pool_info(source->cache_settings(), source->connection_settings(), pool);
        }));
        // Errors from the plain entries go through query_failure; the source's lookups below use
        // source_failure.
        if (!info) return call.query_failure(info.error());
        // A pool the market data does not know is an error here, unlike a missing slot0.
        if (!*info) return no_record_error(call.method());
        return uniswap_v3_pool_info_object(std::move(**info));
    });
}

const ProviderMethodSpec kSlot0{"uniswap_v3_pool_slot0_data", {"contract", "date"}, 2};

PyObject* pool_slot0_data(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return provider_call(self, args, nargs, kwnames, kSlot0, [](ProviderCall& call) -> PyResult<PyObject*> {
        const std::string contract = ORV_TRY(call.arg(0, to_text));
        // date must be a BlockNumberOrTimestamp instance; to_point refuses anything else.
        const finance::BlockNumberOrTimestamp date = ORV_TRY(call.arg(1, to_point));
        const sim::Asset pool = ORV_TRY(contract_of(call, contract));
        auto slot0 = ORV_TRY(call.run([source = call.source(), pool, date] {
            return source->uniswap_v3_pool_slot0_data(pool, date);
        }));
        if (!slot0) return call.source_failure(slot0.error());
        // A pool with no slot0 at that point returns None.
        if (!*slot0) Py_RETURN_NONE;
        return uniswap_v3_pool_slot0_data_object(std::move(**slot0));
    });
}

const ProviderMethodSpec kPositions{"uniswap_v3_pool_liquidity_positions", {"contract", "timestamp"}, 2};

PyObject* pool_liquidity_positions(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return provider_call(self, args, nargs, kwnames, kPositions, [](ProviderCall& call) -> PyResult<PyObject*> {
        const std::string contract = ORV_TRY(call.arg(0, to_text));
        // Only a UTC datetime is accepted here, never a block number. It is wrapped into a
        // timestamp point for the source.
        const UtcTime at = ORV_TRY(call.arg(1, state::to_utc_datetime));
        const sim::Asset pool = ORV_TRY(contract_of(call, contract));
        auto rows = ORV_TRY(call.run([source = call.source(), pool, at] {
            return source->uniswap_v3_pool_liquidity_positions(pool, finance::BlockNumberOrTimestamp(at));
        }));
        if (!rows) return call.source_failure(rows.error());
        return uniswap_v3_positions_columns_object(std::move(*rows));
    });
}

// The interval of the pool-calls and exchange-rate methods, in their parameter order.
struct PoolInterval {
    // Set last, after the other arguments have converted.
    sim::Asset pool;
    finance::BlockNumberOrTimestamp begin;
    std::optional<finance::BlockNumberOrTimestamp> end;
    // Converted by to_u32_count; when absent it stays nullopt and is passed on as such, like
    // offset.
    std::optional<std::uint32_t> limit;
    std::optional<std::uint32_t> offset;
};

PyResult<PoolInterval> pool_interval(const ProviderCall& call) {
    const std::string contract = ORV_TRY(call.arg(0, to_text));
    // Braced initialization evaluates its elements left to right. So begin, end, limit and offset
    // are converted, and their errors reported, in that order before the contract address is
    // parsed.
    PoolInterval interval{{}, ORV_TRY(call.arg(1, to_point)), ORV_TRY(call.optional_arg(2, to_point)),
                          ORV_TRY(call.optional_arg(3, to_u32_count)), ORV_TRY(call.optional_arg(4, to_u32_count))};
    interval.pool = ORV_TRY(contract_of(call, contract));
    return interval;
}

// contract and begin are required; end, limit and offset are optional.
const ProviderMethodSpec kPoolCalls{"uniswap_v3_pool_calls", {"contract", "begin", "end", "limit", "offset"}, 2};

PyObject* pool_calls(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return provider_call(self, args, nargs, kwnames, kPoolCalls, [](ProviderCall& call) -> PyResult<PyObject*> {
        const PoolInterval q = ORV_TRY(pool_interval(call));
        auto rows = ORV_TRY(call.run([source = call.source(), q] {
            // q is copied into the closure whole.
            return cached_uniswap_v3_pool_calls(source->cache_settings(), source->connection_settings(), q.pool, q.begin, q.end,
                                                q.limit, q.offset);
        }));
        if (!rows) return call.query_failure(rows.error());
        return uniswap_v3_pool_calls_columns_object(std::move(*rows));
    });
}

const ProviderMethodSpec kExchangeRate{
    "uniswap_v3_pool_exchange_rate", {"contract", "begin", "end", "limit", "offset"}, 2};

PyObject* pool_exchange_rate(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return provider_call(self, args, nargs, kwnames, kExchangeRate, [](ProviderCall& call) -> PyResult<PyObject*> {
        const PoolInterval q = ORV_TRY(pool_interval(call));
        auto rows = ORV_TRY(call.run([source = call.source(), q] {
            return cached_uniswap_v3_pool_exchange_rate(source->cache_settings(), source->connection_settings(), q.pool, q.begin,
                                                        q.end, q.limit, q.offset);
        }));
        if (!rows) return call.query_failure(rows.error());
        // No series (the pool is unknown) is not an empty series.
        if (!*rows) return no_record_error(call.method());
        return uniswap_v3_exchange_rate_columns_object(**rows);
    });
}

// token0 is required and token1 is optional.
const ProviderMethodSpec kTokenPairPools{"uniswap_v3_token_pair_pools", {"token0", "token1"}, 1};

PyObject* token_pair_pools(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return provider_call(self, args, nargs, kwnames, kTokenPairPools, [](ProviderCall& call) -> PyResult<PyObject*> {
        // A text that is no well-formed address is a symbol: this method never fails on a token.
        const auto token0 = ledra::TokenDescriptor::from_text(ORV_TRY(call.arg(0, to_text)));
        std::optional<ledra::TokenDescriptor> token1;
        // Without token1, the query receives nullopt for it.
        if (auto text = ORV_TRY(call.optional_arg(1, to_text))) token1 = ledra::TokenDescriptor::from_text(*text);
        auto rows = ORV_TRY(call.run([source = call.source(), token0, token1] {
            return cached_uniswap_v3_token_pair_pools(source->cache_settings(), source->connection_settings(), token0, token1);
        }));
        if (!rows) return call.query_failure(rows.error());
        // Every row's fee tier is checked before anything is built. The first pool whose
        // fee_tier_decimal fails makes the whole call fail, naming that pool's address in lower
        // case.
        for (const auto& row : *rows) {
            if (auto fee_tier = fee_tier_decimal(row.fee_tier); !fee_tier)
                return method_error(call.method(), "fee_tier of pool " + row.pool_address.to_lower_hex() +
                                                       " is not a finite number: " + fee_tier.error());
        }
        return uniswap_v3_token_pair_pools_columns_object(std::move(*rows));
    });
}

}  // namespace

// Registers the methods in this order; provider_methods puts this group first.
std::vector<Method> uniswap_v3_provider_methods() {
    return {provider_method_entry(kPoolInfo, pool_info),
            provider_method_entry(kSlot0, pool_slot0_data),
            provider_method_entry(kPositions, pool_liquidity_positions),
            provider_method_entry(kPoolCalls, pool_calls),
            provider_method_entry(kExchangeRate, pool_exchange_rate),
            provider_method_entry(kTokenPairPools, token_pair_pools)};
}

}  // namespace orv::py::ledra_py
