// The aggregations of a simulation: for each target field, the algorithm and the fields whose
// values flow into it (an agent's fees in each pool summed into its fees over all protocols).
//
// Stored as a sequence of entries, each [target, [algorithm, [fields...]]]: the targets are
// fields, not texts, so the table cannot be a map with text keys. A target met twice keeps the
// later aggregation, at the earlier one's place; the lists are kept as read (empty, repeated).
//
// The table is written for any field type F that is stored, compared and hashed (the simulation
// keys it by `SimulationField`).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "serde/describe.hpp"

namespace orv::sim {

// The only algorithm: the values of the fields are added.
enum class AggregationAlgorithm : std::uint8_t { Sum = 0 };

template <class F>
struct Aggregation {
    AggregationAlgorithm algorithm = AggregationAlgorithm::Sum;
    std::vector<F> fields;
    friend bool operator==(const Aggregation&, const Aggregation&) = default;
};

// Targets in the order they were first inserted (a table written twice is written alike).
template <class F>
class AggregationTable {
public:
    using Entry = std::pair<F, Aggregation<F>>;

    // A target already held keeps its place and takes the new aggregation.
    void insert_or_assign(F target, Aggregation<F> aggregation) {
        auto it = index_.find(target);
        if (it != index_.end()) {
            entries_[it->second].second = std::move(aggregation);
            return;
        }
        index_.emplace(target, entries_.size());
        entries_.emplace_back(std::move(target), std::move(aggregation));
    }
    const Aggregation<F>* find(const F& target) const {
        auto it = index_.find(target);
        return it == index_.end() ? nullptr : &entries_[it->second].second;
    }
    Aggregation<F>* find_mut(const F& target) {
        auto it = index_.find(target);
        return it == index_.end() ? nullptr : &entries_[it->second].second;
    }
    const std::vector<Entry>& entries() const { return entries_; }
    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }

    friend bool operator==(const AggregationTable& a, const AggregationTable& b) { return a.entries_ == b.entries_; }

private:
    std::vector<Entry> entries_;
    std::unordered_map<F, std::size_t> index_;
};

}  // namespace orv::sim

namespace orv::serde {

template <>
struct EnumOf<sim::AggregationAlgorithm> {
    static const EnumDesc& desc() {
        using A = sim::AggregationAlgorithm;
        static const EnumDesc d{"AggregationAlgorithm", &enum_index<A>, {unit_value<A, A::Sum>("Sum")}};
        return d;
    }
};

// [algorithm, [fields...]] ("a tuple of size 2").
template <class F>
struct Serde<sim::Aggregation<F>> {
    static Status read(Reader& r, sim::Aggregation<F>& out) {
        return read_tuple_elements(r, 2, [&](std::size_t i, Reader& e) -> Status {
            if (i == 0) return Serde<sim::AggregationAlgorithm>::read(e, out.algorithm);
            return Serde<std::vector<F>>::read(e, out.fields);
        });
    }
    static Status write(Writer& w, const sim::Aggregation<F>& v) {
        ORV_TRY_VOID(w.begin_tuple(2));
        ORV_TRY_VOID(Serde<sim::AggregationAlgorithm>::write(w, v.algorithm));
        ORV_TRY_VOID(Serde<std::vector<F>>::write(w, v.fields));
        return w.end_tuple();
    }
};

// A sequence of [target, aggregation] entries.
template <class F>
struct Serde<sim::AggregationTable<F>> {
    static Status read(Reader& r, sim::AggregationTable<F>& out) {
        return read_seq_elements(r, [&](Reader& e) -> Status {
            std::optional<F> target;
            sim::Aggregation<F> aggregation;
            ORV_TRY_VOID(read_tuple_elements(e, 2, [&](std::size_t i, Reader& er) -> Status {
                if (i == 0) {
                    target.emplace(ORV_TRY(read_fresh<F>(er)));
                    return {};
                }
                return Serde<sim::Aggregation<F>>::read(er, aggregation);
            }));
            out.insert_or_assign(std::move(*target), std::move(aggregation));
            return {};
        });
    }
    static Status write(Writer& w, const sim::AggregationTable<F>& v) {
        ORV_TRY_VOID(w.begin_seq(v.size()));
        for (const auto& [target, aggregation] : v.entries()) {
            ORV_TRY_VOID(w.begin_tuple(2));
            ORV_TRY_VOID(Serde<F>::write(w, target));
            ORV_TRY_VOID(Serde<sim::Aggregation<F>>::write(w, aggregation));
            ORV_TRY_VOID(w.end_tuple());
        }
        return w.end_seq();
    }
};

}  // namespace orv::serde
