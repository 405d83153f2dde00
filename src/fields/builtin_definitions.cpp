// The two built-in protocol definitions, kept as the YAML documents they are read from.
#include "fields/protocol_documents.hpp"

namespace orv::fields {

namespace {

// A position's label is required wherever the pool's agent parser requires it ("liquidity",
// "lower_bound_price", "upper_bound_price"), so that this document and the parser agree.
constexpr std::string_view kUniswapV3Definition = R"(name: UniswapV3
components:
  - Whitelist<Token>
protocol_metrics:
  - symbol: dex_spot
    name: DEX Spot
    doc: Price of token0 in units of token1
  - symbol: liquidity
    name: Current Tick Liquidity
    doc: Liquidity parameter in the pool for the current tick
  - symbol: total_volume_numeraire
    name: Total Volume
    doc: Total volume of swaps in the pool in units of the user numéraire
  - symbol: total_volume
    name: Total Token Volume
    doc: Total volume of swaps in the pool for the token0 or token1
    parameters:
      - name: token
        type: Token
        optional_name: true
  - symbol: total_holdings
    name: Total Token Holdings
    doc: Total holdings of token0 or token1 in the pool
    parameters:
      - name: token
        type: Token
        optional_name: true
  - symbol: total_fees
    name: Total Token Fees
    doc: Total fees of token0, token1 or numeraire (if omitted) in the pool
    parameters:
      - name: token
        type: Option<Token>
        optional_name: true
  - symbol: total_value_locked
    name: Total Value Locked
    doc: Total value locked in the pool in units of the user numéraire
  - symbol: current_tick
    name: Current Tick
    doc: Current tick of the pool
agent_metrics:
  - symbol: active_liquidity
    name: Position Active Liquidity
    doc: Position active liquidity in the pool for the current tick
    parameters:
      - name: position
        type: Option<String>
  - symbol: liquidity
    name: Position Liquidity
    doc: Position liquidity in the pool
    parameters:
      - name: position
        type: String
  - symbol: token_amount
    name: User Token Amount
    doc: User actual amount of token0 or token1 in the pool (on the position if provided)
    parameters:
      - name: token
        type: Token
        optional_name: true
      - name: position
        type: Option<String>
  - symbol: net_position
    name: User Position Value
    doc: Shows the value of the agent's position in the pool, in units of numeraire.
    parameters:
      - name: position
        type: Option<String>
  - symbol: total_fees
    name: Total fees
    doc: Total fees collected or not by the position or the portfolio
      in units of the user numéraire
    parameters:
      - name: position
        type: Option<String>
  - symbol: fees_not_collected
    name: Total fees not collected
    doc: Total fees not collected
    parameters:
      - name: token
        type: Option<Token>
        optional_name: true
      - name: position
        type: Option<String>
  - symbol: fees_collected
    name: total fees collected
    doc: Total fees collected
    parameters:
      - name: token
        type: Option<Token>
        optional_name: true
      - name: position
        type: Option<String>
  - symbol: abs_impermanent_loss
    name: Absolute Impermanent Loss
    doc: Impermanent loss in units of the user numéraire
      for the position or the total portfolio
    parameters:
      - name: position
        type: Option<String>
  - symbol: perc_impermanent_loss
    name: Relative Impermanent Loss
    doc: Impermanent loss in percentage points for the position or the total portfolio
    parameters:
      - name: position
        type: Option<String>
  - symbol: static_ptf_value
    name: Static Portfolio Value
    doc: Value of the static portfolio in units of the user numéraire
      for the position or the total portfolio
    parameters:
      - name: position
        type: Option<String>
  - symbol: permanent_loss
    name: Permanent/Realized Loss
    doc: Permanent/Realized loss in units of the user numéraire for the position
    parameters:
      - name: position
        type: Option<String>
  - symbol: loss_versus_rebalancing
    name: Loss Versus Rebalancing
    doc: Loss versus rebalancing in units of the user numéraire
      for the position or the portfolio
    parameters:
      - name: position
        type: Option<String>
  - symbol: total_fees_relative_to_lvr
    name: Total Fees To LVR
    doc: Total accumulated fees as a percentage of the LVR for the position or the portfolio
    parameters:
      - name: position
        type: Option<String>
  - symbol: lower_bound_price
    name: Position Lower Bound
    doc: Lower bound of the position
    parameters:
      - name: position
        type: String
  - symbol: upper_bound_price
    name: Position Relative Upper Bound pct
    doc: Upper bound of the position
    parameters:
      - name: position
        type: String
)";

// The CompoundV2 document uses a YAML anchor. `&token` names the parameter list of
// borrow_rate_apr: one parameter, token, of type Token, whose name may be omitted. Each `*token`
// alias reuses that same list, so every metric carrying the alias takes exactly that parameter.
// Metrics with no parameters key, such as debt_collateral_ratio or total_debt, take none. The
// singleton value compound_v2 is the text builtin_compound_v2_protocol uses as the protocol name,
// and the single Whitelist<Token> component is what its token list fills.
constexpr std::string_view kCompoundV2Definition = R"(name: CompoundV2
singleton: compound_v2
components:
  - Whitelist<Token>
protocol_metrics:
  - symbol: borrow_rate_apr
    name: Borrow APR
    doc: The Borrow APR prevailing in the Market
    parameters: &token
      - name: token
        type: Token
        optional_name: true
  - symbol: supply_rate_apr
    name: Supply APR
    doc: The Supply APR prevailing in the Market
    parameters: *token
  - symbol: utilisation_ratio
    name: Utilisation Ratio
    doc: The underlying utilisation ratio
    parameters: *token
  - symbol: total_cash
    name: Total Cash
    doc: Total cash amount in the cToken contract
    parameters: *token
  - symbol: total_borrow
    name: Total Borrow
    doc: The total amount of token borrowed in the market
    parameters: *token
  - symbol: total_reserves
    name: Total Reserves
    doc: The total amount of token in the protocol reserves
    parameters: *token
  - symbol: total_supply
    name: Total Supply
    doc: The total cToken supply
    parameters: *token
  - symbol: borrowed
    name: Borrow Amounts
    doc: Amount of borrowed tokens in the block during borrow transactions
    parameters: *token
  - symbol: repaid
    name: Repaid Amounts
    doc: Amount of repaid tokens in the block during repay transactions
    parameters: *token
  - symbol: deposited
    name: Minted Amounts
    doc: Amount of deposited tokens in the block (by mint transactions)
    parameters: *token
  - symbol: redeemed
    name: Redeemed Amounts
    doc: Amount of redeemed tokens in the block (by redeem transactions)
    parameters: *token
  - symbol: seized
    name: Seized Amounts
    doc: Amount of seized tokens in the block
    parameters: *token
agent_metrics:
  - symbol: current_debt
    name: Current Debt
    doc: Current value, in token units, of the agent debt in the specific market
    parameters: *token
  - symbol: current_collateral
    name: Current Collateral
    doc: Current value, in token units, of the agent collateral in the specific market
    parameters: *token
  - symbol: cumulated_collateral_interests
    name: Cumulated Collateral Interests
    doc: The cumulated amount of collateral interests generated in the specific market
    parameters: *token
  - symbol: cumulated_debt_interests
    name: Cumulated Debt Interests
    doc: The cumulated amount of debt interests generated in the specific market
    parameters: *token
  - symbol: debt_collateral_ratio
    name: Debt Collateral Ratio
    doc: The ratio between the total debt value of the agent and her total collateral value
  - symbol: liquidation_threshold
    name: Liquidation Threshold
    doc: The largest allowed value for debt_collateral_ratio before the position becomes liquidatable
  - symbol: total_debt
    name: Total Debt
    doc: Total value, in numeraire units, of the agent debt in Compound V2
  - symbol: total_collateral
    name: Total Collateral
    doc: Total value, in numeraire units, of the agent collateral in Compound V2
  - symbol: total_cumulated_collateral_interests
    name: Total Cumulated Collateral Interests
    doc: The total amount, in numeraire units, of the collateral interests generated by the agent strategy
  - symbol: total_cumulated_debt_interests
    name: Total Cumulated Debt Interests
    doc: The total amount, in numeraire units, of the debt interests generated by the agent strategy
  - symbol: net_position
    name: Position value
    doc: Shows the net value of the agent's position in units of numeraire.
  - symbol: total_fees
    name: Total Fees
    doc: The result of (Total Cumulated collateral interests - Total Cumulated debt interests)
)";

