// The simulator record and its run loop.
//
// A simulation advances from due block to due block: at each one the consumers say which metrics
// they need, those are observed on the state before the block, the generators hand out their
// requests, the mem pool is refilled in request order and executed; every `observe_all_interval`
// blocks from the start an observation step is taken after the block's requests ran. Blocks at
// which nothing is due are never visited, so a long run costs time per due block.
//
// The record is generic over the metric type bundle M of sim/observe/interfaces.hpp; besides the
// types named there the loop needs
//   static const M::SealedParameters& M::sealed(const SharedState&)   the run's parameters
//   static std::string M::metric_name(const M::SealedParameters&, const M::Field&)
// and of M::Field: protocol() -> const IdentifierOrAddr* (the owner; null for a base field), and
// debug().
#pragma once

#include <algorithm>
#include <compare>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "base/saturating.hpp"
#include "sim/errors/context_error.hpp"
#include "sim/errors/fault.hpp"
#include "sim/observe/aggregations.hpp"
#include "sim/observe/interfaces.hpp"
#include "sim/observe/observable_source.hpp"
#include "sim/observe/observations.hpp"
#include "sim/shared_state/builder_state.hpp"
#include "sim/shared_state/shared_state.hpp"

namespace orv::sim {

template <class M>
struct Simulator {
    using Field = typename M::Field;

    Simulator(SimulationTime t, SharedState state) : time(std::move(t)), shared_state(std::move(state)) {
        current_block = time.start_block;
    }
    Simulator(const Simulator& o)
        : observe_all_interval(o.observe_all_interval),
          collect_all_observables(o.collect_all_observables),
          time(o.time),
          mem_pool(o.mem_pool),
          observable_mapping(o.observable_mapping),
          shared_state(o.shared_state),
          current_block(o.current_block),
          aggregations(o.aggregations),
          observation_pending(o.observation_pending) {
        generators.reserve(o.generators.size());
        for (const auto& g : o.generators) generators.push_back(g->clone());
    }
    Simulator(Simulator&&) noexcept = default;
    Simulator& operator=(Simulator&&) noexcept = default;

    std::uint64_t observe_all_interval = 0;  // 0: no observation steps
    bool collect_all_observables = true;
    SimulationTime time;
    std::vector<BoxedGenerator<M>> generators;
    LegacySimulatorMemPool mem_pool;
    ObservableMapping observable_mapping;
    SharedState shared_state;
    std::uint64_t current_block = 0;  // the next block to simulate
    AggregationTable<Field> aggregations;
    // Set when the observation step of `current_block` failed (by an error or a fault) after the
    // block's requests had run: the next call takes the observation step again instead of
    // running the block twice, and then moves on to the block held here.
    std::optional<std::uint64_t> observation_pending;

