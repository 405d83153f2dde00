/*
 * Reads and writes the simulator snapshot. Reading fills StoredSimulator through its field
 * descriptor, then runs the mapping, block and agent checks, and only then moves the members into
 * a Simulator built from the clock and the shared state. Writing emits the members by hand in the
 * same order and adds observation_pending only when it is set. The envelope "PySimulator" wraps
 * the record under "inner". The sealed parameters inside the shared state go through the form that
 * install_parameters_form installs, which must happen before any read.
 */
#include "lang/simulator_forms.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <utility>
#include <vector>

#include "fields/field_forms.hpp"
#include "lang/core_generator.hpp"
#include "lang/generator_forms.hpp"
#include "serde/json_reader.hpp"
#include "serde/json_writer.hpp"
#include "sim/clock/clock_serde.hpp"
#include "sim/request/mem_pool_serde.hpp"
#include "sim/shared_state/shared_state_serde.hpp"

namespace orv::lang {

namespace {

using serde::Status;

Status read_shared(serde::Reader& r, std::optional<sim::SharedState>& out) {
    // The shared state is built by reading rather than filled in place, so the optional stays
    // empty until this succeeds.
    out.emplace(ORV_TRY(serde::Serde<sim::SharedState>::read_new(r)));
    return {};
}
Status write_shared(serde::Writer& w, const std::optional<sim::SharedState>& v) { return serde::write_value(w, *v); }

Status read_pending(serde::Reader& r, std::optional<std::uint64_t>& out) {
    // read_option passes null for an absent value, which clears the member, and otherwise a reader
    // for the block number.
    return serde::read_option(r, [&](serde::Reader* inner) -> Status {
        if (!inner) {
            out.reset();
            return {};
        }
        return sim::read_block_u64(*inner, out.emplace());
    });
}
Status write_pending(serde::Writer& w, const std::optional<std::uint64_t>& v) {
    // Serde<Simulator>::write does not call this: it leaves the member out when there is none.
    return v ? w.write_u64(*v) : w.write_none();
}

// The record as it is read (the shared state has no stand-in until read).
struct StoredSimulator {
    std::uint64_t observe_all_interval = 0;
    bool collect_all_observables = true;
    sim::SimulationTime time;
    std::vector<BoxedGenerator> generators;
    sim::LegacySimulatorMemPool mem_pool;
    sim::ObservableMapping observable_mapping;
    // Required like the other eight members, so after a successful read it holds a value, which
    // check_mapping and read_new dereference.
    std::optional<sim::SharedState> shared_state;
    std::uint64_t current_block = 0;
    sim::AggregationTable<SimulationField> aggregations;
    std::optional<std::uint64_t> observation_pending;

