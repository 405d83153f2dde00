// Debug forms: a mechanical rendering of a value's structure, used in internal-fault messages,
// debug log fields and the debug forms of errors.
//   unit variant / empty record:  Name
//   tuple variant / tuple record: Name(a, b)
//   record variant / record:      Name { x: a, y: b }
//   text: "..." escaped;  optional: None / Some(x);  list: [a, b];  map: {k: v, k: v}
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orv::sim {

std::string debug_text(std::string_view text);
// Floats always show a fraction or an exponent-free form with ".0" (0.0, 1.5, 2000.0, NaN, inf).
std::string debug_f64(double v);
std::string debug_tuple(std::string_view name, std::initializer_list<std::string> fields);
std::string debug_record(std::string_view name,
                         std::initializer_list<std::pair<std::string_view, std::string>> fields);
std::string debug_list(const std::vector<std::string>& items);
// Any sequence of key-value pairs (a map, or a list of pairs), each side rendered by its function.
template <class Pairs, class KeyDebug, class ValueDebug>
std::string debug_map(const Pairs& pairs, KeyDebug&& key, ValueDebug&& value) {
    std::string out = "{";
    bool first = true;
    for (const auto& [k, v] : pairs) {
        if (!first) out += ", ";
        first = false;
        out += key(k);
        out += ": ";
        out += value(v);
    }
    return out + "}";
}
// Debug form of an optional text.
inline std::string debug_optional_text(const std::optional<std::string>& text) {
    return text ? "Some(" + debug_text(*text) + ")" : "None";
}

}  // namespace orv::sim
