// Assembling a simulator from a configuration document and the registered protocol factories.
//
// Two stages. The preparation checks the document, indexes the factories, makes the clock, the
// spot sources and the shared state under construction; its failures are the builder's
// (SimulatorBuilderError). The assembly lets the factories and the agents section contribute
// protocols and generators, registers their metrics, seals the parameters, initialises the
// consumers and builds the observable mapping and the aggregation table; its failures are the
// build's (SimulatorBuildError). Whatever fails, nothing built so far survives.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "config/document.hpp"
#include "lang/simulation_types.hpp"
#include "sim/run/simulator.hpp"

namespace orv::py::simulator {

using Types = lang::SimulationTypes;
using CoreSimulator = sim::Simulator<Types>;
using SharedFactory = lang::SharedProtocolFactory;

struct AssemblyError {
    enum class Stage { Preparation, Assembly };
    Stage stage;
    std::string text;
};

struct Assembled {
    CoreSimulator simulator;
    // What the user should know of the build, one line each: a metrics interval that collects
    // nothing, and what the configuration says that the run will not do (config/build_notes.hpp).
    std::vector<std::string> warnings;
};

Result<Assembled, AssemblyError> assemble(const config::ConfigFile& file, const std::vector<SharedFactory>& factories);

}  // namespace orv::py::simulator
