// Reading a large JSON document in one pass: typed records and free-form values.
//
// The document is generated in-process (deterministic). Set ORV_SERDE_BENCH_DUMP=<path> to also
// write it to a file, then time Python's json.loads on the same text with
// bench/serde/json_loads_baseline.py <path>.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "serde/codec.hpp"
#include "serde/small_values.hpp"
#include "serde/value.hpp"

namespace {

using namespace orv::serde;

// A market-data call row as the cache files hold them.
struct CallRow {
    std::uint64_t timestamp = 0;
    std::uint64_t block_number = 0;
    std::uint32_t trace_index = 0;
    std::string call_name;
    Bytes20 from{};
    Object data;
    std::optional<double> price;
    static const StructDesc& serde_desc() {
        static const StructDesc d{"CallRow",
                                  {
                                      field<&CallRow::timestamp>("timestamp"),
                                      field_with<&CallRow::block_number, read_saturating_u64, write_value<std::uint64_t>>(
                                          "block_number"),
                                      field<&CallRow::trace_index>("trace_index"),
                                      field<&CallRow::call_name>("call_name"),
                                      field_with<&CallRow::from, read_address20, write_address20>("from"),
                                      field_with<&CallRow::data, read_value_map, write_value<Object>>("data"),
                                      field<&CallRow::price>("price"),
                                  }};
        return d;
    }
};

const std::string& document() {
    static const std::string doc = [] {
        std::mt19937_64 rng(42);
        std::vector<CallRow> rows(200000);
        const char* names[] = {"swap", "mint", "burn", "collect", "flash"};
        for (std::size_t i = 0; i < rows.size(); ++i) {
            CallRow& r = rows[i];
            r.timestamp = 1680000000 + i * 12;
            r.block_number = 17000000 + i;
            r.trace_index = static_cast<std::uint32_t>(rng() % 500);
            r.call_name = names[rng() % 5];
            for (auto& b : r.from) b = static_cast<std::uint8_t>(rng());
            r.data["amount"] = Value(std::to_string(rng()));
            r.data["recipient"] = Value("0x" + std::to_string(rng()));
            r.data["zero_for_one"] = Value(static_cast<bool>(rng() & 1));
            r.data["sqrt_price_limit"] = Value(static_cast<std::uint64_t>(rng()));
            if (i % 3) r.price = static_cast<double>(rng() % 1000000) / 997.0;
        }
        std::string text = *to_json(rows);
        if (const char* path = std::getenv("ORV_SERDE_BENCH_DUMP")) {
            std::ofstream(path, std::ios::binary) << text;
        }
        return text;
    }();
    return doc;
}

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

}  // namespace
