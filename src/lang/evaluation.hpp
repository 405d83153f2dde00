// Evaluation of checked expressions while a simulation runs: conditions to true or false,
// numeric expressions to a Decimal (NaN being the absent value, never an error), custom
// functions by their statements. Values come from the fields' recorded histories, the clock and
// the local variables of custom functions.
//
// Evaluation changes nothing it reads. The one thing it may write is the aggregation cache the
// caller hands it (see aggregation_cache.hpp), which keeps between evaluations the series built
// from histories that only grow, so that an aggregation does not rebuild the whole history at
// every block. Results are the same with or without it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/decimal.hpp"
#include "base/result.hpp"
#include "base/time/utc_time.hpp"
#include "finance/time_series.hpp"
#include "lang/condition.hpp"
#include "lang/errors.hpp"
#include "lang/parameters.hpp"
#include "lang/tree.hpp"
#include "sim/clock/simulation_time.hpp"

namespace orv::lang {

// One recorded value of a field: (the block whose state it was observed in, the value). A plain
// pair, so that a simulator keeping its histories as such pairs hands them over in place.
using HistoryRecord = std::pair<std::uint64_t, Decimal>;

// What evaluation reads of the simulator's observations: each field's history, oldest first,
// appended to as the run goes on and never changed otherwise.
class ObservedHistories {
public:
    // None when the field was never recorded.
    virtual std::optional<std::span<const HistoryRecord>> history(const SimulationField& field) const = 0;

protected:
    ~ObservedHistories() = default;
};

// A ready map of histories, for a simulator that keeps its observations here and for tests.
class FieldHistories final : public ObservedHistories {
public:
    // Appends (block, value) to the field's history.
    void record(const SimulationField& field, std::uint64_t block, Decimal value);
    std::optional<std::span<const HistoryRecord>> history(const SimulationField& field) const override;
    const std::unordered_map<SimulationField, std::vector<HistoryRecord>>& histories() const { return histories_; }
    void clear() { histories_.clear(); }

private:
    std::unordered_map<SimulationField, std::vector<HistoryRecord>> histories_;
};

class AggregationCache;

// What the simulator hands evaluation when it tests a condition at `current_block`.
struct EvaluationContext {
    const sim::SimulationTime& time;
    std::uint64_t current_block = 0;
    const SealedParameters& parameters;  // writes fields back as metric text in messages
    const ObservedHistories& outputs;
    // Optional; kept by the caller for the whole run (see aggregation_cache.hpp).
    AggregationCache* cache = nullptr;
};

// The variables of one condition or one custom-function call.
using LocalVariables = std::unordered_map<std::string, Decimal>;

// A statement either returned a value or let the next statement run.
struct StatementOutcome {
    std::optional<Decimal> returned;
};

// Refused: an uninitialised condition ("Condition is uninitialized"), one checked against other
// parameters ("Invalid parameter signature; parameters could be corrupted"). Otherwise its tree,
// with no local variables.
Result<bool, LangError> evaluate_condition(const ConditionState& condition, const SealedParameters& params,
                                           const EvaluationContext& ctx);

// Comparisons with NaN are false except "not equal"; And/Or evaluate their right operand only
// when the left one does not decide.
Result<bool, LangError> evaluate_bool_expression(const BoolExpr& e, const SealedParameters& params,
                                                 const EvaluationContext& ctx, LocalVariables& locals);
Result<Decimal, LangError> evaluate_expression(const NumExpr& e, const SealedParameters& params,
                                               const EvaluationContext& ctx, LocalVariables& locals);
Result<StatementOutcome, LangError> execute_statement(const Statement& s, const SealedParameters& params,
                                                      const EvaluationContext& ctx, LocalVariables& locals);

// One call with fresh local variables holding only the arguments. Fails on another number of
// values than argument names, and with "No return on path" when no statement returns.
Result<Decimal, LangError> call_custom_function(const CustomFunction& f, std::vector<Decimal> args,
                                                const SealedParameters& params, const EvaluationContext& ctx);

// The value recorded for the field at the block before the current one (block 0 at block 0).
Result<Decimal, LangError> read_field_value(const EvaluationContext& ctx, const SimulationField& field);
// The field's whole history as a series without sampling: each block's time on the clock.
Result<finance::SingleTimeseries, LangError> read_field_series(const EvaluationContext& ctx,
                                                               const SimulationField& field);

// A history as (time of its block, value as a float) points, in history order; a block the clock
// cannot date ends it with the clock's error. The points are not checked here.
Result<finance::SingleTimeseries, LangError> history_to_series(std::span<const HistoryRecord> history,
                                                               const sim::SimulationTime& time);

// Years of 365 days from the start block's time to the current block's, counted in whole
// milliseconds: the value of the fields current_time and last_update.
double elapsed_years(const sim::SimulationTime& time, std::uint64_t current_block);

// The date-time an aggregation window's bound denotes at `current_block`. A bound beyond the
// range of date-times (a huge number of years) is an error.
Result<UtcTime, LangError> bound_to_time(const BoundExpr& bound, const sim::SimulationTime& time,
                                         std::uint64_t current_block);

}  // namespace orv::lang
