// Cached results read back from JSON text: what each row accepts and the exact text of every
// refusal, with its position in the payload; and the written texts themselves.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "records_test_util.hpp"

namespace orv::ledra {
namespace {

using test::Obj;
using test::rows_of;
using test::q;

// Forty lowercase hex digits after 0x. Addresses given in upper case or without the prefix are
// expected to read back as exactly this text, so the lowercase form is the one written.
const std::string kUsdc = "0xa0b86991c6218b36c1d19d4a2e9eb0ce3606eb48";
const std::string kWeth = "0xc02aaa39b223fe8d0a0e5c4f27ead9083c756cc2";
// A timestamp with no fractional second. The written form leaves the fraction out when it is zero,
// so rows holding this value read back to the same text.
const std::string kTime = q("2021-05-05T12:00:00Z");

// Member values are raw JSON texts in the row's field order, ten of them, so the array form has
// the ten elements the length errors count. Each value is already in its written form, so a
// successful read gives back `kPoolInfo.text()` unchanged.
const Obj kPoolInfo{{{"token0", q(kUsdc)},
                     {"token1", q(kWeth)},
                     {"token0_symbol", "\"USDC\""},
                     {"token1_symbol", "\"WETH\""},
                     {"token0_decimals", "6"},
                     {"token1_decimals", "18"},
                     {"created_at_timestamp", kTime},
                     {"created_at_block", "12370624"},
                     {"fee_tier", "\"0.3\""},
                     {"tick_spacing", "60"}}};
// A call row. Its query reads only a list, so tests wrap it in brackets; `data` is a JSON object,
// and nesting inside it counts toward the depth limit.
const Obj kCall{{{"timestamp", kTime},
                 {"block_number", "12370700"},
                 {"trace_index", "3"},
                 {"call_name", "\"swap\""},
                 {"from", q(kUsdc)},
                 {"data", "{}"}}};
// `sqrt_price_ratio_x96` is written as 32-bit digits, least significant first, so [0,1] is 2^32.
// Its top digit is non-zero, so it reads back unchanged.
const Obj kSlot0{{{"timestamp", kTime}, {"block_number", "12370700"}, {"tick", "-5"}, {"sqrt_price_ratio_x96", "[0,1]"}}};
// Only some members here are in written form: 2 and 0 read back as 2.0 and 0.0, so the tests
// compare against a copy with those set. `token1_symbol` is null because the field is optional.
const Obj kPairPool{{{"pool_address", q(kUsdc)},
                     {"created_at", kTime},
                     {"token0_address", q(kUsdc)},
                     {"token0_symbol", "\"USDC\""},
                     {"token0_decimals", "6"},
                     {"token1_address", q(kWeth)},
                     {"token1_symbol", "null"},
                     {"token1_decimals", "18"},
                     {"fee_tier", "0.3"},
                     {"evaluated_at", kTime},
                     {"total_value_locked_usd", "1.5"},
                     {"volume_usd", "2"},
                     {"fees_usd", "0"}}};
// 3402.17 is already the shortest text for its double, so it is written back unchanged.
const Obj kRate{{{"timestamp", kTime}, {"block_number", "12370700"}, {"exchange_rate", "3402.17"}}};
// `lp_amount` is a decimal given as text and kept exactly. Dropping `token_id` reads as null.
const Obj kPosition{{{"token_id", "1234"},
                     {"owner", q(kUsdc)},
                     {"tick_lower", "-887220"},
                     {"tick_upper", "887220"},
                     {"lp_amount", "\"1500000.25\""},
                     {"initial_timestamp", kTime},
                     {"latest_timestamp", kTime},
                     {"nb_event", "3"}}};
// `name` and `symbol` are optional, while `address` and `verified` are required. The array form
// needs all five members.
const Obj kToken{{{"address", q(kUsdc)}, {"name", "\"USD Coin\""}, {"symbol", "\"USDC\""}, {"decimals", "6"},
                  {"verified", "true"}}};
const Obj kBlock{{{"number", "17000000"}, {"timestamp", kTime}}};
// The decimals are given as texts. The number 0.5 is exact in binary, so it also reads back as
// "0.5".
const Obj kGlobals{{{"timestamp", kTime}, {"close_factor", "\"0.5\""}, {"liquidation_incentive", "\"1.08\""}}};
// Both symbols are optional. Both addresses are required, and are read only under their snake_case
// keys.
const Obj kMarket{{{"symbol", "\"cDAI\""}, {"underlying_symbol", "\"DAI\""}, {"market_address", q(kUsdc)},
                   {"underlying_address", q(kWeth)}}};
// `value` is an optional 256-bit field. It is null here and is also null when dropped, so both
// forms give this same text.
const Obj kMarketCall{{{"call_name", "\"mint\""},
                       {"timestamp", kTime},
                       {"block_number", "1"},
                       {"trace_index", "0"},
                       {"from", q(kUsdc)},
                       {"market_address", q(kWeth)},
                       {"data", "{}"},
                       {"value", "null"}}};
// A signed big integer written as [sign, magnitude digits]. [1,[5]] is +5.
const Obj kBorrowIndex{{{"timestamp", kTime}, {"block_number", "12549999"}, {"borrow_index", "[1,[5]]"}}};
// Builds the 23-member snapshot row: four plain members, then twelve decimal fields given as the
// text "1", then seven fields set to null. That makes 4 + 12 + 7 = 23, as the length error
// expects. The reading of `kSnapshot.array()` back as `kSnapshot.text()` requires the members to
// follow the row's field order, because the array form is read by position.
const Obj kSnapshot = [] {
    Obj o{{{"timestamp", kTime}, {"event_block_number", "12550000"}, {"event_index", "137"}, {"underlying_decimals", "18"}}};
    // These decimal fields must be present and non-null; a null cash is refused further down.
    for (const char* k : {"underlying_price_eth", "underlying_price_usd", "cash", "exchange_rate", "collateral_factor",
                          "reserve_factor", "reserves", "total_supply", "borrow_rate", "total_borrow", "supply_rate",
                          "utilization"})
        o = o.set(k, "\"1\"");
    // These seven fields are the optional ones; dropping any of them reads back as null.
    for (const char* k : {"multiplier", "base_rate", "multiplier_per_block", "jump_multiplier_per_block",
                          "blocks_per_year", "kink", "base_rate_per_block"})
        o = o.set(k, "null");
    return o;
}();

// "{message} at line 1 column {the position of `needle` in `text` (1-based), plus `shift`}".
std::string at(const std::string& message, const std::string& text, const std::string& needle, int shift = 0) {
    // Only the first occurrence counts, so `needle` must not appear earlier in `text` than the
    // byte the error points at.
    const auto pos = text.find(needle);
    EXPECT_NE(pos, std::string::npos) << needle << " in " << text;
    // Column = pos + 1 + shift. For example, with text "ab,]", needle ",]" and shift 1: pos 2
    // gives 2 + 1 + 1 = 4, the closing bracket after the comma.
    return message + " at line 1 column " + std::to_string(static_cast<int>(pos) + 1 + shift);
}
// The message at the last byte of the text.
std::string at_end(const std::string& message, const std::string& text) {
    // A 1-based column equal to the length points at the final byte. Callers that pass the text
    // minus its last byte get the byte before it, such as the end of a value just ahead of a
    // closing brace.
    return message + " at line 1 column " + std::to_string(text.size());
}

struct Case {
    // The query name handed to `test::query`, which picks the row and result type that `payload`
    // is read as.
    const char* query;
    // The JSON text as the cache would hold it. It may be an object, an array form, null, or
    // malformed.
    std::string payload;
    std::string expected;  // "ok ..." (the compact text read) or the error's text
};

// Each case runs `json` on its payload and compares the returned string: "ok " plus the compact
// text written back, or the error text with its position. EXPECT_EQ keeps going after a mismatch
// and prints the query and payload, so one run reports every failing case.
void check(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        EXPECT_EQ(test::query(c.query).json(c.payload), c.expected) << c.query << ": " << c.payload;
    }
}

TEST(LedraRowJson, DocumentsListsAndOptionalResults) {
    const std::string info = kPoolInfo.text();
    // Inside a list, a row and its `data` object: 125 more levels make 128.
    const std::string nested_128 = std::string(125, '[') + std::string(125, ']');
    // Empty input reports column 0, and whitespace-only input reports the second text line. Pool
    // info, slot0 and exchange-rate results accept null, while pair pools, token lists and calls
    // need a list. For depth, dropping one bracket pair from each end of `nested_128` leaves 124
    // levels, 127 in all, which is accepted; the error in the 128-level case points at the 125th
    // bracket. The unknown key `x` carrying 300 levels is skipped and does not appear in the
    // written text. In the é case, "{"x":"é","address":1}" puts the 1 at byte 21, because é takes
    // bytes 7 and 8.
    check({
        {"uniswap_v3_pool_info", "", "EOF while parsing a value at line 1 column 0"},
        {"uniswap_v3_pool_info", "  \n ", "EOF while parsing a value at line 2 column 1"},
        {"uniswap_v3_pool_info", "null", "ok null"},
        {"uniswap_v3_pool_info", " nul", "EOF while parsing a value at line 1 column 4"},
        {"uniswap_v3_pool_info", "nulx", "expected ident at line 1 column 4"},
        {"uniswap_v3_pool_slot0_data", "null \n", "ok null"},
        {"uniswap_v3_pool_exchange_rate", "null", "ok null"},
        {"uniswap_v3_pool_exchange_rate", "[]", "ok []"},
        {"uniswap_v3_token_pair_pools", "null", "invalid type: null, expected a sequence at line 1 column 4"},
        {"all_token_info", "null", "invalid type: null, expected a sequence at line 1 column 4"},
        {"uniswap_v3_pool_calls", "{}", "invalid type: map, expected a sequence at line 1 column 2"},
        {"uniswap_v3_pool_calls", "x", "expected value at line 1 column 1"},
        {"uniswap_v3_pool_calls", "[] \n", "ok []"},
        {"uniswap_v3_pool_calls", "[] []", "trailing characters at line 1 column 4"},
        {"blocks_from_interval", "[] x", "trailing characters at line 1 column 4"},
        {"blocks_from_interval", "[" + kBlock.text() + ",]", at("trailing comma", "[" + kBlock.text() + ",]", ",]", 1)},
        {"blocks_from_interval", "[" + kBlock.text() + " " + kBlock.text() + "]",
         at("expected `,` or `]`", "[" + kBlock.text() + " " + kBlock.text() + "]", " {", 1)},
        {"blocks_from_interval", "[" + kBlock.text(), at_end("EOF while parsing a list", "[" + kBlock.text())},
        // 127 levels are allowed; a list, a row and a `data` object count, skipped values do not.
        {"uniswap_v3_pool_calls", "[" + kCall.set("data", "{\"a\":" + nested_128 + "}").text() + "]",
         at("recursion limit exceeded", "[" + kCall.set("data", "{\"a\":" + nested_128 + "}").text() + "]",
            std::string(125, '['), 124)},
        {"uniswap_v3_pool_calls", "[" + kCall.set("data", "{\"a\":" + nested_128.substr(1, 248) + "}").text() + "]",
         "ok [" + kCall.set("data", "{\"a\":" + nested_128.substr(1, 248) + "}").text() + "]"},
        {"uniswap_v3_pool_calls", "[" + kCall.set("x", std::string(300, '[') + std::string(300, ']')).text() + "]",
         "ok [" + kCall.text() + "]"},
        // Columns count bytes: "é" is two.
        {"token_info", "{\"x\":\"é\",\"address\":1}",
         "invalid type: integer `1`, expected 20 bytes, represented as a hex string of length 40, an array of u8, or raw "
         "bytes at line 1 column 21"},
        {"token_info", "{\n\"address\":1}",
         "invalid type: integer `1`, expected 20 bytes, represented as a hex string of length 40, an array of u8, or raw "
         "bytes at line 2 column 11"},
    });
    (void)info;
}

TEST(LedraRowJson, RowForms) {
    const std::string info = kPoolInfo.text();
    // The array form with its last element missing, nine long. The length error is reported at the
    // closing bracket, the last byte.
    std::string nine = kPoolInfo.drop("tick_spacing").array();
    // Eleven elements. Reading stops after the tenth, and `at(",7", 1)` puts the error on the 7.
    std::string eleven = kPoolInfo.set("extra", "7").array();
    // Drops the closing brace and appends a second token0 member. The duplicate is reported at the
    // closing quote of the repeated key, eight bytes after its comma.
    std::string twice = info.substr(0, info.size() - 1) + ",\"token0\":" + q(kUsdc) + "}";
    // The camelCase keys are not recognised. token0 and token1 still match, and the symbols are
    // optional, so the first missing field reported is `token0_decimals`.
    std::string camel = Obj{{{"token0", q(kUsdc)},
                             {"token1", q(kWeth)},
                             {"token0Symbol", "\"USDC\""},
                             {"token1Symbol", "\"WETH\""},
                             {"token0Decimals", "6"},
                             {"token1Decimals", "18"},
                             {"createdAtTimestamp", kTime},
                             {"createdAtBlock", "1"},
                             {"feeTier", "\"0.3\""},
                             {"tickSpacing", "60"}}}
                            .text();
    // An array form is read and then written back as an object. In "[a,b]", each 42-character
    // address plus its quotes takes 44 bytes, so the two values end at byte 90 and the length
    // error sits on the closing bracket at 91. Likewise `{"token0":` plus the value ends at byte
    // 54, so both the trailing comma case and the stray 1 case report byte 56. In the case that
    // drops both symbols and adds token0Symbol, the added key is ignored and both symbols read as
    // null.
    check({
        {"uniswap_v3_pool_info", info, "ok " + kPoolInfo.text()},
        {"uniswap_v3_pool_info", kPoolInfo.array(), "ok " + kPoolInfo.text()},
        {"uniswap_v3_pool_info", nine, at_end("invalid length 9, expected struct UniswapV3PoolInfo with 10 elements", nine)},
        {"uniswap_v3_pool_info", eleven, at("trailing characters", eleven, ",7", 1)},
        {"uniswap_v3_pool_info", "[" + q(kUsdc) + "," + q(kWeth) + "]",
         "invalid length 2, expected struct UniswapV3PoolInfo with 10 elements at line 1 column 91"},
        {"uniswap_v3_pool_info", "[]", "invalid length 0, expected struct UniswapV3PoolInfo with 10 elements at line 1 column 2"},
        {"uniswap_v3_pool_info", "7", "invalid type: integer `7`, expected struct UniswapV3PoolInfo at line 1 column 1"},
        {"uniswap_v3_pool_info", "{}", "missing field `token0` at line 1 column 2"},
        {"uniswap_v3_pool_info", camel, at_end("missing field `token0_decimals`", camel)},
        {"uniswap_v3_pool_info", kPoolInfo.drop("token0_symbol").drop("token1_symbol").set("token0Symbol", "\"A\"").text(),
         "ok " + kPoolInfo.set("token0_symbol", "null").set("token1_symbol", "null").text()},
        {"uniswap_v3_pool_info", twice, at("duplicate field `token0`", twice, ",\"token0\"", 8)},
        {"uniswap_v3_pool_info", kPoolInfo.drop("fee_tier").text(), at_end("missing field `fee_tier`", kPoolInfo.drop("fee_tier").text())},
        {"uniswap_v3_pool_info", kPoolInfo.set("x", "\"open").text(),
         at_end("EOF while parsing a string", kPoolInfo.set("x", "\"open").text())},
        {"uniswap_v3_pool_info", kPoolInfo.set("x", "abc").text(), at("expected value", kPoolInfo.set("x", "abc").text(), "abc", 0)},
        {"uniswap_v3_pool_info", "{\"token0\" " + q(kUsdc) + "}", "expected `:` at line 1 column 11"},
        {"uniswap_v3_pool_info", "{\"token0\":" + q(kUsdc) + ",}", "trailing comma at line 1 column 56"},
        {"uniswap_v3_pool_info", "{\"token0\":" + q(kUsdc) + " 1}", "expected `,` or `}` at line 1 column 56"},
        {"uniswap_v3_pool_info", "{7:1}", "key must be a string at line 1 column 2"},
        // Keys with escapes match their plain form.
        {"uniswap_v3_pool_info", kPoolInfo.drop("token0").set("tok\\u0065n0", q(kUsdc)).text(), "ok " + kPoolInfo.text()},
    });
}

TEST(LedraRowJson, ValueKinds) {
    // The digits of `kUsdc` in upper case, used to show that case is ignored on reading.
    const std::string upper = "0xA0B86991C6218B36C1D19D4A2E9EB0CE3606EB48";
    auto info = [](const std::string& key, const std::string& value) { return kPoolInfo.set(key, value).text(); };
    // The expected reply, with `shown` as the text written back for `key`.
    auto info_ok = [](const std::string& key, const std::string& shown) { return "ok " + kPoolInfo.set(key, shown).text(); };
    // The error at the last byte of the value given to `key`.
    auto info_err = [&](const std::string& key, const std::string& value, const std::string& message) {
        const std::string text = info(key, value);
        const std::string member = "\"" + key + "\":" + value;
        return Case{"uniswap_v3_pool_info", text, at(message, text, member, static_cast<int>(member.size()) - 1)};
    };
    // An exchange rate of null reads as NaN, and NaN is written as null, so the reply is "ok "
    // plus this same text.
    const std::string rate_null = "[" + kRate.set("exchange_rate", "null").text() + "]";
    // "[256]" puts its error on byte 14, the last digit of the bad u8. `created_at_block`
    // saturates, so -5 becomes 0, while a call's `block_number` of -5 is refused. 2^64 is too big
    // for any integer and is read as a float, hence that message. -0 is also read as a float and
    // refused as a u8. Decimals given as numbers become the exact value of their double, so 0.3
    // gives the long expansion; decimal texts keep their form, except that 0.00000012 becomes
    // 1.2E-7 and -0.00 becomes 0. Timestamps with an offset, a space separator or " utc" read as
    // the same UTC instant. Trailing zero digits of a big integer are dropped. JSON objects come
    // back with their keys in order, and a repeated key keeps its last value.
    check({
        // Addresses: any case, with or without 0x, or 20 byte values.
        {"uniswap_v3_pool_info", info("token0", q(upper)), info_ok("token0", q(kUsdc))},
        {"uniswap_v3_pool_info", info("token0", q(upper.substr(2))), info_ok("token0", q(kUsdc))},
        {"uniswap_v3_pool_info", info("token0", "[160,184,105,145,198,33,139,54,193,209,157,74,46,158,176,206,54,6,235,72]"),
         info_ok("token0", q(kUsdc))},
        info_err("token0", q("0X" + upper.substr(2)), "invalid string length"),
        info_err("token0", q(upper.substr(0, 41)), "odd number of digits"),
        info_err("token0", q("0X" + upper.substr(2, 38)), "invalid character 'X' at position 1"),
        info_err("token0", q("0x" + std::string(39, '0') + "g"), "invalid character 'g' at position 39"),
        info_err("token0", "[1,2]", "invalid length 2, expected exactly 20 bytes"),
        info_err("token0", "[0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0]", "invalid length 21, expected exactly 20 bytes"),
        {"uniswap_v3_pool_info", info("token0", "[256]"), "invalid value: integer `256`, expected u8 at line 1 column 14"},
        info_err("token0", "true",
                 "invalid type: boolean `true`, expected 20 bytes, represented as a hex string of length 40, an array of u8, "
                 "or raw bytes"),
        // Saturating block numbers and plain ones.
        {"uniswap_v3_pool_info", info("created_at_block", "-5"), info_ok("created_at_block", "0")},
        {"uniswap_v3_pool_info", info("created_at_block", "18446744073709551615"),
         info_ok("created_at_block", "18446744073709551615")},
        info_err("created_at_block", "7.0", "invalid type: floating point `7.0`, expected integer with support for saturating semantics"),
        info_err("created_at_block", "\"7\"", "invalid type: string \"7\", expected integer with support for saturating semantics"),
        {"uniswap_v3_pool_calls", "[" + kCall.set("block_number", "-5").text() + "]",
         at("invalid value: integer `-5`, expected u64", "[" + kCall.set("block_number", "-5").text() + "]", "-5", 1)},
        // Integers of every width.
        info_err("token0_decimals", "256", "invalid value: integer `256`, expected u8"),
        info_err("token0_decimals", "\"18\"", "invalid type: string \"18\", expected u8"),
        info_err("token0_decimals", "18.0", "invalid type: floating point `18.0`, expected u8"),
        info_err("token0_decimals", "-0", "invalid type: floating point `-0.0`, expected u8"),
        info_err("tick_spacing", "9223372036854775808", "invalid value: integer `9223372036854775808`, expected i64"),
        info_err("tick_spacing", "18446744073709551616", "invalid type: floating point `1.8446744073709552e19`, expected i64"),
        {"uniswap_v3_pool_info", info("tick_spacing", "-60"), info_ok("tick_spacing", "-60")},
        {"uniswap_v3_pool_calls", "[" + kCall.set("trace_index", "4294967296").text() + "]",
         at("invalid value: integer `4294967296`, expected u32", "[" + kCall.set("trace_index", "4294967296").text() + "]",
            "4294967296", 9)},
        {"uniswap_v3_pool_slot0_data", kSlot0.set("tick", "2147483648").text(),
         at("invalid value: integer `2147483648`, expected i32", kSlot0.set("tick", "2147483648").text(), "2147483648", 9)},
        {"uniswap_v3_pool_liquidity_positions", "[" + kPosition.set("token_id", "-1").text() + "]",
         at("invalid value: integer `-1`, expected u64", "[" + kPosition.set("token_id", "-1").text() + "]", "-1", 1)},
        {"uniswap_v3_pool_liquidity_positions", "[" + kPosition.drop("token_id").text() + "]",
         "ok [" + kPosition.set("token_id", "null").text() + "]"},
        // Decimals: texts exactly, integers exactly, other numbers as their float's exact value.
        {"uniswap_v3_pool_info", info("fee_tier", "0.3"),
         info_ok("fee_tier", "\"0.299999999999999988897769753748434595763683319091796875\"")},
        {"uniswap_v3_pool_info", info("fee_tier", "3000"), info_ok("fee_tier", "\"3000\"")},
        {"uniswap_v3_pool_info", info("fee_tier", "1e2"), info_ok("fee_tier", "\"100\"")},
        {"uniswap_v3_pool_info", info("fee_tier", "\"3000.00\""), info_ok("fee_tier", "\"3000.00\"")},
        {"uniswap_v3_pool_info", info("fee_tier", "\"1e16\""), info_ok("fee_tier", "\"1e16\"")},
        {"uniswap_v3_pool_info", info("fee_tier", "\"0.00000012\""), info_ok("fee_tier", "\"1.2E-7\"")},
        {"uniswap_v3_pool_info", info("fee_tier", "\"0.0000012\""), info_ok("fee_tier", "\"0.0000012\"")},
        {"uniswap_v3_pool_info", info("fee_tier", "\"-0.00\""), info_ok("fee_tier", "\"0\"")},
        info_err("fee_tier", "\"\"", "Failed to parse empty string"),
        info_err("fee_tier", "\"1x\"", "invalid digit found in string"),
        info_err("fee_tier", "\".\"", "cannot parse integer from empty string"),
        info_err("fee_tier", "\"1e-9223372036854775808\"", "Exponent overflow when parsing '1e-9223372036854775808'"),
        info_err("fee_tier", "true", "invalid type: boolean `true`, expected a number or formatted decimal string"),
        info_err("fee_tier", "null", "invalid type: null, expected a number or formatted decimal string"),
        // Floats: numbers; a NaN written as null reads back as NaN.
        {"uniswap_v3_token_pair_pools", "[" + kPairPool.set("fee_tier", "3000").text() + "]",
         "ok [" + kPairPool.set("fee_tier", "3000.0").set("volume_usd", "2.0").set("fees_usd", "0.0").text() + "]"},
        {"uniswap_v3_token_pair_pools", "[" + kPairPool.set("fee_tier", "\"0.3\"").text() + "]",
         at("invalid type: string \"0.3\", expected f64", "[" + kPairPool.set("fee_tier", "\"0.3\"").text() + "]",
            "\"0.3\"", 4)},
        {"uniswap_v3_pool_exchange_rate", rate_null, "ok " + rate_null},
        {"uniswap_v3_pool_exchange_rate", "[" + kRate.set("exchange_rate", "1e400").text() + "]",
         at("number out of range", "[" + kRate.set("exchange_rate", "1e400").text() + "]", "1e400", 4)},
        // Texts.
        {"uniswap_v3_pool_calls", "[" + kCall.set("call_name", "7").text() + "]",
         at("invalid type: integer `7`, expected a string", "[" + kCall.set("call_name", "7").text() + "]", "7,", 0)},
        {"uniswap_v3_pool_info", info("token0_symbol", "\"\""), info_ok("token0_symbol", "\"\"")},
        {"uniswap_v3_pool_info", info("token0_symbol", "\"a\\\"\\n\\u0001/\""), info_ok("token0_symbol", "\"a\\\"\\n\\u0001/\"")},
        info_err("token1_symbol", "5", "invalid type: integer `5`, expected a string"),
        // Timestamps.
        {"uniswap_v3_pool_info", info("created_at_timestamp", "\"2021-05-05T14:00:00+02:00\""), "ok " + kPoolInfo.text()},
        {"uniswap_v3_pool_info", info("created_at_timestamp", "\"2021-05-05 12:00:00Z\""), "ok " + kPoolInfo.text()},
        {"uniswap_v3_pool_info", info("created_at_timestamp", "\"2021-05-05T12:00:00 utc\""), "ok " + kPoolInfo.text()},
        info_err("created_at_timestamp", "\"2021-05-05\"", "premature end of input"),
        info_err("created_at_timestamp", "\"2021-05-05T12:00:00Zx\"", "trailing input"),
        info_err("created_at_timestamp", "\"2021-02-30T12:00:00Z\"", "no possible date and time matching input"),
        info_err("created_at_timestamp", "5", "invalid type: integer `5`, expected an RFC 3339 formatted date and time string"),
        // Big unsigned integers.
        {"uniswap_v3_pool_slot0_data", kSlot0.set("sqrt_price_ratio_x96", "[5,0,0]").text(),
         "ok " + kSlot0.set("sqrt_price_ratio_x96", "[5]").text()},
        {"uniswap_v3_pool_slot0_data", kSlot0.set("sqrt_price_ratio_x96", "[0,0,0,1]").text(),
         "ok " + kSlot0.set("sqrt_price_ratio_x96", "[0,0,0,1]").text()},
        {"uniswap_v3_pool_slot0_data", kSlot0.set("sqrt_price_ratio_x96", "[4294967296]").text(),
         at("invalid value: integer `4294967296`, expected u32", kSlot0.set("sqrt_price_ratio_x96", "[4294967296]").text(),
            "4294967296", 9)},
        {"uniswap_v3_pool_slot0_data", kSlot0.set("sqrt_price_ratio_x96", "\"7\"").text(),
         at("invalid type: string \"7\", expected a sequence of unsigned 32-bit numbers",
            kSlot0.set("sqrt_price_ratio_x96", "\"7\"").text(), "\"7\"", 2)},
        {"uniswap_v3_pool_slot0_data", kSlot0.set("block_number", "-1").text(),
         "ok " + kSlot0.set("block_number", "0").text()},
        // JSON objects: keys in order, the last of a repeated key.
        {"uniswap_v3_pool_calls", "[" + kCall.set("data", "{\"b\":1,\"a\":2,\"b\":3}").text() + "]",
         "ok [" + kCall.set("data", "{\"a\":2,\"b\":3}").text() + "]"},
        {"uniswap_v3_pool_calls", "[" + kCall.set("data", "[]").text() + "]",
         at("invalid type: sequence, expected a map", "[" + kCall.set("data", "[]").text() + "]", "[]", 1)},
        {"uniswap_v3_pool_calls", "[" + kCall.set("data", "null").text() + "]",
         at("invalid type: null, expected a map", "[" + kCall.set("data", "null").text() + "]", "null", 3)},
    });
}

TEST(LedraRowJson, TokenBlockAndCompoundRows) {
    // Two `number` members. The duplicate error points at the closing quote of the second key.
    const std::string twice_number = "{\"number\":5,\"number\":6,\"timestamp\":" + kTime + "}";
    // Several positions can be checked by hand. In "[{"number":-7", the 7 is byte 13. In "[[1]]"
    // the error is at byte 4, the inner closing bracket. In "[[1,time,2]]", the 22-byte time ends
    // at 26, so the extra 2 is at 28. In the missing `number` case, the brace after the time is at
    // 37. With both address and decimals missing, only address is named. A value of 0.5 for
    // close_factor becomes "0.5". 256-bit texts in any base are written as 0x hex, so "0b11" gives
    // 0x3 and 0 gives 0x0. A sign of 0 clears the magnitude, and a zero magnitude makes the sign
    // 0. A sign of 2 is reported at the comma after it, while 200 fails as an i8 at its last
    // digit. In "[time,1]", the length error is at the closing bracket, byte 26. In the snapshot's
    // camelCase case, the closing brace at byte 57 is where `event_block_number` is reported
    // missing.
    check({
        {"token_info", kToken.drop("name").drop("symbol").text(),
         "ok " + kToken.set("name", "null").set("symbol", "null").text()},
        {"token_info", kToken.drop("address").drop("decimals").text(),
         at_end("missing field `address`", kToken.drop("address").drop("decimals").text())},
        {"token_info", kToken.drop("verified").text(), at_end("missing field `verified`", kToken.drop("verified").text())},
        {"token_info", kToken.set("verified", "1").text(),
         at_end("invalid type: integer `1`, expected a boolean", kToken.set("verified", "1").text().substr(0, kToken.set("verified", "1").text().size() - 1))},
        {"token_info", kToken.drop("verified").array(),
         at_end("invalid length 4, expected struct TokenInfo with 5 elements", kToken.drop("verified").array())},
        {"blocks_from_interval", "[" + kBlock.set("number", "-7").text() + "]",
         "invalid value: integer `-7`, expected u64 at line 1 column 13"},
        {"blocks_from_interval", "[[1]]", "invalid length 1, expected struct BlockInfo with 2 elements at line 1 column 4"},
        {"blocks_from_interval", "[[1," + kTime + ",2]]", "trailing characters at line 1 column 28"},
        {"blocks_from_interval", "[" + twice_number + "]", at("duplicate field `number`", "[" + twice_number + "]", ",\"number\"", 8)},
        {"blocks_from_interval", "[{\"timestamp\":" + kTime + "}]", "missing field `number` at line 1 column 37"},
        {"compound_v2_globals", "null", "invalid type: null, expected a sequence at line 1 column 4"},
        {"compound_v2_globals", "[" + kGlobals.set("close_factor", "0.5").text() + "]", "ok [" + kGlobals.text() + "]"},
        {"compound_v2_globals", "[" + kGlobals.drop("close_factor").set("closeFactor", "\"0.5\"").text() + "]",
         at_end("missing field `close_factor`", "[" + kGlobals.drop("close_factor").set("closeFactor", "\"0.5\"").text()) },
        {"compound_v2_market_list", "[" + kMarket.drop("symbol").set("underlying_symbol", "null").text() + "]",
         "ok [" + kMarket.set("symbol", "null").set("underlying_symbol", "null").text() + "]"},
        {"compound_v2_market_list", "[" + kMarket.drop("market_address").set("marketAddress", q(kUsdc)).text() + "]",
         at_end("missing field `market_address`", "[" + kMarket.drop("market_address").set("marketAddress", q(kUsdc)).text())},
        {"compound_v2_market_list", "[" + kMarket.drop("underlying_address").array() + "]",
         at_end("invalid length 3, expected struct CompoundV2MarketListRowData with 4 elements",
                "[" + kMarket.drop("underlying_address").array())},
        // 256-bit values: texts in any base, integers.
        {"compound_v2_market_calls", "[" + kMarketCall.drop("value").text() + "]", "ok [" + kMarketCall.text() + "]"},
        {"compound_v2_market_calls", "[" + kMarketCall.set("value", "\"0\"").text() + "]",
         "ok [" + kMarketCall.set("value", "\"0x0\"").text() + "]"},
        {"compound_v2_market_calls", "[" + kMarketCall.set("value", "0").text() + "]",
         "ok [" + kMarketCall.set("value", "\"0x0\"").text() + "]"},
        {"compound_v2_market_calls", "[" + kMarketCall.set("value", "\"0x10\"").text() + "]",
         "ok [" + kMarketCall.set("value", "\"0x10\"").text() + "]"},
        {"compound_v2_market_calls", "[" + kMarketCall.set("value", "\"0b11\"").text() + "]",
         "ok [" + kMarketCall.set("value", "\"0x3\"").text() + "]"},
        {"compound_v2_market_calls", "[" + kMarketCall.set("value", "1.5").text() + "]",
         at_end("invalid type: floating point `1.5`, expected a 32 byte hex string",
                "[" + kMarketCall.set("value", "1.5").text().substr(0, kMarketCall.set("value", "1.5").text().size() - 1))},
        {"compound_v2_market_calls", "[" + kMarketCall.set("value", "\"zz\"").text() + "]",
         at_end("invalid value: string \"zz\", expected a 32 byte hex string",
                "[" + kMarketCall.set("value", "\"zz\"").text().substr(0, kMarketCall.set("value", "\"zz\"").text().size() - 1))},
        {"compound_v2_market_calls", "[" + kMarketCall.drop("value").array() + "]",
         at_end("invalid length 7, expected struct CompoundV2MarketCallsRowData with 8 elements",
                "[" + kMarketCall.drop("value").array())},
        // Signed big integers: a sign and a magnitude.
        {"compound_v2_market_borrow_index", kBorrowIndex.set("borrow_index", "[1,[0,1]]").text(),
         "ok " + kBorrowIndex.set("borrow_index", "[1,[0,1]]").text()},
        {"compound_v2_market_borrow_index", kBorrowIndex.set("borrow_index", "[0,[5]]").text(),
         "ok " + kBorrowIndex.set("borrow_index", "[0,[]]").text()},
        {"compound_v2_market_borrow_index", kBorrowIndex.set("borrow_index", "[-1,[0,0]]").text(),
         "ok " + kBorrowIndex.set("borrow_index", "[0,[]]").text()},
        {"compound_v2_market_borrow_index", kBorrowIndex.set("borrow_index", "[1,[1,0,0]]").text(),
         "ok " + kBorrowIndex.set("borrow_index", "[1,[1]]").text()},
        {"compound_v2_market_borrow_index", kBorrowIndex.set("block_number", "-1").text(),
         "ok " + kBorrowIndex.set("block_number", "0").text()},
        {"compound_v2_market_borrow_index", kBorrowIndex.set("borrow_index", "[2,[5]]").text(),
         at("invalid value: integer `2`, expected a sign of -1, 0, or 1", kBorrowIndex.set("borrow_index", "[2,[5]]").text(),
            "[2,", 2)},
        {"compound_v2_market_borrow_index", kBorrowIndex.set("borrow_index", "[200,[5]]").text(),
         at("invalid value: integer `200`, expected i8", kBorrowIndex.set("borrow_index", "[200,[5]]").text(), "200", 2)},
        {"compound_v2_market_borrow_index", kBorrowIndex.set("borrow_index", "[1,5]").text(),
         at("invalid type: integer `5`, expected a sequence of unsigned 32-bit numbers",
            kBorrowIndex.set("borrow_index", "[1,5]").text(), "5]", 0)},
        {"compound_v2_market_borrow_index", kBorrowIndex.set("borrow_index", "\"5\"").text(),
         at("invalid type: string \"5\", expected a tuple of size 2", kBorrowIndex.set("borrow_index", "\"5\"").text(), "\"5\"", 2)},
        {"compound_v2_market_borrow_index", kBorrowIndex.set("borrow_index", "[1]").text(),
         at("invalid length 1, expected a tuple of size 2", kBorrowIndex.set("borrow_index", "[1]").text(), "1]}", 1)},
        {"compound_v2_market_borrow_index", kBorrowIndex.set("borrow_index", "[1,[5],0]").text(),
         at("trailing characters", kBorrowIndex.set("borrow_index", "[1,[5],0]").text(), ",0]", 1)},
        {"compound_v2_market_borrow_index", "[" + kTime + ",1]",
         "invalid length 2, expected struct CompoundV2MarketBorrowIndex with 3 elements at line 1 column 26"},
        // The snapshot: 23 fields, seven of them optional.
        {"compound_v2_market_snapshot", kSnapshot.text(), "ok " + kSnapshot.text()},
        {"compound_v2_market_snapshot", kSnapshot.set("cash", "0.1").text(),
         "ok " + kSnapshot.set("cash", "\"0.1000000000000000055511151231257827021181583404541015625\"").text()},
        {"compound_v2_market_snapshot", kSnapshot.set("cash", "1e16").text(),
         "ok " + kSnapshot.set("cash", "\"10000000000000000\"").text()},
        {"compound_v2_market_snapshot", kSnapshot.set("event_block_number", "-5").text(),
         "ok " + kSnapshot.set("event_block_number", "0").text()},
        {"compound_v2_market_snapshot", kSnapshot.set("cash", "null").text(),
         at("invalid type: null, expected a number or formatted decimal string", kSnapshot.set("cash", "null").text(),
            "null", 3)},
        {"compound_v2_market_snapshot", kSnapshot.set("underlying_decimals", "256").text(),
         at("invalid value: integer `256`, expected u8", kSnapshot.set("underlying_decimals", "256").text(), "256", 2)},
        {"compound_v2_market_snapshot", kSnapshot.set("event_index", "-1").text(),
         at("invalid value: integer `-1`, expected u32", kSnapshot.set("event_index", "-1").text(), "-1", 1)},
        {"compound_v2_market_snapshot", kSnapshot.drop("utilization").text(),
         at_end("missing field `utilization`", kSnapshot.drop("utilization").text())},
        {"compound_v2_market_snapshot", kSnapshot.drop("kink").drop("multiplier").text(), "ok " + kSnapshot.text()},
        {"compound_v2_market_snapshot", "{\"timestamp\":" + kTime + ",\"eventBlockNumber\":1}",
         "missing field `event_block_number` at line 1 column 57"},
        {"compound_v2_market_snapshot", Obj{{kSnapshot.members.begin(), kSnapshot.members.begin() + 16}}.array(),
         at_end("invalid length 16, expected struct CompoundV2MarketSnapshot with 23 elements",
                Obj{{kSnapshot.members.begin(), kSnapshot.members.begin() + 16}}.array())},
        {"compound_v2_market_snapshot", kSnapshot.array(), "ok " + kSnapshot.text()},
    });
    // Drops the closing brace and appends a second `kink`; `kSnapshot` already has one set to
    // null.
    const std::string twice_kink = kSnapshot.text().substr(0, kSnapshot.text().size() - 1) + ",\"kink\":null}";
    // The repeated `kink` is reported at its closing quote, six bytes past the comma.
    EXPECT_EQ(test::query("compound_v2_market_snapshot").json(twice_kink),
              at("duplicate field `kink`", twice_kink, ",\"kink\":null}", 6));
}

// The JSON texts written for the cache, compact and pretty.
TEST(LedraRowJson, WrittenTexts) {
    // A timestamp with 250 ms, block 7, and 0.1, which has no exact double but has the shortest
    // text 0.1.
    UniswapV3PoolExchangeRateRowData rate{UtcTime::from_civil(2021, 5, 5, 12, 0, 0, 250000000), 7, 0.1};
    const UniswapV3PoolExchangeRateResult one{rows_of(rate)};
    // Compact text has no spaces; the fraction is written as three digits because it is a whole
    // number of milliseconds.
    EXPECT_EQ(*to_compact_json(one), "[{\"timestamp\":\"2021-05-05T12:00:00.250Z\",\"block_number\":7,\"exchange_rate\":0.1}]");
    // Pretty text indents two spaces per level and puts a space after each colon.
    EXPECT_EQ(*to_pretty_json(one),
              "[\n  {\n    \"timestamp\": \"2021-05-05T12:00:00.250Z\",\n    \"block_number\": 7,\n"
              "    \"exchange_rate\": 0.1\n  }\n]");
    // An absent result is written as null, while an empty list is written as [].
    EXPECT_EQ(*to_compact_json(UniswapV3PoolExchangeRateResult()), "null");
    EXPECT_EQ(*to_pretty_json(UniswapV3PoolExchangeRateResult(orv::MappedVector<UniswapV3PoolExchangeRateRowData>{})), "[]");
    EXPECT_EQ(*to_pretty_json(UniswapV3PoolInfoResult()), "null");

    // Floats in their shortest form; not finite ones as null, which read back as NaN.
    const struct {
        double v;
        const char* text;
    } floats[] = {{3000, "3000.0"},  {1e15, "1000000000000000.0"}, {12.34, "12.34"},   {0.001234, "0.001234"},
                  {1e-5, "0.00001"}, {1e16, "1e16"},               {1.5e-7, "1.5e-7"}, {-0.0, "-0.0"},
                  {0, "0.0"},        {std::nan(""), "null"},       {-INFINITY, "null"}};
    // Each value is written, its text checked, and then read back through the list reader.
    for (const auto& f : floats) {
        rate.exchange_rate = f.v;
        const std::string text = *to_compact_json(rows_of(rate));
        // The appended closing brace anchors the match to the end of the row, so a longer number
        // cannot match by prefix. As shown above, 1e15 is still written in full with .0, while
        // 1e16 and 1.5e-7 switch to exponents.
        EXPECT_NE(text.find(std::string("\"exchange_rate\":") + f.text + "}"), std::string::npos) << text;
        auto back = read_result_from_json<orv::MappedVector<UniswapV3PoolExchangeRateRowData>>(text);
        ASSERT_TRUE(back) << back.error().to_string();
        // Finite values must read back bit for bit, and checking the sign keeps -0.0 distinct from
        // 0.
        if (std::isfinite(f.v)) {
            EXPECT_EQ(back->at(0).exchange_rate, f.v) << text;
            EXPECT_EQ(std::signbit(back->at(0).exchange_rate), std::signbit(f.v)) << text;
        } else {
            // NaN and -infinity are both written as null, so both come back as NaN.
            EXPECT_TRUE(std::isnan(back->at(0).exchange_rate)) << text;
        }
    }

    // Timestamps: a fraction only when there is one, in 3, 6 or 9 digits.
    const struct {
        std::uint32_t nanos;
        const char* text;
    } times[] = {{0, "12:00:00Z"}, {250000000, "12:00:00.250Z"}, {1000, "12:00:00.000001Z"}, {1, "12:00:00.000000001Z"}};
    for (const auto& t : times) {
        rate.timestamp = UtcTime::from_civil(2021, 5, 5, 12, 0, 0, t.nanos);
        EXPECT_NE(to_compact_json(rate)->find(std::string("2021-05-05T") + t.text), std::string::npos) << t.text;
    }

    // Absent values keep their place; strings escape quotes, line feeds and control bytes.
    UniswapV3PoolInfo info;
    // The é is written as raw bytes and the slash is left alone; only the quote, the line feed and
    // the 0x01 byte are escaped.
    info.token0_symbol = "a\"b\nc\x01/é";
    EXPECT_EQ(*to_compact_json(info),
              "{\"token0\":\"0x0000000000000000000000000000000000000000\",\"token1\":\"0x0000000000000000000000000000000000000000\","
              "\"token0_symbol\":\"a\\\"b\\nc\\u0001/é\",\"token1_symbol\":null,\"token0_decimals\":0,\"token1_decimals\":0,"
              "\"created_at_timestamp\":\"1970-01-01T00:00:00Z\",\"created_at_block\":0,\"fee_tier\":\"0\",\"tick_spacing\":0}");

    // A big unsigned integer: its 32-bit digits; zero is [], and several digits spread out.
    UniswapV3PoolSlot0Data slot0;
    // Zero has no digits, so it is written as an empty list.
    EXPECT_NE(to_compact_json(slot0)->find("\"sqrt_price_ratio_x96\":[]}"), std::string::npos);
    // 2^64 + 5 splits into 32-bit digits, least significant first, as 5, 0, 1.
    slot0.sqrt_price_ratio_x96 = sim::BigUint::from_u128((static_cast<unsigned __int128>(1) << 64) + 5);
    EXPECT_NE(to_compact_json(slot0)->find("\"sqrt_price_ratio_x96\":[5,0,1]}"), std::string::npos);
    // In pretty text each digit gets its own line, indented one level deeper than its key.
    EXPECT_NE(to_pretty_json(slot0)->find("\"sqrt_price_ratio_x96\": [\n    5,\n    0,\n    1\n  ]\n}"), std::string::npos);

    // Equal rows give equal texts; the last bit of a float makes them differ.
    UniswapV3TokenPairPoolsRowData a, b;
    // Equal floats in otherwise default rows must give byte-equal texts.
    a.fee_tier = b.fee_tier = 0.3;
    EXPECT_EQ(*to_compact_json(a), *to_compact_json(b));
    // One step up from 0.3 has a different shortest form, so the texts differ.
    b.fee_tier = std::nextafter(0.3, 1.0);
    EXPECT_NE(*to_compact_json(a), *to_compact_json(b));
}

}  // namespace
}  // namespace orv::ledra
