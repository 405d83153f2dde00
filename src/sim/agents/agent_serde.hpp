// Stored forms of the agent records, through every source and sink of the record framework:
//   Agent       {name, wallet, tokens, events}
//   AgentEvent  {name, execute_at, repeat, actions, expected_data}
//   AgentAction {name, condition, request}
// Each reads from a map (keys in any order, unknown keys skipped, a key given twice refused,
// required keys reported missing in member order) or from a sequence in member order. Names are
// plain strings, except the event's name, the one-member record "ArcStr"; the wallet is the
// record "EthAddr"; `execute_at` is the record "BlockNumber" around its integer (a negative one
// reads as 0); `repeat` and `condition` are null when absent. Fields and conditions use their
// own Serde<T>.
#pragma once

#include <cstdint>
#include <optional>

#include "serde/base_types.hpp"
#include "serde/describe.hpp"
#include "sim/agents/agent.hpp"
#include "sim/request/tx_request_serde.hpp"
#include "sim/wallet/wallet_serde.hpp"

namespace orv::sim {

// A text member held as a shared string ("a string").
serde::Status read_text_member(serde::Reader& r, ArcStr& out);
serde::Status write_text_member(serde::Writer& w, const ArcStr& v);
// The block number record: any integer, a negative one as 0.
serde::Status read_block_number(serde::Reader& r, std::uint64_t& out);
serde::Status write_block_number(serde::Writer& w, const std::uint64_t& v);
// null or a repeat interval; 0 is refused (the event would be due again at the block it just
// ran in, and the run could not move on).
serde::Status read_repeat_interval(serde::Reader& r, std::optional<std::uint64_t>& out);
serde::Status write_repeat_interval(serde::Writer& w, const std::optional<std::uint64_t>& v);

template <class C>
const serde::StructDesc& agent_action_desc() {
    using T = AgentAction<C>;
    static const serde::StructDesc d{"AgentAction",
                                     {
                                         serde::field_with<&T::name, read_text_member, write_text_member>("name"),
                                         serde::field<&T::condition>("condition"),
                                         serde::field<&T::request>("request"),
                                     }};
    return d;
}

template <class F, class C>
const serde::StructDesc& agent_event_desc() {
    using T = AgentEvent<F, C>;
    static const serde::StructDesc d{
        "AgentEvent",
        {
            serde::field<&T::name>("name"),
            serde::field_with<&T::execute_at, read_block_number, write_block_number>("execute_at"),
            serde::field_with<&T::repeat, read_repeat_interval, write_repeat_interval>("repeat",
                                                                                       serde::Presence::Optional),
            serde::field<&T::actions>("actions"),
            serde::field<&T::expected_data>("expected_data"),
        }};
    return d;
}

template <class F, class C>
const serde::StructDesc& agent_desc() {
    using T = Agent<F, C>;
    static const serde::StructDesc d{"Agent",
                                     {
                                         serde::field_with<&T::name, read_text_member, write_text_member>("name"),
                                         serde::field<&T::wallet>("wallet"),
                                         serde::field<&T::tokens>("tokens"),
                                         serde::field<&T::events>("events"),
                                     }};
    return d;
}

}  // namespace orv::sim

namespace orv::serde {

template <class C>
struct Serde<sim::AgentAction<C>> {
    static Status read(Reader& r, sim::AgentAction<C>& out) { return read_struct(r, sim::agent_action_desc<C>(), &out); }
    static Status write(Writer& w, const sim::AgentAction<C>& v) {
        return write_struct(w, sim::agent_action_desc<C>(), &v);
    }
};

template <class F, class C>
struct Serde<sim::AgentEvent<F, C>> {
    static Status read(Reader& r, sim::AgentEvent<F, C>& out) {
        return read_struct(r, sim::agent_event_desc<F, C>(), &out);
    }
    static Status write(Writer& w, const sim::AgentEvent<F, C>& v) {
        return write_struct(w, sim::agent_event_desc<F, C>(), &v);
    }
};

template <class F, class C>
struct Serde<sim::Agent<F, C>> {
    static Status read(Reader& r, sim::Agent<F, C>& out) { return read_struct(r, sim::agent_desc<F, C>(), &out); }
    static Status write(Writer& w, const sim::Agent<F, C>& v) { return write_struct(w, sim::agent_desc<F, C>(), &v); }
};

}  // namespace orv::serde
