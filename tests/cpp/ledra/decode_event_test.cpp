// The pool event decoder against eth-abi encoded logs, its layouts, type checks and consumption
// checks, and the slot0 row built on it.
#include <gtest/gtest.h>

#include "decode_test_util.hpp"
#include "ledra/decode/pool_abi.hpp"
#include "ledra/decode/pool_event.hpp"
#include "ledra/decode/slot0.hpp"

namespace orv::ledra {
namespace {

using test::Bytes;
using test::compact;
using test::unhex;

// Parsed once on first use and shared by every test in this file. Each test assumes the embedded
// text parses.
const ContractAbi& pool_abi() {
    static const ContractAbi abi = *uniswap_v3_pool_abi();
    return abi;
}

// The event's topic 0 is taken from its first overload in the ABI. The decoder matches this value
// to pick the event.
Word topic0(const char* event) { return pool_abi().events.at(event).at(0).topic; }

// A log as the decoder takes it: the topic words, the first normally being the event topic, and
// the raw data bytes.
struct Log {
    std::vector<Word> topics;
    Bytes data;
};

// A null event leaves out topic 0. more_topics follow it, then the words form the data, and cut
// bytes are dropped from the end. cut must not exceed 32 times the word count. For example, two
// words with cut 1 give 63 bytes.
Log log_of(const char* event, std::vector<Word> more_topics, std::initializer_list<Word> words, std::size_t cut = 0) {
    Log l;
    if (event) l.topics.push_back(topic0(event));
    l.topics.insert(l.topics.end(), more_topics.begin(), more_topics.end());
    for (const Word& w : words) test::append(l.data, w);
    l.data.resize(l.data.size() - cut);
    return l;
}

// validate chooses whether type checks run. The result has the same name-and-JSON or "error: "
// shape as in the call tests.
std::string decoded(const Log& l, bool validate = true) {
    auto r = decode_pool_event(pool_abi(), l.topics, l.data, validate);
    if (!r) return "error: " + r.error().to_string();
    return r->event->name + " " + compact(serde::Value(r->data));
}

// Loads the fixture once. Its logs member must be an array, since it is dereferenced directly.
const serde::Array& oracle_logs() {
    static const serde::Value v = test::load_fixture("abi_cases.json");
    return *test::member(v, "logs").get<serde::Array>();
}

// Turns a fixture log's hex topic strings into words and its hex data into bytes, each buffer
// sized exactly.
Log oracle_log(const serde::Value& c) {
    Log l;
    for (const serde::Value& t : *test::member(c, "topics").get<serde::Array>())
        l.topics.push_back(test::word_of(*t.get<std::string>()));
    l.data = unhex(test::text_member(c, "data"));
    return l;
}

const Word kZero{};
const Word kOne = test::word_of("01");
// All 0xff: reads as -1 for signed types and as the maximum for unsigned ones, as the Initialize
// and Burn cases expect.
const Word kAllFf = test::filled_word(0xff);

TEST(PoolEventDecoding, AgreesWithTheOracleOnEveryEventKind) {
    for (const serde::Value& c : oracle_logs()) {
        auto r = decode_pool_event(pool_abi(), oracle_log(c).topics, oracle_log(c).data, true);
        if (const std::string* e = test::member(c, "error").get<std::string>()) {
            ASSERT_FALSE(r.has_value()) << *e;
            EXPECT_EQ(r.error().to_string(), *e);
            continue;
        }
        ASSERT_TRUE(r.has_value()) << r.error().to_string();
        EXPECT_EQ(r->event->name, test::text_member(c, "event"));
        EXPECT_EQ(serde::Value(r->data), test::member(c, "object")) << test::text_member(c, "data");
    }
}

TEST(PoolEventDecoding, LayoutsAndConsumption) {
    // A 20-byte address in the low bytes of a word, used for every address member so it can be
    // recognised in the output.
    const Word addr = test::word_of("abcd000000000000000000000000000000001234");
    // The errors show members read in turn, indexed ones from the next topic and others from the
    // next data word, so the first to run out is named. For example, Mint fails on sender before
    // any topic. Initialize has 64 data bytes: a 63-byte cut loses word[1], and 65 bytes leave
    // data[64..65]. With surplus in both topics and data, only the topics are reported.
    const struct {
        // 0xff800000 fails int24: bit 23 is set but byte 28 is 0x00 rather than 0xff, so the word
        // is not the sign extension of its low three bytes. Collect's 0xff…800000 and 0x7fffff
        // decode to the two ends of the int24 range.
        Log log;
        const char* expected;
    } cases[] = {
        {Log{{}, Bytes(64)}, "error: Missing topic 0"},
        {Log{{test::filled_word(0xab)}, {}},
         "error: Cannot match event topic0 0xabababababababababababababababababababababababababababababababab"},
        {log_of("Flash", {kOne, kOne}, {kOne, kOne, kOne, kOne}), "error: Event Flash not supported"},
        {log_of("CollectProtocol", {}, {}), "error: Event CollectProtocol not supported"},
        {log_of("IncreaseObservationCardinalityNext", {}, {}),
         "error: Event IncreaseObservationCardinalityNext not supported"},
        {log_of("SetFeeProtocol", {}, {}), "error: Event SetFeeProtocol not supported"},
        {log_of("Initialize", {}, {kOne, kAllFf}), R"(Initialize {"sqrtPriceX96":"1","tick":"-1"})"},
        {log_of("Initialize", {}, {kOne, kOne}, 1), "error: Missing word[1] as tick"},
        {log_of("Initialize", {}, {kOne, kOne, kZero}, 31),
         "error: While decoding event Initialize, data[64..65] has not been consumed"},
        {log_of("Initialize", {kOne}, {kOne, kOne}),
         "error: While decoding event Initialize, topics[1..2] has not been consumed"},
        {log_of("Swap", {addr}, {kOne, kOne, kOne, kOne, kOne}), "error: Missing topics[2] as recipient"},
        // Surplus topics and surplus data: only the topics are reported.
        {log_of("Swap", {addr, addr, kOne, kOne}, {kOne, kOne, kOne, kOne, kOne, kOne}),
         "error: While decoding event Swap, topics[3..5] has not been consumed"},
        {log_of("Swap", {addr, addr}, {kOne, kOne, kOne, kOne, kOne, kOne}),
         "error: While decoding event Swap, data[160..192] has not been consumed"},
        {log_of("Mint", {}, {}), "error: Missing word[0] as sender"},
        {log_of("Collect", {addr}, {}), "error: Missing word[0] as recipient"},
        {log_of("Collect", {addr}, {addr}), "error: Missing topics[2] as tickLower"},
        {log_of("Mint", {addr, test::word_of("ff800000") /* not sign-extended */, kOne}, {addr, kOne, kOne, kOne}),
         "error: type check failed for \"int24\" with data: "
         "00000000000000000000000000000000000000000000000000000000ff800000"},
        {log_of("Burn", {addr, kAllFf, kOne}, {kOne, kAllFf, kZero}),
         R"(Burn {"amount":"1","amount0":"115792089237316195423570985008687907853269984665640564039457584007913129639935","amount1":"0","owner":"0xabcd000000000000000000000000000000001234","tickLower":"-1","tickUpper":"1"})"},
        {log_of("Collect", {addr, test::filled_word(0xff, "800000"), test::word_of("7fffff")}, {addr, kZero, kOne}),
         R"(Collect {"amount0":"0","amount1":"1","owner":"0xabcd000000000000000000000000000000001234","recipient":"0xabcd000000000000000000000000000000001234","tickLower":"-8388608","tickUpper":"8388607"})"},
        {log_of("Swap", {addr, addr}, {test::word_of("80" + std::string(62, '0')), kAllFf, kZero, kOne, kOne}),
         R"(Swap {"amount0":"-57896044618658097711785492504343953926634992332820282019728792003956564819968","amount1":"-1","liquidity":"1","recipient":"0xabcd000000000000000000000000000000001234","sender":"0xabcd000000000000000000000000000000001234","sqrtPriceX96":"0","tick":"1"})"},
    };
    for (const auto& c : cases) EXPECT_EQ(decoded(c.log), c.expected);
}

// Each case must fail with validation on and decode with it off. The unchecked results show that
// only the bytes within the type's width are read.
TEST(PoolEventDecoding, TypeChecksOnlyWhenAsked) {
    const Word addr = test::word_of("01");
    // Unchecked, the low three bytes 0x800000 read as -8388608. Checked, the zero bytes above them
    // do not extend bit 23, so the read is refused.
    const Word dirty_tick = test::word_of("800000");  // byte 29 has bit 7 set, byte 0 is zero
    // One bit set in byte 11, just above the 20 address bytes. It is the same word as dirty_160,
    // which reads as 0 when unchecked as a uint160.
    const Word dirty_address = test::filled_word(0, "01" + std::string(40, '0'));
    const Word dirty_160 = test::word_of("01" + std::string(40, '0'));
    // One bit set in byte 15, just above the 16 bytes of a uint128. Unchecked, a Burn amount
    // holding it reads as 0.
    const Word dirty_128 = test::word_of("01" + std::string(32, '0'));
    const struct {
        Log log;
        const char* checked;
        const char* unchecked;
    } cases[] = {
        {log_of("Initialize", {}, {kOne, dirty_tick}),
         "type check failed for \"int24\" with data: 0000000000000000000000000000000000000000000000000000000000800000",
         R"({"sqrtPriceX96":"1","tick":"-8388608"})"},
        {log_of("Swap", {dirty_address, addr}, {kOne, kOne, kOne, kOne, kOne}),
         "type check failed for \"address\" with data: 0000000000000000000000010000000000000000000000000000000000000000",
         nullptr},
        {log_of("Initialize", {}, {dirty_160, kOne}),
         "type check failed for \"uint160\" with data: 0000000000000000000000010000000000000000000000000000000000000000",
         R"({"sqrtPriceX96":"0","tick":"1"})"},
        {log_of("Swap", {addr, addr}, {kOne, kOne, kOne, dirty_128, kOne}),
         "type check failed for \"uint128\" with data: 0000000000000000000000000000000100000000000000000000000000000000",
         nullptr},
        {log_of("Burn", {addr, kOne, kOne}, {dirty_128, kOne, kOne}),
         "type check failed for \"uint128\" with data: 0000000000000000000000000000000100000000000000000000000000000000",
         R"({"amount":"0","amount0":"1","amount1":"1","owner":"0x0000000000000000000000000000000000000001","tickLower":"1","tickUpper":"1"})"},
    };
    for (const auto& c : cases) {
        auto checked = decode_pool_event(pool_abi(), c.log.topics, c.log.data, true);
        ASSERT_FALSE(checked.has_value());
        EXPECT_EQ(checked.error().to_string(), c.checked);
        auto unchecked = decode_pool_event(pool_abi(), c.log.topics, c.log.data, false);
        ASSERT_TRUE(unchecked.has_value()) << unchecked.error().to_string();
        // A null expectation asks only that the unchecked decode succeeds, not for any particular
        // object.
        if (c.unchecked) {
            EXPECT_EQ(compact(serde::Value(unchecked->data)), c.unchecked);
        }
    }
}

// Every cut of the data, every count of topics and every flipped byte of the oracle logs: the
// error names the first missing or surplus position, a flip fails only a type check or the
// event match, and nothing is read past the end of the buffers (each sized exactly).
TEST(PoolEventDecoding, CutsAndFlipsFailCleanly) {
    // Each fixture log that decodes goes through four trials. Its data is cut or padded up to 33
    // bytes past its length, it is given each proper prefix of its topics, and single bits are
    // flipped in its data and in its topics.
    for (const serde::Value& c : oracle_logs()) {
        if (!test::member(c, "error").is_null()) continue;
        const Log full = oracle_log(c);
        const std::string event = test::text_member(c, "event");
        // n runs more than a word past the real length, so both cuts and surplus are tried. The
        // missing index is n / 32: for example, 70 bytes miss word[2]. Surplus is reported from
        // the real length up to n.
        for (std::size_t n = 0; n <= full.data.size() + 33; ++n) {
            // Bytes(n) zero-fills past the real data and holds exactly n bytes, so any over-read
            // lands outside the buffer.
            Log l{full.topics, Bytes(n)};
            std::copy_n(full.data.begin(), std::min(n, full.data.size()), l.data.begin());
            auto r = decode_pool_event(pool_abi(), l.topics, l.data, true);
            if (n == full.data.size()) {
                EXPECT_TRUE(r.has_value());
            } else if (n < full.data.size()) {
                ASSERT_FALSE(r.has_value());
                EXPECT_EQ(r.error().to_string().rfind("Missing word[" + std::to_string(n / 32) + "] as ", 0), 0u)
                    << r.error().to_string();
            } else {
                ASSERT_FALSE(r.has_value());
                EXPECT_EQ(r.error().to_string(), "While decoding event " + event + ", data[" +
                                                     std::to_string(full.data.size()) + ".." + std::to_string(n) +
                                                     "] has not been consumed");
            }
        }
        // Tries k topics, from none up to one fewer than the full list. With none, the event
        // cannot be matched. Otherwise topic k is the first one missing, because the data is
        // complete.
        for (std::size_t k = 0; k < full.topics.size(); ++k) {
            const std::vector<Word> few(full.topics.begin(), full.topics.begin() + static_cast<std::ptrdiff_t>(k));
            auto r = decode_pool_event(pool_abi(), few, full.data, true);
            ASSERT_FALSE(r.has_value());
            EXPECT_EQ(r.error().to_string().rfind(k == 0 ? "Missing topic 0" : "Missing topics[" + std::to_string(k) + "] as ", 0), 0u)
                << r.error().to_string();
        }
        for (std::size_t i = 0; i < full.data.size(); ++i) {
            Log l = full;
            // Every flipped byte still lies inside some word, so only a type check can fail. The
            // unchecked decode must always succeed.
            l.data[i] ^= 0x80;
            auto r = decode_pool_event(pool_abi(), l.topics, l.data, true);
            if (!r) {
                EXPECT_EQ(r.error().to_string().rfind("type check failed for \"", 0), 0u) << r.error().to_string();
            }
            EXPECT_TRUE(decode_pool_event(pool_abi(), l.topics, l.data, false).has_value());
        }
        for (std::size_t t = 0; t < full.topics.size(); ++t) {
            Log l = full;
            // Flips bit 0 of a different byte in each topic. A changed topic 0 matches no event,
            // while a changed indexed topic can fail only its type check.
            l.topics[t][t % 32] ^= 0x01;
            auto r = decode_pool_event(pool_abi(), l.topics, l.data, true);
            if (t == 0) {
                ASSERT_FALSE(r.has_value());
                EXPECT_EQ(r.error().to_string().rfind("Cannot match event topic0 0x", 0), 0u);
            } else if (!r) {
                EXPECT_EQ(r.error().to_string().rfind("type check failed for \"", 0), 0u) << r.error().to_string();
            }
        }
    }
}

// Keys iterate in byte order, not in the event's parameter order.
TEST(PoolEventDecoding, ObjectsListTheirKeysInByteOrder) {
    const Log swap = log_of("Swap", {kOne, kOne}, {kOne, kOne, kOne, kOne, kOne});
    auto r = decode_pool_event(pool_abi(), swap.topics, swap.data, true);
    ASSERT_TRUE(r.has_value());
    std::string keys;
    for (const auto& [k, v] : r->data) keys += k + " ";
    EXPECT_EQ(keys, "amount0 amount1 liquidity recipient sender sqrtPriceX96 tick ");
}

// ---- slot0 rows --------------------------------------------------------------------------------

class FakeRow final : public Slot0LogRow {
public:
    // JSON array text of the topics, as row_of writes it.
    std::string topics_text;
    // Raw data bytes. data() returns them as a string of the same bytes, not as hex.
    Bytes data_bytes;
    // When set, block_number returns this error instead of the fixed number.
    std::optional<RowError> number_error;
    // Set by data(), so a test can tell whether the decoder asked for the data column at all.
    bool data_read = false;

