// One holding of a wallet looked up once, for a request that reads a balance and then writes it
// (a pool paying a swap's output and taking its input): the same balances, events, errors and
// change records as get_balance_of, balance_after_transfer_to and set_holding, with one hash
// lookup of the token instead of one per call.
#pragma once

#include <optional>
#include <string>

#include "sim/wallet/wallet.hpp"

namespace orv::sim {

// Refers to the wallet access and the token it is made with, and to the holding's entry (entries
// stay in place when the map grows). Valid while the access lives and no other path removes the
// entry; writes through other paths are seen by the slot (while the token has no entry, each use
// looks it up again).
class HoldingSlot {
public:
    HoldingSlot(const WalletMut& wallet, const TokenSymbol& token);

    const TokenSymbol& token() const { return *token_; }
    // As Wallet::get_balance_of.
    Decimal balance() const;
    // As balance_after_transfer_to.
    Result<UnscaledAmount, WalletError> balance_after_transfer_to(
        UnscaledAmount amount, const std::optional<std::string>& action = std::nullopt) const;
    // As set_holding, with the same event and change record.
    void set(UnscaledAmount amount);

private:
    // The entry, null when there is none.
    Holdings::value_type* entry() const { return entry_ ? entry_ : find_entry(); }
    Holdings::value_type* find_entry() const;

    WalletMut wallet_;
    const TokenSymbol* token_;
    mutable Holdings::value_type* entry_ = nullptr;  // null: not found (yet)
};

}  // namespace orv::sim