    bool is_finished() const { return SimulationClock(time, current_block).is_finished(); }
};

// One result of run_blocks.
template <class F>
struct RunOutcome {
    enum class Kind { Step, End, Interrupted };
    Kind kind = Kind::End;
    SingleStepObservables<F> step;  // for Kind::Step
};

namespace run_detail {

inline constexpr const char* kMissingGenerator = "Generator went unexpectedly missing during runtime";

inline std::optional<std::uint64_t> min_due(std::optional<std::uint64_t> a, std::optional<std::uint64_t> b) {
    if (!a) return b;
    if (!b) return a;
    return std::min(*a, *b);
}

// The block after the current one at the latest: a due block at or before the current block
// (a generator or consumer that is late) is taken as the following block, never as the same
// one again.
inline std::optional<std::uint64_t> not_before_next(std::optional<std::uint64_t> due, std::uint64_t block) {
    if (due && *due <= block) return block == std::numeric_limits<std::uint64_t>::max() ? block : block + 1;
    return due;
}

// Where the run goes next: the due block, or the end (the stop block plus one; the largest
// block without a stop block).
inline std::uint64_t cap(const SimulationTime& time, std::optional<std::uint64_t> due) {
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    if (!time.stop_block) return due ? *due : kMax;
    const std::uint64_t end = saturating_add(*time.stop_block, 1);
    return due ? std::min(*due, end) : end;
}

inline ContextError error_of(const ContextError& e) { return e; }
template <class E>
ContextError error_of(const E& e) {
    return ContextError(e.to_string());
}

template <class M>
using Groups = OrderedMap<std::optional<IdentifierOrAddr>, FieldSet<typename M::Field>>;

// Every field in the set of its owner (the protocol it belongs to; none for base fields).
template <class M>
Groups<M> group_fields_by_owner(const FieldSet<typename M::Field>& fields) {
    Groups<M> groups;
    for (const auto& f : fields) {
        const IdentifierOrAddr* owner = f.protocol();
        groups[owner ? std::optional<IdentifierOrAddr>(*owner) : std::nullopt].insert(f);
    }
    return groups;
}

// The observations of one source of the observable mapping.
template <class M>
Result<Observations<typename M::Field>, ContextError> observe_by_key(const Simulator<M>& s, const ObservableSource& key,
                                                                     const FieldSet<typename M::Field>* fields,
                                                                     const SimulationClock& clock,
                                                                     const typename M::SealedParameters& params) {
    const RefSharedState view(s.shared_state);
    if (const auto* g = std::get_if<ObservableSource::Generator>(&key.v)) {
        if (g->index >= s.generators.size()) internal_fault(kMissingGenerator);
        const Observable<M>* o = s.generators[g->index]->observable();
        if (!o) return Unexpected(ContextError("Generator " + std::to_string(g->index) + " is not an observable"));
        return o->observe(fields, clock, view, params);
    }
    if (const auto* p = std::get_if<ObservableSource::Protocol>(&key.v)) {
        auto it = s.shared_state.protocols.find(p->id);
        if (it == s.shared_state.protocols.end() || !it->second) internal_fault(kMissingGenerator);
        const Observable<M>* o = observable_of<M>(*it->second);
        if (!o) return Unexpected(ContextError("Protocol " + p->id.to_string() + " is not an observable"));
        return o->observe(fields, clock, view, params);
    }
    return Observations<typename M::Field>{};
}

// Asks every source that the mapping lists for an owner to observe that owner's fields; a field
// reported again by a later source takes the later value.
template <class M>
Result<Observations<typename M::Field>, ContextError> collect_observations(const Simulator<M>& s, const Groups<M>& groups,
                                                                           const SimulationClock& clock,
                                                                           const typename M::SealedParameters& params) {
    Observations<typename M::Field> out;
    for (const auto& [owner, fields] : groups) {
        if (!owner) continue;  // base fields: no source observes them
        const auto* keys = s.observable_mapping.find(*owner);
        if (!keys) continue;
        for (const auto& key : *keys) {
            auto got = ORV_TRY(observe_by_key(s, key, &fields, clock, params));
            if (out.empty()) {
                out = std::move(got);
                continue;
            }
            for (auto& [field, value] : got) out.insert_or_assign(field, value);
        }
    }
    return out;
}

// The sum of the inputs; an absent input or an overflow makes it absent, an input that was not
// observed at all is an error.
template <class M>
Result<ObservationValue, ContextError> aggregate(const Aggregation<typename M::Field>& aggregation,
                                                 const Observations<typename M::Field>& values,
                                                 const typename M::SealedParameters& params) {
    Decimal sum = Decimal::zero();
    for (const auto& input : aggregation.fields) {
        const ObservationValue* v = values.find(input);
        if (!v) return Unexpected(ContextError("expected metric " + M::metric_name(params, input) + " which does not exist"));
        if (!sum.is_nan()) sum = v->is_nan() ? Decimal::nan() : sum + *v;
    }
    return sum;
}

template <class M>
Result<void, ContextError> add_aggregations(const Simulator<M>& s, Observations<typename M::Field>& values,
                                            const FieldSet<typename M::Field>* only,
                                            const typename M::SealedParameters& params) {
    for (const auto& [target, aggregation] : s.aggregations.entries()) {
        if (only && !only->contains(target)) continue;
        values.insert_or_assign(target, ORV_TRY(aggregate<M>(aggregation, values, params)));
    }
    return {};
}

// The fields the consumers need at `block` (with the inputs of the aggregations among them) and
// the earliest block at which a consumer needs something next.
template <class M>
struct Requested {
    FieldSet<typename M::Field> fields;
    std::optional<std::uint64_t> next;
};

template <class M>
Result<Requested<M>, ContextError> requested_metrics(const Simulator<M>& s, std::uint64_t block,
                                                     const typename M::SealedParameters& params) {
    Requested<M> out;
    const SimulationClock clock(s.time, block);
    for (const auto& g : s.generators) {
        const ObservableConsumer<M>* c = std::as_const(*g).consumer();
        if (!c) continue;
        auto r = ORV_TRY(c->required_observables(params, clock));
        for (auto& f : r.fields) out.fields.insert(std::move(f));
        out.next = min_due(out.next, r.next_block);
    }
    for (const auto& [target, aggregation] : s.aggregations.entries()) {
        if (!out.fields.contains(target)) continue;
        for (const auto& f : aggregation.fields) out.fields.insert(f);
    }
    return out;
}

template <class M>
Result<SingleStepObservables<typename M::Field>, ContextError> observe_requested(const Simulator<M>& s,
                                                                                 const FieldSet<typename M::Field>& requested,
                                                                                 std::uint64_t block,
                                                                                 const typename M::SealedParameters& params) {
    SingleStepObservables<typename M::Field> step;
    if (!requested.empty()) {
        const SimulationClock clock(s.time, block);
        step.observables = ORV_TRY(collect_observations(s, group_fields_by_owner<M>(requested), clock, params));
        ORV_TRY_VOID(add_aggregations(s, step.observables, &requested, params));
    }
    step.block = block;
    step.time = s.time.timestamp_at_block(block);
    return step;
}

// Every metric of every observable: protocols (by id text, so that the order never depends on
// hashing), then generators in list order. A field reported twice must carry one value.
template <class M>
Result<SingleStepObservables<typename M::Field>, ContextError> observe_all(const Simulator<M>& s, std::uint64_t block,
                                                                           const typename M::SealedParameters& params) {
    using Field = typename M::Field;
    const SimulationClock clock(s.time, block);
    const RefSharedState view(s.shared_state);
    std::vector<const Observable<M>*> sources;
    std::vector<std::pair<std::string, const Protocol*>> protocols;
    for (const auto& [id, p] : s.shared_state.protocols)
        if (p) protocols.emplace_back(id.to_string(), p.get());
    std::sort(protocols.begin(), protocols.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [name, p] : protocols)
        if (const Observable<M>* o = observable_of<M>(*p)) sources.push_back(o);
    for (const auto& g : s.generators)
        if (const Observable<M>* o = g->observable()) sources.push_back(o);

    SingleStepObservables<Field> step;
    for (const Observable<M>* o : sources) {
        auto got = ORV_TRY(o->observe(nullptr, clock, view, params));
        // The first source's table becomes the step's as it is, the others join it.
        if (step.observables.empty()) {
            step.observables = std::move(got);
            continue;
        }
        for (auto& [field, value] : got) {
            const auto [earlier, added] = step.observables.emplace_or_find(field, value);
            if (added) continue;
            if (earlier->is_nan() || value.is_nan() || !(*earlier == value)) {
                return Unexpected(ContextError("metric " + field.debug() + " is defined twice with values " +
                                               earlier->to_string() + " and " + value.to_string()));
            }
        }
    }
    ORV_TRY_VOID(add_aggregations(s, step.observables, nullptr, params));
    step.block = block;
    step.time = s.time.timestamp_at_block(block);
    return step;
}

}  // namespace run_detail

// Empties the mem pool and refills it with the generators' requests of `block`, sorted by their
// `order` (IEEE total order: -NaN first, +NaN last) and, for equal orders, by their position in
// their generator's batch, generators kept in list order otherwise. Gives the earliest next block
// of the generators.
template <class M>
Result<std::optional<std::uint64_t>, ContextError> fill_mem_pool(Simulator<M>& s, std::uint64_t block,
                                                                const ObserverOutputs<typename M::Field>& metrics,
                                                                const typename M::SealedParameters& params) {
    s.mem_pool.tx.clear();
    // Sorted as small keys; the requests move once, into the pool.
    struct Key {
        double order;
        std::size_t position;  // in its generator's batch
        std::size_t index;     // in `requests`
    };
    std::vector<TxRequest> requests;
    std::vector<Key> keys;
    std::optional<std::uint64_t> next;
    const SimulationClock clock(s.time, block);
    for (auto& g : s.generators) {
        GeneratorStep step = ORV_TRY(g->next(clock, metrics, s.shared_state, params));
        for (std::size_t i = 0; i < step.requests.size(); ++i) {
            keys.push_back({step.requests[i].order, i, requests.size()});
            requests.push_back(std::move(step.requests[i]));
        }
        next = run_detail::min_due(next, step.next_block);
    }
    std::stable_sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) {
        const auto c = std::strong_order(a.order, b.order);
        if (c != 0) return c < 0;
        return a.position < b.position;
    });
    s.mem_pool.tx.reserve(keys.size());
    for (const Key& k : keys) s.mem_pool.tx.push_back(std::move(requests[k.index]));
    return next;
}

