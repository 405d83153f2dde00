// The interface between the shared state and a protocol object (the built-in Uniswap v3 pool,
// or the wrapper of a Python protocol).
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <typeinfo>
#include <vector>

#include "base/arc_str.hpp"
#include "base/eth_address.hpp"
#include "base/result.hpp"
#include "sim/checksum/eth_addr.hpp"
#include "sim/clock/simulation_time.hpp"
#include "sim/errors/context_error.hpp"
#include "sim/request/tx_request.hpp"
#include "sim/shared_state/protocol_state.hpp"

namespace orv::sim {

class ObservableBase;
class RevertibleSharedState;
class SharedState;

class Protocol {
public:
    virtual ~Protocol() = default;

    virtual std::unique_ptr<Protocol> clone() const = 0;
    // The concrete type's identity, used to find the protocols of one type.
    const std::type_info& concrete_type() const noexcept { return typeid(*this); }
    virtual std::string debug() const = 0;
    virtual IdentifierOrAddr id() const = 0;
    // A fresh state for this protocol (an EmptyState for protocols that keep none).
    virtual BoxedProtocolState initial_state() const = 0;
    // Builds the whole request addressed to this protocol for an agent's action: `args` is the
    // action's JSON object of arguments, `source` the agent (or generator) that issues it and
    // `sender` the address it acts for. The state is a read-only view at the time of the call.
    virtual Result<TxRequest, ContextError> build_tx_payload(const SharedState& state, ArcStr source,
                                                             const EthAddr& sender,
                                                             serde::Value args) const = 0;
    // For the notes of a build: the keys of an action's arguments (as build_tx_payload takes
    // them) that this protocol reads past. A protocol that may read any key (one written in
    // Python) reports none.
    virtual std::vector<UnreadArgument> unread_arguments(const serde::Value&) const { return {}; }
    // Executes one request. Every change to wallets and protocol states goes through the view's
    // recording accesses, so that a failure can be undone; the protocol's own state is in the
    // view's protocol-state map under its id.
    virtual Result<void, ContextError> execute_tx(SimulationClock clock, RevertibleSharedState& state,
                                                  TxRequest request) const = 0;
    // The registered type name ("UniswapV3Native", "ProtocolBinding").
    virtual std::string_view type_name() const = 0;
    // The protocol's observable view (sim/observe/interfaces.hpp), or null when it reports no
    // metrics.
    virtual const ObservableBase* observable() const { return nullptr; }
    // Writes the protocol's own stored form (the value under its type name). Protocols without
    // one refuse, so that no snapshot is written that could not be read back.
    virtual serde::Status write_content(serde::Writer& w) const;
};

using BoxedProtocol = std::unique_ptr<Protocol>;

}  // namespace orv::sim
