/*
 * Backs the function tables. Scalar functions sit in a constant array searched by exact name and
 * argument count, and each operation is wrapped so that a NaN argument returns NaN before it runs.
 * Metric functions split by what they read. Min, max, sum, mean, last_value, return and abs_return
 * reduce the plain values. The risk functions hand the whole series to the finance rolling metric
 * as one window of its sampling and expect at most one value back. Lookups return pointers into
 * the static arrays, so an entry outlives any caller.
 */
#include "lang/functions.hpp"

#include <cmath>
#include <limits>

#include "finance/metrics.hpp"
#include "finance/time_delta.hpp"
#include "sim/errors/fault.hpp"

namespace orv::lang {

namespace {

// The absent result of a reduction: an empty series, or one too short for the function, gives this
// rather than an error.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

bool any_nan(std::span<const Decimal> args) {
    for (const Decimal& a : args)
        if (a.is_nan()) return true;
    return false;
}

// Each operation sees NaN only through this guard: a NaN argument gives NaN whatever the
// function would make of it (pow(NaN, 0) included).
template <Decimal (*F)(std::span<const Decimal>)>
Decimal guarded(std::span<const Decimal> args) {
    return any_nan(args) ? Decimal::nan() : F(args);
}

Decimal op_ln(std::span<const Decimal> a) { return a[0].ln(); }
// Ties return the first argument; NaN never reaches here, so the comparison is total.
Decimal op_min(std::span<const Decimal> a) { return a[1] < a[0] ? a[1] : a[0]; }
Decimal op_max(std::span<const Decimal> a) { return a[1] > a[0] ? a[1] : a[0]; }
Decimal op_abs(std::span<const Decimal> a) { return a[0].abs(); }
Decimal op_exp(std::span<const Decimal> a) { return a[0].exp(); }
Decimal op_pow(std::span<const Decimal> a) { return a[0].pow(a[1]); }
// Logarithm of the first argument in the base of the second, as a ratio of natural logarithms:
// log(8, 2) is ln 8 / ln 2, that is 3.
Decimal op_log(std::span<const Decimal> a) { return a[0].ln() / a[1].ln(); }
Decimal op_erf(std::span<const Decimal> a) { return a[0].erf(); }
Decimal op_sqrt(std::span<const Decimal> a) { return a[0].sqrt(); }
Decimal op_log10(std::span<const Decimal> a) { return a[0].log10(); }
Decimal op_normal_cdf(std::span<const Decimal> a) { return a[0].normal_cdf(); }
// The price ratio of one tick: the float 1.0001 as a decimal, exactly 1.0001.
Decimal op_tick_to_spot(std::span<const Decimal> a) {
    // A function-local static built once on the first call; tick t gives 1.0001 raised to the
    // power t.
    static const Decimal kTickBase = Decimal::from_f64(1.0001);
    return kTickBase.pow(a[0]);
}

// Each name appears once with its arity, so the first match is the only one; min and max also
// exist in the metric table, which is looked up by name alone.
constexpr ScalarFunctionEntry kScalar[] = {
    {"ln", 1, &guarded<op_ln>},
    {"min", 2, &guarded<op_min>},
    {"max", 2, &guarded<op_max>},
    {"abs", 1, &guarded<op_abs>},
    {"exp", 1, &guarded<op_exp>},
    {"pow", 2, &guarded<op_pow>},
    {"log", 2, &guarded<op_log>},
    {"erf", 1, &guarded<op_erf>},
    {"sqrt", 1, &guarded<op_sqrt>},
    {"log10", 1, &guarded<op_log10>},
    {"normal_cdf", 1, &guarded<op_normal_cdf>},
    {"@uniswap_v3_tick_to_spot", 1, &guarded<op_tick_to_spot>},
};

using M = MetricFunction;
// The resample flag is false exactly for the seven functions that reads_values_only accepts, and
// true for ewma and the risk functions.
constexpr MetricFunctionEntry kMetric[] = {
    {"min", false, M::Min},
    {"max", false, M::Max},
    {"sum", false, M::Sum},
    {"mean", false, M::Mean},
    {"last_value", false, M::LastValue},
    {"return", false, M::Return},
    {"abs_return", false, M::AbsReturn},
    {"ewma", true, M::Ewma},
    {"volatility", true, M::Volatility},
    {"sharpe_ratio", true, M::SharpeRatio},
    {"sortino_ratio", true, M::SortinoRatio},
    {"calmar_ratio", true, M::CalmarRatio},
    {"max_drawdown", true, M::MaxDrawdown},
};

// Smallest (or largest) value, NaN values skipped; NaN when there is none.
template <bool Max>
double extreme(std::span<const double> v) {
    // NaN stands for none found yet: the first non-NaN value replaces it, later ones only when
    // smaller (or larger). Example: {NaN, 3, 1} gives 1 as minimum and 3 as maximum.
    double best = kNaN;
    for (double x : v) {
        if (std::isnan(x)) continue;
        if (std::isnan(best) || (Max ? x > best : x < best)) best = x;
    }
    return best;
}

double sum(std::span<const double> v) {
    // NaN values are not skipped here, unlike in extreme: one NaN makes the sum NaN, and an empty
    // span sums to 0.
    double s = 0.0;
    for (double x : v) s += x;
    return s;
}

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

Decimal call_scalar_function(const ScalarFunctionEntry& entry, std::span<const Decimal> args) {
    // A wrong count is an internal fault, not a LangError: callers find the entry with the same
    // count they pass.
    if (args.size() != entry.arity)
        sim::internal_fault("Scalar function " + std::string(entry.name) + " called with " +
                            std::to_string(args.size()) + " arguments");
    return entry.op(args);
}

std::vector<Decimal> apply_vector_function(const ScalarFunctionEntry& entry,
                                           std::span<const std::vector<Decimal>> vectors) {
    if (vectors.empty()) return {};
    const std::size_t n = vectors[0].size();
    for (const auto& v : vectors)
        if (v.size() != n) sim::internal_fault("All vec args don't have the same length");
    std::vector<Decimal> out;
    out.reserve(n);
    // One argument buffer is reused for every row. Row i gathers the i-th element of each vector,
    // so min over [1, 5] and [4, 2] gives [1, 2].
    std::vector<Decimal> args(vectors.size());
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t k = 0; k < vectors.size(); ++k) args[k] = vectors[k][i];
        out.push_back(call_scalar_function(entry, args));
    }
    return out;
}

