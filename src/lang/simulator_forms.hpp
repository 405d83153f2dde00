// The simulator snapshot: the whole simulation record as one compact JSON text
//   {"inner":{"observe_all_interval":n,"collect_all_observables":b,"time":..,"generators":[..],
//             "mem_pool":{"tx":[..]},"observable_mapping":{..},"shared_state":{..},
//             "current_block":n,"aggregations":[..]}}
// The members are written in this order; readers take them in any order (unknown keys skipped,
// every one of the nine required) or as an array in this order, and the envelope as an object
// with "inner" or a one-element array. After the envelope only whitespace may follow.
//
// A simulator whose last observation step failed after its block's requests had run also
// writes "observation_pending" (the block it goes to once that step is taken again), so that a
// snapshot taken then continues without running the block twice; absent, there is none. In the
// array form it is an optional tenth element after the nine.
//
// What running relies on is checked as the snapshot is read, so that a snapshot edited by hand
// or cut short fails to load instead of failing a run or running wrong: every generator and
// protocol the observable mapping names exists; the current block does not lie before the start
// block, and a pending observation's block lies after it; each agent is listed once among the
// generators (besides the shared state's and the pools' own rules).
//
// Reading binds the process-wide runtime and, for a snapshot that names one, the market-data
// client; polymorphic members are read through their families' registries, which must be
// complete (every area's register_<area>_types()) before the first read.
#pragma once

#include <string>
#include <string_view>

#include "lang/simulation_types.hpp"
#include "serde/describe.hpp"
#include "sim/run/simulator.hpp"

namespace orv::lang {

using Simulator = sim::Simulator<SimulationTypes>;

serde::Res<std::string> snapshot_to_json(const Simulator& simulator);
serde::Res<Simulator> snapshot_from_json(std::string_view text);

// The form of the sealed parameters inside the shared state; installed by register_lang_types().
void install_parameters_form();

}  // namespace orv::lang

namespace orv::serde {

template <>
inline constexpr bool kReadsNew<lang::Simulator> = true;
template <>
struct Serde<lang::Simulator> {
    static Res<lang::Simulator> read_new(Reader& r);
    static Status write(Writer& w, const lang::Simulator& v);
};

}  // namespace orv::serde
