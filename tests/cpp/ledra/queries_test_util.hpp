// Helpers of the query tests: results as one line of text, the data set's rows of a query, and
// percent-encoding for the test service's /raw/ replies.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "ledra/queries/frame.hpp"
#include "ledra/records/compound_v2_rows.hpp"
#include "ledra/records/row_forms.hpp"
#include "ledra/records/token_rows.hpp"
#include "records_test_util.hpp"

namespace orv::ledra::queries_test {

// The compact JSON of a result, or "error: " and the error's message.
template <class T>
std::string shown(const QueryResult<T>& r) {
    if (!r) return "error: " + r.error().message();
    return *to_compact_json(*r);
}

template <class T>
std::string rows_text(const std::string& query) {
    auto r = read_result_from_json<T>(*serde::to_json(test::fixture_rows().at(query)));
    EXPECT_TRUE(r) << query << ": " << (r ? "" : r.error().to_string());
    return r ? *to_compact_json(*r) : "";
}

// The data set's result of a query (tests/fixtures/ledra/market_rows.json) as compact JSON.
inline std::string expected_rows(const std::string& query) {
    if (query == "token_info") return rows_text<TokenInfoResult>(query);
    if (query == "all_token_info") return rows_text<AllTokenInfoResult>(query);
    if (query == "blocks_from_interval") return rows_text<BlocksFromIntervalResult>(query);
    if (query == "compound_v2_globals") return rows_text<CompoundV2GlobalsResult>(query);
    if (query == "compound_v2_market_list") return rows_text<CompoundV2MarketListResult>(query);
    ADD_FAILURE() << "no rows of " << query;
    return "";
}

inline std::string percent_encoded(std::string_view bytes) {
    std::string out;
    for (const char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.') {
            out.push_back(ch);
        } else {
            char buf[4];
            std::snprintf(buf, sizeof buf, "%%%02X", c);
            out += buf;
        }
    }
    return out;
}

}  // namespace orv::ledra::queries_test
