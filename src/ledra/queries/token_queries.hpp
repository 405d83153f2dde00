// The token queries: one ERC-20 token by address or symbol (`token_info`), and every token
// (`all_token_info`). The SQL side reads `ethereum.erc20_tokens` (and the last 24 hours of
// `ethereum.erc20_transfers` to rank candidates) on the analytical database only.
#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "finance/chain.hpp"
#include "ledra/queries/frame.hpp"
#include "ledra/records/token_rows.hpp"
#include "sim/checksum/eth_addr.hpp"

namespace orv::ledra {

// The token to look up: its contract address or its symbol.
struct TokenDescriptor {
    std::variant<sim::EthAddr, std::string> value;

    static TokenDescriptor address(const sim::EthAddr& a) { return {a}; }
    static TokenDescriptor symbol(std::string s) { return {std::move(s)}; }
    // "0x" and exactly 40 hexadecimal digits of either case is an address; every other text,
    // the empty one included, is a symbol holding the whole text. Never fails.
    static TokenDescriptor from_text(std::string_view text);
    // An address as "0x" and 40 lower-case digits, a symbol unchanged.
    std::string to_string() const;
    friend bool operator==(const TokenDescriptor&, const TokenDescriptor&) = default;
};

extern const std::string_view kTokenInfoDocument;
extern const std::string_view kAllTokenInfoDocument;
extern const SqlRequest kTokenInfoRequest;
extern const SqlRequest kAllTokenInfoRequest;

// No token is a result, not an error.
QueryResult<TokenInfoResult> token_info(const ConnectionDescriptor& settings, finance::Blockchain blockchain,
                                        const TokenDescriptor& descriptor);
QueryResult<AllTokenInfoResult> all_token_info(const ConnectionDescriptor& settings, finance::Blockchain blockchain);

// The SQL side of `token_info`: the whitelisted tokens (verified and listed) first, every token
// only when none of those matches.
QueryResult<TokenInfoResult> token_info_sql(const SqlConnection& connection, const TokenDescriptor& descriptor);
// One search; with more than one candidate the most traded one in the last 24 hours wins (a
// WARN event says so).
QueryResult<TokenInfoResult> request_token_info(const SqlConnection& connection, const TokenDescriptor& descriptor,
                                                bool whitelist_search);
// The template context of one search.
serde::Object token_info_context(const TokenDescriptor& descriptor, bool whitelist_search);

}  // namespace orv::ledra
