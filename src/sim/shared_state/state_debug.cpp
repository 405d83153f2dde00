#include "sim/shared_state/state_debug.hpp"

#include <vector>

#include "sim/errors/debug.hpp"
#include "sim/shared_state/builder_state.hpp"

namespace orv::sim {

namespace {

std::string protocol_states_debug(const ProtocolStates& states) {
    return debug_map(
        states, [](const IdentifierOrAddr& id) { return id.debug(); },
        [](const BoxedProtocolState& s) { return s ? s->debug() : std::string("None"); });
}

std::string protocols_debug(const Protocols& protocols) {
    return debug_map(
        protocols, [](const IdentifierOrAddr& id) { return id.debug(); },
        [](const BoxedProtocol& p) { return p ? p->debug() : std::string("None"); });
}

std::string parameters_debug(const RunParameters* parameters) {
    return parameters ? "Some(RunParameters)" : "None";
}

std::string symbols_debug(const std::vector<TokenSymbol>& symbols) {
    std::vector<std::string> items;
    items.reserve(symbols.size());
    for (const auto& s : symbols) items.push_back(s.debug());
    return debug_list(items);
}

std::string execution_mode_debug(ExecutionMode mode) {
    return mode == ExecutionMode::Simulation ? "Simulation" : "Backtest";
}

std::string spot_source_debug(const SpotSource& source) {
    if (const auto* c = std::get_if<CustomSpotOracle>(&source)) {
        std::vector<std::string> points;
        points.reserve(c->spots_data.size());
        for (const auto& [t, p] : c->spots_data) points.push_back(debug_tuple("", {std::to_string(t), debug_f64(p)}));
        return debug_record("CustomSpotOracle", {{"tokens", c->tokens.debug()}, {"spots_data", debug_list(points)}});
    }
    if (const auto* h = std::get_if<HistoricalSpotOracle>(&source)) {
        return debug_record("HistoricalSpotOracle", {{"tokens", h->info.tokens.debug()},
                                                     {"pool_address", h->info.pool_address.debug()},
                                                     {"rates", std::to_string(h->rates.size())}});
    }
    return debug_record("StochasticSpotOracle", {{"tokens", source_pair(source).debug()}});
}

// The parts of the shared state every view shows, in the views' member order.
template <class View>
std::string view_debug(std::string_view name, const View& s, const AddressBook& book, const ProtocolStates& states,
                       const RunParameters* parameters) {
    return debug_record(name, {{"address_book", address_book_debug(book)},
                               {"protocol_states", protocol_states_debug(states)},
                               {"protocols", protocols_debug(s.protocols)},
                               {"runtime", "StateRuntime"},
                               {"ledra_client", ledra_client_debug(s.ledra_client)},
                               {"parameters", parameters_debug(parameters)},
                               {"spot_oracle", spot_oracle_debug(s.spot_oracle)}});
}

}  // namespace

std::string ledra_client_debug(const SharedDataSource& source) {
    // The source's own debug form names it and nothing of its settings.
    return source ? "Some(" + source->debug() + ")" : "None";
}

std::string address_book_debug(const AddressBook& book) {
    return debug_record(
        "AddressBook",
        {{"agent_addrs", debug_map(
                             book.agent_addrs, [](const SimpleIdentifier& a) { return a.debug(); },
                             [](const EthAddr& a) { return a.debug(); })},
         {"wallets", debug_map(
                         book.wallets, [](const EthAddr& a) { return a.debug(); },
                         [](const Wallet& w) { return w.debug(); })}});
}

std::string spot_oracle_debug(const SpotOracle& oracle) {
    return debug_record("SpotOracle",
                        {{"numeraire", oracle.numeraire.debug()},
                         {"execution_mode", execution_mode_debug(oracle.execution_mode)},
                         {"tokens", symbols_debug(oracle.tokens)},
                         {"processes", debug_map(
                                           oracle.processes, [](const TokenSymbolPair& p) { return p.debug(); },
                                           spot_source_debug)},
                         {"paths", debug_map(
                                       oracle.paths, [](const TokenSymbolPair& p) { return p.debug(); },
                                       [](const std::vector<TokenSymbol>& path) { return symbols_debug(path); })}});
}

std::string spot_oracle_builder_debug(const SpotOracleBuilder& builder) {
    std::vector<std::string> processes;
    processes.reserve(builder.processes.size());
    for (const auto& source : builder.processes) processes.push_back(spot_source_debug(source));
    return debug_record("SpotOracleBuilder", {{"numeraire", builder.numeraire.debug()},
                                              {"execution_mode", execution_mode_debug(builder.execution_mode)},
                                              {"mandatory_tokens", symbols_debug(builder.mandatory_tokens)},
                                              {"processes", debug_list(processes)}});
}

std::string shared_state_debug(const SharedState& state) {
    return view_debug("SharedState", state, state.address_book, state.protocol_states, state.parameters.get());
}

std::string shared_state_debug(const RefSharedState& state) {
    return view_debug("SharedStateRef", state, state.address_book, state.protocol_states, state.parameters);
}

std::string shared_state_debug(const RevertibleSharedState& state) {
    return view_debug("SharedStateCtx", state, state.address_book.get(), state.protocol_states.get(),
                      state.parameters);
}

std::string shared_state_debug(const BuilderSharedState& state) {
    return debug_record("BuilderSharedState",
                        {{"address_book", address_book_debug(state.address_book)},
                         {"runtime", "StateRuntime"},
                         {"protocol_states", protocol_states_debug(state.protocol_states)},
                         {"protocols", protocols_debug(state.protocols)},
                         {"spot_oracle_builder", spot_oracle_builder_debug(state.spot_oracle_builder)},
                         {"ledra_client", ledra_client_debug(state.ledra_client)}});
}

}  // namespace orv::sim
