// Composed identifiers: dot-separated components (identifiers, addresses or, in patterns, "*")
// with an optional option block, e.g. `uniswap_v3.liquidity:{"ETH", pool=main}`.
//
// The parsers follow an ordered-choice grammar with silent sections; a failed parse is
// reported at the furthest position where a label was recorded, with the set of labels
// expected there (found by a second, label-collecting pass).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"

namespace orv {

// All texts are views into the parsed input: a value must not outlive that text.
struct ComposedIdentifier {
    std::vector<std::string_view> components;
    std::vector<std::string_view> positional_options;
    std::vector<std::pair<std::string_view, std::string_view>> named_options;

    // Components joined by "."; then, when there are options, ":{" + positional options
    // quoted, then named options in name order as name="value", separated by ", ", and "}".
    std::string to_string() const;
    friend bool operator==(const ComposedIdentifier&, const ComposedIdentifier&) = default;
};

struct ComposedIdentifierParseReport {
    std::size_t line = 1;
    std::size_t column = 1;
    std::size_t offset = 0;
    std::vector<std::string> expected;  // sorted by bytes, each label once

    // "error at L:C: expected X" / "one of A, B" / "<unreported>"
    std::string to_string() const;
    // "error at L:C: "
    std::string location() const;

    // The report of a failure at byte `offset` of `text`: the line counts line feeds, the column
    // characters (not bytes) since the last one; `expected` is taken in its own order.
    static ComposedIdentifierParseReport at(std::string_view text, std::size_t offset,
                                            std::vector<std::string> expected);
};

struct ComposedIdentifierError {
    ComposedIdentifierParseReport report;
    // "Syntax Error: " + report
    std::string to_string() const;
};

Result<ComposedIdentifier, ComposedIdentifierError> parse_composed_identifier(std::string_view text);
// A component may also be the star "*".
Result<ComposedIdentifier, ComposedIdentifierError> parse_composed_identifier_pattern(std::string_view text);
// pattern, "->", pattern (blanks around the arrow allowed).
Result<std::pair<ComposedIdentifier, ComposedIdentifier>, ComposedIdentifierError>
parse_composed_identifier_mapping(std::string_view text);

}  // namespace orv
