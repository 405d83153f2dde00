// The two decoded-call records read from JSON values: UniswapV3PoolCall (read only) and
// CompoundV2MarketCall (read and written).
#include <gtest/gtest.h>

#include <random>

#include "decode_test_util.hpp"
#include "ledra/decode/compound_call.hpp"
#include "ledra/decode/pool_abi.hpp"
#include "ledra/decode/pool_call_record.hpp"

namespace orv::ledra {
namespace {

using test::json;

// An address whose only nonzero byte is the last, 0xa1.
const std::string kAddr = "0x00000000000000000000000000000000000000a1";
// 2^128, one past the largest uint128.
const std::string kTwo128 = "340282366920938463463374607431768211456";
// 2^256, one past the largest uint256.
const std::string kTwo256 = "115792089237316195423570985008687907853269984665640564039457584007913129639936";

// Works for any result-like record. It gives the record's JSON text on success, or "error: " and
// the error text.
template <class Call>
std::string outcome(const Call& r) {
    if (!r) return "error: " + r.error().to_string();
    return *serde::to_json(*r);
}

// The record in the adjacent form it would be written in (members in declaration order, numbers
// as decimal texts), or "error: " and the reading failure. A call whose name is a text is read
// the same from its name and its arguments held as their text (as the replay reads a row).
std::string read_call(std::string_view text) {
    // The cross-check with pool_call_from_parts runs only for objects that have data and whose
    // name is a string. The array form and the map-name form are read by pool_call_from_value
    // alone.
    const serde::Value v = json(text);
    const std::string read = outcome(pool_call_from_value(v));
    const serde::Object* o = v.get<serde::Object>();
    if (o && o->contains("data") && o->contains("name") && o->at("name").get<std::string>()) {
        const serde::JsonText data = serde::JsonText::from_value(o->at("data"));
        EXPECT_EQ(outcome(univ3::pool_call_from_parts(*o->at("name").get<std::string>(), data)), read) << text;
    }
    return read;
}

// `text` with every "@" replaced by `value`.
std::string with(std::string text, std::string_view value) {
    // Replaces matches one at a time from the front. value must not contain '@', or the loop keeps
    // finding what it inserted.
    for (std::size_t at; (at = text.find('@')) != std::string::npos;) text.replace(at, 1, value);
    return text;
}

TEST(PoolCallRecord, NamesFormsAndMissingMembers) {
    // tickUpper is a JSON number and the others are strings, so this one case shows both forms
    // read alike.
    const std::string mint_data =
        R"({"recipient": ")" + kAddr + R"(", "tickLower": "-60", "tickUpper": 60, "amount": "1000"})";
    const std::string mint = R"({"name":"Mint","data":{"recipient":")" + kAddr +
                             R"(","amount":"1000","tickLower":"-60","tickUpper":"60"}})";
    // Written form: a capitalised name, then recipient, amount, tickLower, tickUpper, with numbers
    // as decimal text and a missing recipient as null. Unknown keys are ignored. The name may be
    // lower or capitalised, or a one-key map whose value is null. The array form needs exactly two
    // elements. An amount1Requested of 2^128 is expected back as 2^128 - 1.
    const struct {
        std::string text;
        std::string expected;
    } cases[] = {
        {R"({"name": "mint", "data": )" + mint_data + "}", mint},
        {R"({"name": "Mint", "data": )" + mint_data + "}", mint},
        {R"({"name": {"mint": null}, "data": )" + mint_data + "}", mint},
        {R"(["mint", )" + mint_data + "]", mint},
        {R"({"data": {"amount": "1", "tickLower": "0", "tickUpper": "0", "zeroForOne": true}, "name": "burn", "zzz": 1})",
         R"({"name":"Burn","data":{"recipient":null,"amount":"1","tickLower":"0","tickUpper":"0"}})"},
        {R"({"name": "collect", "data": {"recipient": null, "amount0Requested": 0, "amount1Requested": ")" + kTwo128 +
             R"(", "tickLower": -1, "tickUpper": 1}})",
         R"({"name":"Collect","data":{"recipient":null,"amount0Requested":"0","amount1Requested":"340282366920938463463374607431768211455","tickLower":"-1","tickUpper":"1"}})"},
        {R"({"name": "MINT", "data": {}})",
         "error: unknown variant `MINT`, expected one of `Mint`, `mint`, `Burn`, `burn`, `Swap`, `swap`, `Collect`, "
         "`collect`"},
        {R"({"name": "Mint ", "data": {}})",
         "error: unknown variant `Mint `, expected one of `Mint`, `mint`, `Burn`, `burn`, `Swap`, `swap`, `Collect`, "
         "`collect`"},
        {R"({"name": "Sw", "data": [1, 2]})",
         "error: unknown variant `Sw`, expected one of `Mint`, `mint`, `Burn`, `burn`, `Swap`, `swap`, `Collect`, "
         "`collect`"},
        {R"({"name": 3, "data": {}})", "error: invalid type: integer `3`, expected string or map"},
        {R"({"name": {}, "data": {}})", "error: invalid value: map, expected map with a single key"},
        {R"({"name": {"mint": null, "burn": null}, "data": {}})", "error: invalid value: map, expected map with a single key"},
        {R"({"name": {"mint": 1}, "data": {}})", "error: invalid type: integer `1`, expected unit"},
        {R"({"name": "swap"})", "error: missing field `data`"},
        {R"({})", "error: missing field `name`"},
        {R"({"data": {}})", "error: missing field `name`"},
        {R"({"name": "swap", "data": {"recipient": null, "sqrtPriceLimitX96": "1"}})",
         "error: missing field `amountSpecified`"},
        {R"({"name": "mint", "data": {"tickLower": "1", "tickUpper": "1"}})", "error: missing field `amount`"},
        {R"({"name": "swap", "data": [null, "1", true, "1"]})",
         "error: invalid type: sequence, expected struct variant UniswapV3PoolCall::Swap"},
        {R"({"name": "burn", "data": "x"})",
         "error: invalid type: string \"x\", expected struct variant UniswapV3PoolCall::Burn"},
        {R"(["collect"])", "error: invalid length 1, expected adjacently tagged enum UniswapV3PoolCall"},
        {R"([])", "error: invalid length 0, expected adjacently tagged enum UniswapV3PoolCall"},
        {R"(["burn", {"amount": "1", "tickLower": "0", "tickUpper": "0"}, 3])",
         "error: invalid length 3, expected fewer elements in array"},
        {R"([5, {}])", "error: invalid type: integer `5`, expected variant identifier"},
        {R"([{"mint": null}, {}])", "error: invalid type: map, expected variant identifier"},
        {R"("mint")", "error: invalid type: string \"mint\", expected adjacently tagged enum UniswapV3PoolCall"},
        {R"(null)", "error: invalid type: null, expected adjacently tagged enum UniswapV3PoolCall"},
    };
    for (const auto& c : cases) EXPECT_EQ(read_call(c.text), c.expected) << c.text;
}

