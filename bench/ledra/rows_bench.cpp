// Market-data rows per second through the cache forms: 1000 token-pair-pool rows and 1000
// pool-call rows written as compact JSON, pretty JSON and MessagePack, and read back from JSON
// text and MessagePack into typed rows. bench/ledra/rows_python_baseline.py times Python's json
// and msgpack on the same rows and prints the ratio.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench_rows.hpp"
#include "ledra/records/row_forms.hpp"

namespace {

using namespace orv;
using namespace orv::ledra;
using namespace orv::ledra::bench_rows;

template <class Rows, class Write>
void write_bench(benchmark::State& state, const Rows& rows, Write write) {
    for (auto _ : state) benchmark::DoNotOptimize(write(rows));
    state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_RowsWriteCompactJson(benchmark::State& s) {
    static const auto rows = pair_pools();
    write_bench(s, rows, [](const auto& r) { return to_compact_json(r); });
}
void BM_RowsWritePrettyJson(benchmark::State& s) {
    static const auto rows = pair_pools();
    write_bench(s, rows, [](const auto& r) { return to_pretty_json(r); });
}
void BM_RowsWriteMsgpack(benchmark::State& s) {
    static const auto rows = pair_pools();
    write_bench(s, rows, [](const auto& r) { return to_cache_msgpack(r); });
}
void BM_RowsReadJson(benchmark::State& s) {
    static const std::string text = *to_pretty_json(pair_pools());
    for (auto _ : s) benchmark::DoNotOptimize(read_result_from_json<UniswapV3TokenPairPoolsResult>(text));
    s.SetItemsProcessed(s.iterations() * kRows);
}
void BM_RowsReadMsgpack(benchmark::State& s) {
    static const std::string bytes = *to_cache_msgpack(pair_pools());
    for (auto _ : s) benchmark::DoNotOptimize(read_result_from_msgpack<UniswapV3TokenPairPoolsResult>(bytes));
    s.SetItemsProcessed(s.iterations() * kRows);
}
void BM_CallRowsReadJson(benchmark::State& s) {
    static const std::string text = *to_pretty_json(calls());
    for (auto _ : s) benchmark::DoNotOptimize(read_result_from_json<UniswapV3PoolCallsResult>(text));
    s.SetItemsProcessed(s.iterations() * kRows);
}
void BM_CallRowsWriteMsgpack(benchmark::State& s) {
    static const auto rows = calls();
    write_bench(s, rows, [](const auto& r) { return to_cache_msgpack(r); });
}

BENCHMARK(BM_RowsWriteCompactJson);
BENCHMARK(BM_RowsWritePrettyJson);
BENCHMARK(BM_RowsWriteMsgpack);
BENCHMARK(BM_RowsReadJson);
BENCHMARK(BM_RowsReadMsgpack);
BENCHMARK(BM_CallRowsReadJson);
BENCHMARK(BM_CallRowsWriteMsgpack);

}  // namespace
