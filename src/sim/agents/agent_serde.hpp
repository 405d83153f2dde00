// Written form of run-time agents, as the observable records that hold them store them:
//   Agent      {name, wallet, tokens, events}
//   AgentEvent {name, execute_at, repeat, actions, expected_data}
// The name is written as text, the wallet as an address, the block number as the newtype
// "BlockNumber" around its integer, an absent repeat as null. Fields and actions are written by
// their own Serde<T>.
#pragma once

#include "serde/base_types.hpp"
#include "serde/describe.hpp"
#include "sim/agents/agent.hpp"
#include "sim/wallet/wallet_serde.hpp"

namespace orv::sim {

template <class Field, class Action>
serde::Status write_agent_event(serde::Writer& w, const AgentEvent<Field, Action>& e) {
    ORV_TRY_VOID(w.begin_struct("AgentEvent", 5));
    ORV_TRY_VOID(w.field("name"));
    ORV_TRY_VOID(serde::write_value(w, e.name));
    ORV_TRY_VOID(w.field("execute_at"));
    ORV_TRY_VOID(w.write_newtype_struct("BlockNumber"));
    ORV_TRY_VOID(w.write_u64(e.execute_at));
    ORV_TRY_VOID(w.field("repeat"));
    ORV_TRY_VOID(serde::write_value(w, e.repeat));
    ORV_TRY_VOID(w.field("actions"));
    ORV_TRY_VOID(serde::write_value(w, e.actions));
    ORV_TRY_VOID(w.field("expected_data"));
    ORV_TRY_VOID(serde::write_value(w, e.expected_data));
    return w.end_struct();
}

template <class Field, class Action>
serde::Status write_agent(serde::Writer& w, const Agent<Field, Action>& a) {
    ORV_TRY_VOID(w.begin_struct("Agent", 4));
    ORV_TRY_VOID(w.field("name"));
    ORV_TRY_VOID(w.write_str(a.name.str()));
    ORV_TRY_VOID(w.field("wallet"));
    ORV_TRY_VOID(serde::write_value(w, a.wallet));
    ORV_TRY_VOID(w.field("tokens"));
    ORV_TRY_VOID(serde::write_value(w, a.tokens));
    ORV_TRY_VOID(w.field("events"));
    ORV_TRY_VOID(w.begin_seq(a.events.size()));
    for (const auto& e : a.events) ORV_TRY_VOID(write_agent_event(w, e));
    ORV_TRY_VOID(w.end_seq());
    return w.end_struct();
}

}  // namespace orv::sim

namespace orv::serde {

template <class Field, class Action>
struct Serde<sim::AgentEvent<Field, Action>> {
    static Status write(Writer& w, const sim::AgentEvent<Field, Action>& v) { return sim::write_agent_event(w, v); }
};
template <class Field, class Action>
struct Serde<sim::Agent<Field, Action>> {
    static Status write(Writer& w, const sim::Agent<Field, Action>& v) { return sim::write_agent(w, v); }
};

}  // namespace orv::serde
