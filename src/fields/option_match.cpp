#include "fields/option_match.hpp"

#include <algorithm>

namespace orv::fields {

std::vector<OptionEntry> sorted_leftover_options(std::vector<OptionEntry> options) {
    std::stable_sort(options.begin(), options.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    return options;
}

}  // namespace orv::fields

namespace orv::fields::detail {

std::optional<std::string_view> last_named(const ComposedIdentifier& id, std::string_view name) {
    std::optional<std::string_view> out;
    for (const auto& [k, v] : id.named_options)
        if (k == name) out = v;
    return out;
}

std::optional<ParameterError> first_unknown_named(const ComposedIdentifier& id, std::string_view except) {
    const std::pair<std::string_view, std::string_view>* first = nullptr;
    for (const auto& o : id.named_options) {
        if (o.first == except) continue;
        // Equal names: the later value replaces the earlier one.
        if (!first || o.first < first->first || o.first == first->first) first = &o;
    }
    if (!first) return std::nullopt;
    return ParameterError::unknown_named(ArcStr(first->first), ArcStr(first->second));
}

std::optional<ParameterError> refuse_options(const ComposedIdentifier& id) {
    if (auto e = first_unknown_named(id)) return e;
    if (!id.positional_options.empty())
        return ParameterError::unknown_positional(0, ArcStr(id.positional_options.front()));
    return std::nullopt;
}

Result<std::string_view, ParameterError> take_single_option(const ComposedIdentifier& id, std::string_view name) {
    const auto named = last_named(id, name);
    const bool positional = !id.positional_options.empty();
    if (named && positional)
        return ParameterError::duplicate(ArcStr(name), ArcStr(*named), ArcStr(id.positional_options.front()), 0);
    if (positional) return id.positional_options.front();
    if (named) return *named;
    return ParameterError::missing_named_pos(ArcStr(name), 0);
}

std::optional<ParameterError> refuse_leftovers(const ComposedIdentifier& id, std::string_view taken) {
    if (auto e = first_unknown_named(id, taken)) return e;
    if (id.positional_options.size() > 1)
        return ParameterError::unknown_positional(1, ArcStr(id.positional_options[1]));
    return std::nullopt;
}

}  // namespace orv::fields::detail
