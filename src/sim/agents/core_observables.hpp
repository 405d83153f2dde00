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
#include <limits>
#include <optional>
#include <set>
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
        std::vector<std::size_t> due;
        for (auto it = index_.begin(); it != index_.end() && it->first <= block; ++it) due.push_back(it->second);
        std::sort(due.begin(), due.end());

        AgentStep step;
        std::vector<std::vector<AgentEvent<F, C>>> fired;
        fired.reserve(due.size());
        for (std::size_t i : due) {
            auto taken = agent_schedule::fire_due(agents_[i], block, evaluate, step.requests);
            if (!taken) {
                for (std::size_t k = fired.size(); k-- > 0;) agent_schedule::put_back(agents_[due[k]], std::move(fired[k]));
                return Unexpected(std::move(taken).error());
            }
            fired.push_back(std::move(*taken));
        }
        for (std::size_t k = 0; k < due.size(); ++k) {
            agent_schedule::requeue(agents_[due[k]], std::move(fired[k]));
            rekey(due[k]);
        }

        // Agents not due wait at their earliest block, which lies after `block`; a due agent
        // may keep an event at or before it (a repeat that is catching up), whose own next block
        // after `block` counts.
        auto after = index_.upper_bound({block, std::numeric_limits<std::size_t>::max()});
        if (after != index_.end()) step.next_block = after->first;
        for (std::size_t i : due) {
            if (!keys_[i] || *keys_[i] > block) continue;
            auto own = next_block_after(agents_[i].events, block);
            if (own && (!step.next_block || *own < *step.next_block)) step.next_block = own;
        }
        return step;
    }

    // The fields the events due at t need, and the earliest pending block after t.
    RequiredObservables<F> required_observables(std::uint64_t t) const {
        ensure_index();
        RequiredObservables<F> out;
        auto it = index_.begin();
        for (; it != index_.end() && it->first <= t; ++it) out.merge(sim::required_observables(agents_[it->second], t));
        if (it != index_.end()) {
            RequiredObservables<F> waiting;
            waiting.finished = false;
            waiting.next_pending = it->first;
            out.merge(std::move(waiting));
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
    void ensure_index() const {
        if (index_valid_) return;
        index_.clear();
        keys_.assign(agents_.size(), std::nullopt);
        for (std::size_t i = 0; i < agents_.size(); ++i) {
            if (agents_[i].events.empty()) continue;
            keys_[i] = agents_[i].events.back().execute_at;
            index_.emplace(*keys_[i], i);
        }
        index_valid_ = true;
    }

    void rekey(std::size_t i) {
        if (keys_[i]) index_.erase({*keys_[i], i});
        keys_[i] = agents_[i].events.empty() ? std::nullopt : std::optional(agents_[i].events.back().execute_at);
        if (keys_[i]) index_.emplace(*keys_[i], i);
    }

    std::vector<AgentT> agents_;
    // (earliest pending block, agent position) of every agent with pending events.
    mutable std::set<std::pair<std::uint64_t, std::size_t>> index_;
    mutable std::vector<std::optional<std::uint64_t>> keys_;
    mutable bool index_valid_ = false;
};

}  // namespace orv::sim
