// The resolved field that a checked identifier holds: the field registry's SimulationField.
#pragma once

#include "fields/simulation_field.hpp"

namespace orv::lang {

using fields::SimulationField;

}  // namespace orv::lang
