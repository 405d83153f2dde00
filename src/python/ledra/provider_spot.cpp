// The derived methods of LedraDataProvider over a pool's exchange-rate series and the pools of a
// token pair: spot values of an interval, spot values at given instants, and the choice of the
// pool with the largest value locked.

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

#include "ledra/access/conversions.hpp"
#include "ledra/cache/cached_queries.hpp"
#include "ledra/cache/call_log.hpp"
#include "python/ledra/provider.hpp"
#include "python/ledra/rows.hpp"
#include "python/state/support.hpp"

namespace orv::py::ledra_py {

namespace {

using state::checked;

constexpr std::string_view kNoData = "No data available for the given pool address";

// A block number as decimal digits with an optional leading "+", nothing else.
Result<std::uint64_t, std::string> parse_block_number(std::string_view text) {
    if (text.empty()) return Unexpected(std::string("cannot parse integer from empty string"));
    if (text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return Unexpected(std::string("invalid digit found in string"));
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return Unexpected(std::string("invalid digit found in string"));
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10)
            return Unexpected(std::string("number too large to fit in target type"));
        value = value * 10 + digit;
    }
    return value;
}

PyResult<sim::Asset> pool_of(const ProviderCall& call, const std::string& text) {
    auto address = parse_address(text);
    if (!address) return method_error(call.method(), "Invalid asset address " + text + ": " + address.error());
    return sim::Asset{*address};
}

PyResult<std::uint64_t> block_of(const ProviderCall& call, const std::string& text) {
    auto block = parse_block_number(text);
    if (!block) return method_error(call.method(), "Invalid block number: " + block.error());
    return *block;
}

// The exchange-rate series as the spot methods read it: a failed query or no series at all is
// the method's failure behind "Generic error: ".
PyResult<std::vector<ledra::UniswapV3PoolExchangeRateRowData>> spot_rows(
    const ProviderCall& call, const ledra::QueryResult<ledra::UniswapV3PoolExchangeRateResult>& rows) {
    if (!rows) return call.source_failure(rows.error());
    if (!*rows) return method_error(call.method(), generic_error_text(kNoData));
    return **rows;
}

const ProviderMethodSpec kSpotValues{"get_spot_values", {"pool_address", "begin", "end", "limit"}, 2};

PyObject* get_spot_values(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return provider_call(self, args, nargs, kwnames, kSpotValues, [](ProviderCall& call) -> PyResult<PyObject*> {
        const std::string pool_text = ORV_TRY(call.arg(0, to_text));
        const std::string begin_text = ORV_TRY(call.arg(1, to_text));
        const auto end_text = ORV_TRY(call.optional_arg(2, to_text));
        const auto limit = ORV_TRY(call.optional_arg(3, to_u32_count));
        const sim::Asset pool = ORV_TRY(pool_of(call, pool_text));
        const finance::BlockNumberOrTimestamp begin = ORV_TRY(block_of(call, begin_text));
        std::optional<finance::BlockNumberOrTimestamp> end;
        if (end_text) end = ORV_TRY(block_of(call, *end_text));
        auto result = ORV_TRY(call.run([source = call.source(), pool, begin, end, limit] {
            return ledra::cache::cached_uniswap_v3_pool_exchange_rate(source->cache_settings(), source->connection(),
                                                                      pool, begin, end, limit, std::nullopt);
        }));
        const auto rows = ORV_TRY(spot_rows(call, result));
        Ref times = Ref::steal(ORV_TRY(checked(PyList_New(static_cast<Py_ssize_t>(rows.size())))));
        Ref rates = Ref::steal(ORV_TRY(checked(PyList_New(static_cast<Py_ssize_t>(rows.size())))));
        for (std::size_t i = 0; i < rows.size(); ++i) {
            PyList_SET_ITEM(times.get(), static_cast<Py_ssize_t>(i), ORV_TRY(state::py_datetime(rows[i].timestamp)));
            PyList_SET_ITEM(rates.get(), static_cast<Py_ssize_t>(i),
                            ORV_TRY(checked(PyFloat_FromDouble(rows[i].exchange_rate))));
        }
        return checked(PyTuple_Pack(2, times.get(), rates.get()));
    });
}

// The rate in force at each instant: the row at that instant, else the latest row before it;
// before every row the first row's rate; NaN without rows.
std::vector<double> rates_at(std::vector<ledra::UniswapV3PoolExchangeRateRowData> rows, const std::vector<UtcTime>& at) {
    std::vector<UtcTime> times;
    std::vector<double> rates;
    const bool ordered = std::is_sorted(rows.begin(), rows.end(),
                                        [](const auto& a, const auto& b) { return a.timestamp < b.timestamp; });
    std::vector<std::size_t> order(rows.size());
    std::iota(order.begin(), order.end(), 0);
    if (!ordered)
        std::stable_sort(order.begin(), order.end(),
                         [&](std::size_t a, std::size_t b) { return rows[a].timestamp < rows[b].timestamp; });
    for (std::size_t i : order) {
        times.push_back(rows[i].timestamp);
        rates.push_back(rows[i].exchange_rate);
    }
    std::vector<double> out;
    out.reserve(at.size());
    for (const UtcTime& t : at) {
        if (times.empty()) {
            out.push_back(std::numeric_limits<double>::quiet_NaN());
            continue;
        }
        // A binary search that stops at the first probe equal to t.
        std::size_t left = 0, right = times.size(), size = times.size();
        std::optional<std::size_t> found;
        while (left < right) {
            const std::size_t mid = left + size / 2;
            if (times[mid] < t) {
                left = mid + 1;
            } else if (t < times[mid]) {
                right = mid;
            } else {
                found = mid;
                break;
            }
            size = right - left;
        }
        out.push_back(rates[found ? *found : left > 0 ? left - 1 : 0]);
    }
    return out;
}

const ProviderMethodSpec kSpotAt{"get_spot_values_at_timestamps", {"pool_address", "timestamps"}, 2};

PyObject* get_spot_values_at_timestamps(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return provider_call(self, args, nargs, kwnames, kSpotAt, [](ProviderCall& call) -> PyResult<PyObject*> {
        const std::string pool_text = ORV_TRY(call.arg(0, to_text));
        const std::vector<UtcTime> at =
            ORV_TRY(call.arg(1, [](PyObject* o) { return to_list(o, state::to_utc_datetime); }));
        const sim::Asset pool = ORV_TRY(pool_of(call, pool_text));
        std::vector<double> values;
        if (!at.empty()) {
            // One query over the requested span, a little past its end so the last instant has rows.
            const UtcTime lo = *std::min_element(at.begin(), at.end());
            const UtcTime hi = std::max_element(at.begin(), at.end())->plus_seconds(100);
            auto result = ORV_TRY(call.run([source = call.source(), pool, lo, hi] {
                return ledra::cache::cached_uniswap_v3_pool_exchange_rate(
                    source->cache_settings(), source->connection(), pool, finance::BlockNumberOrTimestamp(lo),
                    finance::BlockNumberOrTimestamp(hi), std::nullopt, std::nullopt);
            }));
            values = rates_at(ORV_TRY(spot_rows(call, result)), at);
        }
        Ref list = Ref::steal(ORV_TRY(checked(PyList_New(static_cast<Py_ssize_t>(values.size())))));
        for (std::size_t i = 0; i < values.size(); ++i)
            PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), ORV_TRY(checked(PyFloat_FromDouble(values[i]))));
        return list.release();
    });
}

