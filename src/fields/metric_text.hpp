// The metric text writer of the parsers whose fields are fixed in code (common, global, agent
// any-protocol and the Uniswap v3 parsers): the name parts joined by ".", then, when an option
// has a value, ":{" + the options with values sorted by name (bytes, stable), each as
// name="value", separated by ", ", and "}".
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "base/result.hpp"
#include "fields/errors.hpp"

namespace orv::fields {

struct MetricOption {
    std::string_view name;
    std::optional<std::string_view> value;
};

// Values are written between double quotes without escapes; a value holding a double quote
// could not be read back, so it is refused (a `Write` error) and nothing is appended.
Result<void, FieldError> write_metric_text(std::string& out, std::span<const std::string_view> name_parts,
                                           std::span<const MetricOption> options);
Result<void, FieldError> write_metric_text(std::string& out, std::string_view name,
                                           std::span<const MetricOption> options = {});

// The refusal of a value that metric text cannot carry (a `Write` error).
FieldError unwritable_value(std::string_view option, std::string_view value);

}  // namespace orv::fields
