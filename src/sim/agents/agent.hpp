// Run-time agents: a name, the address of the agent's wallet, its token symbols and its pending
// events, ordered latest first so that the events due next are at the end of the list.
//
// The field type of the metric fields that events need and the action type of their actions
// belong to the metric and configuration layers; the agent is generic over both.
#pragma once

#include <cstdint>
#include <optional>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/arc_str.hpp"
#include "base/identifier.hpp"
#include "base/result.hpp"
#include "sim/checksum/eth_addr.hpp"
#include "sim/request/tx_request.hpp"

namespace orv::sim {

template <class Field, class Action>
struct AgentEvent {
    std::optional<std::uint64_t> repeat;  // interval in blocks of a repeating event
    std::vector<Action> actions;
    std::vector<Field> expected_data;  // the metric fields the event needs
    ArcStr name;
    std::uint64_t execute_at = 0;  // block at which the event is due
};

template <class Field, class Action>
struct Agent {
    ArcStr name;
    EthAddr wallet;  // the agent's address
    std::vector<TokenSymbol> tokens;
    std::vector<AgentEvent<Field, Action>> events;  // pending, latest first
};

template <class Field>
struct RequiredObservables {
    bool finished = true;                      // no event pending after t
    std::optional<std::uint64_t> next_pending;  // earliest execute_at after t
    std::unordered_set<Field> fields;          // fields needed at t
};

// The due events at t are the trailing events with execute_at <= t; only that tail is scanned.
template <class Field, class Action>
RequiredObservables<Field> required_observables(const Agent<Field, Action>& agent, std::uint64_t t) {
    RequiredObservables<Field> out;
    const auto& events = agent.events;
    std::size_t i = events.size();
    while (i > 0 && events[i - 1].execute_at <= t) {
        --i;
        for (const auto& f : events[i].expected_data) out.fields.insert(f);
    }
    if (i > 0) {
        out.finished = false;
        out.next_pending = events[i - 1].execute_at;
    }
    return out;
}

template <class Field, class Action>
RequiredObservables<Field> required_observables(const std::vector<Agent<Field, Action>>& agents,
                                                std::uint64_t t) {
    RequiredObservables<Field> out;
    for (const auto& a : agents) {
        auto one = required_observables(a, t);
        out.fields.merge(one.fields);
        if (!one.finished) {
            out.finished = false;
            if (!out.next_pending || *one.next_pending < *out.next_pending) out.next_pending = one.next_pending;
        }
    }
    return out;
}

// The requests of every agent at one block, agent by agent in list order; `requests_of` builds
// one agent's requests (Result<std::vector<TxRequest>, E>) and its first failure ends the
// collection.
template <class Field, class Action, class RequestsOf>
auto agents_requests(std::vector<Agent<Field, Action>>& agents, RequestsOf&& requests_of)
    -> Result<std::vector<TxRequest>, typename std::invoke_result_t<RequestsOf&, Agent<Field, Action>&>::error_type> {
    std::vector<TxRequest> all;
    for (auto& agent : agents) {
        auto some = requests_of(agent);
        if (!some) return Unexpected(std::move(some).error());
        for (auto& r : *some) all.push_back(std::move(r));
    }
    return all;
}

}  // namespace orv::sim
