// MessagePack reading and writing of the call rows (see call_rows.hpp): typed records, the
// positional form the caches use.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "call_rows.hpp"
#include "serde/msgpack_reader.hpp"

namespace {

using namespace orv::serde;
using orv::bench::CallRow;
using orv::bench::msgpack_document;

// Each iteration decodes the whole shared document into typed rows. A decode error stops the
// benchmark with that error's text, so a failed parse is never timed as if it had succeeded.
void BM_MsgpackReadTypedRows(benchmark::State& state) {
    const std::string& bytes = msgpack_document();
    for (auto _ : state) {
        auto rows = decode_msgpack<std::vector<CallRow>>(std::string_view(bytes));
        if (!rows) state.SkipWithError(rows.error().to_string().c_str());
        benchmark::DoNotOptimize(rows);
    }
    // Throughput is the encoded document's size times the iteration count. For example, a 2 MB
    // document read 50 times counts 100 MB.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_MsgpackReadTypedRows)->Unit(benchmark::kMillisecond);

void BM_MsgpackWriteRows(benchmark::State& state) {
    const std::string& bytes = msgpack_document();
    const auto& rows = orv::bench::call_rows();
    for (auto _ : state) {
        auto out = to_msgpack(rows);
        benchmark::DoNotOptimize(out);
    }
    // This reports the size of the shared encoded document, not the size of `out`. Both the read
    // and the write benchmarks therefore count the same bytes per iteration, which keeps their
    // throughput figures side by side.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_MsgpackWriteRows)->Unit(benchmark::kMillisecond);

}  // namespace
