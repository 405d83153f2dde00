// Decoded calls per second: a swap's calldata into its argument object, and a Swap log into its
// event object (type checks on, as the slot0 query decodes it). bench/ledra/decode_eth_abi_baseline.py
// times eth-abi on the same inputs and prints the ratio.
#include <benchmark/benchmark.h>

#include <vector>

#include "base/uint/uint.hpp"
#include "ledra/decode/pool_abi.hpp"
#include "ledra/decode/pool_event.hpp"

namespace {

using namespace orv;
using namespace orv::ledra;

Word word_of(const U256& v) {
    const auto b = v.to_be_bytes();
    Word w;
    std::copy(b.begin(), b.end(), w.begin());
    return w;
}

Word signed_word(const I256& v) { return word_of(v.as_unsigned()); }

Word address_word(std::uint64_t seed) {
    Word w{};
    for (int i = 12; i < 32; ++i) w[i] = static_cast<std::uint8_t>(seed * 2654435761u >> (i % 24));
    return w;
}

void append(std::vector<std::uint8_t>& out, const Word& w) { out.insert(out.end(), w.begin(), w.end()); }

// swap(recipient, zeroForOne, amountSpecified, sqrtPriceLimitX96, data) with 64 bytes of data.
std::vector<std::uint8_t> swap_calldata() {
    std::vector<std::uint8_t> out = {0x12, 0x8a, 0xcb, 0x08};
    append(out, address_word(1));
    append(out, word_of(U256(1)));
    append(out, signed_word(I256(-1234567890123456789LL)));
    append(out, word_of(*U256::parse("1461446703485210103287273052203988822378723970341")));
    append(out, word_of(U256(160)));
    append(out, word_of(U256(64)));
    append(out, address_word(2));
    append(out, address_word(3));
    return out;
}

struct SwapLog {
    std::vector<Word> topics;
    std::vector<std::uint8_t> data;
};

SwapLog swap_log(const ContractAbi& abi) {
    SwapLog l;
    l.topics = {abi.events.at("Swap").at(0).topic, address_word(4), address_word(5)};
    append(l.data, signed_word(I256(-98765432109876543LL)));
    append(l.data, signed_word(I256(250000000000LL)));
    append(l.data, word_of(*U256::parse("1771580069046490802230235074")));
    append(l.data, word_of(*U256::parse("22402462192838616173")));
    append(l.data, signed_word(I256(-201390)));
    return l;
}

void BM_DecodeSwapCall(benchmark::State& st) {
    const ContractAbi abi = *uniswap_v3_pool_abi();
    const auto data = swap_calldata();
    for (auto _ : st) {
        auto r = decode_pool_call(abi, data);
        benchmark::DoNotOptimize(r);
    }
    st.SetItemsProcessed(st.iterations());
}
BENCHMARK(BM_DecodeSwapCall);

void BM_DecodeSwapEvent(benchmark::State& st) {
    const ContractAbi abi = *uniswap_v3_pool_abi();
    const SwapLog log = swap_log(abi);
    for (auto _ : st) {
        auto r = decode_pool_event(abi, log.topics, log.data, true);
        benchmark::DoNotOptimize(r);
    }
    st.SetItemsProcessed(st.iterations());
}
BENCHMARK(BM_DecodeSwapEvent);

// The ABI is parsed once per query call; this is what that costs.
void BM_ParsePoolAbi(benchmark::State& st) {
    for (auto _ : st) {
        auto abi = uniswap_v3_pool_abi();
        benchmark::DoNotOptimize(abi);
    }
}
BENCHMARK(BM_ParsePoolAbi);

}  // namespace
