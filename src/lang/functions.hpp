// The built-in function tables of the metric language, by name: scalar functions (looked up by
// name and argument count together) and metric functions (aggregations over a series, looked
// up by name, each with its resampling flag). Checking and field collection only look names up;
// the operations themselves belong to evaluation.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "lang/errors.hpp"

namespace orv::lang {

struct ScalarFunctionEntry {
    std::string_view name;
    std::size_t arity;
};

struct MetricFunctionEntry {
    std::string_view name;
    bool resample;  // resample the series to a daily step before applying the function
};

// Exact bytes of the name together with the argument count; nullptr when absent.
const ScalarFunctionEntry* find_scalar_function(std::string_view name, std::size_t args);
// The entry, or "Undefined scalar function '<name>' (with <n> arguments)".
Result<const ScalarFunctionEntry*, LangError> scalar_function_lookup(std::string_view name, std::size_t args);
// The entry, or "Undefined metric function '<name>'".
Result<const MetricFunctionEntry*, LangError> metric_function_lookup(std::string_view name);

}  // namespace orv::lang
