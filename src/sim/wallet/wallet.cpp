/*
 * Keeps an agent's token balances as unscaled decimals keyed by symbol, together with its ERC721
 * LP positions and the ids derived from them. Each debit or credit is first worked out by
 * plan_debit or plan_credit_to, with nothing changed, and only then applied. The Wallet methods
 * write the fields directly, while the free functions taking WalletMut write through field_mut so
 * that every change is recorded. HoldingSlot reuses the same plans with a single lookup. Token
 * metadata comes from a process-wide query that runs on the StateRuntime, with built-in decimals
 * as the fallback.
 */
#include "sim/wallet/wallet.hpp"

#include <mutex>
#include <shared_mutex>

#include "base/float_text.hpp"
#include "log/log.hpp"
#include "sim/errors/debug.hpp"
#include "sim/errors/fault.hpp"
#include "sim/runtime/state_runtime.hpp"
#include "sim/wallet/holding_slot.hpp"

namespace orv::sim {

namespace {

constexpr std::string_view kTarget = "simulator::wallet";

// This text fills the "for ..." part of transfer events whenever a call carries no action.
std::string_view reason(const std::optional<std::string>& action) {
    return action ? std::string_view(*action) : std::string_view("No reason provided");
}

// Without metadata for the token the result is 0.0, so warnings and InsufficientBalances errors
// for such a token report 0.
double whole_tokens(const Wallet& w, const TokenSymbol& token, const Decimal& amount) {
    auto it = w.tokens_metadata.find(token);
    if (it == w.tokens_metadata.end()) return 0.0;
    return unscaled_to_f64(amount, it->second.decimals);
}

// NaN and zero of either sign do not count as negative; a minus-zero amount is therefore handled
// as zero.
bool is_negative(const Decimal& d) { return !d.is_nan() && d.is_sign_negative() && !d.is_zero(); }

WalletError invalid_amount(const Wallet& w, const TokenSymbol& token, const Decimal& amount,
                           const std::optional<std::string>& action) {
    return WalletError::InvalidAmount{amount, token, w.agent_name, action};
}

// What a debit does to the holdings, decided before anything changes.
struct DebitPlan {
    bool change = false;  // false: a zero amount, nothing happens
    Decimal new_value;
};

// Example: with a balance of 100 and an amount of 30 the plan is {true, 70}; an amount of 130
// fails with InsufficientBalances, reporting both figures in whole tokens.
Result<DebitPlan, WalletError> plan_debit(const Wallet& w, const TokenSymbol& token, const Decimal& amount,
                                          const std::optional<std::string>& action) {
    // The zero check comes first, so a zero debit succeeds even for a token that is not held or
    // whose balance is NaN, and it writes nothing.
    if (!amount.is_nan() && amount.is_zero()) return DebitPlan{};
    // A negative amount would credit the wallet and NaN would wipe the balance: both refused.
    if (amount.is_nan() || is_negative(amount)) return Unexpected(invalid_amount(w, token, amount, action));
    const Decimal balance = w.get_balance_of(token);
    // A NaN balance cannot pay for anything.
    if (balance.is_nan() || balance < amount) {
        return Unexpected(WalletError(WalletError::InsufficientBalances{
            whole_tokens(w, token, amount), token, whole_tokens(w, token, balance), w.agent_name, action}));
    }
    // Both values are checked as non-NaN before this, so a NaN result means the subtraction itself
    // failed, and it is reported as an overflow.
    const Decimal result = balance - amount;
    if (result.is_nan()) {
        return Unexpected(WalletError(WalletError::BalanceOverflow{amount, token, w.agent_name, action}));
    }
    return DebitPlan{true, result};
}

// create_entry tells the recording transfer_to that it must insert an entry before it can modify
// one.
struct CreditPlan {
    bool create_entry = false;
    Decimal new_value;
};

// `held`: the token's entry in the holdings, null when there is none.
Result<CreditPlan, WalletError> plan_credit_to(const Wallet& w, const UnscaledAmount* held, const TokenSymbol& token,
                                               const Decimal& amount, const std::optional<std::string>& action) {
    // A negative credit would be a debit without a balance check; NaN would wipe the balance.
    if (amount.is_nan() || is_negative(amount)) return Unexpected(invalid_amount(w, token, amount, action));
    CreditPlan plan;
    plan.create_entry = held == nullptr;
    // A missing entry starts from zero: crediting 5 to an absent token gives create_entry true and
    // a new_value of 5.
    const Decimal entry = plan.create_entry ? Decimal::zero() : held->inner;
    if (entry.is_nan()) {
        plan.new_value = Decimal::nan();  // an entry that became NaN stays NaN until set again
        return plan;
    }
    plan.new_value = entry + amount;
    if (plan.new_value.is_nan()) {
        return Unexpected(WalletError(WalletError::BalanceOverflow{amount, token, w.agent_name, action}));
    }
    return plan;
}

// This function finds the entry itself; HoldingSlot calls plan_credit_to directly with the entry
// it already holds.
Result<CreditPlan, WalletError> plan_credit(const Wallet& w, const TokenSymbol& token, const Decimal& amount,
                                            const std::optional<std::string>& action) {
    auto it = w.holdings.find(token);
    return plan_credit_to(w, it == w.holdings.end() ? nullptr : &it->second, token, amount, action);
}

void debit_event(const TokenSymbol& token, const Decimal& amount, const std::optional<std::string>& action) {
    ORV_EVENT(log::Level::debug, kTarget,
              "Transfer " + unscaled_display(amount) + " of " + token.to_string() + " from wallet. for " +
                  std::string(reason(action)));
}

void credit_event(const TokenSymbol& token, const Decimal& amount, const std::optional<std::string>& action) {
    ORV_EVENT(log::Level::debug, kTarget,
              "Transfer " + unscaled_display(amount) + " of " + token.to_string() +
                  " to wallet if the token exist for " + std::string(reason(action)));
}

void set_event(const TokenSymbol& token, const Decimal& amount) {
    ORV_EVENT(log::Level::debug, kTarget,
              "Value set to " + unscaled_display(amount) + " for " + token.to_string() + " to the wallet");
}

// Both the id and the pool name must match here, whereas get_erc721_token matches the id alone.
bool holds_token(const Wallet& w, std::string_view token_id, std::string_view pool_name) {
    for (const auto& t : w.erc721_tokens) {
        if (t.token_id == token_id && t.pool_name == pool_name) return true;
    }
    return false;
}

// With n ids already derived, the suffix is n+1: "abc" with two existing ids gives "abc_#3".
std::string derived_token_id(std::string_view token_id, std::size_t n) {
    return std::string(token_id) + "_#" + std::to_string(n + 1);
}

}  // namespace

std::string unscaled_display(const Decimal& amount) { return amount.to_string() + "(unscaled)"; }

// ---------------------------------------------------------------------------------------------
// Errors

std::string_view WalletError::kind_name() const {
    // The names are indexed by the variant's alternative index, so their order must follow
    // WalletError's alternatives; the entry at index 0 is empty.
    static constexpr std::string_view names[] = {"",           "InsufficientBalances", "InsufficientLiquidity",
                                                 "MissingERC721", "Conversion",        "MissingToken",
                                                 "InvalidAmount", "BalanceOverflow"};
    return names[v_.index()];
}

std::string WalletError::to_string() const {
    // InsufficientBalances shows figures in whole tokens, already converted by whole_tokens;
    // InvalidAmount and BalanceOverflow show raw unscaled decimals.
    return std::visit(
        [](const auto& e) -> std::string {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, InsufficientBalances>) {
                return "Insufficient balance: " + f64_display(e.amount) + " " + e.token.to_string() + " required, " +
                       f64_display(e.available) + " available for agent " + e.agent_name.to_string() + " action " +
                       debug_optional_text(e.action_name);
            } else if constexpr (std::is_same_v<E, InsufficientLiquidity>) {
                return "Insufficient liquidity for token " + e.token_id + " owned by agent " + e.agent_name.to_string() +
                       " action " + debug_optional_text(e.action_name);
            } else if constexpr (std::is_same_v<E, MissingERC721>) {
                return "Missing ERC721 token " + e.token_id + " for agent " + e.agent_name.to_string() + " action " +
                       debug_optional_text(e.action_name);
            } else if constexpr (std::is_same_v<E, Conversion>) {
                return "Failed to convert value";
            } else if constexpr (std::is_same_v<E, MissingToken>) {
                return "Missing token id";
            } else if constexpr (std::is_same_v<E, InvalidAmount>) {
                return "Invalid transfer amount: " + unscaled_display(e.amount) + " of " + e.token.to_string() +
                       " for agent " + e.agent_name.to_string() + " action " + debug_optional_text(e.action_name);
            } else if constexpr (std::is_same_v<E, BalanceOverflow>) {
                return "Balance overflow: " + unscaled_display(e.amount) + " of " + e.token.to_string() +
                       " does not fit the balance of agent " + e.agent_name.to_string() + " action " +
                       debug_optional_text(e.action_name);
            } else {
                return {};
            }
        },
        v_);
}

