/*
 * Turns a parsed configuration file and a list of protocol factories into a ready CoreSimulator
 * plus the warnings for the user, with each failure tagged Preparation or Assembly. Preparation
 * validates the document, refuses a run that stops before it starts, indexes the factories by id,
 * and derives the simulation time, metrics interval and spot sources before opening a
 * BuilderSharedState. Assembly has each configured section's factory build protocols and generator
 * sources, adds the agents as one more generator, registers every observable's parameters and
 * seals them into the final SharedState. It then initializes consumers, maps protocol ids to the
 * sources that observe them and builds the aggregation table. Registration must precede sealing,
 * and the steps after sealing read the sealed parameters from that state.
 */
#include "python/simulator/assembly.hpp"

#include <algorithm>
#include <optional>
#include <utility>

#include "base/ordered_map.hpp"
#include "config/agent_setup.hpp"
#include "config/build_notes.hpp"
#include "config/config_rules.hpp"
#include "config/run_setup.hpp"
#include "finance/metrics.hpp"
#include "lang/check.hpp"
#include "lang/core_generator.hpp"
#include "log/log.hpp"
#include "sim/market_data/market_data_source.hpp"
#include "sim/runtime/state_runtime.hpp"

namespace orv::py::simulator {

namespace {

using sim::ContextError;
using Stage = AssemblyError::Stage;
using fields::SimulationField;

Unexpected<AssemblyError> failure(Stage stage, std::string text) { return Unexpected(AssemblyError{stage, std::move(text)}); }
Unexpected<AssemblyError> preparation(std::string text) { return failure(Stage::Preparation, std::move(text)); }
// Assembly-stage failures carry the ContextError's alternate() rendering as their text, as
// condition_syntax does for its errors.
Unexpected<AssemblyError> assembly(const ContextError& e) { return failure(Stage::Assembly, e.alternate()); }

// Passed to validate_config_file as the checker for condition text: nullopt when the syntax is
// valid, otherwise the error text.
std::optional<std::string> condition_syntax(std::string_view text) {
    auto checked = lang::validate_condition_syntax(text);
    if (checked) return std::nullopt;
    return checked.error().alternate();
}

// A run that would stop before it starts is refused rather than run as nothing.
std::optional<std::string> stop_before_start(const config::CommonConfig& common) {
    // Equal bounds are accepted; timestamp_start 100 with timestamp_end 50 gives the message
    // below.
    if (const auto* t = std::get_if<config::CommonConfigTimestamp>(&common)) {
        if (t->timestamp_end.secs >= t->timestamp_start.secs) return std::nullopt;
        return "the simulation stops before it starts: timestamp_end " + std::to_string(t->timestamp_end.secs) +
               " is before timestamp_start " + std::to_string(t->timestamp_start.secs);
    }
    const auto& b = std::get<config::CommonConfigBlockNumber>(common);
    // The block-number form: start 20 with end 10 is refused, start 20 with end 20 passes.
    if (b.block_number_end >= b.block_number_start) return std::nullopt;
    return "the simulation stops before it starts: block_number_end " + std::to_string(b.block_number_end) +
           " is before block_number_start " + std::to_string(b.block_number_start);
}

// One note as the user reads it: the place in the document, ": " and what is said of it.
std::string note_line(const std::string& prefix, const ValidationEntry& note) {
    std::string place = prefix;
    if (!note.path.empty()) {
        const std::string inner = note.path.to_string();
        // Prefix "sim.protocols_to_simulate.dex" with path "pool.fee" gives
        // "sim.protocols_to_simulate.dex.pool.fee: <message>"; a path starting with '[' joins
        // without a dot, and with no prefix and no path only the message remains.
        if (!place.empty() && inner.front() != '[') place += ".";
        place += inner;
    }
    return place.empty() ? note.message : place + ": " + note.message;
}

// The market-data metrics' rolling volatility, for the calibrated white-noise spot.
Result<std::vector<double>, std::string> series_volatility(const sim::DailySeries& daily, std::int64_t sampling_secs,
                                                           std::int64_t window_secs) {
    std::vector<UtcTime> times;
    times.reserve(daily.timestamps.size());
    // Each daily timestamp becomes whole seconds with zero nanoseconds; a missing period stays
    // unset, and errors from building the series or computing the volatility are passed back as
    // text.
    for (std::int64_t t : daily.timestamps) times.push_back(UtcTime{t, 0});
    std::optional<TimeDelta> period;
    if (daily.period_secs) period = TimeDelta{*daily.period_secs, 0};
    auto series = finance::SingleTimeseries::create(std::move(times), daily.values, period);
    if (!series) return Unexpected(series.error());
    auto vols = finance::volatility(*series, TimeDelta{sampling_secs, 0}, TimeDelta{window_secs, 0});
    if (!vols) return Unexpected(vols.error());
    return std::vector<double>(vols->values().begin(), vols->values().end());
}

// Protocols in the order of their id's text: every step that visits the protocol table does so
// in one order, whatever the table's hashing.
std::vector<const sim::Protocol*> protocols_in_order(const sim::Protocols& table) {
    std::vector<std::pair<std::string, const sim::Protocol*>> named;
    for (const auto& [id, p] : table)
        if (p) named.emplace_back(id.to_string(), p.get());
    // Entries with a null protocol are left out.
    std::sort(named.begin(), named.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<const sim::Protocol*> out;
    out.reserve(named.size());
    for (const auto& [name, p] : named) out.push_back(p);
    return out;
}

// The agents of the configuration, as one generator. Their wallets are registered in the
// builder's address book (the state the agents are made with is a temporary one, but the
// wallets it receives are the simulation's).
Result<std::vector<lang::BoxedGenerator>, ContextError> configured_agents(const config::ConfigVersion& body,
                                                                          const sim::SimulationTime& time,
                                                                          sim::BuilderSharedState& builder) {
    // This oracle is built from the builder's oracle builder without moving it, so the final
    // oracle can still be built from it later in assemble.
    auto oracle = sim::SpotOracle::build(builder.spot_oracle_builder);
    if (!oracle) return Unexpected(ContextError(oracle.error().to_string()));
    sim::SharedState temporary(builder.runtime, builder.ledra_client,
                               lang::run_parameters(lang::seal(lang::parameters_new(time.start_time()))),
                               std::move(*oracle));
    // Cloned so that building the agents cannot change the builder's protocols or their states.
    for (const auto& [id, s] : builder.protocol_states) temporary.protocol_states.emplace(id, s ? s->clone() : nullptr);
    for (const auto& [id, p] : builder.protocols) temporary.protocols.emplace(id, p ? p->clone() : nullptr);
    temporary.address_book = std::move(builder.address_book);
    auto agents = config::agents_from_config<SimulationField, lang::ConditionState>(body.agents, temporary, time);
    // Runs before the error check, so the builder gets its address book back even when the agents
    // fail.
    builder.address_book = std::move(temporary.address_book);
    if (!agents) return Unexpected(std::move(agents).error());
    std::vector<lang::BoxedGenerator> out;
    // All agents go into one CoreGenerator, so the returned list always holds exactly one
    // generator.
    out.push_back(std::make_unique<lang::CoreGenerator>(lang::CoreObservables(std::move(*agents))));
    return out;
}

// An observable's self-description paired with where it lives: a protocol id or a generator's
// index.
struct Described {
    sim::ObservableSource source;
    lang::ObservableDescription description;
};

// Every observable describes itself: protocols first, then generators in list order.
Result<std::vector<Described>, ContextError> describe_all(const sim::SharedState& state,
                                                          const std::vector<lang::BoxedGenerator>& generators,
                                                          const lang::SealedParameters& sealed) {
    std::vector<Described> out;
    for (const sim::Protocol* p : protocols_in_order(state.protocols)) {
        const lang::Observable* o = sim::observable_of<Types>(*p);
        if (!o) continue;
        // ORV_TRY returns the first describe failure; protocols and generators without an
        // observable are skipped.
        out.push_back({sim::ObservableSource{sim::ObservableSource::Protocol{p->id()}}, ORV_TRY(o->describe(sealed))});
    }
    for (std::size_t i = 0; i < generators.size(); ++i) {
        const lang::Observable* o = generators[i]->observable();
        if (!o) continue;
        // The index i is the generator's position in the list it is given, which is also how the
        // simulator's mapping names it.
        out.push_back({sim::ObservableSource{sim::ObservableSource::Generator{i}}, ORV_TRY(o->describe(sealed))});
    }
    return out;
}

// The fields an aggregation side stands for: one protocol field, or that field of every agent.
std::vector<SimulationField> expand(const lang::AggregationField& a, const lang::SealedParameters& sealed) {
    // A side naming every agent expands to one field per agent in the sealed registry, so with no
    // agents it expands to nothing.
    if (!a.every_agent) return {SimulationField(fields::ProtocolField{a.field, a.protocol})};
    std::vector<SimulationField> out;
    for (const auto& agent : sealed.registry().agents())
        out.emplace_back(fields::AgentProtocolField{a.field, a.protocol, agent});
    return out;
}

Result<sim::AggregationTable<SimulationField>, ContextError> aggregation_table(const std::vector<Described>& described,
                                                                               const lang::SealedParameters& sealed) {
    sim::AggregationTable<SimulationField> table;
    // First pass: an empty entry for each aggregation target, whose protocol must be one the
    // description itself observes; a repeated target is simply reset to empty.
    for (const auto& d : described) {
        const auto& ids = d.description.protocol_ids;
        for (const auto& target : d.description.aggregation_targets) {
            if (std::find(ids.begin(), ids.end(), target.protocol) == ids.end())
                return Unexpected(ContextError("expected " + d.description.debug() + " to exist as aggregation target"));
            for (auto& f : expand(target, sealed)) table.insert_or_assign(std::move(f), {});
        }
    }
    // Second pass, after every target exists: inputs are appended to the entries made above, so an
    // output may name a target declared by another description.
    for (const auto& d : described) {
        for (const auto& [left, right] : d.description.aggregation_outputs) {
            const auto inputs = expand(left, sealed);
            const auto targets = expand(right, sealed);
            auto add = [&](const SimulationField& target, const SimulationField& input) -> Result<void, ContextError> {
                auto* aggregation = table.find_mut(target);
                if (!aggregation) return Unexpected(ContextError("expected " + target.debug() + " to exist as aggregation target"));
                aggregation->fields.push_back(input);
                return {};
            };
            // One target gathers every input (three agents' fields into one protocol field); one
            // input feeds every target; otherwise inputs and targets pair by index and the longer
            // list's extra items are dropped.
            if (targets.size() == 1) {
                for (const auto& input : inputs) ORV_TRY_VOID(add(targets[0], input));
            } else if (inputs.size() == 1) {
                for (const auto& target : targets) ORV_TRY_VOID(add(target, inputs[0]));
            } else {
                for (std::size_t i = 0; i < std::min(inputs.size(), targets.size()); ++i) ORV_TRY_VOID(add(targets[i], inputs[i]));
            }
        }
    }
    return table;
}

}  // namespace

// Returns the simulator with the warnings; the same warnings are also logged at warn level just
// before returning.
Result<Assembled, AssemblyError> assemble(const config::ConfigFile& file, const std::vector<SharedFactory>& factories) {
    const config::ConfigVersion& body = file.body;
    std::vector<std::string> warnings;

    // ---- preparation ----
    const ValidationReport report = config::validate_config_file(file, condition_syntax);
    // Any entry in the validation report stops preparation, and the whole report's text becomes
    // the error.
    if (!report.empty()) return preparation(report.to_string());
    if (auto refused = stop_before_start(body.common)) return preparation(*refused);

    // For one id, the factory added last builds.
    OrderedMap<std::string, SharedFactory> index;
    // A later factory with an id already indexed replaces the earlier one; a factory whose id
    // cannot be read aborts preparation.
    for (const auto& f : factories) {
        auto id = f->id();
        if (!id) return preparation(id.error().alternate());
        index.insert_or_assign(std::string(id->str()), f);
    }

    auto time = config::simulation_time_from_config(body);
    if (!time) return preparation(time.error().to_string());

    const config::CommonConfigParams& common = config::common_params(body.common);
    // An explicit block_step_metrics wins; otherwise, with a stop block, one hundredth of the
    // block span (start 1000, stop 21000 gives 200); without a stop block it stays 100.
    std::uint64_t interval = 100;
    if (common.block_step_metrics) {
        interval = *common.block_step_metrics;
    } else if (time->stop_block) {
        const std::uint64_t start = time->start_block, stop = *time->stop_block;
        // The absolute difference, so a stop below the start cannot wrap the unsigned subtraction.
        const std::uint64_t span = stop >= start ? stop - start : start - stop;
        interval = span / 100;
        if (interval == 0) {
            warnings.push_back("block_step_metrics is not set and the run covers fewer than 100 blocks (" +
                               std::to_string(span) + "): the metrics interval is 0, so no metrics will be collected");
        }
    }
    // All observables are collected unless the document says otherwise.
    const bool collect_all = common.collect_all_observables.value_or(true);

    // The seed and the volatility function are handed over for spot sources that are calibrated on
    // market data.
    auto spot = config::spot_sources_from_config(body.spot, config::run_seed(body), *time, series_volatility);
    if (!spot) return preparation(spot.error().to_string());

    // Index 1 of the environment variant is the backtest environment; the std::get calls below and
    // the index into kEnvironmentNames rely on this.
    const bool backtest = body.simulation_or_backtest_environment.index() == 1;
    sim::SpotOracleBuilder oracle_builder{common.numeraire,
                                          backtest ? sim::ExecutionMode::Backtest : sim::ExecutionMode::Simulation,
                                          common.mandatory_tokens, std::move(*spot)};
    auto runtime = sim::StateRuntime::instance();
    if (!runtime) return preparation(runtime.error());
    sim::SharedDataSource ledra;
    // Without one the state has no market-data client; a failure here is not kept, so that an
    // explicit open later (a market-data provider) can still succeed.
    if (auto source = sim::try_data_source()) ledra = *source;
    sim::BuilderSharedState builder(*runtime, std::move(ledra), std::move(oracle_builder));

    // ---- assembly ----
    const auto& sections = backtest ? std::get<config::BackTestEnv>(body.simulation_or_backtest_environment).protocols_to_replay
                                    : std::get<config::SimulationEnv>(body.simulation_or_backtest_environment).protocols_to_simulate;
    const serde::Value common_value = config::common_config_to_value(body.common);
    // Prefix for the notes of each section, for example "<environment
    // name>.protocols_to_simulate." followed by the section's kind.
    const std::string sections_path = std::string(config::kEnvironmentNames[backtest ? 1 : 0]) +
                                      (backtest ? ".protocols_to_replay." : ".protocols_to_simulate.");
    std::vector<sim::BoxedProtocol> protocols;
    std::vector<sim::BoxedGeneratorSource<Types>> sources;
    std::vector<std::string> section_notes;
    // Each section is built by the factory indexed under its kind's text; an unknown kind fails
    // assembly, and protocols, generator sources and notes are gathered across all sections.
    for (const auto& [kind, section] : sections) {
        const SharedFactory* factory = index.find(kind.to_string());
        if (!factory) return assembly(ContextError("Expected protocol kind " + kind.to_string() + " which does not exist"));
        auto built = (*factory)->build(*time, builder, common_value, backtest, section);
        if (!built) return assembly(built.error());
        for (auto& p : built->protocols) protocols.push_back(std::move(p));
        for (auto& s : built->generator_sources) sources.push_back(std::move(s));
        for (const auto& note : built->notes.entries())
            section_notes.push_back(note_line(sections_path + kind.to_string(), note));
    }
    // The built protocols reach the builder's tables together, only after every section has been
    // built.
    if (auto added = sim::add_protocols(builder.protocol_states, builder.protocols, std::move(protocols)); !added)
        return assembly(added.error());

    std::vector<lang::BoxedGenerator> generators;
    for (auto& source : sources) {
        // Generator sources run after the protocols are in the builder, and their generators come
        // before the agents' generator in the list.
        auto made = source->generators(*time, builder);
        if (!made) return assembly(made.error());
        for (auto& g : *made) generators.push_back(std::move(g));
    }
    auto agents = configured_agents(body, *time, builder);
    if (!agents) return assembly(agents.error());
    for (auto& g : *agents) generators.push_back(std::move(g));

    // What the document says that the run will not do, once the simulated protocols are known.
    const ValidationReport notes = config::configuration_notes(body, *time, builder.protocols);
    for (const auto& note : notes.entries()) warnings.push_back(note_line("", note));
    warnings.insert(warnings.end(), section_notes.begin(), section_notes.end());

    lang::Parameters parameters = lang::parameters_new(time->start_time());
    // Registration follows the same order as describing: protocols by id text, then generators by
    // position; the first failure aborts assembly.
    for (const sim::Protocol* p : protocols_in_order(builder.protocols)) {
        if (const lang::Observable* o = sim::observable_of<Types>(*p))
            if (auto r = o->register_parameters(parameters); !r) return assembly(r.error());
    }
    for (const auto& g : generators) {
        if (const lang::Observable* o = g->observable())
            if (auto r = o->register_parameters(parameters); !r) return assembly(r.error());
    }

    // The builder's oracle builder is consumed here; the earlier build in configured_agents left
    // it intact.
    auto oracle = sim::SpotOracle::build(std::move(builder.spot_oracle_builder));
    if (!oracle) return assembly(ContextError(oracle.error().to_string()));
    // The parameters are sealed here, so every registration above must already be done.
    sim::SharedState state(builder.runtime, builder.ledra_client, lang::run_parameters(lang::seal(std::move(parameters))),
                           std::move(*oracle));
    state.address_book = std::move(builder.address_book);
    state.protocol_states = std::move(builder.protocol_states);
    state.protocols = std::move(builder.protocols);
    // The sealed parameters live inside state and are read from this reference until state is
    // moved into the simulator.
    const lang::SealedParameters& sealed = Types::sealed(state);

    // Consumers are initialized with the sealed parameters before any observable describes itself.
    for (auto& g : generators) {
        if (lang::ObservableConsumer* c = g->consumer())
            if (auto r = c->initialize(sealed); !r) return assembly(r.error());
    }

    sim::ObservableMapping mapping;
    auto described = describe_all(state, generators, sealed);
    if (!described) return assembly(described.error());
    for (const auto& d : *described)
        for (const auto& id : d.description.protocol_ids) mapping[id].push_back(d.source);

    described = describe_all(state, generators, sealed);
    if (!described) return assembly(described.error());
    // The aggregation table is built from the second, fresh set of descriptions.
    auto aggregations = aggregation_table(*described, sealed);
    if (!aggregations) return assembly(aggregations.error());

    // The simulator takes ownership of the time, the state, the generators, the mapping and the
    // aggregation table.
    CoreSimulator simulator(std::move(*time), std::move(state));
    simulator.observe_all_interval = interval;
    simulator.collect_all_observables = collect_all;
    simulator.generators = std::move(generators);
    simulator.observable_mapping = std::move(mapping);
    simulator.aggregations = std::move(*aggregations);
    for (const auto& w : warnings) ORV_EVENT(log::Level::warn, "orv_sdk::simulator_builder", w);
    return Assembled{std::move(simulator), std::move(warnings)};
}

}  // namespace orv::py::simulator
