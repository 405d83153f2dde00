// Reading a large JSON document in one pass (typed records and free-form values), and writing
// the rows back as compact and pretty JSON.
//
// The document is generated in-process (deterministic, see call_rows.hpp). Set
// ORV_SERDE_BENCH_DUMP=<path> to also write it to a file; bench/serde/throughput.py runs these
// benchmarks and the Python libraries on the same text and prints the ratios.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "call_rows.hpp"
#include "serde/json_reader.hpp"
#include "serde/json_text.hpp"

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

// ---- free-form JSON held as its text -------------------------------------------------------------
//
// One value of a call's free-form arguments, read into its text alone (read_json_text), for the
// shapes whose objects come out of key order: objects of many members each holding a list of 512
// bytes or more, the ones whose objects each hold mostly one nested value, and chains of small
// objects alone (none of 512 bytes), out of key order and in order beside them.

// A list of one text, `bytes` long (5 at least): a large value that is quick to read, so that
// what putting its object in order costs shows.
std::string list(std::size_t bytes) { return "[\"" + std::string(bytes - 4, 'x') + "\"]"; }

// A list of JSON zeros `bytes` long (odd, 3 at least).
std::string zeros(std::size_t bytes) {
    std::string list = "[0";
    while (list.size() + 3 <= bytes) list += ",0";
    return list + "]";
}

// The key "k<n>", eight digits counting down from 99999999.
std::string counted_key(std::size_t i) {
    std::string digits = std::to_string(99999999 - i);
    return "\"k" + std::string(8 - digits.size(), '0') + digits + "\"";
}

// An object of `bytes` or a little less, of members made by `member` (given the member's number)
// until it is full.
template <class Member>
std::string object_of(std::size_t bytes, Member member) {
    std::string text = "{";
    for (std::size_t i = 0;; ++i) {
        std::string m = member(i);
        if (text.size() + m.size() + 2 > bytes) break;
        if (i) text += ',';
        text += m;
    }
    return text + "}";
}

enum class TextShape {
    RepeatedKey,       // one key over and over, each value a list of 600 bytes (one text)
    RepeatedAfterOther,  // {"b":0,"a":l,"a":l,...}: the same after a member whose key comes after it
    Alternating,       // keys counting down, values lists of 511 and 513 bytes in turn
    LargeDescending,   // keys counting down, each value a list of 600 bytes
    LargeShuffled,     // the same keys in a random order
    LongKeys,          // keys of 1 KiB counting down at their end, each value a list of 600 bytes
    Chains,            // {"w":[c,c,...]}, each c 118 objects {"b":...,"":0} around {"b":[0,...],"":0}
    ShortChains,       // the same, each c one such object around the innermost
    Nested,            // objects of 25 members in descending key order nested 120 deep around a text
};

std::string text_shape(TextShape shape, std::size_t bytes) {
    switch (shape) {
        case TextShape::RepeatedKey: {
            const std::string member = "\"k\":" + list(600);
            return object_of(bytes, [&](std::size_t) { return member; });
        }
        case TextShape::RepeatedAfterOther: {
            const std::string member = "\"a\":" + list(600);
            return object_of(bytes, [&](std::size_t i) { return i ? member : "\"b\":0"; });
        }
        case TextShape::Alternating: {
            const std::string small = list(511), large = list(513);
            return object_of(bytes, [&](std::size_t i) { return counted_key(i) + ":" + (i % 2 ? large : small); });
        }
        case TextShape::LargeDescending: {
            const std::string value = list(600);
            return object_of(bytes, [&](std::size_t i) { return counted_key(i) + ":" + value; });
        }
        case TextShape::LargeShuffled: {
            const std::string value = list(600);
            std::vector<std::size_t> order(bytes / (value.size() + 12));
            for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
            std::shuffle(order.begin(), order.end(), std::mt19937_64(7));
            return object_of(bytes, [&](std::size_t i) { return counted_key(order[i % order.size()]) + ":" + value; });
        }
        case TextShape::LongKeys: {
            const std::string value = list(600), prefix(1024, 'p');
            return object_of(bytes, [&](std::size_t i) { return "\"" + prefix + counted_key(i).substr(1) + ":" + value; });
        }
        case TextShape::Chains:
        case TextShape::ShortChains: {
            const int depth = shape == TextShape::Chains ? 118 : 1;
            std::string chain;
            for (int i = 0; i < depth; ++i) chain += "{\"b\":";
            chain += "{\"b\":" + zeros(501) + ",\"\":0}";
            for (int i = 0; i < depth; ++i) chain += ",\"\":0}";
            std::string text = "{\"w\":[" + chain;
            while (text.size() + chain.size() + 3 < bytes) text += "," + chain;
            return text + "]}";
        }
        case TextShape::Nested: {
            std::string others;
            for (int i = 1; i < 25; ++i) others += ",\"" + std::string(1, static_cast<char>('z' - i)) + "\":1";
            std::string text;
            for (int i = 0; i <= 120; ++i) text += "{\"z\":";
            const std::size_t room = bytes - text.size() - 121 * (others.size() + 1) - 2;
            text += '"' + std::string(room, 'x') + '"';
            for (int i = 0; i <= 120; ++i) text += others + "}";
            return text;
        }
    }
    return {};
}

