// Simulation configurations in YAML: any bytes are read into the configuration model or refused
// without a crash (the YAML events, the version check, the untagged and internally tagged
// sections, the JSON-schema rules).

#include <string_view>

#include "config/document.hpp"
#include "fuzz_target.hpp"

ORV_FUZZ_TARGET(config_yaml) {
    orv::fuzz::register_types();
    auto config = orv::config::read_config_yaml(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!config) orv::fuzz::note(config.error().to_string());
    return 0;
}
