// The block methods of LedraDataProvider: the blocks of an interval as columns, and the times of
// the blocks between two instants as date-times. Both run the source's cached block lookup with
// no limit and no offset, so equal bounds share one cache entry; a failed query reads
// "Error in <method>: Generic error: " and the query's own message.

#include <string>
#include <vector>

#include "finance/chain.hpp"
#include "python/ledra/provider.hpp"
#include "python/ledra/rows.hpp"
#include "python/pyapi/args.hpp"
#include "python/state/clock.hpp"

namespace orv::py::ledra_py {

namespace {

using finance::BlockNumberOrTimestamp;

const FunctionSignature kBlocks{"LedraDataProvider.blocks_from_interval", {"blockchain", "begin", "end"}, 2};

PyObject* blocks_from_interval(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return provider_method(self, args, nargs, kwnames, kBlocks, [](ProviderCall& call) -> PyResult<PyObject*> {
        const std::string chain = ORV_TRY(call.arg(0, to_text));
        const BlockNumberOrTimestamp begin = ORV_TRY(call.arg(1, to_point));
        const std::optional<BlockNumberOrTimestamp> end = ORV_TRY(call.arg(2, to_optional_point));
        if (auto blockchain = finance::blockchain_from_str(chain); !blockchain)
            return provider_error("Error in blocks_from_interval: " + blockchain.error());
        auto rows = call.run([&](const ledra::LedraDataSource& source) { return source.blocks_from_interval(begin, end); });
        if (!rows) return provider_error("Error in blocks_from_interval: " + sim::error_text(rows.error()));
        return block_info_columns_object(*rows);
    });
}

const FunctionSignature kTimestamps{"LedraDataProvider.get_timestamps_from_interval",
                                    {"timestamp_start", "timestamp_end"},
                                    2};

PyObject* get_timestamps_from_interval(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return provider_method(self, args, nargs, kwnames, kTimestamps, [](ProviderCall& call) -> PyResult<PyObject*> {
        const UtcTime start = ORV_TRY(call.arg(0, to_utc_time));
        const UtcTime end = ORV_TRY(call.arg(1, to_utc_time));
        auto times = call.run([&](const ledra::LedraDataSource& source) { return source.timestamps_from_interval(start, end); });
        if (!times) return provider_error("Error in get_timestamps_from_interval: " + sim::error_text(times.error()));
        Ref list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(times->size())));
        if (!list) return PythonErrorPending{};
        for (std::size_t i = 0; i < times->size(); ++i)
            PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), ORV_TRY(state::utc_datetime((*times)[i])));
        return list.release();
    });
}

}  // namespace

std::vector<Method> provider_block_methods() {
    return {
        {"blocks_from_interval", as_cfunction(blocks_from_interval), METH_FASTCALL | METH_KEYWORDS,
         "blockchain, begin, end=None"},
        {"get_timestamps_from_interval", as_cfunction(get_timestamps_from_interval), METH_FASTCALL | METH_KEYWORDS,
         "timestamp_start, timestamp_end"},
    };
}

}  // namespace orv::py::ledra_py
