// Reading a GraphQL reply into the query's records: straight from the reply's text (how a
// query reads it), beside the reference of parsing the text into a tree first and reading the
// records from that (how a query read it before, and how a reply that does not read is read
// again for its message). Replies of realistic size, written from the twins the service sends.

#include <benchmark/benchmark.h>

#include <string>

#include "bench_rows.hpp"
#include "ledra/access/graphql.hpp"
#include "ledra/records/graphql_twins.hpp"
#include "serde/codec.hpp"
#include "serde/json_reader.hpp"

namespace orv::ledra {
namespace {

constexpr int kCalls = 50000;
constexpr int kBlocks = 200000;
constexpr int kPools = 20000;

template <class Data>
std::string reply_text(Data data) {
    GraphqlResponse<Data> response;
    response.data = std::move(data);
    return *serde::to_json(response);
}

const std::string& pool_calls() {
    static const std::string text = [] {
        UniswapV3PoolCallsData d;
        auto& t = d.record;
        for (int i = 0; i < kCalls; ++i) {
            t.timestamp.push_back(UtcTime::from_civil(2021, 5, 6, 0, 0, 0).plus_seconds(i * 12));
            t.block_number.push_back(12377000 + i);
            t.trace_index.push_back(static_cast<std::uint32_t>(i % 50));
            t.call_name.push_back(i % 3 ? "swap" : "mint");
            t.from.push_back(bench_rows::address(static_cast<std::uint64_t>(i) + 7).to_lower_hex());
            t.data.push_back(
                serde::JsonText::from_object({{"amountSpecified", serde::Value(std::to_string(-5000000 - i))},
                                              {"recipient", serde::Value(bench_rows::address(9).to_lower_hex())},
                                              {"sqrtPriceLimitX96", serde::Value("0")},
                                              {"zeroForOne", serde::Value(i % 2 == 0)}}));
        }
        return reply_text(std::move(d));
    }();
    return text;
}

const std::string& blocks() {
    static const std::string text = [] {
        BlocksFromIntervalData d;
        for (int i = 0; i < kBlocks; ++i) {
            d.record.number.push_back(17000000 + i);
            d.record.timestamp.push_back(UtcTime::from_civil(2023, 4, 8, 20, 56, 47).plus_seconds(i * 12));
        }
        return reply_text(std::move(d));
    }();
    return text;
}

const std::string& pair_pools() {
    static const std::string text = [] {
        UniswapV3TokenPairPoolsData d;
        auto& t = d.record;
        for (int i = 0; i < kPools; ++i) {
            t.pool_address.push_back(bench_rows::address(static_cast<std::uint64_t>(i) + 1).to_lower_hex());
            t.created_at.push_back(UtcTime::from_civil(2021, 5, 5, 0, 0, 0).plus_seconds(i * 12));
            t.token0_address.push_back(bench_rows::address(2).to_lower_hex());
            t.token0_symbol.push_back("USDC");
            t.token0_decimals.push_back(6);
            t.token1_address.push_back(bench_rows::address(3).to_lower_hex());
            t.token1_symbol.push_back(i % 5 ? std::optional<std::string>("WETH") : std::nullopt);
            t.token1_decimals.push_back(18);
            t.fee_tier.push_back(0.05);
            t.evaluated_at.push_back(UtcTime::from_civil(2024, 1, 1, 0, 0, 0));
            t.total_value_locked_usd.push_back(312345678.25 + i);
            t.volume_usd.push_back(1234567.5 * i);
            t.fees_usd.push_back(617.28);
        }
        return reply_text(std::move(d));
    }();
    return text;
}

// A pool-calls reply of one call whose arguments are {}, and the same with `data` for them.
std::string one_call_reply() {
    UniswapV3PoolCallsData d;
    auto& t = d.record;
    t.timestamp.push_back(UtcTime::from_civil(2021, 5, 6, 0, 0, 0));
    t.block_number.push_back(12377000);
    t.trace_index.push_back(3);
    t.call_name.push_back("mint");
    t.from.push_back(bench_rows::address(7).to_lower_hex());
    t.data.push_back(serde::JsonText::empty_object());
    return reply_text(std::move(d));
}
std::string with_arguments(std::string reply, const std::string& data) {
    const std::size_t at = reply.find("[{}]");
    reply.replace(at + 1, 2, data);
    return reply;
}

// A pool-calls reply of one call whose arguments (data) are objects nested `depth` deep around a
// long string, each of `width` members whose keys come in descending order ("z", the nested
// one, first): {"z":{"z":"xx...","y":1,...},"y":1,...}. A reply of 32 MiB.
constexpr std::size_t kNestedReply = 32 << 20;

std::string nested_calls(int depth, int width) {
    std::string reply = one_call_reply();
    std::string others;
    for (int i = 1; i < width; ++i) others += ",\"" + std::string(1, static_cast<char>('z' - i)) + "\":1";
    std::string data;
    for (int i = 0; i <= depth; ++i) data += "{\"z\":";
    const std::size_t room = kNestedReply - reply.size() - data.size() - (depth + 1) * (others.size() + 1) - 2;
    data += '"' + std::string(room, 'x') + '"';
    for (int i = 0; i <= depth; ++i) data += others + "}";
    return with_arguments(std::move(reply), data);
}

// A pool-calls reply of one call whose arguments (data) are one object of `members` small members
// whose keys come in descending order: {"k99999999":0,"k99999998":0,...}.
std::string descending_calls(int members) {
    std::string reply = one_call_reply();
    std::string data = "{";
    for (int i = 0; i < members; ++i) {
        if (i) data += ',';
        data += "\"k" + std::to_string(99999999 - i) + "\":0";
    }
    data += '}';
    return with_arguments(std::move(reply), data);
}

// A pool-calls reply of 32 MiB of one call whose arguments (data) are {"w":[c,c,...]}, each c
// `depth` objects {"b":...,"":0} nested around {"b":[0,0,...],"":0} (250 zeros): many small
// objects out of key order, each holding the next and adding 11 bytes of text to it.
std::string chained_calls(int depth) {
    std::string reply = one_call_reply();
    std::string chain;
    for (int i = 0; i < depth; ++i) chain += "{\"b\":";
    chain += "{\"b\":[0";
    for (int i = 1; i < 250; ++i) chain += ",0";
    chain += "],\"\":0}";
    for (int i = 0; i < depth; ++i) chain += ",\"\":0}";
    std::string data = "{\"w\":[";
    while (data.size() + chain.size() + reply.size() + 2 < kNestedReply) data += chain + ',';
    data.back() = ']';
    data += '}';
    return with_arguments(std::move(reply), data);
}

// As a query reads it: the records straight from the text.
template <class Data>
void read_from_text(benchmark::State& state, const std::string& text) {
    for (auto _ : state) {
        state.PauseTiming();
        GraphqlReply reply{ReplyText(text), {}, 0};
        state.ResumeTiming();
        auto data = read_graphql_reply<Data>(std::move(reply));
        if (!data) state.SkipWithError(data.error().message().c_str());
        benchmark::DoNotOptimize(data);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

template <class Data, const std::string& (*Text)()>
void BM_ReplyFromText(benchmark::State& state) {
    read_from_text<Data>(state, Text());
}

// The reference: the text parsed into a tree, the records read from the tree.
template <class Data, const std::string& (*Text)()>
void BM_ReplyFromTree(benchmark::State& state) {
    const std::string& text = Text();
    for (auto _ : state) {
        serde::Value tree;
        auto parsed = serde::read_json_document(text, [&](serde::Reader& r) { return serde::read_json_value(r, tree); });
        auto response = serde::from_value<GraphqlResponse<Data>>(tree);
        if (!parsed || !response) state.SkipWithError("the reply does not read");
        benchmark::DoNotOptimize(response);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

BENCHMARK(BM_ReplyFromText<UniswapV3PoolCallsData, pool_calls>)->Unit(benchmark::kMillisecond);
// Putting the arguments' objects in order costs about the same whatever their depth and width.
void BM_NestedArgumentsFromText(benchmark::State& state) {
    read_from_text<UniswapV3PoolCallsData>(state, nested_calls(static_cast<int>(state.range(0)), static_cast<int>(state.range(1))));
}
BENCHMARK(BM_NestedArgumentsFromText)
    ->ArgNames({"depth", "width"})
    ->ArgsProduct({{0, 10, 120}, {1, 25}})
    ->Unit(benchmark::kMillisecond);
// An object out of order of small members is sorted where it stands, pass by pass: its runs are
// even in size when its members are a power of two, uneven otherwise.
void BM_DescendingArgumentsFromText(benchmark::State& state) {
    read_from_text<UniswapV3PoolCallsData>(state, descending_calls(static_cast<int>(state.range(0))));
}
BENCHMARK(BM_DescendingArgumentsFromText)
    ->ArgName("members")
    ->Arg(1 << 21)
    ->Arg(3 << 20)
    ->Unit(benchmark::kMillisecond);
// Many small objects out of key order, each holding the next and left as it stands: chains of one
// level, and of 118.
void BM_ChainedArgumentsFromText(benchmark::State& state) {
    read_from_text<UniswapV3PoolCallsData>(state, chained_calls(static_cast<int>(state.range(0))));
}
BENCHMARK(BM_ChainedArgumentsFromText)->ArgName("depth")->Arg(1)->Arg(118)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReplyFromTree<UniswapV3PoolCallsData, pool_calls>)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReplyFromText<BlocksFromIntervalData, blocks>)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReplyFromTree<BlocksFromIntervalData, blocks>)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReplyFromText<UniswapV3TokenPairPoolsData, pair_pools>)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReplyFromTree<UniswapV3TokenPairPoolsData, pair_pools>)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace orv::ledra