bool reads_values_only(MetricFunction f) {
    switch (f) {
        case M::Min:
        case M::Max:
        case M::Sum:
        case M::Mean:
        case M::LastValue:
        case M::Return:
        case M::AbsReturn: return true;
        default: return false;
    }
}

double reduce_values(MetricFunction f, std::span<const double> v) {
    const std::size_t n = v.size();
    switch (f) {
        case M::Min: return extreme<false>(v);
        case M::Max: return extreme<true>(v);
        case M::Sum: return sum(v);
        // The mean of an empty span is NaN, whereas its sum is 0.
        case M::Mean: return n == 0 ? kNaN : sum(v) / static_cast<double>(n);
        case M::LastValue: return n == 0 ? kNaN : v[n - 1];
        // Relative change from first to last value: [2, 4, 3] gives (3 - 2) / 2 = 0.5.
        case M::Return: return n < 2 ? kNaN : (v[n - 1] - v[0]) / v[0];
        // The absolute change, not the relative one: [2, 4, 3] gives 1.
        case M::AbsReturn: return n < 2 ? kNaN : std::fabs(v[n - 1] - v[0]);
        default: sim::internal_fault("Metric function reads more than the values");
    }
}

Result<double, LangError> apply_metric_function(MetricFunction f, const finance::SingleTimeseries& series) {
    // Value-only functions ignore sampling and timestamps, so a series without a stated sampling
    // still works for them.
    if (reads_values_only(f)) return reduce_values(f, series.values());
    if (f == M::Ewma) return LangError("function ewma not yet implemented");
    if (!series.sampling()) return LangError("Inconsistent sampling");
    const TimeDelta sampling = *series.sampling();
    const std::size_t n = series.len();
    // The whole series is one window: n - 1 periods between its points, and for the drawdown
    // n periods, the first point opening the first one.
    const std::size_t periods = f == M::MaxDrawdown ? (n == 0 ? 1 : n) : (n == 0 ? 0 : n - 1);
    // With daily sampling and 4 periods, the window is 4 days, spanning the whole series.
    const TimeDelta window = finance::times(sampling, static_cast<std::int32_t>(periods));
    finance::TextResult<finance::SingleTimeseries> rolled = Unexpected(std::string());
    switch (f) {
        case M::Volatility: rolled = finance::volatility(series, sampling, window); break;
        case M::SharpeRatio: rolled = finance::sharpe_ratio(series, sampling, window, 0.0); break;
        case M::SortinoRatio: rolled = finance::sortino_ratio(series, sampling, window, 0.0); break;
        case M::CalmarRatio: rolled = finance::calmar_ratio(series, sampling, window, 0.0); break;
        case M::MaxDrawdown: rolled = finance::max_drawdown(series, sampling, window); break;
        default: sim::internal_fault("Unhandled metric function");
    }
    if (!rolled) return LangError(std::move(rolled).error());
    const auto values = rolled->values();
    // No value gives NaN; more than one is refused, since a single window over the whole series
    // was asked for.
    if (values.empty()) return kNaN;
    if (values.size() > 1)
        return LangError("Rolling metric over one window gave " + std::to_string(values.size()) + " values");
    return values[0];
}

}  // namespace orv::lang
