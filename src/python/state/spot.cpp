// MockSpotOracle, BuilderSpotOracle and MutBuilderSharedState.

#include "python/state/spot.hpp"

#include <set>
#include <utility>
#include <vector>

#include "python/state/support.hpp"
#include "sim/errors/debug.hpp"
#include "sim/shared_state/state_debug.hpp"

namespace orv::py::state {

namespace {

// Log target for the trace events and method traces of the classes here.
constexpr std::string_view kTarget = "orv_sdk::spot_oracle";

// spot and clock are separate loans, and every price lookup reads both.
struct MockSpotOracleValue {
    std::unique_ptr<SpotView> spot;
    ClockValue clock;
};

using BuilderHandle = std::unique_ptr<sim::RefHandle<sim::BuilderSharedState>>;

// A read handle on the builder state. builder_spot_oracle makes it from the mutable handle, so its
// reads work only while that loan lasts.
struct BuilderSpotOracleValue {
    BuilderHandle builder;
};

struct MutBuilderSharedStateValue {
    std::unique_ptr<sim::RefMutHandle<sim::BuilderSharedState>> handle;
};

// An oracle the view owns (made by BuilderSpotOracle.build): kept behind a lending of its own
// that ends only with the view, so that both view forms read alike; its reads never fail.
class OwnedSpotView final : public SpotView {
public:
    // The oracle is moved into heap storage first and lent from there, so the handle points at an
    // address that does not move with this object.
    explicit OwnedSpotView(sim::SpotOracle oracle) : owned_(std::make_shared<Owned>(std::move(oracle))) {
        auto [guard, handle] = sim::owned_ref_new(owned_->oracle);
        owned_->guard = std::move(guard);
        handle_ = std::move(handle);
    }
    PyResult<sim::SharedAccess<sim::SpotOracle>> read() const override { return read_loan(*handle_); }
    std::string debug() const override {
        auto oracle = read();
        // debug returns text only, so a failed read is shown as Own(<in use>) instead of raising.
        return oracle ? "Own(" + sim::spot_oracle_debug(**oracle) + ")" : std::string("Own(<in use>)");
    }

private:
    // Members are destroyed in reverse order, so declaring guard after oracle is what ends the
    // lending before the oracle is destroyed.
    struct Owned {
        explicit Owned(sim::SpotOracle o) : oracle(std::move(o)) {}
        sim::SpotOracle oracle;
        sim::RefGuard guard;  // released first when the oracle goes
    };
    std::shared_ptr<Owned> owned_;
    std::unique_ptr<sim::RefHandle<sim::SpotOracle>> handle_;
};

// Turns a symbol validation report into the binding's validation error.
Error symbol_error(const ValidationReport& report) { return Error::garde(report); }

// Parses a symbol text and fails with the report from TokenSymbol::create.
PyResult<TokenSymbol> symbol_of(const std::string& text) {
    auto symbol = TokenSymbol::create(text);
    if (!symbol) return symbol_error(symbol.error());
    return std::move(symbol).value();
}

using Pair = std::pair<std::string, std::string>;
using Spots = std::vector<std::pair<Pair, double>>;

// A pair given twice keeps one entry, the later spot.
void put_spot(Spots& spots, Pair key, double spot) {
    // Linear scan: the first occurrence keeps its position and takes the newest spot. For example,
    // (A,B)=1.0 then (A,B)=2.0 leave one entry, (A,B)=2.0.
    for (auto& [k, v] : spots) {
        if (k == key) {
            v = spot;
            return;
        }
    }
    spots.emplace_back(std::move(key), spot);
}

// Keys print as (base, quote) tuples of quoted text, and values as f64 debug text.
std::string spots_debug(const Spots& spots) {
    return sim::debug_map(
        spots, [](const Pair& p) { return sim::debug_tuple("", {sim::debug_text(p.first), sim::debug_text(p.second)}); },
        sim::debug_f64);
}

// A dict keyed by (base, quote) tuples of str, with float values; put_spot has already merged
// duplicate keys.
PyResult<PyObject*> spots_dict(const Spots& spots) {
    Ref dict = Ref::steal(PyDict_New());
    if (!dict) return PythonErrorPending{};
    for (const auto& [pair, spot] : spots) {
        Ref base = Ref::steal(new_str(pair.first));
        Ref quote = Ref::steal(new_str(pair.second));
        // On each early return, Ref drops whatever was made so far, the dict included.
        if (!base || !quote) return PythonErrorPending{};
        Ref key = Ref::steal(PyTuple_Pack(2, base.get(), quote.get()));
        Ref value = Ref::steal(PyFloat_FromDouble(spot));
        if (!key || !value || PyDict_SetItem(dict.get(), key.get(), value.get()) < 0) return PythonErrorPending{};
    }
    return dict.release();
}

// The spots of the given pairs at the block current at `timestamp`: the clock's time line and
// the oracle read together (in that order) for the whole loop; no partial result.
template <class Lookup>
PyResult<Spots> spots_at(const MockSpotOracleValue& v, std::int64_t timestamp, Lookup&& lookup) {
    // The time line stays read for the whole lookup, so the block and the oracle data refer to one
    // state of the clock.
    auto time = ORV_TRY(read_loan(*v.clock.time));
    auto block = block_at_unix_timestamp(*time, timestamp);
    // A timestamp that maps to no block fails here, before the oracle is read.
    if (!block) return core_error(block.error());
    auto oracle = ORV_TRY(v.spot->read());
    // Logs the whole oracle state at trace level on every lookup.
    ORV_EVENT(log::Level::trace, kTarget, "", log::Field{"message", sim::spot_oracle_debug(*oracle)});
    Spots spots;
    // If lookup fails midway, the partly filled spots are dropped with the error.
    ORV_TRY_VOID(lookup(*oracle, *time, *block, spots));
    return spots;
}

// Plain pass-through to the oracle, returning the simulator error as it is.
Result<double, sim::SimulatorError> spot_of(const sim::SpotOracle& oracle, const TokenSymbol& base,
                                            const TokenSymbol& quote, const sim::SimulationTime& time,
                                            std::uint64_t block) {
    return oracle.get_spot(base, quote, time, block);
}

using Args = PyObject* const*;

// Both arguments are required. tokens must be a list of str and block_timestamp an i64, and both
// are checked before any loan is read.
PyObject* get_token_numeraire_spot(PyObject* self, Args args, Py_ssize_t nargs, PyObject* kwnames) {
    return call_boundary([&]() -> PyResult<PyObject*> {
        PyObject* values[2];
        ORV_TRY_VOID(parse_fast_args({"MockSpotOracle.get_token_numeraire_spot", {"tokens", "block_timestamp"}, 2},
                                     args, nargs, kwnames, values));
        auto v = ORV_TRY(Shared<MockSpotOracleValue>::take(self, mock_spot_oracle_class));
        const auto tokens = ORV_TRY(convert_arg(values[0], "tokens", [](PyObject* o) { return to_list(o, to_text); }));
        const std::int64_t timestamp = ORV_TRY(convert_arg(values[1], "block_timestamp", to_i64));
        // Spans the lookup; trace.result below records the spots or the error before ORV_TRY
        // raises it.
        MethodTrace trace(kTarget, "get_token_numeraire_spot");
        PyResult<Spots> spots = spots_at(
            *v, timestamp,
            [&](const sim::SpotOracle& oracle, const sim::SimulationTime& time, std::uint64_t block,
                Spots& out) -> PyResult<void> {
                for (const auto& text : tokens) {
                    const TokenSymbol token = ORV_TRY(symbol_of(text));
                    // Each token is priced against the oracle's own numeraire; the first invalid
                    // symbol or failed lookup fails the whole call.
                    auto spot = spot_of(oracle, token, oracle.numeraire, time, block);
                    if (!spot) return core_error(spot.error());
                    // The key keeps the text as passed, so a token given twice leaves one entry;
                    // ["ETH"] with numeraire USD gives {("ETH", "USD"): spot}.
                    put_spot(out, {text, oracle.numeraire.to_string()}, *spot);
                }
                return {};
            });
        trace.result([&] { return outcome_debug(spots, spots_debug); });
        return spots_dict(ORV_TRY(std::move(spots)));
    });
}

// A (base, quote) pair: a tuple of exactly two str.
PyResult<Pair> to_pair(PyObject* o) {
    // Anything other than a tuple is a type mismatch naming PyTuple.
    if (!PyTuple_Check(o)) return type_mismatch_error(o, "PyTuple");
    // For example, ("A", "B", "C") fails with "expected tuple of length 2, but got tuple of length
    // 3".
    if (PyTuple_GET_SIZE(o) != 2) {
        const std::string message =
            "expected tuple of length 2, but got tuple of length " + std::to_string(PyTuple_GET_SIZE(o));
        PyErr_SetString(PyExc_TypeError, message.c_str());
        return PythonErrorPending{};
    }
    // Both elements must be str; the base is checked first.
    std::string base = ORV_TRY(to_text(PyTuple_GET_ITEM(o, 0)));
    std::string quote = ORV_TRY(to_text(PyTuple_GET_ITEM(o, 1)));
    return Pair{std::move(base), std::move(quote)};
}

// Each entry names its own quote token; no method trace is recorded for this call.
PyObject* get_selected_spots(PyObject* self, Args args, Py_ssize_t nargs, PyObject* kwnames) {
    return call_boundary([&]() -> PyResult<PyObject*> {
        PyObject* values[2];
        ORV_TRY_VOID(parse_fast_args({"MockSpotOracle.get_selected_spots", {"pairs", "block_timestamp"}, 2}, args,
                                     nargs, kwnames, values));
        auto v = ORV_TRY(Shared<MockSpotOracleValue>::take(self, mock_spot_oracle_class));
        const auto pairs = ORV_TRY(convert_arg(values[0], "pairs", [](PyObject* o) { return to_list(o, to_pair); }));
        const std::int64_t timestamp = ORV_TRY(convert_arg(values[1], "block_timestamp", to_i64));
        Spots spots = ORV_TRY(spots_at(
            *v, timestamp,
            [&](const sim::SpotOracle& oracle, const sim::SimulationTime& time, std::uint64_t block,
                Spots& out) -> PyResult<void> {
                // Both symbols are validated before the lookup, and the first failure of either
                // ends the whole call.
                for (const auto& [base_text, quote_text] : pairs) {
                    const TokenSymbol base = ORV_TRY(symbol_of(base_text));
                    const TokenSymbol quote = ORV_TRY(symbol_of(quote_text));
                    auto spot = spot_of(oracle, base, quote, time, block);
                    if (!spot) return core_error(spot.error());
                    put_spot(out, {base_text, quote_text}, *spot);
                }
                return {};
            }));
        return spots_dict(spots);
    });
}

// Reads the clock's current UTC time and returns its whole seconds as an int.
PyObject* current_timestamp_get(PyObject* self, void*) {
    return call_boundary([&]() -> PyResult<PyObject*> {
        auto v = ORV_TRY(Shared<MockSpotOracleValue>::take(self, mock_spot_oracle_class));
        const UtcTime now = ORV_TRY(clock_current_time(v->clock));
        return checked(PyLong_FromLongLong(now.secs));
    });
}

// The text is copied out before the oracle read ends.
PyResult<std::string> read_numeraire(const SpotView& spot) {
    auto oracle = ORV_TRY(spot.read());
    return oracle->numeraire.to_string();
}

// Token texts in the oracle's order, copied while its read is held.
PyResult<std::vector<std::string>> read_tokens(const SpotView& spot) {
    auto oracle = ORV_TRY(spot.read());
    std::vector<std::string> texts;
    texts.reserve(oracle->tokens.size());
    for (const auto& t : oracle->tokens) texts.push_back(t.to_string());
    return texts;
}

PyObject* mock_numeraire_get(PyObject* self, void*) {
    return call_boundary([&]() -> PyResult<PyObject*> {
        auto v = ORV_TRY(Shared<MockSpotOracleValue>::take(self, mock_spot_oracle_class));
        const std::string numeraire = ORV_TRY(read_numeraire(*v->spot));
        return checked(new_str(numeraire));
    });
}

PyObject* mock_tokens_get(PyObject* self, void*) {
    return call_boundary([&]() -> PyResult<PyObject*> {
        auto v = ORV_TRY(Shared<MockSpotOracleValue>::take(self, mock_spot_oracle_class));
        return checked(py_text_list(ORV_TRY(read_tokens(*v->spot))));
    });
}

constexpr int kArgs = METH_FASTCALL | METH_KEYWORDS;

// Instances hold a spot view and a clock value, and the properties read through them at each
// access.
ClassSpec describe_mock_spot_oracle() {
    return ClassSpec{
        .name = "MockSpotOracle",
        .doc = "Mock SpotOracle of Python Simulator",
        .basicsize = sizeof(Instance<MockSpotOracleValue>),
        .slots = {{Py_tp_dealloc, reinterpret_cast<void*>(dealloc_instance<MockSpotOracleValue>)}},
        .methods = {{"get_token_numeraire_spot", as_cfunction(get_token_numeraire_spot), kArgs,
                     "tokens, block_timestamp",
                     "def get_token_numeraire_spot(self, tokens: list[str], block_timestamp: int) -> "
                     "dict[Tuple[str, str], float]:"},
                    {"get_selected_spots", as_cfunction(get_selected_spots), kArgs, "pairs, block_timestamp"}},
        .properties = {{"current_timestamp", current_timestamp_get},
                       {"numeraire", mock_numeraire_get},
                       {"tokens", mock_tokens_get}},
    };
}

// ---------------------------------------------------------------------------------------------
// BuilderSpotOracle

PyObject* builder_numeraire_get(PyObject* self, void*) {
    // The trace and the builder read are scoped to this block, so both have ended before the
    // Python str is made.
    return call_boundary([&]() -> PyResult<PyObject*> {
        auto v = ORV_TRY(Shared<BuilderSpotOracleValue>::take(self, builder_spot_oracle_class));
        std::string numeraire;
        {
            MethodTrace trace(kTarget, "numeraire");
            auto builder = ORV_TRY(read_loan(*v->builder));
            numeraire = builder->spot_oracle_builder.numeraire.to_string();
        }
        return checked(new_str(numeraire));
    });
}

// Returns a Python set of the mandatory token texts; std::set drops duplicate texts before the set
// is built.
PyObject* mandatory_tokens(PyObject* self, PyObject*) {
    return call_boundary([&]() -> PyResult<PyObject*> {
        auto v = ORV_TRY(Shared<BuilderSpotOracleValue>::take(self, builder_spot_oracle_class));
        std::set<std::string> tokens;
        {
            MethodTrace trace(kTarget, "mandatory_tokens");
            auto builder = ORV_TRY(read_loan(*v->builder));
            for (const auto& t : builder->spot_oracle_builder.mandatory_tokens) tokens.insert(t.to_string());
        }
        Ref set = Ref::steal(PySet_New(nullptr));
        if (!set) return PythonErrorPending{};
        for (const auto& t : tokens) {
            Ref text = Ref::steal(new_str(t));
            if (!text || PySet_Add(set.get(), text.get()) < 0) return PythonErrorPending{};
        }
        return set.release();
    });
}

// Returns a copy of the builder's oracle configuration; the read ends when this returns.
PyResult<sim::SpotOracleBuilder> oracle_config(const BuilderSpotOracleValue& v) {
    auto builder = ORV_TRY(read_loan(*v.builder));
    return builder->spot_oracle_builder;
}

// A new oracle from a copy of the configuration (which stays as it is), its market data loaded
// up to the clock's block. The builder is read and released before the clock is read.
PyResult<sim::SpotOracle> build_oracle(const BuilderSpotOracleValue& v, const ClockValue& clock) {
    sim::SpotOracleBuilder config = ORV_TRY(oracle_config(v));
    auto oracle = sim::SpotOracle::build(std::move(config));
    // A build failure is wrapped as a spot error, then turned into the Python error.
    if (!oracle) return core_error(sim::make_spot_error(std::move(oracle).error()));
    auto time = ORV_TRY(read_loan(*clock.time));
    // The block comes from the clock value, while the time-line read above stays held through the
    // prefetch.
    const std::uint64_t block = clock_current_block(clock);
    // Loads market data up to that block; on failure the new oracle is dropped and no object is
    // made.
    auto loaded = sim::prefetch_caches(*oracle, *time, block);
    if (!loaded) return core_error(loaded.error());
    return std::move(oracle).value();
}

// One required argument, py_clock, which must convert to a simulation clock.
PyObject* build(PyObject* self, Args args, Py_ssize_t nargs, PyObject* kwnames) {
    return call_boundary([&]() -> PyResult<PyObject*> {
        PyObject* values[1];
        ORV_TRY_VOID(parse_fast_args({"BuilderSpotOracle.build", {"py_clock"}, 1}, args, nargs, kwnames, values));
        auto v = ORV_TRY(Shared<BuilderSpotOracleValue>::take(self, builder_spot_oracle_class));
        ClockValue clock = ORV_TRY(extract_simulation_clock(values[0], "py_clock"));
        // The lambda confines the trace to the build, so making the Python object is not part of
        // it.
        PyResult<sim::SpotOracle> oracle = [&] {
            MethodTrace trace(kTarget, "build");
            return build_oracle(*v, clock);
        }();
        // The returned MockSpotOracle owns the new oracle and keeps the clock value.
        return new_mock_spot_oracle(std::make_unique<OwnedSpotView>(ORV_TRY(std::move(oracle))), std::move(clock));
    });
}

ClassSpec describe_builder_spot_oracle() {
    return ClassSpec{
        .name = "BuilderSpotOracle",
        .doc = "mirror of [`simulator::BuilderSharedState`]",
        .basicsize = sizeof(Instance<BuilderSpotOracleValue>),
        .slots = {{Py_tp_dealloc, reinterpret_cast<void*>(dealloc_instance<BuilderSpotOracleValue>)}},
        .methods = {{"mandatory_tokens", as_cfunction(mandatory_tokens), METH_NOARGS, ""},
                    {"build", as_cfunction(build), kArgs, "py_clock"}},
        .properties = {{"numeraire", builder_numeraire_get}},
    };
}

// ---------------------------------------------------------------------------------------------
// MutBuilderSharedState

// Only copies the handle: works after the loan ended, the result's reads then fail.
PyObject* builder_spot_oracle(PyObject* self, PyObject*) {
    return call_boundary([&]() -> PyResult<PyObject*> {
        auto v = ORV_TRY(Shared<MutBuilderSharedStateValue>::take(self, mut_builder_shared_state_class));
        // as_ref makes a read handle on the same loan as the mutable handle.
        return new_instance(builder_spot_oracle_class, BuilderSpotOracleValue{v->handle->as_ref()});
    });
}

ClassSpec describe_mut_builder_shared_state() {
    return ClassSpec{
        .name = "MutBuilderSharedState",
        .doc = "mirror of [`simulator::SharedState`]",
        .basicsize = sizeof(Instance<MutBuilderSharedStateValue>),
        .slots = {{Py_tp_dealloc, reinterpret_cast<void*>(dealloc_instance<MutBuilderSharedStateValue>)}},
        .methods = {{"builder_spot_oracle", as_cfunction(builder_spot_oracle), METH_NOARGS, ""}},
    };
}

}  // namespace

PyClass mock_spot_oracle_class{describe_mock_spot_oracle};
PyClass builder_spot_oracle_class{describe_builder_spot_oracle};
PyClass mut_builder_shared_state_class{describe_mut_builder_shared_state};

// Takes ownership of both the spot view and the clock value.
PyResult<PyObject*> new_mock_spot_oracle(std::unique_ptr<SpotView> spot, ClockValue clock) {
    return new_instance(mock_spot_oracle_class, MockSpotOracleValue{std::move(spot), std::move(clock)});
}

PyResult<PyObject*> new_mut_builder_shared_state(std::unique_ptr<sim::RefMutHandle<sim::BuilderSharedState>> handle) {
    return new_instance(mut_builder_shared_state_class, MutBuilderSharedStateValue{std::move(handle)});
}

// A debug record built from the view's and the clock's own debug text.
std::string mock_spot_oracle_debug(const SpotView& spot, const ClockValue& clock) {
    return sim::debug_record("MockSpotOracle", {{"spot", spot.debug()}, {"clock", clock.debug()}});
}

}  // namespace orv::py::state
