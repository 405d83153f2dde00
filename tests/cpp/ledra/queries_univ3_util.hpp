// Helpers of the Uniswap v3 query tests: arguments as the tables write them, pools that open
// no connection, the query settings of the test servers.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "access_servers.hpp"
#include "decode_test_util.hpp"
#include "finance/chain.hpp"
#include "ledra/access/database.hpp"
#include "ledra/queries/frame.hpp"
#include "ledra/records/row_forms.hpp"
#include "sim/errors/simulator_error.hpp"
#include "sim/checksum/eth_addr.hpp"

namespace orv::ledra::test {

inline sim::EthAddr addr(const std::string& text) { return *sim::EthAddr::parse(text); }
inline sim::Asset pool(const std::string& text) { return sim::Asset{addr(text)}; }

// A query's result as the rows' compact JSON, or "error: " and its message.
template <class T>
std::string json(const QueryResult<T>& r) {
    if (!r) return "error: " + r.error().message();
    auto text = to_compact_json(*r);
    return text ? *text : "unwritable";
}

// {"block": n} or {"time": "rfc3339"}; null is none.
inline std::optional<finance::BlockNumberOrTimestamp> point(const serde::Value& v) {
    if (v.is_null()) return std::nullopt;
    const auto& o = *v.get<serde::Object>();
    if (auto it = o.find("block"); it != o.end()) return finance::BlockNumberOrTimestamp(*it->second.get<std::uint64_t>());
    return finance::BlockNumberOrTimestamp(*parse_rfc3339(*o.find("time")->second.get<std::string>()));
}

inline std::optional<std::uint32_t> opt_u32(const serde::Value& v) {
    if (v.is_null()) return std::nullopt;
    return static_cast<std::uint32_t>(*v.get<std::uint64_t>());
}

// A pool of the given kind that never connects (for rendering only).
inline DbPool offline_pool(bool starrocks, std::string database, DBVersion version) {
    DBConnectionDescriptor d{"127.0.0.1", 1, "u", "p", std::move(database), 1, std::nullopt, std::nullopt};
    auto pool = starrocks ? create_starrocks_pool(d) : create_postgres_pool(d);
    return DbPool{*pool, d, std::move(version), starrocks};
}

}  // namespace orv::ledra::test
