// The built-in function tables of the metric language: scalar functions (looked up by name and
// argument count together) and metric functions (reductions of a series, looked up by name,
// each with its resampling flag). Checking and field collection look names up; evaluation
// applies them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/decimal.hpp"
#include "base/result.hpp"
#include "finance/time_series.hpp"
#include "lang/errors.hpp"

namespace orv::lang {

// A scalar function never fails: NaN in, or a result it cannot compute, gives NaN.
using ScalarOp = Decimal (*)(std::span<const Decimal> args);

struct ScalarFunctionEntry {
    std::string_view name;
    std::size_t arity;
    ScalarOp op;
};

enum class MetricFunction : std::uint8_t {
    Min,
    Max,
    Sum,
    Mean,
    LastValue,
    Return,
    AbsReturn,
    Ewma,
    Volatility,
    SharpeRatio,
    SortinoRatio,
    CalmarRatio,
    MaxDrawdown,
};

struct MetricFunctionEntry {
    std::string_view name;
    bool resample;  // resample the series to a daily step before applying the function
    MetricFunction function;
};

// Exact bytes of the name together with the argument count; nullptr when absent.
const ScalarFunctionEntry* find_scalar_function(std::string_view name, std::size_t args);
// The entry, or "Undefined scalar function '<name>' (with <n> arguments)".
Result<const ScalarFunctionEntry*, LangError> scalar_function_lookup(std::string_view name, std::size_t args);
// The entry, or "Undefined metric function '<name>'".
Result<const MetricFunctionEntry*, LangError> metric_function_lookup(std::string_view name);

// `args` holds exactly the entry's arity of values.
Decimal call_scalar_function(const ScalarFunctionEntry& entry, std::span<const Decimal> args);
// Element i of the result is the function of the i-th elements of the vectors, in vector order.
// The vectors are as many as the entry's arity and of one length; no vectors give no values.
std::vector<Decimal> apply_vector_function(const ScalarFunctionEntry& entry,
                                           std::span<const std::vector<Decimal>> vectors);

// The function over the whole series. The risk functions take it as one window of its stated
// sampling ("Inconsistent sampling" without one) and pass the rolling metrics' errors on; ewma
// fails with "function ewma not yet implemented".
Result<double, LangError> apply_metric_function(MetricFunction f, const finance::SingleTimeseries& series);

// Whether the function reads nothing but the values, in order (no sampling, no timestamps).
bool reads_values_only(MetricFunction f);
// Such a function over the values.
double reduce_values(MetricFunction f, std::span<const double> values);

}  // namespace orv::lang