// ---- the pool of a token pair ----------------------------------------------------------------------------

struct PoolChoice {
    std::string pool_address;
    double fee_tier = 0;
    double tvl = 0;
};

// Matches the pair in either orientation, addresses and symbols compared byte for byte.
bool matches(const ledra::UniswapV3TokenPairPoolsRowData& row, const std::string& token0, const std::string& token1,
             const std::string& address0, const std::string& address1) {
    if (!row.token0_symbol || !row.token1_symbol) return false;
    const std::string a0 = row.token0_address.to_lower_hex(), a1 = row.token1_address.to_lower_hex();
    return (a0 == address0 && a1 == address1 && *row.token0_symbol == token0 && *row.token1_symbol == token1) ||
           (a0 == address1 && a1 == address0 && *row.token0_symbol == token1 && *row.token1_symbol == token0);
}

// The body of the pool choice; a failure is its message, shown behind "Generic error: ".
Result<PoolChoice, std::string> choose_pool(const ProviderSource& source, const std::string& token0,
                                            const std::string& token1, const std::string& address0,
                                            const std::string& address1) {
    auto parsed0 = parse_address(address0);
    if (!parsed0) return Unexpected("Invalid token0 address: " + address0);
    auto parsed1 = parse_address(address1);
    if (!parsed1) return Unexpected("Invalid token1 address: " + address1);
    const auto redact = [&](const ledra::LedraError& e) {
        return ledra::cache::redact_secrets(e.to_string(), source.secrets());
    };
    auto rows = ledra::cache::cached_uniswap_v3_token_pair_pools(source.cache_settings(), source.connection(),
                                                                 ledra::TokenDescriptor::address(*parsed0),
                                                                 ledra::TokenDescriptor::address(*parsed1));
    if (!rows) return Unexpected(redact(rows.error()));
    if (rows->empty()) return Unexpected(std::string("No pools found for the given token pair"));
    // The largest value locked wins, the last of equal ones; a value that is no finite number
    // (NaN, an infinity) never wins.
    const ledra::UniswapV3TokenPairPoolsRowData* chosen = nullptr;
    for (const auto& row : *rows) {
        if (!matches(row, token0, token1, address0, address1) || !std::isfinite(row.total_value_locked_usd)) continue;
        if (!chosen || row.total_value_locked_usd >= chosen->total_value_locked_usd) chosen = &row;
    }
    if (!chosen) return Unexpected(std::string("No valid pools found for the given token pair"));
    auto info = ledra::cache::cached_uniswap_v3_pool_info(source.cache_settings(), source.connection(),
                                                          sim::Asset{chosen->pool_address});
    if (!info) return Unexpected(redact(info.error()));
    if (!*info) return Unexpected("Failed to get pool info for address: " + chosen->pool_address.to_lower_hex());
    auto fee_tier = ledra::decimal_to_f64((*info)->fee_tier);
    if (!fee_tier || !std::isfinite(*fee_tier * 0.01)) return Unexpected(std::string("Failed to cast fee_tier as a f64: None"));
    return PoolChoice{chosen->pool_address.to_lower_hex(), *fee_tier * 0.01, chosen->total_value_locked_usd};
}

