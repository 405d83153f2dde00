// The configuration document: a root map tagged by "version" (only "1.0.0" exists) whose other
// entries form the body `ConfigVersion`: the common section, the agents, the optional spot
// section and exactly one environment, given by the key "simulation_environment" or
// "backtest_environment" beside the others.
//
// The version tag may stand anywhere in the root map, so the rest of the root is buffered
// before the body is read. Faults of the text itself, of the root and of the tag are located
// (JSON: " at line L column C"; YAML: the node's path and position); faults found while the
// buffered body is read carry no location.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "config/agents.hpp"
#include "config/common.hpp"
#include "config/environment.hpp"
#include "config/spot.hpp"

namespace orv::serde {
struct Content;
}

namespace orv::config {

struct ConfigVersion {
    CommonConfig common;
    std::vector<Agent> agents;
    std::optional<SpotList> spot;
    SimulationOrBacktestEnvironment simulation_or_backtest_environment;
};

// The document of version "1.0.0", the only version there is.
struct ConfigFile {
    ConfigVersion body;
};

serde::Res<ConfigFile> read_config_json(std::string_view text);
serde::Res<ConfigFile> read_config_yaml(std::string_view text);

// The body from its buffered map, with the message wording of the document's source.
Status read_config_version(const serde::Content& body, serde::Flavor flavor, ConfigVersion& out);

}  // namespace orv::config
