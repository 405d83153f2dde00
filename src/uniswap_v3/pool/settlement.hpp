// Settlement of a pool action with the wallet of the acting address: tokens paid out into it (a
// swap's output, a collect) and taken in from it (a swap's input, a mint's deposit). Wallets hold
// decimal balances in the token's smallest unit; an address without a wallet has unlimited
// liquidity, so nothing moves for it.
#pragma once

#include <optional>

#include "base/decimal.hpp"
#include "base/uint/uint.hpp"
#include "sim/checksum/eth_addr.hpp"
#include "sim/wallet/wallet.hpp"
#include "uniswap_v3/math/error.hpp"
#include "uniswap_v3/pool/pair.hpp"

namespace orv::sim {
class RevertibleSharedState;
}

namespace orv::univ3 {

class UniswapV3;

// An amount in smallest units as a decimal; nothing at 2^96 and above, which a decimal cannot hold.
std::optional<Decimal> decimal_of(const U256& amount);

// Deposits amount0 of token0 and amount1 of token1 (both, also when 0). An amount without a
// decimal form, or a balance that would leave the decimal range, fails and deposits nothing more;
// the request is then undone, so no wallet is left with a balance that is not a number.
Result<void, Error> do_collect_wallet(const UniswapV3& pool, const sim::WalletMut& wallet, const Pair<U256>& amounts);

// do_collect_wallet into the address's wallet; nothing without one.
Result<void, Error> pay_out_to_sender(const UniswapV3& pool, const sim::RevertibleSharedState& shared,
                                      const sim::EthAddr& address, const Pair<U256>& amounts);

// Takes both amounts out of the address's wallet, or fails with
// "Wallet <address> (<token>) is depleted, needed <shortfall> more !" changing nothing (token0 is
// checked first; the shortfall is "NaN" when the balance or the amount is not a number).
// Nothing without a wallet.
Result<void, Error> pay_in_from_wallet(const UniswapV3& pool, const sim::RevertibleSharedState& shared,
                                       const sim::EthAddr& address, const Pair<U256>& amounts);

// pay_out_to_sender of `paid_out` (when given), then pay_in_from_wallet of `taken_in`, in one
// pass over the wallet: the same checks, errors and events in the same order, and each holding
// written once with its final balance. A failure after the pay-out fails the request, which is
// undone whole, so the balances in between are never seen.
Result<void, Error> pay_out_then_in(const UniswapV3& pool, const sim::RevertibleSharedState& shared,
                                    const sim::EthAddr& address, const std::optional<Pair<U256>>& paid_out,
                                    const Pair<U256>& taken_in);

}  // namespace orv::univ3
