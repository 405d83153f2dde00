// The condition grammar: condition text to `BoolExpr`.
//
// A parsing expression grammar read by hand-written recursive descent: alternatives are tried
// in a fixed order, the first that matches wins, repetitions take as much as they can. A text
// that does not fit is reported at the furthest position any named token or rule failed, with
// the set of names that failed there (found by a second parse that collects them).
//
// Besides syntax errors, a text is refused when it is not UTF-8, when a number does not fit its
// value type, when it nests deeper than the parser allows, or when its tree's stored form would
// take more levels than a stored condition may (see `kMaxConditionLevels`), so that every
// accepted condition can be written and read back.
#pragma once

#include <string>
#include <string_view>

#include "base/composed_identifier.hpp"
#include "base/result.hpp"
#include "lang/tree.hpp"

namespace orv::lang {

// Nested groups ("(", "NOT", operands of "^") the parser follows before refusing the text;
// bounds the parser's own recursion.
inline constexpr std::size_t kMaxGroupNesting = 128;

struct ConditionParseError {
    // Where the text failed; `expected` holds the names sorted by bytes (syntax errors only).
    ComposedIdentifierParseReport report;
    // Empty for a syntax error; otherwise why the text is refused at `report`'s location.
    std::string reason;

    // "error at L:C: expected ..." for a syntax error, "error at L:C: <reason>" otherwise.
    std::string to_string() const;
    bool is_syntax_error() const { return reason.empty(); }
};

Result<BoolExpr, ConditionParseError> parse_metric_expression(std::string_view text);

}  // namespace orv::lang
