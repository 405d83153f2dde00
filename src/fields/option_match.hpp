// Option matching shared by the parsers whose fields are fixed in code (the built-in parsers
// here, the Uniswap v3 parsers above): options are taken in a fixed order (an option that may
// stand at position 0, then the named ones), then whatever is left over is refused: the named
// option whose name sorts first, else the first positional value no option took.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/composed_identifier.hpp"
#include "fields/errors.hpp"
#include "fields/whitelist.hpp"

namespace orv::fields {

using OptionEntry = std::pair<std::string_view, std::string_view>;

// Options left after a parser took the ones it knows, sorted by name (bytes, stable): the first
// is the one reported as not taken.
std::vector<OptionEntry> sorted_leftover_options(std::vector<OptionEntry> options);

}  // namespace orv::fields

namespace orv::fields::detail {

// The value of the last named option called `name` (a later option replaces an earlier one).
std::optional<std::string_view> last_named(const ComposedIdentifier& id, std::string_view name);

// The named option not in `taken` whose name sorts first (bytes), with the value of its last
// occurrence: UnknownNamedParameter. Nothing when there is none.
std::optional<ParameterError> first_unknown_named(const ComposedIdentifier& id,
                                                  std::initializer_list<std::string_view> taken = {});

// Any option at all is refused: the named option whose name sorts first, else position 0.
std::optional<ParameterError> refuse_options(const ComposedIdentifier& id);

// An option that may be given at position 0 or by name: the positional value or the named one,
// nothing when neither is given, DuplicateParameter when both are.
Result<std::optional<std::string_view>, ParameterError> take_position0_option(const ComposedIdentifier& id,
                                                                              std::string_view name);

// The one option `name`, given at position 0 or by name: DuplicateParameter when both,
// MissingNamedPosParameter when neither.
Result<std::string_view, ParameterError> take_single_option(const ComposedIdentifier& id, std::string_view name);

// After the options in `taken` were converted: leftover named options, then positional values
// from `first_free_position` on (1 when position 0 belongs to an option, else 0).
std::optional<ParameterError> refuse_leftovers(const ComposedIdentifier& id, std::initializer_list<std::string_view> taken,
                                               std::size_t first_free_position = 1);

// A lookup error of an option's value, in the context "Error in option <name>:".
template <class E>
FieldError option_error(std::string_view option, const E& lookup) {
    std::string text = "Error in option ";
    text += option;
    text += ':';
    return FieldError::context(std::move(text), FieldError(lookup));
}

// A stored position beyond the parser's whitelist, as a `Write` error.
FieldError outside_whitelist(std::string_view parser, WhitelistIndex i);

}  // namespace orv::fields::detail