// Each record is named by kind_name, so it follows the same index order as the names table.
std::string WalletError::debug() const {
    return std::visit(
        [this](const auto& e) -> std::string {
            using E = std::decay_t<decltype(e)>;
            const std::string_view name = kind_name();
            if constexpr (std::is_same_v<E, InsufficientBalances>) {
                return debug_record(name, {{"amount", debug_f64(e.amount)},
                                           {"token", e.token.debug()},
                                           {"available", debug_f64(e.available)},
                                           {"agent_name", e.agent_name.debug()},
                                           {"action_name", debug_optional_text(e.action_name)}});
            } else if constexpr (std::is_same_v<E, InsufficientLiquidity> || std::is_same_v<E, MissingERC721>) {
                return debug_record(name, {{"token_id", debug_text(e.token_id)},
                                           {"agent_name", e.agent_name.debug()},
                                           {"action_name", debug_optional_text(e.action_name)}});
            } else if constexpr (std::is_same_v<E, Conversion>) {
                return debug_tuple(name, {std::string(debug_name(e.error))});
            } else if constexpr (std::is_same_v<E, MissingToken>) {
                return debug_record(name, {{"token_name", debug_text(e.token_name)}});
            } else if constexpr (std::is_same_v<E, InvalidAmount> || std::is_same_v<E, BalanceOverflow>) {
                return debug_record(name, {{"amount", e.amount.debug()},
                                           {"token", e.token.debug()},
                                           {"agent_name", e.agent_name.debug()},
                                           {"action_name", debug_optional_text(e.action_name)}});
            } else {
                return {};
            }
        },
        v_);
}