    // A fixed time, so every decoded row is expected to print the same RFC 3339 text.
    Result<UtcTime, RowError> block_timestamp() override { return UtcTime::from_civil(2024, 5, 17, 12, 0, 0); }
    Result<std::uint64_t, RowError> block_number() override {
        if (number_error) return *number_error;
        return std::uint64_t{19'000'000};
    }
    Result<std::string, RowError> topics() override { return topics_text; }
    Result<std::string, RowError> data() override {
        data_read = true;
        return std::string(data_bytes.begin(), data_bytes.end());
    }
};

// Writes the topics as a JSON array of "0x"-prefixed hex strings, and copies the data bytes
// unchanged.
FakeRow row_of(const Log& l) {
    FakeRow row;
    row.topics_text = "[";
    for (std::size_t i = 0; i < l.topics.size(); ++i) row.topics_text += (i ? ",\"0x" : "\"0x") + test::hex(l.topics[i]) + "\"";
    row.topics_text += "]";
    row.data_bytes = l.data;
    return row;
}

// The cases show where the values come from. For Swap, the tick is the fifth data word and the
// price the third. For Initialize, the price is the first word and the tick the second.
TEST(Slot0Row, TickAndPriceFromSwapAndInitializeLogs) {
    // A 1 followed by 24 zero hex digits, that is 12 zero bytes or 96 bits: 2^96 =
    // 79228162514264337593543950336.
    const Word price = test::word_of("01" + std::string(24, '0'));  // 2^96
    // Sign-extended -5: 0xff bytes ending in 0xfffffb, which passes the int24 check.
    const Word minus_five = test::filled_word(0xff, "fffffb");
    const struct {
        Log log;
        std::int32_t tick;
        const char* price;
    } cases[] = {
        {log_of("Swap", {kOne, kOne}, {kOne, kOne, price, kOne, minus_five}), -5, "79228162514264337593543950336"},
        {log_of("Initialize", {}, {price, minus_five}), -5, "79228162514264337593543950336"},
        {log_of("Initialize", {}, {test::word_of(std::string(40, 'f')), test::word_of("7fffff")}), 8388607,
         "1461501637330902918203684832716283019655932542975"},
        {log_of("Initialize", {}, {kZero, kZero}), 0, "0"},
    };
    for (const auto& c : cases) {
        FakeRow row = row_of(c.log);
        auto r = decode_swap_tick_price(row);
        ASSERT_TRUE(r.has_value()) << r.error().to_string();
        EXPECT_EQ(r->tick, c.tick);
        EXPECT_EQ(r->sqrt_price_ratio_x96.to_string(), c.price);
        EXPECT_EQ(r->block_number, 19'000'000u);
        EXPECT_EQ(r->timestamp.to_rfc3339(), "2024-05-17T12:00:00Z");
    }
}

// Mint decodes but has no tick, so the tick column fails. short_swap has four words, so word[4],
// the tick, is missing. The one-byte topic "0x12" fails while the topics column is parsed.
TEST(Slot0Row, Errors) {
    const Log mint = log_of("Mint", {kOne, kOne, kOne}, {kOne, kOne, kOne, kOne});
    const Log short_swap = log_of("Swap", {kOne, kOne}, {kOne, kOne, kOne, kOne});
    const Log dirty = log_of("Initialize", {}, {kOne, test::word_of("800000")});
    FakeRow short_topic = row_of(mint);
    short_topic.topics_text = "[\"0x12\"]";
    struct Case {
        FakeRow row;
        const char* expected;
        bool data_read;
    };
    Case cases[] = {
        {row_of(mint), "error occurred while decoding column tick: Failed to decode tick: missing tick field", true},
        {row_of(short_swap), "error occurred while decoding: Missing word[4] as tick", true},
        {row_of(dirty),
         "error occurred while decoding: type check failed for \"int24\" with data: "
         "0000000000000000000000000000000000000000000000000000000000800000",
         true},
        {row_of(Log{}), "error occurred while decoding: Missing topic 0", true},
        {short_topic, "error occurred while decoding column topics: invalid string length at line 1 column 7", false},
    };
    // The data_read expectations show that topics are parsed before data is requested. A bad
    // topics column therefore stops before the data column is read.
    for (Case& c : cases) {
        auto r = decode_swap_tick_price(c.row);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().to_string(), c.expected);
        EXPECT_EQ(c.row.data_read, c.data_read) << c.expected;
    }

    // Text that is not JSON is a ColumnDecode error on the topics column, again raised before data
    // is read.
    FakeRow not_json = row_of(mint);
    not_json.topics_text = "not json";
    auto r = decode_swap_tick_price(not_json);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, RowError::Kind::ColumnDecode);
    EXPECT_EQ(r.error().column, "topics");
    EXPECT_FALSE(not_json.data_read);

    // A block_number error is returned as it is, with its own column and message.
    FakeRow failing = row_of(mint);
    failing.number_error = RowError::column_decode("1", "unexpected null");
    r = decode_swap_tick_price(failing);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().to_string(), "error occurred while decoding column 1: unexpected null");
}

}  // namespace
}  // namespace orv::ledra
