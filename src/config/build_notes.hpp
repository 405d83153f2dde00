// What a simulator build tells the user about a configuration it accepts: the places where the
// document says something the run will not do. Nothing here refuses a configuration (the readers
// and the rule checks do that); each note names its place by its path in the document:
//
//   common.use_arbitrageur: read but has no effect
//   agents[2].strategy.continuous_events[0].actions[0]: unknown key "condtion" ignored (known: ...)
//   agents[0].strategy.timed_events[0].actions[0]: protocol "weth_usdt" is not simulated (simulated: weth_usdc)
//   agents[1].strategy.timed_events[0]: due at block 5, before the run starts at block 100: it never runs
#pragma once

#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/validation.hpp"
#include "config/document.hpp"
#include "serde/describe.hpp"
#include "sim/clock/simulation_time.hpp"
#include "sim/shared_state/shared_state.hpp"

namespace orv::config {

inline constexpr std::string_view kNoEffect = "read but has no effect";

// unknown key "x" ignored (known: a, b)
std::string unknown_key_note(std::string_view key, std::span<const std::string> known);
// One note per skipped key of the record at `path`, whose reader knows `known`.
void add_skipped_notes(const serde::SkippedKeys& skipped, std::span<const std::string> known, const ValidationPath& path,
                       ValidationReport& out);
// The keys a record's description reads, after `first` (keys of an enclosing reader read at the
// same level).
std::vector<std::string> record_keys(const serde::StructDesc& d, std::initializer_list<std::string_view> first = {});

// The notes of the configuration body, in the order of its sections (common, agents, spot).
// `protocols` are the protocols the run simulates: an action on another one fails every time it
// is due, and the keys of an action's arguments are checked against what its protocol reads.
ValidationReport configuration_notes(const ConfigVersion& body, const sim::SimulationTime& time,
                                     const sim::Protocols& protocols);

}  // namespace orv::config
