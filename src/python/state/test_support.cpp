// Test-only entry points (built only for the tests): a small simulation state whose parts are
// lent to a Python callable the way the simulator lends them, the loans ended when the callable
// returns, so that the state classes and the end of their loans can be checked from Python
// before a simulator drives them.
//
//   fixture = orv_sdk.test_common._StateFixture(wallets={addr: wallet}, agents={"alice": addr},
//                                               spots=[("WETH", "USDC", [(ts, price), ...])])
//   fixture.ref(lambda clock, state: ...)         # RefSharedState, as an observation gets it
//   fixture.revertible(lambda clock, state: ...)  # as a request's execution: undone on raise
//   fixture.mut(lambda clock, state: ...)         # as a generator's step
//   fixture.build(lambda time, builder: ...)      # as a protocol factory's build
//   fixture.wallet(addr)                          # the stored wallet, outside any loan

#include "python/state/classes.hpp"

#ifdef ORV_TEST_SUPPORT

#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "python/state/lending.hpp"
#include "python/state/parameters_source.hpp"
#include "python/state/support.hpp"

namespace orv::py::state {

namespace {

// A market-data source that answers nothing; it holds connection settings as a real one
// would, which no printed form may show.
class OfflineSource final : public sim::MarketDataSource {
public:
    // Every query this source answers fails with the same generic "offline" error; it only carries
    // its settings text.
    explicit OfflineSource(std::string settings) : settings_(std::move(settings)) {}
    Result<MappedVector<sim::BlockInfo>, sim::CoreError> blocks_from_interval(sim::BlockNumberOrTimestamp,
                                                                          sim::BlockNumberOrTimestamp) const override {
        return Unexpected(sim::make_generic_error("offline"));
    }
    Result<sim::HistoricalPoolInfo, sim::CoreError> pool_info(const sim::PoolInfoRequest&) const override {
        return Unexpected(sim::make_generic_error("offline"));
    }
    Result<std::vector<sim::UniswapV3PoolExchangeRateRowData>, sim::CoreError> pool_exchange_rate(
        const EthAddress&, std::uint64_t, std::uint64_t) const override {
        return Unexpected(sim::make_generic_error("offline"));
    }