// Each template has one @ where the tested value goes. tick, flag and swap_read build the expected
// written text with only that member varied.
TEST(PoolCallRecord, MemberForms) {
    const std::string burn = R"({"name": "burn", "data": {"amount": "1", "tickLower": @, "tickUpper": "0"}})";
    const std::string mint_amount = R"({"name": "mint", "data": {"amount": @, "tickLower": "0", "tickUpper": "0"}})";
    const std::string swap = R"({"name": "swap", "data": {"amountSpecified": "1", "zeroForOne": @, "sqrtPriceLimitX96": "0"}})";
    const std::string swap_amount =
        R"({"name": "swap", "data": {"amountSpecified": @, "zeroForOne": true, "sqrtPriceLimitX96": "0"}})";
    const std::string collect = R"({"name": "collect", "data": {"amount0Requested": @, "amount1Requested": "0", "tickLower": "0", "tickUpper": "0"}})";
    const std::string recipient = R"({"name": "burn", "data": {"recipient": @, "amount": "1", "tickLower": "0", "tickUpper": "0"}})";
    auto tick = [](std::string_view t) { return R"({"name":"Burn","data":{"recipient":null,"amount":"1","tickLower":")" + std::string(t) + R"(","tickUpper":"0"}})"; };
    auto flag = [](bool b) { return std::string(R"({"name":"Swap","data":{"recipient":null,"amountSpecified":"1","zeroForOne":)") + (b ? "true" : "false") + R"(,"sqrtPriceLimitX96":"0"}})"; };
    // Expected for zeroForOne values that match none of its accepted forms. 2 is different: it is
    // an integer form that then fails the 0-or-1 check.
    const std::string zfo_error = "error: data did not match any variant of untagged enum ZeroForOneHelper";
    auto swap_read = [](const std::string& amount) {
        return R"({"name":"Swap","data":{"recipient":null,"amountSpecified":")" + amount +
               R"(","zeroForOne":true,"sqrtPriceLimitX96":"0"}})";
    };
    // Ticks may range from -2^23 to 2^24 - 1. Values from 2^23 up wrap to negative, so 8388608
    // gives -8388608 and 16777215 gives -1. Number text takes 0x, 0o and 0b prefixes and
    // underscores, but not fractions or exponents. In "1e3", e is hex digit 14. A bare JSON 1e3 is
    // a float and is refused.
    const struct {
        // amountSpecified is int256, so -2^255 fits and 2^255 does not. zeroForOne takes JSON
        // booleans or the integers 0 and 1. The mint amount is 128-bit, so 2^128 is refused.
        // Collect amounts are 256-bit, so a u64-sized JSON number passes and 2^256 does not.
        std::string text;
        // A recipient needs 40 hex digits after an optional lower-case 0x; "0X" is not stripped,
        // so 42 characters fail on length. Hex is written back in lower case, and an array of 20
        // numbers is accepted as the bytes.
        std::string expected;
    } cases[] = {
        {with(burn, "8388607"), tick("8388607")},
        {with(burn, R"("8388608")"), tick("-8388608")},
        {with(burn, "16777215"), tick("-1")},
        {with(burn, R"("-8388608")"), tick("-8388608")},
        {with(burn, "16777216"), "error: Invalid overflow value for I24"},
        {with(burn, R"("16777216")"), "error: Invalid overflow value for I24"},
        {with(burn, "-8388609"), "error: Invalid underflow value for I24"},
        {with(burn, R"("-0x800001")"), "error: Invalid underflow value for I24"},
        {with(burn, "1.0"), "error: invalid type: floating point `1.0`, expected a 256 bit signed integer"},
        {with(burn, "null"), "error: invalid type: null, expected a 256 bit signed integer"},
        {with(burn, R"("0x10")"), tick("16")},
        {with(burn, R"("0o20")"), tick("16")},
        {with(burn, R"("0b10000")"), tick("16")},
        {with(burn, R"("1_6")"), tick("16")},
        {with(burn, R"("1e3")"), "error: digit 14 is out of range for base 10"},
        {with(burn, R"("12a")"), "error: digit 10 is out of range for base 10"},
        {with(burn, R"("1.5")"), "error: invalid digit: ."},
        {with(burn, "1e3"), "error: invalid type: floating point `1000.0`, expected a 256 bit signed integer"},
        {with(burn, R"("")"), "error: cannot parse integer from empty string"},
        {with(swap_amount, "\"-" + kTwo256 + "\""), "error: number does not fit in the integer size"},
        {with(swap_amount, "\"" + kTwo256 + "\""), "error: number does not fit in the integer size"},
        {with(swap_amount, "\"" + (U256::ONE << 255).to_string() + "\""), "error: number does not fit in the integer size"},
        {with(swap_amount, "\"-" + (U256::ONE << 255).to_string() + "\""), swap_read("-" + (U256::ONE << 255).to_string())},
        {with(swap_amount, R"("-0x10")"), swap_read("-16")},
        {with(swap, "true"), flag(true)},
        {with(swap, "1"), flag(true)},
        {with(swap, "false"), flag(false)},
        {with(swap, "0"), flag(false)},
        {with(swap, "2"), "error: Invalid value for zero_for_one: must be 0 or 1"},
        {with(swap, R"("1")"), zfo_error},
        {with(swap, "-1"), zfo_error},
        {with(swap, "256"), zfo_error},
        {with(swap, "0.5"), zfo_error},
        {with(swap, "null"), zfo_error},
        {with(mint_amount, "\"" + kTwo128 + "\""),
         "error: invalid value: string \"" + kTwo128 + "\", expected a 16 byte hex string"},
        {with(mint_amount, "-1"), "error: invalid type: integer `-1`, expected a 16 byte hex string"},
        {with(mint_amount, "true"), "error: invalid type: boolean `true`, expected a 16 byte hex string"},
        {with(mint_amount, R"("0X1_0")"), R"({"name":"Mint","data":{"recipient":null,"amount":"16","tickLower":"0","tickUpper":"0"}})"},
        {with(collect, "\"" + kTwo256 + "\""),
         "error: invalid value: string \"" + kTwo256 + "\", expected a 32 byte hex string"},
        {with(collect, "18446744073709551615"),
         R"({"name":"Collect","data":{"recipient":null,"amount0Requested":"18446744073709551615","amount1Requested":"0","tickLower":"0","tickUpper":"0"}})"},
        {with(recipient, "\"0X" + std::string(40, 'a') + "\""), "error: Invalid string length"},
        {with(recipient, "\"0x" + std::string(39, 'a') + "\""), "error: Odd number of digits"},
        {with(recipient, "\"" + std::string(41, 'a') + "\""), "error: Odd number of digits"},
        {with(recipient, R"("")"), "error: Invalid string length"},
        {with(recipient, "\"" + std::string(39, 'a') + "g\""), "error: Invalid character 'g' at position 39"},
        {with(recipient, "\"" + std::string(40, 'A') + "\""),
         R"({"name":"Burn","data":{"recipient":"0xaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa","amount":"1","tickLower":"0","tickUpper":"0"}})"},
        {with(recipient, "[0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,255]"),
         R"({"name":"Burn","data":{"recipient":"0x00000000000000000000000000000000000000ff","amount":"1","tickLower":"0","tickUpper":"0"}})"},
    };
    for (const auto& c : cases) EXPECT_EQ(read_call(c.text), c.expected) << c.text;
}

