// The agents of a simulation run as one generator (id "__core__"): at a block it hands out the
// requests of every agent's due events, agent by agent in list order, and names the next block
// at which any agent has something due.
//
// An index of each agent's earliest pending block finds the due agents of a block without
// looking at the others, so a block costs O(due events · log agents) and blocks where nothing is
// due are never visited by a run that jumps to the next due block.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "serde/describe.hpp"
#include "sim/agents/agent.hpp"
#include "sim/agents/agent_serde.hpp"
#include "sim/agents/schedule.hpp"

namespace orv::sim {

template <class F, class C>
class CoreObservables {
public:
    using AgentT = Agent<F, C>;
    static constexpr std::string_view kTypeName = "CoreObservables";
    static constexpr std::string_view kId = "__core__";

    CoreObservables() = default;
    explicit CoreObservables(std::vector<AgentT> agents) : agents_(std::move(agents)) {}

    const std::vector<AgentT>& agents() const { return agents_; }
    // For changes from outside (initialising conditions, restoring a snapshot): the index is
    // rebuilt at its next use.
    std::vector<AgentT>& agents_mut() {
        index_valid_ = false;
        return agents_;
    }

    // The requests of every due agent at `block`, concatenated in agent order, and the earliest
    // next block of all agents. `evaluate(condition)` gives Result<bool, ContextError>. The first
    // failure is the result, and then every agent's events are as they were before the call.
    template <class Evaluate>
    Result<AgentStep, ContextError> next(std::uint64_t block, Evaluate&& evaluate) {
        ensure_index();
        std::vector<Entry> due;
        while (!index_.empty() && index_.front().first <= block) {
            std::pop_heap(index_.begin(), index_.end(), std::greater<>());
            due.push_back(index_.back());
            index_.pop_back();
        }
        std::sort(due.begin(), due.end(), [](const Entry& a, const Entry& b) { return a.second < b.second; });

        AgentStep step;
        std::vector<std::vector<AgentEvent<F, C>>> fired;
        fired.reserve(due.size());
        for (const Entry& d : due) {
            auto taken = agent_schedule::fire_due(agents_[d.second], block, evaluate, step.requests);
            if (!taken) {
                for (std::size_t k = fired.size(); k-- > 0;) agent_schedule::put_back(agents_[due[k].second], std::move(fired[k]));
                for (const Entry& e : due) push(e);
                return Unexpected(std::move(taken).error());
            }
            fired.push_back(std::move(*taken));
        }

        // The agents left in the index were not due: they wait at blocks after `block`. A due
        // agent may keep an event at or before it (a repeat that is catching up), whose own next
        // block after `block` counts instead.
        if (!index_.empty()) step.next_block = index_.front().first;
        for (std::size_t k = 0; k < due.size(); ++k) {
            const std::size_t i = due[k].second;
            agent_schedule::requeue(agents_[i], std::move(fired[k]));
            if (agents_[i].events.empty()) continue;
            const std::uint64_t key = agents_[i].events.back().execute_at;
            push({key, i});
            const auto own = key > block ? std::optional(key) : next_block_after(agents_[i].events, block);
            if (own && (!step.next_block || *own < *step.next_block)) step.next_block = own;
        }
        return step;
    }

    // The fields the events due at t need, and the earliest pending block after t. Only the due
    // agents and the index entries next to them are looked at.
    RequiredObservables<F> required_observables(std::uint64_t t) const {
        ensure_index();
        RequiredObservables<F> out;
        std::vector<std::size_t> stack;
        if (!index_.empty()) stack.push_back(0);
        while (!stack.empty()) {
            const std::size_t n = stack.back();
            stack.pop_back();
            const auto& [key, agent] = index_[n];
            if (key <= t) {
                out.merge(sim::required_observables(agents_[agent], t));
                for (std::size_t child : {2 * n + 1, 2 * n + 2})
                    if (child < index_.size()) stack.push_back(child);
            } else {
                // Nothing below this entry is due; it is the earliest of its part of the index.
                RequiredObservables<F> waiting;
                waiting.finished = false;
                waiting.next_pending = key;
                out.merge(std::move(waiting));
            }
        }
        return out;
    }

    std::string debug() const {
        std::vector<std::string> items;
        for (const auto& a : agents_) items.push_back(a.debug());
        return debug_record("CoreObservables", {{"agents", debug_list(items)}});
    }

    static const serde::StructDesc& serde_desc() {
        static const serde::StructDesc d{"CoreObservables", {serde::field<&CoreObservables::agents_>("agents")}};
        return d;
    }

private:
    using Entry = std::pair<std::uint64_t, std::size_t>;  // (earliest pending block, agent position)

    void ensure_index() const {
        if (index_valid_) return;
        index_.clear();
        for (std::size_t i = 0; i < agents_.size(); ++i)
            if (!agents_[i].events.empty()) index_.emplace_back(agents_[i].events.back().execute_at, i);
        std::make_heap(index_.begin(), index_.end(), std::greater<>());
        index_valid_ = true;
    }

    void push(Entry e) {
        index_.push_back(e);
        std::push_heap(index_.begin(), index_.end(), std::greater<>());
    }

    std::vector<AgentT> agents_;
    // A min-heap holding each agent with pending events once, under its earliest pending block.
    mutable std::vector<Entry> index_;
    mutable bool index_valid_ = false;
};

}  // namespace orv::sim
