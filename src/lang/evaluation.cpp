/*
 * Evaluates the metric language against recorded field values. Per-field histories store one
 * (block, value) record per observation, and a read checks that the latest record comes from the
 * previous block. An aggregation turns a history into a timestamped series, optionally mapped
 * through a function and resampled daily, then reduces it over a window placed in simulation time.
 * An Evaluator walks boolean and numeric expressions, statements and custom calls recursively,
 * sharing one depth counter so deep trees and recursive custom functions end in an error. Each
 * public entry point builds a fresh Evaluator, so depth is counted per top-level call.
 */
#include "lang/evaluation.hpp"

#include <cmath>
#include <type_traits>
#include <utility>
#include <variant>

#include "finance/resample.hpp"
#include "fields/builtin_parsers.hpp"
#include "lang/aggregation_cache_impl.hpp"
#include "lang/functions.hpp"
#include "lang/series_window.hpp"

namespace orv::lang {

// ---- histories ---------------------------------------------------------------------------------

void FieldHistories::record(const SimulationField& field, std::uint64_t block, Decimal value) {
    // operator[] creates an empty history on a field's first record. Records are appended in call
    // order, so a history is ordered by block only if callers record blocks in increasing order.
    histories_[field].push_back(HistoryRecord{block, value});
}

std::optional<std::span<const HistoryRecord>> FieldHistories::history(const SimulationField& field) const {
    const auto it = histories_.find(field);
    if (it == histories_.end()) return std::nullopt;
    // The span views the stored records without copying them.
    return std::span<const HistoryRecord>(it->second);
}

// ---- time --------------------------------------------------------------------------------------

namespace {

// A year of 365 days in milliseconds.
constexpr double kYearMillis = 3.1536e10;

// The start time moved by `years`, counted in whole milliseconds (truncated toward zero; NaN
// moves nothing). A count beyond 64 bits of milliseconds is no date-time.
Result<UtcTime, LangError> add_years(UtcTime start, double years, const BoundExpr& bound) {
    // Example: 0.5 years gives 1.5768e10 ms; any fraction of a millisecond is dropped.
    const double ms = std::trunc(years * kYearMillis);
    if (std::isnan(ms)) return start;
    // The limit is 2^63 milliseconds, the range of a signed 64-bit count. Because the test is
    // negated, infinities also land here.
    if (!(std::fabs(ms) < 9223372036854775808.0))
        return LangError("Aggregation window bound " + debug(bound) + " lies outside the range of date-times");
    // Widening to 128 bits before scaling to nanoseconds keeps ms × 1,000,000 from overflowing 64
    // bits for large spans.
    return start.plus(TimeDelta::from_nanos(static_cast<__int128>(static_cast<std::int64_t>(ms)) * 1000000));
}

double delay_years(const TimeExpr& d) {
    // Units are converted with the same 365-day year as above, e.g. 2 weeks gives 14/365 ≈ 0.0384
    // years and 36 hours gives 36/8760 ≈ 0.0041 years.
    const auto n = static_cast<double>(d.count);
    switch (d.unit) {
        case TimeExpr::Unit::Weeks: return n * 7 / 365;
        case TimeExpr::Unit::Days: return n / 365;
        case TimeExpr::Unit::Hours: return n / 365 / 24;
        case TimeExpr::Unit::Minutes: return n / 365 / 24 / 60;
    }
    // Reached only for a unit outside the enumeration, which then delays nothing.
    return 0;
}

}  // namespace

double elapsed_years(const sim::SimulationTime& time, std::uint64_t current_block) {
    // The elapsed time is taken in whole milliseconds and divided by the same 365-day year, so it
    // is on add_years' scale.
    const sim::SimulationClock clock(time, current_block);
    return static_cast<double>(clock.elapsed_time().num_milliseconds()) / kYearMillis;
}

Result<UtcTime, LangError> bound_to_time(const BoundExpr& bound, const sim::SimulationTime& time,
                                         std::uint64_t current_block) {
    return std::visit(
        [&](const auto& b) -> Result<UtcTime, LangError> {
            using T = std::decay_t<decltype(b)>;
            if constexpr (std::is_same_v<T, BoundExpr::DelayedCurrentTime>) {
                // A relative bound is the current elapsed years minus the delay, added back to the
                // start. For example, 0.5 elapsed years with a 7-day delay lands about 0.4808
                // years after the start; a delay longer than the elapsed time gives a time before
                // the start.
                return add_years(time.start_time(), elapsed_years(time, current_block) - delay_years(b.delay), bound);
            } else if constexpr (std::is_same_v<T, BoundExpr::ExactTime>) {
                // An absolute bound is a fixed number of years after the start, whatever the
                // current block.
                return add_years(time.start_time(), decimal_to_f64(b.years), bound);
            } else {
                // Any other bound is the timestamp of the current block itself.
                return time.timestamp_at_block(current_block);
            }
        },
        bound.v);
}

Result<finance::SingleTimeseries, LangError> history_to_series(std::span<const HistoryRecord> history,
                                                               const sim::SimulationTime& time) {
    // The series is sized for one point per record; a failure to create it is passed on as its
    // text.
    auto series = finance::SingleTimeseries::with_capacity(std::nullopt, history.size());
    if (!series) return LangError(std::move(series).error());
    // Each record's block becomes its timestamp, so points follow the history's order; the first
    // block with no timestamp ends the conversion with that error.
    for (const HistoryRecord& r : history) series->push(ORV_TRY(detail::block_time(time, r.first)), decimal_to_f64(r.second));
    return std::move(series).value();
}

// ---- reading fields ----------------------------------------------------------------------------

namespace {

// The field as metric text; a field the registry cannot write (one restored from elsewhere) as
// its debug text, so that the message still names it.
std::string metric_text(const EvaluationContext& ctx, const SimulationField& field) {
    // Writing the field back as metric text can fail; the message then falls back to the field's
    // debug form.
    auto text = ctx.parameters.metric_to_str(field);
    return text ? std::move(text).value() : field.debug();
}

LangError missing_metric(const EvaluationContext& ctx, const SimulationField& field) {
    return LangError("Metric name " + metric_text(ctx, field) + " does not exist in simulation");
}

std::string block_number(std::uint64_t b) { return "BlockNumber(" + std::to_string(b) + ")"; }

bool is_global(const SimulationField& f) {
    // Global fields are not read from histories; the evaluator computes them as elapsed years
    // instead.
    return f.kind() == SimulationField::Kind::BaseField && f.field().as<fields::GlobalField>() != nullptr;
}

}  // namespace

Result<Decimal, LangError> read_field_value(const EvaluationContext& ctx, const SimulationField& field) {
    const auto history = ctx.outputs.history(field);
    // An empty history is reported the same way as a field that was never recorded.
    if (!history || history->empty()) return missing_metric(ctx, field);
    // Values are observed in one block and read in the next: at block 10 the last record must be
    // from block 9, and at block 0 a record from block 0 is expected. Any other last block, older
    // or newer, is an error that names both blocks.
    const std::uint64_t expected = ctx.current_block == 0 ? 0 : ctx.current_block - 1;
    const HistoryRecord& last = history->back();
    if (last.first != expected)
        return LangError("No metric " + metric_text(ctx, field) + " available in block " + block_number(expected) +
                         ", last available in block " + block_number(last.first));
    return last.second;
}

Result<finance::SingleTimeseries, LangError> read_field_series(const EvaluationContext& ctx,
                                                               const SimulationField& field) {
    const auto history = ctx.outputs.history(field);
    // Unlike read_field_value, an empty history is not rejected here; whether an empty series is
    // accepted is left to validate().
    if (!history) return missing_metric(ctx, field);
    auto series = ORV_TRY(history_to_series(*history, ctx.time));
    if (auto valid = series.validate(); !valid) return LangError(std::move(valid).error());
    return series;
}

// ---- evaluation --------------------------------------------------------------------------------

namespace {

// Trees read from stored records and restored custom functions are not checked again, and a
// custom function may call itself through them: the depth of expressions, statements and calls
// is bounded so that evaluation ends with an error instead of exhausting the stack.
constexpr std::size_t kMaxDepth = 500;

class Evaluator {
public:
    Evaluator(const SealedParameters& params, const EvaluationContext& ctx) : params_(params), ctx_(ctx) {}