    const std::string& settings() const { return settings_; }

private:
    std::string settings_;
};

// Backs the rate cache of the sources built by failing_spot, so any rate lookup on those pairs
// fails.
class FailingFetcher final : public sim::BlockFetcher<sim::UniswapV3PoolExchangeRateRowData, sim::CoreError> {
public:
    Result<std::vector<sim::UniswapV3PoolExchangeRateRowData>, sim::CoreError> fetch(std::uint64_t,
                                                                                   std::uint64_t) const override {
        return Unexpected(sim::make_generic_error("no market data in this test"));
    }
};

// The spot builder is kept next to the state so that build() can hand a builder state the same
// oracle configuration the fixture's oracle was built from.
struct Fixture {
    std::unique_ptr<sim::SharedState> state;
    sim::SimulationTime time;
    sim::SpotOracleBuilder spot_builder;
};

extern PyClass fixture_class;
extern PyClass parameters_probe_class;

// Sets a ValueError and returns the pending marker, so callers can write return value_error(...).
PythonErrorPending value_error(const std::string& text) {
    PyErr_SetString(PyExc_ValueError, text.c_str());
    return {};
}

PyResult<TokenSymbol> symbol(const std::string& text) {
    auto s = TokenSymbol::create(text);
    if (!s) return value_error("bad token symbol " + text);
    return std::move(s).value();
}

PyResult<sim::EthAddr> address(const std::string& text) {
    auto a = sim::EthAddr::parse(text);
    if (!a) return value_error("bad address " + text);
    return *a;
}

// Expects a 2-tuple of an integer and a float, for example (60, 1.5); anything else is
// PyArg_ParseTuple's TypeError.
PyResult<std::pair<std::int64_t, double>> spot_point(PyObject* o) {
    std::int64_t t = 0;
    double p = 0;
    if (!PyArg_ParseTuple(o, "Ld", &t, &p)) return PythonErrorPending{};
    return std::pair{t, p};
}

// (base, quote, [(unix seconds, price), ...])
PyResult<sim::SpotSource> custom_spot(PyObject* o) {
    PyObject* points = nullptr;
    const char* base = nullptr;
    const char* quote = nullptr;
    if (!PyArg_ParseTuple(o, "ssO", &base, &quote, &points)) return PythonErrorPending{};
    // The points are parsed before the symbols, so a bad point is reported before a bad symbol.
    auto data = ORV_TRY(to_list(points, spot_point));
    TokenSymbol b = ORV_TRY(symbol(base));
    TokenSymbol q = ORV_TRY(symbol(quote));
    return sim::SpotSource(sim::CustomSpotOracle{TokenSymbolPair(std::move(b), std::move(q)), std::move(data)});
}

// (base, quote): a recorded-rates source whose every fetch fails.
PyResult<sim::SpotSource> failing_spot(PyObject* o, const sim::StateRuntime& runtime) {
    const char* base = nullptr;
    const char* quote = nullptr;
    if (!PyArg_ParseTuple(o, "ss", &base, &quote)) return PythonErrorPending{};
    TokenSymbol b = ORV_TRY(symbol(base));
    TokenSymbol q = ORV_TRY(symbol(quote));
    const EthAddress zero = *EthAddress::create("0x0000000000000000000000000000000000000000");
    // Only the token pair comes from the argument; the other pool fields are fixed.
    sim::HistoricalPoolInfo info{TokenSymbolPair(std::move(b), std::move(q)), {zero, zero}, {18, 6}, zero, "3000"};
    return sim::SpotSource(sim::HistoricalSpotOracle{
        sim::RateCache(std::make_shared<FailingFetcher>(), 100, 100, false, 0), {}, std::move(info), runtime});
}

PyResult<sim::BlockInfo> block_row(PyObject* o) {
    unsigned long long number = 0;
    long long secs = 0;
    if (!PyArg_ParseTuple(o, "KL", &number, &secs)) return PythonErrorPending{};
    // A block row is (number, unix seconds), with nanoseconds set to 0.
    return sim::BlockInfo{number, UtcTime{secs, 0}};
}

PyObject* new_fixture(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    return call_boundary([&]() -> PyResult<PyObject*> {
        PyObject* v[10];
        // All ten parameters are optional and may be passed by position in this order; the indices
        // used below follow it.
        ORV_TRY_VOID(parse_new_args({"_StateFixture",
                                     {"wallets", "agents", "numeraire", "spots", "start_block", "stop_block",
                                      "blocks", "mandatory_tokens", "failing_pairs", "source_settings"},
                                     0},
                                    args, kwargs, v));
        // A missing argument and an explicit None both count as not given.
        auto given = [&](int i) { return v[i] && v[i] != Py_None; };
        auto runtime = sim::StateRuntime::instance();
        // A failure to get the runtime is reported as a ValueError carrying the runtime's error
        // text.
        if (!runtime) return value_error(runtime.error());

        sim::SharedDataSource source;
        // Without source_settings the data source stays empty; with them it is an OfflineSource
        // that refuses every query.
        if (given(9)) source = std::make_shared<OfflineSource>(ORV_TRY(to_text(v[9])));

        // The numeraire defaults to "USDC", and its text has to pass TokenSymbol::create like any
        // other symbol.
        sim::SpotOracleBuilder builder{ORV_TRY(symbol(given(2) ? ORV_TRY(to_text(v[2])) : "USDC")),
                                       sim::ExecutionMode::Simulation, {}, {}};
        // Custom spots are set first and failing pairs appended after them, so they keep that
        // order in the builder.
        if (given(3)) builder.processes = ORV_TRY(to_list(v[3], custom_spot));
        if (given(8)) {
            auto failing = ORV_TRY(to_list(v[8], [&](PyObject* o) { return failing_spot(o, *runtime); }));
            for (auto& f : failing) builder.processes.push_back(std::move(f));
        }
        if (given(7)) {
            for (const auto& t : ORV_TRY(to_list(v[7], to_text))) builder.mandatory_tokens.push_back(ORV_TRY(symbol(t)));
        }
        // The oracle is built from the same builder that is later stored in the Fixture. A build
        // error becomes a ValueError with its text.
        auto oracle = sim::SpotOracle::build(builder);
        if (!oracle) return value_error(oracle.error().to_string());

        auto state = std::make_unique<sim::SharedState>(*runtime, source, nullptr, std::move(*oracle));
        if (given(0)) {
            for (auto& [addr, wallet] : ORV_TRY(to_str_map(v[0], [](PyObject* o) { return extract_wallet(o, "wallets"); }))) {
                const sim::EthAddr a = ORV_TRY(address(addr));
                // Wallets are stored in their dumped form. insert_or_assign lets a later entry for
                // an address that parses to the same EthAddr replace an earlier one.
                state->address_book.wallets.insert_or_assign(a, ORV_TRY(dump_py_metadata(std::move(wallet))));
            }
        }
        if (given(1)) {
            for (const auto& [name, addr] : ORV_TRY(to_str_map(v[1], to_text))) {
                // Agent names must be valid SimpleIdentifiers; the first invalid name aborts
                // construction with a ValueError.
                auto agent = SimpleIdentifier::create(name);
                if (!agent) return value_error("bad agent name " + name);
                state->address_book.agent_addrs.insert_or_assign(*agent, ORV_TRY(address(addr)));
            }
        }

        sim::SimulationTime time;
        if (given(4)) time.start_block = ORV_TRY(to_u64(v[4]));
        if (given(5)) time.stop_block = ORV_TRY(to_u64(v[5]));
        // The blocks list, as (number, unix seconds) rows, becomes the block provider; without it
        // the time keeps its default provider.
        if (given(6)) {
            const std::vector<sim::BlockInfo> blocks = ORV_TRY(to_list(v[6], block_row));
            time.block_provider = sim::LedraBlockProvider{MappedVector<sim::BlockInfo>(blocks.begin(), blocks.end())};
        }
        return new_instance(type, Fixture{std::move(state), std::move(time), std::move(builder)});
    });
}

// Calls fn(*args) and ends the loans afterwards, whatever the call did.
PyResult<PyObject*> call_lent(PyObject* fn, Loans& loans, std::vector<Ref> args) {
    std::vector<PyObject*> raw;
    for (const auto& a : args) raw.push_back(a.get());
    // Args are cleared right after the call, so this frame no longer holds the lent objects when
    // the loans end.
    Ref result = Ref::steal(PyObject_Vectorcall(fn, raw.data(), raw.size(), nullptr));
    args.clear();
    // The callable's exception is set aside because ending the loans may itself set or clear one.
    Ref raised = result ? Ref() : take_pending_exception();
    // If ending the loans fails, that error is returned and the callable's result or exception is
    // dropped.
    ORV_TRY_VOID(loans.end());
    if (!result) {
        restore_exception(std::move(raised));
        return PythonErrorPending{};
    }
    return result.release();
}

struct LendArgs {
    PyObject* fn;
    std::uint64_t block;
};

PyResult<LendArgs> lend_args(const char* function, const Fixture& f, PyObject* const* args, Py_ssize_t nargs,
                             PyObject* kwnames) {
    PyObject* v[2];
    ORV_TRY_VOID(parse_fast_args({function, {"fn", "block"}, 1}, args, nargs, kwnames, v));
    // When block is not given (absent or None), the clock is placed at the time's start block.
    const std::uint64_t block = v[1] && v[1] != Py_None ? ORV_TRY(to_u64(v[1])) : f.time.start_block;
    return LendArgs{v[0], block};
}

using Args = PyObject* const*;

PyObject* fixture_ref(PyObject* self, Args args, Py_ssize_t nargs, PyObject* kwnames) {
    return call_boundary([&]() -> PyResult<PyObject*> {
        Fixture& f = instance_of<Fixture>(self)->value;
        const LendArgs a = ORV_TRY(lend_args("_StateFixture.ref", f, args, nargs, kwnames));
        // The view is declared before Loans, so the loans are destroyed first and never outlive
        // the view they lend.
        const sim::RefSharedState view(*f.state);
        Loans loans;
        Ref clock = ORV_TRY(loans.clock(sim::SimulationClock(f.time, a.block)));
        Ref state = ORV_TRY(loans.ref_shared_state(view));
        return call_lent(a.fn, loans, {clock, state});
    });
}

PyObject* fixture_mut(PyObject* self, Args args, Py_ssize_t nargs, PyObject* kwnames) {
    return call_boundary([&]() -> PyResult<PyObject*> {
        Fixture& f = instance_of<Fixture>(self)->value;
        const LendArgs a = ORV_TRY(lend_args("_StateFixture.mut", f, args, nargs, kwnames));
        Loans loans;
        Ref clock = ORV_TRY(loans.clock(sim::SimulationClock(f.time, a.block)));
        // The loan is taken directly on the fixture's state, so the callable's changes persist
        // with nothing to undo them.
        Ref state = ORV_TRY(loans.mut_shared_state(*f.state));
        return call_lent(a.fn, loans, {clock, state});
    });
}

// As one request's execution: the changes are kept when fn returns and undone when it raises.
PyObject* fixture_revertible(PyObject* self, Args args, Py_ssize_t nargs, PyObject* kwnames) {
    return call_boundary([&]() -> PyResult<PyObject*> {
        Fixture& f = instance_of<Fixture>(self)->value;
        const LendArgs a = ORV_TRY(lend_args("_StateFixture.revertible", f, args, nargs, kwnames));
        // Both logs record changes to the stored address book and protocol states, and the
        // revertible view writes only through their accesses.
        sim::ChangeLog<sim::AddressBook> book_log(f.state->address_book);
        sim::ChangeLog<sim::ProtocolStates> states_log(f.state->protocol_states);
        sim::RevertibleSharedState view(book_log.access(), states_log.access(), *f.state);
        // The loans live only inside this lambda, so they have ended before either log is
        // committed or reverted.
        PyResult<PyObject*> outcome = [&]() -> PyResult<PyObject*> {
            Loans loans;
            Ref clock = ORV_TRY(loans.clock(sim::SimulationClock(f.time, a.block)));
            Ref state = ORV_TRY(loans.revertible_shared_state(view));
            return call_lent(a.fn, loans, {clock, state});
        }();
        // Any error, including one from ending the loans, reverts both logs. The first successful
        // call keeps the changes for the following calls.
        if (outcome) {
            std::move(book_log).commit();
            std::move(states_log).commit();
        } else {
            std::move(book_log).revert();
            std::move(states_log).revert();
        }
        return outcome;
    });
}

PyObject* fixture_build(PyObject* self, Args args, Py_ssize_t nargs, PyObject* kwnames) {
    return call_boundary([&]() -> PyResult<PyObject*> {
        Fixture& f = instance_of<Fixture>(self)->value;
        PyObject* v[1];
        ORV_TRY_VOID(parse_fast_args({"_StateFixture.build", {"fn"}, 1}, args, nargs, kwnames, v));
        // The builder state is made fresh for each call from the state's runtime and client and
        // the stored spot builder, so it is never shared between calls.
        sim::BuilderSharedState builder(f.state->runtime, f.state->ledra_client, f.spot_builder);
        Loans loans;
        // Unlike the other lending methods, the callable gets the whole simulation time here
        // rather than a clock fixed at one block.
        Ref time = ORV_TRY(loans.simulation_time(f.time));
        Ref state = ORV_TRY(loans.builder_shared_state(builder));
        return call_lent(v[0], loans, {time, state});
    });
}

PyObject* fixture_wallet(PyObject* self, Args args, Py_ssize_t nargs, PyObject* kwnames) {
    return call_boundary([&]() -> PyResult<PyObject*> {
        Fixture& f = instance_of<Fixture>(self)->value;
        PyObject* v[1];
        ORV_TRY_VOID(parse_fast_args({"_StateFixture.wallet", {"addr"}, 1}, args, nargs, kwnames, v));
        const sim::EthAddr a = ORV_TRY(address(ORV_TRY(to_text(v[0]))));
        // Reads the stored wallet directly, outside any loan, and returns None when the address
        // has none.
        const sim::Wallet* stored = f.state->address_book.wallet_of(a);
        if (!stored) Py_RETURN_NONE;
        // restore_py_metadata reverses the dump applied when the wallet was stored in the
        // constructor.
        return wallet_into_py_object(ORV_TRY(restore_py_metadata(*stored)));
    });
}

// Every fixture method takes vectorcall arguments with keywords and parses them with
// parse_fast_args.
constexpr int kArgs = METH_FASTCALL | METH_KEYWORDS;

ClassSpec describe_fixture() {
    return ClassSpec{
        .name = "_StateFixture",
        .doc = "Test-only: a simulation state lent to Python callables as the simulator lends it.",
        .signature = "(wallets=None, agents=None, numeraire=None, spots=None, start_block=None, stop_block=None, "
                     "blocks=None, mandatory_tokens=None, failing_pairs=None, source_settings=None)",
        .basicsize = sizeof(Instance<Fixture>),
        .slots = {{Py_tp_new, reinterpret_cast<void*>(new_fixture)},
                  {Py_tp_dealloc, reinterpret_cast<void*>(dealloc_instance<Fixture>)}},
        .methods = {{"ref", as_cfunction(fixture_ref), kArgs, "fn, block=None"},
                    {"mut", as_cfunction(fixture_mut), kArgs, "fn, block=None"},
                    {"revertible", as_cfunction(fixture_revertible), kArgs, "fn, block=None"},
                    {"build", as_cfunction(fixture_build), kArgs, "fn"},
                    {"wallet", as_cfunction(fixture_wallet), kArgs, "addr"}},
    };
}

PyClass fixture_class{describe_fixture};

// Stands in for the SealedParameters class while none reads the sealed parameters: it only
// tells whether the run has parameters, read through the handle copy it was made with.
struct ParametersProbe {
    // Each probe owns the handle copy it was made with and answers only through it.
    std::unique_ptr<ParametersSource> source;
};

PyObject* probe_has_parameters(PyObject* self, PyObject*) {
    return call_boundary([&]() -> PyResult<PyObject*> {
        auto p = ORV_TRY(Shared<ParametersProbe>::take(self, parameters_probe_class));
        bool has = false;
        // The callback receives null when the run has no parameters, so the answer is just whether
        // the pointer is set.
        ORV_TRY_VOID(p->source->read([&](const sim::RunParameters* params) -> PyResult<void> {
            has = params != nullptr;
            return {};
        }));
        return checked(PyBool_FromLong(has));
    });
}

ClassSpec describe_parameters_probe() {
    return ClassSpec{
        .name = "_ParametersProbe",
        .basicsize = sizeof(Instance<ParametersProbe>),
        .slots = {{Py_tp_dealloc, reinterpret_cast<void*>(dealloc_instance<ParametersProbe>)}},
        .methods = {{"has_parameters", as_cfunction(probe_has_parameters), METH_NOARGS, ""}},
    };
}

PyClass parameters_probe_class{describe_parameters_probe};

// Installed as the sealed-parameters factory by add_test_support.
PyResult<PyObject*> make_parameters_probe(std::unique_ptr<ParametersSource> source) {
    return new_instance(parameters_probe_class, ParametersProbe{std::move(source)});
}

}  // namespace

PyResult<void> add_test_support(PyObject* test_common) {
    // The probe is installed only when no factory is set yet, so an existing factory is kept.
    if (!sealed_parameters_factory()) set_sealed_parameters_factory(make_parameters_probe);
    PyTypeObject* type = fixture_class.try_type();
    // try_type returning null means creating the type failed and its exception is pending.
    if (!type) return PythonErrorPending{};
    if (PyObject_SetAttrString(test_common, "_StateFixture", reinterpret_cast<PyObject*>(type)) < 0)
        return PythonErrorPending{};
    return {};
}

}  // namespace orv::py::state

#else

namespace orv::py::state {

// Without ORV_TEST_SUPPORT this adds nothing to test_common and always succeeds.
PyResult<void> add_test_support(PyObject*) { return {}; }

}  // namespace orv::py::state

#endif
