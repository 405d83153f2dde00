// Shared pieces of the configuration's rule checks.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/validation.hpp"
#include "config/ordered_map.hpp"

namespace orv::config {

// Checks every entry of a map in its own report, each at a path made of the key's display text
// (the key's hook first, then the value's); fails with that report's text when it has entries,
// so that a map is reported once, at its own place.
template <class K, class V, class KeyHook, class ValueHook>
std::optional<std::string> validate_map_entries(const OrderedMap<K, V>& map, KeyHook&& key_hook,
                                                ValueHook&& value_hook) {
    ValidationReport inner;
    for (const auto& [key, value] : map) {
        const ValidationPath at = ValidationPath{}.key(key.to_string());
        key_hook(key, at, inner);
        value_hook(value, at, inner);
    }
    if (inner.empty()) return std::nullopt;
    return inner.to_string();
}

// A repeating event fires every `frequency` blocks; 0 would make it due again at the block it
// just ran in and the run would never move on, so it is refused: "lower than 1" at `path`.
void check_repeat_frequency(std::uint64_t frequency, const ValidationPath& path, ValidationReport& report);

}  // namespace orv::config