// ---------------------------------------------------------------------------------------------
// Plain operations

std::string TokenMetadata::debug() const {
    return debug_record("TokenMetadata",
                        {{"name", name.debug()}, {"symbol", symbol.debug()}, {"decimals", std::to_string(decimals)}});
}

// Amounts arrive scaled and are stored unscaled, using the decimals from that token's metadata.
Wallet Wallet::create(const std::unordered_map<TokenSymbol, ScaledAmount>& holdings, TokensMetadata tokens_metadata,
                      Erc721Tokens erc721_tokens, SimpleIdentifier agent_name) {
    Wallet w(std::move(agent_name));
    for (const auto& [token, amount] : holdings) {
        auto meta = tokens_metadata.find(token);
        if (meta == tokens_metadata.end()) continue;  // tokens without metadata are dropped
        w.holdings.emplace(token, to_unscaled(amount, meta->second.decimals));
    }
    // The metadata is moved only after the loop, because the loop still reads it.
    w.tokens_metadata = std::move(tokens_metadata);
    w.erc721_tokens = std::move(erc721_tokens);
    return w;
}

// A token that is not held reads as zero, so callers cannot tell an absent token from a zero
// balance.
Decimal Wallet::get_balance_of(const TokenSymbol& token) const {
    auto it = holdings.find(token);
    return it == holdings.end() ? Decimal::zero() : it->second.inner;
}

double Wallet::get_balance_of_float(const TokenSymbol& token) const {
    return whole_tokens(*this, token, get_balance_of(token));
}

std::vector<TokenSymbol> Wallet::get_list_tokens() const {
    std::vector<TokenSymbol> out;
    out.reserve(holdings.size());
    for (const auto& [token, amount] : holdings) out.push_back(token);
    return out;
}

