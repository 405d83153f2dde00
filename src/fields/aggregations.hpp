// The aggregation table of a simulation, under the field registry's names (the table itself
// belongs to the simulator core).
#pragma once

#include "sim/observe/aggregations.hpp"

namespace orv::fields {

using sim::Aggregation;
using sim::AggregationAlgorithm;
using sim::AggregationTable;

}  // namespace orv::fields