// What the calldata decoder builds is what the record reads: decode, join {"name", "data"}, read.
TEST(PoolCallRecord, ReadsTheCalldataDecodersObjects) {
    const ContractAbi abi = *uniswap_v3_pool_abi();
    const serde::Value fixture = test::load_fixture("abi_cases.json");
    std::size_t read = 0;
    for (const serde::Value& c : *test::member(fixture, "calls").get<serde::Array>()) {
        if (!test::member(c, "error").is_null()) continue;
        auto decoded = decode_pool_call(abi, test::unhex(test::text_member(c, "calldata")));
        ASSERT_TRUE(decoded.has_value());
        // Joins the decoder's lower-case name and its object of members, the shape
        // pool_call_from_value reads.
        serde::Object joined;
        joined.emplace("name", serde::Value(decoded->function->name));
        joined.emplace("data", serde::Value(decoded->data));
        auto call = pool_call_from_value(serde::Value(std::move(joined)));
        ASSERT_TRUE(call.has_value()) << call.error().to_string();
        // Every member the decoder wrote comes back in the same text.
        const serde::Value written = *serde::to_value(*call);
        // Only the members the decoder wrote are compared. The written record can hold more, such
        // as the null recipient of a burn, which the decoder never writes.
        for (const auto& [key, value] : decoded->data) {
            EXPECT_EQ(test::member(test::member(written, "data"), key), value) << key;
        }
        ++read;
    }
    EXPECT_GT(read, 0u);
}