    // Depth is checked before the node is visited, so the guard covers every recursion through
    // boolean, number, statement and call_custom.
    Result<bool, LangError> boolean(const BoolExpr& e, LocalVariables& locals) {
        Depth d(*this);
        if (!d) return too_deep();
        return std::visit(
            [&](const auto& n) -> Result<bool, LangError> {
                using T = std::decay_t<decltype(n)>;
                if constexpr (std::is_same_v<T, BoolLiteral>) {
                    return n.value;
                } else if constexpr (std::is_same_v<T, BoolNot>) {
                    return !ORV_TRY(boolean(*n.operand, locals));
                } else if constexpr (std::is_same_v<T, Logic<BoolKind::And>>) {
                    if (!ORV_TRY(boolean(*n.left, locals))) return false;
                    return boolean(*n.right, locals);
                } else if constexpr (std::is_same_v<T, Logic<BoolKind::Or>>) {
                    if (ORV_TRY(boolean(*n.left, locals))) return true;
                    return boolean(*n.right, locals);
                } else {
                    const Decimal a = ORV_TRY(number(*n.left, locals));
                    const Decimal b = ORV_TRY(number(*n.right, locals));
                    // Comparisons use a partial ordering so that NaN operands still get a defined
                    // answer (see compare).
                    return compare(e.kind(), partial_cmp(a, b));
                }
            },
            e.v);
    }

