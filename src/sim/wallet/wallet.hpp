// Wallets: an agent's ERC-20 balances (in each token's smallest unit), the metadata of the tokens
// it knows, its Uniswap v3 position tokens, the owning agent's name, the token ids derived from
// its position tokens and opaque blobs stored for it by the Python layer.
//
// Plain operations are members; protocols executing a request use the recording forms (free
// functions on a RevertibleMut<Wallet>) so that a failed request leaves the wallet as it was.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "base/arc_str.hpp"
#include "base/decimal.hpp"
#include "base/identifier.hpp"
#include "base/result.hpp"
#include "base/typed_decimal.hpp"
#include "sim/revertible/revertible.hpp"
#include "sim/wallet/big_uint.hpp"

namespace orv::sim {

using UnscaledAmount = TypedDecimal<Unscaled>;
using ScaledAmount = TypedDecimal<Scaled>;

struct TokenMetadata {
    ArcStr name;
    TokenSymbol symbol;
    std::uint8_t decimals = 0;

    std::string debug() const;
    friend bool operator==(const TokenMetadata&, const TokenMetadata&) = default;
};

// One Uniswap v3 liquidity position held as an ERC-721 token.
struct LPTokenUniv3 {
    std::string token_id;
    std::int32_t tick_lower = 0;
    std::int32_t tick_upper = 0;
    BigUint liquidity;
    std::string pool_name;
    double fee_growth_inside_0_last_x128 = 0.0;
    double fee_growth_inside_1_last_x128 = 0.0;
    BigUint tokens_owed_0;
    BigUint tokens_owed_1;

    friend bool operator==(const LPTokenUniv3&, const LPTokenUniv3&) = default;
};

// Key of the derived token ids: (token id, pool name).
struct TokenIdKey {
    std::string token_id;
    std::string pool_name;
    friend bool operator==(const TokenIdKey&, const TokenIdKey&) = default;
};
struct TokenIdKeyHash {
    std::size_t operator()(const TokenIdKey& k) const noexcept {
        const std::size_t h = std::hash<std::string>{}(k.token_id);
        return h ^ (std::hash<std::string>{}(k.pool_name) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
    }
};

using Holdings = std::unordered_map<TokenSymbol, UnscaledAmount>;
using TokensMetadata = std::unordered_map<TokenSymbol, TokenMetadata>;
using Erc721Tokens = std::vector<LPTokenUniv3>;
using MappingTokenIds = std::unordered_map<TokenIdKey, std::vector<std::string>, TokenIdKeyHash>;
using UserMetadataStore = std::unordered_map<std::string, std::vector<std::uint8_t>>;

// ---------------------------------------------------------------------------------------------
// Errors

class WalletError {
public:
    struct InsufficientBalances {
        double amount;  // whole tokens
        TokenSymbol token;
        double available;  // whole tokens
        SimpleIdentifier agent_name;
        std::optional<std::string> action_name;
    };
    struct InsufficientLiquidity {
        std::string token_id;
        SimpleIdentifier agent_name;
        std::optional<std::string> action_name;
    };
    struct MissingERC721 {
        std::string token_id;
        SimpleIdentifier agent_name;
        std::optional<std::string> action_name;
    };
    struct Conversion {
        DecimalU128Error error;
    };
    struct MissingToken {
        std::string token_name;
    };
    // A negative or NaN amount given to a transfer: refused, since it would create funds or
    // destroy them without a counterpart.
    struct InvalidAmount {
        Decimal amount;  // unscaled
        TokenSymbol token;
        SimpleIdentifier agent_name;
        std::optional<std::string> action_name;
    };
    // A credit whose result does not fit the decimal range.
    struct BalanceOverflow {
        Decimal amount;  // unscaled
        TokenSymbol token;
        SimpleIdentifier agent_name;
        std::optional<std::string> action_name;
    };

    using Variant = std::variant<std::monostate, InsufficientBalances, InsufficientLiquidity, MissingERC721,
                                 Conversion, MissingToken, InvalidAmount, BalanceOverflow>;

    WalletError() = default;
    template <class V>
        requires std::is_constructible_v<Variant, V&&>
    WalletError(V&& v) : v_(std::forward<V>(v)) {}  // NOLINT: each variant converts

