// Spot lookups: binary searches over fetched series; path prices cost one lookup per step.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <iterator>
#include <vector>

#include "sim/spot/spot_oracle.hpp"

using namespace orv::sim;
using orv::TokenSymbol;

namespace {

// The symbol is taken with value(), so the text is assumed to be a valid symbol.
TokenSymbol sym(const char* s) { return TokenSymbol::create(s).value(); }

void spot_custom_series(benchmark::State& state) {
    CustomSpotOracle custom{{sym("ETH"), sym("USDC")}, {}};
    const std::int64_t n = state.range(0);
    for (std::int64_t i = 0; i < n; ++i)
        custom.spots_data.push_back({kGenesisTime.secs + 60 * i, 1000.0 + static_cast<double>(i % 97)});
    const SpotSource src = std::move(custom);
    const SimulationTime time{0, std::nullopt, SimulationBlockProvider{}};
    // Queried blocks are spread over [0, 5n) with a stride of 7919.
    const std::uint64_t span = static_cast<std::uint64_t>(n) * 5;
    std::uint64_t k = 0;
    for (auto _ : state) benchmark::DoNotOptimize(source_price(src, time, (k++ * 7919) % span));
    state.SetComplexityN(n);
}
BENCHMARK(spot_custom_series)->RangeMultiplier(16)->Range(16, 1 << 20)->Complexity(benchmark::oLogN);

void spot_path_price(benchmark::State& state) {
    std::vector<SpotSource> sources;
    // These three pairs chain UNI to WBTC, WBTC to ETH and ETH to USDC. Each holds a single price
    // at time 0, so pricing UNI in USDC needs a lookup at every link.
    sources.push_back(CustomSpotOracle{{sym("ETH"), sym("USDC")}, {{0, 2000.0}}});
    sources.push_back(CustomSpotOracle{{sym("WBTC"), sym("ETH")}, {{0, 15.0}}});
    sources.push_back(CustomSpotOracle{{sym("UNI"), sym("WBTC")}, {{0, 0.0002}}});
    // `build` is taken with value(), so these sources are assumed to make a valid oracle.
    auto oracle = SpotOracle::build({sym("USDC"), ExecutionMode::Simulation, {}, std::move(sources)}).value();
    const SimulationTime time{0, std::nullopt, SimulationBlockProvider{}};
    const TokenSymbol uni = sym("UNI"), usdc = sym("USDC");
    for (auto _ : state) benchmark::DoNotOptimize(oracle.get_spot(uni, usdc, time, 10));
}
BENCHMARK(spot_path_price);

void spot_historical_rates(benchmark::State& state) {
    auto rt = StateRuntime::instance().value();
    auto addr = orv::EthAddress::create("0x8ad599c3a0ff1de082011efddc58f1908eb6e6d8").value();
    HistoricalSpotOracle h{RateCache(nullptr, 1, 1, false, 0), {},
                           HistoricalPoolInfo{{sym("ETH"), sym("USDC")}, {addr, addr}, {18, 6}, addr, "3000", 0.0,
                                              CalibrationParam::MaxTvl, false},
                           rt};
    const std::int64_t n = state.range(0);
    for (std::int64_t i = 0; i < n; ++i)
        h.rates.push_back({kGenesisTime, static_cast<std::uint64_t>(2 * i), 1.0 + static_cast<double>(i % 13)});
    const SpotSource src = std::move(h);
    const SimulationTime time{0, std::nullopt, SimulationBlockProvider{}};
    std::uint64_t k = 0;
    // Queried blocks fall in [0, 2n). The odd ones lie between two held rates.
    for (auto _ : state) benchmark::DoNotOptimize(source_price(src, time, (k++ * 7919) % static_cast<std::uint64_t>(2 * n)));
    state.SetComplexityN(n);
}
BENCHMARK(spot_historical_rates)->RangeMultiplier(16)->Range(16, 1 << 20)->Complexity(benchmark::oLogN);

// Taking in the chunks of a year of a busy pool (27 chunks of 100,000 blocks, a rate in every
// other block; each chunk begins with the rate in force at its begin, a block already held),
// as a run of that length does. `merge` is what the oracle does; `resort` the reference: append
// and sort the whole history again at every chunk.
std::vector<std::vector<UniswapV3PoolExchangeRateRowData>> year_of_chunks() {
    // The chunks run from block 17,000,000 to 19,699,999.
    constexpr std::uint64_t kChunk = 100000, kChunks = 27, kStart = 17000000;
    std::vector<std::vector<UniswapV3PoolExchangeRateRowData>> chunks;
    for (std::uint64_t c = 0; c < kChunks; ++c) {
        std::vector<UniswapV3PoolExchangeRateRowData> rows;
        const std::uint64_t begin = kStart + c * kChunk;
        // Every chunk after the first repeats the previous chunk's last row at begin − 2. For
        // chunk 1 that is block 17,099,998, which is already held.
        if (c > 0) rows.push_back({kGenesisTime, begin - 2, 1.0});
        for (std::uint64_t b = begin; b < begin + kChunk; b += 2)
            rows.push_back({kGenesisTime, b, 1.0 + static_cast<double>(b % 13)});
        chunks.push_back(std::move(rows));
    }
    return chunks;
}

void resort(std::vector<UniswapV3PoolExchangeRateRowData>& rates, std::vector<UniswapV3PoolExchangeRateRowData> rows) {
    rates.insert(rates.end(), std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
    // A stable sort keeps rows with equal blocks in their arrival order. `unique` then keeps the
    // first of each, so the held row wins over the chunk's repeat.
    std::stable_sort(rates.begin(), rates.end(), [](const auto& a, const auto& b) { return a.block_number < b.block_number; });
    rates.erase(std::unique(rates.begin(), rates.end(),
                            [](const auto& a, const auto& b) { return a.block_number == b.block_number; }),
                rates.end());
}

template <bool kMerge>
void spot_take_in_year_of_chunks(benchmark::State& state) {
    const auto chunks = year_of_chunks();
    for (auto _ : state) {
        state.PauseTiming();
        // The chunks are moved from while being taken in, so each iteration takes an untimed copy
        // and starts with empty rates.
        auto copy = chunks;
        std::vector<UniswapV3PoolExchangeRateRowData> rates;
        state.ResumeTiming();
        for (auto& chunk : copy) {
            if constexpr (kMerge)
                merge_rate_chunk(rates, std::move(chunk));
            else
                resort(rates, std::move(chunk));
        }
        benchmark::DoNotOptimize(rates.data());
    }
}
// `Name` gives the two instantiations readable names in the report.
BENCHMARK(spot_take_in_year_of_chunks<true>)->Name("spot_take_in_year_of_chunks/merge")->Unit(benchmark::kMillisecond);
BENCHMARK(spot_take_in_year_of_chunks<false>)->Name("spot_take_in_year_of_chunks/resort")->Unit(benchmark::kMillisecond);

}  // namespace
