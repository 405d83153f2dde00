/*
 * Computes the built-in field values from wallets and spot prices. evaluate_core_field sorts a
 * SimulationField into market spot, wallet holding or net position, turning whitelist positions
 * into symbols and asking a SpotSource for prices. core_whitelists supplies those whitelists from
 * the registry's parsers, and find_wallet resolves an agent to its wallet. wallet_holding and
 * net_position scale raw amounts by the token's decimals. An absent value travels as a NaN Decimal
 * rather than as an error.
 */
#include "fields/values.hpp"

#include <algorithm>
#include <vector>

#include "fields/builtin_parsers.hpp"
#include "fields/registry.hpp"

namespace orv::fields {

Result<double, FieldError> OracleSpotSource::spot(const TokenSymbol& base, const TokenSymbol& quote) const {
    auto v = oracle_.get_spot(base, quote, time_, block_);
    // The oracle's failure text is kept inside a value error, and evaluate_core_field passes it on
    // unchanged for market spot.
    if (!v) return FieldError::value_error(v.error().to_string());
    return *v;
}

Result<CoreWhitelists, FieldError> core_whitelists(const SimulatorRegistry& registry) {
    // The any-protocol parser is looked up first, so when both parsers are missing its message is
    // the one returned. The pointers returned refer into the registry's parsers, so the registry
    // must outlive the CoreWhitelists.
    const auto* any = find_parser<AgentAnyProtocolFieldParser>(registry);
    if (!any) return FieldError::message("AgentAnyProtocolField can only exist if AgentAnyProtocolFieldParser exists");
    const auto* common = find_parser<CommonFieldParser>(registry);
    if (!common) return FieldError::message("CommonField can only exist if CommonFieldParser exists");
    return CoreWhitelists{&common->whitelist, &any->whitelist};
}

const sim::Wallet* find_wallet(const sim::AddressBook& wallets, const SimpleIdentifier& agent) {
    const auto address = wallets.address_of(agent);
    // A name without an address and an address without a wallet both give nullptr; the callers
    // choose NoWallet for a holding and zero for a net position.
    return address ? wallets.wallet_of(*address) : nullptr;
}

namespace {

// amount / 10^decimals, exactly where the scale allows; NaN when a step fails.
Decimal whole_tokens(const Decimal& amount, std::uint8_t decimals) {
    // A NaN amount is returned at once, before its scale or mantissa is read.
    if (amount.is_nan()) return Decimal::nan();
    // Dividing by 10^decimals here only raises the scale, so nothing is rounded: mantissa 1500 at
    // scale 0 with 18 decimals becomes 1500 at scale 18, that is 0.0000000000000015.
    if (amount.scale() + decimals <= Decimal::kMaxScale)
        return Decimal::from_mantissa(amount.mantissa(), amount.scale() + decimals, amount.is_sign_negative());
    // Only when the combined scale passes kMaxScale is there a real division, which may round; an
    // unrepresentable power gives NaN.
    const Decimal power = Decimal::ten().powi(decimals);
    if (power.is_nan()) return Decimal::nan();
    return amount / power;
}

FieldError outside_whitelist(std::string_view field, WhitelistIndex i) {
    return FieldError::value_error("Token position " + std::to_string(i.index) + " of " + std::string(field) +
                                   " lies outside the whitelist");
}

}  // namespace

Decimal wallet_holding(const sim::Wallet& wallet, const TokenSymbol& token) {
    const auto held = wallet.holdings.find(token);
    // A token that is not held counts as amount zero, so a token neither held nor described yields
    // 0.
    const Decimal amount = held == wallet.holdings.end() ? Decimal::zero() : held->second.inner;
    const auto meta = wallet.tokens_metadata.find(token);
    if (meta == wallet.tokens_metadata.end()) {
        // Without decimals a held amount has no size in token units: absent, not 0.
        return amount.is_zero() ? Decimal::zero() : Decimal::nan();
    }
    // This result passes through a double, so it has double precision, unlike the scale-only path
    // of whole_tokens.
    return Decimal::from_f64(unscaled_to_f64(amount, meta->second.decimals));
}

Result<Decimal, FieldError> net_position(const sim::Wallet& wallet, const SimpleIdentifier& agent,
                                         const SpotSource& spot) {
    // Visited in symbol order, so that the token named by an error is the same in every run.
    std::vector<const sim::Holdings::value_type*> holdings;
    holdings.reserve(wallet.holdings.size());
    for (const auto& h : wallet.holdings) holdings.push_back(&h);
    // The holdings are sorted through pointers, so the wallet itself is left unchanged.
    std::sort(holdings.begin(), holdings.end(), [](const auto* a, const auto* b) { return a->first < b->first; });

    Decimal total = Decimal::zero();
    bool absent = false;
    for (const auto* h : holdings) {
        const TokenSymbol& token = h->first;
        const Decimal& amount = h->second.inner;
        const auto meta = wallet.tokens_metadata.find(token);
        // Every token is priced against the numeraire, the numeraire itself included.
        auto price = spot.spot(token, spot.numeraire());
        if (!price) {
            // A holding that cannot be priced leaves the total unknown, unless there is nothing of it.
            if (!amount.is_zero()) absent = true;
            continue;
        }
        // The metadata check comes after pricing but before the absent test. An unpriced token
        // without metadata is therefore only absent, while a priced one is an error even after the
        // total became unknown.
        if (meta == wallet.tokens_metadata.end())
            return FieldError::value_error("Token " + token.to_string() + " metadata not initialized in agent " +
                                           agent.to_string() + " wallet [cf issue #555]");
        // Once the total is unknown, the loop goes on only so that a later metadata error is still
        // reported.
        if (absent) continue;
        // For example, 2500000 held with 6 decimals is 2.5 tokens; at a price of 2000 it adds
        // 5000.
        const Decimal value = whole_tokens(amount, meta->second.decimals) * Decimal::from_f64(*price);
        total = value.is_nan() ? Decimal::nan() : total + value;
        // A NaN value or a sum that overflows to NaN makes the total absent.
        if (total.is_nan()) absent = true;
    }
    return absent ? Decimal::nan() : total;
}

Result<CoreFieldOutcome, FieldError> evaluate_core_field(const SimulationField& field, const CoreFieldContext& ctx) {
    if (const auto* pf = std::get_if<ProtocolField>(&field.variant())) {
        if (const auto* common = pf->field.as<CommonField>()) {
            // Both positions refer to the common whitelist, and the base is checked first, so its
            // error wins.
            const TokenSymbol* base = ctx.common_whitelist.at(common->pair.base);
            if (!base) return outside_whitelist("market_spot", common->pair.base);
            const TokenSymbol* quote = ctx.common_whitelist.at(common->pair.quote);
            if (!quote) return outside_whitelist("market_spot", common->pair.quote);
            auto price = ctx.spot.spot(*base, *quote);
            if (!price) return std::move(price).error();
            return CoreFieldOutcome(Decimal::from_f64(*price));
        }
        return CoreFieldOutcome(NotBuiltIn{});
    }
    const auto* af = std::get_if<AgentProtocolField>(&field.variant());
    const auto* any = af ? af->field.as<AgentAnyProtocolField>() : nullptr;
    // An agent field of any other type is NotBuiltIn, like a non-agent field.
    if (!any) return CoreFieldOutcome(NotBuiltIn{});
    using V = AgentAnyProtocolField::Variant;
    switch (any->variant) {
        case V::WalletHoldings: {
            const sim::Wallet* wallet = find_wallet(ctx.wallets, af->agent);
            // The wallet is looked up before the token position, so a missing wallet hides a bad
            // position.
            if (!wallet) return CoreFieldOutcome(NoWallet{});
            const TokenSymbol* token = ctx.any_protocol_whitelist.at(any->token);
            if (!token) return outside_whitelist("wallet_holdings", any->token);
            return CoreFieldOutcome(wallet_holding(*wallet, *token));
        }
        case V::NetPosition: {
            const sim::Wallet* wallet = find_wallet(ctx.wallets, af->agent);
            // An agent without a wallet has a net position of zero, not NoWallet.
            if (!wallet) return CoreFieldOutcome(Decimal::zero());
            return CoreFieldOutcome(ORV_TRY(net_position(*wallet, af->agent, ctx.spot)));
        }
        default: return CoreFieldOutcome(NotComputedHere{});
    }
}

}  // namespace orv::fields