    const Variant& variant() const { return v_; }
    template <class V>
    const V* get_if() const {
        return std::get_if<V>(&v_);
    }
    std::string_view kind_name() const;
    std::string to_string() const;
    std::string debug() const;

private:
    Variant v_;
};

// ---------------------------------------------------------------------------------------------
// The wallet

struct Wallet {
    Holdings holdings;
    TokensMetadata tokens_metadata;
    Erc721Tokens erc721_tokens;
    SimpleIdentifier agent_name;
    MappingTokenIds mapping_token_ids;
    UserMetadataStore user_metadata_store;

    explicit Wallet(SimpleIdentifier agent) : agent_name(std::move(agent)) {}

    // Holdings in whole tokens; those of tokens without metadata are dropped, the others turned
    // into the smallest unit (NaN when the conversion fails).
    static Wallet create(const std::unordered_map<TokenSymbol, ScaledAmount>& holdings, TokensMetadata tokens_metadata,
                         Erc721Tokens erc721_tokens, SimpleIdentifier agent_name);

    // Balance rule: the entry's value, NaN when it holds NaN, 0 when there is none.
    Decimal get_balance_of(const TokenSymbol& token) const;
    // Whole-token view of the balance; 0.0 for a token without metadata.
    double get_balance_of_float(const TokenSymbol& token) const;
    std::vector<TokenSymbol> get_list_tokens() const;
    std::optional<UnscaledAmount> drop_token(const TokenSymbol& token);

    Result<void, WalletError> transfer_from(const TokenSymbol& token, UnscaledAmount amount,
                                            const std::optional<std::string>& action = std::nullopt);
    Result<void, WalletError> transfer_to(const TokenSymbol& token, UnscaledAmount amount,
                                          const std::optional<std::string>& action = std::nullopt);
    void set_holding(const TokenSymbol& token, UnscaledAmount amount);
    bool has_enough_balance(UnscaledAmount amount, const TokenSymbol& token,
                            const std::optional<std::string>& action = std::nullopt) const;

    Result<LPTokenUniv3, WalletError> get_erc721_token(std::string_view token_id,
                                                       const std::optional<std::string>& action = std::nullopt) const;
    std::vector<LPTokenUniv3> get_erc721_tokens_for_pool_name(std::string_view pool_name) const;
    void mint_erc721(LPTokenUniv3 token);
    Result<std::pair<std::int32_t, std::int32_t>, WalletError> get_token_id_tick_range(
        std::string_view token_id, const std::optional<std::string>& action = std::nullopt) const;
    Result<void, WalletError> has_enough_liquidity(const LPTokenUniv3& position, const BigInt& amount,
                                                   const std::optional<std::string>& action = std::nullopt) const;
    Result<std::string, WalletError> get_next_token_id(std::string_view token_id, std::string_view pool_name);

