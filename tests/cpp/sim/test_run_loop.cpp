// The run loop over a small metric bundle of its own: which blocks are visited, the order of the
// mem pool, what generators and consumers see, observation steps, aggregations, and the loop's
// guarantees (no block runs its requests twice, no stall on a late generator, interruption).
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/request/empty_state.hpp"
#include "sim/run/simulator.hpp"

namespace orv::sim {

struct LoopCounterState {
    static constexpr std::string_view kTypeName = "LoopCounterState";
    static constexpr std::string_view type_path = "tests::LoopCounterState";
    std::int64_t value = 0;
    std::string debug() const { return "LoopCounterState { value: " + std::to_string(value) + " }"; }
    friend bool operator==(const LoopCounterState&, const LoopCounterState&) = default;
};

}  // namespace orv::sim

namespace {

using namespace orv;
using namespace orv::sim;

// A metric of the toy bundle: a name under an optional owner.
struct ToyField {
    std::optional<IdentifierOrAddr> owner;
    std::string name;
    const IdentifierOrAddr* protocol() const { return owner ? &*owner : nullptr; }
    std::string debug() const { return "ToyField(" + name + ")"; }
    friend bool operator==(const ToyField&, const ToyField&) = default;
};

}  // namespace

template <>
struct std::hash<ToyField> {
    std::size_t operator()(const ToyField& f) const noexcept { return std::hash<std::string>{}(f.name); }
};

namespace {

struct ToyParameters {};
struct ToySealed {};

struct Toy {
    using Field = ToyField;
    using FieldObject = ToyField;
    using Parameters = ToyParameters;
    using SealedParameters = ToySealed;
    static const ToySealed& sealed(const SharedState&) {
        static const ToySealed s;
        return s;
    }
    static std::string metric_name(const ToySealed&, const ToyField& f) { return f.name; }
};

IdentifierOrAddr id(const char* text) { return IdentifierOrAddr::from_str(text).value(); }
ToyField field(const char* owner, const char* name) { return ToyField{id(owner), name}; }
Decimal dec(std::int64_t v) { return Decimal::from_i64(v); }

// Everything the test's parts record, shared by copies of the parts.
struct Journal {
    std::vector<std::pair<std::uint64_t, double>> executed;  // (block, order) of each executed request
    std::vector<std::uint64_t> next_calls;                   // blocks at which the generator was asked
    std::vector<std::pair<std::uint64_t, std::optional<std::int64_t>>> seen;  // (block, counter metric seen)
    std::optional<std::uint64_t> fail_observation_at;        // the counter's observe fails once at this block
    bool fail_by_fault = false;                              // ... by throwing, not by an error
};

struct BumpPayload final : TxRequestPayload {
    double order = 0;
    std::string debug() const override { return "BumpPayload"; }
    std::unique_ptr<TxRequestPayload> clone() const override { return std::make_unique<BumpPayload>(*this); }
    serde::Value json_value() const override { return {}; }
    std::string_view type_name() const override { return "BumpPayload"; }
};

// A protocol whose state counts the requests it executed, and which reports that count.
class Counter final : public Protocol, public Observable<Toy> {
public:
    Counter(std::string name, std::shared_ptr<Journal> j) : name_(std::move(name)), journal_(std::move(j)) {}
    std::unique_ptr<Protocol> clone() const override { return std::make_unique<Counter>(*this); }
    std::string debug() const override { return "Counter"; }
    IdentifierOrAddr id() const override { return ::id(name_.c_str()); }
    BoxedProtocolState initial_state() const override { return box_state(LoopCounterState{}); }
    Result<TxRequest, ContextError> build_tx_payload(const SharedState&, ArcStr, const EthAddr&, serde::Value) const override {
        return Unexpected(ContextError("not used"));
    }
    Result<void, ContextError> execute_tx(SimulationClock clock, RevertibleSharedState& view, TxRequest request) const override {
        journal_->executed.emplace_back(clock.current_block, request.order);
        auto state = view.state_mut<LoopCounterState>(id());
        state->set(LoopCounterState{state->get().value + 1});
        return {};
    }
    std::string_view type_name() const override { return "Counter"; }
    const ObservableBase* observable() const override { return this; }

    Result<void, ContextError> register_parameters(ToyParameters&) const override { return {}; }
    Result<Description, ContextError> describe(const ToySealed&) const override { return Description{}; }
    Result<Observations<ToyField>, ContextError> observe(const FieldSet<ToyField>* fields, const SimulationClock& clock,
                                                         const RefSharedState& state, const ToySealed&) const override {
        if (journal_->fail_observation_at == clock.current_block) {
            journal_->fail_observation_at.reset();
            if (journal_->fail_by_fault) internal_fault("observation failed");
            return Unexpected(ContextError("observation failed"));
        }
        Observations<ToyField> out;
        const auto& s = protocol_state_as<LoopCounterState>(state.protocol_states, *this);
        const ToyField count = field(name_.c_str(), "count");
        if (!fields || fields->contains(count)) out.insert_or_assign(count, dec(s.value));
        for (const auto& [f, v] : extra) out.insert_or_assign(f, v);
        return out;
    }