const ProviderMethodSpec kPoolChoice{"get_univ3_pool_info", {"token0", "token1", "token0_address", "token1_address"}, 4};

PyObject* get_univ3_pool_info(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return provider_call(self, args, nargs, kwnames, kPoolChoice, [](ProviderCall& call) -> PyResult<PyObject*> {
        const std::string token0 = ORV_TRY(call.arg(0, to_text));
        const std::string token1 = ORV_TRY(call.arg(1, to_text));
        const std::string address0 = ORV_TRY(call.arg(2, to_text));
        const std::string address1 = ORV_TRY(call.arg(3, to_text));
        auto choice = ORV_TRY(call.run([source = call.source(), token0, token1, address0, address1] {
            return choose_pool(*source, token0, token1, address0, address1);
        }));
        // The method's texts name the derived query it runs.
        if (!choice) return method_error("get_pool_info", generic_error_text(choice.error()));
        Ref spot = Ref::steal(ORV_TRY(checked(state::py_text_list({token0, token1}))));
        Ref pool = Ref::steal(ORV_TRY(checked(new_str(choice->pool_address))));
        Ref fee_tier = Ref::steal(ORV_TRY(checked(PyFloat_FromDouble(choice->fee_tier))));
        Ref tvl = Ref::steal(ORV_TRY(checked(PyFloat_FromDouble(choice->tvl))));
        Ref protocol = Ref::steal(ORV_TRY(checked(new_str("amm_uniswap_v3"))));
        Ref rule = Ref::steal(ORV_TRY(checked(new_str("max_tvl"))));
        Ref dict = Ref::steal(ORV_TRY(checked(PyDict_New())));
        const std::pair<const char*, PyObject*> items[] = {{"spot", spot.get()},         {"pool_address", pool.get()},
                                                          {"fee_tier", fee_tier.get()}, {"TVL", tvl.get()},
                                                          {"protocol_name", protocol.get()},
                                                          {"calibration_param", rule.get()}};
        for (const auto& [key, value] : items)
            if (PyDict_SetItemString(dict.get(), key, value) < 0) return PythonErrorPending{};
        return dict.release();
    });
}

}  // namespace

std::vector<Method> spot_provider_methods() {
    return {provider_method_entry(kSpotValues, get_spot_values),
            provider_method_entry(kSpotAt, get_spot_values_at_timestamps),
            provider_method_entry(kPoolChoice, get_univ3_pool_info)};
}

}  // namespace orv::py::ledra_py
