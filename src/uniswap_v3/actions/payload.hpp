// A pool request's payload as JSON: validated against the draft-7 schema of the two action
// families, then read as a raw action or, failing that, as a user action.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.hpp"
#include "serde/value.hpp"
#include "uniswap_v3/actions/raw_action.hpp"
#include "uniswap_v3/actions/user_action.hpp"
#include "uniswap_v3/math/error.hpp"

namespace orv::univ3 {

using UserOrRaw = std::variant<RawUniswapV3Action, PyUniswapV3Action>;

// The root schema: "anyOf" the definitions "RawUniswapV3Action" and "PyUniswapV3Action".
serde::Value user_or_raw_schema();

inline constexpr const char* kInvalidAfterValidation = "Invalid JSON after validation";
inline constexpr const char* kNoUserOrRaw = "data did not match any variant of untagged enum UserOrRaw";

// The keys the readers of an action's "args" know, for the action named `name` (raw or user):
// each record's own keys, those of its flattened records and of every alternative of its forms.
// None for a name that no action has.
std::optional<std::vector<std::string>> action_argument_keys(std::string_view name);

// The keys of a payload object that its readers pass over: beside "name" and "args", and inside
// "args" for an action they know.
std::vector<sim::UnreadArgument> unread_action_arguments(const serde::Value& payload);

// A payload that breaks the schema fails with the validator's text; one that passes but that
// neither family can read fails with "Invalid JSON after validation" over "data did not match any
// variant of untagged enum UserOrRaw". The schema is compiled once per process.
Result<UserOrRaw, Error> deserialize_user_or_raw(serde::Value payload);

}  // namespace orv::univ3

namespace orv::serde {

struct UserOrRawSchema {};
template <>
struct JsonSchema<UserOrRawSchema> {
    // The choice is named after its two alternatives, user first.
    static std::string name() {
        return "UserOrRaw_for_" + JsonSchema<univ3::PyUniswapV3Action>::name() + "_and_" +
               JsonSchema<univ3::RawUniswapV3Action>::name();
    }
    static std::string id() { return "uniswap_v3_generators::UserOrRaw"; }
    static constexpr bool kReferenceable = false;
    static Value body(SchemaGenerator& g) {
        return Object{{"anyOf", Array{g.subschema<univ3::RawUniswapV3Action>(), g.subschema<univ3::PyUniswapV3Action>()}}};
    }
};

}  // namespace orv::serde