    std::string debug() const;
    friend bool operator==(const Wallet&, const Wallet&) = default;
};

// Change records of a wallet (record rule: the whole wallet, then per field a changed and a
// replaced kind).
namespace wallet_change {
using WalletReplaced = Replaced<Wallet>;
using HoldingsChanged = FieldChanged<&Wallet::holdings>;
using HoldingsReplaced = FieldReplaced<&Wallet::holdings>;
using TokensMetadataChanged = FieldChanged<&Wallet::tokens_metadata>;
using TokensMetadataReplaced = FieldReplaced<&Wallet::tokens_metadata>;
using Erc721TokensChanged = FieldChanged<&Wallet::erc721_tokens>;
using Erc721TokensReplaced = FieldReplaced<&Wallet::erc721_tokens>;
using AgentNameChanged = FieldChanged<&Wallet::agent_name>;
using AgentNameReplaced = FieldReplaced<&Wallet::agent_name>;
using MappingTokenIdsChanged = FieldChanged<&Wallet::mapping_token_ids>;
using MappingTokenIdsReplaced = FieldReplaced<&Wallet::mapping_token_ids>;
using UserMetadataStoreChanged = FieldChanged<&Wallet::user_metadata_store>;
using UserMetadataStoreReplaced = FieldReplaced<&Wallet::user_metadata_store>;
}  // namespace wallet_change

using WalletChange = RecordChange<
    Wallet, wallet_change::HoldingsChanged, wallet_change::HoldingsReplaced, wallet_change::TokensMetadataChanged,
    wallet_change::TokensMetadataReplaced, wallet_change::Erc721TokensChanged, wallet_change::Erc721TokensReplaced,
    wallet_change::AgentNameChanged, wallet_change::AgentNameReplaced, wallet_change::MappingTokenIdsChanged,
    wallet_change::MappingTokenIdsReplaced, wallet_change::UserMetadataStoreChanged,
    wallet_change::UserMetadataStoreReplaced>;

template <>
struct RevertTraits<Wallet> : RecordRevertTraits<Wallet, WalletChange> {};

using WalletMut = RevertibleMut<Wallet>;

// ---------------------------------------------------------------------------------------------
// Recording operations: as the plain ones, each change reported to the wallet's sink.

Result<void, WalletError> transfer_from(WalletMut wallet, const TokenSymbol& token, UnscaledAmount amount,
                                        const std::optional<std::string>& action = std::nullopt);
Result<void, WalletError> transfer_to(WalletMut wallet, const TokenSymbol& token, UnscaledAmount amount,
                                      const std::optional<std::string>& action = std::nullopt);
void set_holding(WalletMut wallet, const TokenSymbol& token, UnscaledAmount amount);
std::optional<UnscaledAmount> drop_token(WalletMut wallet, const TokenSymbol& token);
// What transfer_to leaves in the holding of `token`, decided without writing: the new balance (a
// NaN entry stays NaN), or the error transfer_to fails with. With log_transfer_to (transfer_to's
// event), a caller that writes the holding again in the same request folds the credit into that
// one write.
Result<UnscaledAmount, WalletError> balance_after_transfer_to(const Wallet& wallet, const TokenSymbol& token,
                                                              UnscaledAmount amount,
                                                              const std::optional<std::string>& action = std::nullopt);
void log_transfer_to(const TokenSymbol& token, UnscaledAmount amount, const std::optional<std::string>& action);
void mint_erc721(WalletMut wallet, LPTokenUniv3 token);
Result<std::string, WalletError> get_next_token_id(WalletMut wallet, std::string_view token_id,
                                                   std::string_view pool_name);

// ---------------------------------------------------------------------------------------------
// Token metadata from market data, with built-in defaults.

// One row of the market data's token query.
struct TokenInfoRow {
    std::string address;
    std::optional<std::string> name;
    std::optional<std::string> symbol;
    std::uint8_t decimals = 0;
    bool verified = false;
};

// Failure of a token-metadata lookup. Its display text is the message; the cause (when any)
// follows after ": " in the alternate display.
struct TokenMetadataError {
    std::string message;
    std::optional<std::string> cause;
    std::string to_string() const { return message; }
    std::string alternate() const { return cause ? message + ": " + *cause : message; }
};

// The market data's answer for a symbol: a row, no row (nullopt), or an error text. No row and an
// error are treated alike.
using TokenInfoQuery = std::function<Result<std::optional<TokenInfoRow>, std::string>(const TokenSymbol&)>;

// The query used by wallet_token_metadata when none is given; installed by the market-data
// layer. Without one the market data never answers and the defaults apply.
void set_token_info_query(TokenInfoQuery query);

Result<TokenMetadata, TokenMetadataError> wallet_token_metadata(const TokenSymbol& symbol);
Result<TokenMetadata, TokenMetadataError> wallet_token_metadata(const TokenSymbol& symbol, const TokenInfoQuery& query);
Result<TokensMetadata, TokenMetadataError> collect_token_metadata(const std::vector<TokenSymbol>& symbols);
Result<TokensMetadata, TokenMetadataError> collect_token_metadata(const std::vector<TokenSymbol>& symbols,
                                                                  const TokenInfoQuery& query);

// "<display>(unscaled)": how wallet messages show an amount in the smallest unit.
std::string unscaled_display(const Decimal& amount);

}  // namespace orv::sim