    Result<Decimal, LangError> number(const NumExpr& e, LocalVariables& locals) {
        Depth d(*this);
        if (!d) return too_deep();
        return std::visit(
            [&](const auto& n) -> Result<Decimal, LangError> {
                using T = std::decay_t<decltype(n)>;
                if constexpr (std::is_same_v<T, NumLiteral>) {
                    return n.value;
                } else if constexpr (std::is_same_v<T, NumIdentifier>) {
                    return identifier(n.id, locals);
                } else if constexpr (std::is_same_v<T, NumCall>) {
                    return call(n, locals);
                } else if constexpr (std::is_same_v<T, NumAggregation>) {
                    // An aggregation reads only the field's history and its window, never local
                    // variables.
                    return aggregation(n);
                } else {
                    const Decimal a = ORV_TRY(number(*n.left, locals));
                    const Decimal b = ORV_TRY(number(*n.right, locals));
                    return arithmetic(e.kind(), a, b);
                }
            },
            e.v);
    }

    Result<StatementOutcome, LangError> statement(const Statement& s, LocalVariables& locals) {
        Depth d(*this);
        if (!d) return too_deep();
        // An assignment overwrites any earlier value of the name, including a function argument.
        if (const auto* a = std::get_if<Assign>(&s.v)) {
            locals.insert_or_assign(a->name, ORV_TRY(number(a->value, locals)));
            return StatementOutcome{};
        }
        if (const auto* r = std::get_if<Return>(&s.v)) return StatementOutcome{ORV_TRY(number(r->value, locals))};
        const auto& branch = std::get<IfElse>(s.v);
        const bool taken = ORV_TRY(boolean(branch.condition, locals));
        // Only the branch taken is evaluated; a Return inside it ends the enclosing statement list
        // through the returned outcome.
        return statements(taken ? branch.then_branch : branch.else_branch, locals);
    }

    Result<Decimal, LangError> call_custom(const CustomFunction& f, std::vector<Decimal> args) {
        Depth d(*this);
        if (!d) return too_deep();
        // The argument count is checked here because the public call_custom_function passes
        // whatever list it is given.
        if (args.size() != f.args.size())
            return LangError("Invalid number of parameter for `" + f.name + "`; found " + std::to_string(args.size()) +
                             ", expected " + std::to_string(f.args.size()));
        // Each call gets fresh locals holding only its arguments, so the caller's variables are
        // not visible inside.
        LocalVariables locals;
        for (std::size_t i = 0; i < args.size(); ++i) locals.insert_or_assign(f.args[i], args[i]);
        const StatementOutcome out = ORV_TRY(statements(f.statements, locals));
        // A body that finishes its statements without reaching a Return is an error, even if other
        // paths do return.
        if (!out.returned) return LangError("No return on path");
        return *out.returned;
    }

private:
    // Counts one level for as long as it lives; false when the bound is passed.
    class Depth {
    public:
        explicit Depth(Evaluator& e) : e_(e) { ++e_.depth_; }
        ~Depth() { --e_.depth_; }
        // The count is raised before the check, so the 501st nested level fails. Each guard undoes
        // its own increment when it goes out of scope, on error paths too.
        explicit operator bool() const { return e_.depth_ <= kMaxDepth; }

