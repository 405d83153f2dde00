/*
 * Renders the shared state, its three views, the builder state and the spot oracle as debug text
 * made of nested records, tuples, lists and maps built by the debug_* helpers. The three views
 * share one renderer, view_debug. Each overload passes it the address book, protocol states and
 * parameters pointer, because each view holds these differently: owned, pointed to or wrapped.
 * Some members are replaced by fixed text: every runtime prints as "StateRuntime" and a pending
 * fetch task's handle as "JoinHandle { .. }". The market-data client is shown only through
 * ledra_client_debug.
 */
#include "sim/shared_state/state_debug.hpp"

#include <vector>

#include "sim/errors/debug.hpp"
#include "sim/shared_state/builder_state.hpp"
#include "sim/wallet/big_decimal.hpp"

namespace orv::sim {

namespace {

// An empty boxed state prints as None instead of being dereferenced, so a map with an empty slot
// still renders.
std::string protocol_states_debug(const ProtocolStates& states) {
    return debug_map(
        states, [](const IdentifierOrAddr& id) { return id.debug(); },
        [](const BoxedProtocolState& s) { return s ? s->debug() : std::string("None"); });
}

// Same rule as for states: an empty boxed protocol prints None.
std::string protocols_debug(const Protocols& protocols) {
    return debug_map(
        protocols, [](const IdentifierOrAddr& id) { return id.debug(); },
        [](const BoxedProtocol& p) { return p ? p->debug() : std::string("None"); });
}

// Takes a raw pointer so that SharedState, through get(), and the views, which pass their own
// pointer, can share it; null prints None.
std::string parameters_debug(const RunParameters* parameters) { return parameters ? parameters->debug() : "None"; }

// Each symbol's own debug text becomes one item of the list, in the vector's order.
std::string symbols_debug(const std::vector<TokenSymbol>& symbols) {
    std::vector<std::string> items;
    items.reserve(symbols.size());
    for (const auto& s : symbols) items.push_back(s.debug());
    return debug_list(items);
}

// Any mode other than Simulation prints as Backtest.
std::string execution_mode_debug(ExecutionMode mode) {
    return mode == ExecutionMode::Simulation ? "Simulation" : "Backtest";
}

std::string pair_debug(const std::string& a, const std::string& b) { return debug_tuple("Pair", {a, b}); }

// The generator's 128-bit state and increment are printed in decimal, built digit by digit because
// std::to_string has no overload for unsigned __int128.
std::string rng_debug(const Pcg64& rng) {
    const auto digits = [](unsigned __int128 v) {
        std::string out;
        // The do-while runs at least once, so zero prints as "0" rather than as an empty string.
        // For v = 123 it inserts 3, then 2, then 1 at the front, giving "123".
        do {
            out.insert(out.begin(), static_cast<char>('0' + static_cast<int>(v % 10)));
            v /= 10;
        } while (v != 0);
        return out;
    };
    return debug_record("Lcg128Xsl64", {{"state", digits(rng.state())}, {"increment", digits(rng.increment())}});
}

// name becomes the record name, so the same four fields can be labelled with each process's own
// config type.
std::string params_debug(std::string_view name, const SpotProcessParams& p) {
    return debug_record(name, {{"pair", p.pair.debug()},
                               {"s0", debug_f64(p.s0)},
                               {"mean", debug_f64(p.mean)},
                               {"vol", debug_f64(p.vol)}});
}

// Tries the WGN and then the GBM alternative; anything else is read as OUProcess with std::get.
std::string process_debug(const RandomProcess& process) {
    if (const auto* w = std::get_if<WGNProcess>(&process)) {
        return debug_tuple("Wgn", {debug_record("WGNProcess", {{"rng", rng_debug(w->rng)},
                                                               {"config", params_debug("WGNProcessConfigCalibrated", w->config)},
                                                               {"current_timestamp", std::to_string(w->current_timestamp)}})});
    }
    if (const auto* g = std::get_if<GBMProcess>(&process)) {
        return debug_tuple("Gbm", {debug_record("GBMProcess", {{"rng", rng_debug(g->rng)},
                                                               {"config", params_debug("GBMProcessConfigCalibrated", g->config)},
                                                               {"current_timestamp", std::to_string(g->current_timestamp)}})});
    }
    // Unlike the other two records, the OU record shows no rng field.
    const auto& o = std::get<OUProcess>(process);
    return debug_tuple("OU", {debug_record("OUProcess", {{"config", params_debug("OUProcessConfig", o.config)},
                                                         {"current_timestamp", std::to_string(o.current_timestamp)}})});
}

// The antithetic flag prints as the text true or false, not as a number.
std::string normal_debug(const NormalProcess& n) {
    return debug_record("NormalProcess",
                        {{"rng", rng_debug(n.rng)},
                         {"config", debug_record("NormalProcessConfig", {{"mean", debug_f64(n.config.mean)},
                                                                         {"std", debug_f64(n.config.std)}})},
                         {"use_antithetic_variates", n.use_antithetic_variates ? "true" : "false"}});
}

// The fee tier is kept as text. When it parses as a decimal, the decimal's debug form is shown;
// otherwise the raw text goes through debug_text.
std::string fee_tier_debug(const std::string& text) {
    auto d = parse_decimal(text);
    return d ? d->debug() : debug_text(text);
}

// calibration_param is always the fixed text MaxTvl; no member of the info is read for it. Both
// token pairs go through pair_debug as Pair tuples.
std::string historical_info_debug(const HistoricalPoolInfo& i) {
    return debug_record(
        "HistoricalPoolInfo",
        {{"tokens", i.tokens.debug()},
         {"token_addresses", pair_debug(i.token_addresses.first.debug(), i.token_addresses.second.debug())},
         {"token_decimals", pair_debug(std::to_string(i.token_decimals.first), std::to_string(i.token_decimals.second))},
         {"pool_address", i.pool_address.debug()},
         {"fee_tier", fee_tier_debug(i.fee_tier)},
         {"tvl", debug_f64(i.tvl)},
         {"calibration_param", "MaxTvl"},
         {"reversed", i.reversed ? "true" : "false"}});
}

// A historical info is shown through historical_info_debug; anything else is read as
// CustomPoolInfo, which shows only its tokens and decimals.
std::string pool_info_debug(const PoolInfoKind& info) {
    if (const auto* h = std::get_if<HistoricalPoolInfo>(&info)) return debug_tuple("Historical", {historical_info_debug(*h)});
    const auto& c = std::get<CustomPoolInfo>(info);
    return debug_tuple(
        "Custom", {debug_record("CustomPoolInfo", {{"tokens", c.tokens.debug()},
                                                   {"tokens_decimals", pair_debug(std::to_string(c.tokens_decimals.first),
                                                                                  std::to_string(c.tokens_decimals.second))}})});
}

// current_task is Some(GeneratorTask ...) only while pending_range yields a range, whose start and
// end become the start and stop blocks. Otherwise it is None.
std::string cache_debug(const RateCache& cache) {
    std::string task = "None";
    if (const auto pending = cache.pending_range()) {
        task = "Some(" + debug_record("GeneratorTask", {{"start_block", std::to_string(pending->start)},
                                                        {"stop_block", std::to_string(pending->end)},
                                                        {"handle", "JoinHandle { .. }"}}) + ")";
    }
    std::string gen = "None";
    // gen is shown only when the generator is a HistoricalFetcher. Any other generator, or none,
    // prints None, and so does a fetcher without a data source.
    if (const auto* fetcher = dynamic_cast<const HistoricalFetcher*>(cache.gen.get())) {
        gen = debug_record("HistoricalFetcher", {{"data_source", fetcher->data_source ? fetcher->data_source->debug() : "None"},
                                                 {"pool_address", fetcher->pool_address.debug()}});
    }
    return debug_record("Cache", {{"ignore_past", cache.ignore_past ? "true" : "false"},
                                  {"chunk_size", std::to_string(cache.chunk_size)},
                                  {"max_cache", std::to_string(cache.max_cache)},
                                  {"cached_up_to", std::to_string(cache.cached_up_to)},
                                  {"current_task", task},
                                  {"gen", gen}});
}

// Custom and historical sources are matched first; anything else is read as StochasticSpotOracle
// through std::get.
std::string spot_source_debug(const SpotSource& source) {
    if (const auto* c = std::get_if<CustomSpotOracle>(&source)) {
        std::vector<std::string> points;
        points.reserve(c->spots_data.size());
        // An empty tuple name gives a bare (timestamp, price) tuple for each point, listed in the
        // order of spots_data.
        for (const auto& [t, p] : c->spots_data) points.push_back(debug_tuple("", {std::to_string(t), debug_f64(p)}));
        return debug_tuple("Custom", {debug_record("CustomSpotOracle", {{"tokens", c->tokens.debug()},
                                                                        {"spots_data", debug_list(points)}})});
    }
    if (const auto* h = std::get_if<HistoricalSpotOracle>(&source)) {
        std::vector<std::string> rows;
        rows.reserve(h->rates.size());
        // Each rate row shows its timestamp as RFC 3339 text and its block and rate beside it, in
        // the order the rows are held.
        for (const auto& r : h->rates)
            rows.push_back(debug_record("UniswapV3PoolExchangeRateRowData", {{"timestamp", r.timestamp.to_rfc3339()},
                                                                             {"block_number", std::to_string(r.block_number)},
                                                                             {"exchange_rate", debug_f64(r.exchange_rate)}}));
        // The rows are wrapped in an ExchangeRates tuple, and the source's runtime is replaced by
        // fixed text.
        return debug_tuple("Historical", {debug_record("HistoricalSpotOracle",
                                                       {{"cache", cache_debug(h->cache)},
                                                        {"rates", debug_tuple("ExchangeRates", {debug_list(rows)})},
                                                        {"info", historical_info_debug(h->info)},
                                                        {"runtime", "StateRuntime"}})});
    }
    const auto& s = std::get<StochasticSpotOracle>(source);
    return debug_tuple("Stochastic", {debug_record("StochasticSpotOracle", {{"info", pool_info_debug(s.info)},
                                                                            {"runtime", "StateRuntime"},
                                                                            {"process", process_debug(s.process)},
                                                                            {"normal_process", normal_debug(s.normal_process)}})});
}

// The parts of the shared state every view shows, in the views' member order.
template <class View>
std::string view_debug(std::string_view name, const View& s, const AddressBook& book, const ProtocolStates& states,
                       const RunParameters* parameters) {
    // Only protocols, ledra_client and spot_oracle are read from the view itself. The book, the
    // states and the parameters come as arguments because each view reaches them differently.
    return debug_record(name, {{"address_book", address_book_debug(book)},
                               {"protocol_states", protocol_states_debug(states)},
                               {"protocols", protocols_debug(s.protocols)},
                               {"runtime", "StateRuntime"},
                               {"ledra_client", ledra_client_debug(s.ledra_client)},
                               {"parameters", parameters_debug(parameters)},
                               {"spot_oracle", spot_oracle_debug(s.spot_oracle)}});
}

}  // namespace

// An empty handle prints None; otherwise the source's debug text is wrapped in Some(...).
std::string ledra_client_debug(const SharedDataSource& source) {
    // The source's own debug form names it and nothing of its settings.
    return source ? "Some(" + source->debug() + ")" : "None";
}

// Renders two maps: agent identifiers to addresses, and addresses to wallets. Each key and value
// uses its own debug form.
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

// spot_source_debug is passed directly as the value renderer of processes, and paths reuse
// symbols_debug for each token path.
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

// The builder keeps its sources in a list, not in a map keyed by pair, so they print as a list in
// the order they were added, duplicates included.
std::string spot_oracle_builder_debug(const SpotOracleBuilder& builder) {
    std::vector<std::string> processes;
    processes.reserve(builder.processes.size());
    for (const auto& source : builder.processes) processes.push_back(spot_source_debug(source));
    return debug_record("SpotOracleBuilder", {{"numeraire", builder.numeraire.debug()},
                                              {"execution_mode", execution_mode_debug(builder.execution_mode)},
                                              {"mandatory_tokens", symbols_debug(builder.mandatory_tokens)},
                                              {"processes", debug_list(processes)}});
}

// SharedState holds its parameters through a shared pointer, so get() hands view_debug a raw
// pointer, which is null when none are set.
std::string shared_state_debug(const SharedState& state) {
    return view_debug("SharedState", state, state.address_book, state.protocol_states, state.parameters.get());
}

// The reference view's parameters member is passed as it is.
std::string shared_state_debug(const RefSharedState& state) {
    return view_debug("SharedStateRef", state, state.address_book, state.protocol_states, state.parameters);
}

// The revertible view's book and states are unwrapped with get() before rendering, and the record
// is labelled SharedStateCtx.
std::string shared_state_debug(const RevertibleSharedState& state) {
    return view_debug("SharedStateCtx", state, state.address_book.get(), state.protocol_states.get(),
                      state.parameters);
}

// Rendered without view_debug: the record shows the spot oracle builder where the views show an
// oracle, has no parameters field, and places runtime before the two protocol maps.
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