    static const serde::StructDesc& serde_desc() {
        using S = StoredSimulator;
        // Built once, on the first call, and shared by every later read.
        static const serde::StructDesc d = [] {
            serde::StructDesc desc{
                "Simulator",
                {serde::field<&S::observe_all_interval>("observe_all_interval"),
                 serde::field<&S::collect_all_observables>("collect_all_observables"),
                 serde::field<&S::time>("time"),
                 serde::field<&S::generators>("generators"),
                 serde::field<&S::mem_pool>("mem_pool"),
                 serde::field<&S::observable_mapping>("observable_mapping"),
                 serde::field_with<&S::shared_state, read_shared, write_shared>("shared_state"),
                 serde::field_with<&S::current_block, sim::read_block_u64, sim::write_block_u64>("current_block"),
                 serde::field<&S::aggregations>("aggregations"),
                 serde::field_with<&S::observation_pending, read_pending, write_pending>("observation_pending",
                                                                                         serde::Presence::Optional)}};
            // The array form keeps the nine members it always had; observation_pending may follow.
            desc.array_fields = 9;
            desc.array_tail = true;
            return desc;
        }();
        return d;
    }
};

// What running relies on in the observable mapping: every generator it names is in the list,
// and every protocol it names is simulated.
Status check_mapping(const StoredSimulator& s) {
    for (const auto& [name, sources] : s.observable_mapping) {
        const std::string where = "observable_mapping: `" + name.to_string() + "` names ";
        for (const sim::ObservableSource& source : sources) {
            // Generator indices count from 0: with 3 generators, index 3 is refused with "names
            // generator 3, but there are 3 generators".
            if (const auto* g = std::get_if<sim::ObservableSource::Generator>(&source.v);
                g && g->index >= s.generators.size())
                return serde::custom(where + "generator " + std::to_string(g->index) + ", but there are " +
                                     std::to_string(s.generators.size()) + " generators");
            // A protocol source must name a protocol that is present among the shared state's
            // protocols.
            if (const auto* p = std::get_if<sim::ObservableSource::Protocol>(&source.v);
                p && !s.shared_state->protocols.contains(p->id))
                return serde::custom(where + "protocol `" + p->id.to_string() + "`, which is not simulated");
        }
    }
    return {};
}

// What the clock relies on: a run only goes forward, from a current block that a fresh simulator
// sets to the start block. One standing before the start would be walked from there up to it
// (millions of blocks, the agents acting at each); a pending observation that does not lie after
// the current block would send the run back over blocks whose requests already ran.
Status check_blocks(const StoredSimulator& s) {
    // With start block 100, a current block of 99 is refused and 100 is accepted.
    if (s.current_block < s.time.start_block)
        return serde::custom("current_block: block " + std::to_string(s.current_block) +
                             " lies before the start block " + std::to_string(s.time.start_block));
    // The pending block must be strictly later: current 100 with pending 100 is refused, and
    // pending 101 is accepted.
    if (s.observation_pending && *s.observation_pending <= s.current_block)
        return serde::custom("observation_pending: block " + std::to_string(*s.observation_pending) +
                             " does not lie after the current block " + std::to_string(s.current_block));
    return {};
}

// An agent acts wherever it is listed, so an agent listed twice (among the agents of
// "CoreObservables", as an "Agent" generator of its own, or both) would act twice at each of its
// events. A simulator lists each agent once: the set-up refuses two agents of one name.
Status check_agents(const StoredSimulator& s) {
    // The keys view the agents' names inside s.generators, which outlive the map.
    std::unordered_map<std::string_view, std::size_t> listed;  // agent name -> its generator
    for (std::size_t g = 0; g < s.generators.size(); ++g) {
        // Only generators that carry agents take part; any other kind is skipped.
        const auto* agents = dynamic_cast<const AgentsGenerator*>(s.generators[g].get());
        if (!agents) continue;
        for (const Agent& agent : agents->core().agents()) {
            // A failed insert returns the first listing, so the message can tell a name repeated
            // inside one generator from one in two. An agent in generators 0 and 2 reads "in
            // generator 0 and again in generator 2".
            const auto [earlier, added] = listed.emplace(agent.name.str(), g);
            if (added) continue;
            const std::string where = "generators: agent `" + agent.name.to_string() + "` is listed ";
            if (earlier->second == g) return serde::custom(where + "twice in generator " + std::to_string(g));
            return serde::custom(where + "in generator " + std::to_string(earlier->second) + " and again in generator " +
                                 std::to_string(g));
        }
    }
    return {};
}

Status read_inner(serde::Reader& r, std::optional<Simulator>& out) {
    out.emplace(ORV_TRY(serde::Serde<Simulator>::read_new(r)));
    return {};
}
Status write_inner(serde::Writer& w, const std::optional<Simulator>& v) { return serde::write_value(w, *v); }

struct Envelope {
    std::optional<Simulator> inner;

