// Option matching shared by the parsers whose fields are fixed in code (the built-in parsers
// here, the Uniswap v3 parsers above).
#pragma once

#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "base/composed_identifier.hpp"
#include "fields/errors.hpp"

namespace orv::fields {

using OptionEntry = std::pair<std::string_view, std::string_view>;

// Options left after a parser took the ones it knows, sorted by name (bytes, stable): the first
// is the one reported as not taken.
std::vector<OptionEntry> sorted_leftover_options(std::vector<OptionEntry> options);

}  // namespace orv::fields

namespace orv::fields::detail {

// The value of the last named option called `name` (a later option replaces an earlier one).
std::optional<std::string_view> last_named(const ComposedIdentifier& id, std::string_view name);

// The named option, other than `except`, whose name sorts first (bytes), with the value of its
// last occurrence: UnknownNamedParameter. Nothing when there is none.
std::optional<ParameterError> first_unknown_named(const ComposedIdentifier& id, std::string_view except = {});

// Any option at all is refused: the named option whose name sorts first, else position 0.
std::optional<ParameterError> refuse_options(const ComposedIdentifier& id);

// The one option `name`, given at position 0 or by name (the positional value wins when it is
// the only one): DuplicateParameter when both, MissingNamedPosParameter when neither.
Result<std::string_view, ParameterError> take_single_option(const ComposedIdentifier& id, std::string_view name);

// After the single option was converted: leftover named options, then positional values beyond
// position 0.
std::optional<ParameterError> refuse_leftovers(const ComposedIdentifier& id, std::string_view taken);

}  // namespace orv::fields::detail
