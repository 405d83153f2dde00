// The derived methods of LedraDataProvider: spot values of an interval and at given instants (the
// market-data source's derived queries), and the pool of a token pair with the largest value
// locked.

#include <cmath>
#include <limits>

#include "ledra/access/conversions.hpp"
#include "python/ledra/provider.hpp"
#include "python/ledra/rows.hpp"
#include "python/state/support.hpp"

namespace orv::py::ledra_py {

namespace {

using state::checked;

// A block number as decimal digits with an optional leading "+", nothing else.
Result<std::uint64_t, std::string> parse_block_number(std::string_view text) {
    // Rules by example: "" and "+" fail, "+42" gives 42, and "-5" and "4 2" fail on their first
    // non-digit. Leading zeros are allowed.
    if (text.empty()) return Unexpected(std::string("cannot parse integer from empty string"));
    if (text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return Unexpected(std::string("invalid digit found in string"));
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return Unexpected(std::string("invalid digit found in string"));
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // The check comes before the multiply. With max 18446744073709551615, reading
        // 18446744073709551616 reaches value 1844674407370955161 with digit 6, above (max - 6) /
        // 10 = 1844674407370955160, so it fails. A final digit 5 passes and gives exactly max.
        if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10)
            return Unexpected(std::string("number too large to fit in target type"));
        value = value * 10 + digit;
    }
    return value;
}

// A malformed address fails the method under its own name as "Invalid asset address <text>:
// <reason>", before any query runs.
PyResult<sim::Asset> pool_of(const ProviderCall& call, const std::string& text) {
    auto address = parse_address(text);
    if (!address) return method_error(call.method(), "Invalid asset address " + text + ": " + address.error());
    return sim::Asset{*address};
}

PyResult<PyObject*> float_list(const std::vector<double>& values) {
    // PyList_New leaves the slots empty. If a float fails, Ref releases the partly filled list;
    // PyList_SET_ITEM steals each new float.
    Ref list = Ref::steal(ORV_TRY(checked(PyList_New(static_cast<Py_ssize_t>(values.size())))));
    for (std::size_t i = 0; i < values.size(); ++i)
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), ORV_TRY(checked(PyFloat_FromDouble(values[i]))));
    return list.release();
}

// begin and end are read as texts and parsed only as block numbers here, so get_spot_values never
// takes a timestamp.
PyResult<std::uint64_t> block_of(const ProviderCall& call, const std::string& text) {
    auto block = parse_block_number(text);
    if (!block) return method_error(call.method(), "Invalid block number: " + block.error());
    return *block;
}

// Only the first two names are read with arg; end and limit go through optional_arg.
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
        // The closure copies the source handle and the converted values, so it holds nothing from
        // the call's own frame.
        auto series = ORV_TRY(call.run([source = call.source(), pool, begin, end, limit] {
            return source->spot_values(pool, begin, end, limit);
        }));
        if (!series) return call.source_failure(series.error());
        const std::size_t n = series->timestamps.size();
        // The result is a tuple of two lists: datetimes built from the series timestamps and
        // floats built from its values.
        Ref times = Ref::steal(ORV_TRY(checked(PyList_New(static_cast<Py_ssize_t>(n)))));
        Ref rates = Ref::steal(ORV_TRY(float_list(series->values)));
        // A failed datetime conversion returns early, and both Refs then release their lists.
        for (std::size_t i = 0; i < n; ++i)
            PyList_SET_ITEM(times.get(), static_cast<Py_ssize_t>(i), ORV_TRY(state::py_datetime(series->timestamps[i])));
        // PyTuple_Pack takes its own references, so the Refs still drop theirs at the end of
        // scope.
        return checked(PyTuple_Pack(2, times.get(), rates.get()));
    });
}

const ProviderMethodSpec kSpotAt{"get_spot_values_at_timestamps", {"pool_address", "timestamps"}, 2};

PyObject* get_spot_values_at_timestamps(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return provider_call(self, args, nargs, kwnames, kSpotAt, [](ProviderCall& call) -> PyResult<PyObject*> {
        const std::string pool_text = ORV_TRY(call.arg(0, to_text));
        // The second argument must convert through to_list, with each element passing
        // state::to_utc_datetime.
        const std::vector<UtcTime> at =
            ORV_TRY(call.arg(1, [](PyObject* o) { return to_list(o, state::to_utc_datetime); }));
        const sim::Asset pool = ORV_TRY(pool_of(call, pool_text));
        // No instants, no query (the address is still checked).
        if (at.empty()) return checked(PyList_New(0));
        // Only a nonempty list of instants reaches the source.
        auto values = ORV_TRY(call.run([source = call.source(), pool, at] {
            return source->spot_values_at_timestamps(pool, at);
        }));
        if (!values) return call.source_failure(values.error());
        return float_list(*values);
    });
}

// ---- the pool of a token pair ----------------------------------------------------------------------------
//
// The source's own pool choice lets a pool with an infinite value locked win and writes a fee tier
// that is no finite number as 0. Until it refuses both, the provider makes the choice itself over
// the source's cached lookups (same call texts, same cache files).

struct PoolChoice {
    // The chosen row's pool address.
    sim::EthAddr pool;
    // The pool info's fee tier scaled by 0.01, so 3000 becomes 30.
    double fee_tier = 0;
    // The chosen row's total value locked in USD, which is always finite because non-finite rows
    // are skipped.
    double tvl = 0;
};

