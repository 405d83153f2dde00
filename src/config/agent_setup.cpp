/*
 * Holds the non-template steps of building run-time agents from configuration. They collect an
 * agent's events with their blocks and repeat intervals, register its wallet in the address book,
 * and build one action's transaction request. The header's templates call them per agent and stop
 * at the first error.
 */
#include "config/agent_setup.hpp"

#include <string>
#include <unordered_map>
#include <variant>

namespace orv::config {
namespace {

template <class Body>
const Body& event_body(const std::variant<TimestampEvent<Body>, BlockNumberEvent<Body>>& event) {
    // Both event variants carry a body member, so one visitor returns a reference into the
    // variant, valid for as long as the agent lives.
    return std::visit([](const auto& e) -> const Body& { return e.body; }, event);
}

sim::ContextError metadata_error(const sim::TokenMetadataError& e) {
    // A cause, when present, is kept as a nested error under the message.
    return e.cause ? sim::ContextError(e.message, sim::ContextError(*e.cause)) : sim::ContextError(e.message);
}

}  // namespace

Result<std::vector<ConfiguredEvent>, sim::ContextError> configured_events(const Agent& agent,
                                                                          const sim::SimulationTime& time) {
    std::vector<ConfiguredEvent> out;
    for (const TimedEvent& e : agent.strategy.timed_events) {
        const TimedEventBody& body = event_body(e);
        // Timed events get no repeat. The actions pointer points into the agent's configuration,
        // so that configuration must outlive the returned list.
        out.push_back({body.name, event_block(e, time), std::nullopt, &body.actions});
    }
    for (const ContinuousEvent& e : agent.strategy.continuous_events) {
        const ContinuousEventBody& body = event_body(e);
        // The configuration check refuses it too; an event due again at the block it ran in
        // would keep the run at that block for ever.
        if (body.frequency == 0) {
            return Unexpected(sim::ContextError("Event " + body.name.to_string() + " of agent " +
                                                agent.name.to_string() + " repeats every 0 blocks"));
        }
        out.push_back({body.name, event_block(e, time), body.frequency, &body.actions});
    }
    return out;
}

Result<sim::EthAddr, sim::ContextError> register_agent_wallet(const Agent& agent, sim::AddressBook& book) {
    std::unordered_map<TokenSymbol, sim::ScaledAmount> holdings;
    std::vector<TokenSymbol> symbols;
    for (const auto& [token, balance] : agent.wallet) {
        // If a token appears twice, insert_or_assign keeps the last balance, while symbols still
        // lists the token each time.
        holdings.insert_or_assign(token, sim::ScaledAmount{balance.value});
        symbols.push_back(token);
    }
    auto metadata = sim::collect_token_metadata(symbols);
    if (!metadata) return Unexpected(metadata_error(metadata.error()));
    auto address = sim::address_book_register(
        book, agent.name, sim::Wallet::create(holdings, std::move(*metadata), {}, agent.name));
    // Registration errors are turned into text, so their type is lost.
    if (!address) return Unexpected(sim::ContextError(address.error().to_string()));
    return *address;
}

Result<sim::TxRequest, sim::ContextError> configured_action_request(const sim::SharedState& state, const Agent& agent,
                                                               const ArcStr& event, const Action& action,
                                                               const sim::EthAddr& sender) {
    // The agent, event and action names go to action_source, while the protocol id and the
    // arguments pass through unchanged.
    return sim::build_action_request(state, sim::action_source(agent.name.as_str(), event.str(), action.action_name.as_str()),
                                     sender, action.protocol_id, action.arguments);
}

}  // namespace orv::config
