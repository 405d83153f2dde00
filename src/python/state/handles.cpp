// RefSharedState, RevertibleSharedState and MutSharedState: one template over the three values
// the simulator lends (the read-only view of an observation, the recording view of a request
// being executed, the shared state itself during a generator's step).
//
// Frame of every method: arguments collected, the object borrowed, arguments converted; a trace
// span named after the method; the work, every lock it takes on the loan given back before the
// trace event that records the outcome; then the Python result is built.

#include "python/state/handles.hpp"

#include <atomic>
#include <optional>
#include <type_traits>
#include <vector>

#include "python/state/clock.hpp"
#include "python/state/parameters_source.hpp"
#include "python/state/spot.hpp"
#include "python/state/support.hpp"
#include "python/state/wallet.hpp"
#include "sim/errors/debug.hpp"
#include "sim/shared_state/builder_state.hpp"
#include "sim/shared_state/state_debug.hpp"

namespace orv::py::state {

namespace {

// Trace target shared by every method of all three classes, so their spans and outcome events
// group under one name.
constexpr std::string_view kTarget = "orv_sdk::shared_state::ref";

// Starts null. get_parameters reads it on each call and throws a Fault while it is still null. The
// release store in set_sealed_parameters_factory pairs with the acquire load in
// sealed_parameters_factory.
std::atomic<SealedParametersFactory> g_sealed_parameters_factory{nullptr};

// What differs between the three lent values.
template <class Lent>
struct Lending;

// The read-only view: kExclusive is false and there is no insert or kDumpUnderLock.
// describe_handle therefore never adds insert_wallet, and insert_wallet, the only user of those
// members, is never instantiated for it.
template <>
struct Lending<sim::RefSharedState> {
    static constexpr bool kExclusive = false;
    static constexpr const char* kName = "RefSharedState";
    using Handle = sim::RefHandle<sim::RefSharedState>;
    static PyClass& cls() { return ref_shared_state_class; }
    static const sim::AddressBook& book(const sim::RefSharedState& s) { return s.address_book; }
    static const sim::SpotOracle& spot(const sim::RefSharedState& s) { return s.spot_oracle; }
    static const sim::RunParameters* parameters(const sim::RefSharedState& s) { return s.parameters; }
};

template <>
struct Lending<sim::RevertibleSharedState> {
    // Exclusive here means the handle is a RefMutHandle. Methods take the object with
    // Exclusive<...>::take, and shared copies are made with as_ref() instead of clone().
    static constexpr bool kExclusive = true;
    static constexpr const char* kName = "RevertibleSharedState";
    // The metadata objects' dumps() runs while the write holds the loan.
    static constexpr bool kDumpUnderLock = true;
    using Handle = sim::RefMutHandle<sim::RevertibleSharedState>;
    static PyClass& cls() { return revertible_shared_state_class; }
    // The address book sits behind a wrapper: reads go through get(), and the write in insert goes
    // through field_mut.
    static const sim::AddressBook& book(const sim::RevertibleSharedState& s) { return s.address_book.get(); }
    static const sim::SpotOracle& spot(const sim::RevertibleSharedState& s) { return s.spot_oracle; }
    static const sim::RunParameters* parameters(const sim::RevertibleSharedState& s) { return s.parameters; }
    // Recorded in the request's change log with a copy of the replaced wallet (or none), so that
    // a failed request undoes the write.
    static std::optional<sim::Wallet> insert(sim::RevertibleSharedState& s, const sim::EthAddr& address,
                                             sim::Wallet wallet) {
        std::optional<sim::Wallet> replaced;
        // The copy must be taken before the insert below, because the insert replaces the entry
        // the pointer refers to.
        if (const sim::Wallet* previous = s.address_book->wallet_of(address)) replaced = *previous;
        s.address_book.field_mut<&sim::AddressBook::wallets>().insert(address, std::move(wallet));
        return replaced;
    }
};

template <>
struct Lending<sim::SharedState> {
    static constexpr bool kExclusive = true;
    static constexpr const char* kName = "MutSharedState";
    // Here the Python metadata is dumped before the write loan is taken, so the exclusive borrow
    // of the state is held only for the insert itself.
    static constexpr bool kDumpUnderLock = false;
    using Handle = sim::RefMutHandle<sim::SharedState>;
    static PyClass& cls() { return mut_shared_state_class; }
    static const sim::AddressBook& book(const sim::SharedState& s) { return s.address_book; }
    static const sim::SpotOracle& spot(const sim::SharedState& s) { return s.spot_oracle; }
    static const sim::RunParameters* parameters(const sim::SharedState& s) { return s.parameters.get(); }
    // Final at once: nothing records it.
    static std::optional<sim::Wallet> insert(sim::SharedState& s, const sim::EthAddr& address, sim::Wallet wallet) {
        // Direct write with find-then-emplace. For an absent address the new wallet is emplaced
        // and nothing is returned. For a present one, std::exchange stores the new wallet and
        // returns the old one by value.
        auto& wallets = s.address_book.wallets;
        auto it = wallets.find(address);
        if (it == wallets.end()) {
            wallets.emplace(address, std::move(wallet));
            return std::nullopt;
        }
        return std::exchange(it->second, std::move(wallet));
    }
};

// Payload of each Python instance: the single owning pointer to the simulator's handle, released
// when dealloc_instance<HandleValue<Lent>> runs.
template <class Lent>
struct HandleValue {
    std::unique_ptr<typename Lending<Lent>::Handle> handle;
};

// A shared-flavour copy of a handle, on the same loan.
template <class Lent>
std::unique_ptr<sim::RefHandle<Lent>> shared_copy(const typename Lending<Lent>::Handle& handle) {
    // A mutable handle is narrowed with as_ref(); a shared handle is simply cloned. Either way the
    // result reads the same state under the same loan.
    if constexpr (Lending<Lent>::kExclusive) {
        return handle.as_ref();
    } else {
        return handle.clone();
    }
}

// Debug text of the lent state. When the loan cannot be read, it yields "<error message>" instead
// of failing, so trace and repr output never raise.
template <class Lent>
std::string lent_state_debug(const sim::RefHandle<Lent>& handle) {
    auto state = shared_loan_access(handle);
    if (!state) {
        std::string text = "<";  // appended: g++ 12 warns falsely on "<" + std::string
        text += state.error().message();
        return text + ">";
    }
    return sim::shared_state_debug(**state);
}

// The state form of a MockSpotOracle's oracle: the lent state's, read through a handle copy.
template <class Lent>
class StateSpotView final : public SpotView {
public:
    // Owns its own handle copy and holds no state reference between calls. Each read() borrows
    // again through read_loan and maps that access down to the state's spot oracle.
    explicit StateSpotView(std::unique_ptr<sim::RefHandle<Lent>> handle) : handle_(std::move(handle)) {}
    PyResult<sim::SharedAccess<sim::SpotOracle>> read() const override {
        auto state = ORV_TRY(read_loan(*handle_));
        return std::move(state).template map<sim::SpotOracle>(
            [](const Lent& s) -> const sim::SpotOracle& { return Lending<Lent>::spot(s); });
    }
    std::string debug() const override { return "State(" + lent_state_debug(*handle_) + ")"; }

private:
    std::unique_ptr<sim::RefHandle<Lent>> handle_;
};

// Gives SealedParameters a way to reach the lent run parameters. clone() copies the handle, so
// each copy borrows on its own.
template <class Lent>
class StateParametersSource final : public ParametersSource {
public:
    explicit StateParametersSource(std::unique_ptr<sim::RefHandle<Lent>> handle) : handle_(std::move(handle)) {}
    std::unique_ptr<ParametersSource> clone() const override {
        return std::make_unique<StateParametersSource>(handle_->clone());
    }
    // The parameters pointer handed to use is only valid while the read access in state is alive,
    // that is, for the duration of the call to use. It is taken as Lending gives it and is not
    // checked for null here.
    PyResult<void> read(const std::function<PyResult<void>(const sim::RunParameters*)>& use) const override {
        auto state = ORV_TRY(read_loan(*handle_));
        return use(Lending<Lent>::parameters(*state));
    }
    std::string debug() const override { return lent_state_debug(*handle_); }

private:
    std::unique_ptr<sim::RefHandle<Lent>> handle_;
};

// Renders an optional wallet for trace output as Some(...) or None.
std::string wallet_option_debug(const std::optional<PyWallet>& w) {
    return w ? "Some(" + w->debug() + ")" : std::string("None");
}

// Python side of an optional wallet: None when absent, otherwise a new wallet object.
PyResult<PyObject*> wallet_option(std::optional<PyWallet> w) {
    if (!w) Py_RETURN_NONE;
    return wallet_into_py_object(std::move(*w));
}

using Args = PyObject* const*;

// For example, function_name<sim::RefSharedState>("get_wallet") gives "RefSharedState.get_wallet",
// which the argument parser uses as the function name in its messages.
template <class Lent>
std::string function_name(const char* method) {
    return std::string(Lending<Lent>::kName) + "." + method;
}

// ---------------------------------------------------------------------------------------------
// Methods of all three

template <class Lent>
PyObject* get_parameters(PyObject* self, PyObject*) {
    // Takes no loan lock: it only copies the handle into a parameters source. The parameters are
    // read later, when the SealedParameters object reads them.
    return call_boundary([&]() -> PyResult<PyObject*> {
        auto v = ORV_TRY(Shared<HandleValue<Lent>>::take(self, Lending<Lent>::cls()));
        MethodTrace trace(kTarget, "get_parameters");
        auto source = std::make_unique<StateParametersSource<Lent>>(shared_copy<Lent>(*v->handle));
        trace.result([&] { return ok_debug("SealedParameters { source: " + source->debug() + " }"); });
        SealedParametersFactory factory = sealed_parameters_factory();
        // A missing factory is thrown as a Fault rather than returned as a PyResult error.
        if (!factory) throw Fault("SealedParameters is not available: no class reads the sealed parameters");
        return factory(std::move(source));
    });
}

template <class Lent>
PyObject* get_wallet(PyObject* self, Args args, Py_ssize_t nargs, PyObject* kwnames) {
    return call_boundary([&]() -> PyResult<PyObject*> {
        PyObject* values[1];
        const std::string fname = function_name<Lent>("get_wallet");
        ORV_TRY_VOID(parse_fast_args({fname.c_str(), {"addr"}, 1}, args, nargs, kwnames, values));
        auto v = ORV_TRY(Shared<HandleValue<Lent>>::take(self, Lending<Lent>::cls()));
        const std::string addr = ORV_TRY(convert_arg(values[0], "addr", to_text));
        MethodTrace trace(kTarget, "get_wallet");
        // The work runs in a lambda so that its errors become the value of found instead of
        // leaving the method. The trace can then record failures too, and the read access ends
        // with the lambda before the trace event.
        PyResult<std::optional<PyWallet>> found = [&]() -> PyResult<std::optional<PyWallet>> {
            auto address = sim::EthAddr::parse(addr);
            // An unparsable address is an error here, whereas an unknown but valid address gives
            // None.
            if (!address) return Error(BindingWalletError::eth_addr_conversion(addr));
            auto state = ORV_TRY(read_loan(*v->handle));
            const sim::Wallet* stored = Lending<Lent>::book(*state).wallet_of(*address);
            if (!stored) return std::optional<PyWallet>();
            // A stored wallet is turned back into its Python form. A failure there becomes the
            // method's error even though the wallet exists.
            return std::optional<PyWallet>(ORV_TRY(restore_py_metadata(*stored)));
        }();
        trace.result([&] { return outcome_debug(found, wallet_option_debug); });
        return wallet_option(ORV_TRY(std::move(found)));
    });
}

template <class Lent>
PyObject* list_wallets(PyObject* self, PyObject*) {
    return call_boundary([&]() -> PyResult<PyObject*> {
        auto v = ORV_TRY(Shared<HandleValue<Lent>>::take(self, Lending<Lent>::cls()));
        MethodTrace trace(kTarget, "list_wallets");
        PyResult<std::vector<std::string>> addresses = [&]() -> PyResult<std::vector<std::string>> {
            auto state = ORV_TRY(read_loan(*v->handle));
            std::vector<std::string> out;
            // Addresses are listed in the wallets container's iteration order, each in checksum
            // form.
            for (const auto& [address, wallet] : Lending<Lent>::book(*state).wallets) out.push_back(address.to_checksum());
            return out;
        }();
        trace.result([&] {
            return outcome_debug(addresses, [](const std::vector<std::string>& a) {
                std::vector<std::string> items;
                for (const auto& s : a) items.push_back(sim::debug_text(s));
                return sim::debug_list(items);
            });
        });
        return checked(py_text_list(ORV_TRY(std::move(addresses))));
    });
}

// None for a text that is no identifier or names no agent; never an error of its own.
template <class Lent>
PyObject* agent_name_to_addr(PyObject* self, Args args, Py_ssize_t nargs, PyObject* kwnames) {
    return call_boundary([&]() -> PyResult<PyObject*> {
        PyObject* values[1];
        const std::string fname = function_name<Lent>("agent_name_to_addr");
        ORV_TRY_VOID(parse_fast_args({fname.c_str(), {"agent_name"}, 1}, args, nargs, kwnames, values));
        auto v = ORV_TRY(Shared<HandleValue<Lent>>::take(self, Lending<Lent>::cls()));
        const std::string name = ORV_TRY(convert_arg(values[0], "agent_name", to_text));
        MethodTrace trace(kTarget, "agent_name_to_addr");
        PyResult<std::optional<std::string>> found = [&]() -> PyResult<std::optional<std::string>> {
            auto state = ORV_TRY(read_loan(*v->handle));
            // The loan is read before the name is checked. So a failed loan is still an error for
            // a name that is not an identifier, while an invalid name on a readable loan gives
            // None.
            auto agent = SimpleIdentifier::create(name);
            if (!agent) return std::optional<std::string>();
            auto address = Lending<Lent>::book(*state).address_of(*agent);
            if (!address) return std::optional<std::string>();
            return std::optional<std::string>(address->to_checksum());
        }();
        trace.result([&] { return outcome_debug(found, sim::debug_optional_text); });
        const auto address = ORV_TRY(std::move(found));
        if (!address) Py_RETURN_NONE;
        return checked(new_str(*address));
    });
}

// Reads nothing: the oracle reads the state through its copy of the handle, on this loan.
template <class Lent>
PyObject* py_wrapper_spot_oracle(PyObject* self, Args args, Py_ssize_t nargs, PyObject* kwnames) {
    return call_boundary([&]() -> PyResult<PyObject*> {
        PyObject* values[1];
        const std::string fname = function_name<Lent>("py_wrapper_spot_oracle");
        ORV_TRY_VOID(parse_fast_args({fname.c_str(), {"py_clock"}, 1}, args, nargs, kwnames, values));
        auto v = ORV_TRY(Shared<HandleValue<Lent>>::take(self, Lending<Lent>::cls()));
        // The clock is validated as a SimulationClock here, before any oracle is built.
        ClockValue clock = ORV_TRY(extract_simulation_clock(values[0], "py_clock"));
        MethodTrace trace(kTarget, "py_wrapper_spot_oracle");
        // Only the handle is copied. The returned oracle depends on this loan for every later
        // read.
        auto spot = std::make_unique<StateSpotView<Lent>>(shared_copy<Lent>(*v->handle));
        trace.result([&] { return ok_debug(mock_spot_oracle_debug(*spot, clock)); });
        return new_mock_spot_oracle(std::move(spot), std::move(clock));
    });
}

// ---------------------------------------------------------------------------------------------
// Methods of the two writing handles

template <class Lent>
PyObject* insert_wallet(PyObject* self, Args args, Py_ssize_t nargs, PyObject* kwnames) {
    return call_boundary([&]() -> PyResult<PyObject*> {
        PyObject* values[2];
        const std::string fname = function_name<Lent>("insert_wallet");
        ORV_TRY_VOID(parse_fast_args({fname.c_str(), {"addr", "py_wallet"}, 2}, args, nargs, kwnames, values));
        // Writing methods take the object exclusively, unlike the Shared take used by the reading
        // methods.
        auto v = ORV_TRY(Exclusive<HandleValue<Lent>>::take(self, Lending<Lent>::cls()));
        const std::string addr = ORV_TRY(convert_arg(values[0], "addr", to_text));
        PyWallet wallet = ORV_TRY(extract_wallet(values[1], "py_wallet"));
        MethodTrace trace(kTarget, "insert_wallet");
        PyResult<std::optional<PyWallet>> replaced = [&]() -> PyResult<std::optional<PyWallet>> {
            auto address = sim::EthAddr::parse(addr);
            // An invalid address becomes Error::parse_addr, not the wallet conversion error that
            // get_wallet returns.
            if (!address) return Error::parse_addr(address.error());
            std::optional<sim::Wallet> stored;
            // Exactly one of the two constexpr branches runs for a given Lent, so stored is always
            // set before the dereference in the insert line. The wallet is moved, so it can be
            // dumped only once.
            if constexpr (!Lending<Lent>::kDumpUnderLock) stored = ORV_TRY(dump_py_metadata(std::move(wallet)));
            auto state = ORV_TRY(write_loan(*v->handle));
            if constexpr (Lending<Lent>::kDumpUnderLock) stored = ORV_TRY(dump_py_metadata(std::move(wallet)));
            auto previous = Lending<Lent>::insert(*state, *address, std::move(*stored));
            if (!previous) return std::optional<PyWallet>();
            // The replaced wallet goes back to Python in restored form. If restoring fails, the
            // write has still happened for MutSharedState, where nothing records it.
            return std::optional<PyWallet>(ORV_TRY(restore_py_metadata(std::move(*previous))));
        }();
        trace.result([&] { return outcome_debug(replaced, wallet_option_debug); });
        return wallet_option(ORV_TRY(std::move(replaced)));
    });
}

// Brings the state's cache-backed market data up to the clock's block.
PyObject* ensure_loaded_for_block(PyObject* self, Args args, Py_ssize_t nargs, PyObject* kwnames) {
    using Lent = sim::SharedState;
    return call_boundary([&]() -> PyResult<PyObject*> {
        PyObject* values[1];
        ORV_TRY_VOID(parse_fast_args({"MutSharedState.ensure_loaded_for_block", {"py_clock"}, 1}, args, nargs, kwnames,
                                     values));
        auto v = ORV_TRY(Exclusive<HandleValue<Lent>>::take(self, Lending<Lent>::cls()));
        ClockValue clock = ORV_TRY(extract_simulation_clock(values[0], "py_clock"));
        MethodTrace trace(kTarget, "ensure_loaded_for_block");
        PyResult<void> loaded = [&]() -> PyResult<void> {
            // The order is: read access on the clock's time line, then its current block, then the
            // write loan on the state. Both loans are held while prefetch_caches runs and are
            // released when the lambda ends.
            auto time = ORV_TRY(read_loan(*clock.time));
            const std::uint64_t block = clock_current_block(clock);
            auto state = ORV_TRY(write_loan(*v->handle));
            auto done = sim::prefetch_caches(*state, *time, block);
            // Simulator failures from the prefetch are converted to the binding's error type
            // through core_error.
            if (!done) return core_error(done.error());
            return {};
        }();
        // Success carries no value, so it is traced as empty text.
        trace.result([&] { return outcome_debug(loaded, [] { return std::string(); }); });
        ORV_TRY_VOID(loaded);
        Py_RETURN_NONE;
    });
}

// ---------------------------------------------------------------------------------------------
// Class descriptions

constexpr int kArgs = METH_FASTCALL | METH_KEYWORDS;

// The five methods shared by all three classes. The last field lists the argument names, empty for
// the METH_NOARGS methods.
template <class Lent>
std::vector<Method> common_methods() {
    return {{"get_parameters", as_cfunction(get_parameters<Lent>), METH_NOARGS, ""},
            {"get_wallet", as_cfunction(get_wallet<Lent>), kArgs, "addr"},
            {"list_wallets", as_cfunction(list_wallets<Lent>), METH_NOARGS, ""},
            {"agent_name_to_addr", as_cfunction(agent_name_to_addr<Lent>), kArgs, "agent_name"},
            {"py_wrapper_spot_oracle", as_cfunction(py_wrapper_spot_oracle<Lent>), kArgs, "py_clock"}};
}

template <class Lent>
ClassSpec describe_handle() {
    ClassSpec spec{
        .name = Lending<Lent>::kName,
        .basicsize = sizeof(Instance<HandleValue<Lent>>),
        .slots = {{Py_tp_dealloc, reinterpret_cast<void*>(dealloc_instance<HandleValue<Lent>>)}},
        .methods = common_methods<Lent>(),
    };
    // The classes end up with five methods for RefSharedState, six for RevertibleSharedState
    // (adding insert_wallet) and seven for MutSharedState (also adding ensure_loaded_for_block).
    if constexpr (Lending<Lent>::kExclusive)
        spec.methods.push_back({"insert_wallet", as_cfunction(insert_wallet<Lent>), kArgs, "addr, py_wallet"});
    if constexpr (std::is_same_v<Lent, sim::SharedState>)
        spec.methods.push_back(
            {"ensure_loaded_for_block", as_cfunction(ensure_loaded_for_block), kArgs, "py_clock"});
    return spec;
}

}  // namespace

// Each class is described by its describe_handle instantiation, so the member sets and slots are
// fixed at compile time per lent type.
PyClass ref_shared_state_class{describe_handle<sim::RefSharedState>};
PyClass revertible_shared_state_class{describe_handle<sim::RevertibleSharedState>};
PyClass mut_shared_state_class{describe_handle<sim::SharedState>};

// The new object takes ownership of the handle. Its methods work only while the loan behind that
// handle lasts.
PyResult<PyObject*> new_ref_shared_state(std::unique_ptr<sim::RefHandle<sim::RefSharedState>> handle) {
    return new_instance(ref_shared_state_class, HandleValue<sim::RefSharedState>{std::move(handle)});
}

PyResult<PyObject*> new_revertible_shared_state(
    std::unique_ptr<sim::RefMutHandle<sim::RevertibleSharedState>> handle) {
    return new_instance(revertible_shared_state_class, HandleValue<sim::RevertibleSharedState>{std::move(handle)});
}

PyResult<PyObject*> new_mut_shared_state(std::unique_ptr<sim::RefMutHandle<sim::SharedState>> handle) {
    return new_instance(mut_shared_state_class, HandleValue<sim::SharedState>{std::move(handle)});
}

// Release store, so that a thread that then loads the factory through sealed_parameters_factory
// also sees what was written before it was set.
void set_sealed_parameters_factory(SealedParametersFactory factory) {
    g_sealed_parameters_factory.store(factory, std::memory_order_release);
}

// Acquire load, paired with the release store above. It returns null until a factory has been set.
SealedParametersFactory sealed_parameters_factory() {
    return g_sealed_parameters_factory.load(std::memory_order_acquire);
}

}  // namespace orv::py::state
