/*
 * Fills the by-name registries with this engine's readers. It registers two transaction request
 * payload types, the protocol, the protocol state and the historical transaction generator. Each
 * one is keyed by its kTypeName and paired with its read function.
 */
#include "uniswap_v3/register.hpp"

#include <mutex>

#include "lang/generator_forms.hpp"
#include "sim/request/tx_request_serde.hpp"
#include "sim/shared_state/protocol_serde.hpp"
#include "uniswap_v3/actions/raw_action.hpp"
#include "uniswap_v3/actions/user_action.hpp"
#include "uniswap_v3/generators/historical_generator.hpp"
#include "uniswap_v3/pool/protocol_serde.hpp"
#include "uniswap_v3/pool/state_serde.hpp"

namespace orv::univ3 {

void register_uniswap_v3_types() {
    // std::call_once runs the body exactly once, even when calls race. Every later call returns
    // without adding anything.
    static std::once_flag once;
    std::call_once(once, [] {
        // Each registration is a function-local static, so the object it hands to add stays alive
        // for the rest of the program.
        static serde::Registration raw = serde::make_registration<sim::TxRequestPayload>(
            RawUniswapV3Action::kTypeName, &read_raw_action_payload);
        static serde::Registration user = serde::make_registration<sim::TxRequestPayload>(
            PyUniswapV3Action::kTypeName, &read_user_action_payload);
        sim::tx_request_payload_family().add(raw);
        sim::tx_request_payload_family().add(user);
        static serde::Registration pool =
            serde::make_registration<sim::Protocol>(UniswapV3::kTypeName, &read_protocol_entry);
        static serde::Registration state =
            serde::make_registration<sim::ProtocolState>(UniswapV3State::kTypeName, &read_state_entry);
        sim::protocol_family().add(pool);
        sim::protocol_state_family().add(state);
        // The generator goes into the language's generator family rather than the simulator's.
        static serde::Registration replay = serde::make_registration<lang::TxGenerator>(
            LedraHistoricalGenerator::kTypeName, &read_historical_generator);
        lang::tx_generator_family().add(replay);
    });
}

}  // namespace orv::univ3