// This member removes the entry without recording the change; the free drop_token records the
// removal.
std::optional<UnscaledAmount> Wallet::drop_token(const TokenSymbol& token) {
    auto it = holdings.find(token);
    if (it == holdings.end()) return std::nullopt;
    UnscaledAmount removed = it->second;
    holdings.erase(it);
    return removed;
}

Result<void, WalletError> Wallet::transfer_from(const TokenSymbol& token, UnscaledAmount amount,
                                                const std::optional<std::string>& action) {
    auto plan = plan_debit(*this, token, amount.inner, action);
    if (!plan) return Unexpected(std::move(plan).error());
    if (!plan->change) return {};
    debit_event(token, amount.inner, action);
    // change is true only when a positive amount was covered by the balance; an absent token reads
    // as zero, so the entry must exist here.
    holdings.find(token)->second.inner = plan->new_value;
    return {};
}

Result<void, WalletError> Wallet::transfer_to(const TokenSymbol& token, UnscaledAmount amount,
                                              const std::optional<std::string>& action) {
    auto plan = plan_credit(*this, token, amount.inner, action);
    if (!plan) return Unexpected(std::move(plan).error());
    credit_event(token, amount.inner, action);
    // insert_or_assign creates the entry when the plan found none.
    holdings.insert_or_assign(token, UnscaledAmount{plan->new_value});
    return {};
}

// No checks are made: negative or NaN amounts are stored exactly as given.
void Wallet::set_holding(const TokenSymbol& token, UnscaledAmount amount) {
    set_event(token, amount.inner);
    holdings.insert_or_assign(token, amount);
}

bool Wallet::has_enough_balance(UnscaledAmount amount, const TokenSymbol& token,
                                const std::optional<std::string>& action) const {
    const Decimal balance = get_balance_of(token);
    // NaN on either side is not enough: a NaN balance cannot pay, and a NaN amount cannot be paid.
    if (!balance.is_nan() && !amount.inner.is_nan() && balance >= amount.inner) return true;
    ORV_EVENT(log::Level::warn, kTarget,
              "Warning: Insufficient balance - " + f64_display(whole_tokens(*this, token, amount.inner)) + " " +
                  token.to_string() + " required, " + f64_display(whole_tokens(*this, token, balance)) +
                  " available for agent " + agent_name.to_string());
    if (action) ORV_EVENT(log::Level::debug, kTarget, "Action: " + *action);
    return false;
}

Result<LPTokenUniv3, WalletError> Wallet::get_erc721_token(std::string_view token_id,
                                                           const std::optional<std::string>& action) const {
    for (const auto& t : erc721_tokens) {
        // The first position with this id is returned, whatever its pool.
        if (t.token_id == token_id) return t;
    }
    return Unexpected(WalletError(WalletError::MissingERC721{std::string(token_id), agent_name, action}));
}

std::vector<LPTokenUniv3> Wallet::get_erc721_tokens_for_pool_name(std::string_view pool_name) const {
    std::vector<LPTokenUniv3> out;
    for (const auto& t : erc721_tokens) {
        if (t.pool_name == pool_name) out.push_back(t);
    }
    return out;
}

// Nothing is checked before appending; if an id repeats, lookups by id find the earlier position.
void Wallet::mint_erc721(LPTokenUniv3 token) { erc721_tokens.push_back(std::move(token)); }

Result<std::pair<std::int32_t, std::int32_t>, WalletError> Wallet::get_token_id_tick_range(
    std::string_view token_id, const std::optional<std::string>& action) const {
    for (const auto& t : erc721_tokens) {
        if (t.token_id == token_id) return std::pair{t.tick_lower, t.tick_upper};
    }
    return Unexpected(WalletError(WalletError::MissingERC721{std::string(token_id), agent_name, action}));
}

Result<void, WalletError> Wallet::has_enough_liquidity(const LPTokenUniv3& position, const BigInt& amount,
                                                       const std::optional<std::string>& action) const {
    // A negative amount always passes, because less_or_equal treats every negative value as
    // covered.
    if (less_or_equal(amount, position.liquidity)) return {};
    return WalletError(WalletError::InsufficientLiquidity{position.token_id, agent_name, action});
}