    std::vector<std::pair<ToyField, Decimal>> extra;  // reported besides the count

private:
    std::string name_;
    std::shared_ptr<Journal> journal_;
};

// Issues the scripted requests of each block (their orders) and asks for the counter's metric.
class Script final : public TxGenerator<Toy>, public ObservableConsumer<Toy> {
public:
    Script(std::shared_ptr<Journal> j, std::map<std::uint64_t, std::vector<double>> plan)
        : journal_(std::move(j)), plan_(std::move(plan)) {}
    std::unique_ptr<TxGenerator<Toy>> clone() const override { return std::make_unique<Script>(*this); }
    std::string_view type_name() const override { return "Script"; }
    std::string debug() const override { return "Script"; }
    Result<ArcStr, ContextError> id() const override { return ArcStr("script"); }

    Result<GeneratorStep, ContextError> next(const SimulationClock& clock, const ObserverOutputs<ToyField>& metrics,
                                             SharedState&, const ToySealed&) override {
        const std::uint64_t b = clock.current_block;
        journal_->next_calls.push_back(b);
        const ObservationValue* seen = metrics.latest(field("counter", "count"));
        journal_->seen.emplace_back(b, seen ? std::optional<std::int64_t>(std::llround(decimal_to_f64(*seen))) : std::nullopt);
        GeneratorStep step;
        if (auto it = plan_.find(b); it != plan_.end())
            for (double order : it->second)
                step.requests.emplace_back(::id("counter"), ArcStr("script"), EthAddr(), order, std::make_unique<BumpPayload>());
        step.next_block = next_after(b);
        return step;
    }
    ObservableConsumer<Toy>* consumer() override { return wants_count ? this : nullptr; }

    Result<void, ContextError> initialize(const ToySealed&) override { return {}; }
    Result<RequiredMetrics<ToyField>, ContextError> required_observables(const ToySealed&, const SimulationClock& clock) const override {
        return RequiredMetrics<ToyField>{{field("counter", "count")}, next_after(clock.current_block)};
    }

    bool wants_count = true;
    std::optional<std::uint64_t> late;  // answer this block as the next one, whatever the block

private:
    std::optional<std::uint64_t> next_after(std::uint64_t b) const {
        if (late) return late;
        auto it = plan_.upper_bound(b);
        return it == plan_.end() ? std::nullopt : std::optional(it->first);
    }
    std::shared_ptr<Journal> journal_;
    std::map<std::uint64_t, std::vector<double>> plan_;
};

struct LoopRun {
    std::shared_ptr<Journal> journal = std::make_shared<Journal>();
    Simulator<Toy> sim;
    Counter* counter = nullptr;
    Script* script = nullptr;

    LoopRun(std::uint64_t start, std::optional<std::uint64_t> stop, std::uint64_t interval,
        std::map<std::uint64_t, std::vector<double>> plan)
        : sim(SimulationTime{start, stop, SimulationBlockProvider{}},
              SharedState(StateRuntime::instance().value(), nullptr, nullptr,
                          SpotOracle::build({TokenSymbol::create("USDC").value(), ExecutionMode::Simulation, {}, {}}).value())) {
        auto c = std::make_unique<Counter>("counter", journal);
        counter = c.get();
        std::vector<BoxedProtocol> ps;
        ps.push_back(std::move(c));
        EXPECT_TRUE(add_protocols(sim.shared_state, std::move(ps)).has_value());
        auto g = std::make_unique<Script>(journal, std::move(plan));
        script = g.get();
        sim.generators.push_back(std::move(g));
        sim.observe_all_interval = interval;
        sim.observable_mapping.insert_or_assign(id("counter"), {ObservableSource{ObservableSource::Protocol{id("counter")}}});
    }

