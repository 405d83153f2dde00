// The frame of LedraDataProvider, the Python class of orv_sdk.ledra through which Python code runs
// the market-data queries, and of its point-in-time class BlockNumberOrTimestamp.
//
// A provider holds two shared handles: the process-wide market-data source (connection and
// cache settings) and the provider's own process-wide runtime. Every method follows one frame:
//
//   PyObject* my_method(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
//       return provider_call(self, args, nargs, kw, kMyMethod, [](ProviderCall& call) -> PyResult<PyObject*> {
//           const std::string contract = ORV_TRY(call.arg(0, to_text));          // in declaration order
//           auto end = ORV_TRY(call.optional_arg(1, to_point));                   // None = omitted
//           const sim::EthAddr pool = ORV_TRY(call.check(parse_address(contract)));  // "Error in my_method: ..."
//           auto rows = ORV_TRY(call.run([source = call.source(), pool] { ... blocking query ... }));
//           return some_columns_object(*rows);
//       });
//   }
//
// `call.run` runs its (self-contained) callable on the provider runtime and waits for it with
// the interpreter lock released, so other Python threads go on meanwhile; a pending signal
// (Ctrl-C) is answered while it waits, and the query then asked to stop. A method is listed in
// provider_methods.cpp.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <future>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/result.hpp"
#include "base/time/utc_time.hpp"
#include "finance/chain.hpp"
#include "ledra/access/error.hpp"
#include "ledra/source/ledra_data_source.hpp"
#include "python/pyapi/args.hpp"
#include "python/pyapi/class.hpp"
#include "python/pyapi/errors.hpp"
#include "python/state/waits.hpp"
#include "sim/checksum/eth_addr.hpp"

namespace orv::sim {
class CallSpans;
}

namespace orv::py::ledra_py {

extern PyClass ledra_data_provider_class;
extern PyClass block_number_or_timestamp_class;

// ---- the provider runtime ---------------------------------------------------------------------------

// A shared handle to the provider's process-wide runtime (worker threads, separate from the
// simulator's runtime); made at the first successful construction of a provider.
class ProviderRuntime {
public:
    // The runtime, made on first use; a creation failure is kept for the process.
    static Result<ProviderRuntime, Error> instance();
    // Runs `job` on a worker, then `then` once that worker is free again.
    void post(std::function<void()> job, std::function<void()> then) const;

    // The spans of the calls made on this runtime, each from the start of its frame to its end,
    // once its result is made. Each worker keeps in its allocator arena what its calls' results
    // freed, for its own next call, which serves calls made one after another; calls made at once
    // from several threads leave it on as many workers, more round after round. So once calls
    // whose spans met have all ended, the free heap memory is given back (a tenth of a second
    // after the last such end, so that their callers have dropped the results they no longer
    // use). A span lasts to the frame's end rather than the query's: a result is made, holding
    // what the query took, only once its caller has the interpreter lock again.
    sim::CallSpans& call_spans() const;

    struct Core;

private:
    explicit ProviderRuntime(std::shared_ptr<Core> core) : core_(std::move(core)) {}
    std::shared_ptr<Core> core_;
};

// The native value of a LedraDataProvider object.
struct ProviderValue {
    ledra::SharedLedraSource source;
    ProviderRuntime runtime;
};

// ---- errors -------------------------------------------------------------------------------------------

// A failure the provider detects itself: LedraDataProviderError "LedraDataProvider error: <message>".
Error provider_error(std::string message);
// "Error in <method>: <text>".
Error method_error(std::string_view method, std::string_view text);
// A query that found no record where the method promises one: "Error in <method>()".
Error no_record_error(std::string_view method);
// The source's error that carries a failed query: "Generic error: <message>".
std::string generic_error_text(std::string_view message);

// ---- argument conversions (each leaves a Python exception pending on failure) --------------------------

// A BlockNumberOrTimestamp instance; anything else is the TypeError
// "'<type>' object cannot be converted to 'BlockNumberOrTimestamp'".
PyResult<finance::BlockNumberOrTimestamp> to_point(PyObject* o);
// An int of 0..4294967295: a non-integer is the TypeError of the integer conversion, a negative
// or too large one an OverflowError.
PyResult<std::uint32_t> to_u32_count(PyObject* o);
// Date-times: state::to_utc_datetime (python/state/support.hpp).

// "0x" and 40 hexadecimal digits of either case; the failure's reason as text ("input string has
// an invalid prefix", "input string has an invalid number of bytes", "Invalid byte g at position 4").
Result<sim::EthAddr, std::string> parse_address(const std::string& text);

// ---- the call frame ------------------------------------------------------------------------------------

template <class F>
using RunResult = std::invoke_result_t<F>;

class ProviderCall {
public:
    ProviderCall(const ProviderValue& provider, std::string_view method, std::span<PyObject*> args,
                 std::span<const char* const> names)
        : provider_(provider), method_(method), args_(args), names_(names) {}

