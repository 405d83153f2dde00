// The root of every observable, whatever metric types it reports: a protocol object (which the
// core holds without knowing those types) hands its observable view out as this, and the run
// loop finds the typed view (sim/observe/interfaces.hpp, observable_of).
#pragma once

namespace orv::sim {

class ObservableBase {
public:
    virtual ~ObservableBase() = default;
};

}  // namespace orv::sim
