// Stored forms of the metrics collector: the written layout (position maps keyed by tick ranges
// as lists of pairs in JSON), a collector of a run read back equal from every form, non-finite
// floats, and the readers' rules and texts.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "pool_payloads.hpp"
#include "pool_test_support.hpp"
#include "test_forms_support.hpp"
#include "uniswap_v3/metrics/collector_serde.hpp"

namespace orv::univ3 {
namespace {

using namespace test;
using namespace forms_test;

using CollectorCodec = serde::Serde<UniswapV3MetricsCollector>;
const Decimal kRich = dec("1000000000000000000000000000");

// A collector after a few blocks of a pool with two owners, labels, swaps, a burn and a collect.
UniswapV3MetricsCollector run_collector() {
    // A fresh pool world; the collector returned below is the one held in its state after every
    // step has run.
    PoolWorld w;
    // Each wallet is funded with kRich, 1e27 base units of both tokens, far above every amount the
    // steps below move.
    const sim::EthAddr lp1 = w.wallet("lp1", kRich, kRich), lp2 = w.wallet("lp2", kRich, kRich);
    const sim::EthAddr trader = w.wallet("trader", kRich, kRich);
    // Each step pairs the acting wallet with a request payload. The first two mints carry the
    // labels "wide" and "narrow". The third mint has no label. The burn takes 250e15 of the narrow
    // range's 500e15 liquidity. The collect's limits are 1000 and the largest U128.
    const std::pair<const sim::EthAddr*, std::string> steps[] = {
        {&lp1, mint(-600, 600, "1000000000000000000", R"(, "token_id": "wide")")},
        {&lp2, mint(-120, 60, "500000000000000000", R"(, "token_id": "narrow")")},
        {&lp1, mint(600, 1200, "3000000")},
        {&trader, swap(true, "10000000000000000")},
        {&trader, swap(false, "20000000000000000")},
        {&lp2, burn(-120, 60, "250000000000000000")},
        {&lp2, collect(-120, 60, "1000", U128::MAX.to_string())},
    };
    // Blocks start at 100 and rise by one per step, so each step runs in its own block.
    std::uint64_t block = 100;
    // w.run gives nullopt when the request succeeds; on failure the payload is printed beside the
    // expectation.
    for (const auto& [who, payload] : steps) EXPECT_EQ(w.run(payload, *who, block++), std::nullopt) << payload;
    return w.state().metrics_collector;
}

TEST(MetricsForms, ARunReadsBackEqualFromEveryForm) {
    const UniswapV3MetricsCollector c = run_collector();
    // Positions are indexed by owner first (positions[owner][range]), so two entries means lp1 and
    // lp2; the trader holds none.
    ASSERT_EQ(c.positions.size(), 2u);
    // Compact and pretty JSON must both read back to a collector equal to the original, and so
    // must both settings of MessagePack's named flag.
    for (const bool pretty : {false, true})
        EXPECT_EQ((from_json<CollectorCodec>(to_json<CollectorCodec>(c, pretty), UniswapV3MetricsCollector{}).value()), c);
    for (const bool named : {false, true})
        EXPECT_EQ((from_msgpack<CollectorCodec>(to_msgpack<CollectorCodec>(c, named), UniswapV3MetricsCollector{}).value()),
                  c);
}

TEST(MetricsForms, WrittenLayout) {
    // Starts from the collector of an untouched pool world and sets only a few members, so the
    // expected text shows each kind of value once.
    UniswapV3MetricsCollector c = PoolWorld().state().metrics_collector;
    // Inserted out of order, yet the text lists -60 before 60: the written map is sorted by tick,
    // with the nets as signed decimal strings.
    c.ticks_liquidity_net = {{60, I128(-5)}, {-60, I128(5)}};
    const sim::EthAddr owner = *sim::EthAddr::parse("0x00000000000000000000000000000000000000bb");
    PositionMetrics m;
    m.label = ArcStr("p");
    m.liquidity = U128(16);
    m.il_open_positions = {{1.5, U128(16)}};
    m.price_range = {0.5, 2.0};
    // The 120,000,000 nanoseconds appear in the text as the fraction .120 of an RFC 3339 UTC time.
    m.last_lvr_update = UtcTime::from_civil(2024, 1, 2, 3, 4, 5, 120'000'000);
    // A TickRange cannot be a JSON key, so each owner's positions are written as a list of [range,
    // metrics] pairs.
    c.positions[owner][TickRange{I24(-60), I24(60)}] = m;
    c.labeled_positions[owner][ArcStr("p")] = TickRange{I24(-60), I24(60)};
    // Unsigned big integers are written as hex strings, such as "0x10" for liquidity 16 and
    // "0xbb8" for the fee 3000. Ticks and spacing are decimal strings, and floats are plain JSON
    // numbers.
    EXPECT_EQ(to_json<CollectorCodec>(c),
              R"({"id":"pool","fee":"0xbb8","tick_spacing":"60","tokens":["A","B"],"token_decimals":[18,18],)"
              R"("last_tick":"0","last_liquidity":"0x0","last_sqrt_price_x96":"0x1000000000000000000000000",)"
              R"("ticks_liquidity_net":{"-60":"5","60":"-5"},"total_volume":[0.0,0.0],"total_fee":[0.0,0.0],)"
              R"("lvr":{"last_block":0,"last_price":1.0,"last_price_before":1.0,"current_vol_delta":0.0,"volatility":0.0},)"
              R"("positions":{"0x00000000000000000000000000000000000000bb":[[{"lower":"-60","upper":"60"},)"
              R"({"label":"p","tokens_owed":["0x0","0x0"],"fees_owed":["0x0","0x0"],)"
              R"("fee_growth_inside_last_x128":["0x0","0x0"],"liquidity":"0x10","tokens_collected":["0x0","0x0"],)"
              R"("fees_collected":["0x0","0x0"],"il_open_positions":[{"price":1.5,"liquidity":"0x10"}],"abs_pl_num":0.0,)"
              R"("price_range":[0.5,2.0],"sqrt_price_range":[0.0,0.0],"initial_sqrt_price":0.0,"current_unscaled_lvr":0.0,)"
              R"("lvr":{"active_liquidity":0.0,"last_delta":0.0,"lvr":0.0},"last_lvr_update":"2024-01-02T03:04:05.120Z"}]]},)"
              R"("labeled_positions":{"0x00000000000000000000000000000000000000bb":{"p":{"lower":"-60","upper":"60"}}}})");
}

// JSON has no non-finite numbers: they are written as null, which reads back as NaN, so a written
// collector can always be read. MessagePack keeps them.
TEST(MetricsForms, NonFiniteFloatsReadBack) {
    const double inf = std::numeric_limits<double>::infinity();
    UniswapV3MetricsCollector c = run_collector();
    // One non-finite value is placed in each kind of holder: a pair member, the pool's record, and
    // a position's own fields.
    c.total_volume.first = std::nan("");
    c.lvr.volatility = inf;
    // The first range of the first owner in the sorted maps.
    PositionMetrics& m = c.positions.begin()->second.begin()->second;
    m.abs_pl_num = -inf;
    m.lvr.lvr = std::nan("");

    const std::string json = to_json<CollectorCodec>(c);
    // The NaN in total_volume's first member is written as the JSON literal null.
    EXPECT_NE(json.find(R"("total_volume":[null,)"), std::string::npos);
    auto back = from_json<CollectorCodec>(json, UniswapV3MetricsCollector{});
    ASSERT_TRUE(back) << back.error().to_string();
    const PositionMetrics& read = back->positions.begin()->second.begin()->second;
    // All four values read back as NaN, the infinities included, since null carries no sign or
    // kind.
    for (const double v : {back->total_volume.first, back->lvr.volatility, read.abs_pl_num, read.lvr.lvr})
        EXPECT_TRUE(std::isnan(v));

    for (const bool named : {false, true}) {
        // MessagePack stores doubles as they are: +inf and -inf keep their sign, and NaN stays
        // NaN.
        auto exact = from_msgpack<CollectorCodec>(to_msgpack<CollectorCodec>(c, named), UniswapV3MetricsCollector{});
        ASSERT_TRUE(exact);
        EXPECT_TRUE(std::isnan(exact->total_volume.first));
        EXPECT_EQ(exact->lvr.volatility, inf);
        EXPECT_EQ(exact->positions.begin()->second.begin()->second.abs_pl_num, -inf);
    }
}

// Reads a T from JSON into the text the cases compare. `outcome` gives show's text on success,
// otherwise an "error: ..." text like those listed below.
template <class T>
std::string read_json(std::string_view json, std::function<std::string(const T&)> show) {
    return outcome(from_json<serde::Serde<T>>(json, T{}), show);
}

TEST(MetricsForms, ReadingRules) {
    // Every PositionMetrics member except label, in object form, ending with last_lvr_update;
    // cases put it inside braces, with or without a label before it.
    const std::string metrics =
        R"("tokens_owed":["0x0","0x0"],"fees_owed":["0x0","0x0"],"fee_growth_inside_last_x128":["0x0","0x0"],)"
        R"("liquidity":"0x0","tokens_collected":["0x0","0x0"],"fees_collected":["0x0","0x0"],"il_open_positions":[],)"
        R"("abs_pl_num":0.0,"price_range":[1.0,2.0],"sqrt_price_range":[1.0,1.5],"initial_sqrt_price":1.0,)"
        R"("current_unscaled_lvr":0.0,"lvr":{"active_liquidity":0.0,"last_delta":0.0,"lvr":0.0},)"
        R"("last_lvr_update":"2024-01-02T03:04:05Z")";
    // The same members' values in declared order for the array form, with PositionLvr as a
    // three-element array. With the null label in front this makes the 15 elements the reader
    // counts.
    const std::string values = R"(["0x0","0x0"],["0x0","0x0"],["0x0","0x0"],"0x0",["0x0","0x0"],["0x0","0x0"],[],0.0,)"
                               R"([1.0,2.0],[1.0,1.5],1.0,0.0,[0.0,0.0,0.0],"2024-01-02T03:04:05Z")";
    // Each lambda shows just the part of the read value that its cases check.
    const auto label = [](const PositionMetrics& m) { return m.label ? "label " + m.label->to_string() : std::string("no label"); };
    const auto time = [](const PositionMetrics& m) { return m.last_lvr_update.to_rfc3339(); };
    const auto lvr = [](const ProtocolLvr& r) { return std::to_string(r.last_block); };
    const auto open = [](const ImpermanentLossOpenPosition& e) {
        return std::to_string(e.price) + " " + e.liquidity.to_string();
    };
    const auto nets = [](const UniswapV3MetricsCollector& c) {
        std::string out;
        for (const auto& [t, n] : c.ticks_liquidity_net) out += std::to_string(t) + ":" + n.to_string() + " ";
        return out;
    };
    // The JSON of an empty collector; its maps are written as {}, which the edits below search
    // for.
    const std::string collector = to_json<CollectorCodec>(PoolWorld().state().metrics_collector);
    // Removes `,"key":{}` for each key given, so it only works for members written as empty maps.
    // The leading comma and quote keep "positions" from matching inside "labeled_positions".
    const auto without = [&](std::initializer_list<const char*> keys) {
        std::string text = collector;
        for (const char* key : keys) {
            const std::string member = std::string(R"(,")") + key + R"(":{})";
            text.erase(text.find(member), member.size());
        }
        return text;
    };
    // The members without the value of the last, the time of the last update. Named, not a
    // temporary joined to a literal: g++ 12 takes that for an overlapping copy (-Wrestrict).
    const std::string untimed = metrics.substr(0, metrics.size() - 22);
    // A read to run and the exact text it must produce, error position included.
    struct Case {
        std::function<std::string()> read;
        std::string outcome;
    };
    // The error columns count characters of the very texts built here, so any change to metrics,
    // values or the collector's layout shifts them.
    const Case cases[] = {
        // The label may be left out, or null; both read as none. A second label is refused.
        {[&] { return read_json<PositionMetrics>("{" + metrics + "}", label); }, "no label"},
        {[&] { return read_json<PositionMetrics>(R"({"label":null,)" + metrics + "}", label); }, "no label"},
        {[&] { return read_json<PositionMetrics>(R"({"label":"a",)" + metrics + "}", label); }, "label a"},
        {[&] { return read_json<PositionMetrics>(R"({"label":"a","label":"b",)" + metrics + "}", label); },
         "error: duplicate field `label` at line 1 column 20"},
        {[&] { return read_json<PositionMetrics>(R"({"label":"a"})", label); },
         "error: missing field `tokens_owed` at line 1 column 13"},
        // The array form needs every member, the label too.
        {[&] { return read_json<PositionMetrics>("[null," + values + "]", label); }, "no label"},
        {[&] { return read_json<PositionMetrics>("[null," + values.substr(0, values.rfind(',')) + "]", label); },
         "error: invalid length 14, expected struct PositionMetrics with 15 elements at line 1 column 131"},
        {[&] { return read_json<PositionMetrics>(R"("p")", label); },
         R"(error: invalid type: string "p", expected struct PositionMetrics at line 1 column 3)"},
        // Times: any offset, held and written in UTC; a fraction only when there is one.
        {[&] { return read_json<PositionMetrics>("{" + untimed + R"("2024-01-02T03:04:05.120Z"})", time); },
         "2024-01-02T03:04:05.120Z"},
        {[&] { return read_json<PositionMetrics>("{" + untimed + R"("2024-01-02T05:04:05+02:00"})", time); },
         "2024-01-02T03:04:05Z"},
        {[&] { return read_json<PositionMetrics>("{" + untimed + "7}", time); },
         "error: invalid type: integer `7`, expected an RFC 3339 formatted date and time string at line 1 column 403"},
        // Block numbers saturate; a fraction is no block.
        {[&] { return read_json<ProtocolLvr>(R"({"last_block":-5,"last_price":1.0,"last_price_before":1.0,"current_vol_delta":0.0,"volatility":0.0})", lvr); },
         "0"},
        {[&] { return read_json<ProtocolLvr>(R"([1e3,1.0,1.0,0.0,0.0])", lvr); },
         "error: invalid type: floating point `1000.0`, expected integer with support for saturating semantics at line 1 column 4"},
        {[&] { return read_json<ProtocolLvr>(R"({"last_block":1.5,"last_price":1.0,"last_price_before":1.0,"current_vol_delta":0.0,"volatility":0.0})", lvr); },
         "error: invalid type: floating point `1.5`, expected integer with support for saturating semantics at line 1 column 17"},
        {[&] { return read_json<ProtocolLvr>(R"([0,1.0,1.0,0.0])", lvr); },
         "error: invalid length 4, expected struct ProtocolLvr with 5 elements at line 1 column 15"},
        {[&] { return read_json<ProtocolLvr>(R"([0,1.0,"x",0.0,0.0])", lvr); },
         R"(error: invalid type: string "x", expected f64 at line 1 column 10)"},
        {[&] { return read_json<PositionLvr>(R"([0.0,0.0])", [](const PositionLvr&) { return std::string("read"); }); },
         "error: invalid length 2, expected struct PositionLvr with 3 elements at line 1 column 9"},
        // Open entries: either form; the liquidity in any integer notation.
        {[&] { return read_json<ImpermanentLossOpenPosition>(R"([1.5,"0x10"])", open); }, "1.500000 16"},
        {[&] { return read_json<ImpermanentLossOpenPosition>(R"([1.5])", open); },
         "error: invalid length 1, expected struct ImpermanentLossOpenPosition with 2 elements at line 1 column 5"},
        // The collector: ticks in any order come out sorted; missing maps named in declared order.
        {[&] {
             // 24 is the length of `"ticks_liquidity_net":{}`. The replacement lists 60 before -60
             // and gives -60's net as a bare integer rather than a string.
             std::string text = collector;
             text.replace(text.find(R"("ticks_liquidity_net":{})"), 24, R"("ticks_liquidity_net":{"60":"-1","-60":1})");
             return read_json<UniswapV3MetricsCollector>(text, nets);
         },
         "-60:1 60:-1 "},
        {[&] { return read_json<UniswapV3MetricsCollector>(without({"labeled_positions"}), nets); },
         "error: missing field `labeled_positions` at line 1 column 374"},
        {[&] { return read_json<UniswapV3MetricsCollector>(without({"positions", "labeled_positions"}), nets); },
         "error: missing field `positions` at line 1 column 359"},
        {[&] { return read_json<UniswapV3MetricsCollector>("[]", nets); },
         "error: invalid length 0, expected struct UniswapV3MetricsCollector with 14 elements at line 1 column 2"},
        {[&] {
             // 9 is the length of `["A","B"]`; a slash in the first token name breaks the pattern
             // the reader checks.
             std::string text = collector;
             text.replace(text.find(R"(["A","B"])"), 9, R"(["A/B","B"])");
             return read_json<UniswapV3MetricsCollector>(text, nets);
         },
         "error: [0]: does not match pattern /^[^/]+$/\n at line 1 column 62"},
        {[&] {
             // 11 is the length of `"id":"pool"`; the id is replaced by a number.
             std::string text = collector;
             text.replace(text.find(R"("id":"pool")"), 11, R"("id":5)");
             return read_json<UniswapV3MetricsCollector>(text, nets);
         },
         "error: invalid type: integer `5`, expected a string at line 1 column 7"},
        {[&] {
             // 14 is the length of `"positions":{}`. The first match is the positions member
             // itself, since in labeled_positions the quote comes before "labeled".
             std::string text = collector;
             text.replace(text.find(R"("positions":{})"), 14, R"("positions":[])");
             return read_json<UniswapV3MetricsCollector>(text, nets);
         },
         "error: invalid type: sequence, expected a map at line 1 column 373"},
    };
    // Cases run in order and each is compared as text, so a failure prints both the read outcome
    // and the expected one.
    for (const Case& c : cases) EXPECT_EQ(c.read(), c.outcome);

    // An empty collector writes every map empty and reads back equal.
    EXPECT_EQ((from_json<CollectorCodec>(collector, UniswapV3MetricsCollector{}).value()),
              PoolWorld().state().metrics_collector);
}

}  // namespace
}  // namespace orv::univ3
