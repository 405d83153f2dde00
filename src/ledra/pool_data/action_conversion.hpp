// User-level Uniswap v3 actions turned into the exact raw actions the pool executes, against the
// pool state of the moment: burn and collect amounts read the position of the address the pool
// acts for (the action's `from` when given, else the request's sender). Installed in the pool
// engine by register_ledra_types().
#pragma once

#include <cstdint>
#include <utility>

#include "base/result.hpp"
#include "base/uint/uint.hpp"
#include "uniswap_v3/actions/raw_action.hpp"
#include "uniswap_v3/actions/user_action.hpp"
#include "uniswap_v3/math/error.hpp"
#include "uniswap_v3/pool/position.hpp"
#include "uniswap_v3/pool/protocol.hpp"

namespace orv::ledra {

inline constexpr const char* kInvalidAmountRatio = "Invalid amount_ratio";  // collect
inline constexpr const char* kInvalidBurnRatio = "Invalid amount ratio";    // burn

// The requested amounts of a collect: token amounts in raw units, or ratios (clamped to 0..1)
// of what the owner's position at the range is owed (nothing owed without a position).
Result<univ3::AmountRequested, univ3::Error> collect_amount_to_requested(
    const univ3::PyUniswapV3CollectAmount& amount, std::uint8_t decimals0, std::uint8_t decimals1,
    const univ3::Positions& positions, const sim::EthAddr& owner, std::pair<I24, I24> ticks);

// The liquidity of a burn: a liquidity in human units, the liquidity that releases an amount of
// one token at the current price, or a ratio (clamped to 0..1) of the owner's position.
struct BurnContext {
    const univ3::Positions& positions;
    const sim::EthAddr& owner;
    std::pair<I24, I24> ticks;
    I24 current_tick;
    U160 current_sqrt_price_x96;
};
Result<U128, univ3::Error> burn_amount_to_liquidity(const univ3::PyUniswapV3BurnAmount& amount, std::uint8_t decimals0,
                                                    std::uint8_t decimals1, const BurnContext& at);

// The raw action of a user action (the pool engine's user_action_to_raw once installed); `from`
// and `token_id` are carried over unchanged.
Result<univ3::RawUniswapV3Action, univ3::Error> convert_user_action(const univ3::PyUniswapV3Action& action,
                                                                  const univ3::ConversionContext& at);

}  // namespace orv::ledra
