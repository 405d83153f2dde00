#include "uniswap_v3/register.hpp"

#include <mutex>

#include "sim/request/tx_request_serde.hpp"
#include "uniswap_v3/actions/raw_action.hpp"
#include "uniswap_v3/actions/user_action.hpp"

namespace orv::univ3 {

void register_uniswap_v3_types() {
    static std::once_flag once;
    std::call_once(once, [] {
        static serde::Registration raw = serde::make_registration<sim::TxRequestPayload>(
            RawUniswapV3Action::kTypeName, &read_raw_action_payload);
        static serde::Registration user = serde::make_registration<sim::TxRequestPayload>(
            PyUniswapV3Action::kTypeName, &read_user_action_payload);
        sim::tx_request_payload_family().add(raw);
        sim::tx_request_payload_family().add(user);
    });
}

}  // namespace orv::univ3