TEST(PoolCallRecord, ToI24) {
    // 8388608 is 2^23 and wraps to the lowest int24, while -1 passes unchanged. I256 extremes far
    // outside 24 bits are refused, with the error naming the direction.
    EXPECT_EQ(*to_i24(I256(8388608)), I24(-8388608));
    EXPECT_EQ(*to_i24(I256(-1)), I24(-1));
    EXPECT_EQ(to_i24(I256::MIN).error(), "Invalid underflow value for I24");
    EXPECT_EQ(to_i24(I256::MAX).error(), "Invalid overflow value for I24");
}

// ---- Compound v2 -------------------------------------------------------------------------------

std::string from_json_call(std::string_view name, std::string_view data) {
    // Reads a call from its name and JSON data, then writes it back, so each case checks both
    // directions. "encode error" marks a failure that happened only in writing.
    auto call = compound_call_from_json(name, json(data));
    if (!call) return "error: " + call.error().to_string();
    auto back = compound_call_to_json(*call);
    if (!back) return "encode error: " + back.error().to_string();
    return back->first + " " + test::compact(serde::Value(back->second));
}

TEST(CompoundCall, ReadingAndCanonicalForm) {
    const std::string upper(40, 'A');
    const std::string addr = "0x" + std::string(38, '0') + "b2";
    const std::string max = "0x" + std::string(64, 'f');
    const std::string any_of_ten =
        "expected one of `MintCerc20`, `RedeemCerc20`, `RedeemUnderlyingCerc20`, `BorrowCerc20`, `RepayBorrowCerc20`, "
        "`RepayBorrowBehalfCerc20`, `LiquidateBorrowCerc20`, `MintCeth`, `LiquidateBorrowCeth`, "
        "`RepayBorrowBehalfCeth`";
    // Failures in reading the data are reported as decode errors of the data column, with this
    // prefix.
    const std::string column = "error: error occurred while decoding column data: ";
    const struct {
        // Amounts are written as lower-case hex without leading zeros: "100" becomes 0x64 and 0
        // becomes 0x0. They are read from decimal text, JSON integers or prefixed text. Unprefixed
        // hex such as "12ab" is refused.
        const char* name;
        // Replacing the last digit of 2^256 (…936) with 5 gives 2^256 - 1, which is written as 64
        // f's. 2^256 itself does not fit in 32 bytes.
        std::string data;
        // MintCeth drops any data it is given. RepayBorrowCerc20's written form keeps only
        // repayAmount, while the Behalf form keeps the borrower. Written keys come out in byte
        // order. The name is case sensitive.
        std::string expected;
    } cases[] = {
        {"MintCerc20", R"({"mintAmount": "100"})", R"(MintCerc20 {"mintAmount":"0x64"})"},
        {"MintCerc20", R"({"mintAmount": 100})", R"(MintCerc20 {"mintAmount":"0x64"})"},
        {"MintCerc20", R"({"mintAmount": "0"})", R"(MintCerc20 {"mintAmount":"0x0"})"},
        {"MintCerc20", R"({"mintAmount": "0x0"})", R"(MintCerc20 {"mintAmount":"0x0"})"},
        {"MintCerc20", R"({"mintAmount": "0b101"})", R"(MintCerc20 {"mintAmount":"0x5"})"},
        {"MintCerc20", "{\"mintAmount\": \"" + kTwo256.substr(0, kTwo256.size() - 1) + "5\"}",
         "MintCerc20 {\"mintAmount\":\"" + max + "\"}"},
        {"MintCerc20", "{\"mintAmount\": \"" + kTwo256 + "\"}",
         column + "invalid value: string \"" + kTwo256 + "\", expected a 32 byte hex string"},
        {"MintCerc20", R"({"mintAmount": -1})", column + "invalid type: integer `-1`, expected a 32 byte hex string"},
        {"MintCerc20", R"({"mintAmount": 1.5})",
         column + "invalid type: floating point `1.5`, expected a 32 byte hex string"},
        {"MintCerc20", R"({"mintAmount": "12ab"})",
         column + "invalid value: string \"12ab\", expected a 32 byte hex string"},
        {"MintCerc20", R"({"mintAmount": true})", column + "invalid type: boolean `true`, expected a 32 byte hex string"},
        {"MintCeth", "{}", "MintCeth {}"},
        {"MintCeth", R"({"value": "5"})", "MintCeth {}"},
        {"RepayBorrowBehalfCeth", "{\"borrower\": \"" + upper + "\"}",
         "RepayBorrowBehalfCeth {\"borrower\":\"0x" + std::string(40, 'a') + "\"}"},
        {"RepayBorrowBehalfCeth", R"({"borrower": 7})", column + "invalid type: integer `7`, expected 20 bytes, "
                                                                 "represented as a hex string of length 40, an array "
                                                                 "of u8, or raw bytes"},
        {"RepayBorrowBehalfCeth", R"({"borrower": "0x12"})", column + "invalid string length"},
        {"RepayBorrowCerc20", "{\"repayAmount\": \"1\", \"borrower\": \"" + addr + "\"}",
         R"(RepayBorrowCerc20 {"repayAmount":"0x1"})"},
        {"RepayBorrowBehalfCerc20", "{\"repayAmount\": \"0xFF\", \"borrower\": \"" + addr + "\"}",
         "RepayBorrowBehalfCerc20 {\"borrower\":\"" + addr + "\",\"repayAmount\":\"0xff\"}"},
        {"LiquidateBorrowCerc20", "{\"repayAmount\": \"1\", \"borrower\": \"" + addr + "\", \"cTokenCollateral\": \"" +
                                      addr + "\"}",
         "LiquidateBorrowCerc20 {\"borrower\":\"" + addr + "\",\"cTokenCollateral\":\"" + addr +
             "\",\"repayAmount\":\"0x1\"}"},
        {"LiquidateBorrowCerc20", "{\"borrower\": \"" + addr + "\", \"repayAmount\": \"1\"}",
         column + "missing field `cTokenCollateral`"},
        {"LiquidateBorrowCerc20", "{}", column + "missing field `borrower`"},
        {"LiquidateBorrowCeth", "{\"borrower\": \"" + addr + "\", \"cTokenCollateral\": \"" + addr + "\"}",
         "LiquidateBorrowCeth {\"borrower\":\"" + addr + "\",\"cTokenCollateral\":\"" + addr + "\"}"},
        {"BorrowCerc20", "null", column + "data field is not a JSON object"},
        {"BorrowCerc20", "[]", column + "data field is not a JSON object"},
        {"BorrowCerc20", R"("x")", column + "data field is not a JSON object"},
        {"borrowCerc20", R"({"borrowAmount": "1"})", column + "unknown variant `borrowCerc20`, " + any_of_ten},
        {"RedeemCerc20", R"({"redeemTokens": "7"})", R"(RedeemCerc20 {"redeemTokens":"0x7"})"},
        {"RedeemUnderlyingCerc20", R"({"redeemAmount": "7"})", R"(RedeemUnderlyingCerc20 {"redeemAmount":"0x7"})"},
    };
    for (const auto& c : cases) EXPECT_EQ(from_json_call(c.name, c.data), c.expected) << c.name << " " << c.data;
}