// The failure text after "Error in get_pool_info: ": a source error's own text, or
// "Generic error: " and the choice's message.
Result<PoolChoice, std::string> choose_pool(const ledra::LedraDataSource& source, const std::string& token0,
                                            const std::string& token1, const std::string& address0,
                                            const std::string& address1) {
    // Failures found by this function go through generic_error_text. Errors from the source's
    // lookups keep their own text through sim::error_text.
    const auto fail = [](std::string m) { return Unexpected(generic_error_text(m)); };
    auto a0 = parse_address(address0);
    if (!a0) return fail("Invalid token0 address: " + address0);
    auto a1 = parse_address(address1);
    if (!a1) return fail("Invalid token1 address: " + address1);
    auto rows = source.uniswap_v3_token_pair_pools(ledra::TokenDescriptor::address(*a0),
                                                   ledra::TokenDescriptor::address(*a1));
    if (!rows) return Unexpected(sim::error_text(rows.error()));
    // An empty pool list and a list with no matching finite row fail with different messages.
    if (rows->empty()) return fail("No pools found for the given token pair");
    // The pair in either orientation, symbols compared exactly; the largest finite value locked
    // wins, the last of equal ones.
    const auto same = [](const std::optional<std::string>& s, const std::string& t) { return s && *s == t; };
    // Points into rows, which outlives the loop and the later info lookup.
    const ledra::UniswapV3TokenPairPoolsRowData* chosen = nullptr;
    for (const auto& row : *rows) {
        const bool straight = row.token0_address == *a0 && row.token1_address == *a1 && same(row.token0_symbol, token0) &&
                              same(row.token1_symbol, token1);
        const bool crosswise = row.token0_address == *a1 && row.token1_address == *a0 &&
                               same(row.token0_symbol, token1) && same(row.token1_symbol, token0);
        // A row is skipped if it is for another pair, if a symbol is missing or differs, or if its
        // value locked is NaN or infinite.
        if ((!straight && !crosswise) || !std::isfinite(row.total_value_locked_usd)) continue;
        // The >= test lets a later row win a tie: values 5, 7, 7 choose the third row.
        if (!chosen || row.total_value_locked_usd >= chosen->total_value_locked_usd) chosen = &row;
    }
    if (!chosen) return fail("No valid pools found for the given token pair");
    // A second lookup fetches the chosen pool's info to get its fee tier.
    auto info = source.uniswap_v3_pool_info(sim::Asset{chosen->pool_address});
    if (!info) return Unexpected(sim::error_text(info.error()));
    if (!*info) return fail("Failed to get pool info for address: " + chosen->pool_address.to_lower_hex());
    auto fee_tier = ledra::decimal_to_f64((*info)->fee_tier);
    // The fee tier is checked after scaling. A decimal that does not convert and a product that is
    // not finite both fail with this fixed text.
    if (!fee_tier || !std::isfinite(*fee_tier * 0.01)) return fail("Failed to cast fee_tier as a f64: None");
    return PoolChoice{chosen->pool_address, *fee_tier * 0.01, chosen->total_value_locked_usd};
}

// All four arguments are required.
const ProviderMethodSpec kPoolChoice{"get_univ3_pool_info", {"token0", "token1", "token0_address", "token1_address"}, 4};

PyObject* get_univ3_pool_info(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return provider_call(self, args, nargs, kwnames, kPoolChoice, [](ProviderCall& call) -> PyResult<PyObject*> {
        const std::string token0 = ORV_TRY(call.arg(0, to_text));
        const std::string token1 = ORV_TRY(call.arg(1, to_text));
        const std::string address0 = ORV_TRY(call.arg(2, to_text));
        const std::string address1 = ORV_TRY(call.arg(3, to_text));
        // choose_pool runs inside call.run, so both lookups happen there. Its failure text comes
        // back as a value, not a raised error.
        auto choice = ORV_TRY(call.run([source = call.source(), token0, token1, address0, address1] {
            return choose_pool(*source, token0, token1, address0, address1);
        }));
        // The method's texts name the derived query it runs.
        if (!choice) return method_error("get_pool_info", call.redacted(choice.error()));
        // spot lists the two symbols in the order passed, whichever orientation the chosen pool
        // has.
        Ref spot = Ref::steal(ORV_TRY(checked(state::py_text_list({token0, token1}))));
        // The address is written in lower-case hex.
        Ref pool = Ref::steal(ORV_TRY(checked(new_str(choice->pool.to_lower_hex()))));
        Ref fee_tier = Ref::steal(ORV_TRY(checked(PyFloat_FromDouble(choice->fee_tier))));
        Ref tvl = Ref::steal(ORV_TRY(checked(PyFloat_FromDouble(choice->tvl))));
        Ref protocol = Ref::steal(ORV_TRY(checked(new_str("amm_uniswap_v3"))));
        Ref rule = Ref::steal(ORV_TRY(checked(new_str("max_tvl"))));
        // Each Ref keeps owning its value, since PyDict_SetItemString adds its own reference. A
        // failed insert leaves the Python error pending, and the Refs free the partial dict and
        // the values.
        Ref dict = Ref::steal(ORV_TRY(checked(PyDict_New())));
        const std::pair<const char*, PyObject*> items[] = {
            {"spot", spot.get()}, {"pool_address", pool.get()},       {"fee_tier", fee_tier.get()},
            {"TVL", tvl.get()},   {"protocol_name", protocol.get()}, {"calibration_param", rule.get()}};
        for (const auto& [key, value] : items)
            if (PyDict_SetItemString(dict.get(), key, value) < 0) return PythonErrorPending{};
        return dict.release();
    });
}

}  // namespace

// Registers the three methods in this order; provider_methods appends them after the Uniswap v3
// group.
std::vector<Method> spot_provider_methods() {
    return {provider_method_entry(kSpotValues, get_spot_values),
            provider_method_entry(kSpotAt, get_spot_values_at_timestamps),
            provider_method_entry(kPoolChoice, get_univ3_pool_info)};
}

}  // namespace orv::py::ledra_py