// Advances the simulation to its next observation step; gives that step, the end, or (when
// `interrupted()` turns true between two blocks) an interruption. Everything done before an
// error stays done; the block that failed is taken again by the next call (from its observation
// step when only that failed, so that no request ever runs twice).
template <class M, class Interrupted>
Result<RunOutcome<typename M::Field>, ContextError> run_blocks(Simulator<M>& s, Interrupted&& interrupted) {
    using Field = typename M::Field;
    using Outcome = RunOutcome<Field>;
    const auto& params = M::sealed(s.shared_state);
    for (;;) {
        if (s.is_finished()) return Outcome{};
        if (interrupted()) return Outcome{Outcome::Kind::Interrupted, {}};
        const std::uint64_t b = s.current_block;
        std::uint64_t after;
        if (s.observation_pending) {
            after = *s.observation_pending;
        } else {
            auto prefetched = prefetch_caches(s.shared_state, s.time, b);
            if (!prefetched) return Unexpected(ContextError(prefetched.error().to_string()));
            auto requested = ORV_TRY(run_detail::requested_metrics(s, b, params));
            const std::uint64_t previous = b == 0 ? 0 : b - 1;
            auto before = ORV_TRY(run_detail::observe_requested(s, requested.fields, previous, params));
            const auto metrics = ObserverOutputs<Field>::from_step(before.observables, before.block);
            const auto generators_next = ORV_TRY(fill_mem_pool(s, b, metrics, params));
            const SimulationClock clock(s.time, b);
            for (auto& request : s.mem_pool.take_all()) (void)execute_transaction(s.shared_state, std::move(request), clock);

            const auto due = run_detail::not_before_next(run_detail::min_due(requested.next, generators_next), b);
            const std::uint64_t n = s.observe_all_interval;
            if (n == 0) {
                s.current_block = run_detail::cap(s.time, due);
                continue;
            }
            const std::uint64_t start = s.time.start_block;
            const std::uint64_t r = (b >= start ? b - start : start - b) % n;
            const std::uint64_t grid = saturating_add(b, n - r);
            const std::uint64_t next = due ? std::min(*due, grid) : grid;
            if (r != 0) {
                s.current_block = run_detail::cap(s.time, next);
                continue;
            }
            after = run_detail::cap(s.time, next);
        }

        // Marked before the step, so that a fault thrown from it (out of a Python observable, say)
        // leaves the mark as an error does: the block's requests have run and must not run again.
        s.observation_pending = after;
        Result<SingleStepObservables<Field>, ContextError> step = [&]() -> Result<SingleStepObservables<Field>, ContextError> {
            if (s.collect_all_observables) return run_detail::observe_all(s, b, params);
            auto requested = ORV_TRY(run_detail::requested_metrics(s, b, params));
            return run_detail::observe_requested(s, requested.fields, b, params);
        }();
        if (!step) return Unexpected(std::move(step).error());
        s.observation_pending.reset();
        s.current_block = after;
        return Outcome{Outcome::Kind::Step, std::move(*step)};
    }
}

template <class M>
Result<RunOutcome<typename M::Field>, ContextError> run_blocks(Simulator<M>& s) {
    return run_blocks(s, [] { return false; });
}

}  // namespace orv::sim