    // Every step until the end: (block, counter value observed).
    std::vector<std::pair<std::uint64_t, std::int64_t>> steps() {
        std::vector<std::pair<std::uint64_t, std::int64_t>> out;
        for (;;) {
            auto o = run_blocks(sim);
            EXPECT_TRUE(o.has_value()) << (o ? "" : o.error().to_string());
            if (!o || o->kind != RunOutcome<ToyField>::Kind::Step) return out;
            const ObservationValue* v = o->step.observables.find(field("counter", "count"));
            out.emplace_back(o->step.block, v ? std::llround(decimal_to_f64(*v)) : -1);
        }
    }
};

using Steps = std::vector<std::pair<std::uint64_t, std::int64_t>>;

TEST(RunLoop, ObservationStepsFollowTheGridFromTheStartBlock) {
    struct Case {
        const char* name;
        std::uint64_t start;
        std::optional<std::uint64_t> stop;
        std::uint64_t interval;
        std::map<std::uint64_t, std::vector<double>> plan;
        Steps steps;
    };
    const std::vector<Case> cases = {
        // The first step is the start block, after its requests ran; off-grid due blocks (107)
        // run their requests but yield no step.
        {"grid", 100, 125, 10, {{100, {0}}, {107, {0, 0}}}, {{100, 1}, {110, 3}, {120, 3}}},
        {"stop on the grid is observed", 100, 120, 10, {}, {{100, 0}, {110, 0}, {120, 0}}},
        {"one block", 5, 5, 3, {{5, {0}}}, {{5, 1}}},
        {"interval 0: no steps", 100, 200, 0, {{100, {0}}, {150, {0}}}, {}},
    };
    for (const auto& c : cases) {
        LoopRun run(c.start, c.stop, c.interval, c.plan);
        EXPECT_EQ(run.steps(), c.steps) << c.name;
        EXPECT_TRUE(run.sim.is_finished()) << c.name;
        EXPECT_EQ(run.sim.current_block, *c.stop + 1) << c.name;
        auto again = run_blocks(run.sim);
        ASSERT_TRUE(again.has_value());
        EXPECT_EQ(again->kind, RunOutcome<ToyField>::Kind::End) << c.name;
    }
}

TEST(RunLoop, VisitsOnlyDueBlocks) {
    // A million blocks with three due blocks and no observation grid: the generator is asked at
    // the start block and its two due blocks only.
    LoopRun run(0, 1'000'000, 0, {{0, {0}}, {500'000, {0}}, {999'999, {0}}});
    EXPECT_TRUE(run.steps().empty());
    EXPECT_EQ(run.journal->next_calls, (std::vector<std::uint64_t>{0, 500'000, 999'999}));
    EXPECT_EQ(run.journal->executed.size(), 3u);
}

TEST(RunLoop, GeneratorsSeeTheMetricsOfTheBlockBefore) {
    LoopRun run(10, 13, 0, {{10, {0, 0}}, {11, {0}}, {12, {0}}});
    run.steps();
    // At 11 the counter (observed at block 10, after its two requests) is 2; at 12 it is 3.
    using Seen = std::vector<std::pair<std::uint64_t, std::optional<std::int64_t>>>;
    EXPECT_EQ(run.journal->seen, (Seen{{10, 0}, {11, 2}, {12, 3}}));
    // Without a consumer asking, nothing is observed for the generators.
    LoopRun quiet(10, 12, 0, {{10, {0}}, {11, {0}}});
    quiet.script->wants_count = false;
    quiet.steps();
    EXPECT_EQ(quiet.journal->seen, (Seen{{10, std::nullopt}, {11, std::nullopt}}));
}

TEST(RunLoop, MemPoolRunsInOrderThenBatchPosition) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    LoopRun run(0, 0, 0, {{0, {2.0, -nan, 1.0, nan, 1.0, -0.0, 0.0}}});
    // A second generator whose requests tie with the first's: generator order is kept.
    run.sim.generators.push_back(std::make_unique<Script>(run.journal, std::map<std::uint64_t, std::vector<double>>{{0, {1.0}}}));
    run.steps();
    std::vector<double> orders;
    for (const auto& [block, order] : run.journal->executed) orders.push_back(order);
    ASSERT_EQ(orders.size(), 8u);
    EXPECT_TRUE(std::isnan(orders[0]) && std::signbit(orders[0]));
    EXPECT_TRUE(std::signbit(orders[1]) && orders[1] == 0.0);  // -0 before +0
    EXPECT_EQ((std::vector<double>(orders.begin() + 2, orders.end() - 1)), (std::vector<double>{0.0, 1.0, 1.0, 1.0, 2.0}));
    EXPECT_TRUE(std::isnan(orders.back()) && !std::signbit(orders.back()));
    EXPECT_TRUE(run.sim.mem_pool.tx.empty());
}

TEST(RunLoop, ALateGeneratorMovesOnToTheFollowingBlock) {
    // The generator keeps naming block 3 as its next block; the run still moves block by block to
    // its end instead of running block 3 forever.
    LoopRun run(3, 6, 0, {{3, {0}}});
    run.script->late = 3;
    EXPECT_TRUE(run.steps().empty());
    EXPECT_EQ(run.journal->next_calls, (std::vector<std::uint64_t>{3, 4, 5, 6}));
    EXPECT_TRUE(run.sim.is_finished());
}

