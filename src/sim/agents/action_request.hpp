// The request that a configured action of an agent issues.
#pragma once

#include <string_view>

#include "base/arc_str.hpp"
#include "base/eth_address.hpp"
#include "base/result.hpp"
#include "serde/value.hpp"
#include "sim/checksum/eth_addr.hpp"
#include "sim/errors/context_error.hpp"
#include "sim/request/tx_request.hpp"
#include "sim/shared_state/shared_state.hpp"

namespace orv::sim {

// The request's source: agent, event and action names joined by ".".
ArcStr action_source(std::string_view agent, std::string_view event, std::string_view action);

// A protocol registered under `protocol_id` builds the whole request from the action's further
// keys (`arguments`) and its error is returned as it is. Otherwise the further keys must form a
// GenericPayload {name, args}, which becomes the payload of a request to `protocol_id` with order
// 0; when they do not, the error is "Generic request payload could not be parsed" caused by the
// reading error.
Result<TxRequest, ContextError> build_action_request(const SharedState& state, ArcStr source, const EthAddr& sender,
                                                     const IdentifierOrAddr& protocol_id, serde::Object arguments);

}  // namespace orv::sim
