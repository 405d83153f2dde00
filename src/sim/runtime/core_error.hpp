// The one place where the runtime, cache, clock and spot code build and read simulator errors.
#pragma once

#include <string>
#include <utility>

#include "sim/cache/cache.hpp"
#include "sim/errors/simulator_error.hpp"
#include "sim/spot/spot_oracle_error.hpp"

namespace orv::sim {

using CoreError = SimulatorError;

inline SimulatorError make_under_range_error() { return SimulatorError::under_range_block_retrieve(); }
inline SimulatorError make_generic_error(std::string text) { return SimulatorError::generic(std::move(text)); }
// A background task that ended abnormally instead of returning.
inline SimulatorError make_async_error(std::string text) {
    std::string debug = "JoinError(\"" + text + "\")";
    return SimulatorError::async(ForeignError::text(std::move(text), std::move(debug)));
}
inline SimulatorError make_ledra_error(std::string text) { return SimulatorError::ledra(std::move(text)); }
// `source_display` is the variable error's text; `source_debug` its debug form.
inline SimulatorError make_env_var_error(const std::string& name, std::string source_display,
                                         std::string source_debug) {
    return SimulatorError::environment_variable(
        ForeignError::text(std::move(source_display), std::move(source_debug)), name);
}
inline SimulatorError make_spot_error(SpotOracleError e) { return SimulatorError::from_spot(std::move(e)); }
inline std::string error_text(const SimulatorError& e) { return e.to_string(); }

template <>
struct CacheErrorTraits<SimulatorError> {
    static SimulatorError async_error(std::string text) { return make_async_error(std::move(text)); }
};

}  // namespace orv::sim
