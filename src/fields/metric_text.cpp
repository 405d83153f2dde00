/*
 * Writes canonical metric text from name parts and options. Every option value is checked before
 * anything is appended, so a refusal leaves out unchanged.
 */
#include "fields/metric_text.hpp"

#include <algorithm>
#include <vector>

namespace orv::fields {

FieldError unwritable_value(std::string_view option, std::string_view value) {
    std::string text = "Option ";
    text += option;
    text += " cannot be written as metric text: its value ";
    text += value;
    text += " holds a double quote";
    return FieldError::write_error(std::move(text));
}

// Example: parts {"a","b"} and options z="1", x unset, y="2" give a.b:{y="2", z="1"}.
Result<void, FieldError> write_metric_text(std::string& out, std::span<const std::string_view> name_parts,
                                           std::span<const MetricOption> options) {
    // Small lists: collect the options with values, then order them by name (stable).
    std::vector<const MetricOption*> present;
    for (const MetricOption& o : options) {
        if (!o.value) continue;
        // Returns before the name is appended, so a refused value adds nothing to out.
        if (o.value->find('"') != std::string_view::npos) return unwritable_value(o.name, *o.value);
        present.push_back(&o);
    }
    // Being stable keeps options of equal name in input order.
    std::stable_sort(present.begin(), present.end(),
                     [](const MetricOption* a, const MetricOption* b) { return a->name < b->name; });
    for (std::size_t i = 0; i < name_parts.size(); ++i) {
        if (i) out += '.';
        out += name_parts[i];
    }
    // Without any option that has a value, only the joined name is written, with no braces.
    if (present.empty()) return {};
    out += ":{";
    for (std::size_t i = 0; i < present.size(); ++i) {
        if (i) out += ", ";
        out += present[i]->name;
        out += "=\"";
        out += *present[i]->value;
        out += '"';
    }
    out += '}';
    return {};
}

Result<void, FieldError> write_metric_text(std::string& out, std::string_view name,
                                           std::span<const MetricOption> options) {
    // The span views the parameter itself, which stays alive for the whole call.
    return write_metric_text(out, std::span<const std::string_view>(&name, 1), options);
}

}  // namespace orv::fields
