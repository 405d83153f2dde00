// The pool record `UniswapV3`: one simulated pool as a protocol of the simulator (its id, tokens,
// fee, spacing, per-tick liquidity limit and the state every simulation starts from), and the
// intake that turns a request's payload into the raw action the executor runs.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/eth_address.hpp"
#include "base/result.hpp"
#include "lang/simulation_types.hpp"
#include "sim/shared_state/protocol.hpp"
#include "uniswap_v3/actions/raw_action.hpp"
#include "uniswap_v3/actions/user_action.hpp"
#include "uniswap_v3/math/error.hpp"
#include "uniswap_v3/pool/state.hpp"

namespace orv::univ3 {

// The pool is also the observable of its metrics (its fields, their parsers, their values).
class UniswapV3 final : public sim::Protocol, public lang::Observable {
public:
    static constexpr std::string_view kTypeName = "UniswapV3Native";

    UniswapV3(IdentifierOrAddr id, Pair<TokenSymbol> token, Pair<std::uint8_t> token_decimals, std::uint32_t fee,
              I24 tick_spacing, U128 max_liquidity_per_tick, UniswapV3State initial_state)
        : id_(std::move(id)),
          token_(std::move(token)),
          token_decimals_(token_decimals),
          fee_(fee),
          tick_spacing_(tick_spacing),
          max_liquidity_per_tick_(max_liquidity_per_tick),
          initial_state_(std::move(initial_state)) {}

    const IdentifierOrAddr& pool_id() const { return id_; }
    const Pair<TokenSymbol>& token() const { return token_; }
    const Pair<std::uint8_t>& token_decimals() const { return token_decimals_; }
    std::uint32_t fee() const { return fee_; }  // hundredths of a basis point (3000 = 0.3 %)
    const I24& tick_spacing() const { return tick_spacing_; }
    const U128& max_liquidity_per_tick() const { return max_liquidity_per_tick_; }
    // The state the pool starts every simulation from; never changed.
    const UniswapV3State& initial_pool_state() const { return initial_state_; }

    // ---- the protocol interface ----
    std::unique_ptr<sim::Protocol> clone() const override { return std::make_unique<UniswapV3>(*this); }
    // UniswapV3 { id: .., token: Pair(..), .., initial_state: UniswapV3State { .. } }
    std::string debug() const override;
    IdentifierOrAddr id() const override { return id_; }
    sim::BoxedProtocolState initial_state() const override;
    // A request with order 0 from a JSON payload (a raw or a user action).
    Result<sim::TxRequest, sim::ContextError> build_tx_payload(const sim::SharedState& state, ArcStr source,
                                                               const sim::EthAddr& sender,
                                                               serde::Value args) const override;
    // The keys of the payload object and of its "args" that the action readers pass over.
    std::vector<sim::UnreadArgument> unread_arguments(const serde::Value& args) const override;
    Result<void, sim::ContextError> execute_tx(sim::SimulationClock clock, sim::RevertibleSharedState& state,
                                               sim::TxRequest request) const override;
    std::string_view type_name() const override { return kTypeName; }
    const sim::ObservableBase* observable() const override { return this; }

    // ---- the observable interface (metrics/observable.hpp) ----
    Result<void, sim::ContextError> register_parameters(lang::Parameters& parameters) const override;
    Result<lang::ObservableDescription, sim::ContextError> describe(
        const lang::SealedParameters& parameters) const override;
    Result<lang::Observations, sim::ContextError> observe(const lang::FieldSet* fields, const sim::SimulationClock& clock,
                                                          const sim::RefSharedState& state,
                                                          const lang::SealedParameters& parameters) const override;
    // The record "UniswapV3" {id, token, token_decimals, fee, tick_spacing, max_liquidity_per_tick,
    // initial_state} (protocol_serde.hpp).
    serde::Status write_content(serde::Writer& w) const override;

private:
    friend struct UniswapV3Forms;

    IdentifierOrAddr id_;
    Pair<TokenSymbol> token_;
    Pair<std::uint8_t> token_decimals_;
    std::uint32_t fee_;
    I24 tick_spacing_;
    U128 max_liquidity_per_tick_;
    UniswapV3State initial_state_;
};

// The rules every pool keeps, whether set up or read back, each refusal naming the value: a fee
// below 100 % (the swap step divides by what remains of 100 %) and a tick spacing of at least 1
// (the tick map and bitmap are indexed by multiples of it).
Result<void, Error> check_pool_fee(std::uint32_t fee);
Result<void, Error> check_tick_spacing(const I24& tick_spacing);

// A request whose payload is a raw action.
struct TypedTxRequest {
    IdentifierOrAddr protocol;
    ArcStr source;
    sim::EthAddr sender;
    double order = 0.0;
    RawUniswapV3Action payload;

    // TypedTxRequest { protocol: .., source: .., sender: .., order: .., payload: RawSwap(..) }
    std::string debug() const;
};

// The request built from a payload JSON value: a raw or a user action, as read. Refused with
// "value: " + the payload's compact JSON over the reading error.
Result<sim::TxRequest, Error> parse_action_payload(IdentifierOrAddr protocol, ArcStr source, sim::EthAddr sender,
                                                   double order, const serde::Value& payload);

// The request's action as a raw action, resolved against the pool state as it is now: a raw
// action as carried, a user action converted, any other payload read from its JSON form.
Result<TypedTxRequest, Error> to_raw_request(const UniswapV3& pool, const sim::TxRequest& request,
                                             const UniswapV3State& state);
// The same for a request that is consumed: a raw action and the texts move instead of being copied.
Result<TypedTxRequest, Error> to_raw_request(const UniswapV3& pool, sim::TxRequest&& request,
                                             const UniswapV3State& state);

// What a user action is resolved with.
struct ConversionContext {
    Pair<std::uint8_t> token_decimals;
    I24 tick_spacing;
    const UniswapV3State& state;
    const sim::EthAddr& sender;
};
using UserActionConverter = Result<RawUniswapV3Action, Error> (*)(const PyUniswapV3Action&, const ConversionContext&);

// The conversion of user actions into raw actions (amounts into liquidity, prices into ticks),
// installed by the pool-data helpers that provide it. Without one, a user action fails its
// request with "user actions cannot be converted: no converter is installed".
void set_user_action_converter(UserActionConverter converter);
Result<RawUniswapV3Action, Error> user_action_to_raw(const PyUniswapV3Action& action, const ConversionContext& at);

// The pool's error as the simulator's error, contexts outermost first.
sim::ContextError to_context_error(const Error& e);

}  // namespace orv::univ3
