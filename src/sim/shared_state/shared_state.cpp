/*
 * Deep-copies a shared state and runs the operations on its protocol maps. execute_transaction
 * wraps the address book and protocol states in change logs over reusable record storage. It lets
 * the protocol act through a RevertibleSharedState view, then commits both logs or reverts both,
 * and puts the storage back either way.
 */
#include "sim/shared_state/shared_state.hpp"

#include <fmt/format.h>

#include <exception>

#include "log/log.hpp"

namespace orv::sim {

// Protocols and their states are boxed polymorphic objects, so each is cloned, and a null box
// stays null. log_storage is not copied and starts empty.
SharedState::SharedState(const SharedState& o)
    : address_book(o.address_book), runtime(o.runtime), ledra_client(o.ledra_client), parameters(o.parameters),
      spot_oracle(o.spot_oracle) {
    for (const auto& [id, s] : o.protocol_states) protocol_states.emplace(id, s ? s->clone() : nullptr);
    for (const auto& [id, p] : o.protocols) protocols.emplace(id, p ? p->clone() : nullptr);
}

SharedState& SharedState::operator=(const SharedState& o) {
    // Builds the whole copy first, then move-assigns it, so a throwing clone leaves *this
    // unchanged.
    if (this != &o) *this = SharedState(o);
    return *this;
}

Result<void, ContextError> execute_transaction(SharedState& state, TxRequest request, SimulationClock clock) {
    // Taking the storage out means a nested execute_transaction on the same state finds none and
    // allocates its own. The first request allocates it as well.
    std::unique_ptr<RequestLogStorage> storage = std::move(state.log_storage);
    if (!storage) storage = std::make_unique<RequestLogStorage>();
    ChangeLog<AddressBook> book_log(state.address_book, storage->address_book);
    ChangeLog<ProtocolStates> states_log(state.protocol_states, storage->protocol_states);

    auto outcome = [&]() -> Result<void, ContextError> {
        auto it = state.protocols.find(request.protocol);
        // A null protocol box counts as missing. The error returns before anything is recorded, so
        // the revert below undoes nothing.
        if (it == state.protocols.end() || !it->second) {
            return Unexpected(ContextError(fmt::format("Transaction created by {} requested protocol {} that doesn't exist",
                                                       request.source.str(), request.protocol.as_str())));
        }
        ORV_EVENT(log::Level::debug, "simulator::simulator", "Execute: " + request.debug());
        RevertibleSharedState view(book_log.access(), states_log.access(), state);
        // The request moves into the protocol; keep what the failure message names (the protocol's
        // id is the map's key, equal to the request's). The texts are made only on failure, so a
        // successful request pays no checksum hashing.
        const EthAddr sender = request.sender;
        const IdentifierOrAddr& protocol = it->first;
        Result<void, ContextError> done;
        try {
            done = it->second->execute_tx(clock, view, std::move(request));
        } catch (const std::exception& e) {
            // A protocol that throws midway (an internal fault included) has already recorded
            // part of its changes: the request fails like any other, so that all of them are
            // undone below instead of half a request staying in the state.
            done = Unexpected(ContextError(e.what()));
        } catch (...) {
            done = Unexpected(ContextError("unknown exception"));
        }
        // Wraps the protocol's error as the cause of a message naming the sender and the protocol
        // id.
        if (!done) {
            return Unexpected(ContextError(
                fmt::format("Transaction from {}@{} could not be executed. Reverting to the previous block.",
                            sender.to_checksum(), protocol.as_str()),
                std::move(done).error()));
        }
        return {};
    }();

    // The storage goes back to the state on both paths, so the next request reuses it.
    if (outcome) {
        std::move(book_log).commit();
        std::move(states_log).commit();
        state.log_storage = std::move(storage);
        return {};
    }
    ORV_EVENT(log::Level::error, "simulator::shared_state", "Error during transaction: " + outcome.error().alternate());
    std::move(book_log).revert();
    std::move(states_log).revert();
    state.log_storage = std::move(storage);
    return outcome;
}

Result<void, ContextError> add_protocols(ProtocolStates& states, Protocols& table, std::vector<BoxedProtocol> protocols) {
    for (auto& p : protocols) {
        IdentifierOrAddr id = p->id();
        // Stops at the first duplicate, including one within the list. Protocols before it stay
        // registered; the rest are dropped with the vector.
        if (table.count(id)) return Unexpected(ContextError(fmt::format("Protocol {} already exists", id.as_str())));
        // emplace keeps a state already filed under this id.
        states.emplace(id, p->initial_state());
        table.emplace(std::move(id), std::move(p));
    }
    return {};
}

Result<void, ContextError> add_protocols(SharedState& state, std::vector<BoxedProtocol> protocols) {
    return add_protocols(state.protocol_states, state.protocols, std::move(protocols));
}

const ProtocolState& protocol_state(const ProtocolStates& states, const Protocol& protocol) {
    auto it = states.find(protocol.id());
    // A missing entry and a null box are both treated as an internal fault.
    if (it == states.end() || !it->second) internal_fault(kMissingProtocolState);
    return *it->second;
}

Result<const Protocol*, ContextError> find_protocol_by_type(const Protocols& protocols, const std::type_info& type) {
    const Protocol* found = nullptr;
    for (const auto& [id, p] : protocols) {
        // Scans the whole map so that a second match is reported. Two protocols of one concrete
        // type fail; none yields success with a null pointer.
        if (!p || p->concrete_type() != type) continue;
        if (found) return Unexpected(ContextError("Too many elements are matching the query"));
        found = p.get();
    }
    return found;
}

}  // namespace orv::sim
