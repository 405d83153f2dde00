#include "uniswap_v3/pool/settlement.hpp"

#include "log/log.hpp"
#include "sim/shared_state/shared_state.hpp"
#include "uniswap_v3/pool/protocol.hpp"

namespace orv::univ3 {
namespace {

constexpr std::string_view kTarget = "uniswap_v3_native::protocol";
const std::optional<std::string> kCollectReason = std::string("UniswapV3 collect wallet");

const U256 kDecimalLimit = U256::ONE << 96;

std::string pair_text(const Pair<U256>& p) { return "Pair(" + p.first.to_string() + ", " + p.second.to_string() + ")"; }

}  // namespace

std::optional<Decimal> decimal_of(const U256& amount) {
    if (amount >= kDecimalLimit) return std::nullopt;
    return Decimal::from_u128(amount.as_u128());
}

Result<void, Error> do_collect_wallet(const UniswapV3& pool, const sim::WalletMut& wallet, const Pair<U256>& amounts) {
    ORV_EVENT(log::Level::debug, kTarget, "UniswapV3::do_collect_wallet, amount: " + pair_text(amounts));
    const std::pair<const TokenSymbol*, const U256*> legs[] = {{&pool.token().first, &amounts.first},
                                                               {&pool.token().second, &amounts.second}};
    for (const auto& [token, amount] : legs) {
        const auto value = decimal_of(*amount);
        if (!value)
            return Error("Cannot pay " + amount->to_string() + " " + token->to_string() + " into the wallet of " +
                         wallet->agent_name.to_string() + ": a balance holds less than 2^96 units");
        auto paid = sim::transfer_to(wallet, *token, sim::UnscaledAmount{*value}, kCollectReason);
        if (!paid) return Error(paid.error().to_string());
    }
    return {};
}

Result<void, Error> pay_out_to_sender(const UniswapV3& pool, const sim::RevertibleSharedState& shared,
                                      const sim::EthAddr& address, const Pair<U256>& amounts) {
    auto wallet = shared.wallet_mut(address);
    if (!wallet) return {};
    return do_collect_wallet(pool, *wallet, amounts);
}

Result<void, Error> pay_in_from_wallet(const UniswapV3& pool, const sim::RevertibleSharedState& shared,
                                       const sim::EthAddr& address, const Pair<U256>& amounts) {
    auto wallet = shared.wallet_mut(address);
    if (!wallet) return {};
    const sim::Wallet& w = wallet->get();
    auto after = [&](const TokenSymbol& token, const U256& amount) {
        const auto value = decimal_of(amount);
        return value ? w.get_balance_of(token) - *value : Decimal::nan();
    };
    const Decimal new0 = after(pool.token().first, amounts.first);
    const Decimal new1 = after(pool.token().second, amounts.second);
    // Every check before any write: a depleted wallet is left as it was.
    for (const auto& [token, balance] : {std::pair{&pool.token().first, new0}, std::pair{&pool.token().second, new1}}) {
        if (!balance.is_nan() && !(balance < Decimal::zero())) continue;
        const std::string shortfall = balance.is_nan() ? "NaN" : (Decimal::zero() - balance).to_string();
        return Error("Wallet " + address.to_string() + " (" + token->to_string() + ") is depleted, needed " + shortfall +
                     " more !");
    }
    const sim::WalletMut access = *wallet;
    sim::set_holding(access, pool.token().first, sim::UnscaledAmount{new0});
    sim::set_holding(access, pool.token().second, sim::UnscaledAmount{new1});
    return {};
}

}  // namespace orv::univ3