    private:
        Evaluator& e_;
    };

    static LangError too_deep() {
        return LangError("Evaluation nested too deeply (more than " + std::to_string(kMaxDepth) +
                         " levels of expressions, statements and custom function calls)");
    }

    static bool compare(BoolKind k, std::partial_ordering o) {
        // With a NaN operand only != holds: NaN < 1, NaN == NaN and NaN >= 1 are all false.
        if (o == std::partial_ordering::unordered) return k == BoolKind::Ne;
        switch (k) {
            case BoolKind::Eq: return o == 0;
            case BoolKind::Ne: return o != 0;
            case BoolKind::Lt: return o < 0;
            case BoolKind::Le: return o <= 0;
            case BoolKind::Gt: return o > 0;
            // The remaining kind is treated as greater-or-equal.
            default: return o >= 0;
        }
    }

    // Decimal arithmetic already gives NaN for a NaN operand, an overflow or a division by zero.
    static Decimal arithmetic(NumKind k, const Decimal& a, const Decimal& b) {
        // NaN operands return before the operator is called; other failing cases are left to
        // Decimal itself.
        if (a.is_nan() || b.is_nan()) return Decimal::nan();
        switch (k) {
            case NumKind::Add: return a + b;
            case NumKind::Sub: return a - b;
            case NumKind::Mul: return a * b;
            case NumKind::Div: return a / b;
            // Any kind not listed above raises a to the power b.
            default: return a.pow(b);
        }
    }

    Result<StatementOutcome, LangError> statements(const std::vector<Statement>& list, LocalVariables& locals) {
        for (const Statement& s : list) {
            StatementOutcome out = ORV_TRY(statement(s, locals));
            // A Return stops the list; the statements after it are not executed.
            if (out.returned) return out;
        }
        return StatementOutcome{};
    }

    Result<Decimal, LangError> identifier(const Identifier& id, LocalVariables& locals) {
        // Locals are looked up first, then resolved fields; an identifier still in raw form was
        // never resolved against the parameters.
        if (const auto* local = id.local()) {
            const auto it = locals.find(local->name);
            if (it == locals.end()) return LangError("Undefined local variable '" + local->name + "'");
            return it->second;
        }
        if (const auto* field = id.field()) {
            // The global field is the elapsed time in years, computed on the spot rather than read
            // from a history.
            if (is_global(*field)) return Decimal::from_f64(elapsed_years(ctx_.time, ctx_.current_block));
            return read_field_value(ctx_, *field);
        }
        return unresolved(*id.unchecked());
    }

    static LangError unresolved(const RawIdentifier& raw) {
        return LangError("Unresolved identifier '" + raw.to_text() + "' cannot be evaluated: the tree was not checked");
    }

    Result<Decimal, LangError> call(const NumCall& c, LocalVariables& locals) {
        std::vector<Decimal> args;
        args.reserve(c.args.size());
        // All arguments are evaluated left to right before the function is looked up, so an
        // argument's error is reported ahead of an unknown function.
        for (const NumExpr& a : c.args) args.push_back(ORV_TRY(number(a, locals)));
        // Built-in scalar functions take precedence over custom ones with the same name and arity.
        if (const auto* f = find_scalar_function(c.function, args.size())) return call_scalar_function(*f, args);
        auto custom = params_.get_custom_function(c.function, args.size());
        if (custom) return call_custom(**custom, std::move(args));
        return undefined_function(c.function, args.size());
    }