// Shared by both definition getters to read one YAML document into a parser config. On failure,
// the reader's error survives only as a Message cause under an error whose text is the context, so
// the caller sees which built-in document failed first and why second.
Result<ProtocolParserConfig, FieldError> builtin(std::string_view text, std::string_view context) {
    auto d = read_protocol_definition_yaml(text);
    // to_string() flattens the reader's error into text, so the cause keeps its wording but not
    // its kind.
    if (!d) return FieldError::with_cause(FieldError::Kind::Message, std::string(context), FieldError::message(d.error().to_string()));
    return std::move(d).value();
}

// Turns token symbols into the list value that fills a Whitelist<Token> component, keeping their
// order: {token0, token1} gives a two-element array with token0 first. The vector is taken by
// value so each string can be moved into the array. An empty vector gives an empty array.
serde::Value token_list(std::vector<std::string> tokens) {
    serde::Array out;
    out.reserve(tokens.size());
    for (auto& t : tokens) out.emplace_back(std::move(t));
    return out;
}

}  // namespace

// The raw document texts, for callers that need the YAML itself rather than the parsed config.
// They view the constants above, which have static storage, so the views stay valid for the whole
// program.
std::string_view uniswap_v3_definition_text() { return kUniswapV3Definition; }
std::string_view compound_v2_definition_text() { return kCompoundV2Definition; }

