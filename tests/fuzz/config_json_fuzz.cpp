// Simulation configurations in JSON: any bytes are read into the configuration model or refused
// without a crash.

#include <string_view>

#include "config/document.hpp"
#include "fuzz_target.hpp"

ORV_FUZZ_TARGET(config_json) {
    orv::fuzz::register_types();
    auto config = orv::config::read_config_json(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!config) orv::fuzz::note(config.error().to_string());
    return 0;
}
