// Run-time agents: a name, the address of the agent's wallet, its token symbols and its pending
// events, each due at a block and carrying ready-made transaction requests.
//
// The metric fields that events need (`expected_data`) and the conditions of actions belong to
// the field registry and the expression language, which sit above the core; the records are
// generic over both and state below what they need of them.
#pragma once

#include <concepts>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/arc_str.hpp"
#include "base/identifier.hpp"
#include "base/result.hpp"
#include "sim/checksum/eth_addr.hpp"
#include "sim/errors/debug.hpp"
#include "sim/request/tx_request.hpp"

namespace orv::sim {

// What an event needs of a metric field: a value that is copied, compared and hashed (the fields
// of due events are collected into a set) and shown in debug forms.
template <class F>
concept AgentField = std::copy_constructible<F> && std::equality_comparable<F> && requires(const F& f) {
    { std::hash<F>{}(f) } -> std::convertible_to<std::size_t>;
    { f.debug() } -> std::convertible_to<std::string>;
};

// What an action needs of its condition. A condition enters as the text the user wrote
// (`uninit`), kept as it is until the simulator initialises it with its parameters; it is
// evaluated by whoever runs the agent, who knows the clock, the parameters and the observations
// (see agent_next).
template <class C>
concept AgentConditionState = std::copy_constructible<C> && std::equality_comparable<C> &&
                              requires(const C& c, ArcStr text) {
                                  { C::uninit(std::move(text)) } -> std::same_as<C>;
                                  { c.debug() } -> std::convertible_to<std::string>;
                              };

// One transaction that an event may issue.
template <class C>
struct AgentAction {
    ArcStr name;
    std::optional<C> condition;  // none: always issued
    TxRequest request;

    // Stand-in request until a read replaces it.
    AgentAction() : request(IdentifierOrAddr(SimpleIdentifier::create("_").value()), ArcStr(), EthAddr(), 0.0, nullptr) {}
    AgentAction(ArcStr n, std::optional<C> c, TxRequest r)
        : name(std::move(n)), condition(std::move(c)), request(std::move(r)) {}

    // AgentAction { name: ArcStr("swap"), condition: None, request: TxRequest { .. } }
    std::string debug() const {
        return debug_record("AgentAction", {{"name", name.debug()},
                                            {"condition", condition ? "Some(" + std::string(condition->debug()) + ")" : "None"},
                                            {"request", request.debug()}});
    }
};

// Something an agent does at a block, once or every `repeat` blocks.
template <class F, class C>
struct AgentEvent {
    ArcStr name;
    std::uint64_t execute_at = 0;         // the block at which the event is (next) due
    std::optional<std::uint64_t> repeat;  // blocks between two firings; none: once
    std::vector<AgentAction<C>> actions;
    std::vector<F> expected_data;  // the fields the actions' conditions need

    std::string debug() const {
        std::vector<std::string> acts, fields;
        for (const auto& a : actions) acts.push_back(a.debug());
        for (const auto& f : expected_data) fields.push_back(f.debug());
        return debug_record("AgentEvent", {{"name", name.debug()},
                                           {"execute_at", "BlockNumber(" + std::to_string(execute_at) + ")"},
                                           {"repeat", repeat ? "Some(" + std::to_string(*repeat) + ")" : "None"},
                                           {"actions", debug_list(acts)},
                                           {"expected_data", debug_list(fields)}});
    }
};

template <class F, class C>
struct Agent {
    ArcStr name;  // also the agent's generator id
    EthAddr wallet;
    std::vector<TokenSymbol> tokens;
    std::vector<AgentEvent<F, C>> events;  // pending, in pending order: the next due is last

    static constexpr std::string_view kTypeName = "Agent";

    std::string debug() const {
        std::vector<std::string> toks, evs;
        for (const auto& t : tokens) toks.push_back(t.debug());
        for (const auto& e : events) evs.push_back(e.debug());
        return debug_record("Agent", {{"name", name.debug()},
                                      {"wallet", wallet.debug()},
                                      {"tokens", debug_list(toks)},
                                      {"events", debug_list(evs)}});
    }
};

// The pending order: later blocks first; at one block, names in ascending byte order (a name
// that is a prefix of another first). The events due next are therefore at the end.
template <class F, class C>
bool pending_before(const AgentEvent<F, C>& a, const AgentEvent<F, C>& b) {
    if (a.execute_at != b.execute_at) return a.execute_at > b.execute_at;
    return a.name.str() < b.name.str();
}

// The events due at t are the trailing events with execute_at <= t: how many there are, found by
// scanning the tail only.
template <class F, class C>
std::size_t due_count(const std::vector<AgentEvent<F, C>>& events, std::uint64_t t) {
    std::size_t n = 0;
    while (n < events.size() && events[events.size() - 1 - n].execute_at <= t) ++n;
    return n;
}

template <class F>
struct RequiredObservables {
    bool finished = true;                       // nothing pending after t
    std::optional<std::uint64_t> next_pending;  // earliest execute_at after t
    std::unordered_set<F> fields;               // fields the events due at t need

    // Adds another agent's answer: fields united, earliest pending point kept.
    void merge(RequiredObservables&& other) {
        fields.merge(other.fields);
        if (!other.finished) {
            finished = false;
            if (!next_pending || *other.next_pending < *next_pending) next_pending = other.next_pending;
        }
    }
};

template <class F, class C>
RequiredObservables<F> required_observables(const Agent<F, C>& agent, std::uint64_t t) {
    RequiredObservables<F> out;
    const auto& events = agent.events;
    const std::size_t due = due_count(events, t);
    for (std::size_t i = events.size() - due; i < events.size(); ++i)
        for (const auto& f : events[i].expected_data) out.fields.insert(f);
    if (due < events.size()) {
        out.finished = false;
        out.next_pending = events[events.size() - due - 1].execute_at;
    }
    return out;
}

template <class F, class C>
RequiredObservables<F> required_observables(const std::vector<Agent<F, C>>& agents, std::uint64_t t) {
    RequiredObservables<F> out;
    for (const auto& a : agents) out.merge(required_observables(a, t));
    return out;
}

}  // namespace orv::sim