// The failure may be an error or an internal fault thrown through the loop (a Python observable's
// binding stopping): either way the block's requests ran once.
TEST(RunLoop, AFailedObservationStepIsRetriedWithoutRunningTheBlockAgain) {
    for (const bool fault : {false, true}) {
        SCOPED_TRACE(fault ? "fault" : "error");
        LoopRun run(0, 20, 10, {{10, {0, 0}}});
        run.journal->fail_observation_at = 10;
        run.journal->fail_by_fault = fault;
        auto first = run_blocks(run.sim);
        ASSERT_TRUE(first.has_value());
        EXPECT_EQ(first->step.block, 0u);
        if (fault) {
            EXPECT_THROW((void)run_blocks(run.sim), InternalFault);
        } else {
            auto failed = run_blocks(run.sim);
            ASSERT_FALSE(failed.has_value());
            EXPECT_EQ(failed.error().to_string(), "observation failed");
        }
        EXPECT_EQ(run.sim.current_block, 10u);
        // The retry observes block 10 as its requests left it; they ran once.
        EXPECT_EQ(run.steps(), (Steps{{10, 2}, {20, 2}}));
        EXPECT_EQ(run.journal->executed.size(), 2u);
        EXPECT_EQ(run.journal->next_calls, (std::vector<std::uint64_t>{0, 10, 20}));
    }
}

TEST(RunLoop, CollectAllMergesSourcesAndAddsAggregations) {
    LoopRun run(0, 0, 1, {{0, {0}}});
    const ToyField a = field("counter", "a"), b = field("counter", "b"), total = field("counter", "total");
    run.counter->extra = {{a, dec(2)}, {b, dec(5)}};
    run.sim.aggregations.insert_or_assign(total, {AggregationAlgorithm::Sum, {run.counter->extra[0].first, b, field("counter", "count")}});
    auto o = run_blocks(run.sim);
    ASSERT_TRUE(o.has_value()) << o.error().to_string();
    EXPECT_EQ(decimal_to_f64(*o->step.observables.find(total)), 8.0);

    // An absent input makes the sum absent; an input nobody reports is an error.
    LoopRun absent(0, 0, 1, {});
    absent.counter->extra = {{a, Decimal::nan()}};
    absent.sim.aggregations.insert_or_assign(total, {AggregationAlgorithm::Sum, {a, field("counter", "count")}});
    auto o2 = run_blocks(absent.sim);
    ASSERT_TRUE(o2.has_value());
    EXPECT_TRUE(o2->step.observables.find(total)->is_nan());

    LoopRun missing(0, 0, 1, {});
    missing.sim.aggregations.insert_or_assign(total, {AggregationAlgorithm::Sum, {field("counter", "count"), b}});
    auto o3 = run_blocks(missing.sim);
    ASSERT_FALSE(o3.has_value());
    EXPECT_EQ(o3.error().to_string(), "expected metric b which does not exist");
}

TEST(RunLoop, AFieldReportedTwiceMustCarryOneValue) {
    struct Case {
        Decimal first, second;
        const char* error;  // null: accepted
    };
    const std::vector<Case> cases = {
        {Decimal::parse("1.5").value(), Decimal::parse("1.50").value(), nullptr},
        {dec(1), dec(2), "metric ToyField(a) is defined twice with values 1 and 2"},
        {dec(1), Decimal::nan(), "metric ToyField(a) is defined twice with values 1 and NaN"},
    };
    for (const auto& c : cases) {
        LoopRun run(0, 0, 1, {});
        run.counter->extra = {{field("counter", "a"), c.first}};
        // A second copy of the counter under another name reports the same field.
        auto twin = std::make_unique<Counter>("twin", run.journal);
        twin->extra = {{field("counter", "a"), c.second}};
        std::vector<BoxedProtocol> ps;
        ps.push_back(std::move(twin));
        ASSERT_TRUE(add_protocols(run.sim.shared_state, std::move(ps)).has_value());
        auto o = run_blocks(run.sim);
        if (!c.error) {
            EXPECT_TRUE(o.has_value());
        } else {
            ASSERT_FALSE(o.has_value());
            EXPECT_EQ(o.error().to_string(), c.error);
        }
    }
}

TEST(RunLoop, StopsBetweenBlocksWhenInterrupted) {
    LoopRun run(0, 100, 0, {{0, {0}}, {1, {0}}, {2, {0}}});
    int checks = 0;
    auto o = run_blocks(run.sim, [&] { return ++checks == 3; });
    ASSERT_TRUE(o.has_value());
    EXPECT_EQ(o->kind, RunOutcome<ToyField>::Kind::Interrupted);
    EXPECT_EQ(run.sim.current_block, 2u);  // blocks 0 and 1 done, 2 not started
    EXPECT_EQ(run.journal->executed.size(), 2u);
}

}  // namespace
