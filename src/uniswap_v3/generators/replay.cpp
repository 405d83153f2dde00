/*
 * Turns one recorded pool-call row into a `ReplayedCall`, then into a request. `replay_call`
 * parses the row's name and data into a pool call. It takes the call's recipient as the sender, or
 * the unknown-sender address when there is none. It then visits the call with `ToRawAction`, which
 * wraps the recorded integers unchanged into the matching raw action. `add_replayed_request` later
 * builds the `TxRequest` in place from that action.
 */
#include "uniswap_v3/generators/replay.hpp"

#include <memory>

#include "sim/agents/address_book.hpp"
#include "uniswap_v3/actions/pool_call.hpp"
#include "uniswap_v3/actions/raw_action.hpp"

namespace orv::univ3 {
namespace {

// A Json-kind error whose debug form wraps the text. For example, text "x" gives the debug string
// Error("x").
sim::SimulatorError serde_error(std::string text) {
    std::string debug = "Error(\"" + text + "\")";
    return sim::SimulatorError::json(sim::ForeignError::text(std::move(text), std::move(debug)));
}

// Wraps both bounds as 24-bit simulator integers, in the order the call recorded them.
PrefixTick prefix_tick(const I24& lower, const I24& upper) {
    return PrefixTick{config::SimInt<24>{lower}, config::SimInt<24>{upper}};
}

// Holds only a reference to the sender. `replay_call` keeps `from` alive for the whole visit.
struct ToRawAction {
    const sim::EthAddr& from;

    Result<RawAction, sim::SimulatorError> operator()(const PoolCallMint& c) const {
        // The trailing braces give the mint an empty data payload.
        return RawAction(RawMint{from, prefix_tick(c.tickLower, c.tickUpper), config::SimUint<128>{c.amount}, {}});
    }
    Result<RawAction, sim::SimulatorError> operator()(const PoolCallBurn& c) const {
        return RawAction(RawBurn{from, prefix_tick(c.tickLower, c.tickUpper), config::SimUint<128>{c.amount}});
    }
    Result<RawAction, sim::SimulatorError> operator()(const PoolCallSwap& c) const {
        // The pool function's limit has 160 bits; a recorded value beyond them is no limit the
        // pool could have been given, and cutting it would replay another swap.
        const auto limit = checked_cast<U160>(c.sqrtPriceLimitX96);
        if (!limit) return Unexpected(serde_error("sqrtPriceLimitX96 " + c.sqrtPriceLimitX96.to_string() +
                                                  " does not fit 160 bits"));
        return RawAction(RawSwap{from, c.zeroForOne, config::SimInt<256>{c.amountSpecified},
                                 config::SimUint<160>{*limit}});
    }
    Result<RawAction, sim::SimulatorError> operator()(const PoolCallCollect& c) const {
        return RawAction(RawCollect{from, prefix_tick(c.tickLower, c.tickUpper),
                                    AmountRequested{config::SimUint<128>{c.amount0Requested},
                                                    config::SimUint<128>{c.amount1Requested}}});
    }
};

std::optional<sim::EthAddr> recipient_of(const UniswapV3PoolCall& call) {
    // Every call alternative has a `recipient`. When it is empty, `replay_call` falls back to
    // `unknown_sender`.
    return std::visit([](const auto& c) { return c.recipient; }, call);
}

}  // namespace

const sim::EthAddr& unknown_sender() {
    // Derived once from the label and shared by every call without a recipient.
    static const sim::EthAddr address = sim::address_from_name("--unknown--");
    return address;
}

ArcStr replay_source(const sim::EthAddr& pool) { return ArcStr(pool.to_lower_hex()); }

Result<ReplayedCall, sim::SimulatorError> replay_call(const sim::UniswapV3PoolCallRow& row) {
    // Read as {"name": call_name, "data": data} reads, without copying the arguments into it.
    auto call = pool_call_from_parts(row.call_name, row.data);
    if (!call) return Unexpected(serde_error(call.error().to_string()));

    // `from` is a local copy, so the reference inside `ToRawAction` stays valid while the visit
    // runs.
    const sim::EthAddr from = recipient_of(*call).value_or(unknown_sender());
    auto action = std::visit(ToRawAction{from}, *call);
    // Only the swap alternative can fail here, when its price limit is wider than 160 bits.
    if (!action) return Unexpected(std::move(action).error());
    return ReplayedCall{row.block_number, row.trace_index, from, std::move(*action)};
}

void add_replayed_request(std::vector<sim::TxRequest>& out, ReplayedCall&& call, const IdentifierOrAddr& protocol,
                          const ArcStr& source) {
    // The raw action is moved into a heap payload allocated on the calling thread. The request
    // gets order 0.0.
    out.emplace_back(protocol, source, call.sender, 0.0, std::make_unique<RawUniswapV3Action>(std::move(call.action)));
}

}  // namespace orv::univ3
