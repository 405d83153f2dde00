// The derived methods of LedraDataProvider, answered by the market-data source's derived queries:
// spot values of an interval, spot values at given instants, and the pool of a token pair with
// the largest value locked.

#include <limits>

#include "python/bindings/py_values.hpp"
#include "python/ledra/provider.hpp"
#include "python/ledra/rows.hpp"
#include "python/state/support.hpp"

namespace orv::py::ledra_py {

namespace {

using state::checked;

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

PyResult<PyObject*> float_list(const std::vector<double>& values) {
    Ref list = Ref::steal(ORV_TRY(checked(PyList_New(static_cast<Py_ssize_t>(values.size())))));
    for (std::size_t i = 0; i < values.size(); ++i)
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), ORV_TRY(checked(PyFloat_FromDouble(values[i]))));
    return list.release();
}

PyResult<std::uint64_t> block_of(const ProviderCall& call, const std::string& text) {
    auto block = parse_block_number(text);
    if (!block) return method_error(call.method(), "Invalid block number: " + block.error());
    return *block;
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
        auto series = ORV_TRY(call.run([source = call.source(), pool, begin, end, limit] {
            return source->spot_values(pool, begin, end, limit);
        }));
        if (!series) return call.source_failure(series.error());
        const std::size_t n = series->timestamps.size();
        Ref times = Ref::steal(ORV_TRY(checked(PyList_New(static_cast<Py_ssize_t>(n)))));
        Ref rates = Ref::steal(ORV_TRY(float_list(series->values)));
        for (std::size_t i = 0; i < n; ++i)
            PyList_SET_ITEM(times.get(), static_cast<Py_ssize_t>(i), ORV_TRY(state::py_datetime(series->timestamps[i])));
        return checked(PyTuple_Pack(2, times.get(), rates.get()));
    });
}

const ProviderMethodSpec kSpotAt{"get_spot_values_at_timestamps", {"pool_address", "timestamps"}, 2};

PyObject* get_spot_values_at_timestamps(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return provider_call(self, args, nargs, kwnames, kSpotAt, [](ProviderCall& call) -> PyResult<PyObject*> {
        const std::string pool_text = ORV_TRY(call.arg(0, to_text));
        const std::vector<UtcTime> at =
            ORV_TRY(call.arg(1, [](PyObject* o) { return to_list(o, state::to_utc_datetime); }));
        const sim::Asset pool = ORV_TRY(pool_of(call, pool_text));
        // No instants, no query (the address is still checked).
        if (at.empty()) return checked(PyList_New(0));
        auto values = ORV_TRY(call.run([source = call.source(), pool, at] {
            return source->spot_values_at_timestamps(pool, at);
        }));
        if (!values) return call.source_failure(values.error());
        return float_list(*values);
    });
}

const ProviderMethodSpec kPoolChoice{"get_univ3_pool_info", {"token0", "token1", "token0_address", "token1_address"}, 4};

PyObject* get_univ3_pool_info(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return provider_call(self, args, nargs, kwnames, kPoolChoice, [](ProviderCall& call) -> PyResult<PyObject*> {
        const std::string token0 = ORV_TRY(call.arg(0, to_text));
        const std::string token1 = ORV_TRY(call.arg(1, to_text));
        const std::string address0 = ORV_TRY(call.arg(2, to_text));
        const std::string address1 = ORV_TRY(call.arg(3, to_text));
        auto entries = ORV_TRY(call.run([source = call.source(), token0, token1, address0, address1] {
            return source->get_pool_info(token0, token1, address0, address1);
        }));
        // The method's texts name the derived query it runs.
        if (!entries) return method_error("get_pool_info", call.redacted(sim::error_text(entries.error())));
        Ref dict = Ref::steal(ORV_TRY(checked(PyDict_New())));
        for (const auto& [key, value] : *entries) {
            // Numbers are floats in Python, whatever their kind in the map.
            Ref item;
            if (const auto* i = value.get<std::int64_t>()) {
                item = Ref::steal(PyFloat_FromDouble(static_cast<double>(*i)));
            } else if (const auto* u = value.get<std::uint64_t>()) {
                item = Ref::steal(PyFloat_FromDouble(static_cast<double>(*u)));
            } else {
                auto made = bindings::pythonize(value);
                if (!made) return method_error("get_pool_info", made.error());
                item = std::move(*made);
            }
            if (!item || PyDict_SetItemString(dict.get(), key.c_str(), item.get()) < 0) return PythonErrorPending{};
        }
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
