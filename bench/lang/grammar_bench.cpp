// Parsing condition texts: long conditions (linear in the length) and deeply parenthesised ones
// (at most quadratic in the nesting: each level reads the inner text once as a number before
// reading it as a condition). bench/lang/grammar_vs_model.py times the test model of the
// grammar on the same texts and reports the ratio.
#include <benchmark/benchmark.h>

#include <string>

#include "lang/grammar.hpp"

namespace {

std::string repeat(std::string_view s, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += s;
    return out;
}

// n comparisons: groups of 20 joined by AND inside parentheses, the groups joined by OR.
std::string terms(std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
        if (i % 20 == 0) out += i ? ") OR (" : "(";
        else out += " AND ";
        out += "pool.price:{token=\"ETH\"} > 1.5";
    }
    return out + ")";
}

// A call with n arguments: the width grows, the depth does not.
std::string arguments(std::size_t n) {
    std::string out = "f(";
    for (std::size_t i = 0; i < n; ++i) out += i ? ", a.b" : "a.b";
    return out + ") > 0";
}

std::string conditions_in_parentheses(std::size_t d) { return repeat("(", d) + "a.b > 1" + repeat(")", d); }
std::string numbers_in_parentheses(std::size_t d) { return "a.b > " + repeat("(", d) + "1" + repeat(")", d); }

void run(benchmark::State& state, const std::string& text) {
    for (auto _ : state) {
        auto r = orv::lang::parse_metric_expression(text);
        if (!r) state.SkipWithError(r.error().to_string().c_str());
        benchmark::DoNotOptimize(r);
    }
    state.SetComplexityN(state.range(0));
    state.counters["bytes"] = static_cast<double>(text.size());
}

void BM_ParseTerms(benchmark::State& state) { run(state, terms(static_cast<std::size_t>(state.range(0)))); }
BENCHMARK(BM_ParseTerms)->Arg(50)->Arg(100)->Arg(200)->Arg(400)->Complexity(benchmark::oN);

void BM_ParseCallArguments(benchmark::State& state) { run(state, arguments(static_cast<std::size_t>(state.range(0)))); }
BENCHMARK(BM_ParseCallArguments)->Arg(100)->Arg(1000)->Arg(10000)->Complexity(benchmark::oN);

void BM_ParseNestedConditions(benchmark::State& state) {
    run(state, conditions_in_parentheses(static_cast<std::size_t>(state.range(0))));
}
BENCHMARK(BM_ParseNestedConditions)->Arg(16)->Arg(32)->Arg(50)->Arg(64)->Arg(128)->Complexity(benchmark::oNSquared);

void BM_ParseNestedNumbers(benchmark::State& state) {
    run(state, numbers_in_parentheses(static_cast<std::size_t>(state.range(0))));
}
BENCHMARK(BM_ParseNestedNumbers)->Arg(16)->Arg(32)->Arg(64)->Arg(128)->Complexity(benchmark::oN);

// A syntax error found at the end of a long text: the second parse collecting the names doubles
// the work, no more.
void BM_ParseTermsWithError(benchmark::State& state) {
    const std::string text = terms(static_cast<std::size_t>(state.range(0))) + " AND";
    for (auto _ : state) {
        auto r = orv::lang::parse_metric_expression(text);
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_ParseTermsWithError)->Arg(200);

}  // namespace
