// The Compound v2 methods of LedraDataProvider: the comptroller's globals over an interval, the
// market list, one market's snapshot and borrow index at a point, and the calls made to some
// markets over an interval. They run the cached entries of their queries with the source's
// settings directly, so a failure reads "Error in <method>: " and the query's own message.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ledra/cache/cached_queries.hpp"
#include "python/ledra/provider.hpp"
#include "python/ledra/rows.hpp"
#include "python/state/support.hpp"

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

// One bound from a block and a time given for it: the block wins (the time is then ignored,
// though it was converted and so checked), else the time, else no bound.
Point point_of(std::optional<std::uint64_t> block, std::optional<UtcTime> time) {
    if (block) return BlockNumberOrTimestamp(*block);
    if (time) return BlockNumberOrTimestamp(*time);
    return std::nullopt;
}

// A market named by its address text, read before anything is queried.
PyResult<sim::Asset> market_of(const ProviderCall& call, const std::string& text) {
    return sim::Asset{ORV_TRY(call.check(parse_address(text)))};
}

// ---- compound_v2_globals ------------------------------------------------------------------------

const ProviderMethodSpec kGlobals{"compound_v2_globals", {"begin_block", "end_block", "begin", "end"}, 0};

PyObject* compound_v2_globals(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return provider_call(self, args, nargs, kwnames, kGlobals, [](ProviderCall& call) -> PyResult<PyObject*> {
        const auto begin_block = ORV_TRY(call.optional_arg(0, to_u64));
        const auto end_block = ORV_TRY(call.optional_arg(1, to_u64));
        const auto begin = ORV_TRY(call.optional_arg(2, state::to_utc_datetime));
        const auto end = ORV_TRY(call.optional_arg(3, state::to_utc_datetime));
        auto rows = ORV_TRY(call.run([source = call.source(), lower = point_of(begin_block, begin),
                                      upper = point_of(end_block, end)] {
            return ledra::cache::cached_compound_v2_globals(source->cache_settings(), source->connection_settings(), lower, upper);
        }));
        if (!rows) return call.query_failure(rows.error());
        return compound_v2_globals_columns_object(std::move(*rows));
    });
}

// ---- compound_v2_market_list --------------------------------------------------------------------

const ProviderMethodSpec kMarketList{"compound_v2_market_list", {}, 0};

// Registered as taking no arguments at all, so the interpreter refuses any before the frame runs.
PyObject* compound_v2_market_list(PyObject* self, PyObject*) {
    return provider_call(self, nullptr, 0, nullptr, kMarketList, [](ProviderCall& call) -> PyResult<PyObject*> {
        auto rows = ORV_TRY(call.run([source = call.source()] {
            return ledra::cache::cached_compound_v2_market_list(source->cache_settings(), source->connection_settings());
        }));
        if (!rows) return call.query_failure(rows.error());
        return compound_v2_market_list_columns_object(std::move(*rows));
    });
}

// ---- compound_v2_market_snapshot ----------------------------------------------------------------

const ProviderMethodSpec kSnapshot{"compound_v2_market_snapshot", {"market", "exclusive_upper_bound", "at_block", "at"}, 2};

PyObject* compound_v2_market_snapshot(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return provider_call(self, args, nargs, kwnames, kSnapshot, [](ProviderCall& call) -> PyResult<PyObject*> {
        const std::string market_text = ORV_TRY(call.arg(0, to_text));
        const bool exclusive = ORV_TRY(call.arg(1, to_bool));
        const auto at_block = ORV_TRY(call.optional_arg(2, to_u64));
        const auto at = ORV_TRY(call.optional_arg(3, state::to_utc_datetime));
        const sim::Asset market = ORV_TRY(market_of(call, market_text));
        auto row = ORV_TRY(call.run([source = call.source(), market, exclusive, point = point_of(at_block, at)] {
            return ledra::cache::cached_compound_v2_market_snapshot(source->cache_settings(), source->connection_settings(),
                                                                    market, exclusive, point);
        }));
        if (!row) return call.query_failure(row.error());
        // The method promises a snapshot: a market without a matching event is an error.
        if (!*row) return no_record_error(call.method());
        return compound_v2_market_snapshot_object(std::move(**row));
    });
}

// ---- compound_v2_market_borrow_index ------------------------------------------------------------

const ProviderMethodSpec kBorrowIndex{"compound_v2_market_borrow_index", {"market", "event_type", "at_block", "at"}, 2};

PyObject* compound_v2_market_borrow_index(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return provider_call(self, args, nargs, kwnames, kBorrowIndex, [](ProviderCall& call) -> PyResult<PyObject*> {
        const std::string market_text = ORV_TRY(call.arg(0, to_text));
        // Passed on as given: the query judges the event kind.
        const std::string event_type = ORV_TRY(call.arg(1, to_text));
        const auto at_block = ORV_TRY(call.optional_arg(2, to_u64));
        const auto at = ORV_TRY(call.optional_arg(3, state::to_utc_datetime));
        const sim::Asset market = ORV_TRY(market_of(call, market_text));
        auto row = ORV_TRY(call.run([source = call.source(), market, event_type, point = point_of(at_block, at)] {
            return ledra::cache::cached_compound_v2_market_borrow_index(source->cache_settings(), source->connection_settings(),
                                                                        market, event_type, point);
        }));
        if (!row) return call.query_failure(row.error());
        // No accrual event before the point is an answer, not an error.
        if (!*row) Py_RETURN_NONE;
        return compound_v2_market_borrow_index_object(std::move(**row));
    });
}

// ---- compound_v2_market_calls -------------------------------------------------------------------

const ProviderMethodSpec kCalls{"compound_v2_market_calls", {"markets", "begin", "end", "limit", "offset"}, 2};

// A sequence of texts; a text itself is refused rather than read as a list of its characters.
PyResult<std::vector<std::string>> to_texts(PyObject* o) { return to_list(o, to_text); }

PyObject* compound_v2_market_calls(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return provider_call(self, args, nargs, kwnames, kCalls, [](ProviderCall& call) -> PyResult<PyObject*> {
        const std::vector<std::string> market_texts = ORV_TRY(call.arg(0, to_texts));
        const BlockNumberOrTimestamp begin = ORV_TRY(call.arg(1, to_point));
        const Point end = ORV_TRY(call.optional_arg(2, to_point));
        const auto limit = ORV_TRY(call.optional_arg(3, to_u32_count));
        const auto offset = ORV_TRY(call.optional_arg(4, to_u32_count));
        // Every market is read before anything is queried; the first bad one is reported.
        std::vector<sim::Asset> markets;
        markets.reserve(market_texts.size());
        for (const std::string& text : market_texts) markets.push_back(ORV_TRY(market_of(call, text)));
        auto rows = ORV_TRY(call.run([source = call.source(), markets = std::move(markets), begin, end, limit, offset] {
            return ledra::cache::cached_compound_v2_market_calls(source->cache_settings(), source->connection_settings(), markets,
                                                                 begin, end, limit, offset);
        }));
        if (!rows) return call.query_failure(rows.error());
        return compound_v2_market_calls_columns_object(std::move(*rows));
    });
}

}  // namespace

std::vector<Method> provider_compound_methods() {
    return {
        provider_method_entry(kGlobals, compound_v2_globals),
        Method{kMarketList.name, as_cfunction(compound_v2_market_list), METH_NOARGS, ""},
        provider_method_entry(kSnapshot, compound_v2_market_snapshot),
        provider_method_entry(kBorrowIndex, compound_v2_market_borrow_index),
        provider_method_entry(kCalls, compound_v2_market_calls),
    };
}

}  // namespace orv::py::ledra_py
