// Helpers of the row tests: the fourteen query results by name, their readings as one line of
// text, and small builders of JSON objects and MessagePack bytes.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fstream>
#include <sstream>

#include "../serde/hex_text.hpp"
#include "base/gcc_warnings.hpp"
#include "ledra/records/compound_v2_rows.hpp"
#include "ledra/records/row_forms.hpp"
#include "ledra/records/token_rows.hpp"
#include "ledra/records/uniswap_v3_rows.hpp"

namespace orv::ledra::test {

using serde::test_bytes::hex;

// A list result of these rows, as a query gives it.
template <class Row, class... More>
MappedVector<Row> rows_of(Row first, More... more) {
    return MappedVector<Row>{std::move(first), std::move(more)...};
}

// The sample rows of every query (tests/fixtures/ledra/market_rows.json), by query name, in the
// rows' cached JSON form.
inline const serde::Object& fixture_rows() {
    static const serde::Object rows = [] {
        std::ifstream in(std::string(ORV_FIXTURES_DIR) + "/ledra/market_rows.json");
        std::stringstream text;
        text << in.rdbuf();
        auto v = serde::from_json<serde::Value>(text.str());
        EXPECT_TRUE(v) << (v ? "" : v.error().to_string());
        return v ? *v->get<serde::Object>() : serde::Object{};
    }();
    return rows;
}

// A reading as one line: "ok " and the compact JSON of what was read, or the error's text.
template <class T>
std::string shown(const serde::Res<T>& r) {
    if (!r) return r.error().to_string();
    auto text = to_compact_json(*r);
    return text ? "ok " + *text : "unwritable: " + text.error().message();
}

template <class T>
std::string read_json(std::string_view payload) {
    return shown(read_result_from_json<T>(payload));
}
template <class T>
std::string read_msgpack(std::string_view payload) {
    return shown(read_result_from_msgpack<T>(payload));
}

// The result type of each query, reachable by the query's name.
struct QueryForms {
    const char* name;
    std::string (*json)(std::string_view);
    std::string (*msgpack)(std::string_view);
};

template <class T>
QueryForms forms_of(const char* name) {
    return {name, &read_json<T>, &read_msgpack<T>};
}

inline const std::vector<QueryForms>& all_queries() {
    static const std::vector<QueryForms> q{
        forms_of<TokenInfoResult>("token_info"),
        forms_of<AllTokenInfoResult>("all_token_info"),
        forms_of<BlocksFromIntervalResult>("blocks_from_interval"),
        forms_of<CompoundV2GlobalsResult>("compound_v2_globals"),
        forms_of<CompoundV2MarketListResult>("compound_v2_market_list"),
        forms_of<CompoundV2MarketCallsResult>("compound_v2_market_calls"),
        forms_of<CompoundV2MarketSnapshotResult>("compound_v2_market_snapshot"),
        forms_of<CompoundV2MarketBorrowIndexResult>("compound_v2_market_borrow_index"),
        forms_of<UniswapV3PoolInfoResult>("uniswap_v3_pool_info"),
        forms_of<UniswapV3PoolCallsResult>("uniswap_v3_pool_calls"),
        forms_of<UniswapV3PoolSlot0Result>("uniswap_v3_pool_slot0_data"),
        forms_of<UniswapV3TokenPairPoolsResult>("uniswap_v3_token_pair_pools"),
        forms_of<UniswapV3PoolExchangeRateResult>("uniswap_v3_pool_exchange_rate"),
        forms_of<UniswapV3PoolLiquidityPositionsResult>("uniswap_v3_pool_liquidity_positions"),
    };
    return q;
}

inline const QueryForms& query(std::string_view name) {
    for (const QueryForms& q : all_queries())
        if (name == q.name) return q;
    ADD_FAILURE() << "no query " << name;
    return all_queries().front();
}

// A JSON object given as (key, JSON text of the value) pairs in order, edited by key.
struct Obj {
    std::vector<std::pair<std::string, std::string>> members;

    Obj set(const std::string& key, const std::string& value) const {
        Obj o = *this;
        for (auto& m : o.members)
            if (m.first == key) {
                m.second = value;
                return o;
            }
        o.members.emplace_back(key, value);
        return o;
    }
    Obj drop(const std::string& key) const {
        Obj o;
        for (const auto& m : members)
            if (m.first != key) o.members.push_back(m);
        return o;
    }
    std::string text() const {
        std::string s = "{";
        for (const auto& [k, v] : members) s += (s.size() > 1 ? ",\"" : "\"") + k + "\":" + v;
        return s + "}";
    }
    // The values alone, in order: the array form.
    std::string array() const {
        std::string s = "[";
        for (const auto& m : members) s += (s.size() > 1 ? "," : "") + m.second;
        return s + "]";
    }
};

// g++ 12 takes a literal joined to a temporary text for an overlapping copy.
ORV_GCC_IGNORE_BEGIN("-Wrestrict")
inline std::string q(std::string_view s) { return "\"" + std::string(s) + "\""; }
ORV_GCC_IGNORE_END

// ---- MessagePack bytes ----------------------------------------------------------------------------

namespace mp {

inline std::string byte(unsigned b) { return std::string(1, static_cast<char>(b)); }
inline std::string be(std::uint64_t v, int n) {
    std::string s;
    for (int i = n - 1; i >= 0; --i) s += byte(static_cast<unsigned>((v >> (8 * i)) & 0xff));
    return s;
}
inline std::string nil() { return byte(0xc0); }
inline std::string boolean(bool b) { return byte(b ? 0xc3 : 0xc2); }
// The shortest unsigned form.
inline std::string u(std::uint64_t v) {
    if (v < 128) return byte(static_cast<unsigned>(v));
    if (v < 256) return byte(0xcc) + be(v, 1);
    if (v < 65536) return byte(0xcd) + be(v, 2);
    if (v < 4294967296ull) return byte(0xce) + be(v, 4);
    return byte(0xcf) + be(v, 8);
}
inline std::string i8(std::int8_t v) { return byte(0xd0) + be(static_cast<std::uint8_t>(v), 1); }
inline std::string i64(std::int64_t v) { return byte(0xd3) + be(static_cast<std::uint64_t>(v), 8); }
inline std::string f64(double v) {
    std::uint64_t bits;
    std::memcpy(&bits, &v, 8);
    return byte(0xcb) + be(bits, 8);
}
inline std::string str(std::string_view s) {
    if (s.size() < 32) return byte(0xa0 + static_cast<unsigned>(s.size())) + std::string(s);
    return byte(0xd9) + be(s.size(), 1) + std::string(s);
}
inline std::string bin(std::string_view b) { return byte(0xc4) + be(b.size(), 1) + std::string(b); }
// The shortest headers.
inline std::string arr(std::size_t n) { return n < 16 ? byte(0x90 + static_cast<unsigned>(n)) : byte(0xdc) + be(n, 2); }
inline std::string map(std::size_t n) { return n < 16 ? byte(0x80 + static_cast<unsigned>(n)) : byte(0xde) + be(n, 2); }
inline std::string arr16(std::size_t n) { return byte(0xdc) + be(n, 2); }

}  // namespace mp

}  // namespace orv::ledra::test
