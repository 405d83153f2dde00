// Evaluation: NaN rules, short-circuits, field reads, the clock, aggregations and custom functions.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "eval_support.hpp"
#include "lang/aggregation_cache.hpp"
#include "lang/evaluation.hpp"

namespace orv::lang {
namespace {

using testing::dec;
using testing::EvalFixture;

// Numeric literal from text. An unparsable text fails the test inside dec, and the literal falls
// back to NaN.
NumExpr lit(const char* text) { return num_literal(dec(text)); }
// Reference to a local variable by name, used to build custom function bodies by hand.
NumExpr local(const char* name) { return num_identifier(Identifier{LocalName{name}}); }

// Cases run at block 1 with no recorded history. 1/0 is NaN, and every comparison against it is
// false, so even "x > 2 OR x <= 2" is false, while NOT turns the false "1/0 = 1" into true.
TEST(Evaluation, NanRulesAndComparisons) {
    EvalFixture f;
    struct Case {
        const char* text;
        const char* want;
    } cases[] = {
        {"1/0 = 1/0", "false"}, {"1/0 < 2", "false"}, {"1/0 >= 2", "false"}, {"1/0 > 2 OR 1/0 <= 2", "false"},
        {"NOT 1/0 = 1", "true"},
        // Overflow and a NaN from a function flow on as NaN; NaN is never an error.
        {"9000000000000000000 * 9000000000000000000 * 9000000000000000000 > 0", "false"}, {"ln(0) + 1 < 1", "false"},
        {"sqrt(4) = 2 AND pow(2, 10) = 1024 AND 7 - 2 * 3 = 1", "true"}, {"2 ^ -2 = 0.25", "true"},
        {"min(ln(0), 1) < 5", "false"},
    };
    // eval() parses, checks and evaluates each text, and returns "true", "false" or the error
    // text.
    for (const Case& c : cases) EXPECT_EQ(f.eval(c.text, 1), c.want) << c.text;
    // Ne has no syntax: a tree read from a record. It is the one comparison true with NaN.
    LocalVariables locals;
    // 1/0 built directly as a tree gives NaN, which lets the test compare NaN with Ne without
    // going through the parser.
    const auto nan = num_binary<NumKind::Div>(lit("1"), lit("0"));
    EXPECT_TRUE(*evaluate_bool_expression(compare<BoolKind::Ne>(nan, nan), f.params, f.context(1), locals));
    // Decimals compare by value, not by text: 1.50 equals 1.5, so Ne is false.
    EXPECT_FALSE(*evaluate_bool_expression(compare<BoolKind::Ne>(lit("1.50"), lit("1.5")), f.params, f.context(1), locals));
    // number() parses "1/0 = 0" and evaluates only the left side, which yields the NaN itself
    // rather than a comparison result.
    EXPECT_TRUE(f.number("1/0", 1)->is_nan());
}

TEST(Evaluation, AndOrEvaluateTheRightOperandOnlyWhenNeeded) {
    EvalFixture f;  // alice.all.pnl was never recorded: reading it fails
    EXPECT_EQ(f.eval("false AND alice.all.pnl > 0", 5), "false");
    EXPECT_EQ(f.eval("true OR alice.all.pnl > 0", 5), "true");
    // When AND's left side is true (or OR's is false), the right side must run, and the unrecorded
    // field then surfaces as an error rather than as false.
    EXPECT_EQ(f.eval("true AND alice.all.pnl > 0", 5), "error: Metric name alice.all.pnl does not exist in simulation");
    EXPECT_EQ(f.eval("false OR alice.all.pnl > 0", 5), "error: Metric name alice.all.pnl does not exist in simulation");
    // Operands are evaluated left to right: the left error comes first.
    EXPECT_EQ(f.eval("alice.all.pnl + common.market_spot:{pair=\"ETH/USDC\"} > 0", 5),
              "error: Metric name alice.all.pnl does not exist in simulation");
}

TEST(Evaluation, FieldsAreReadAtThePreviousBlock) {
    EvalFixture f;
    f.histories.record(f.pnl, 3, dec("1.5"));
    f.histories.record(f.pnl, 9, dec("2.5"));
    // Records sit at blocks 3 and 9. Evaluating at block 10 reads block 9 and finds 2.5.
    EXPECT_EQ(f.eval("alice.all.pnl = 2.5", 10), "true");
    // At block 9 the read expects block 8. The newest record is 9, not 8, so the read fails
    // instead of taking an older value. A value must sit exactly at the previous block.
    EXPECT_EQ(f.eval("alice.all.pnl = 2.5", 9),
              "error: No metric alice.all.pnl available in block BlockNumber(8), last available in block BlockNumber(9)");
    // At block 11 the expected block is 10, and the record at 9 is one block too old.
    EXPECT_EQ(f.eval("alice.all.pnl = 2.5", 11),
              "error: No metric alice.all.pnl available in block BlockNumber(10), last available in block BlockNumber(9)");
    // At block 0 the expected block is 0 itself.
    EvalFixture g;
    // A recorded NaN reads back as NaN and, like any NaN, compares false against 1/0.
    g.histories.record(g.pnl, 0, Decimal::nan());
    EXPECT_EQ(g.eval("alice.all.pnl = 1/0", 0), "false");
    EXPECT_TRUE(g.number("alice.all.pnl", 0)->is_nan());
    // At block 1 the previous block is 0, which was recorded. At block 2 the read expects block 1
    // and fails.
    EXPECT_EQ(g.eval("alice.all.pnl > 0", 1), "false");
    EXPECT_EQ(g.eval("alice.all.pnl > 0", 2),
              "error: No metric alice.all.pnl available in block BlockNumber(1), last available in block BlockNumber(0)");
}

TEST(Evaluation, GlobalTimeFieldsCountYearsSinceTheStart) {
    EvalFixture f;
    // 31,536,000 seconds at 12 per block gives 2,628,000 blocks. current_time at that block is
    // exactly 1, so it counts 365-day years.
    constexpr std::uint64_t kYear = 365 * 24 * 3600 / 12;  // blocks in 365 days
    EXPECT_EQ(f.number("current_time", 0)->to_string(), "0");
    EXPECT_EQ(*f.number("current_time", kYear), Decimal::one());
    // last_update equals current_time at an arbitrary block, here kYear / 7.
    EXPECT_EQ(f.eval("current_time = last_update", kYear / 7), "true");
    // kYear / 365 is 7200 blocks, one day. The result matches Decimal::from_f64(1.0 / 365)
    // exactly.
    EXPECT_EQ(*f.number("current_time", kYear / 365), Decimal::from_f64(1.0 / 365));
    // Counted from the start block, not from block 0.
    EvalFixture g;
    // With the run starting at block 100, that block is year 0.
    g.time.start_block = 100;
    EXPECT_EQ(g.number("current_time", 100)->to_string(), "0");
    EXPECT_EQ(*g.number("current_time", 100 + kYear), Decimal::one());
}

TEST(Evaluation, WindowBounds) {
    const sim::SimulationTime time{0, std::nullopt, sim::SimulationBlockProvider{}};
    const UtcTime start = sim::kGenesisTime;
    auto at = [&](BoundExpr b, std::uint64_t block) { return bound_to_time(b, time, block); };
    auto delayed = [](TimeExpr::Unit u, std::int64_t n) { return BoundExpr{BoundExpr::DelayedCurrentTime{TimeExpr{u, n}}}; };
    auto exact = [](const char* years) { return BoundExpr{BoundExpr::ExactTime{dec(years)}}; };
    auto plus_ms = [&](std::int64_t ms) { return start.plus(TimeDelta::from_nanos(static_cast<__int128>(ms) * 1000000)); };
    // 86,400 s and 3,600 s at 12 s per block.
    constexpr std::uint64_t kDay = 7200, kHour = 300;
    using U = TimeExpr::Unit;

    // Block 100 is 1200 s after genesis: 15:26:13 plus 20 minutes gives 15:46:13.
    EXPECT_EQ(*at(BoundExpr{BoundExpr::CurrentTime{}}, 100), UtcTime::from_civil(2015, 7, 30, 15, 46, 13));
    EXPECT_EQ(*at(BoundExpr{BoundExpr::LastUpdate{}}, 100), *at(BoundExpr{BoundExpr::CurrentTime{}}, 100));
    // One year is 365 days, and the span crosses 2016-02-29, so the date lands on 2016-07-29
    // rather than 07-30.
    EXPECT_EQ(*at(exact("1"), 5), UtcTime::from_civil(2016, 7, 29, 15, 26, 13));
    // NaN years resolves to the start itself. Minus one year crosses no leap day, so the calendar
    // date is kept.
    EXPECT_EQ(*at(exact("NaN"), 5), start);
    EXPECT_EQ(*at(exact("-1"), 5), UtcTime::from_civil(2014, 7, 30, 15, 26, 13));
    // A delay of one day at block 7200 (one day in) is the start. So is 60 minutes at block 300.
    EXPECT_EQ(*at(delayed(U::Days, 1), kDay), start);
    EXPECT_EQ(*at(delayed(U::Minutes, 60), kHour), start);
    // Through years and back: one millisecond short.
    EXPECT_EQ(*at(delayed(U::Weeks, 2), 21 * kDay), plus_ms(604799999));
    // Block 165 is 1980 s, which is 1,980,000 ms; the result is one millisecond less.
    EXPECT_EQ(*at(delayed(U::Days, 0), 165), plus_ms(1979999));
    // Block 7200 minus three days is -172,800,000 ms. The lost millisecond moves this value up,
    // toward zero, not down.
    EXPECT_EQ(*at(delayed(U::Days, 3), kDay), plus_ms(-172799999));  // truncated toward zero
    // t=t-1/365 is one day: the grammar gives the same bound as t=t-days(1).
    EvalFixture f;
    const Condition a = f.check("sum of alice.all.pnl between t=t-1/365 and t > 0");
    const Condition b = f.check("sum of alice.all.pnl between t=t-days(1) and t > 0");
    EXPECT_EQ(a.tree, b.tree);
    // Beyond the range of date-times: an error, not a stop.
    auto far = at(exact("1000000000000"), 5);
    ASSERT_FALSE(far);
    EXPECT_EQ(far.error().to_string(),
              "Aggregation window bound ExactTime(Normal(1000000000000)) lies outside the range of date-times");
    // A week count of int64 max also gives an error rather than overflowing silently.
    EXPECT_FALSE(at(delayed(U::Weeks, std::numeric_limits<std::int64_t>::max()), 5));
}

TEST(Evaluation, AggregationOverOneObservation) {
    EvalFixture f;
    // One record at block 4, read at block 5 within a one-day window.
    f.histories.record(f.pnl, 4, dec("7.25"));
    const char* window = " of alice.all.pnl between t=t-days(1) and t";
    for (const char* fn : {"last_value", "min", "max", "sum", "mean"})
        EXPECT_EQ(*f.number(std::string(fn) + window, 5), dec("7.25")) << fn;
    // With a single point these give NaN, not an error.
    for (const char* fn : {"return", "abs_return", "sharpe_ratio", "sortino_ratio", "calmar_ratio", "volatility"})
        EXPECT_TRUE(f.number(std::string(fn) + window, 5)->is_nan()) << fn;
    // A single point has no drawdown, so the result is zero rather than NaN.
    EXPECT_EQ(*f.number(std::string("max_drawdown") + window, 5), Decimal::zero());
    // A window holding no point, its begin after its end: no error for the order.
    const char* empty = " of alice.all.pnl between t and t=t-days(1)";
    // An empty sum is zero, while the reductions below have no value and give NaN.
    EXPECT_EQ(*f.number(std::string("sum") + empty, 5), Decimal::zero());
    for (const char* fn : {"last_value", "min", "max", "mean", "return", "abs_return"})
        EXPECT_TRUE(f.number(std::string(fn) + empty, 5)->is_nan()) << fn;
}

TEST(Evaluation, AggregationFailures) {
    EvalFixture f;
    auto error = [&](const std::string& text, AggregationCache* cache = nullptr) {
        auto r = f.number(text, 5, cache);
        return r ? std::string("value ") + r->to_string() : r.error().to_string();
    };
    // ewma reads (and resamples) the series before failing.
    EXPECT_EQ(error("ewma of alice.all.pnl between t=t-days(7) and t"),
              "Metric name alice.all.pnl does not exist in simulation");
    // Both records map to one timestamp, and both paths, with and without the cache, reject the
    // series with the same text.
    f.histories.record(f.pnl, 1, dec("1"));
    f.histories.record(f.pnl, 1, dec("2"));  // two records of one block
    AggregationCache cache;
    for (AggregationCache* c : {static_cast<AggregationCache*>(nullptr), &cache}) {
        EXPECT_EQ(error("sum of alice.all.pnl between t=t-days(7) and t", c), "Timestamps should be in increasing order");
        // ewma hits the ordering error before its not-implemented error.
        EXPECT_EQ(error("ewma of alice.all.pnl between t=t-days(7) and t", c), "Timestamps should be in increasing order");
    }
    EvalFixture g;
    g.histories.record(g.pnl, 1, dec("1"));
    // With an ordered history, ewma gets past reading and resampling and then reports itself
    // unimplemented.
    auto r = g.number("ewma of alice.all.pnl between t=t-days(7) and t", 5);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "function ewma not yet implemented");
    // Trees read from records are not checked again: their faults are errors, not stops.
    LocalVariables locals;
    auto eval_num = [&](const NumExpr& e) {
        auto v = evaluate_expression(e, g.params, g.context(5), locals);
        return v ? v->to_string() : v.error().to_string();
    };
    const Window w{BoundExpr{BoundExpr::CurrentTime{}}, BoundExpr{BoundExpr::CurrentTime{}}};
    EXPECT_EQ(eval_num(num_aggregation("median", VecExpr{VecExpr::OfIdentifier{Identifier{g.pnl}}}, w)),
              "Undefined metric function 'median'");
    // Inside an aggregation, an unknown call uses the scalar-function text, which quotes the name.
    EXPECT_EQ(eval_num(num_aggregation("sum", VecExpr{VecExpr::Call1{"nope", Identifier{g.pnl}}}, w)),
              "Undefined scalar function 'nope' (with 1 arguments)");
    // An aggregation over a local name is refused with a message naming that local.
    EXPECT_EQ(eval_num(num_aggregation("sum", VecExpr{VecExpr::OfIdentifier{Identifier{LocalName{"x"}}}}, w)),
              "Local variable 'x' cannot be aggregated: the tree was not checked");
    // An identifier the checker never resolved cannot be read.
    EXPECT_EQ(eval_num(num_unchecked("a.b", 0)), "Unresolved identifier 'a.b' cannot be evaluated: the tree was not checked");
    // Outside an aggregation, an unknown call gets the general undefined-function text, with the
    // name unquoted.
    EXPECT_EQ(eval_num(num_call("nope", {lit("1")})), "Undefined function nope (with 1 arguments)");
}

// A history as a series: each block's time on the clock, with no fallback for a block before
// the first fetched one.
TEST(Evaluation, HistoryToSeries) {
    const sim::SimulationTime synthetic{0, std::nullopt, sim::SimulationBlockProvider{}};
    // Block 0 maps to genesis and block 100 to 1200 s later. NaN stays NaN as a double.
    const std::vector<HistoryRecord> history{{0, dec("1.5")}, {100, Decimal::nan()}};
    auto s = history_to_series(history, synthetic);
    ASSERT_TRUE(s);
    ASSERT_EQ(s->len(), 2u);
    EXPECT_EQ(s->timestamps()[0], UtcTime::from_civil(2015, 7, 30, 15, 26, 13));
    EXPECT_EQ(s->timestamps()[1], UtcTime::from_civil(2015, 7, 30, 15, 46, 13));
    EXPECT_EQ(s->values()[0], 1.5);
    EXPECT_TRUE(std::isnan(s->values()[1]));
    // An empty history gives an empty series, not an error.
    EXPECT_EQ(history_to_series({}, synthetic)->len(), 0u);
    // This clock knows only blocks 10 and 11. The record at block 9 comes before block 10, the
    // first known block, and the whole conversion fails.
    const sim::SimulationTime fetched{10, std::nullopt,
                                      sim::LedraBlockProvider{{{10, UtcTime{1700000000, 0}}, {11, UtcTime{1700000012, 0}}}}};
    const std::vector<HistoryRecord> early{{10, dec("1")}, {9, dec("2")}};
    EXPECT_EQ(history_to_series(early, fetched).error().to_string(), "Cannot retrieve block info before first known block");
    // Evaluation passes the clock's error on, with or without the cache.
    EvalFixture f;
    f.time = fetched;
    // A record before the clock's first known block makes this aggregation fail at any evaluation
    // block.
    f.histories.record(f.pnl, 9, dec("2"));
    AggregationCache cache;
    for (AggregationCache* c : {static_cast<AggregationCache*>(nullptr), &cache})
        EXPECT_EQ(f.number("sum of alice.all.pnl between t=0 and t", 12, c).error().to_string(),
                  "Cannot retrieve block info before first known block");
}

// A scalar function applied to every value of the series before the reduction.
TEST(Evaluation, VectorCallInsideAnAggregation) {
    EvalFixture f;
    f.histories.record(f.pnl, 1, dec("-4"));
    f.histories.record(f.pnl, 2, dec("9"));
    f.histories.record(f.pnl, 3, Decimal::nan());
    // The window runs from year 0 to the current time, so at block 4 it covers all three records.
    const Window w{BoundExpr{BoundExpr::ExactTime{dec("0")}}, BoundExpr{BoundExpr::CurrentTime{}}};
    LocalVariables locals;
    AggregationCache cache;
    for (AggregationCache* c : {static_cast<AggregationCache*>(nullptr), &cache}) {
        // abs maps the values -4, 9 and NaN to 4, 9 and NaN. The maximum is 9 with NaN skipped.
        auto sum = evaluate_expression(num_aggregation("max", VecExpr{VecExpr::Call1{"abs", Identifier{f.pnl}}}, w),
                                       f.params, f.context(4, c), locals);
        EXPECT_EQ(*sum, dec("9"));
        auto sqrt = evaluate_expression(num_aggregation("min", VecExpr{VecExpr::Call1{"sqrt", Identifier{f.pnl}}}, w),
                                        f.params, f.context(4, c), locals);
        EXPECT_EQ(*sqrt, dec("3"));  // sqrt(-4) is NaN, skipped
    }
}

TEST(Evaluation, CustomFunctions) {
    Parameters p = testing::sample_parameters();
    // f(x): if x > 0 then y = 1 else nothing; return y
    p.custom_functions["late"] = CustomFunction{
        "late",
        {"x"},
        {Statement{IfElse{compare<BoolKind::Gt>(local("x"), lit("0")), {Statement{Assign{"y", lit("1")}}}, {}}},
         Statement{Return{local("y")}}}};
    // Assigns a local but never returns.
    p.custom_functions["assigns"] = CustomFunction{"assigns", {"x"}, {Statement{Assign{"z", local("x")}}}};
    p.custom_functions["empty"] = CustomFunction{"empty", {}, {}};
    // outer(a) = double(a) + a: the callee's x never leaks, nor the caller's a.
    p.custom_functions["outer"] = CustomFunction{
        "outer", {"a"}, {Statement{Return{num_binary<NumKind::Add>(num_call("double", {local("a")}), local("a"))}}}};
    // Reads "a", a name that exists only among outer's locals.
    p.custom_functions["peek"] = CustomFunction{"peek", {"q"}, {Statement{Return{local("a")}}}};
    // Shares its name with a scalar function but takes three parameters.
    p.custom_functions["max"] = CustomFunction{"max", {"a", "b", "c"}, {Statement{Return{local("c")}}}};
    const SealedParameters params = seal(std::move(p));
    EvalFixture f;
    const sim::SimulationTime& time = f.time;
    // Block 1, no cache.
    const EvaluationContext ctx{time, 1, params, f.histories, nullptr};
    auto eval = [&](const NumExpr& e) {
        LocalVariables locals;
        auto v = evaluate_expression(e, params, ctx, locals);
        return v ? v->to_string() : v.error().to_string();
    };
    EXPECT_EQ(eval(num_call("late", {lit("5")})), "1");
    // For -5 the if-branch is skipped, so y was never assigned. Reading it is an error, not zero.
    EXPECT_EQ(eval(num_call("late", {lit("-5")})), "Undefined local variable 'y'");
    // Reaching the end of a body without a Return is an error, and so is an empty body.
    EXPECT_EQ(eval(num_call("assigns", {lit("5")})), "No return on path");
    EXPECT_EQ(eval(num_call("empty", {})), "No return on path");
    // The result 9 means double(3) gave 6 and the caller's a was still 3 after the call.
    EXPECT_EQ(eval(num_call("outer", {lit("3")})), "9");
    // Running outer first leaves nothing behind, so peek still cannot see a.
    EXPECT_EQ(eval(num_binary<NumKind::Add>(num_call("outer", {lit("1")}), num_call("peek", {lit("2")}))),
              "Undefined local variable 'a'");
    // The scalar table first; a custom function of the same name with another count after it.
    EXPECT_EQ(eval(num_call("max", {lit("1"), lit("2")})), "2");
    EXPECT_EQ(eval(num_call("max", {lit("1"), lit("2"), lit("7")})), "7");
    // The one-argument call finds no match even though a custom "pick" exists with 2 parameters.
    EXPECT_EQ(eval(num_call("pick", {lit("1")})), "Undefined function pick (with 1 arguments)");
    // Calling pick directly skips the name lookup and fails on the count instead.
    auto arity = call_custom_function(params.custom_functions().at("pick"), {dec("1"), dec("2"), dec("3")}, params, ctx);
    EXPECT_EQ(arity.error().to_string(), "Invalid number of parameter for `pick`; found 3, expected 2");
    // Assigning a present name replaces it; the condition's own variables start empty.
    LocalVariables locals{{"v", dec("1")}};
    auto out = execute_statement(Statement{Assign{"v", lit("2")}}, params, ctx, locals);
    // An assignment leaves the returned flag false, so execution goes on to the next statement.
    EXPECT_FALSE(out->returned);
    EXPECT_EQ(locals.at("v"), dec("2"));
}

// A custom function that calls itself (possible in restored parameters, which are not checked
// again) ends with an error, on a thread with a small stack too.
TEST(Evaluation, EndlessRecursionIsAnError) {
    Parameters p = testing::sample_parameters();
    p.custom_functions["loop"] =
        CustomFunction{"loop", {"x"}, {Statement{Return{num_binary<NumKind::Add>(num_call("loop", {local("x")}), lit("1"))}}}};
    const SealedParameters params = seal(std::move(p));
    EvalFixture f;
    std::string error;
    // The call runs on a separate thread with that thread's default stack. The 500-level depth
    // limit has to stop the recursion first.
    std::thread t([&] {
        const EvaluationContext ctx{f.time, 1, params, f.histories, nullptr};
        LocalVariables locals;
        auto v = evaluate_expression(num_call("loop", {lit("1")}), params, ctx, locals);
        error = v ? "value" : v.error().to_string();
    });
    t.join();
    EXPECT_EQ(error, "Evaluation nested too deeply (more than 500 levels of expressions, statements and custom function calls)");
}

TEST(Evaluation, Conditions) {
    EvalFixture f;
    // A state holding only its text has not been initialized and cannot be evaluated.
    EXPECT_EQ(evaluate_condition(ConditionState::uninit(ArcStr("1 > 0")), f.params, f.context(1)).error().to_string(),
              "Condition is uninitialized");
    auto init = std::make_shared<InitializedCondition>();
    init->condition = f.check("2 > 1");
    // The checked condition is shared as const through the state.
    ConditionState state{std::shared_ptr<const InitializedCondition>(init)};
    EXPECT_TRUE(*evaluate_condition(state, f.params, f.context(1)));
    // Read back from its stored form, it is refused by parameters of another signature.
    auto restored = serde::from_json<ConditionState>(*serde::to_json(state));
    ASSERT_TRUE(restored);
    EXPECT_TRUE(*evaluate_condition(*restored, f.params, f.context(1)));
    Parameters other = testing::sample_parameters();
    // Only the start date differs, yet the parameter signature no longer matches the restored
    // condition.
    other.start_date = UtcTime::from_civil(2025, 1, 1, 0, 0, 0);
    const SealedParameters other_sealed = seal(std::move(other));
    EXPECT_EQ(evaluate_condition(*restored, other_sealed, f.context(1)).error().to_string(),
              "Invalid parameter signature; parameters could be corrupted");
}

// Every aggregation gives at every block what a computation from scratch gives, bit for bit, as
// the history grows, is replaced and goes wrong.
TEST(AggregationCache, SameResultsAsFromScratch) {
    EvalFixture f;
    // Fixed and moving windows, including one that ends five hours before t.
    const char* texts[] = {
        "sum of alice.all.pnl between t=0 and t",
        "mean of alice.all.pnl between t=0 and t",
        "min of alice.all.pnl between t=t-hours(2) and t",
        "max of alice.all.pnl between t=0.0001 and t",
        "return of alice.all.pnl between t=t-days(1) and t",
        "volatility of alice.all.pnl between t=t-weeks(1) and t",
        "sharpe_ratio of alice.all.pnl between t=0 and t",
        "max_drawdown of alice.all.pnl between t=t-days(3) and t",
        "calmar_ratio of alice.all.pnl between t=t-days(2) and t=t-hours(5)",
    };
    AggregationCache cache;
    std::uint64_t seed = 42;
    auto next_value = [&] {
        // Fixed-seed linear congruential step, so every run sees the same history. Mantissas range
        // from 50000 to 149999.
        seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
        return Decimal::from_mantissa((seed >> 40) % 100000 + 50000, 3, false);
    };
    auto compare_all = [&](std::uint64_t block) {
        for (const char* t : texts) {
            auto scratch = f.number(t, block);
            auto cached = f.number(t, block, &cache);
            ASSERT_EQ(scratch.has_value(), cached.has_value()) << t << " at " << block;
            if (scratch) {
                // identical() is stricter than ==, which treats 1.50 and 1.5 as equal.
                EXPECT_TRUE(scratch->identical(*cached))
                    << t << " at " << block << ": " << scratch->to_string() << " vs " << cached->to_string();
            } else {
                EXPECT_EQ(scratch.error().to_string(), cached.error().to_string()) << t;
            }
        }
    };
    std::uint64_t block = 0;
    for (int i = 0; i < 1500; ++i) {
        // Each step advances 1 to 150 blocks, taken from the generator state, so the gaps vary.
        block += 1 + (seed >> 20) % 150;
        // Every 97th record, starting at i = 5, is NaN. Comparisons run every 7th step and on
        // steps 1491 to 1499, each at the block after the newest record.
        f.histories.record(f.pnl, block, i % 97 == 5 ? Decimal::nan() : next_value());
        if (i % 7 == 0 || i > 1490) compare_all(block + 1);
    }
    // The cache ends up holding at least two series.
    EXPECT_GE(cache.series_count(), 2u);
    // The history replaced by a shorter one, then by one of the same length with another last record.
    FieldHistories replaced;
    // Copied before the history is replaced.
    const auto grown = *f.histories.history(f.pnl);
    for (const auto& r : grown) {
        // Keeps records up to half the last block. Records were added in increasing block order,
        // so the loop stops at the first one past that point.
        if (r.first > block / 2) break;
        replaced.record(f.pnl, r.first, r.second);
    }
    f.histories = replaced;
    // The cache was filled from the longer history and must now agree with the shorter one.
    compare_all(block / 2 + 1);
    f.histories = FieldHistories{};
    const auto shorter = *replaced.history(f.pnl);
    // Same blocks and timestamps, every value doubled.
    for (const auto& r : shorter) f.histories.record(f.pnl, r.first, r.second * dec("2"));
    compare_all(block / 2 + 1);
    // A record out of order fails the same way, and keeps failing.
    const auto last = f.histories.history(f.pnl)->back().first;
    // A second record at the last block duplicates its timestamp, so both paths fail with the
    // ordering error.
    f.histories.record(f.pnl, last, dec("1"));
    compare_all(last + 1);
    // Repeated to confirm that a cached failure is not turned into a value on a second call.
    compare_all(last + 1);
}

// Aggregations of recorded histories against numpy (reductions, np.interp for the daily
// resampling, std with ddof=1), generated by scripts/gen_function_cases.py.
TEST(AggregationOracle, MatchesNumpy) {
    // Each row has six tab-separated columns: the history as block:value pairs joined by ';' or
    // "-" for none, the evaluation block, the function, the two window bounds in years, and the
    // expected value.
    std::ifstream in(std::string(ORV_FIXTURES_DIR) + "/lang/series_function_cases.tsv");
    ASSERT_TRUE(in);
    std::string line;
    int rows = 0;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::vector<std::string> c;
        std::stringstream ss(line);
        for (std::string part; std::getline(ss, part, '\t');) c.push_back(part);
        ASSERT_EQ(c.size(), 6u) << line;
        EvalFixture f;
        if (c[0] != "-") {
            std::stringstream hs(c[0]);
            for (std::string rec; std::getline(hs, rec, ';');) {
                const auto colon = rec.find(':');
                f.histories.record(f.pnl, std::stoull(rec.substr(0, colon)), dec(rec.substr(colon + 1)));
            }
        }
        const Window w{BoundExpr{BoundExpr::ExactTime{dec(c[3])}}, BoundExpr{BoundExpr::ExactTime{dec(c[4])}}};
        const NumExpr e = num_aggregation(c[2], VecExpr{VecExpr::OfIdentifier{Identifier{f.pnl}}}, w);
        AggregationCache cache;
        LocalVariables locals;
        // A fresh fixture and cache for every row, so no cached series carries from one row to the
        // next.
        auto got = evaluate_expression(e, f.params, f.context(std::stoull(c[1]), &cache), locals);
        ASSERT_TRUE(got) << line << ": " << got.error().to_string();
        const double want = std::strtod(c[5].c_str(), nullptr);
        const double have = decimal_to_f64(*got);
        // An expected NaN or infinity both require a NaN result.
        if (std::isnan(want) || std::isinf(want)) {
            EXPECT_TRUE(got->is_nan()) << line << " got " << got->to_string();
        } else {
            // Relative tolerance of 1e-9 for magnitudes above 1, absolute 1e-9 below.
            EXPECT_NEAR(have, want, 1e-9 * std::max(1.0, std::fabs(want))) << line;
        }
        ++rows;
    }
    // An empty or comment-only file would otherwise pass without checking anything.
    EXPECT_GT(rows, 0);
}

}  // namespace
}  // namespace orv::lang
