// Writing and reading a pool state with 1,000 positions (100 owners, 10 ranges each), 2,000
// initialised ticks and their bitmap words: compact JSON and positional MessagePack, bytes per
// second of the written form.
//
// Set ORV_UNIV3_FORMS_DUMP=<path> to also write the JSON text to a file, then time Python's
// json.loads on the same text with bench/serde/json_loads_baseline.py <path> (a generic parse
// into dicts: the reference the typed reader is compared with).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>

#include "uniswap_v3/pool/state_serde.hpp"

namespace orv::univ3 {
namespace {

// Puts the seed into the high bits plus a small low part, so values exceed 64 bits; for example,
// seed 1 gives 2^140 + 7919.
U256 big(std::uint64_t seed) { return (U256{seed} << 140) + U256{seed * 7919}; }

UniswapV3State large_state() {
    UniswapV3State s;
    s.liquidity = U128{123456789} << 40;
    s.fee_growth_global_x128 = {big(1), big(2)};
    s.slot0.sqrt_price_x96 = U160::ONE << 96;
    s.slot0.observation_cardinality = U16{1};
    s.slot0.observation_cardinality_next = U16{1};
    // t from -1000 to 999 gives 2000 initialised ticks at multiples of 60, from -60000 to 59940.
    for (int t = -1000; t < 1000; ++t) {
        Tick& tick = s.ticks[t * 60];
        tick.liquidity_gross = U128{1000000007} * U128{static_cast<std::uint64_t>(t + 1001)};
        tick.liquidity_net = I128{(t % 2 ? -1 : 1) * (t + 1001) * 1000003LL};
        tick.fee_growth_outside_x128 = {big(t + 1001), big(t + 2001)};
        tick.tick_cumulative_outside = I56{t * 12345LL};
        tick.seconds_outside = U32{static_cast<std::uint32_t>(t + 5000)};
        tick.initialized = true;
        // Adding 256 before the second modulo keeps the bit index in 0..255 for negative t; for
        // example, t = -1 gives word 0 (truncating division) and bit 255.
        s.tick_bitmap[static_cast<std::int16_t>(t / 256)] |= U256::ONE << unsigned((t % 256 + 256) % 256);
    }
    s.observations[0] = Observation{U32{1700000000u}, I56{}, U160{}, true};
    for (int owner = 0; owner < 100; ++owner) {
        // The first byte carries the owner index and the last is fixed, giving 100 distinct
        // addresses.
        sim::EthAddr::Bytes b{};
        b[0] = static_cast<std::uint8_t>(owner);
        b[19] = 0x5a;
        OwnerPositions& mine = s.positions[sim::EthAddr(b)];
        // Range r spans [-60·(r+1), 60·(r+1+owner%7)], so each owner has 10 distinct ranges, and
        // owners whose index differs mod 7 get different upper bounds.
        for (int r = 0; r < 10; ++r)
            mine[TickRange{I24{-60 * (r + 1)}, I24{60 * (r + 1 + owner % 7)}}] =
                Position{U128{1000000000000ull * (r + 1)}, {big(owner + r), big(owner * r + 1)}, {U128{r}, U128{owner}}};
    }
    return s;
}

// Built once on first use, so the 3,000-entry setup is never inside a timed loop.
const UniswapV3State& state() {
    static const UniswapV3State s = large_state();
    return s;
}

void BM_StateToJson(benchmark::State& st) {
    std::size_t bytes = 0;
    for (auto _ : st) {
        auto text = state_to_json(state());
        // Bytes per second are reckoned from the size of the written text times the iterations.
        bytes = text->size();
        benchmark::DoNotOptimize(text);
    }
    st.SetBytesProcessed(static_cast<std::int64_t>(bytes * st.iterations()));
    // The dump runs after timing has ended, so writing the file does not affect the measurement.
    if (const char* dump = std::getenv("ORV_UNIV3_FORMS_DUMP")) std::ofstream(dump) << *state_to_json(state());
}
BENCHMARK(BM_StateToJson);

void BM_StateFromJson(benchmark::State& st) {
    // The reader is timed on text produced by the writer, so both benchmarks measure the same
    // form.
    const std::string text = *state_to_json(state());
    for (auto _ : st) {
        auto back = state_from_json(text);
        if (!back) st.SkipWithError("read failed");
        benchmark::DoNotOptimize(back);
    }
    st.SetBytesProcessed(static_cast<std::int64_t>(text.size() * st.iterations()));
}
BENCHMARK(BM_StateFromJson);

void BM_StateToMsgpack(benchmark::State& st) {
    std::size_t bytes = 0;
    for (auto _ : st) {
        auto out = state_to_msgpack(state(), false);
        bytes = out->size();
        benchmark::DoNotOptimize(out);
    }
    st.SetBytesProcessed(static_cast<std::int64_t>(bytes * st.iterations()));
}
BENCHMARK(BM_StateToMsgpack);

void BM_StateFromMsgpack(benchmark::State& st) {
    const std::string bytes = *state_to_msgpack(state(), false);
    for (auto _ : st) {
        auto back = state_from_msgpack(bytes);
        // A failed read marks the run as an error rather than reporting a rate for it.
        if (!back) st.SkipWithError("read failed");
        benchmark::DoNotOptimize(back);
    }
    st.SetBytesProcessed(static_cast<std::int64_t>(bytes.size() * st.iterations()));
}
BENCHMARK(BM_StateFromMsgpack);

}  // namespace
}  // namespace orv::univ3