    Result<Decimal, LangError> aggregation(const NumAggregation& a) {
        // An unknown metric function, or an unknown function mapped over the metric, fails before
        // any history is read.
        const MetricFunctionEntry& entry = *ORV_TRY(metric_function_lookup(a.function));
        const ScalarFunctionEntry* mapped = nullptr;
        // A Call1 metric maps each value of the series through a one-argument scalar function
        // before the reduction.
        if (const auto* c = std::get_if<VecExpr::Call1>(&a.metric->v)) mapped = ORV_TRY(scalar_function_lookup(c->function, 1));
        const Identifier& id = a.metric->identifier();
        if (const auto* local = id.local())
            return LangError("Local variable '" + local->name + "' cannot be aggregated: the tree was not checked");
        if (const auto* raw = id.unchecked()) return unresolved(*raw);
        const SimulationField& field = *id.field();

        // The series is read (and resampled) before the window is placed, as a failure to read
        // it comes first.
        std::optional<finance::SingleTimeseries> owned;
        detail::SeriesSlice slice;
        // With a cache, the prepared series comes from it. Without one, the series is built afresh
        // and kept in owned, whose buffers the slice points into until the reduction ends.
        if (ctx_.cache) {
            const auto history = ctx_.outputs.history(field);
            if (!history) return missing_metric(ctx_, field);
            slice = ORV_TRY(ctx_.cache->impl().series(field, mapped, entry.resample, *history, ctx_.time));
        } else {
            owned.emplace(ORV_TRY(scratch_series(field, mapped, entry.resample)));
            slice = detail::SeriesSlice{owned->timestamps(), owned->values(), owned->sampling(), nullptr};
        }
        const UtcTime begin = ORV_TRY(bound_to_time(a.window.begin, ctx_.time, ctx_.current_block));
        const UtcTime end = ORV_TRY(bound_to_time(a.window.end, ctx_.time, ctx_.current_block));
        // The window is reduced on the slice as doubles, and the result is converted back to
        // Decimal.
        const double value = ORV_TRY(detail::reduce_window(entry.function, slice, begin, end));
        return Decimal::from_f64(value);
    }

    // The series built afresh from the whole history.
    Result<finance::SingleTimeseries, LangError> scratch_series(const SimulationField& field,
                                                                const ScalarFunctionEntry* mapped, bool daily) {
        finance::SingleTimeseries series = ORV_TRY(read_field_series(ctx_, field));
        if (mapped) {
            // Values are mapped on a copy, and the series is rebuilt with the same timestamps and
            // sampling.
            std::vector<double> values(series.values().begin(), series.values().end());
            for (double& v : values) v = detail::map_value(*mapped, v);
            auto made = finance::SingleTimeseries::from_timestamp_slice(series.timestamps(), std::move(values),
                                                                        series.sampling());
            if (!made) return LangError(std::move(made).error());
            series = std::move(made).value();
        }
        // Daily resampling comes after the mapping, so the function sees the raw values rather
        // than daily ones.
        if (!daily) return series;
        auto resampled = finance::resample_timeseries(series, detail::kDailySampling);
        if (!resampled) return LangError(std::move(resampled).error());
        return std::move(resampled).value();
    }

    const SealedParameters& params_;
    const EvaluationContext& ctx_;
    std::size_t depth_ = 0;
};

}  // namespace

Result<bool, LangError> evaluate_condition(const ConditionState& condition, const SealedParameters& params,
                                           const EvaluationContext& ctx) {
    const InitializedCondition* init = condition.initialized();
    // A condition must be initialised against parameters before it can be evaluated.
    if (!init) return LangError("Condition is uninitialized");
    // The signature recorded at initialisation must match these parameters, so a tree resolved
    // against other parameters is rejected before any field is read.
    ORV_TRY_VOID(params.check_signature(init->condition.parameter_signature));
    LocalVariables locals;
    return Evaluator(params, ctx).boolean(init->condition.tree, locals);
}

Result<bool, LangError> evaluate_bool_expression(const BoolExpr& e, const SealedParameters& params,
                                                 const EvaluationContext& ctx, LocalVariables& locals) {
    // Any locals the caller has set are visible to the expression.
    return Evaluator(params, ctx).boolean(e, locals);
}

Result<Decimal, LangError> evaluate_expression(const NumExpr& e, const SealedParameters& params,
                                               const EvaluationContext& ctx, LocalVariables& locals) {
    return Evaluator(params, ctx).number(e, locals);
}

Result<StatementOutcome, LangError> execute_statement(const Statement& s, const SealedParameters& params,
                                                      const EvaluationContext& ctx, LocalVariables& locals) {
    // Assignments made by the statement stay in the caller's locals afterwards.
    return Evaluator(params, ctx).statement(s, locals);
}

Result<Decimal, LangError> call_custom_function(const CustomFunction& f, std::vector<Decimal> args,
                                                const SealedParameters& params, const EvaluationContext& ctx) {
    return Evaluator(params, ctx).call_custom(f, std::move(args));
}

}  // namespace orv::lang
