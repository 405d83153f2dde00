/*
 * Moves the pool's token amounts into and out of an agent's wallet. U256 amounts become Decimal
 * values only below 2^96, and any larger amount is refused. do_collect_wallet credits both tokens
 * in turn through transfer_to, and pay_out_to_sender does this only when the address has a wallet.
 * pay_out_then_in optionally repeats those credits without writing them, then debits the taken
 * amounts, checks every result, and writes each holding once. pay_in_from_wallet is its debit-only
 * case, and a missing wallet is a silent success.
 */
#include "uniswap_v3/pool/settlement.hpp"

#include "log/log.hpp"
#include "sim/shared_state/shared_state.hpp"
#include "sim/wallet/holding_slot.hpp"
#include "uniswap_v3/pool/protocol.hpp"

namespace orv::univ3 {
namespace {

constexpr std::string_view kTarget = "uniswap_v3_native::protocol";
const std::optional<std::string> kCollectReason = std::string("UniswapV3 collect wallet");

// For example, 2^96 - 1 converts, while 2^96 or any larger amount does not.
const U256 kDecimalLimit = U256::ONE << 96;

std::string pair_text(const Pair<U256>& p) { return "Pair(" + p.first.to_string() + ", " + p.second.to_string() + ")"; }

Error cannot_pay(const U256& amount, const TokenSymbol& token, const sim::Wallet& wallet) {
    return Error("Cannot pay " + amount.to_string() + " " + token.to_string() + " into the wallet of " +
                 wallet.agent_name.to_string() + ": a balance holds less than 2^96 units");
}

}  // namespace

std::optional<Decimal> decimal_of(const U256& amount) {
    if (amount >= kDecimalLimit) return std::nullopt;
    // Below the limit the amount fits 128 bits, so as_u128 keeps it whole.
    return Decimal::from_u128(amount.as_u128());
}

Result<void, Error> do_collect_wallet(const UniswapV3& pool, const sim::WalletMut& wallet, const Pair<U256>& amounts) {
    ORV_EVENT(log::Level::debug, kTarget, "UniswapV3::do_collect_wallet, amount: " + pair_text(amounts));
    // The first token is credited before the second, and the loop stops at the first amount or
    // transfer that fails.
    const std::pair<const TokenSymbol*, const U256*> legs[] = {{&pool.token().first, &amounts.first},
                                                               {&pool.token().second, &amounts.second}};
    for (const auto& [token, amount] : legs) {
        const auto value = decimal_of(*amount);
        if (!value) return cannot_pay(*amount, *token, wallet.get());
        auto paid = sim::transfer_to(wallet, *token, sim::UnscaledAmount{*value}, kCollectReason);
        if (!paid) return Error(paid.error().to_string());
    }
    return {};
}

Result<void, Error> pay_out_to_sender(const UniswapV3& pool, const sim::RevertibleSharedState& shared,
                                      const sim::EthAddr& address, const Pair<U256>& amounts) {
    auto wallet = shared.wallet_mut(address);
    // An address without a wallet is paid nothing and still succeeds.
    if (!wallet) return {};
    return do_collect_wallet(pool, *wallet, amounts);
}

Result<void, Error> pay_in_from_wallet(const UniswapV3& pool, const sim::RevertibleSharedState& shared,
                                       const sim::EthAddr& address, const Pair<U256>& amounts) {
    return pay_out_then_in(pool, shared, address, std::nullopt, amounts);
}

Result<void, Error> pay_out_then_in(const UniswapV3& pool, const sim::RevertibleSharedState& shared,
                                    const sim::EthAddr& address, const std::optional<Pair<U256>>& paid_out,
                                    const Pair<U256>& taken_in) {
    auto wallet = shared.wallet_mut(address);
    if (!wallet) return {};
    const sim::WalletMut access = *wallet;
    // Each holding looked up once: read below, written at the end.
    sim::HoldingSlot holding[2] = {{access, pool.token().first}, {access, pool.token().second}};

    // The balances once paid out: do_collect_wallet's checks and events, in its order, without its
    // writes; each holding is written once, below.
    Decimal balance[2];
    // This mirrors do_collect_wallet with the same event text, order, limit check and transfer
    // log, but it only computes the credited balances.
    if (paid_out) {
        ORV_EVENT(log::Level::debug, kTarget, "UniswapV3::do_collect_wallet, amount: " + pair_text(*paid_out));
        const U256* out[2] = {&paid_out->first, &paid_out->second};
        for (int i = 0; i < 2; ++i) {
            const auto value = decimal_of(*out[i]);
            if (!value) return cannot_pay(*out[i], holding[i].token(), access.get());
            auto credited = holding[i].balance_after_transfer_to(sim::UnscaledAmount{*value}, kCollectReason);
            if (!credited) return Error(credited.error().to_string());
            sim::log_transfer_to(holding[i].token(), sim::UnscaledAmount{*value}, kCollectReason);
            balance[i] = credited->inner;
        }
    } else {
        // With nothing paid out, the debits start from the current balances.
        for (int i = 0; i < 2; ++i) balance[i] = holding[i].balance();
    }

    const U256* in[2] = {&taken_in.first, &taken_in.second};
    Decimal after[2];
    for (int i = 0; i < 2; ++i) {
        const auto value = decimal_of(*in[i]);
        // An amount of 2^96 or more becomes NaN, which the check below refuses with "needed NaN
        // more".
        after[i] = value ? balance[i] - *value : Decimal::nan();
    }
    // Every check before any write: a depleted wallet is left as it was.
    for (int i = 0; i < 2; ++i) {
        // A result of zero or more passes. For example, balance 5 minus 7 gives -2, which is
        // refused with "needed 2 more".
        if (!after[i].is_nan() && !(after[i] < Decimal::zero())) continue;
        const std::string shortfall = after[i].is_nan() ? "NaN" : (Decimal::zero() - after[i]).to_string();
        return Error("Wallet " + address.to_string() + " (" + holding[i].token().to_string() +
                     ") is depleted, needed " + shortfall + " more !");
    }
    // Each holding receives one write, combining the payout credit and the debit, only after both
    // tokens have passed.
    for (int i = 0; i < 2; ++i) holding[i].set(sim::UnscaledAmount{after[i]});
    return {};
}

}  // namespace orv::univ3
