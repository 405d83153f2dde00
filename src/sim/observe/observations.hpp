// Observed metric values: what observables return at a block, what an observation step yields,
// and the observations gathered over several steps.
//
// The records are generic over the metric field type F (the field registry's SimulationField,
// which sits above the core): F must be copyable, comparable, hashable and have debug().
//
// A value is a Decimal; NaN is the absent value (the observable had no value for the field, or
// a sum overflowed). Every table keeps its fields in insertion order, so whatever reaches a
// user (step tables, run_to_dict, the metrics handed to generators) never depends on hashing.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "base/decimal.hpp"
#include "base/ordered_map.hpp"
#include "base/time/utc_time.hpp"

namespace orv::sim {

// Absent: Decimal::nan().
using ObservationValue = Decimal;

// Field -> value, in the order the fields were first observed.
template <class F>
using Observations = OrderedMap<F, ObservationValue>;

// A set of requested fields, in request order.
template <class F>
using FieldSet = OrderedSet<F>;

// One observation step: the values of the observed fields at `block` (the state after the
// block's requests ran), and that block's time.
template <class F>
struct SingleStepObservables {
    Observations<F> observables;
    std::uint64_t block = 0;
    UtcTime time;
};

// Observations gathered step by step: for every field met in any step, its (block, value) pairs
// in step order. The metrics handed to the generators at the start of a block are one step in
// this form.
template <class F>
class ObserverOutputs {
public:
    using Series = std::vector<std::pair<std::uint64_t, ObservationValue>>;

    ObserverOutputs() = default;
    static ObserverOutputs from_step(const Observations<F>& values, std::uint64_t block) {
        ObserverOutputs out;
        out.append(values, block);
        return out;
    }

    // Appends (block, value) to the series of every field of the step.
    void append(const Observations<F>& values, std::uint64_t block) {
        for (const auto& [field, value] : values) series_[field].emplace_back(block, value);
    }
    void append(const SingleStepObservables<F>& step) { append(step.observables, step.block); }

    const Series* get(const F& field) const { return series_.find(field); }
    // The latest value of a field, or nullptr when it was never observed.
    const ObservationValue* latest(const F& field) const {
        const Series* s = series_.find(field);
        return s && !s->empty() ? &s->back().second : nullptr;
    }
    std::size_t size() const { return series_.size(); }
    bool empty() const { return series_.empty(); }
    auto begin() const { return series_.begin(); }
    auto end() const { return series_.end(); }

    friend bool operator==(const ObserverOutputs&, const ObserverOutputs&) = default;

private:
    OrderedMap<F, Series> series_;
};

}  // namespace orv::sim
