// Cached results in MessagePack: the bytes written for each kind, and what the readers accept
// and refuse, in either form of a row, with the exact texts.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "records_test_util.hpp"

namespace orv::ledra {
namespace {

namespace mp = test::mp;
using mp::arr;
using mp::bin;
using mp::byte;
using mp::map;
using mp::nil;
using mp::str;
using mp::u;

using test::hex;

// Checks how the ledra readers decode cached results from MessagePack, and which bytes the cache
// writer produces. Each case builds a payload from the test::mp encoders, runs it through
// test::query(kind).msgpack, and compares the printed outcome: "ok " plus JSON, or the reader's
// exact error text. The pool-info helpers start from one fixed row and change a single field, in
// either the positional (array) form or the named (map) form, so each case exercises one rule. The
// last test calls to_cache_msgpack directly, checks the marker bytes, and reads results back with
// read_result_from_msgpack.
const std::string kUsdcBytes("\xa0\xb8\x69\x91\xc6\x21\x8b\x36\xc1\xd1\x9d\x4a\x2e\x9e\xb0\xce\x36\x06\xeb\x48", 20);
const std::string kUsdc = "0xa0b86991c6218b36c1d19d4a2e9eb0ce3606eb48";
const std::string kWethBytes("\xc0\x2a\xaa\x39\xb2\x23\xfe\x8d\x0a\x0e\x5c\x4f\x27\xea\xd9\x08\x3c\x75\x6c\xc2", 20);
// The timestamp is in UTC with a Z suffix, so it prints back unchanged; a +02:00 text for the same
// instant prints the same way.
const std::string kT = "2021-05-05T12:00:00Z";

// The fields of a pool description, in order, each already encoded.
const std::vector<std::pair<std::string, std::string>> kInfoFields{
    {"token0", bin(kUsdcBytes)},      {"token1", bin(kWethBytes)},      {"token0_symbol", str("USDC")},
    {"token1_symbol", str("WETH")},   {"token0_decimals", u(6)},        {"token1_decimals", u(18)},
    {"created_at_timestamp", str(kT)}, {"created_at_block", u(12370624)}, {"fee_tier", str("0.3")},
    {"tick_spacing", u(60)}};
// Expected output for info_array(): addresses as 0x-prefixed lowercase hex, the fee tier as a
// quoted text, integers bare, and fields in declaration order.
const std::string kInfoShown =
    "ok {\"token0\":\"" + kUsdc +
    "\",\"token1\":\"0xc02aaa39b223fe8d0a0e5c4f27ead9083c756cc2\",\"token0_symbol\":\"USDC\",\"token1_symbol\":\"WETH\","
    "\"token0_decimals\":6,\"token1_decimals\":18,\"created_at_timestamp\":\"2021-05-05T12:00:00Z\","
    "\"created_at_block\":12370624,\"fee_tier\":\"0.3\",\"tick_spacing\":60}";

// The positional form with `key`'s element replaced (or, with `keep` false, left out).
std::string info_array(const std::string& key = "", const std::string& value = "", bool keep = true) {
    std::string body;
    // Counts only the elements actually written, so the header matches the body. For example,
    // info_array("tick_spacing", "", false) gives arr(9) and nine fields, which the reader reports
    // as "invalid length 9".
    std::size_t n = 0;
    for (const auto& [k, v] : kInfoFields) {
        if (k == key && !keep) continue;
        // With the default empty key no field name matches, so info_array() is the unchanged
        // ten-field row.
        body += k == key ? value : v;
        ++n;
    }
    return arr(n) + body;
}
// The named form: the entries in order, `extra` appended.
std::string info_map(std::vector<std::pair<std::string, std::string>> entries,
                     const std::vector<std::pair<std::string, std::string>>& extra = {}) {
    // The entries are taken by value so the extras can be appended without touching the caller's
    // vector. The map header then counts both lists.
    entries.insert(entries.end(), extra.begin(), extra.end());
    std::string out = map(entries.size());
    // Keys and values are already encoded, so plain concatenation forms the body. Order is kept
    // exactly, so the duplicate-key and reversed-order cases reach the reader as written.
    for (const auto& [k, v] : entries) out += k + v;
    return out;
}
// Turns the field list into map entries by encoding each name with str(). Naming a field in `drop`
// leaves it out, which gives the missing-field cases.
std::vector<std::pair<std::string, std::string>> named(const std::vector<std::pair<std::string, std::string>>& fields,
                                                       const std::string& drop = "") {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& [k, v] : fields)
        if (k != drop) out.emplace_back(str(k), v);
    return out;
}
// Edits kInfoShown in place of a real decode. For key "tick_spacing" and value "-60", the span is
// the 60 before the closing brace. For "fee_tier", the value begins with a quote, so the span runs
// through the closing quote of "0.3" up to the next comma, and the quotes are replaced too.
std::string info_shown(const std::string& key, const std::string& value) {
    std::string s = kInfoShown;
    const std::string at = "\"" + key + "\":";
    const auto start = s.find(at) + at.size();
    // start[s.data()] is s.data()[start]. When the old value is quoted, the search for a comma or
    // brace starts after its closing quote, so a comma inside a text cannot end the span early.
    const auto end = s.find_first_of(",}", start[s.data()] == '"' ? s.find('"', start + 1) : start);
    return s.replace(start, end - start, value);
}

// The six fields of a calls row. The data field is a two-entry map of texts; its recipient is hex
// without 0x and prints back as a plain text, not as an address.
const std::vector<std::pair<std::string, std::string>> kCallFields{
    {"timestamp", str(kT)}, {"block_number", u(19000000)}, {"trace_index", u(3)},
    {"call_name", str("mint")}, {"from", bin(kUsdcBytes)}, {"data", map(2) + str("amount") + str("1000") + str("recipient") + str(kUsdc.substr(2))}};
// Always writes six elements, because `value` only replaces a field. Rows of the wrong length are
// built by hand in the tests.
std::string call_array(const std::string& key = "", const std::string& value = "") {
    std::string out = arr(6);
    for (const auto& [k, v] : kCallFields) out += k == key ? value : v;
    return out;
}
const std::string kCallShown = "{\"timestamp\":\"2021-05-05T12:00:00Z\",\"block_number\":19000000,\"trace_index\":3,"
                               "\"call_name\":\"mint\",\"from\":\"" + kUsdc + "\",\"data\":{\"amount\":\"1000\",\"recipient\":\"" +
                               kUsdc.substr(2) + "\"}}";
std::string call_shown(const std::string& data) {
    std::string s = kCallShown;
    // Replaces everything between "data": and the final character, the outer closing brace. For
    // example, call_shown("{}") turns the data object into {} and keeps the row's closing brace.
    return s.replace(s.find("\"data\":") + 7, s.size() - 1 - (s.find("\"data\":") + 7), data);
}

// One decoding case: the query kind, the raw MessagePack bytes, and the exact text
// test::query(...).msgpack must return.
struct Case {
    const char* query;
    std::string payload;
    std::string expected;
};

// Runs every case and never stops at the first failure. A mismatch prints the query and the
// payload in hex.
void check(const std::vector<Case>& cases) {
    for (const Case& c : cases)
        EXPECT_EQ(test::query(c.query).msgpack(c.payload), c.expected) << c.query << ": " << hex(c.payload);
}

// Empty input fails while reading the first marker. A nil is "ok null" for single-result kinds but
// a type error for list kinds. Bytes after the first complete value are ignored, as the "garbage"
// suffixes show.
TEST(LedraRowMsgpack, PayloadsAndRowForms) {
    const std::string info = info_array();
    // The same ten fields in reverse order. The named form must print exactly kInfoShown, so field
    // order in a map does not matter.
    auto reversed = named(kInfoFields);
    std::reverse(reversed.begin(), reversed.end());
    // Every name except token0 and token1 is camelCase, which the reader does not match.
    // token0_symbol is optional and token1_symbol may be absent too, so the first required field
    // it reports missing is token0_decimals.
    std::vector<std::pair<std::string, std::string>> camel;
    // token0 and token1 are spelled alike in both.
    camel.emplace_back(str("token0"), bin(kUsdcBytes));
    camel.emplace_back(str("token1"), bin(kWethBytes));
    for (const char* k : {"token0Symbol", "token1Symbol", "token0Decimals", "token1Decimals", "createdAtTimestamp",
                          "createdAtBlock", "feeTier", "tickSpacing"})
        camel.emplace_back(str(k), u(1));
    // token1_symbol is supplied under the integer key 3, its position in the row. The extra key
    // u(10) lies past the ten fields, and it and its map value are skipped without error.
    auto by_number = named(kInfoFields, "token1_symbol");
    by_number.emplace_back(u(3), str("WETH"));
    std::string deep = "";
    // 1100 nested one-element arrays around a nil, stored as an unknown field, trip the reader's
    // depth limit. The deep.substr(100) case drops bytes from the front, leaving a shallower nest
    // that is skipped.
    for (int i = 0; i < 1100; ++i) deep += arr(1);
    deep += nil();
    // A binary where a list is expected is read as a sequence of its byte values: bin("\x07")
    // fails on integer 7, and an empty binary is an empty list. Too few array elements report
    // "invalid length", too many report "array had incorrect length". Marker 0xc1 is reserved in
    // MessagePack. 0xd4 is fixext 1 and reads as a newtype struct. 0xdd is array 32, here claiming
    // 4294967295 rows while holding one. The key u(0) names token0 again and is refused as a
    // duplicate, while a signed-marked i8(3) key is not accepted as a field identifier.
    check({
        {"uniswap_v3_pool_info", "", "IO error while reading marker: failed to fill whole buffer"},
        {"uniswap_v3_pool_calls", "", "IO error while reading marker: failed to fill whole buffer"},
        {"uniswap_v3_pool_info", nil(), "ok null"},
        {"uniswap_v3_pool_slot0_data", nil(), "ok null"},
        {"uniswap_v3_pool_exchange_rate", nil(), "ok null"},
        {"token_info", nil() + "garbage", "ok null"},
        {"uniswap_v3_pool_calls", nil(), "invalid type: unit value, expected a sequence"},
        {"blocks_from_interval", nil(), "invalid type: unit value, expected a sequence"},
        {"uniswap_v3_pool_calls", arr(0) + "garbage", "ok []"},
        {"uniswap_v3_pool_exchange_rate", arr(0), "ok []"},
        {"uniswap_v3_pool_calls", map(0), "invalid type: map, expected a sequence"},
        {"uniswap_v3_pool_calls", byte(0xc1), "wrong msgpack marker Reserved"},
        {"uniswap_v3_pool_calls", bin("\x07"), "invalid type: integer `7`, expected struct UniswapV3PoolCallsRowData"},
        {"uniswap_v3_pool_calls", bin(""), "ok []"},
        {"blocks_from_interval", bin(""), "ok []"},
        {"uniswap_v3_pool_info", info, kInfoShown},
        {"uniswap_v3_pool_info", info_array("tick_spacing", "", false),
         "invalid length 9, expected struct UniswapV3PoolInfo with 10 elements"},
        {"uniswap_v3_pool_info", arr(11) + info.substr(1) + u(1), "array had incorrect length, expected 10"},
        {"uniswap_v3_pool_info", arr(2) + bin(kUsdcBytes) + bin(kWethBytes),
         "invalid length 2, expected struct UniswapV3PoolInfo with 10 elements"},
        {"uniswap_v3_pool_info", info_map(reversed), kInfoShown},
        {"uniswap_v3_pool_info", info_map(named(kInfoFields, "token0_symbol")), info_shown("token0_symbol", "null")},
        {"uniswap_v3_pool_info", info_map(named(kInfoFields, "fee_tier")), "missing field `fee_tier`"},
        {"uniswap_v3_pool_info", info_map(camel), "missing field `token0_decimals`"},
        {"uniswap_v3_pool_info", info_map(by_number, {{u(10), map(1) + str("x") + u(1)}}), kInfoShown},
        {"uniswap_v3_pool_info", info_map({{mp::i8(3), str("WETH")}}), "invalid type: integer `3`, expected field identifier"},
        {"uniswap_v3_pool_info", info_map({{nil(), nil()}}), "invalid type: unit value, expected field identifier"},
        {"uniswap_v3_pool_info", info_map({{arr(0), nil()}}), "invalid type: sequence, expected field identifier"},
        {"uniswap_v3_pool_info", info_map({{str("token0"), bin(kUsdcBytes)}, {u(0), bin(kUsdcBytes)}}), "duplicate field `token0`"},
        {"uniswap_v3_pool_info", info_map(named(kInfoFields), {{str("extra"), deep}}), "depth limit exceeded"},
        {"uniswap_v3_pool_info", info_map(named(kInfoFields), {{str("extra"), deep.substr(100)}}), kInfoShown},
        {"uniswap_v3_pool_info", str("x"), "invalid type: string \"x\", expected struct UniswapV3PoolInfo"},
        {"uniswap_v3_pool_info", byte(0xd4) + "\x01\x02", "invalid type: newtype struct, expected struct UniswapV3PoolInfo"},
        {"uniswap_v3_token_pair_pools", arr(1) + bin(std::string(20, '\x01')),
         "invalid type: integer `1`, expected 20 bytes, represented as a hex string of length 40, an array of u8, or raw bytes"},
        {"uniswap_v3_token_pair_pools", arr(1) + bin(""),
         "invalid length 0, expected struct UniswapV3TokenPairPoolsRowData with 13 elements"},
        {"uniswap_v3_pool_liquidity_positions", arr(1) + bin("\x05"), "invalid type: integer `5`, expected option"},
        {"compound_v2_market_list", arr(1) + bin("c"), "invalid type: integer `99`, expected option"},
        {"blocks_from_interval", arr(1) + bin("\x05\x07"),
         "invalid type: integer `7`, expected an RFC 3339 formatted date and time string"},
        {"blocks_from_interval", arr(1) + bin("\x05"), "invalid length 1, expected struct BlockInfo with 2 elements"},
        {"blocks_from_interval", arr(1) + arr(0), "invalid length 0, expected struct BlockInfo with 2 elements"},
        {"blocks_from_interval", arr(1) + arr(3) + u(5) + str(kT) + u(0), "array had incorrect length, expected 2"},
        {"uniswap_v3_pool_calls", arr(1) + bin(""), "invalid length 0, expected struct UniswapV3PoolCallsRowData with 6 elements"},
        // A count larger than the rows present runs out of input; nothing large is reserved first.
        {"uniswap_v3_pool_calls", byte(0xdd) + mp::be(4294967295u, 4) + call_array(),
         "IO error while reading marker: failed to fill whole buffer"},
        {"uniswap_v3_pool_calls", arr(1) + call_array(), "ok [" + kCallShown + "]"},
    });
}

TEST(LedraRowMsgpack, ValueKinds) {
    // The unchanged row; only the truncation cases below use it.
    const std::string info = info_array();
    std::string addr_elements;
    // Each address byte becomes its own integer element, giving the array-of-u8 form of an
    // address.
    for (unsigned char c : kUsdcBytes) addr_elements += u(c);
    const std::string addr_array = arr(20) + addr_elements;
    // Drops the encoding of the last element, u(0x48), leaving nineteen byte values under arr(19).
    const std::string addr_19 = arr(19) + addr_elements.substr(0, addr_elements.size() - u(0x48).size());
    // Addresses accept raw bytes, hex text with or without a lowercase 0x, or a byte array; an
    // uppercase 0X makes the text the wrong length. Block numbers differ by row kind: the info row
    // saturates -5 to 0 and refuses a text by its marker, while the calls row rejects -5 as u64.
    // Marker 0xd0 is int8, and byte 0xc4 is 196 - 256 = -60. Decimals print a float's exact binary
    // value, so 0.1 becomes the long text shown. Texts accept a binary only when it holds valid
    // UTF-8. In the second cut-short case, the 0xce marker is found after the timestamp's Z;
    // keeping three bytes from there leaves the marker and two of its four bytes. In data maps,
    // keys print sorted, the later of a duplicate key wins, and a NaN prints as null.
    check({
        // Addresses: 20 bytes, a text with or without 0x, or 20 byte values.
        {"uniswap_v3_pool_info", info_array("token0", str(kUsdc)), kInfoShown},
        {"uniswap_v3_pool_info", info_array("token0", str(kUsdc.substr(2))), kInfoShown},
        {"uniswap_v3_pool_info", info_array("token0", addr_array), kInfoShown},
        {"uniswap_v3_pool_info", info_array("token0", bin(kUsdcBytes.substr(1))), "could not convert slice to array"},
        {"uniswap_v3_pool_info", info_array("token0", addr_19), "invalid length 19, expected exactly 20 bytes"},
        {"uniswap_v3_pool_info", info_array("token0", str("0X" + kUsdc.substr(2))), "invalid string length"},
        {"uniswap_v3_pool_info", info_array("token0", str(kUsdc.substr(1))), "odd number of digits"},
        {"uniswap_v3_pool_info", info_array("token0", nil()),
         "invalid type: unit value, expected 20 bytes, represented as a hex string of length 40, an array of u8, or raw bytes"},
        // Block numbers.
        {"uniswap_v3_pool_info", info_array("created_at_block", mp::i8(-5)), info_shown("created_at_block", "0")},
        {"uniswap_v3_pool_info", info_array("created_at_block", mp::f64(7.0)),
         "invalid type: floating point `7.0`, expected integer with support for saturating semantics"},
        {"uniswap_v3_pool_info", info_array("created_at_block", str("7")), "wrong msgpack marker FixStr(1)"},
        {"uniswap_v3_pool_calls", arr(1) + call_array("block_number", mp::i8(-5)), "invalid value: integer `-5`, expected u64"},
        {"uniswap_v3_pool_calls", arr(1) + call_array("trace_index", u(4294967296)),
         "invalid value: integer `4294967296`, expected u32"},
        // Integers of every width, from every integer marker.
        {"uniswap_v3_pool_info", info_array("token0_decimals", byte(0xcd) + mp::be(256, 2)), "invalid value: integer `256`, expected u8"},
        {"uniswap_v3_pool_info", info_array("token0_decimals", byte(0xcf) + mp::be(6, 8)), kInfoShown},
        {"uniswap_v3_pool_info", info_array("token0_decimals", byte(0xd2) + mp::be(6, 4)), kInfoShown},
        {"uniswap_v3_pool_info", info_array("token0_decimals", str("18")), "wrong msgpack marker FixStr(2)"},
        {"uniswap_v3_pool_info", info_array("token0_decimals", mp::boolean(true)), "invalid type: boolean `true`, expected u8"},
        {"uniswap_v3_pool_info", info_array("tick_spacing", u(9223372036854775808ull)),
         "invalid value: integer `9223372036854775808`, expected i64"},
        {"uniswap_v3_pool_info", info_array("tick_spacing", byte(0xd0) + "\xc4"), info_shown("tick_spacing", "-60")},
        // Decimals: texts, integers exactly, floats as their exact value.
        {"uniswap_v3_pool_info", info_array("fee_tier", u(3)), info_shown("fee_tier", "\"3\"")},
        {"uniswap_v3_pool_info", info_array("fee_tier", mp::f64(500.0)), info_shown("fee_tier", "\"500\"")},
        {"uniswap_v3_pool_info", info_array("fee_tier", mp::f64(0.1)),
         info_shown("fee_tier", "\"0.1000000000000000055511151231257827021181583404541015625\"")},
        {"uniswap_v3_pool_info", info_array("fee_tier", nil()), "invalid type: unit value, expected a number or formatted decimal string"},
        {"uniswap_v3_pool_info", info_array("fee_tier", str("abc")), "invalid digit found in string"},
        {"uniswap_v3_pool_info", info_array("fee_tier", mp::f64(std::nan(""))), "NaN"},
        {"uniswap_v3_pool_info", info_array("fee_tier", mp::f64(INFINITY)), "Infinite"},
        {"uniswap_v3_pool_info", info_array("fee_tier", bin("1")), "invalid type: byte array, expected a number or formatted decimal string"},
        // Texts: valid UTF-8 in a text or a binary.
        {"uniswap_v3_pool_info", info_array("token0_symbol", bin("USDC")), kInfoShown},
        {"uniswap_v3_pool_info", info_array("token0_symbol", nil()), info_shown("token0_symbol", "null")},
        {"uniswap_v3_pool_info", info_array("token0_symbol", bin("\xff")), "invalid value: byte array, expected a string"},
        {"uniswap_v3_pool_info", info_array("token0_symbol", str("\xff")),
         "string found to be invalid utf8: invalid utf-8 sequence of 1 bytes from index 0"},
        {"uniswap_v3_pool_info", info_array("token0_symbol", u(5)), "invalid type: integer `5`, expected a string"},
        {"uniswap_v3_pool_calls", arr(1) + call_array("call_name", nil()), "invalid type: unit value, expected a string"},
        // Timestamps.
        {"uniswap_v3_pool_info", info_array("created_at_timestamp", str("2021-05-05T14:00:00+02:00")), kInfoShown},
        {"uniswap_v3_pool_info", info_array("created_at_timestamp", str("2021-05-05")), "premature end of input"},
        {"uniswap_v3_pool_info", info_array("created_at_timestamp", u(5)),
         "invalid type: integer `5`, expected an RFC 3339 formatted date and time string"},
        {"uniswap_v3_pool_info", info_array("created_at_timestamp", bin(kT)),
         "invalid type: byte array, expected an RFC 3339 formatted date and time string"},
        // Cut short.
        {"uniswap_v3_pool_info", info.substr(0, info.find("USDC") + 2), "IO error while reading data: unexpected end of file"},
        {"uniswap_v3_pool_info", info_array("created_at_block", byte(0xce) + std::string(4, '\0')).substr(0, info.find("\xce", info.find("Z")) + 3),
         "IO error while reading data: failed to fill whole buffer"},
        // JSON objects.
        {"uniswap_v3_pool_calls", arr(1) + call_array("data", nil()), "ok [" + call_shown("{}") + "]"},
        {"uniswap_v3_pool_calls", arr(1) + call_array("data", map(3) + str("b") + u(1) + str("a") + u(2) + str("b") + u(3)),
         "ok [" + call_shown("{\"a\":2,\"b\":3}") + "]"},
        {"uniswap_v3_pool_calls",
         arr(1) + call_array("data", map(3) + str("f") + mp::f64(std::nan("")) + str("i") + mp::i8(5) + str("n") + mp::i64(-5)),
         "ok [" + call_shown("{\"f\":null,\"i\":5,\"n\":-5}") + "]"},
        {"uniswap_v3_pool_calls", arr(1) + call_array("data", map(1) + str("b") + bin("x")),
         "invalid type: byte array, expected any valid JSON value"},
        {"uniswap_v3_pool_calls", arr(1) + call_array("data", map(1) + str("b") + byte(0xd4) + "\x01\x02"),
         "invalid type: newtype struct, expected any valid JSON value"},
        {"uniswap_v3_pool_calls", arr(1) + call_array("data", map(1) + str("x") + map(1) + u(7) + u(1)),
         "invalid type: integer `7`, expected a string key"},
        {"uniswap_v3_pool_calls", arr(1) + call_array("data", map(1) + str("x") + map(2) + str("k") + u(1) + u(7) + u(1)),
         "invalid type: integer `7`, expected a string"},
        {"uniswap_v3_pool_calls", arr(1) + call_array("data", map(1) + u(7) + u(1)), "invalid type: integer `7`, expected a string"},
        {"uniswap_v3_pool_calls", arr(1) + call_array("data", map(1) + bin("\xff") + u(1)), "invalid value: byte array, expected a string"},
        {"uniswap_v3_pool_calls", arr(1) + call_array("data", arr(0)), "invalid type: sequence, expected a map"},
        {"uniswap_v3_pool_calls", arr(1) + call_array("data", str("x")), "invalid type: string \"x\", expected a map"},
    });
}

TEST(LedraRowMsgpack, TokenBlockAndCompoundRows) {
    // The named form with name and symbol left out; both print as null, while address and decimals
    // are required, as the map(0) case shows.
    const std::string token_map = map(3) + str("address") + bin(kUsdcBytes) + str("decimals") + u(6) + str("verified") + mp::boolean(false);
    // The output puts address, name, symbol, decimals and verified in that order, whatever order
    // the input used.
    const std::string token_shown =
        "ok {\"address\":\"" + kUsdc + "\",\"name\":null,\"symbol\":null,\"decimals\":6,\"verified\":false}";
    const std::string t = str("2024-01-02T03:04:05Z");
    // A three-element borrow-index row with the third element left for each case to append.
    const std::string borrow = arr(3) + t + u(12345);
    // The positional token row accepts a hex-text address. Block rows read integer keys as
    // positions: key 1 is the timestamp, key 0 the number, and the number still prints first.
    // Integer decimals print as texts, so u(1) becomes "1". A 256-bit value needs exactly 32
    // big-endian bytes and prints as minimal hex, so 31 zeros then 1 gives 0x1. A signed big
    // integer is [sign, digits]: 0xff is the negative fixint -1, and a binary digit list reads as
    // its byte values. With arr(1) + u(2), the sign is checked before the missing second element,
    // so the sign error wins.
    check({
        {"token_info", token_map, token_shown},
        {"token_info", arr(5) + str(kUsdc) + nil() + str("ABC") + u(18) + mp::boolean(true),
         "ok {\"address\":\"" + kUsdc + "\",\"name\":null,\"symbol\":\"ABC\",\"decimals\":18,\"verified\":true}"},
        {"token_info", map(0), "missing field `address`"},
        {"token_info", map(2) + str("name") + nil() + str("name") + str("x"), "duplicate field `name`"},
        {"token_info", map(2) + str("address") + bin(kUsdcBytes) + str("verified") + u(1),
         "invalid type: integer `1`, expected a boolean"},
        {"token_info", arr(6) + bin(kUsdcBytes) + nil() + nil() + u(6) + mp::boolean(true) + nil(), "array had incorrect length, expected 5"},
        {"blocks_from_interval", arr(1) + map(2) + u(1) + t + u(0) + u(19000000),
         "ok [{\"number\":19000000,\"timestamp\":\"2024-01-02T03:04:05Z\"}]"},
        {"blocks_from_interval", arr(1) + arr(2) + mp::i8(-1) + t, "invalid value: integer `-1`, expected u64"},
        {"blocks_from_interval", arr(1) + map(2) + str("Number") + u(5) + str("timestamp") + t, "missing field `number`"},
        {"compound_v2_globals", arr(1) + arr(3) + t + u(1) + mp::f64(0.5),
         "ok [{\"timestamp\":\"2024-01-02T03:04:05Z\",\"close_factor\":\"1\",\"liquidation_incentive\":\"0.5\"}]"},
        {"compound_v2_globals", arr(1) + arr(3) + t + nil() + u(1),
         "invalid type: unit value, expected a number or formatted decimal string"},
        // 256-bit values: 32 bytes.
        {"compound_v2_market_calls", arr(1) + arr(8) + str("mint") + t + u(1) + u(0) + bin(kUsdcBytes) + bin(kWethBytes) + nil() +
                                         bin(std::string(31, '\0') + "\x01"),
         "ok [{\"call_name\":\"mint\",\"timestamp\":\"2024-01-02T03:04:05Z\",\"block_number\":1,\"trace_index\":0,\"from\":\"" + kUsdc +
             "\",\"market_address\":\"0xc02aaa39b223fe8d0a0e5c4f27ead9083c756cc2\",\"data\":{},\"value\":\"0x1\"}]"},
        {"compound_v2_market_calls", arr(1) + arr(8) + str("mint") + t + u(1) + u(0) + bin(kUsdcBytes) + bin(kWethBytes) + nil() +
                                         bin(std::string(31, '\0')),
         "invalid length 31, expected 256 bits of binary data in big endian order"},
        {"compound_v2_market_calls", arr(1) + arr(8) + str("mint") + t + u(1) + u(0) + bin(kUsdcBytes) + bin(kWethBytes) + nil() +
                                         u(1000),
         "invalid type: integer `1000`, expected 256 bits of binary data in big endian order"},
        {"compound_v2_market_calls", arr(1) + arr(7) + str("mint") + t + u(1) + u(0) + bin(kUsdcBytes) + bin(kWethBytes) + nil(),
         "invalid length 7, expected struct CompoundV2MarketCallsRowData with 8 elements"},
        {"compound_v2_market_calls", arr(1) + bin("m"), "invalid type: integer `109`, expected a string"},
        // Signed big integers.
        {"compound_v2_market_borrow_index", borrow + arr(2) + u(1) + arr(2) + u(0) + u(1),
         "ok {\"timestamp\":\"2024-01-02T03:04:05Z\",\"block_number\":12345,\"borrow_index\":[1,[0,1]]}"},
        {"compound_v2_market_borrow_index", borrow + arr(2) + u(1) + bin("\x01\x02"),
         "ok {\"timestamp\":\"2024-01-02T03:04:05Z\",\"block_number\":12345,\"borrow_index\":[1,[1,2]]}"},
        {"compound_v2_market_borrow_index", borrow + arr(2) + byte(0xff) + arr(1) + u(5),
         "ok {\"timestamp\":\"2024-01-02T03:04:05Z\",\"block_number\":12345,\"borrow_index\":[-1,[5]]}"},
        {"compound_v2_market_borrow_index", borrow + arr(2) + u(2) + arr(1) + u(5), "invalid value: integer `2`, expected a sign of -1, 0, or 1"},
        {"compound_v2_market_borrow_index", borrow + arr(1) + u(1), "invalid length 1, expected a tuple of size 2"},
        {"compound_v2_market_borrow_index", borrow + arr(1) + u(2), "invalid value: integer `2`, expected a sign of -1, 0, or 1"},
        {"compound_v2_market_borrow_index", borrow + arr(3) + u(1) + arr(1) + u(5) + u(0), "array had incorrect length, expected 2"},
        {"compound_v2_market_borrow_index", borrow + map(0), "invalid type: map, expected a tuple of size 2"},
        {"compound_v2_market_borrow_index", borrow + arr(2) + u(1) + str("5"),
         "invalid type: string \"5\", expected a sequence of unsigned 32-bit numbers"},
        {"compound_v2_market_borrow_index", borrow + arr(2) + u(1) + arr(1) + u(4294967296), "invalid value: integer `4294967296`, expected u32"},
        {"compound_v2_market_borrow_index", arr(3) + t + str("7"), "wrong msgpack marker FixStr(1)"},
        {"compound_v2_market_borrow_index", arr(2) + t + u(1), "invalid length 2, expected struct CompoundV2MarketBorrowIndex with 3 elements"},
    });
}

TEST(LedraRowMsgpack, SnapshotRows) {
    // Builds a 23-element snapshot row by default, written with an array 16 header. The count of
    // trailing nils moves the total, so 6 gives 22 and 8 gives 24.
    auto snapshot = [](const std::string& cash, std::size_t optional_nils = 7) {
        // The +02:00 timestamp and the event block number -1 test normalisation: shown() expects
        // 10:00:00Z and an event block number of 0.
        std::string out = mp::arr16(16 + optional_nils) + str("2021-06-01T12:00:00+02:00") + mp::i8(-1) + u(137) + u(18);
        // Twelve decimal fields, all the text "1" except index 2, which is cash and takes the
        // value under test.
        for (int i = 0; i < 12; ++i) out += i == 2 ? cash : str("1");
        for (std::size_t i = 0; i < optional_nils; ++i) out += nil();
        return out;
    };
    // Builds the expected JSON to match snapshot(), with cash as given and every optional field
    // null.
    auto shown = [](const std::string& cash) {
        std::string out = "ok {\"timestamp\":\"2021-06-01T10:00:00Z\",\"event_block_number\":0,\"event_index\":137,\"underlying_decimals\":18";
        for (const char* k : {"underlying_price_eth", "underlying_price_usd", "cash", "exchange_rate", "collateral_factor",
                              "reserve_factor", "reserves", "total_supply", "borrow_rate", "total_borrow", "supply_rate",
                              "utilization"})
            out += std::string(",\"") + k + "\":" + (std::string(k) == "cash" ? cash : "\"1\"");
        for (const char* k : {"multiplier", "base_rate", "multiplier_per_block", "jump_multiplier_per_block",
                              "blocks_per_year", "kink", "base_rate_per_block"})
            out += std::string(",\"") + k + "\":null";
        return out + "}";
    };
    // In the named form, a uint16-marked key 6 is the seventh field, cash. Its nil is refused as a
    // decimal, so the key is read by value whatever its width. Key 23 lies past the last field and
    // is ignored, leaving timestamp missing.
    check({
        {"compound_v2_market_snapshot", snapshot(str("0.02")), shown("\"0.02\"")},
        {"compound_v2_market_snapshot", snapshot(mp::f64(0.5)), shown("\"0.5\"")},
        {"compound_v2_market_snapshot", snapshot(u(5)), shown("\"5\"")},
        {"compound_v2_market_snapshot", snapshot(str("1"), 6), "invalid length 22, expected struct CompoundV2MarketSnapshot with 23 elements"},
        {"compound_v2_market_snapshot", snapshot(str("1"), 8), "array had incorrect length, expected 23"},
        {"compound_v2_market_snapshot", str("x"), "invalid type: string \"x\", expected struct CompoundV2MarketSnapshot"},
        {"compound_v2_market_snapshot", map(2) + str("kink") + nil() + str("kink") + nil(), "duplicate field `kink`"},
        {"compound_v2_market_snapshot", map(1) + byte(0xcd) + mp::be(6, 2) + nil(),
         "invalid type: unit value, expected a number or formatted decimal string"},
        {"compound_v2_market_snapshot", map(1) + u(23) + nil(), "missing field `timestamp`"},
    });
}

// The bytes written for the cache: positional rows, shortest forms.
TEST(LedraRowMsgpack, WrittenBytes) {
    // A default pool-info result is written as a single nil, and an empty list as a zero-element
    // fixarray (0x90).
    EXPECT_EQ(hex(*to_cache_msgpack(UniswapV3PoolInfoResult())), "c0");
    EXPECT_EQ(hex(*to_cache_msgpack(UniswapV3PoolCallsResult())), "90");
    EXPECT_EQ(hex(*to_cache_msgpack(UniswapV3PoolExchangeRateResult(orv::MappedVector<UniswapV3PoolExchangeRateRowData>{}))), "90");

    // Decoding info_array() and writing it again must give the very same bytes, so the writer uses
    // the same shortest forms the test encoders do.
    auto info = read_result_from_msgpack<UniswapV3PoolInfoResult>(info_array());
    ASSERT_TRUE(info && *info);
    EXPECT_EQ(*to_cache_msgpack(*info), info_array());
    // 0x9a is a fixarray of ten elements, and 0xc4 0x14 starts a bin 8 of twenty bytes for token0.
    EXPECT_EQ(hex(*to_cache_msgpack(*info)).substr(0, 6), "9ac414");
    (*info)->token0_symbol.reset();
    (*info)->created_at_block = 4294967296;
    (*info)->tick_spacing = -200;
    // After the edits, the nil symbol sits right before the "WETH" fixstr. 4294967296 no longer
    // fits uint32 and takes uint64 (0xcf). -200 is below the int8 range and takes int16 (0xd1
    // ff38).
    const std::string packed = *to_cache_msgpack(**info);
    EXPECT_NE(hex(packed).find("c0a4" + hex("WETH")), std::string::npos);
    EXPECT_NE(hex(packed).find("cf0000000100000000a3" + hex("0.3") + "d1ff38"), std::string::npos);

    // Every row's header is one fixarray byte; a NaN stays a float 64.
    UniswapV3PoolExchangeRateRowData rate{UtcTime::from_civil(2021, 5, 5, 12, 0, 0), 300, std::nan("")};
    // Byte 0 is a fixarray of three. Bytes 1 to 21 are the 20-character timestamp with its
    // one-byte header. Offset 22 holds uint16 300 (cd 012c), and offset 25 the float 64 marker.
    const std::string rate_bytes = *to_cache_msgpack(rate);
    EXPECT_EQ(hex(rate_bytes.substr(0, 1)), "93");
    EXPECT_EQ(hex(rate_bytes.substr(22, 3)), "cd012c");
    EXPECT_EQ(hex(rate_bytes.substr(25, 1)), "cb");
    // Reading the row back keeps the NaN as a NaN, not null or an error.
    auto back = read_result_from_msgpack<UniswapV3PoolExchangeRateRowData>(rate_bytes);
    ASSERT_TRUE(back);
    EXPECT_TRUE(std::isnan(back->exchange_rate));
    // Default rows give their field counts as fixarray headers: 6, 4, 13 and 8 (whose first field
    // is written as nil), and 5 for TokenInfo. The 23-field snapshot needs array 16, dc 0017.
    EXPECT_EQ(hex(to_cache_msgpack(UniswapV3PoolCallsRowData())->substr(0, 1)), "96");
    EXPECT_EQ(hex(to_cache_msgpack(UniswapV3PoolSlot0Data())->substr(0, 1)), "94");
    EXPECT_EQ(hex(to_cache_msgpack(UniswapV3TokenPairPoolsRowData())->substr(0, 1)), "9d");
    EXPECT_EQ(hex(to_cache_msgpack(UniswapV3PoolTokenidsRowData())->substr(0, 2)), "98c0");
    EXPECT_EQ(hex(to_cache_msgpack(CompoundV2MarketSnapshot())->substr(0, 3)), "dc0017");
    EXPECT_EQ(hex(to_cache_msgpack(TokenInfo())->substr(0, 1)), "95");

    // Lists: fixarray up to 15 rows, array 16 beyond.
    EXPECT_EQ(hex(to_cache_msgpack(BlocksFromIntervalResult(15))->substr(0, 1)), "9f");
    // Sixteen rows exceed fixarray's 15, so the list header becomes array 16 (dc 0010).
    EXPECT_EQ(hex(to_cache_msgpack(BlocksFromIntervalResult(16))->substr(0, 3)), "dc0010");
    const BlocksFromIntervalResult one{{17000000, UtcTime::from_civil(2023, 4, 8, 20, 56, 47)}};
    // One block is 91 (list of one), 92 (row of two), uint32 17000000 (ce 01036640), then the
    // timestamp as a 20-byte fixstr (b4).
    EXPECT_EQ(hex(*to_cache_msgpack(one)), "9192ce01036640b4" + hex("2023-04-08T20:56:47Z"));

    // The optional second field is left empty so it is written as nil. The market address is then
    // set to twenty 0xab bytes, which makes it easy to find in the hex.
    CompoundV2MarketListRowData market{"cXYZ", std::nullopt, sim::EthAddr(sim::EthAddr::Bytes{}), sim::EthAddr(sim::EthAddr::Bytes{})};
    market.market_address = sim::EthAddr([] {
        sim::EthAddr::Bytes b;
        b.fill(0xab);
        return b;
    }());
    std::string ab;
    for (int i = 0; i < 20; ++i) ab += "ab";
    // Expected bytes: list of one, row of four, fixstr "cXYZ", nil, and two 20-byte bins: the 0xab
    // address, then the all-zero one.
    EXPECT_EQ(hex(*to_cache_msgpack(CompoundV2MarketListResult{market})),
              "9194a46358595ac0c414" + ab + "c414" + std::string(40, '0'));
}

}  // namespace
}  // namespace orv::ledra
