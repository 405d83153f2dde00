// Values of the three fields computed from the simulation's wallets and spot oracle: the market
// spot of a pair (common.market_spot), an agent's holding of one token (agent.all.wallet_holdings)
// and the value of an agent's whole wallet in the numeraire (agent.all.net_position).
//
// A value is a Decimal; NaN is the absent value (a float without decimal form, an overflow, a
// holding without an amount or a price).
#pragma once

#include <cstdint>
#include <optional>
#include <variant>

#include "base/decimal.hpp"
#include "base/result.hpp"
#include "fields/errors.hpp"
#include "fields/simulation_field.hpp"
#include "fields/whitelist.hpp"
#include "sim/agents/address_book.hpp"
#include "sim/clock/simulation_time.hpp"
#include "sim/spot/spot_oracle.hpp"
#include "sim/wallet/wallet.hpp"

namespace orv::fields {

class SimulatorRegistry;

// The prices the evaluation asks for: base in quote at the current time. The spot oracle is the
// one source in a simulation; tests give their own.
class SpotSource {
public:
    virtual Result<double, FieldError> spot(const TokenSymbol& base, const TokenSymbol& quote) const = 0;
    virtual const TokenSymbol& numeraire() const = 0;

protected:
    ~SpotSource() = default;
};

// The spot oracle at one simulation time and block.
class OracleSpotSource final : public SpotSource {
public:
    OracleSpotSource(const sim::SpotOracle& oracle, const sim::SimulationTime& time, std::uint64_t block)
        : oracle_(oracle), time_(time), block_(block) {}
    Result<double, FieldError> spot(const TokenSymbol& base, const TokenSymbol& quote) const override;
    const TokenSymbol& numeraire() const override { return oracle_.numeraire; }

private:
    const sim::SpotOracle& oracle_;
    const sim::SimulationTime& time_;
    std::uint64_t block_;
};

struct CoreFieldContext {
    const Whitelist& common_whitelist;        // market-spot positions refer to it
    const Whitelist& any_protocol_whitelist;  // wallet-holding positions refer to it
    const sim::AddressBook& wallets;
    const SpotSource& spot;
};

// Outcome of evaluating one field.
struct NotBuiltIn {};        // not a market-spot nor an any-protocol field
struct NotComputedHere {};   // total_holding, pnl, total_fees
struct NoWallet {};          // a wallet holding of an agent without wallet
using CoreFieldOutcome = std::variant<NotBuiltIn, NotComputedHere, NoWallet, Decimal>;

// Market spot, wallet holding or net position of `field`. Errors: the oracle's (market spot),
// a held token without metadata (net position), a position outside its whitelist.
Result<CoreFieldOutcome, FieldError> evaluate_core_field(const SimulationField& field, const CoreFieldContext& ctx);

// The whitelists the evaluation needs, found by type among the registry's parsers; a missing
// parser is "AgentAnyProtocolField can only exist if AgentAnyProtocolFieldParser exists" /
// "CommonField can only exist if CommonFieldParser exists".
struct CoreWhitelists {
    const Whitelist* common = nullptr;
    const Whitelist* any_protocol = nullptr;
};
Result<CoreWhitelists, FieldError> core_whitelists(const SimulatorRegistry& registry);

// An agent's wallet: name -> address -> wallet; nullptr when either step fails.
const sim::Wallet* find_wallet(const sim::AddressBook& wallets, const SimpleIdentifier& agent);

// Holding of a token in whole token units: amount / 10^decimals. 0 for a token neither held nor
// known; NaN (absent) for a held token without metadata, an entry without amount, or a failed
// step.
Decimal wallet_holding(const sim::Wallet& wallet, const TokenSymbol& token);

// Value of every holding in the numeraire, summed. NaN (absent) when a holding has no amount,
// cannot be priced, or a step overflows; an error for a priced, held token without metadata.
Result<Decimal, FieldError> net_position(const sim::Wallet& wallet, const SimpleIdentifier& agent,
                                         const SpotSource& spot);

}  // namespace orv::fields
