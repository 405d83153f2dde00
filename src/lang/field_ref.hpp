// The resolved field that a checked identifier holds (the field registry's SimulationField).
// TEMPORARY stand-in until the field registry's headers are merged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace orv::lang {

struct SimulationField {
    std::string text;
    friend bool operator==(const SimulationField&, const SimulationField&) = default;
    std::string debug() const { return "BaseField { field: DynField(" + text + ") }"; }
};

}  // namespace orv::lang

template <>
struct std::hash<orv::lang::SimulationField> {
    std::size_t operator()(const orv::lang::SimulationField& f) const noexcept {
        return std::hash<std::string>{}(f.text);
    }
};
