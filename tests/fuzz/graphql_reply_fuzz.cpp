// GraphQL replies: any body (the first byte picks one of the fourteen queries) is read as the
// query's reply and turned into its rows, or refused, without a crash; rows that come out
// survive the cache's two formats. The reply's records are read straight from its text: the
// outcome (the rows, or the failure's message) must be the one that reading them from the
// parsed tree gives, the reading that the messages are defined by.

#include <string>
#include <string_view>

#include "fuzz_target.hpp"
#include "ledra/access/graphql.hpp"
#include "ledra/records/twin_rows.hpp"
#include "round_trip.hpp"
#include "serde/json_reader.hpp"

namespace {

using orv::ledra::GraphqlReply;
using orv::ledra::LedraError;

// The rows as compact JSON, or the failure's message.
template <class Data>
std::string outcome(orv::Result<Data, LedraError> data) {
    if (!data) return "failed: " + data.error().chain_text();
    auto rows = orv::ledra::rows_from_data(std::move(*data));
    if (!rows) return "no rows: " + rows.error().chain_text();
    orv::fuzz::check_cache_round_trip(*rows);
    auto text = orv::ledra::to_compact_json(*rows);
    return text ? "rows: " + *text : "unwritable rows";
}

// The reply read from its tree, every step as the exchange defines it.
template <class Data>
orv::Result<Data, LedraError> read_from_tree(std::string_view body) {
    const orv::ledra::ReplyQuotes quotes({});
    const orv::serde::ScopedQuotePolicy quoting(quotes);
    orv::serde::Value tree;
    auto parsed =
        orv::serde::read_json_document(body, [&](orv::serde::Reader& r) { return orv::serde::read_json_value(r, tree); });
    if (!parsed)
        return LedraError("Failed to parse response as JSON. Error: " + parsed.error().to_string() +
                          "\nBody: " + orv::ledra::reply_text_for_message(body, {}));
    auto response = orv::serde::from_value<orv::ledra::GraphqlResponse<Data>>(tree);
    if (!response) return orv::ledra::deserialize_failure(response.error(), tree, {});
    return orv::ledra::reply_data(std::move(*response), &tree, GraphqlReply{});
}

template <class Data>
void reply_rows(std::string_view body) {
    const std::string direct = outcome(orv::ledra::read_graphql_reply<Data>(GraphqlReply{orv::ledra::ReplyText(body), {}, 0}));
    orv::fuzz::note(direct);
    ORV_FUZZ_CHECK(direct == outcome(read_from_tree<Data>(body)));
}

}  // namespace

ORV_FUZZ_TARGET(graphql_reply) {
    using namespace orv::ledra;
    if (size == 0) return 0;
    const std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 14) {
        case 0: reply_rows<TokenInfoData>(body); break;
        case 1: reply_rows<AllTokenInfoData>(body); break;
        case 2: reply_rows<BlocksFromIntervalData>(body); break;
        case 3: reply_rows<CompoundV2GlobalsData>(body); break;
        case 4: reply_rows<CompoundV2MarketListData>(body); break;
        case 5: reply_rows<CompoundV2MarketCallsData>(body); break;
        case 6: reply_rows<CompoundV2MarketSnapshotData>(body); break;
        case 7: reply_rows<CompoundV2MarketBorrowIndexData>(body); break;
        case 8: reply_rows<UniswapV3PoolInfoData>(body); break;
        case 9: reply_rows<UniswapV3PoolCallsData>(body); break;
        case 10: reply_rows<UniswapV3PoolSlot0DataData>(body); break;
        case 11: reply_rows<UniswapV3TokenPairPoolsData>(body); break;
        case 12: reply_rows<UniswapV3PoolExchangeRateData>(body); break;
        default: reply_rows<UniswapV3PoolLiquidityPositionsData>(body); break;
    }
    return 0;
}