// Parses the document anew on each call; nothing is cached, so each caller gets its own config and
// each call pays for a YAML read.
Result<ProtocolParserConfig, FieldError> builtin_uniswap_v3_definition() {
    return builtin(kUniswapV3Definition, "Failed to parse uniswap_v3 metric name config");
}

// Same as the Uniswap getter; only the document and the context text differ.
Result<ProtocolParserConfig, FieldError> builtin_compound_v2_definition() {
    return builtin(kCompoundV2Definition, "Failed to parse compound_v2 metric name config");
}

// Builds a pool from three parts: the parsed definition, the caller's name, and one component
// value per entry in the document's components list. The document lists only Whitelist<Token>, so
// exactly one value goes in: the two-token list, with token0 at position 0 and token1 at 1. That
// is the order the metric docs refer to as token0 and token1. The name comes from the caller here,
// while Compound's is fixed.
Result<BuiltinProtocol, FieldError> builtin_uniswap_v3_protocol(std::string_view name, std::string_view token0,
                                                                std::string_view token1) {
    auto d = ORV_TRY(builtin_uniswap_v3_definition());
    std::vector<serde::Value> components;
    // The document declares one component, so this vector gets one entry, the list of both tokens.
    components.push_back(token_list({std::string(token0), std::string(token1)}));
    // d and components are moved into the result, and the name view is copied into an owned
    // string.
    return BuiltinProtocol{std::move(d), std::string(name), std::move(components)};
}

// Compound takes any number of tokens, kept in the caller's order, as its single Whitelist<Token>
// component. The name is fixed to compound_v2, the same text as the document's singleton key.
Result<BuiltinProtocol, FieldError> builtin_compound_v2_protocol(std::vector<std::string> tokens) {
    auto d = ORV_TRY(builtin_compound_v2_definition());
    std::vector<serde::Value> components;
    // The vector is moved into token_list's by-value parameter, so the strings are handed on
    // rather than copied.
    components.push_back(token_list(std::move(tokens)));
    return BuiltinProtocol{std::move(d), "compound_v2", std::move(components)};
}

}  // namespace orv::fields
