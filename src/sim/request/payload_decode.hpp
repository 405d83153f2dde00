// Decoding a request payload's JSON value into a protocol's own action type. A value that does
// not fit gives an error whose text names the value ("value: " + compact JSON, keys sorted) and
// whose cause is the reader's error.
#pragma once

#include <string>

#include "serde/json_writer.hpp"
#include "serde/value.hpp"
#include "serde/value_reader.hpp"
#include "sim/errors/context_error.hpp"
#include "sim/errors/fault.hpp"

namespace orv::sim {

std::string compact_json_text(const serde::Value& value);

template <class Action>
Result<Action, ContextError> decode_payload_with_context(const serde::Value& value) {
    auto decoded = serde::from_value<Action>(value);
    if (decoded) return std::move(decoded).value();
    return Unexpected(ContextError("value: " + compact_json_text(value), ContextError(decoded.error().to_string())));
}

}  // namespace orv::sim