// Each call appends a new id: the first call for ("x", pool) gives "x_#1", the next "x_#2".
// operator[] creates the list on the first call.
Result<std::string, WalletError> Wallet::get_next_token_id(std::string_view token_id, std::string_view pool_name) {
    if (!holds_token(*this, token_id, pool_name)) {
        return Unexpected(WalletError(WalletError::MissingERC721{std::string(token_id), agent_name, std::nullopt}));
    }
    auto& ids = mapping_token_ids[TokenIdKey{std::string(token_id), std::string(pool_name)}];
    std::string id = derived_token_id(token_id, ids.size());
    ids.push_back(id);
    return id;
}

namespace {

std::string lp_debug(const LPTokenUniv3& t) {
    return debug_record("LPTokenUniv3", {{"token_id", debug_text(t.token_id)},
                                         {"tick_lower", std::to_string(t.tick_lower)},
                                         {"tick_upper", std::to_string(t.tick_upper)},
                                         {"liquidity", t.liquidity.to_string()},
                                         {"pool_name", debug_text(t.pool_name)},
                                         {"fee_growth_inside_0_last_x128", debug_f64(t.fee_growth_inside_0_last_x128)},
                                         {"fee_growth_inside_1_last_x128", debug_f64(t.fee_growth_inside_1_last_x128)},
                                         {"tokens_owed_0", t.tokens_owed_0.to_string()},
                                         {"tokens_owed_1", t.tokens_owed_1.to_string()}});
}

}  // namespace

std::string Wallet::debug() const {
    std::vector<std::string> lps;
    for (const auto& t : erc721_tokens) lps.push_back(lp_debug(t));
    auto sym_debug = [](const TokenSymbol& s) { return s.debug(); };
    auto text_list = [](const std::vector<std::string>& v) {
        std::vector<std::string> items;
        for (const auto& s : v) items.push_back(debug_text(s));
        return debug_list(items);
    };
    return debug_record(
        "Wallet",
        {{"holdings", debug_map(holdings, sym_debug, [](const UnscaledAmount& a) { return a.debug(); })},
         {"tokens_metadata", debug_map(tokens_metadata, sym_debug, [](const TokenMetadata& m) { return m.debug(); })},
         {"erc721_tokens", debug_list(lps)},
         {"agent_name", agent_name.debug()},
         {"mapping_token_ids",
          debug_map(
              mapping_token_ids,
              [](const TokenIdKey& k) { return debug_tuple("", {debug_text(k.token_id), debug_text(k.pool_name)}); },
              text_list)},
         {"user_metadata_store",
          debug_map(user_metadata_store, [](const std::string& k) { return debug_text(k); },
                    [](const std::vector<std::uint8_t>& b) {
                        std::vector<std::string> items;
                        for (auto x : b) items.push_back(std::to_string(x));
                        return debug_list(items);
                    })}});
}

// ---------------------------------------------------------------------------------------------
// Recording operations

Result<void, WalletError> transfer_from(WalletMut wallet, const TokenSymbol& token, UnscaledAmount amount,
                                        const std::optional<std::string>& action) {
    // The plan is made from a read-only view before field_mut is taken, so a refused debit records
    // nothing; the entry exists for the same reason as in Wallet::transfer_from.
    auto plan = plan_debit(wallet.get(), token, amount.inner, action);
    if (!plan) return Unexpected(std::move(plan).error());
    if (!plan->change) return {};
    debit_event(token, amount.inner, action);
    const Decimal value = plan->new_value;
    wallet.field_mut<&Wallet::holdings>().modify_entry(token, [&](UnscaledAmount& a) { a.inner = value; });
    return {};
}

Result<void, WalletError> transfer_to(WalletMut wallet, const TokenSymbol& token, UnscaledAmount amount,
                                      const std::optional<std::string>& action) {
    // The plan is made from the unmodified wallet, so a refused credit leaves no record.
    auto plan = plan_credit(wallet.get(), token, amount.inner, action);
    if (!plan) return Unexpected(std::move(plan).error());
    auto holdings = wallet.field_mut<&Wallet::holdings>();
    // The entry is inserted as zero first so that modify_entry always has an entry to change.
    if (plan->create_entry) holdings.insert(token, UnscaledAmount{Decimal::zero()});  // EntrySet {token, absent}
    credit_event(token, amount.inner, action);
    const Decimal value = plan->new_value;
    holdings.modify_entry(token, [&](UnscaledAmount& a) { a.inner = value; });  // EntryChanged {token, previous}
    return {};
}

