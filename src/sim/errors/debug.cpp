/*
 * Builds the debug text forms from parts that the caller has already rendered: quoted text,
 * floats, tuples, records and lists. Each joiner separates parts with ", " and adds only its own
 * brackets, without re-escaping a part.
 */
#include "sim/errors/debug.hpp"

#include <cmath>

#include "base/float_text.hpp"
#include "serde/error.hpp"

namespace orv::sim {

std::string debug_text(std::string_view text) { return serde::debug_quoted(text); }

std::string debug_f64(double v) {
    std::string s = f64_display(v);
    // Finite values without a decimal point gain ".0", so "2000" becomes "2000.0"; NaN and
    // infinities are left as displayed.
    if (std::isfinite(v) && s.find('.') == std::string::npos) s += ".0";
    return s;
}

std::string debug_tuple(std::string_view name, std::initializer_list<std::string> fields) {
    std::string out(name);
    out += '(';
    bool first = true;
    for (const auto& f : fields) {
        if (!first) out += ", ";
        first = false;
        out += f;
    }
    out += ')';
    return out;
}

std::string debug_record(std::string_view name,
                         std::initializer_list<std::pair<std::string_view, std::string>> fields) {
    std::string out(name);
    // A record with no fields shows its bare name rather than empty braces.
    if (fields.size() == 0) return out;
    out += " { ";
    bool first = true;
    for (const auto& [key, value] : fields) {
        if (!first) out += ", ";
        first = false;
        out += key;
        out += ": ";
        out += value;
    }
    out += " }";
    return out;
}

std::string debug_list(const std::vector<std::string>& items) {
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out += ", ";
        out += items[i];
    }
    out += ']';
    return out;
}

}  // namespace orv::sim
