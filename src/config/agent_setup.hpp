// Turning the configured agents into run-time agents when a simulator is built: each gets a
// wallet with its configured holdings (token metadata from market data, or the built-in
// defaults), an address in the address book, its token symbols and its events, placed for the
// start block of the run.
//
//   auto agents = agents_from_config<Field, Condition>(body.agents, shared_state, time);
//
// F and C are the run's metric field and condition types (see sim/agents/agent.hpp). An action
// whose protocol is registered in the shared state gets its request from that protocol; any other
// action's further keys must form a generic payload.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "base/result.hpp"
#include "config/agents.hpp"
#include "sim/agents/action_request.hpp"
#include "sim/agents/agent.hpp"
#include "sim/agents/schedule.hpp"
#include "sim/clock/simulation_time.hpp"
#include "sim/errors/context_error.hpp"
#include "sim/shared_state/shared_state.hpp"

namespace orv::config {

// One configured event as the set-up reads it: timed events once, continuous ones every
// `frequency` blocks.
struct ConfiguredEvent {
    ArcStr name;
    std::uint64_t execute_at = 0;
    std::optional<std::uint64_t> repeat;
    const std::vector<Action>* actions = nullptr;
};

// The block of an event placed by a block number, or by a time (the clock's block for it).
template <class Body>
std::uint64_t event_block(const std::variant<TimestampEvent<Body>, BlockNumberEvent<Body>>& event,
                          const sim::SimulationTime& time) {
    if (const auto* at = std::get_if<BlockNumberEvent<Body>>(&event)) return at->block_number;
    return time.first_block(UtcTime{std::get<TimestampEvent<Body>>(event).timestamp.secs, 0});
}

// The agent's events, timed ones first, then continuous ones, each in configured order; an event
// given by a time is due at the clock's block for that time. A repeat interval of 0 is refused.
Result<std::vector<ConfiguredEvent>, sim::ContextError> configured_events(const Agent& agent,
                                                                          const sim::SimulationTime& time);

// Registers the agent's wallet (holdings in whole tokens, turned into the smallest unit with the
// tokens' metadata) in the address book and returns its address.
Result<sim::EthAddr, sim::ContextError> register_agent_wallet(const Agent& agent, sim::AddressBook& book);

// The request of one action of one event.
Result<sim::TxRequest, sim::ContextError> configured_action_request(const sim::SharedState& state, const Agent& agent,
                                                               const ArcStr& event, const Action& action,
                                                               const sim::EthAddr& sender);

template <class F, class C>
    requires sim::AgentConditionState<C>
Result<sim::Agent<F, C>, sim::ContextError> agent_from_config(const Agent& configured, sim::SharedState& state,
                                                              const sim::SimulationTime& time) {
    sim::Agent<F, C> agent;
    agent.name = configured.name.arc();
    agent.wallet = ORV_TRY(register_agent_wallet(configured, state.address_book));
    for (const auto& [token, balance] : configured.wallet) agent.tokens.push_back(token);
    const std::vector<ConfiguredEvent> events = ORV_TRY(configured_events(configured, time));
    for (const ConfiguredEvent& e : events) {
        sim::AgentEvent<F, C> event;
        event.name = e.name;
        event.execute_at = e.execute_at;
        event.repeat = e.repeat;
        for (const Action& a : *e.actions) {
            sim::TxRequest request = ORV_TRY(configured_action_request(state, configured, e.name, a, agent.wallet));
            std::optional<C> condition;
            if (a.condition) condition = C::uninit(*a.condition);
            event.actions.emplace_back(a.action_name.arc(), std::move(condition), std::move(request));
        }
        agent.events.push_back(std::move(event));
    }
    sim::schedule_for_start(agent.events, time.start_block);
    return agent;
}

// Every configured agent, in order; the first failure ends the set-up. The wallets go into the
// shared state's address book.
template <class F, class C>
    requires sim::AgentConditionState<C>
Result<std::vector<sim::Agent<F, C>>, sim::ContextError> agents_from_config(const std::vector<Agent>& configured,
                                                                            sim::SharedState& state,
                                                                            const sim::SimulationTime& time) {
    std::vector<sim::Agent<F, C>> out;
    out.reserve(configured.size());
    for (const Agent& a : configured) out.push_back(ORV_TRY((agent_from_config<F, C>(a, state, time))));
    return out;
}

}  // namespace orv::config