// Like Wallet::set_holding, nothing is checked; insert records either the new entry or the
// overwrite.
void set_holding(WalletMut wallet, const TokenSymbol& token, UnscaledAmount amount) {
    set_event(token, amount.inner);
    wallet.field_mut<&Wallet::holdings>().insert(token, amount);
}

// This computes what a credit would produce, without writing or logging; a caller can check the
// result, then apply it with set_holding and log it with log_transfer_to.
Result<UnscaledAmount, WalletError> balance_after_transfer_to(const Wallet& wallet, const TokenSymbol& token,
                                                              UnscaledAmount amount,
                                                              const std::optional<std::string>& action) {
    auto plan = plan_credit(wallet, token, amount.inner, action);
    if (!plan) return Unexpected(std::move(plan).error());
    return UnscaledAmount{plan->new_value};
}

void log_transfer_to(const TokenSymbol& token, UnscaledAmount amount, const std::optional<std::string>& action) {
    credit_event(token, amount.inner, action);
}

// The entry is looked up once here; if the token has no entry, entry_ stays null and each later
// use looks again.
HoldingSlot::HoldingSlot(const WalletMut& wallet, const TokenSymbol& token) : wallet_(wallet), token_(&token) {
    (void)find_entry();
}

// entry_ is set only when an entry is found and is never reset, so the slot keeps pointing at the
// same entry.
Holdings::value_type* HoldingSlot::find_entry() const {
    // Found in the map itself, so that set() can write the entry it found.
    Holdings& holdings = wallet_.field_mut<&Wallet::holdings>().unrecorded();
    auto it = holdings.find(*token_);
    if (it != holdings.end()) entry_ = &*it;
    return entry_;
}

Decimal HoldingSlot::balance() const {
    const auto* held = entry();
    return held ? held->second.inner : Decimal::zero();
}

Result<UnscaledAmount, WalletError> HoldingSlot::balance_after_transfer_to(
    UnscaledAmount amount, const std::optional<std::string>& action) const {
    const auto* held = entry();
    // The cached entry is passed in, so the credit is planned without a second hash lookup.
    auto plan = plan_credit_to(wallet_.get(), held ? &held->second : nullptr, *token_, amount.inner, action);
    if (!plan) return Unexpected(std::move(plan).error());
    return UnscaledAmount{plan->new_value};
}

void HoldingSlot::set(UnscaledAmount amount) {
    auto* held = entry();
    if (!held) {
        // entry_ is not updated here; the next entry() call finds the inserted entry.
        set_holding(wallet_, *token_, amount);  // a new entry, recorded as set_holding records it
        return;
    }
    // set_holding's insert over an existing entry, without finding it again.
    set_event(*token_, amount.inner);
    // replace_entry writes the cached entry in place and records the change as set_holding's
    // insert would.
    wallet_.field_mut<&Wallet::holdings>().replace_entry(*held, amount);
}

std::optional<UnscaledAmount> drop_token(WalletMut wallet, const TokenSymbol& token) {
    // The value is read before remove, which records the removal.
    auto it = wallet->holdings.find(token);
    if (it == wallet->holdings.end()) return std::nullopt;
    UnscaledAmount removed = it->second;
    wallet.field_mut<&Wallet::holdings>().remove(token);
    return removed;
}

void mint_erc721(WalletMut wallet, LPTokenUniv3 token) {
    wallet.field_mut<&Wallet::erc721_tokens>().push(std::move(token));
}

Result<std::string, WalletError> get_next_token_id(WalletMut wallet, std::string_view token_id,
                                                   std::string_view pool_name) {
    if (!holds_token(wallet.get(), token_id, pool_name)) {
        return Unexpected(
            WalletError(WalletError::MissingERC721{std::string(token_id), wallet->agent_name, std::nullopt}));
    }
    // entry_or_default creates an empty list when needed; the list's size before the push gives
    // the next suffix.
    auto ids = wallet.field_mut<&Wallet::mapping_token_ids>().entry_or_default(
        TokenIdKey{std::string(token_id), std::string(pool_name)});
    std::string id = derived_token_id(token_id, ids->size());
    ids.push(id);
    return id;
}

