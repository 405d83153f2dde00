/*
 * Converts Blockchain values to and from text and renders a block-or-time point as the text that
 * names cached calls.
 */
#include "finance/chain.hpp"

namespace orv::finance {

Result<Blockchain, std::string> blockchain_from_str(std::string_view text) {
    if (text == "Ethereum") return Blockchain::Ethereum;
    return "Cannot convert string '" + std::string(text) + "' into Blockchain id";
}

std::string_view to_string(Blockchain chain) {
    switch (chain) {
        case Blockchain::Ethereum: return "Ethereum";
    }
    // Reached only for a value outside the enumerators, which then reads as "Ethereum".
    return "Ethereum";
}

std::string block_number_or_timestamp_text(const BlockNumberOrTimestamp& point) {
    if (const auto* block = std::get_if<std::uint64_t>(&point)) return "BlockNumber(" + std::to_string(*block) + ")";
    return "Timestamp(" + std::get<UtcTime>(point).to_rfc3339() + ")";
}

}  // namespace orv::finance
