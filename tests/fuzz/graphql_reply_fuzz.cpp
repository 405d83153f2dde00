// GraphQL replies: any body (the first byte picks one of the fourteen queries) is read as the
// query's reply and turned into its rows, or refused, without a crash; rows that come out
// survive the cache's two formats.

#include <string_view>

#include "fuzz_target.hpp"
#include "ledra/access/graphql.hpp"
#include "ledra/records/twin_rows.hpp"
#include "round_trip.hpp"

namespace {

template <class Data>
void reply_rows(const orv::ledra::GraphqlReply& reply) {
    auto data = orv::ledra::read_graphql_reply<Data>(reply);
    if (!data) {
        orv::fuzz::note(data.error().to_string());
        return;
    }
    auto rows = orv::ledra::rows_from_data(std::move(*data));
    if (!rows) {
        orv::fuzz::note(rows.error().to_string());
        return;
    }
    orv::fuzz::check_cache_round_trip(*rows);
}

}  // namespace

ORV_FUZZ_TARGET(graphql_reply) {
    using namespace orv::ledra;
    if (size == 0) return 0;
    GraphqlReply reply;
    reply.body = ReplyText(std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1));
    auto parsed = orv::serde::read_json_document(
        reply.body, [&](orv::serde::Reader& r) { return orv::serde::read_json_value(r, reply.json); });
    if (!parsed) {
        orv::fuzz::note(truncate_for_message(reply.body, 100));
        return 0;
    }
    switch (data[0] % 14) {
        case 0: reply_rows<TokenInfoData>(reply); break;
        case 1: reply_rows<AllTokenInfoData>(reply); break;
        case 2: reply_rows<BlocksFromIntervalData>(reply); break;
        case 3: reply_rows<CompoundV2GlobalsData>(reply); break;
        case 4: reply_rows<CompoundV2MarketListData>(reply); break;
        case 5: reply_rows<CompoundV2MarketCallsData>(reply); break;
        case 6: reply_rows<CompoundV2MarketSnapshotData>(reply); break;
        case 7: reply_rows<CompoundV2MarketBorrowIndexData>(reply); break;
        case 8: reply_rows<UniswapV3PoolInfoData>(reply); break;
        case 9: reply_rows<UniswapV3PoolCallsData>(reply); break;
        case 10: reply_rows<UniswapV3PoolSlot0DataData>(reply); break;
        case 11: reply_rows<UniswapV3TokenPairPoolsData>(reply); break;
        case 12: reply_rows<UniswapV3PoolExchangeRateData>(reply); break;
        default: reply_rows<UniswapV3PoolLiquidityPositionsData>(reply); break;
    }
    return 0;
}
