// Where the simulator gets the values of a protocol name's metrics: the core's observable
// sources, under the names the language's stored forms use.
#pragma once

#include "sim/observe/observable_source.hpp"

namespace orv::lang {

using sim::ObservableMapping;
using sim::ObservableSource;

}  // namespace orv::lang
