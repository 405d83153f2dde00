// The schedule of an agent's events: placing them for the start of a run, firing the events due
// at a block, and queueing repeating events again.
//
//   schedule_for_start(agent.events, time.start_block);
//   auto step = agent_next(agent, block, [&](const Cond& c) { return evaluate(c, context); });
//   if (step) { ... step->requests ..., step->next_block ... }
//
// A repeat interval is never 0 here: the configuration check and the stored-form readers refuse
// it (such an event would be due again at the block it just ran in).
#pragma once

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <optional>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "base/saturating.hpp"
#include "sim/agents/agent.hpp"
#include "sim/errors/context_error.hpp"

namespace orv::sim {

template <class F, class C>
void sort_pending(std::vector<AgentEvent<F, C>>& events) {
    std::stable_sort(events.begin(), events.end(), pending_before<F, C>);
}

// The first block at or after `from` on the grid at, at + every, at + 2 every, ..., or the
// largest block when the grid passes the end of the range first. (An interval of 0, refused
// before it gets here, would stay at `from`.)
constexpr std::uint64_t first_repeat_from(std::uint64_t at, std::uint64_t every, std::uint64_t from) {
    if (at >= from) return at;
    if (every == 0) return from;
    const std::uint64_t gap = from - at;
    const std::uint64_t steps = gap / every + (gap % every != 0 ? 1 : 0);
    if (steps > (~std::uint64_t{0} - at) / every) return ~std::uint64_t{0};
    return at + steps * every;
}

// Places the events for a run that starts at block `start`: every event due before the start is
// taken out; a one-time one is dropped, a repeating one moves on by its interval to its first
// block at or after the start. An event due at the start block stays (also at block 0). The
// list ends in pending order.
template <class F, class C>
void schedule_for_start(std::vector<AgentEvent<F, C>>& events, std::uint64_t start) {
    std::erase_if(events, [&](const AgentEvent<F, C>& e) { return e.execute_at < start && !e.repeat; });
    for (auto& e : events)
        if (e.execute_at < start) e.execute_at = first_repeat_from(e.execute_at, *e.repeat, start);
    sort_pending(events);
}

// The earliest pending block after `block`: the last event of the list that lies after it.
template <class F, class C>
std::optional<std::uint64_t> next_block_after(const std::vector<AgentEvent<F, C>>& events, std::uint64_t block) {
    for (auto it = events.rbegin(); it != events.rend(); ++it)
        if (it->execute_at > block) return it->execute_at;
    return std::nullopt;
}

// What asking for a block gives: the requests in issue order, and the next block at which
// something is due (none: nothing pending after the block).
struct AgentStep {
    std::vector<TxRequest> requests;
    std::optional<std::uint64_t> next_block;
};

namespace agent_schedule {

// Puts events taken out by fire_due back where they were (they were the list's tail).
template <class F, class C>
void put_back(Agent<F, C>& agent, std::vector<AgentEvent<F, C>>&& taken) {
    agent.events.insert(agent.events.end(), std::make_move_iterator(taken.begin()), std::make_move_iterator(taken.end()));
}

// Takes the events due at `block` out of the list and appends the requests of their actions to
// `out`, in list order (later blocks first, then by name): an action without a condition always
// issues its request; one with a condition issues it when `evaluate` says true. When an
// evaluation fails, the requests appended here are removed, the events are put back and the
// error is returned: the agent is left as it was.
template <class F, class C, class Evaluate>
Result<std::vector<AgentEvent<F, C>>, ContextError> fire_due(Agent<F, C>& agent, std::uint64_t block,
                                                             Evaluate& evaluate, std::vector<TxRequest>& out) {
    auto& events = agent.events;
    const auto first_due = events.end() - static_cast<std::ptrdiff_t>(due_count(events, block));
    std::vector<AgentEvent<F, C>> due(std::make_move_iterator(first_due), std::make_move_iterator(events.end()));
    events.erase(first_due, events.end());
    const std::size_t issued_before = out.size();
    for (const auto& event : due) {
        for (const auto& action : event.actions) {
            if (action.condition) {
                Result<bool, ContextError> holds = evaluate(*action.condition);
                if (!holds) {
                    out.erase(out.begin() + static_cast<std::ptrdiff_t>(issued_before), out.end());
                    put_back(agent, std::move(due));
                    return Unexpected(std::move(holds).error());
                }
                if (!*holds) continue;
            }
            out.push_back(action.request);
        }
    }
    return due;
}

// Queues the fired repeating events again, each its interval later (saturating at the largest
// block), in pending order; one-time events are dropped.
template <class F, class C>
void requeue(Agent<F, C>& agent, std::vector<AgentEvent<F, C>>&& fired) {
    auto& events = agent.events;
    for (auto& e : fired) {
        if (!e.repeat) continue;
        e.execute_at = saturating_add(e.execute_at, *e.repeat);
        events.insert(std::upper_bound(events.begin(), events.end(), e, pending_before<F, C>), std::move(e));
    }
}

}  // namespace agent_schedule

// The requests of one agent at `block` and its next due block. `evaluate(condition)` gives
// Result<bool, ContextError>; its first failure is the result, and the agent's events are then
// exactly as before the call.
template <class F, class C, class Evaluate>
Result<AgentStep, ContextError> agent_next(Agent<F, C>& agent, std::uint64_t block, Evaluate&& evaluate) {
    AgentStep step;
    auto fired = agent_schedule::fire_due(agent, block, evaluate, step.requests);
    if (!fired) return Unexpected(std::move(fired).error());
    agent_schedule::requeue(agent, std::move(*fired));
    step.next_block = next_block_after(agent.events, block);
    return step;
}

}  // namespace orv::sim
