// Spot-oracle views: MockSpotOracle (spots of a lent state's oracle, or of one it owns),
// BuilderSpotOracle (the oracle configuration of a simulation being built) and
// MutBuilderSharedState (the lent builder state).
#pragma once

#include <memory>
#include <string>

#include "python/pyapi/class.hpp"
#include "python/state/clock.hpp"
#include "sim/guard/owned_ref.hpp"
#include "sim/shared_state/builder_state.hpp"
#include "sim/spot/spot_oracle.hpp"

namespace orv::py::state {

// The oracle a MockSpotOracle reads, under a shared lock held for the read.
class SpotView {
public:
    virtual ~SpotView() = default;
    virtual PyResult<sim::SharedAccess<sim::SpotOracle>> read() const = 0;
    // What the view reads, for trace output.
    virtual std::string debug() const = 0;
};

extern PyClass mock_spot_oracle_class;
extern PyClass builder_spot_oracle_class;
extern PyClass mut_builder_shared_state_class;

PyResult<PyObject*> new_mock_spot_oracle(std::unique_ptr<SpotView> spot, ClockValue clock);
PyResult<PyObject*> new_mut_builder_shared_state(std::unique_ptr<sim::RefMutHandle<sim::BuilderSharedState>> handle);

// The debug form of a MockSpotOracle's content, as trace events show it.
std::string mock_spot_oracle_debug(const SpotView& spot, const ClockValue& clock);

}  // namespace orv::py::state
