#include "ledra/queries/catalog.hpp"

#include "ledra/queries/reference_queries.hpp"
#include "ledra/queries/token_queries.hpp"

namespace orv::ledra {

const std::vector<QueryTexts>& query_texts() {
    static const std::vector<QueryTexts> texts{
        {"token_info", kTokenInfoDocument, &kTokenInfoRequest},
        {"all_token_info", kAllTokenInfoDocument, &kAllTokenInfoRequest},
        {"blocks_from_interval", kBlocksFromIntervalDocument, &kBlocksFromIntervalRequest},
        {"compound_v2_globals", kCompoundV2GlobalsDocument, &kCompoundV2GlobalsRequest},
        {"compound_v2_market_list", kCompoundV2MarketListDocument, &kCompoundV2MarketListRequest},
    };
    return texts;
}

}  // namespace orv::ledra