TEST(CompoundCall, WrittenFormAndDirectReading) {
    // The serialised form holds name and data together in one object.
    EXPECT_EQ(test::compact(compound_call_serialize(MintCeth{})), R"({"data":{},"name":"MintCeth"})");
    EXPECT_EQ(test::compact(compound_call_serialize(BorrowCerc20{U256(255)})),
              R"({"data":{"borrowAmount":"0xff"},"name":"BorrowCerc20"})");
    // compound_call_deserialize needs both members and an object, while extra members such as x
    // are ignored.
    const struct {
        const char* text;
        const char* error;
    } refused[] = {
        {R"({"name": "MintCeth"})", "missing field `data`"},
        {R"({"data": {}})", "missing field `name`"},
        {R"("MintCeth")", "invalid type: string \"MintCeth\", expected adjacently tagged enum CompoundV2MarketCall"},
    };
    for (const auto& c : refused) {
        auto r = compound_call_deserialize(json(c.text));
        ASSERT_FALSE(r.has_value()) << c.text;
        EXPECT_EQ(r.error().to_string(), c.error);
    }
    auto both = compound_call_deserialize(json(R"({"data": {"mintAmount": "0x10"}, "name": "MintCerc20", "x": 1})"));
    ASSERT_TRUE(both.has_value());
    EXPECT_EQ(*both, CompoundV2MarketCall(MintCerc20{U256(16)}));
}

