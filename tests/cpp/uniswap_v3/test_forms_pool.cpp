// The stored forms of the pool state and the pool protocol object: a pool run through the engine
// for several blocks, with positions of two owners, written and read back in every form; the
// written layout; and the reading errors of each record.
#include <gtest/gtest.h>

#include <functional>

#include "pool_test_support.hpp"
#include "serde/value_reader.hpp"
#include "sim/request/empty_state.hpp"
#include "sim/shared_state/protocol_serde.hpp"
#include "test_forms_support.hpp"
#include "uniswap_v3/pool/protocol_serde.hpp"
#include "uniswap_v3/pool/state_serde.hpp"

namespace orv::univ3 {
namespace {

using namespace test;
using namespace forms_test;

// Balance of each token given to every wallet, large enough that no step fails for lack of funds.
const Decimal kRich = dec("1000000000000000000000000000");

// The metrics collector of a fresh pool of make_pool().
const std::string kFreshCollector =
    R"({"id":"pool","fee":"0xbb8","tick_spacing":"60","tokens":["A","B"],"token_decimals":[18,18],"last_tick":"0",)"
    R"("last_liquidity":"0x0","last_sqrt_price_x96":"0x1000000000000000000000000","ticks_liquidity_net":{},)"
    R"("total_volume":[0.0,0.0],"total_fee":[0.0,0.0],"lvr":{"last_block":0,"last_price":1.0,"last_price_before":1.0,)"
    R"("current_vol_delta":0.0,"volatility":0.0},"positions":{},"labeled_positions":{}})";

// Builds the adjacently tagged action text with spaces after the colons; readers accept
// whitespace, so this form is used for input only.
std::string raw(std::string_view name, std::string_view args) {
    return R"({"name": ")" + std::string(name) + R"(", "args": )" + std::string(args) + "}";
}

// Two owners with three positions, swaps that cross initialised ticks both ways, a burn and a
// collect, spread over six blocks.
struct RunPool : PoolWorld {
    // Runs seven steps over blocks 100 to 106: lp1 mints twice and lp2 once, the trader swaps both
    // ways, then lp2 burns half its range and collects. The last collect asks for the largest
    // 128-bit unsigned amount of token 1. Each step must return no error; a failing step is
    // reported with its payload.
    RunPool() {
        lp1 = wallet("lp1", kRich, kRich);
        lp2 = wallet("lp2", kRich, kRich);
        trader = wallet("trader", kRich, kRich);
        const std::pair<const char*, std::string> steps[] = {
            {"lp1", raw("raw_mint", R"({"tick_lower": -600, "tick_upper": 600, "amount": "1000000000000000000"})")},
            {"lp2", raw("raw_mint", R"({"tick_lower": -120, "tick_upper": 60, "amount": "500000000000000000"})")},
            {"lp1", raw("raw_mint", R"({"tick_lower": 600, "tick_upper": 1200, "amount": "3000000"})")},
            {"trader", raw("raw_swap", R"({"zero_for_one": true, "amount_specified": "10000000000000000"})")},
            {"trader", raw("raw_swap", R"({"zero_for_one": false, "amount_specified": "20000000000000000"})")},
            {"lp2", raw("raw_burn", R"({"tick_lower": -120, "tick_upper": 60, "amount": "250000000000000000"})")},
            {"lp2", raw("raw_collect", R"({"tick_lower": -120, "tick_upper": 60, "amount_0_requested": "1000", "amount_1_requested": "340282366920938463463374607431768211455"})")},
        };
        // Starts at block 100, so the later test can go on from block 110 without reusing a block.
        std::uint64_t block = 100;
        for (const auto& [who, payload] : steps) {
            // Picks the wallet whose label matches the step; any label other than lp1 or lp2 means
            // the trader.
            const sim::EthAddr& sender = std::string_view(who) == "lp1" ? lp1 : std::string_view(who) == "lp2" ? lp2 : trader;
            EXPECT_EQ(run(payload, sender, block), std::nullopt) << payload;
            block += 1;
        }
    }
    sim::EthAddr lp1, lp2, trader;
};

TEST(FormsPool, APoolRunForSeveralBlocksReadsBackEqualInEveryForm) {
    RunPool w;
    const UniswapV3State& state = w.state();
    // These checks make sure the positions map, the ticks map and both fee growth sums are
    // non-empty, so the round trips below exercise more than defaults.
    ASSERT_EQ(state.positions.size(), 2u);
    ASSERT_EQ(state.positions.at(w.lp1).size(), 2u);
    ASSERT_GE(state.ticks.size(), 5u);
    ASSERT_FALSE(state.fee_growth_global_x128.first.is_zero());
    ASSERT_FALSE(state.fee_growth_global_x128.second.is_zero());

    // Compact and pretty text must read back equal, and writing the read-back state must give the
    // same bytes, so the writer's key order is stable.
    for (bool pretty : {false, true}) {
        auto json = state_to_json(state, pretty);
        ASSERT_TRUE(json) << json.error().to_string();
        auto back = state_from_json(*json);
        ASSERT_TRUE(back) << back.error().to_string();
        EXPECT_EQ(*back, state);
        EXPECT_EQ(state_to_json(*back, pretty).value(), *json);
    }
    // Named and positional MessagePack are both read by the same reader, which accepts either
    // layout.
    for (bool named : {false, true}) {
        auto bytes = state_to_msgpack(state, named);
        ASSERT_TRUE(bytes) << bytes.error().to_string();
        auto back = state_from_msgpack(*bytes);
        ASSERT_TRUE(back) << back.error().to_string();
        EXPECT_EQ(*back, state);
    }
    // The in-memory JSON value and its reader.
    auto value = serde::to_value(state);
    // Writes the state to an in-memory JSON value and reads it back through the value reader
    // instead of through text.
    ASSERT_TRUE(value);
    UniswapV3State from_value;
    serde::ValueReader vr(*value);
    ASSERT_TRUE(serde::Serde<UniswapV3State>::read(vr, from_value));
    EXPECT_EQ(from_value, state);
}

// The state under its registered name, as the shared state holds it, and the pool object holding
// that state as its starting state.
TEST(FormsPool, StateAndPoolTravelUnderTheirRegisteredNames) {
    RunPool w;
    // Takes the state as the shared state stores it, keyed by the pool's id, to check the
    // registered-name wrapper.
    const sim::ProtocolState& boxed = *w.shared().protocol_states.at(w.id());
    const std::string json = to_json<serde::Serde<sim::BoxedProtocolState>>(boxed.clone());
    // rfind with position 0 is a prefix check: the boxed state is written as a one-key object
    // named after its type.
    EXPECT_EQ(json.rfind(R"({"UniswapV3State":{"liquidity":")", 0), 0u);
    auto back = from_json<serde::Serde<sim::BoxedProtocolState>, sim::BoxedProtocolState>(json);
    ASSERT_TRUE(back) << back.error().to_string();
    // as<UniswapV3State>() gives null for any other type, so this checks the name chose the right
    // type before dereferencing.
    ASSERT_NE((*back)->as<UniswapV3State>(), nullptr);
    EXPECT_EQ(*(*back)->as<UniswapV3State>(), w.state());
    auto from_bytes = from_msgpack<serde::Serde<sim::BoxedProtocolState>, sim::BoxedProtocolState>(
        to_msgpack<serde::Serde<sim::BoxedProtocolState>>(boxed.clone()));
    ASSERT_TRUE(from_bytes) << from_bytes.error().to_string();
    EXPECT_EQ(*(*from_bytes)->as<UniswapV3State>(), w.state());

    const UniswapV3& p = w.pool();
    // Builds the pool with the run's state as its starting state, so the read-back
    // initial_pool_state can be compared with the run.
    const sim::BoxedProtocol pool = std::make_unique<UniswapV3>(p.pool_id(), p.token(), p.token_decimals(), p.fee(),
                                                                p.tick_spacing(), p.max_liquidity_per_tick(), w.state());
    for (bool binary : {false, true}) {
        using Member = serde::Serde<sim::BoxedProtocol>;
        auto read = binary ? from_msgpack<Member, sim::BoxedProtocol>(to_msgpack<Member>(pool))
                           : from_json<Member, sim::BoxedProtocol>(to_json<Member>(pool));
        ASSERT_TRUE(read) << read.error().to_string();
        // The pool travels under the name UniswapV3Native; this check justifies the static_cast on
        // the next line.
        ASSERT_EQ((*read)->type_name(), "UniswapV3Native");
        const auto& q = static_cast<const UniswapV3&>(**read);
        EXPECT_EQ(q.pool_id(), p.pool_id());
        EXPECT_EQ(q.token(), p.token());
        EXPECT_EQ(q.token_decimals(), p.token_decimals());
        EXPECT_EQ(q.fee(), p.fee());
        EXPECT_EQ(q.tick_spacing(), p.tick_spacing());
        EXPECT_EQ(q.max_liquidity_per_tick(), p.max_liquidity_per_tick());
        EXPECT_EQ(q.initial_pool_state(), w.state());
    }
    // Prefix check only: the text is left open after max_liquidity_per_tick's 0x, so the test does
    // not fix that value.
    EXPECT_EQ(to_json<serde::Serde<sim::BoxedProtocol>>(pool).rfind(
                  R"({"UniswapV3Native":{"id":"pool","token":["A","B"],"token_decimals":[18,18],"fee":"0xbb8","tick_spacing":"60",)"
              R"("max_liquidity_per_tick":"0x)", 0),
              0u);
}

// A state read back is the engine's state: the run goes on from it exactly as from the original.
TEST(FormsPool, TheEngineContinuesFromAStateReadBack) {
    // Two identical runs; restored's state is then replaced by a copy that went through JSON.
    RunPool original, restored;
    auto back = state_from_json(state_to_json(original.state()).value());
    ASSERT_TRUE(back);
    restored.state() = *back;
    // Both worlds get the same two steps: a swap with a negative amount, then a burn of lp1's
    // whole first position.
    for (RunPool* w : {&original, &restored}) {
        EXPECT_EQ(w->run(raw("raw_swap", R"({"zero_for_one": true, "amount_specified": "-5000000000000000"})"), w->trader, 110),
                  std::nullopt);
        EXPECT_EQ(w->run(raw("raw_burn", R"({"tick_lower": -600, "tick_upper": 600, "amount": "1000000000000000000"})"), w->lp1, 111),
                  std::nullopt);
    }
    EXPECT_EQ(restored.state(), original.state());
    // Equal states and equal trader balances show the read-back state drives token transfers the
    // same way as the original.
    EXPECT_EQ(restored.balance(restored.trader, "A"), original.balance(original.trader, "A"));
}

TEST(FormsPool, WrittenLayout) {
    // A fresh pool: every map present and empty, slot0's counters as hexadecimal text.
    const UniswapV3 pool = make_pool();
    // The observation slot 0 and every slot0 counter are written as hexadecimal text, and the
    // empty maps are present.
    EXPECT_EQ(state_to_json(pool.initial_pool_state()).value(),
              R"({"liquidity":"0x0","fee_growth_global_x128":["0x0","0x0"],"protocol_fees":["0x0","0x0"],)"
              R"("positions":{},"ticks":{},"tick_bitmap":{},"observations":{"0":{"block_timestamp":"0x55ba4215",)"
              R"("tick_cumulative":"0","seconds_per_liquidity_cumulative_x128":"0x0","initialized":true}},)"
              R"("slot0":{"sqrt_price_x96":"0x1000000000000000000000000","tick":"0","observation_index":"0x0",)"
              R"("observation_cardinality":"0x1","observation_cardinality_next":"0x1","fee_protocol":"0x0","unlocked":true},)"
              R"("metrics_collector":)" + kFreshCollector + "}");

    // Ticks and bitmap words in ascending key order whatever the insertion order; owners by
    // address, ranges by (lower, upper).
    UniswapV3State s;
    s.metrics_collector.tick_spacing = I24{60};  // a state that is read back keeps the pool's rules
    // Keys are inserted out of order, and each tick's liquidity_net equals its key, so each entry
    // can be found in the text.
    for (int t : {60, -887272, 0, -60}) s.ticks[t].liquidity_net = I128{t};
    s.tick_bitmap[3] = U256{1};
    s.tick_bitmap[-1] = U256{2};
    // a holds the all-'b' address and b the all-'a' address, so owner order in the output follows
    // the address, not the order of declaration.
    const sim::EthAddr a = *sim::EthAddr::parse("0x" + std::string(40, 'b'));
    const sim::EthAddr b = *sim::EthAddr::parse("0x" + std::string(40, 'a'));
    s.positions[a][TickRange{I24{0}, I24{60}}].liquidity = U128{1};
    s.positions[b][TickRange{I24{-60}, I24{60}}].liquidity = U128{2};
    s.positions[b][TickRange{I24{-120}, I24{60}}].liquidity = U128{3};
    const std::string json = state_to_json(s).value();
    const auto at = [&](std::string_view needle) { return json.find(needle); };
    // Keys sort by number, not as text: "-887272" comes before "-60", which would not happen with
    // lexical order.
    EXPECT_LT(at(R"("-887272":{)"), at(R"("-60":{)"));
    EXPECT_LT(at(R"("-60":{)"), at(R"("0":{)"));
    EXPECT_LT(at(R"("0":{)"), at(R"("60":{)"));
    EXPECT_NE(at(R"("liquidity_net":"-887272")"), std::string::npos);
    EXPECT_NE(at(R"("tick_bitmap":{"-1":"0x2","3":"0x1"})"), std::string::npos);
    // Owner b's ranges are written sorted by (lower, upper), so (-120, 60) comes first, and each
    // range entry is a [range, position] pair.
    EXPECT_NE(at(R"("positions":{"0xaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa":[[{"lower":"-120","upper":"60"},{"liquidity":"0x3",)"),
              std::string::npos);
    EXPECT_LT(at(R"({"lower":"-60","upper":"60"})"), at(R"("0xbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb":[[{"lower":"0")"));
    // The sparse state with only a few fields set reads back equal.
    EXPECT_EQ(state_from_json(json).value(), s);

    // Positional MessagePack: Slot0 is the array of its seven values, unsigned ones as bytes.
    EXPECT_EQ(hex(to_msgpack<serde::Serde<Slot0>>(pool.initial_pool_state().slot0)),
              "97c4140000000000000001000000000000000000000000a130c4020000c4020001c4020001c40100c3");
}

// Runs one reader over a whole JSON document and gives "read" or the bare error text.
std::string read_record(const std::function<serde::Status(serde::Reader&)>& read, std::string_view json) {
    auto st = serde::read_json_document(json, [&](serde::Reader& r) { return read(r); });
    return st ? "read" : st.error().to_string();
}

// Reads a value-initialised T through its Serde specialisation, so T must be default
// constructible.
template <class T>
std::function<std::string(std::string_view)> reader() {
    return [](std::string_view json) {
        T out{};
        return read_record([&](serde::Reader& r) { return serde::Serde<T>::read(r, out); }, json);
    };
}

// Keeps only the status of reading the pool object; the value read is dropped.
std::string read_pool(std::string_view json) {
    return read_record(
        [](serde::Reader& r) -> serde::Status {
            auto v = UniswapV3Forms::read(r);
            if (!v) return std::move(v).error();
            return {};
        },
        json);
}

std::string read_state_member(std::string_view json) {
    return read_record(
        [](serde::Reader& r) -> serde::Status {
            auto v = sim::read_protocol_state(r);
            if (!v) return std::move(v).error();
            return {};
        },
        json);
}

std::string read_protocol_member(std::string_view json) {
    return read_record(
        [](serde::Reader& r) -> serde::Status {
            auto v = sim::read_protocol(r);
            if (!v) return std::move(v).error();
            return {};
        },
        json);
}

// Reads a whole map of boxed states keyed by identifier or address.
std::string read_state_map(std::string_view json) {
    return read_record(
        [](serde::Reader& r) {
            std::unordered_map<IdentifierOrAddr, sim::BoxedProtocolState> m;
            return sim::read_protocol_states(r, m);
        },
        json);
}

TEST(FormsPool, ReadingErrors) {
    // Registration lets the state and pool members below be read by their registered names.
    register_uniswap_v3_types();
    // Slot0 is left unclosed so cases can append extra or repeated keys before the closing brace.
    const std::string slot0 =
        R"({"sqrt_price_x96":"0x1000000000000000000000000","tick":"0","observation_index":"0x0",)"
        R"("observation_cardinality":"0x1","observation_cardinality_next":"0x1","fee_protocol":"0x0","unlocked":true)";
    const std::string state = std::string(R"({"liquidity":"0x0","fee_growth_global_x128":["0x0","0x0"],"protocol_fees":["0x0","0x0"],)") +
                              R"("positions":{},"ticks":{},"tick_bitmap":{},"observations":{},"slot0":)" + slot0 + "}";
    // fee is given as the integer 3000, which the pool reader accepts along with hexadecimal text;
    // token_decimals differ (18 and 6).
    const std::string pool_head = R"({"id":"pool","token":["A","B"],"token_decimals":[18,6],"fee":3000,"tick_spacing":"60",)"
                             R"("max_liquidity_per_tick":"0x1","initial_state":)";
    // Adds the metrics collector, which the state needs; state on its own lacks it and is refused.
    const std::string full_state = state + R"(,"metrics_collector":)" + kFreshCollector + "}";
    const std::string pool = pool_head + full_state + "}";
    const auto swap_key = [](std::string text, std::string_view from, std::string_view to) {
        text.replace(text.find(from), from.size(), to);
        return text;
    };
    struct Case {
        std::function<std::string(std::string_view)> read;
        std::string json;
        const char* outcome;
    };
    // Unknown keys are skipped but a repeated key is refused. A state member object with two keys
    // fails at the second one, while the state map accepts a repeated id. Columns count from the
    // composed strings above.
    const Case cases[] = {
        // Slot0: extra keys skipped, a repeated key refused, the array form of exactly 7.
        {reader<Slot0>(), slot0 + R"(,"note":[1]})", "read"},
        {reader<Slot0>(), slot0 + R"(,"tick":"1"})", "duplicate field `tick` at line 1 column 197"},
        {reader<Slot0>(), R"(["0x1", "-1", "0x0", "0x1", "0x1", "0x0", true])", "read"},
        {reader<Slot0>(), R"(["0x1", "-1", "0x0", "0x1", "0x1", "0x0"])",
         "invalid length 6, expected struct Slot0 with 7 elements at line 1 column 41"},
        {reader<Slot0>(), R"(["0x1", "-1", "0x0", "0x1", "0x1", "0x0", true, 1])", "trailing characters at line 1 column 49"},
        {reader<Slot0>(), R"("x")", R"(invalid type: string "x", expected struct Slot0 at line 1 column 3)"},
        {reader<Slot0>(), swap_key(slot0, R"("0x1000000000000000000000000")", R"("0x10000000000000000000000000000000000000000")") + "}",
         R"(invalid value: string "0x10000000000000000000000000000000000000000", expected a 20 byte hex string at line 1 column 63)"},
        {reader<Slot0>(), swap_key(slot0, R"("fee_protocol":"0x0")", R"("fee_protocol":"0x100")") + "}",
         R"(invalid value: string "0x100", expected a 1 byte hex string at line 1 column 176)"},
        {reader<Slot0>(), swap_key(slot0, R"("unlocked":true)", R"("unlocked":1)") + "}",
         "invalid type: integer `1`, expected a boolean at line 1 column 187"},
        // The other records.
        {reader<Tick>(), "[]", "invalid length 0, expected struct Tick with 7 elements at line 1 column 2"},
        {reader<Tick>(), R"({"liquidity_gross":"0x0","liquidity_net":"x"})",
         R"(invalid value: string "x", expected a 128 bit signed integer at line 1 column 44)"},
        {reader<Observation>(), "5", "invalid type: integer `5`, expected struct Observation at line 1 column 1"},
        {reader<Observation>(), R"({"block_timestamp":"0x100000000"})",
         R"(invalid value: string "0x100000000", expected a 4 byte hex string at line 1 column 32)"},
        {reader<Position>(), R"({"liquidity":"0x1"})", "missing field `fee_growth_inside_last_x128` at line 1 column 19"},
        {reader<Position>(), R"({"liquidity":"0x1","fee_growth_inside_last_x128":{"a":1}})",
         "invalid type: map, expected tuple struct Pair at line 1 column 56"},
        // The state: members in declaration order, the wrappers' maps.
        {reader<UniswapV3State>(), full_state, "read"},
        {reader<UniswapV3State>(), "{}", "missing field `liquidity` at line 1 column 2"},
        {reader<UniswapV3State>(), state + "}", "missing field `metrics_collector` at line 1 column 349"},
        {reader<UniswapV3State>(), "[]", "invalid length 0, expected struct UniswapV3State with 9 elements at line 1 column 2"},
        {reader<UniswapV3State>(), swap_key(full_state, R"("ticks":{})", R"("ticks":{"x":{}})"),
         "invalid value: expected key to be a number in quotes at line 1 column 113"},
        {reader<UniswapV3State>(), swap_key(full_state, R"("ticks":{})", R"("ticks":[])"),
         "invalid type: sequence, expected a map at line 1 column 113"},
        {reader<UniswapV3State>(), swap_key(full_state, R"("ticks":{})", R"("ticks":{"-60":{}})"),
         "missing field `liquidity_gross` at line 1 column 120"},
        {reader<UniswapV3State>(), swap_key(full_state, R"("observations":{})", R"("observations":{"-1":{}})"),
         "invalid value: integer `-1`, expected u16 at line 1 column 150"},
        {reader<UniswapV3State>(), swap_key(full_state, R"("positions":{})", R"("positions":{"0x12":[]})"),
         "invalid string length at line 1 column 107"},
        {reader<UniswapV3State>(), swap_key(full_state, R"("positions":{})", R"("positions":{"0x1212121212121212121212121212121212121212":[[["0","60"],{}]]})"),
         "missing field `liquidity` at line 1 column 161"},
        {reader<UniswapV3State>(), swap_key(full_state, R"("metrics_collector":)" + kFreshCollector, R"("metrics_collector":7)"),
         "invalid type: integer `7`, expected struct UniswapV3MetricsCollector at line 1 column 370"},
        // The pool object.
        {read_pool, pool, "read"},
        {read_pool, swap_key(pool, R"("id":"pool")", R"("id":"1x")"), "[0]: does not match pattern /^[a-zA-Z_][a-zA-Z0-9_]*$/\n at line 1 column 10"},
        {read_pool, swap_key(pool, R"(["A","B"])", R"(["A/B","B"])"), "[0]: does not match pattern /^[^/]+$/\n at line 1 column 27"},
        {read_pool, swap_key(pool, R"("fee":3000)", R"("fee":"0x1000000")"),
         R"(invalid value: string "0x1000000", expected a 3 byte hex string at line 1 column 72)"},
        {read_pool, swap_key(pool, R"("fee":3000)", R"("fee":-1)"), "invalid type: integer `-1`, expected a 3 byte hex string at line 1 column 63"},
        {read_pool, swap_key(pool, R"([18,6])", R"([18,256])"), "invalid value: integer `256`, expected u8 at line 1 column 55"},
        {read_pool, R"(["pool", ["A","B"], [18,6], "0xbb8", "60", "0x1"])",
         "invalid length 6, expected struct UniswapV3 with 7 elements at line 1 column 49"},
        {read_pool, "null", "invalid type: null, expected struct UniswapV3 at line 1 column 4"},
        // The registered members and the shared state's map of them.
        {read_state_member, R"({"EmptyState": null})", "read"},
        {read_state_member, R"({"UniswapV3State": )" + full_state + "}", "read"},
        {read_state_member, R"({"EmptyState": 0})", "invalid type: integer `0`, expected unit struct EmptyState at line 1 column 16"},
        {read_state_member, "{}", "expected externally tagged dyn ProtocolState at line 1 column 2"},
        {read_state_member, R"("UniswapV3State")", R"(invalid type: string "UniswapV3State", expected dyn ProtocolState at line 1 column 16)"},
        {read_state_member, R"({"uniswapV3State": null})",
         "unknown variant `uniswapV3State`, expected `EmptyState` or `UniswapV3State` at line 1 column 17"},
        {read_state_member, R"({"EmptyState": null, "EmptyState": null})", "trailing comma at line 1 column 20"},
        {read_protocol_member, R"({"ProtocolBinding": {}})", "unknown variant `ProtocolBinding`, expected `UniswapV3Native` at line 1 column 18"},
        {read_protocol_member, R"({"UniswapV3Native": )" + pool + "}", "read"},
        {read_state_map, R"({"pool": {"EmptyState": null}, "pool": {"UniswapV3State": )" + full_state + "}}", "read"},
        {read_state_map, R"({"1x": {"EmptyState": null}})", "[0]: does not match pattern /^[a-zA-Z_][a-zA-Z0-9_]*$/\n at line 1 column 5"},
        {read_state_map, R"({"0x12": {"EmptyState": null}})", "The address 0x12 should be a valid crypto address (^0x[0-9a-fA-F]{40}$) at line 1 column 7"},
        {read_state_map, "[]", "invalid type: sequence, expected a map at line 1 column 2"},
    };
    // Every outcome is checked with its input streamed, so a mismatch names the JSON that caused
    // it.
    for (const Case& c : cases) EXPECT_EQ(c.read(c.json), c.outcome) << c.json;

    // In the shared state's map a repeated id keeps the later state; the map is written by id.
    std::unordered_map<IdentifierOrAddr, sim::BoxedProtocolState> states;
    // The id "pool" appears twice; the map keeps one entry, and the next checks show it is the
    // later UniswapV3State.
    ASSERT_TRUE(serde::read_json_document(R"({"pool": {"EmptyState": null}, "pool": {"UniswapV3State": )" + full_state + "}}",
                                          [&](serde::Reader& r) { return sim::read_protocol_states(r, states); }));
    ASSERT_EQ(states.size(), 1u);
    EXPECT_EQ(states.begin()->second->type_name(), "UniswapV3State");
    // Adds a second id so the written order can be checked: "a_pool" must come before "pool" even
    // though an unordered_map gives no order.
    states.emplace(SimpleIdentifier::create("a_pool").value(), sim::box_state(sim::EmptyState{}));
    auto text = serde::to_json_text([&](serde::Writer& w) { return sim::write_protocol_states(w, states); });
    ASSERT_TRUE(text);
    EXPECT_EQ(text->rfind(R"({"a_pool":{"EmptyState":null},"pool":{"UniswapV3State":{"liquidity")", 0), 0u);
}

// MessagePack keeps its own wording for records of the wrong length.
TEST(FormsPool, MessagePackReadingErrors) {
    // Positional MessagePack bytes of a fresh pool's slot0, which serve as the base for each
    // corrupted copy below.
    const std::string slot0 = to_msgpack<serde::Serde<Slot0>>(make_pool().initial_pool_state().slot0);
    const auto read = [](std::string bytes) {
        return outcome(from_msgpack<serde::Serde<Slot0>, Slot0>(bytes), [](const Slot0& s) { return s.debug(); });
    };
    // The unchanged bytes must read back, which the debug text starting with "Slot0 {" shows.
    EXPECT_EQ(read(slot0).rfind("Slot0 {", 0), 0u);
    std::string six = slot0;
    // Rewrites the array header to six elements and drops the last value, so the length error
    // comes from the record reader.
    six[0] = static_cast<char>(0x96);
    six.pop_back();
    EXPECT_EQ(read(six), "error: invalid length 6, expected struct Slot0 with 7 elements");
    std::string eight = slot0;
    // Declares eight elements and appends one boolean; this case has its own wording, unlike the
    // six-element case.
    eight[0] = static_cast<char>(0x98);
    eight.push_back(static_cast<char>(0xc3));
    EXPECT_EQ(read(eight), "error: array had incorrect length, expected 7");
    std::string short_price = slot0;
    // Rewrites the first member's byte-string header to announce 19 bytes and removes one data
    // byte, so the later values stay aligned and the error names length 19.
    short_price.replace(1, 2, unhex("c413"));
    short_price.erase(3, 1);
    EXPECT_EQ(read(short_price), "error: invalid length 19, expected a 20 byte hex string");
}

// The empty state of protocols that keep none is null under its name.
TEST(FormsPool, EmptyStateForm) {
    // The empty state is written as null under the name EmptyState and reads back from MessagePack
    // under the same name.
    EXPECT_EQ(to_json<serde::Serde<sim::BoxedProtocolState>>(sim::box_state(sim::EmptyState{})), R"({"EmptyState":null})");
    auto back = from_msgpack<serde::Serde<sim::BoxedProtocolState>, sim::BoxedProtocolState>(
        to_msgpack<serde::Serde<sim::BoxedProtocolState>>(sim::box_state(sim::EmptyState{})));
    ASSERT_TRUE(back);
    EXPECT_EQ((*back)->type_name(), "EmptyState");
}

}  // namespace
}  // namespace orv::univ3