// ---------------------------------------------------------------------------------------------
// Token metadata

namespace {

// Readers take the shared lock only long enough to copy the query, and set_token_info_query takes
// it exclusively.
std::shared_mutex g_query_mutex;
TokenInfoQuery g_query;

// These decimals are used only when no query is installed, the query fails, or it returns no row.
std::optional<std::uint8_t> default_decimals(std::string_view symbol) {
    if (symbol == "USDC" || symbol == "USDT") return 6;
    if (symbol == "WBTC") return 8;
    if (symbol == "WETH" || symbol == "ETH" || symbol == "DAI") return 18;
    return std::nullopt;
}

// A copy, so that a query runs without the lock held.
TokenInfoQuery installed_query() {
    std::shared_lock lock(g_query_mutex);
    return g_query;
}

}  // namespace

// The new query applies only to later calls; a call that has already copied the old query keeps
// using it.
void set_token_info_query(TokenInfoQuery query) {
    std::unique_lock lock(g_query_mutex);
    g_query = std::move(query);
}

Result<TokenMetadata, TokenMetadataError> wallet_token_metadata(const TokenSymbol& symbol) {
    return wallet_token_metadata(symbol, installed_query());
}

Result<TokenMetadata, TokenMetadataError> wallet_token_metadata(const TokenSymbol& symbol,
                                                                const TokenInfoQuery& query) {
    auto runtime = StateRuntime::instance();
    // The runtime is required even when no query is installed, and a failure here returns before
    // the defaults are tried.
    if (!runtime) return TokenMetadataError{"Failed to get StateRuntime instance", runtime.error()};

    std::optional<TokenInfoRow> row;
    if (query) {
        // On the runtime, as every market-data fetch: the caller's wait then answers Ctrl-C (an
        // interrupted lookup is an error, never a reason to fall back on the defaults).
        auto answer = runtime->block_on([query, symbol] { return query(symbol); });
        if (!answer) return TokenMetadataError{kWaitInterrupted, std::nullopt};
        // An error from the query itself leaves row empty, so the defaults below apply.
        if (*answer) row = std::move(**answer);  // an error counts as no answer
    }
    if (row) {
        // A symbol in the row replaces the requested one and must pass TokenSymbol::create; the
        // name is that symbol followed by " coin", and the decimals come from the row.
        const std::string s = row->symbol ? *row->symbol : symbol.to_string();
        auto sym = TokenSymbol::create(s);
        if (!sym) return TokenMetadataError{sym.error().to_string(), std::nullopt};
        return TokenMetadata{ArcStr(s + " coin"), std::move(*sym), row->decimals};
    }
    ORV_EVENT(log::Level::debug, kTarget,
              "Failed to fetch token info for " + symbol.to_string() + ", using default values");
    const auto decimals = default_decimals(symbol.as_str());
    // A symbol with neither a row nor a default is an error, not a metadata entry with zero
    // decimals.
    if (!decimals) return TokenMetadataError{"Unknown token symbol " + symbol.to_string(), std::nullopt};
    return TokenMetadata{ArcStr(symbol.to_string() + " coin"), symbol, *decimals};
}

Result<TokensMetadata, TokenMetadataError> collect_token_metadata(const std::vector<TokenSymbol>& symbols) {
    return collect_token_metadata(symbols, installed_query());
}

Result<TokensMetadata, TokenMetadataError> collect_token_metadata(const std::vector<TokenSymbol>& symbols,
                                                                  const TokenInfoQuery& query) {
    TokensMetadata out;
    // Collection stops at the first failure and returns nothing; a symbol listed twice is looked
    // up twice, and its later result is the one kept.
    for (const auto& s : symbols) {
        auto m = wallet_token_metadata(s, query);
        if (!m) return Unexpected(std::move(m).error());
        out.insert_or_assign(s, std::move(*m));
    }
    return out;
}

}  // namespace orv::sim
