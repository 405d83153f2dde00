/*
 * Implements the pool's protocol interface and the intake that turns any request payload into a
 * TypedTxRequest. execute_tx looks up the pool state, resolves the request with to_raw_request and
 * hands it to the executor, turning every pool Error into a ContextError. The intake tries three
 * forms in turn: a raw action as carried, a user action converted through a process-wide converter
 * pointer, then the payload re-read from its JSON form. The converter is set with
 * set_user_action_converter, and user actions fail until one is installed.
 */
#include "uniswap_v3/pool/protocol.hpp"

#include <atomic>

#include "log/log.hpp"
#include "sim/errors/debug.hpp"
#include "sim/errors/fault.hpp"
#include "sim/request/payload_decode.hpp"
#include "sim/shared_state/shared_state.hpp"
#include "uniswap_v3/actions/payload.hpp"
#include "uniswap_v3/pool/execute.hpp"

namespace orv::univ3 {
namespace {

constexpr std::string_view kTarget = "uniswap_v3_native::protocol";

// Null until set_user_action_converter is called; being atomic, a store in one thread and a load
// in another do not race on the pointer.
std::atomic<UserActionConverter> g_converter{nullptr};

// Puts whichever alternative the action holds on the heap under its own concrete type, so a later
// payload_as check can recognize it as raw or user.
std::unique_ptr<sim::TxRequestPayload> boxed(UserOrRaw action) {
    return std::visit(
        [](auto&& a) -> std::unique_ptr<sim::TxRequestPayload> {
            return std::make_unique<std::decay_t<decltype(a)>>(std::move(a));
        },
        std::move(action));
}

// The copying form: protocol and source are copied and the raw action is taken as given. Sender
// and order are copied in both overloads.
TypedTxRequest typed(const sim::TxRequest& r, RawUniswapV3Action action) {
    return TypedTxRequest{r.protocol, r.source, r.sender, r.order, std::move(action)};
}
// A request that is consumed gives up its texts and its action instead of sharing them.
TypedTxRequest typed(sim::TxRequest&& r, RawUniswapV3Action action) {
    return TypedTxRequest{std::move(r.protocol), std::move(r.source), r.sender, r.order, std::move(action)};
}

// Steps 1 and 2 of the intake: the payload as it is carried, when the pool knows its type. A
// request passed as an rvalue is consumed.
template <class Request>
std::optional<Result<TypedTxRequest, Error>> known_payload(const UniswapV3& pool, Request&& request,
                                                           const UniswapV3State& state) {
    // With no payload, nothing is known, and reread_raw_request also finds nothing and refuses the
    // request as unparseable.
    if (!request.payload) return std::nullopt;
    if (auto* raw = sim::payload_as<RawUniswapV3Action>(*request.payload)) {
        // An lvalue request copies the raw action out of its payload. An rvalue request moves it
        // and the texts, and the caller must not read that request afterwards.
        if constexpr (std::is_lvalue_reference_v<Request>) return typed(request, *raw);
        else return typed(std::move(request), std::move(*raw));
    }
    if (const auto* user = sim::payload_as<PyUniswapV3Action>(*request.payload)) {
        // The context holds references to the state and sender, so it is only valid for the
        // duration of this conversion call.
        const ConversionContext at{pool.token_decimals(), pool.tick_spacing(), state, request.sender};
        auto raw = user_action_to_raw(*user, at);
        // A conversion failure is returned as a result rather than nothing, so the caller stops
        // here and does not fall through to re-reading the JSON.
        if (!raw) return Result<TypedTxRequest, Error>(std::move(raw).error());
        // Forwarding copies or moves the request's texts as the caller passed it. The user action
        // itself is only read, never moved.
        return typed(std::forward<Request>(request), std::move(*raw));
    }
    return std::nullopt;
}

// Step 3 of the intake: any other payload is read from its JSON form.
Result<TypedTxRequest, Error> reread_raw_request(const UniswapV3& pool, const sim::TxRequest& request,
                                                 const UniswapV3State& state) {
    // The payload read from its JSON form is always one of the two.
    if (request.payload) {
        // Rebuilds the request from the payload's JSON. On success its payload is a boxed raw or
        // user action, so known_payload below recognizes it.
        auto reread = parse_action_payload(request.protocol, request.source, request.sender, request.order,
                                           request.payload->json_value());
        if (!reread) return std::move(reread).error();
        // The freshly built request is a temporary, so it is consumed.
        if (auto known = known_payload(pool, std::move(*reread), state)) return std::move(*known);
    }
    // Reached with no payload, or when the rebuilt request still yields nothing known.
    return Error(request.debug() + " cannot be parsed for protocol " + pool.pool_id().to_string());
}

}  // namespace

std::string UniswapV3::debug() const {
    return sim::debug_record(
        "UniswapV3",
        {{"id", id_.debug()},
         {"token", sim::debug_tuple("Pair", {token_.first.debug(), token_.second.debug()})},
         {"token_decimals", sim::debug_tuple("Pair", {std::to_string(token_decimals_.first),
                                                      std::to_string(token_decimals_.second)})},
         {"fee", std::to_string(fee_)},
         {"tick_spacing", tick_spacing_.to_string()},
         {"max_liquidity_per_tick", max_liquidity_per_tick_.to_string()},
         {"initial_state", initial_state_.debug()}});
}

sim::BoxedProtocolState UniswapV3::initial_state() const { return sim::box_state(initial_state_); }

Result<sim::TxRequest, sim::ContextError> UniswapV3::build_tx_payload(const sim::SharedState&, ArcStr source,
                                                                      const sim::EthAddr& sender,
                                                                      serde::Value args) const {
    // Requests built from arguments always get order 0.0. A reading error is converted to the
    // simulator's error chain.
    auto built = parse_action_payload(id_, std::move(source), sender, 0.0, args);
    if (!built) return Unexpected(to_context_error(built.error()));
    return std::move(built).value();
}

std::vector<sim::UnreadArgument> UniswapV3::unread_arguments(const serde::Value& args) const {
    return unread_action_arguments(args);
}

Result<void, sim::ContextError> UniswapV3::execute_tx(sim::SimulationClock clock, sim::RevertibleSharedState& state,
                                                      sim::TxRequest request) const {
    // One lookup of the state serves the intake (read only) and the execution.
    auto access = state.state_mut<UniswapV3State>(id_);
    // A pool without state under its id is handled as an internal fault, not as a refusal of the
    // request.
    if (!access) sim::internal_fault(sim::kMissingProtocolState);
    // The moved request selects the consuming overload. The intake reads the state through the
    // same access that the execution below then uses.
    auto raw = to_raw_request(*this, std::move(request), access->get());
    if (!raw) return Unexpected(to_context_error(raw.error()));
    ORV_EVENT(log::Level::debug, kTarget, "Execute " + raw->debug());
    auto done = execute_uniswap_v3_transaction(*this, clock, state, *access, *raw);
    if (!done) return Unexpected(to_context_error(done.error()));
    return {};
}

std::string TypedTxRequest::debug() const {
    return sim::debug_record("TypedTxRequest", {{"protocol", protocol.debug()},
                                                {"source", source.debug()},
                                                {"sender", sender.debug()},
                                                {"order", sim::debug_f64(order)},
                                                {"payload", payload.debug()}});
}

Result<void, Error> check_pool_fee(std::uint32_t fee) {
    constexpr std::uint32_t kFeeDenominator = 1'000'000;  // 100 % in pips
    // The fee is in pips. For example, 3000 (0.3 %) passes, while 1,000,000 or more is refused.
    if (fee >= kFeeDenominator) return Error("fee of " + std::to_string(fee) + " pips is 100 % or more");
    return {};
}

Result<void, Error> check_tick_spacing(const I24& tick_spacing) {
    // Both 0 and negative spacings are refused.
    if (tick_spacing < I24(1)) return Error("tick spacing " + tick_spacing.to_string() + " is not positive");
    return {};
}

Result<sim::TxRequest, Error> parse_action_payload(IdentifierOrAddr protocol, ArcStr source, sim::EthAddr sender,
                                                   double order, const serde::Value& payload) {
    auto action = deserialize_user_or_raw(payload);
    // The reading error is wrapped with the payload's compact JSON as its outer context.
    if (!action) return std::move(action).error().context("value: " + sim::compact_json_text(payload));
    return sim::TxRequest(std::move(protocol), std::move(source), sender, order, boxed(std::move(*action)));
}

Result<TypedTxRequest, Error> to_raw_request(const UniswapV3& pool, const sim::TxRequest& request,
                                             const UniswapV3State& state) {
    if (auto known = known_payload(pool, request, state)) return std::move(*known);
    return reread_raw_request(pool, request, state);
}

Result<TypedTxRequest, Error> to_raw_request(const UniswapV3& pool, sim::TxRequest&& request,
                                             const UniswapV3State& state) {
    if (auto known = known_payload(pool, std::move(request), state)) return std::move(*known);
    // known_payload returns nothing only before it moves anything, so the request is still whole
    // when it is re-read here.
    return reread_raw_request(pool, request, state);
}

// A later call replaces the earlier converter. Storing nullptr makes user actions fail again.
void set_user_action_converter(UserActionConverter converter) { g_converter.store(converter); }

Result<RawUniswapV3Action, Error> user_action_to_raw(const PyUniswapV3Action& action, const ConversionContext& at) {
    // The pointer is loaded once, so the one that is checked is the one that is called.
    const UserActionConverter convert = g_converter.load();
    if (!convert) return Error("user actions cannot be converted: no converter is installed");
    return convert(action, at);
}

// The chain must hold at least one message. Its last entry becomes the innermost error, and each
// earlier entry wraps it. For example, {"value: x", "bad tick"} becomes ContextError("value: x",
// ContextError("bad tick")).
sim::ContextError to_context_error(const Error& e) {
    const std::vector<std::string> chain = e.chain();
    sim::ContextError out(chain.back());
    for (auto it = chain.rbegin() + 1; it != chain.rend(); ++it) out = sim::ContextError(*it, std::move(out));
    return out;
}

}  // namespace orv::univ3
