// The block methods of LedraDataProvider: the blocks of an interval as columns, and the times of
// the blocks between two instants as date-times. Both run the cached block lookup that the
// simulator's clock uses, with no limit and no offset, so equal bounds share one cache entry; a
// failed query reads "Error in <method>: Generic error: " and the query's own message.

#include <optional>
#include <string>
#include <vector>

#include "finance/chain.hpp"
#include "python/ledra/provider.hpp"
#include "python/ledra/rows.hpp"
#include "python/state/support.hpp"

namespace orv::py::ledra_py {

namespace {

using finance::BlockNumberOrTimestamp;

const ProviderMethodSpec kBlocks{"blocks_from_interval", {"blockchain", "begin", "end"}, 2};

PyObject* blocks_from_interval(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return provider_call(self, args, nargs, kwnames, kBlocks, [](ProviderCall& call) -> PyResult<PyObject*> {
        const std::string chain_text = ORV_TRY(call.arg(0, to_text));
        const BlockNumberOrTimestamp begin = ORV_TRY(call.arg(1, to_point));
        const std::optional<BlockNumberOrTimestamp> end = ORV_TRY(call.optional_arg(2, to_point));
        // The source knows Ethereum alone, but the name is still checked before anything runs.
        (void)ORV_TRY(call.check(finance::blockchain_from_str(chain_text)));
        auto rows = ORV_TRY(call.run([source = call.source(), begin, end] { return source->blocks_from_interval(begin, end); }));
        if (!rows) return call.source_failure(rows.error());
        return block_info_columns_object(*rows);
    });
}

const ProviderMethodSpec kTimestamps{"get_timestamps_from_interval", {"timestamp_start", "timestamp_end"}, 2};

PyObject* get_timestamps_from_interval(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return provider_call(self, args, nargs, kwnames, kTimestamps, [](ProviderCall& call) -> PyResult<PyObject*> {
        const UtcTime start = ORV_TRY(call.arg(0, state::to_utc_datetime));
        const UtcTime end = ORV_TRY(call.arg(1, state::to_utc_datetime));
        auto times = ORV_TRY(call.run([source = call.source(), start, end] { return source->timestamps_from_interval(start, end); }));
        if (!times) return call.source_failure(times.error());
        Ref list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(times->size())));
        if (!list) return PythonErrorPending{};
        for (std::size_t i = 0; i < times->size(); ++i)
            PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), ORV_TRY(state::py_datetime((*times)[i])));
        return list.release();
    });
}

}  // namespace

std::vector<Method> provider_block_methods() {
    return {provider_method_entry(kBlocks, blocks_from_interval),
            provider_method_entry(kTimestamps, get_timestamps_from_interval)};
}

}  // namespace orv::py::ledra_py
