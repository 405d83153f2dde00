#include "lang/functions.hpp"

namespace orv::lang {

namespace {

constexpr ScalarFunctionEntry kScalar[] = {
    {"ln", 1},  {"min", 2},  {"max", 2},   {"abs", 1},   {"exp", 1},        {"pow", 2},
    {"log", 2}, {"erf", 1},  {"sqrt", 1},  {"log10", 1}, {"normal_cdf", 1}, {"@uniswap_v3_tick_to_spot", 1},
};

constexpr MetricFunctionEntry kMetric[] = {
    {"min", false},         {"max", false},          {"sum", false},           {"mean", false},
    {"last_value", false},  {"return", false},       {"abs_return", false},    {"ewma", true},
    {"volatility", true},   {"sharpe_ratio", true},  {"sortino_ratio", true},  {"calmar_ratio", true},
    {"max_drawdown", true},
};

}  // namespace

const ScalarFunctionEntry* find_scalar_function(std::string_view name, std::size_t args) {
    for (const auto& e : kScalar)
        if (e.arity == args && e.name == name) return &e;
    return nullptr;
}

Result<const ScalarFunctionEntry*, LangError> scalar_function_lookup(std::string_view name, std::size_t args) {
    if (const auto* e = find_scalar_function(name, args)) return e;
    return LangError("Undefined scalar function '" + std::string(name) + "' (with " + std::to_string(args) +
                     " arguments)");
}

Result<const MetricFunctionEntry*, LangError> metric_function_lookup(std::string_view name) {
    for (const auto& e : kMetric)
        if (e.name == name) return &e;
    return LangError("Undefined metric function '" + std::string(name) + "'");
}

}  // namespace orv::lang
