// Query calls on the process-wide runtime: a query call is one task; its database and HTTP
// waits happen inside that task, so callers (the simulator's market-data source, the Python
// provider) either wait for it or keep its future.
#pragma once

#include <exception>
#include <future>
#include <string>
#include <type_traits>

#include "base/result.hpp"
#include "ledra/access/error.hpp"
#include "sim/runtime/state_runtime.hpp"

namespace orv::ledra {

// Starts `call` (returning Result<T, LedraError>) on the runtime. A call that ends by throwing
// comes back as the error "task panicked: {what}", never as a fault of the process.
template <class F>
auto spawn_query_call(F call) -> Result<std::future<std::invoke_result_t<F>>, LedraError> {
    using R = std::invoke_result_t<F>;
    auto runtime = sim::StateRuntime::instance();
    if (!runtime) return LedraError(runtime.error());
    return runtime->spawn([call = std::move(call)]() mutable -> R {
        try {
            return call();
        } catch (const std::exception& e) {
            return R(LedraError(std::string("task panicked: ") + e.what()));
        } catch (...) {
            return R(LedraError("task panicked"));
        }
    });
}

// Runs `call` on the runtime and waits for its result.
template <class F>
auto run_query_call(F call) -> std::invoke_result_t<F> {
    auto future = spawn_query_call(std::move(call));
    if (!future) return future.error();
    return future->get();
}

}  // namespace orv::ledra
