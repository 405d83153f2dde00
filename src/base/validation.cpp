/*
 * Builds path strings and multi-line report text for validation results. key and index return
 * extended copies, so a parent path stays unchanged while nested hooks add to their own copies.
 */
#include "base/validation.hpp"

namespace orv {

ValidationPath ValidationPath::key(std::string_view k) const {
    ValidationPath p = *this;
    p.components_.push_back(PathComponent::key(k));
    return p;
}

ValidationPath ValidationPath::index(std::size_t i) const {
    ValidationPath p = *this;
    p.components_.push_back(PathComponent::index(i));
    return p;
}

std::string ValidationPath::to_string() const {
    std::string out;
    bool first = true;
    for (const auto& c : components_) {
        if (c.is_index()) {
            out += '[';
            out += std::to_string(std::get<1>(c.value));
            out += ']';
        } else {
            // Keys get a dot unless they come first, and indexes never do, so key "pair" followed
            // by index 0 gives "pair[0]".
            if (!first) out += '.';
            out += std::get<0>(c.value);
        }
        first = false;
    }
    return out;
}

std::string ValidationReport::to_string() const {
    std::string out;
    for (const auto& e : entries_) {
        if (!e.path.empty()) {
            out += e.path.to_string();
            out += ": ";
        }
        out += e.message;
        out += '\n';
    }
    return out;
}

}  // namespace orv