    static const serde::StructDesc& serde_desc() {
        // The envelope has one member, "inner", holding the simulator.
        static const serde::StructDesc d{"PySimulator", {serde::field_with<&Envelope::inner, read_inner, write_inner>("inner")}};
        return d;
    }
};

serde::Res<std::shared_ptr<const sim::RunParameters>> read_run_parameters(serde::Reader& r) {
    // The parameters are wrapped in RunSealedParameters, the kind sealed_parameters recognises
    // when they are written back.
    return run_parameters(ORV_TRY(serde::Serde<SealedParameters>::read_new(r)));
}

Status write_run_parameters(serde::Writer& w, const sim::RunParameters& parameters) {
    const SealedParameters* sealed = sealed_parameters(&parameters);
    // Only sealed metric parameters have a stored form; any other kind fails the write.
    if (!sealed) return serde::custom("the shared state holds parameters of another kind");
    return serde::Serde<SealedParameters>::write(w, *sealed);
}

}  // namespace

// Registers the reader and writer above as the form of the parameters held in a shared state.
void install_parameters_form() { sim::install_run_parameters_form({&read_run_parameters, &write_run_parameters}); }

serde::Res<std::string> snapshot_to_json(const Simulator& simulator) {
    std::string out;
    serde::JsonWriter w(out);
    // Written by hand so the simulator is serialized in place, without moving or copying it into
    // an Envelope.
    ORV_TRY_VOID(w.begin_struct("PySimulator", 1));
    ORV_TRY_VOID(w.field("inner"));
    ORV_TRY_VOID(serde::Serde<Simulator>::write(w, simulator));
    ORV_TRY_VOID(w.end_struct());
    return out;
}

serde::Res<Simulator> snapshot_from_json(std::string_view text) {
    Envelope envelope;
    // A successful read has filled inner, which is moved out as the result.
    ORV_TRY_VOID(serde::read_json_document(text, [&](serde::Reader& r) { return serde::read_value(r, envelope); }));
    return std::move(*envelope.inner);
}

}  // namespace orv::lang

namespace orv::serde {

Res<lang::Simulator> Serde<lang::Simulator>::read_new(Reader& r) {
    lang::StoredSimulator s;
    // The three checks run before anything is moved, so a refused snapshot builds no Simulator and
    // the error names the stored member at fault.
    ORV_TRY_VOID(read_value(r, s));
    ORV_TRY_VOID(lang::check_mapping(s));
    ORV_TRY_VOID(lang::check_blocks(s));
    ORV_TRY_VOID(lang::check_agents(s));
    // Time and shared state go to the constructor; the other members are assigned after it.
    lang::Simulator out(std::move(s.time), std::move(*s.shared_state));
    out.observe_all_interval = s.observe_all_interval;
    out.collect_all_observables = s.collect_all_observables;
    out.generators = std::move(s.generators);
    out.mem_pool = std::move(s.mem_pool);
    out.observable_mapping = std::move(s.observable_mapping);
    out.current_block = s.current_block;
    out.aggregations = std::move(s.aggregations);
    out.observation_pending = s.observation_pending;
    return out;
}

Status Serde<lang::Simulator>::write(Writer& w, const lang::Simulator& v) {
    // The member count matches what follows: ten with a pending observation, nine without.
    ORV_TRY_VOID(w.begin_struct("Simulator", v.observation_pending ? 10 : 9));
    ORV_TRY_VOID(w.field("observe_all_interval"));
    ORV_TRY_VOID(w.write_u64(v.observe_all_interval));
    ORV_TRY_VOID(w.field("collect_all_observables"));
    ORV_TRY_VOID(w.write_bool(v.collect_all_observables));
    ORV_TRY_VOID(w.field("time"));
    ORV_TRY_VOID(write_value(w, v.time));
    ORV_TRY_VOID(w.field("generators"));
    ORV_TRY_VOID(write_value(w, v.generators));
    ORV_TRY_VOID(w.field("mem_pool"));
    ORV_TRY_VOID(write_value(w, v.mem_pool));
    ORV_TRY_VOID(w.field("observable_mapping"));
    ORV_TRY_VOID(write_value(w, v.observable_mapping));
    ORV_TRY_VOID(w.field("shared_state"));
    ORV_TRY_VOID(write_value(w, v.shared_state));
    ORV_TRY_VOID(w.field("current_block"));
    ORV_TRY_VOID(w.write_u64(v.current_block));
    ORV_TRY_VOID(w.field("aggregations"));
    ORV_TRY_VOID(write_value(w, v.aggregations));
    if (v.observation_pending) {
        ORV_TRY_VOID(w.field("observation_pending"));
        ORV_TRY_VOID(w.write_u64(*v.observation_pending));
    }
    return w.end_struct();
}

}  // namespace orv::serde
