// Checking a parsed condition against sealed parameters: each metric reference is resolved to a
// field (or taken as a local variable), each call must name a built-in scalar function or a
// custom function with that number of arguments, each aggregation a metric function over a
// field. The result is the checked tree with the parameters' signature.
#pragma once

#include <string>
#include <string_view>
#include <unordered_set>

#include "base/result.hpp"
#include "lang/condition.hpp"
#include "lang/errors.hpp"
#include "lang/parameters.hpp"
#include "lang/tree.hpp"

namespace orv::lang {

struct CheckState {
    const SealedParameters& params;
    // Names taken as local variables (without options); empty for a condition.
    std::unordered_set<std::string> locals;
};

// Parses `text`, then checks and promotes every identifier; the first error ends it.
Result<Condition, LangError> parse_and_check_condition(std::string_view text, const SealedParameters& params);
// Parses `text` only.
Result<void, LangError> validate_condition_syntax(std::string_view text);

// Depth first, left before right; replaces each unchecked identifier in place. On failure the
// tree is left partly promoted and must be discarded.
Result<void, LangError> check_and_promote(BoolExpr& e, CheckState& state);
Result<void, LangError> check_and_promote(NumExpr& e, CheckState& state);
Result<void, LangError> check_and_promote(Identifier& id, CheckState& state);

// A custom function a condition calls must not call itself, directly or through other custom
// functions, and its body must hold resolved identifiers only (fields and local variables).
Result<void, LangError> check_custom_function(const CustomFunction& f, const SealedParameters& params);

}  // namespace orv::lang