// For every kind, the name and data that compound_call_to_json gives read back as the same call.
TEST(CompoundCall, RoundTripsEveryKind) {
    // The fixed seed makes every round, and so any failure, reproducible.
    std::mt19937_64 rng(7);
    // Four 64-bit limbs, some shortened by a random shift and some set to zero, so amounts vary
    // widely in size.
    auto amount = [&] {
        return U256::from_limbs({rng(), rng() >> (rng() % 64), rng() % 3 == 0 ? 0 : rng(), rng() % 2 ? 0 : rng()});
    };
    auto address = [&] {
        sim::EthAddr::Bytes b;
        for (auto& x : b) x = static_cast<std::uint8_t>(rng());
        return sim::EthAddr(b);
    };
    // In round 0, BorrowCerc20 is pinned to zero and RepayBorrowCerc20 to U256::MAX, the two ends
    // of the amount range.
    for (int round = 0; round < 20; ++round) {
        // Listed in variant order. The index assertion ties position kind to variant kind, which
        // compound_call_variant_id then names.
        const CompoundV2MarketCall calls[] = {
            MintCerc20{amount()},
            RedeemCerc20{amount()},
            RedeemUnderlyingCerc20{amount()},
            BorrowCerc20{round == 0 ? U256(0) : amount()},
            RepayBorrowCerc20{round == 0 ? U256::MAX : amount()},
            RepayBorrowBehalfCerc20{address(), amount()},
            LiquidateBorrowCerc20{address(), address(), amount()},
            MintCeth{},
            LiquidateBorrowCeth{address(), address()},
            RepayBorrowBehalfCeth{address()},
        };
        for (std::size_t kind = 0; kind < std::size(calls); ++kind) {
            ASSERT_EQ(calls[kind].index(), kind);
            auto written = compound_call_to_json(calls[kind]);
            ASSERT_TRUE(written.has_value());
            std::string name;
            compound_call_variant_id(kind, name);
            EXPECT_EQ(written->first, name);
            // The written name and data must read back as a call equal to the original, addresses
            // and amounts included.
            auto back = compound_call_from_json(written->first, serde::Value(written->second));
            ASSERT_TRUE(back.has_value()) << back.error().to_string();
            EXPECT_EQ(*back, calls[kind]) << name;
        }
    }
}

}  // namespace
}  // namespace orv::ledra
