/*
 * Builds the non-fatal notes for a configuration that has been accepted. configuration_notes walks
 * the common settings, then each agent, then the spot section, appending to one ValidationReport.
 * The notes cover settings that change nothing, keys a reader skipped, and actions on protocols
 * the run does not simulate. They also cover action arguments their protocol does not read, and
 * events that fall outside the run's block range. Known-key lists come from the same struct
 * descriptions the readers use, so each note lists what the reader accepts.
 */
#include "config/build_notes.hpp"

#include <algorithm>
#include <variant>

#include "config/agent_setup.hpp"

namespace orv::config {
namespace {

// The members of an action itself; every other key is an argument for its protocol.
const std::vector<std::string>& action_members() {
    // The same four names that read_action takes out before it collects the remaining keys as
    // arguments.
    static const std::vector<std::string> keys{"action_name", "condition", "protocol_id", "custom_variables"};
    return keys;
}

std::string joined(const std::vector<std::string>& texts) {
    std::string out;
    for (const std::string& t : texts) {
        // The separator goes only between items, so a single id has no comma and an empty list
        // gives "".
        if (!out.empty()) out += ", ";
        out += t;
    }
    return out;
}

// Settings that are read and change nothing, noted when they ask for something.
void common_notes(const CommonConfig& common, ValidationReport& out) {
    const CommonConfigParams& p = common_params(common);
    const ValidationPath at = ValidationPath().key("common");
    // A setting is noted only when it asks for something (true, or a nonzero frequency); a
    // defaulted setting stays silent.
    if (p.use_arbitrageur) out.add(at.key("use_arbitrageur"), std::string(kNoEffect));
    if (p.arbitrage_block_frequency != 0) out.add(at.key("arbitrage_block_frequency"), std::string(kNoEffect));
    if (p.plot_output) out.add(at.key("plot_output"), std::string(kNoEffect));
    if (p.save_metrics) out.add(at.key("save_metrics"), std::string(kNoEffect));
}

void custom_variable_notes(const std::vector<CustomVariable>& vars, const ValidationPath& at, ValidationReport& out) {
    // Built once from CustomVariable's description, the same one whose keep_skipped collected
    // `skipped`.
    static const std::vector<std::string> known = record_keys(CustomVariable::serde_desc());
    for (std::size_t i = 0; i < vars.size(); ++i) add_skipped_notes(vars[i].skipped, known, at.index(i), out);
}

// The protocols the run simulates, by the text of their ids.
std::string simulated(const sim::Protocols& protocols) {
    std::vector<std::string> ids;
    // A protocol entry with a null value is not counted as simulated, matching the test in
    // action_notes.
    for (const auto& [id, p] : protocols)
        if (p) ids.push_back(id.to_string());
    if (ids.empty()) return "none";
    // Sorted for a stable message; for example, ids {weth_usdc, dai_usdc} give "dai_usdc,
    // weth_usdc".
    std::sort(ids.begin(), ids.end());
    return joined(ids);
}

void action_notes(const Action& a, const ValidationPath& at, const sim::Protocols& protocols, ValidationReport& out) {
    custom_variable_notes(a.custom_variables, at.key("custom_variables"), out);
    // The arguments object is wrapped as a Value so that a protocol can check it as a payload.
    const serde::Value arguments(a.arguments);
    std::vector<sim::UnreadArgument> unread;
    const auto it = protocols.find(a.protocol_id);
    // A missing or null protocol gets a note, and its arguments are still checked against the
    // generic payload reader.
    if (it == protocols.end() || !it->second) {
        out.add(at, "protocol \"" + a.protocol_id.to_string() + "\" is not simulated (simulated: " + simulated(protocols) + ")");
        unread = sim::generic_payload_unread_arguments(arguments);
    } else {
        unread = it->second->unread_arguments(arguments);
    }
    for (const sim::UnreadArgument& u : unread) {
        // An unread key nested inside an argument is placed at its own sub-path and listed against
        // the protocol's keys only.
        if (!u.at.empty()) {
            out.add(at.key(u.at), unknown_key_note(u.key, u.known));
            continue;
        }
        // The action's own members are read beside the protocol's keys.
        std::vector<std::string> known = action_members();
        known.insert(known.end(), u.known.begin(), u.known.end());
        out.add(at, unknown_key_note(u.key, known));
    }
}

// An event the run never reaches: a one-time event due before the start, or any event first due
// after the end (a repeating event due before the start moves on to the start).
template <class Body>
void event_notes(const std::vector<std::variant<TimestampEvent<Body>, BlockNumberEvent<Body>>>& events, bool repeating,
                 const ValidationPath& at, const sim::SimulationTime& time, const sim::Protocols& protocols,
                 ValidationReport& out) {
    for (std::size_t i = 0; i < events.size(); ++i) {
        const ValidationPath place = at.index(i);
        // event_block turns the event's timestamp or block number into a block under `time`.
        const std::uint64_t block = event_block(events[i], time);
        const std::string due = (repeating ? "first due at block " : "due at block ") + std::to_string(block);
        // With the start at block 100, a one-time event due at block 5 is noted, while a repeating
        // one due at 5 is not. A block equal to the stop block is not noted, and with no stop
        // block nothing is late.
        if (!repeating && block < time.start_block) {
            out.add(place, due + ", before the run starts at block " + std::to_string(time.start_block) + ": it never runs");
        } else if (time.stop_block && block > *time.stop_block) {
            out.add(place, due + ", after the run ends at block " + std::to_string(*time.stop_block) + ": it never runs");
        }
        // Both alternatives carry `body`, so one generic lambda reaches it whichever form the
        // event took.
        const Body& body = std::visit([](const auto& e) -> const Body& { return e.body; }, events[i]);
        const ValidationPath actions = place.key("actions");
        for (std::size_t j = 0; j < body.actions.size(); ++j) action_notes(body.actions[j], actions.index(j), protocols, out);
    }
}

void agent_notes(const std::vector<Agent>& agents, const sim::SimulationTime& time, const sim::Protocols& protocols,
                 ValidationReport& out) {
    for (std::size_t i = 0; i < agents.size(); ++i) {
        const Agent& agent = agents[i];
        const ValidationPath at = ValidationPath().key("agents").index(i);
        const ValidationPath strategy = at.key("strategy");
        // Timed events are checked as one-time and continuous events as repeating.
        event_notes(agent.strategy.timed_events, false, strategy.key("timed_events"), time, protocols, out);
        event_notes(agent.strategy.continuous_events, true, strategy.key("continuous_events"), time, protocols, out);
        custom_variable_notes(agent.strategy.custom_variables, strategy.key("custom_variables"), out);
        // Benchmarks are read and validated but not used by the run.
        if (!agent.benchmarks.empty()) out.add(at.key("benchmarks"), std::string(kNoEffect));
    }
}

void spot_notes(const SpotList& spot, ValidationReport& out) {
    // Built once from SpotList's own description; the entries of spot_list use their own key lists
    // below.
    static const std::vector<std::string> known = record_keys(SpotList::serde_desc());
    const ValidationPath at = ValidationPath().key("spot");
    add_skipped_notes(spot.skipped, known, at, out);
    // The build takes the spot list alone.
    if (!spot.correlation.empty()) out.add(at.key("correlation"), std::string(kNoEffect));
    const ValidationPath list = at.key("spot_list");
    for (std::size_t i = 0; i < spot.spot_list.size(); ++i) {
        const Spot& entry = spot.spot_list[i];
        // Each spot entry supplies its own skipped and known keys, so entries of different kinds
        // list different known keys.
        add_skipped_notes(spot_skipped_keys(entry), spot_known_keys(entry), list.index(i), out);
    }
}

}  // namespace

// With key "x" and known {a, b}, the result is `unknown key "x" ignored (known: a, b)`; an empty
// known list gives "(known: )".
std::string unknown_key_note(std::string_view key, std::span<const std::string> known) {
    std::string out = "unknown key \"";
    out.append(key).append("\" ignored (known: ");
    for (std::size_t i = 0; i < known.size(); ++i) {
        if (i > 0) out += ", ";
        out += known[i];
    }
    return out + ")";
}

void add_skipped_notes(const serde::SkippedKeys& skipped, std::span<const std::string> known, const ValidationPath& path,
                       ValidationReport& out) {
    // Each skipped key becomes its own note at the same path, in the order it was skipped.
    for (const std::string& key : skipped.keys) out.add(path, unknown_key_note(key, known));
}

std::vector<std::string> record_keys(const serde::StructDesc& d, std::initializer_list<std::string_view> first) {
    // The keys in `first` come before the description's own keys.
    std::vector<std::string> out(first.begin(), first.end());
    for (std::string_view key : d.keys) out.emplace_back(key);
    return out;
}

ValidationReport configuration_notes(const ConfigVersion& body, const sim::SimulationTime& time,
                                     const sim::Protocols& protocols) {
    // Notes are added in the order common, agents, spot; a body without a spot section adds no
    // spot notes.
    ValidationReport out;
    common_notes(body.common, out);
    agent_notes(body.agents, time, protocols, out);
    if (body.spot) spot_notes(*body.spot, out);
    return out;
}

}  // namespace orv::config
