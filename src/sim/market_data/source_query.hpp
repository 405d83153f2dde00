// Running a query of the process-wide market-data source to completion on the runtime.
#pragma once

#include <exception>
#include <string>
#include <type_traits>

#include "sim/market_data/market_data_source.hpp"
#include "sim/runtime/state_runtime.hpp"

namespace orv::sim {

// `task()`, with anything it throws coming back as the Async error "task panicked: {what}".
template <class F>
auto guarded_task(F&& task) -> std::invoke_result_t<F> {
    try {
        return task();
    } catch (const std::exception& e) {
        return Unexpected(make_async_error(std::string("task panicked: ") + e.what()));
    } catch (...) {
        return Unexpected(make_async_error("task panicked"));
    }
}

// `task` on the runtime, waited for; a task that throws is an Async error, never a stop, and so
// is a wait that the thread's wait hook interrupted (the task is then asked to stop and left to
// end on its own: it must own what it uses). The caller must not be one of the runtime's own
// threads.
template <class F>
auto block_on_guarded(const StateRuntime& runtime, F task) -> std::invoke_result_t<F> {
    using R = std::invoke_result_t<F>;
    return guarded_task([&]() -> R {
        auto done = runtime.block_on(std::move(task));
        if (!done) return Unexpected(make_async_error(kWaitInterrupted));
        return std::move(*done);
    });
}

// `query(source)` on the runtime, waited for. A runtime or source that cannot be had, and a
// query that ends by throwing anything at all, come back as errors of the call, never of the
// process.
// `source_error` makes the error of a source that cannot be had from its text.
template <class Query>
auto run_source_query(Query query, CoreError (*source_error)(std::string) = &make_generic_error)
    -> std::invoke_result_t<Query, const MarketDataSource&> {
    auto runtime = StateRuntime::instance();
    if (!runtime) return Unexpected(make_generic_error(runtime.error()));
    auto source = data_source();
    if (!source) return Unexpected(source_error(source.error()));
    SharedDataSource src = *source;
    return block_on_guarded(*runtime, [src, query] { return query(*src); });
}

}  // namespace orv::sim