    // The process-wide market-data source: its cached lookups and derived queries, and its
    // settings for the plain cached entries (connection_settings(), cache_settings()).
    const ledra::SharedLedraSource& source() const { return provider_.source; }
    std::string_view method() const { return method_; }

    // Whether argument `i` was given (and is not None).
    bool given(std::size_t i) const { return args_[i] != nullptr && args_[i] != Py_None; }

    // Argument `i` converted; a TypeError reads "argument '<name>': <text>", other errors stay.
    template <class Convert>
    auto arg(std::size_t i, Convert convert) const -> decltype(convert(nullptr)) {
        return convert_arg(args_[i], names_[i], convert);
    }
    // The same for a parameter with a default: omitted or None is nothing.
    template <class Convert>
    auto optional_arg(std::size_t i, Convert convert) const
        -> PyResult<std::optional<typename decltype(convert(nullptr))::value_type>> {
        if (!given(i)) return std::nullopt;
        return ORV_TRY(arg(i, convert));
    }
    // The raw argument (borrowed; null when omitted).
    PyObject* raw(std::size_t i) const { return args_[i]; }

    // A method-specific check: its failure text becomes "Error in <method>: <text>".
    template <class T>
    PyResult<T> check(Result<T, std::string> r) const {
        if (!r) return method_error(method_, r.error());
        return std::move(*r);
    }

    // Runs `job` (which must own everything it uses) on the provider runtime and waits for its
    // result with the interpreter lock released. An exception thrown by `job` stops the call as
    // an internal fault. A wait that a signal's exception ends asks the query to stop (its
    // network exchange ends early) and leaves it to end on its own.
    template <class F>
    PyResult<RunResult<F>> run(F job) const {
        const sim::CancelFlag flag;
        std::future<RunResult<F>> future = sim::spawn_posted(
            [this](std::function<void()> task, std::function<void()> then) {
                provider_.runtime.post(std::move(task), std::move(then));
            },
            std::move(job), flag);
        auto waited = state::wait_released(
            [&] { return future.wait_for(sim::kWaitSlice) == std::future_status::ready; });
        if (!waited) {
            flag.cancel();
            return PythonErrorPending{};
        }
        return future.get();
    }

    // A failure text as the provider shows it: every secret of the settings (the databases'
    // passwords, the API key, the proxy URL's query, a URL's password) masked.
    std::string redacted(std::string_view text) const;
    // A failed plain cached query: "Error in <method>: <outermost message>".
    Error query_failure(const ledra::LedraError& e) const { return method_error(method_, redacted(e.to_string())); }
    // A failed lookup or derived query of the source: "Error in <method>: <its text>", which is
    // "Generic error: <message>" for a failed query.
    Error source_failure(const ledra::SourceError& e) const { return method_error(method_, redacted(sim::error_text(e))); }

private:
    const ProviderValue& provider_;
    std::string_view method_;
    std::span<PyObject*> args_;
    std::span<const char* const> names_;
};

// One provider method: its name and its parameters in order, the first `required` of them
// required (the others default to None). Defined once per method at namespace scope:
//   const ProviderMethodSpec kPoolInfo{"uniswap_v3_pool_info", {"contract"}, 1};
struct ProviderMethodSpec {
    const char* name;
    std::initializer_list<const char*> params;
    std::size_t required;
};

// The frame: parses the call (TypeErrors name "LedraDataProvider.<method>()"), takes a shared
// borrow of the provider, runs `body`, gives the borrow back.
PyObject* provider_call(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                        const ProviderMethodSpec& spec, const std::function<PyResult<PyObject*>(ProviderCall&)>& body);

// The method-table entry of a method: its text signature "name($self, a, b=None)".
using ProviderFunction = PyObject* (*)(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
Method provider_method_entry(const ProviderMethodSpec& spec, ProviderFunction function);

// The provider's methods, group by group (provider_methods.cpp lists the groups).
std::vector<Method> provider_methods();
std::vector<Method> uniswap_v3_provider_methods();  // provider_uniswap_v3.cpp
std::vector<Method> spot_provider_methods();        // provider_spot.cpp
std::vector<Method> provider_token_methods();       // provider_tokens.cpp
std::vector<Method> provider_block_methods();       // provider_blocks.cpp
std::vector<Method> provider_compound_methods();    // provider_compound.cpp

}  // namespace orv::py::ledra_py