// Times reading `text` into its held text.
void time_read_json_text(benchmark::State& state, const std::string& text) {
    for (auto _ : state) {
        JsonText held;
        Status st = read_json_document(text, [&](Reader& r) { return read_json_text(r, held); });
        if (!st) state.SkipWithError(st.error().to_string().c_str());
        benchmark::DoNotOptimize(held);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

template <TextShape Shape>
void BM_ReadJsonText(benchmark::State& state) {
    time_read_json_text(state, text_shape(Shape, static_cast<std::size_t>(state.range(0)) << 20));
}
BENCHMARK(BM_ReadJsonText<TextShape::RepeatedKey>)->ArgName("MiB")->Arg(32)->Arg(64)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadJsonText<TextShape::RepeatedAfterOther>)->ArgName("MiB")->Arg(32)->Arg(64)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadJsonText<TextShape::Alternating>)->ArgName("MiB")->Arg(32)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadJsonText<TextShape::LargeDescending>)->ArgName("MiB")->Arg(32)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadJsonText<TextShape::LargeShuffled>)->ArgName("MiB")->Arg(32)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadJsonText<TextShape::LongKeys>)->ArgName("MiB")->Arg(32)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadJsonText<TextShape::Chains>)->ArgName("MiB")->Arg(32)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadJsonText<TextShape::ShortChains>)->ArgName("MiB")->Arg(32)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadJsonText<TextShape::Nested>)->ArgName("MiB")->Arg(32)->Unit(benchmark::kMillisecond);

// {"w":[c,c,...]} of `bytes` or a little less, each c a chain of `depth` small objects each holding
// the next around 0: {"b":0,"a":{"b":1,"a":...}} out of key order, {"a":{"a":...,"b":1},"b":0} in
// order. They hold no large value (only the outer objects of the chains 60 and 118 deep are 512
// bytes long, made of small ones), so that what putting small objects in order costs shows.
std::string small_chains(bool in_order, int depth, std::size_t bytes) {
    std::string chain;
    for (int i = 0; i < depth; ++i) chain += in_order ? "{\"a\":" : "{\"b\":" + std::to_string(i) + ",\"a\":";
    chain += '0';
    for (int i = depth; i-- > 0;) chain += in_order ? ",\"b\":" + std::to_string(i) + "}" : "}";
    std::string text = "{\"w\":[" + chain;
    while (text.size() + chain.size() + 3 < bytes) text += "," + chain;
    return text + "]}";
}

template <bool InOrder>
void BM_ReadJsonTextSmallChains(benchmark::State& state) {
    time_read_json_text(state, small_chains(InOrder, static_cast<int>(state.range(1)),
                                            static_cast<std::size_t>(state.range(0)) << 20));
}
BENCHMARK(BM_ReadJsonTextSmallChains<false>)
    ->ArgNames({"MiB", "deep"})
    ->ArgsProduct({{32}, {10, 30, 60, 118}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadJsonTextSmallChains<true>)
    ->ArgNames({"MiB", "deep"})
    ->ArgsProduct({{32}, {10, 30, 60, 118}})
    ->Unit(benchmark::kMillisecond);

}  // namespace
