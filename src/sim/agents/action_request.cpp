/*
 * Builds the transaction request of a configured agent action: a registered protocol builds it
 * from the arguments, otherwise they are read as a generic payload.
 */
#include "sim/agents/action_request.hpp"

#include <memory>
#include <string>
#include <utility>

#include "sim/request/tx_request_serde.hpp"

namespace orv::sim {

ArcStr action_source(std::string_view agent, std::string_view event, std::string_view action) {
    std::string text;
    // Two extra bytes for the dots, so "alice", "start" and "swap" give "alice.start.swap".
    text.reserve(agent.size() + event.size() + action.size() + 2);
    text.append(agent).append(".").append(event).append(".").append(action);
    return ArcStr(text);
}

Result<TxRequest, ContextError> build_action_request(const SharedState& state, ArcStr source, const EthAddr& sender,
                                                     const IdentifierOrAddr& protocol_id, serde::Object arguments) {
    serde::Value args(std::move(arguments));
    // A protocol id mapped to a null entry falls through to the generic payload.
    if (auto it = state.protocols.find(protocol_id); it != state.protocols.end() && it->second)
        return it->second->build_tx_payload(state, std::move(source), sender, std::move(args));
    auto payload = read_generic_payload_value(args);
    if (!payload) {
        return Unexpected(
            ContextError(std::string(kGenericPayloadParseError), ContextError(payload.error().to_string())));
    }
    return TxRequest(protocol_id, std::move(source), sender, 0.0, std::make_unique<GenericPayload>(std::move(*payload)));
}

}  // namespace orv::sim
