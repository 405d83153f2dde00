// Speed of the two primitives on the swap's hot path: the search for the next initialised tick
// within one bitmap word, and the crossing of a tick (read, flip the outside values, record).
#include <benchmark/benchmark.h>

#include <vector>

#include "uniswap_v3/pool/tick.hpp"
#include "uniswap_v3/pool/tick_bitmap.hpp"

namespace orv::univ3 {
namespace {

// A bitmap with an initialised tick every `every` spacings over the whole tick range.
TickBitmap filled_bitmap(int spacing, int every) {
    TickBitmap bitmap;
    sim::ChangeLog<TickBitmap> log(bitmap);
    for (int t = -887272 / spacing * spacing; t <= 887272; t += spacing * every)
        (void)flip_tick(log.access(), I24(t), I24(spacing));
    std::move(log).commit();
    return bitmap;
}

void BM_NextInitializedTick(benchmark::State& state) {
    const int spacing = 60;
    const TickBitmap bitmap = filled_bitmap(spacing, int(state.range(0)));
    std::vector<I24> ticks;
    for (int t = -880000; t < 880000; t += 7919) ticks.push_back(I24(t));
    size_t i = 0;
    bool lte = false;
    for (auto _ : state) {
        auto r = next_initialized_tick_within_one_word(bitmap, ticks[i], I24(spacing), lte);
        benchmark::DoNotOptimize(r);
        if (++i == ticks.size()) {
            i = 0;
            lte = !lte;
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_NextInitializedTick)->Arg(1)->Arg(50)->Arg(10000);

void BM_CrossTick(benchmark::State& state) {
    TicksMap ticks;
    std::vector<I24> keys;
    {
        sim::ChangeLog<TicksMap> setup(ticks);
        for (int t = -60000; t <= 60000; t += 60) {
            (void)update_tick(setup.access(), I24(t), I24(0), I128(1000000), {U256(5), U256(7)},
                              U160(11), I56(-13), U32(17u), t > 0, U128::MAX);
            keys.push_back(I24(t));
        }
        std::move(setup).commit();
    }
    const Pair<U256> global{U256::MAX / U256(3), U256::MAX / U256(5)};
    size_t i = 0;
    for (auto _ : state) {
        sim::ChangeLog<TicksMap> log(ticks);
        auto net = cross_tick(log.access(), keys[i], global, U160(12345), I56(-987654), U32(1700000000u));
        benchmark::DoNotOptimize(net);
        std::move(log).commit();
        if (++i == keys.size()) i = 0;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CrossTick);

}  // namespace
}  // namespace orv::univ3
