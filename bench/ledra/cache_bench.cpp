// Cache files of 1000 pool-call rows: recorded (encoded, written to a temporary file, flushed to
// the device and renamed into place) and replayed (read whole, header checked, decoded into typed
// rows), in JSON and MessagePack. bench/ledra/cache_python_baseline.py does the same file work
// with Python's json and msgpack and prints the ratio.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <string>

#include "bench_rows.hpp"
#include "ledra/cache/cache_file.hpp"

namespace {

using namespace orv;
using namespace orv::ledra;
using namespace orv::ledra::bench_rows;
using cache::CacheFormat;

const std::string kCall = "uniswap_v3_pool_calls(contract = Asset { address: 0x88e6a0c2ddd26feeb64f039a2c41296fcb3f5640 })";

std::filesystem::path bench_file(CacheFormat format) {
    return std::filesystem::temp_directory_path() /
           ("orv_cache_bench_" + std::to_string(::getpid()) + "_" + std::string(cache::to_string(format)));
}

void record(benchmark::State& state, CacheFormat format) {
    static const auto rows = calls();
    const auto path = bench_file(format);
    for (auto _ : state)
        benchmark::DoNotOptimize(cache::write_cache_file(kCall, path, 0, rows, format, cache::Placement::Replace));
    std::filesystem::remove(path);
    state.SetItemsProcessed(state.iterations() * kRows);
}

void replay(benchmark::State& state, CacheFormat format) {
    const auto path = bench_file(format);
    cache::write_cache_file(kCall, path, 0, calls(), format, cache::Placement::Replace);
    for (auto _ : state) benchmark::DoNotOptimize(cache::read_cache_file<UniswapV3PoolCallsResult>(kCall, path));
    std::filesystem::remove(path);
    state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_CacheRecordJson(benchmark::State& s) { record(s, CacheFormat::JSON); }
void BM_CacheRecordMsgpack(benchmark::State& s) { record(s, CacheFormat::MessagePack); }
void BM_CacheReplayJson(benchmark::State& s) { replay(s, CacheFormat::JSON); }
void BM_CacheReplayMsgpack(benchmark::State& s) { replay(s, CacheFormat::MessagePack); }

BENCHMARK(BM_CacheRecordJson);
BENCHMARK(BM_CacheRecordMsgpack);
BENCHMARK(BM_CacheReplayJson);
BENCHMARK(BM_CacheReplayMsgpack);

}  // namespace
