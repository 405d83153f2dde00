// Reading a large JSON document in one pass (typed records and free-form values), and writing
// the rows back as compact and pretty JSON.
//
// The document is generated in-process (deterministic, see call_rows.hpp). Set
// ORV_SERDE_BENCH_DUMP=<path> to also write it to a file; bench/serde/throughput.py runs these
// benchmarks and the Python libraries on the same text and prints the ratios.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "call_rows.hpp"

namespace {

using namespace orv::serde;
using orv::bench::CallRow;
using orv::bench::document;

void BM_ReadTypedRows(benchmark::State& state) {
    const std::string& doc = document();
    for (auto _ : state) {
        auto rows = from_json<std::vector<CallRow>>(doc);
        if (!rows) state.SkipWithError(rows.error().to_string().c_str());
        benchmark::DoNotOptimize(rows);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.size()));
}
BENCHMARK(BM_ReadTypedRows)->Unit(benchmark::kMillisecond);

void BM_ReadValueTree(benchmark::State& state) {
    const std::string& doc = document();
    for (auto _ : state) {
        auto v = from_json<Value>(doc);
        if (!v) state.SkipWithError(v.error().to_string().c_str());
        benchmark::DoNotOptimize(v);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.size()));
}
BENCHMARK(BM_ReadValueTree)->Unit(benchmark::kMillisecond);

struct Skipper {
    static const StructDesc& serde_desc() {
        static const StructDesc d{"Skipper", {}};
        return d;
    }
};

void BM_SkipWholeDocument(benchmark::State& state) {
    // The document wrapped as an unknown member: checked for form, nothing stored.
    const std::string doc = "{\"rows\":" + document() + "}";
    for (auto _ : state) {
        auto v = from_json<Skipper>(doc);
        benchmark::DoNotOptimize(v);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.size()));
}
BENCHMARK(BM_SkipWholeDocument)->Unit(benchmark::kMillisecond);

void BM_WriteCompact(benchmark::State& state) {
    auto rows = *from_json<std::vector<CallRow>>(document());
    for (auto _ : state) {
        auto text = to_json(rows);
        benchmark::DoNotOptimize(text);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * document().size()));
}
BENCHMARK(BM_WriteCompact)->Unit(benchmark::kMillisecond);

// The layout of the JSON cache files: two spaces per level, one member per line.
void BM_WritePretty(benchmark::State& state) {
    auto rows = *from_json<std::vector<CallRow>>(document());
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto text = to_json(rows, true);
        bytes = text->size();
        benchmark::DoNotOptimize(text);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_WritePretty)->Unit(benchmark::kMillisecond);

}  // namespace
