// The Compound v2 methods of LedraDataProvider: the comptroller's globals over an interval, the
// market list, one market's snapshot and borrow index at a point, and the calls made to some
// markets over an interval. They run the cached entries of their queries with the source's
// settings directly, so a failure reads "Error in <method>: " and the query's own message.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ledra/access/conversions.hpp"
#include "ledra/cache/cached_queries.hpp"
#include "python/ledra/provider.hpp"
#include "python/ledra/rows.hpp"
#include "python/pyapi/args.hpp"

namespace orv::py::ledra_py {

namespace {

using finance::BlockNumberOrTimestamp;
using Point = std::optional<BlockNumberOrTimestamp>;

// ---- argument conversions of these methods ------------------------------------------------------

// A bool, or numpy's bool_ (not a subclass of bool, but a flag all the same).
PyResult<bool> to_bool(PyObject* o) {
    if (PyBool_Check(o)) return o == Py_True;
    const std::string_view type = Py_TYPE(o)->tp_name;
    if (type == "numpy.bool_" || type == "numpy.bool") {
        const int v = PyObject_IsTrue(o);
        if (v < 0) return PythonErrorPending{};
        return v != 0;
    }
    return type_mismatch_error(o, "PyBool");
}

// A block number, absent for None; OverflowError outside 0 ..= 2^64 - 1.
PyResult<std::optional<std::uint64_t>> to_optional_block(PyObject* o) {
    if (o == nullptr || o == Py_None) return std::optional<std::uint64_t>();
    return std::optional<std::uint64_t>(ORV_TRY(to_u64(o)));
}

// An aware UTC date-time, absent for None.
PyResult<std::optional<UtcTime>> to_optional_time(PyObject* o) {
    if (o == nullptr || o == Py_None) return std::optional<UtcTime>();
    return std::optional<UtcTime>(ORV_TRY(to_utc_time(o)));
}

// One bound from a block and a time given for it: the block wins (the time is then ignored,
// though it was converted and so checked), else the time, else no bound.
Point point_of(std::optional<std::uint64_t> block, std::optional<UtcTime> time) {
    if (block) return BlockNumberOrTimestamp(*block);
    if (time) return BlockNumberOrTimestamp(*time);
    return std::nullopt;
}

// A market named by its address text, read before anything is queried.
Result<sim::Asset, std::string> market_asset(const std::string& method, const std::string& text) {
    auto address = ledra::string_to_address(text);
    if (!address) return "Error in " + method + ": " + address.error().to_string();
    return sim::Asset{*address};
}

// ---- compound_v2_globals ------------------------------------------------------------------------

const FunctionSignature kGlobals{"LedraDataProvider.compound_v2_globals", {"begin_block", "end_block", "begin", "end"},
                                 0};

PyObject* compound_v2_globals(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return provider_method(self, args, nargs, kwnames, kGlobals, [](ProviderCall& call) -> PyResult<PyObject*> {
        const auto begin_block = ORV_TRY(call.arg(0, to_optional_block));
        const auto end_block = ORV_TRY(call.arg(1, to_optional_block));
        const auto begin = ORV_TRY(call.arg(2, to_optional_time));
        const auto end = ORV_TRY(call.arg(3, to_optional_time));
        const Point lower = point_of(begin_block, begin);
        const Point upper = point_of(end_block, end);
        auto rows = call.run([&](const ledra::LedraDataSource& source) {
            return ledra::cache::cached_compound_v2_globals(source.cache_settings(), source.connection_settings(), lower,
                                                            upper);
        });
        if (!rows) return provider_error("Error in compound_v2_globals: " + rows.error().to_string());
        return compound_v2_globals_columns_object(*rows);
    });
}

// ---- compound_v2_market_list --------------------------------------------------------------------

PyObject* compound_v2_market_list(PyObject* self, PyObject*) {
    return provider_method(self, [](ProviderCall& call) -> PyResult<PyObject*> {
        auto rows = call.run([&](const ledra::LedraDataSource& source) {
            return ledra::cache::cached_compound_v2_market_list(source.cache_settings(), source.connection_settings());
        });
        if (!rows) return provider_error("Error in compound_v2_market_list: " + rows.error().to_string());
        return compound_v2_market_list_columns_object(*rows);
    });
}

// ---- compound_v2_market_snapshot ----------------------------------------------------------------

const FunctionSignature kSnapshot{"LedraDataProvider.compound_v2_market_snapshot",
                                  {"market", "exclusive_upper_bound", "at_block", "at"},
                                  2};

PyObject* compound_v2_market_snapshot(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return provider_method(self, args, nargs, kwnames, kSnapshot, [](ProviderCall& call) -> PyResult<PyObject*> {
        const std::string market_text = ORV_TRY(call.arg(0, to_text));
        const bool exclusive = ORV_TRY(call.arg(1, to_bool));
        const auto at_block = ORV_TRY(call.arg(2, to_optional_block));
        const auto at = ORV_TRY(call.arg(3, to_optional_time));
        const std::string method = "compound_v2_market_snapshot";
        auto market = market_asset(method, market_text);
        if (!market) return provider_error(market.error());
        const Point point = point_of(at_block, at);
        auto row = call.run([&](const ledra::LedraDataSource& source) {
            return ledra::cache::cached_compound_v2_market_snapshot(source.cache_settings(),
                                                                    source.connection_settings(), *market, exclusive,
                                                                    point);
        });
        if (!row) return provider_error("Error in " + method + ": " + row.error().to_string());
        // The method promises a snapshot: a market without a matching event is an error.
        if (!*row) return provider_error("Error in " + method + "()");
        return compound_v2_market_snapshot_object(std::move(**row));
    });
}

// ---- compound_v2_market_borrow_index ------------------------------------------------------------

const FunctionSignature kBorrowIndex{"LedraDataProvider.compound_v2_market_borrow_index",
                                     {"market", "event_type", "at_block", "at"},
                                     2};

PyObject* compound_v2_market_borrow_index(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return provider_method(self, args, nargs, kwnames, kBorrowIndex, [](ProviderCall& call) -> PyResult<PyObject*> {
        const std::string market_text = ORV_TRY(call.arg(0, to_text));
        // Passed on as given: the query judges the event kind.
        const std::string event_type = ORV_TRY(call.arg(1, to_text));
        const auto at_block = ORV_TRY(call.arg(2, to_optional_block));
        const auto at = ORV_TRY(call.arg(3, to_optional_time));
        const std::string method = "compound_v2_market_borrow_index";
        auto market = market_asset(method, market_text);
        if (!market) return provider_error(market.error());
        const Point point = point_of(at_block, at);
        auto row = call.run([&](const ledra::LedraDataSource& source) {
            return ledra::cache::cached_compound_v2_market_borrow_index(
                source.cache_settings(), source.connection_settings(), *market, event_type, point);
        });
        if (!row) return provider_error("Error in " + method + ": " + row.error().to_string());
        // No accrual event before the point is an answer, not an error.
        if (!*row) Py_RETURN_NONE;
        return compound_v2_market_borrow_index_object(std::move(**row));
    });
}

// ---- compound_v2_market_calls -------------------------------------------------------------------

const FunctionSignature kCalls{"LedraDataProvider.compound_v2_market_calls",
                               {"markets", "begin", "end", "limit", "offset"},
                               2};

// A sequence of texts; a text itself is refused rather than read as its characters.
PyResult<std::vector<std::string>> to_texts(PyObject* o) {
    if (PyUnicode_Check(o)) {
        PyErr_SetString(PyExc_TypeError, "Can't extract `str` to `Vec`");
        return PythonErrorPending{};
    }
    return to_list(o, to_text);
}

PyObject* compound_v2_market_calls(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return provider_method(self, args, nargs, kwnames, kCalls, [](ProviderCall& call) -> PyResult<PyObject*> {
        const std::vector<std::string> market_texts = ORV_TRY(call.arg(0, to_texts));
        const BlockNumberOrTimestamp begin = ORV_TRY(call.arg(1, to_point));
        const Point end = ORV_TRY(call.arg(2, to_optional_point));
        const auto limit = ORV_TRY(call.arg(3, to_optional_u32));
        const auto offset = ORV_TRY(call.arg(4, to_optional_u32));
        const std::string method = "compound_v2_market_calls";
        std::vector<sim::Asset> markets;
        markets.reserve(market_texts.size());
        for (const std::string& text : market_texts) {
            auto market = market_asset(method, text);
            if (!market) return provider_error(market.error());
            markets.push_back(*market);
        }
        auto rows = call.run([&](const ledra::LedraDataSource& source) {
            return ledra::cache::cached_compound_v2_market_calls(source.cache_settings(), source.connection_settings(),
                                                                 markets, begin, end, limit, offset);
        });
        if (!rows) return provider_error("Error in " + method + ": " + rows.error().to_string());
        return compound_v2_market_calls_columns_object(*rows);
    });
}

}  // namespace

std::vector<Method> provider_compound_methods() {
    return {
        {"compound_v2_globals", as_cfunction(compound_v2_globals), METH_FASTCALL | METH_KEYWORDS,
         "begin_block=None, end_block=None, begin=None, end=None"},
        {"compound_v2_market_list", as_cfunction(compound_v2_market_list), METH_NOARGS, ""},
        {"compound_v2_market_snapshot", as_cfunction(compound_v2_market_snapshot), METH_FASTCALL | METH_KEYWORDS,
         "market, exclusive_upper_bound, at_block=None, at=None"},
        {"compound_v2_market_borrow_index", as_cfunction(compound_v2_market_borrow_index),
         METH_FASTCALL | METH_KEYWORDS, "market, event_type, at_block=None, at=None"},
        {"compound_v2_market_calls", as_cfunction(compound_v2_market_calls), METH_FASTCALL | METH_KEYWORDS,
         "markets, begin, end=None, limit=None, offset=None"},
    };
}

}  // namespace orv::py::ledra_py
