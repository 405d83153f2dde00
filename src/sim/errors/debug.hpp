// Debug forms: a mechanical rendering of a value's structure, used in internal-fault messages,
// debug log fields and the debug forms of errors.
//   unit variant / empty record:  Name
//   tuple variant / tuple record: Name(a, b)
//   record variant / record:      Name { x: a, y: b }
//   text: "..." escaped;  optional: None / Some(x);  list: [a, b]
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
inline std::string debug_optional(const std::optional<std::string>& inner) {
    return inner ? "Some(" + *inner + ")" : "None";
}
// Debug form of an optional text.
inline std::string debug_optional_text(const std::optional<std::string>& text) {
    return text ? "Some(" + debug_text(*text) + ")" : "None";
}

}  // namespace orv::sim
