// LedraDataProvider: construction, the provider runtime and the call frame of its methods.

#include "python/ledra/provider.hpp"

#include <deque>
#include <limits>
#include <mutex>
#include <variant>

#include "base/process_fork.hpp"
#include "ledra/access/conversions.hpp"
#include "ledra/cache/cached_queries.hpp"
#include "ledra/cache/call_log.hpp"
#include "python/state/support.hpp"
#include "sim/runtime/free_heap.hpp"
#include "sim/runtime/worker_pool.hpp"

namespace orv::py::ledra_py {

// ---- the provider runtime ---------------------------------------------------------------------------

struct ProviderRuntime::Core {
    // Its workers start with every signal blocked, and are never joined: the runtime lives until
    // the process ends, and a query whose caller stopped waiting (Ctrl-C) is asked to stop and
    // ends on its own.
    sim::WorkerPool pool{sim::WorkerPool::default_threads()};

    // Asked once calls that met have all ended. A tenth of a second without another such end
    // lets the callers drop their results first (a result of a 64 MiB reply takes some 40 ms to
    // free); calls that meet without pause have it given back every second. The idle workers
    // then give back their arenas' tops, which malloc_trim leaves.
    sim::HeapGiveBack give_back{std::chrono::milliseconds(100), std::chrono::seconds(1), [this] {
        sim::give_back_free_heap();
        pool.run_on_idle(sim::give_back_own_arena_top);
    }};
    sim::CallSpans spans{give_back};
};

namespace {

struct RuntimeCell {
    std::mutex mutex;
    std::optional<std::variant<std::shared_ptr<ProviderRuntime::Core>, Error>> outcome;
};

RuntimeCell& runtime_cell();

// A forked child keeps the runtime (its providers hold it) and the pool starts afresh in it; a
// creation that failed is tried again, as a new process would.
void install_fork_handlers() {
    at_fork::install(at_fork::Stage::provider_runtime, {
        [] { runtime_cell().mutex.lock(); },
        [] { runtime_cell().mutex.unlock(); },
        [] {
            RuntimeCell& c = runtime_cell();
            if (c.outcome && c.outcome->index() == 1) c.outcome.reset();
            if (auto* core = c.outcome ? std::get_if<0>(&*c.outcome) : nullptr) {
                (*core)->spans.start_afresh();
                (*core)->give_back.start_afresh();
            }
            c.mutex.unlock();
        },
    });
}

RuntimeCell& runtime_cell() {
    static RuntimeCell* c = [] {
        auto* made = new RuntimeCell();  // never destroyed: workers may outlive main
        install_fork_handlers();
        return made;
    }();
    return *c;
}

}  // namespace

Result<ProviderRuntime, Error> ProviderRuntime::instance() {
    auto& c = runtime_cell();
    std::lock_guard lock(c.mutex);
    if (!c.outcome) {
        try {
            c.outcome.emplace(std::in_place_index<0>, std::make_shared<Core>());
        } catch (const std::exception& e) {
            c.outcome.emplace(std::in_place_index<1>,
                              provider_error(std::string("Failed to initialize the provider's async runtime: ") + e.what()));
        }
    }
    if (auto* core = std::get_if<0>(&*c.outcome)) return ProviderRuntime(*core);
    return Unexpected(std::get<1>(*c.outcome));
}

void ProviderRuntime::post(std::function<void()> job, std::function<void()> then) const {
    core_->pool.post(std::move(job), std::move(then));
}

sim::CallSpans& ProviderRuntime::call_spans() const { return core_->spans; }

// ---- errors -------------------------------------------------------------------------------------------

Error provider_error(std::string message) { return Error::ledra_data_provider(ChainError(std::move(message))); }

Error method_error(std::string_view method, std::string_view text) {
    std::string message = "Error in ";
    message += method;
    message += ": ";
    message += text;
    return provider_error(std::move(message));
}

Error no_record_error(std::string_view method) { return provider_error("Error in " + std::string(method) + "()"); }

std::string generic_error_text(std::string_view message) { return "Generic error: " + std::string(message); }

// ---- argument conversions -------------------------------------------------------------------------------

PyResult<std::uint32_t> to_u32_count(PyObject* o) {
    const std::uint64_t v = ORV_TRY(to_u64(o));
    if (v > std::numeric_limits<std::uint32_t>::max()) {
        PyErr_SetString(PyExc_OverflowError, "out of range integral type conversion attempted");
        return PythonErrorPending{};
    }
    return static_cast<std::uint32_t>(v);
}

Result<sim::EthAddr, std::string> parse_address(const std::string& text) {
    auto address = ledra::string_to_address(text);
    if (!address) return Unexpected(address.error().to_string());
    return *address;
}

// ---- the call frame ------------------------------------------------------------------------------------

std::string ProviderCall::redacted(std::string_view text) const {
    const std::vector<ledra::Secret> secrets = ledra::connection_secrets(provider_.source->connection_settings());
    return ledra::redact_secrets(text, secrets);
}

PyObject* provider_call(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                        const ProviderMethodSpec& spec, const std::function<PyResult<PyObject*>(ProviderCall&)>& body) {
    return call_boundary([&]() -> PyResult<PyObject*> {
        const std::string function = std::string("LedraDataProvider.") + spec.name;
        std::vector<PyObject*> values(spec.params.size());
        ORV_TRY_VOID(parse_fast_args({function.c_str(), spec.params, spec.required}, args, nargs, kwnames, values));
        auto provider = ORV_TRY(Shared<ProviderValue>::take(self, ledra_data_provider_class));
        const sim::CallSpans::Span span(provider->runtime.call_spans());
        ProviderCall call(*provider, spec.name, values, std::span<const char* const>(spec.params.begin(), spec.params.size()));
        return body(call);
    });
}

Method provider_method_entry(const ProviderMethodSpec& spec, ProviderFunction function) {
    // The method tables are made once per process; their texts live as long.
    static std::deque<std::string>* texts = new std::deque<std::string>();
    std::string params;
    std::size_t i = 0;
    for (const char* p : spec.params) {
        if (i) params += ", ";
        params += p;
        if (i++ >= spec.required) params += "=None";
    }
    texts->push_back(std::move(params));
    return Method{spec.name, as_cfunction(function), METH_FASTCALL | METH_KEYWORDS, texts->back().c_str(), ""};
}

// ---- the class --------------------------------------------------------------------------------------------

namespace {

PyObject* new_provider(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    return call_boundary([&]() -> PyResult<PyObject*> {
        PyObject* values[1];
        ORV_TRY_VOID(state::parse_new_args({"LedraDataProvider.__new__", {"config_path"}, 0}, args, kwargs, values));
        std::optional<std::string> path;
        if (values[0] && values[0] != Py_None) path = ORV_TRY(convert_arg(values[0], "config_path", to_text));
        auto source = path ? ledra::ledra_data_source_with_config(*path) : ledra::ledra_data_source();
        if (!source) return provider_error("Error initializing LedraDataProvider: " + source.error());
        auto runtime = ProviderRuntime::instance();
        // The stored error is shown whole after the provider's own prefix.
        if (!runtime) return provider_error(runtime.error().to_string());
        return new_instance(type, ProviderValue{std::move(*source), std::move(*runtime)});
    });
}

ClassSpec describe_provider() {
    return ClassSpec{
        .name = "LedraDataProvider",
        .signature = "(config_path=None)",
        .basicsize = sizeof(Instance<ProviderValue>),
        .slots = {{Py_tp_new, reinterpret_cast<void*>(new_provider)},
                  {Py_tp_dealloc, reinterpret_cast<void*>(dealloc_instance<ProviderValue>)}},
        .methods = provider_methods(),
    };
}

}  // namespace

PyClass ledra_data_provider_class{describe_provider};

}  // namespace orv::py::ledra_py
