#include <gtest/gtest.h>

#include "../serde/hex_text.hpp"

#include "ledra/records/row_forms.hpp"
#include "serde/msgpack_reader.hpp"
#include "ledra/records/compound_v2_rows.hpp"
#include "ledra/records/token_rows.hpp"
#include "ledra/records/uniswap_v3_rows.hpp"

namespace orv::ledra {
namespace {

using serde::test_bytes::hex;

sim::EthAddr addr(std::uint8_t last) {
    sim::EthAddr::Bytes b{};
    b[19] = last;
    b[0] = 0xAB;
    return sim::EthAddr(b);
}

const std::string kAddrHex = "ab000000000000000000000000000000000000";  // without the last byte

template <class T>
std::string compact(const T& v) {
    auto r = to_compact_json(v);
    return r ? *r : "error: " + r.error().message();
}
template <class T>
std::string packed(const T& v) {
    auto r = to_cache_msgpack(v);
    return r ? hex(*r) : "error: " + r.error().message();
}

TEST(LedraRowForms, PoolCalls) {
    UniswapV3PoolCallsRowData row;
    row.timestamp = UtcTime::from_civil(2024, 1, 1, 0, 0, 0);
    row.block_number = 300;
    row.trace_index = 5;
    row.call_name = "Swap";
    row.from = addr(0x01);
    row.data = serde::JsonText::from_object({{"b", serde::Value("-1")}, {"a", serde::Value(true)}});
    EXPECT_EQ(compact(row), "{\"timestamp\":\"2024-01-01T00:00:00Z\",\"block_number\":300,\"trace_index\":5,"
                            "\"call_name\":\"Swap\",\"from\":\"0x" + kAddrHex + "01\",\"data\":{\"a\":true,\"b\":\"-1\"}}");
    // An array of six: str time, uint 16, fixint, fixstr, bin 20, map with sorted keys.
    EXPECT_EQ(packed(row), "96" "b4" + hex("2024-01-01T00:00:00Z") + "cd012c" "05" "a4" + hex("Swap") + "c414" +
                               kAddrHex + "01" "82" "a161" "c3" "a162" "a2" + hex("-1"));
    row.timestamp = UtcTime::from_civil(2024, 1, 1, 0, 0, 0, 250000000);
    EXPECT_NE(compact(row).find("\"2024-01-01T00:00:00.250Z\""), std::string::npos);

    auto pretty = to_pretty_json(std::vector<UniswapV3PoolCallsRowData>{row});
    ASSERT_TRUE(pretty);
    EXPECT_EQ(*pretty, "[\n  {\n    \"timestamp\": \"2024-01-01T00:00:00.250Z\",\n    \"block_number\": 300,\n"
                       "    \"trace_index\": 5,\n    \"call_name\": \"Swap\",\n    \"from\": \"0x" + kAddrHex + "01\",\n"
                       "    \"data\": {\n      \"a\": true,\n      \"b\": \"-1\"\n    }\n  }\n]");

    const std::vector<UniswapV3PoolCallsRowData> none;
    EXPECT_EQ(compact(none), "[]");
    EXPECT_EQ(*to_pretty_json(none), "[]");
    EXPECT_EQ(packed(none), "90");
}

TEST(LedraRowForms, MarketCallsAndBorrowIndex) {
    CompoundV2MarketCallsRowData call;
    call.call_name = "MintCerc20";
    call.timestamp = UtcTime::from_civil(2021, 1, 1, 0, 0, 0);
    call.block_number = 1;
    call.from = addr(2);
    call.market_address = addr(3);
    EXPECT_TRUE(compact(call).ends_with(",\"data\":{},\"value\":null}")) << compact(call);
    EXPECT_TRUE(packed(call).ends_with("80c0")) << packed(call);  // empty map, nil
    call.value = U256(0);
    EXPECT_TRUE(compact(call).ends_with(",\"value\":\"0x0\"}"));
    EXPECT_TRUE(packed(call).ends_with("c420" + std::string(64, '0')));
    call.value = U256(0xabcdef);
    EXPECT_TRUE(compact(call).ends_with(",\"value\":\"0xabcdef\"}"));

    CompoundV2MarketBorrowIndex idx;
    idx.timestamp = UtcTime::from_civil(2021, 1, 1, 0, 0, 0);
    EXPECT_EQ(compact(idx), "{\"timestamp\":\"2021-01-01T00:00:00Z\",\"block_number\":0,\"borrow_index\":[0,[]]}");
    idx.borrow_index.negative = true;
    idx.borrow_index.magnitude = sim::BigUint::from_digits({7, 1});
    EXPECT_TRUE(compact(idx).ends_with("\"borrow_index\":[-1,[7,1]]}"));
    EXPECT_TRUE(packed(idx).ends_with("92ff920701"));
}

TEST(LedraRowForms, TokensBlocksSlot0Positions) {
    TokenInfo t;
    t.address = addr(9);
    t.decimals = 18;
    EXPECT_EQ(compact(t), "{\"address\":\"0x" + kAddrHex + "09\",\"name\":null,\"symbol\":null,\"decimals\":18,\"verified\":false}");
    EXPECT_EQ(packed(t), "95c414" + kAddrHex + "09" "c0c012c2");

    BlockInfo b{17000000, UtcTime::from_civil(2023, 4, 8, 0, 0, 0)};
    EXPECT_EQ(compact(orv::MappedVector<BlockInfo>{b}), "[{\"number\":17000000,\"timestamp\":\"2023-04-08T00:00:00Z\"}]");

    UniswapV3PoolSlot0Data s;
    s.tick = -5;
    s.sqrt_price_ratio_x96 = sim::BigUint::from_digits({0, 1});  // 2^32
    EXPECT_TRUE(compact(s).ends_with("\"tick\":-5,\"sqrt_price_ratio_x96\":[0,1]}"));
    EXPECT_TRUE(packed(s).ends_with("00fb920001")) << packed(s);
    s.tick = 5;
    EXPECT_TRUE(packed(s).ends_with("0005920001")) << packed(s);
    s.tick = -200000;
    EXPECT_TRUE(packed(s).ends_with("d2fffcf2c0920001")) << packed(s);

    UniswapV3PoolTokenidsRowData p;
    p.owner = addr(1);
    p.lp_amount = *parse_decimal("1.50");
    p.tick_lower = -887220;
    EXPECT_NE(compact(p).find("\"token_id\":null"), std::string::npos);
    EXPECT_NE(compact(p).find("\"lp_amount\":\"1.50\""), std::string::npos);
    p.token_id = 42;
    EXPECT_EQ(packed(p).substr(0, 4), "982a");
}

TEST(LedraRowForms, NumberFormsReadBack) {
    // The stored forms read back to the same values in both kinds of source.
    CompoundV2MarketBorrowIndex idx;
    idx.borrow_index.negative = true;
    idx.borrow_index.magnitude = sim::BigUint::from_digits({1, 2, 3});
    auto json = to_compact_json(idx);
    auto back = serde::from_json<CompoundV2MarketBorrowIndex>(*json);
    ASSERT_TRUE(back) << back.error().to_string();
    EXPECT_EQ(*back, idx);

    CompoundV2MarketCallsRowData call;
    call.from = addr(4);
    call.value = ~U256(0);
    call.data = serde::JsonText::from_object({{"k", serde::Value(1)}});
    auto call_back = serde::from_json<CompoundV2MarketCallsRowData>(*to_compact_json(call));
    ASSERT_TRUE(call_back) << call_back.error().to_string();
    EXPECT_EQ(*call_back, call);
    auto call_packed = serde::decode_msgpack<CompoundV2MarketCallsRowData>(*to_cache_msgpack(call));
    ASSERT_TRUE(call_packed) << call_packed.error().to_string();
    EXPECT_EQ(*call_packed, call);

    UniswapV3PoolTokenidsRowData p;
    p.lp_amount = *parse_decimal("-0.0000001");
    auto p_back = serde::decode_msgpack<UniswapV3PoolTokenidsRowData>(*to_cache_msgpack(p));
    ASSERT_TRUE(p_back) << p_back.error().to_string();
    EXPECT_EQ(*p_back, p);
}

}  // namespace
}  // namespace orv::ledra
