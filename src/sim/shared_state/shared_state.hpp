// Everything protocols and agents act on during a simulation, and the execution of one
// transaction request against it with commit or undo.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/eth_address.hpp"
#include "base/result.hpp"
#include "sim/agents/address_book.hpp"
#include "sim/errors/context_error.hpp"
#include "sim/errors/fault.hpp"
#include "sim/market_data/market_data_source.hpp"
#include "sim/request/tx_request.hpp"
#include "sim/revertible/revertible.hpp"
#include "sim/runtime/state_runtime.hpp"
#include "sim/shared_state/protocol.hpp"
#include "sim/shared_state/protocol_state.hpp"
#include "sim/spot/spot_oracle.hpp"

namespace orv::sim {

using ProtocolStates = std::unordered_map<IdentifierOrAddr, BoxedProtocolState>;
using Protocols = std::unordered_map<IdentifierOrAddr, BoxedProtocol>;
using ProtocolStatesMut = RevertibleMut<ProtocolStates>;

// The metric language's frozen parameters of a run, as the core holds them (the language layer
// provides the concrete type).
class RunParameters {
public:
    virtual ~RunParameters() = default;
    // The debug form of the parameters (the language's SealedParameters { .. }).
    virtual std::string debug() const { return "RunParameters"; }
};

inline constexpr const char* kMissingProtocolState =
    "protocols should always exist in shared state if they exist in the simulator";

// The record storage of the two logs of a request, kept for the next request.
struct RequestLogStorage {
    std::vector<ChangeOf<AddressBook>> address_book;
    std::vector<ChangeOf<ProtocolStates>> protocol_states;
};

class SharedState {
public:
    SharedState(StateRuntime rt, SharedDataSource source, std::shared_ptr<const RunParameters> params,
                SpotOracle oracle)
        : runtime(std::move(rt)), ledra_client(std::move(source)), parameters(std::move(params)),
          spot_oracle(std::move(oracle)) {}
    SharedState(const SharedState& o);
    SharedState& operator=(const SharedState& o);
    SharedState(SharedState&&) noexcept = default;
    SharedState& operator=(SharedState&&) noexcept = default;

    AddressBook address_book;
    ProtocolStates protocol_states;
    Protocols protocols;
    StateRuntime runtime;
    SharedDataSource ledra_client;  // may be empty when the run needs no market data
    std::shared_ptr<const RunParameters> parameters;
    SpotOracle spot_oracle;

    // Not part of the state (never copied nor written): the storage execute_transaction's logs
    // reuse, so that a request allocates no record storage once it has grown. Taken while a
    // request runs; a request executed inside another one uses storage of its own.
    std::unique_ptr<RequestLogStorage> log_storage;
};

// The view a protocol executes one request against: the address book and the protocol states
// through their change logs, everything else read-only.
class RevertibleSharedState {
public:
    RevertibleSharedState(AddressBookMut book, ProtocolStatesMut states, const SharedState& s)
        : address_book(book), protocol_states(states), protocols(s.protocols), runtime(s.runtime),
          ledra_client(s.ledra_client), parameters(s.parameters.get()), spot_oracle(s.spot_oracle) {}

    AddressBookMut address_book;
    ProtocolStatesMut protocol_states;
    const Protocols& protocols;
    const StateRuntime& runtime;
    const SharedDataSource& ledra_client;
    const RunParameters* parameters;
    const SpotOracle& spot_oracle;

    // Recording access to the concrete state S filed under `id`: its changes go by type into the
    // state's journal, and the protocol-state log gets one mark for them, EntryChanged {id, mark}.
    // Empty when there is no such state or it has another type.
    template <class S>
    auto state_mut(const IdentifierOrAddr& id) const {
        using Parent = ChangeOf<ProtocolStates>;
        using Access = RevertibleMut<S, JournalSink<ChangeOf<S>>>;
        auto& map = protocol_states.unrecorded();
        auto it = map.find(id);
        if (it == map.end() || !it->second) return std::optional<Access>();
        StateBox<S>* box = state_box<S>(*it->second);
        if (!box) return std::optional<Access>();
        protocol_states.record(Parent::changed(it->first, box->journal.mark()));
        return std::optional<Access>(Access(box->value, JournalSink<ChangeOf<S>>{&box->journal}));
    }

    // Recording access to the wallet at `address`; empty when there is none.
    auto wallet_mut(const EthAddr& address) const {
        return address_book.field_mut<&AddressBook::wallets>().entry_mut(address);
    }
};

// Read-only view of all seven members, used while observing and computing metrics.
struct RefSharedState {
    const AddressBook& address_book;
    const ProtocolStates& protocol_states;
    const Protocols& protocols;
    const StateRuntime& runtime;
    const SharedDataSource& ledra_client;
    const RunParameters* parameters;
    const SpotOracle& spot_oracle;

    explicit RefSharedState(const SharedState& s)
        : address_book(s.address_book), protocol_states(s.protocol_states), protocols(s.protocols),
          runtime(s.runtime), ledra_client(s.ledra_client), parameters(s.parameters.get()),
          spot_oracle(s.spot_oracle) {}

    template <class S>
    const S& protocol_state_as(const Protocol& protocol) const;
};

// The requests waiting for execution, in arrival order.
struct LegacySimulatorMemPool {
    std::vector<TxRequest> tx;

    // Takes every request out; the pool is empty afterwards.
    std::vector<TxRequest> take_all() { return std::exchange(tx, {}); }
};

// Executes one request at the clock's block: commits its changes on success; on failure logs
// the error with its causes and undoes the request's changes (address book first, then
// protocol states). A failed request never stops the run: the caller drops the error.
Result<void, ContextError> execute_transaction(SharedState& state, TxRequest request, SimulationClock clock);

// Registers protocols with their initial states; a repeated id fails and stops there ("Protocol
// <id> already exists").
Result<void, ContextError> add_protocols(SharedState& state, std::vector<BoxedProtocol> protocols);
Result<void, ContextError> add_protocols(ProtocolStates& states, Protocols& table, std::vector<BoxedProtocol> protocols);

// The state filed under the protocol's id; a protocol without a state is an internal fault.
const ProtocolState& protocol_state(const ProtocolStates& states, const Protocol& protocol);

template <class S>
const S& protocol_state_as(const ProtocolStates& states, const Protocol& protocol) {
    const S* s = protocol_state(states, protocol).template as<S>();
    if (!s) internal_fault(kMissingProtocolState);
    return *s;
}

template <class S>
const S& RefSharedState::protocol_state_as(const Protocol& protocol) const {
    return sim::protocol_state_as<S>(protocol_states, protocol);
}

// The one protocol of concrete type P, if any; two or more is an error.
Result<const Protocol*, ContextError> find_protocol_by_type(const Protocols& protocols, const std::type_info& type);

template <class P>
Result<const P*, ContextError> find_protocol_of_type(const Protocols& protocols) {
    auto found = find_protocol_by_type(protocols, typeid(P));
    if (!found) return Unexpected(std::move(found).error());
    return static_cast<const P*>(*found);
}

}  // namespace orv::sim
