/*
 * Provides option lookup and leftover checks for the built-in parsers. For named options the last
 * occurrence wins. An option may be taken from position 0 or by name, but not both. A parser takes
 * its own options first and calls refuse_leftovers last, with the names it took and the first
 * position it did not use.
 */
#include "fields/option_match.hpp"

#include <algorithm>

namespace orv::fields {

std::vector<OptionEntry> sorted_leftover_options(std::vector<OptionEntry> options) {
    // Being stable keeps entries of equal name in input order.
    std::stable_sort(options.begin(), options.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    return options;
}

}  // namespace orv::fields

namespace orv::fields::detail {

// A linear scan that keeps overwriting, so the last match wins; nothing matched gives nullopt.
std::optional<std::string_view> last_named(const ComposedIdentifier& id, std::string_view name) {
    std::optional<std::string_view> out;
    for (const auto& [k, v] : id.named_options)
        if (k == name) out = v;
    return out;
}

std::optional<ParameterError> first_unknown_named(const ComposedIdentifier& id,
                                                  std::initializer_list<std::string_view> taken) {
    // Points into id.named_options, so it is valid only while id lives.
    const std::pair<std::string_view, std::string_view>* first = nullptr;
    for (const auto& o : id.named_options) {
        if (std::find(taken.begin(), taken.end(), o.first) != taken.end()) continue;
        // Equal names: the later value replaces the earlier one.
        if (!first || o.first <= first->first) first = &o;
    }
    if (!first) return std::nullopt;
    return ParameterError::unknown_named(ArcStr(first->first), ArcStr(first->second));
}

// Nothing is taken and the free position is 0, so any option at all is refused.
std::optional<ParameterError> refuse_options(const ComposedIdentifier& id) { return refuse_leftovers(id, {}, 0); }

Result<std::optional<std::string_view>, ParameterError> take_position0_option(const ComposedIdentifier& id,
                                                                              std::string_view name) {
    const auto named = last_named(id, name);
    // Without positional values, the result is the named value or nothing.
    if (id.positional_options.empty()) return named;
    // Both given: the error carries the named value, the positional value and position 0.
    if (named) return ParameterError::duplicate(ArcStr(name), ArcStr(*named), ArcStr(id.positional_options.front()), 0);
    return std::optional<std::string_view>(id.positional_options.front());
}

Result<std::string_view, ParameterError> take_single_option(const ComposedIdentifier& id, std::string_view name) {
    auto taken = take_position0_option(id, name);
    // Passes on the DuplicateParameter error.
    if (!taken) return std::move(taken).error();
    // The missing error names position 0 as well as the name.
    if (!*taken) return ParameterError::missing_named_pos(ArcStr(name), 0);
    return **taken;
}

std::optional<ParameterError> refuse_leftovers(const ComposedIdentifier& id, std::initializer_list<std::string_view> taken,
                                               std::size_t first_free_position) {
    if (auto e = first_unknown_named(id, taken)) return e;
    // Named leftovers are reported before positional ones. Example: with first_free_position 1 and
    // positions {x, y}, y is reported at position 1.
    if (id.positional_options.size() > first_free_position)
        return ParameterError::unknown_positional(first_free_position,
                                                  ArcStr(id.positional_options[first_free_position]));
    return std::nullopt;
}

FieldError outside_whitelist(std::string_view parser, WhitelistIndex i) {
    std::string text = "Token position ";
    // The index is written in decimal.
    text += std::to_string(i.index);
    text += " lies outside the whitelist of ";
    text += parser;
    return FieldError::write_error(std::move(text));
}

}  // namespace orv::fields::detail
