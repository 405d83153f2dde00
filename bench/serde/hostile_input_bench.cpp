// Small hostile inputs that must be refused quickly: the cost of a refusal should follow the
// size of the input, not what the input asks to be expanded into.
#include <benchmark/benchmark.h>

#include <string>

#include "serde/value.hpp"
#include "serde/yaml_reader.hpp"

namespace {

using namespace orv::serde;

// A flow sequence nested 100,000 deep (200 KB): refused at the 129th level.
void BM_YamlDeepFlowSequence(benchmark::State& state) {
    const std::string doc = std::string(100000, '[') + std::string(100000, ']');
    for (auto _ : state) {
        auto v = from_yaml<Value>(doc);
        if (v) state.SkipWithError("read");
        benchmark::DoNotOptimize(v);
    }
}
BENCHMARK(BM_YamlDeepFlowSequence)->Unit(benchmark::kMillisecond);

// 2.4 KB: an anchor of 600 items, 100 aliases to it, 300 aliases to that list.
void BM_YamlAliasExpansion(benchmark::State& state) {
    auto list = [](int n, const std::string& item) {
        std::string s = "[";
        for (int i = 0; i < n; ++i) s += (i ? "," : "") + item;
        return s + "]";
    };
    const std::string doc =
        "a: &a " + list(600, "1") + "\nb: &b " + list(100, "*a") + "\nc: " + list(300, "*b") + "\n";
    for (auto _ : state) {
        auto v = from_yaml<Value>(doc);
        if (v) state.SkipWithError("read");
        benchmark::DoNotOptimize(v);
    }
}
BENCHMARK(BM_YamlAliasExpansion)->Unit(benchmark::kMillisecond);

}  // namespace
