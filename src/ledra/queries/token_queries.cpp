/*
 * Looks up ERC-20 token descriptions, either through a GraphQL endpoint or through SQL, with
 * dispatch_query choosing the side from the connection settings. On the GraphQL side the
 * blockchain name and the descriptor's text are sent as variables. On the SQL side the blockchain
 * is not used, and token_info_sql runs request_token_info at most twice: first restricted to
 * whitelisted rows, then unrestricted. Each search renders kTokenInfoTemplate with a context from
 * token_info_context and fetches every row, but decodes only the first. The template's ordering
 * makes that first row the candidate with the largest 24-hour transfer value.
 */
#include "ledra/queries/token_queries.hpp"

#include "ledra/records/graphql_variables.hpp"
#include "ledra/records/sql_rows.hpp"
#include "log/log.hpp"

namespace orv::ledra {

// ---- the descriptor ----------------------------------------------------------------------------

TokenDescriptor TokenDescriptor::from_text(std::string_view text) {
    // A 42-character text starting with "0x" is only tried as an address; if EthAddr::parse
    // rejects it (a non-hex digit, say), control falls through and the same text becomes a symbol.
    if (text.size() == 42 && text.starts_with("0x")) {
        if (auto a = sim::EthAddr::parse(text)) return address(*a);
    }
    return symbol(std::string(text));
}

std::string TokenDescriptor::to_string() const {
    // The address text keeps its "0x" prefix here; token_info_context strips it, because the SQL
    // template writes the prefix itself.
    if (const auto* a = std::get_if<sim::EthAddr>(&value)) return a->to_lower_hex();
    return std::get<std::string>(value);
}

// ---- the texts -----------------------------------------------------------------------------------

const std::string_view kTokenInfoDocument = R"gql(
    query($_blockchain: String!,
          $descriptor: String!) {
        tokenInfo(blockchain: $_blockchain,
                  descriptor: $descriptor) {
            address
            name
            symbol
            decimals
            verified
        }
    })gql";

const std::string_view kAllTokenInfoDocument = R"gql(
    query($_blockchain: String!) {
        allTokenInfo(blockchain: $_blockchain) {
            address
            name
            symbol
            decimals
            verified
        }
    })gql";

namespace {

// Each condition is appended to WHERE TRUE only when its key is defined, so a context with no keys
// selects every token. The left join keeps candidates with no transfers in the last 24 hours.
// substr(address, 3) drops the two-character "0x" prefix, and unhex turns the 40 digits into 20
// bytes.
constexpr std::string_view kTokenInfoTemplate = R"sql(WITH token_candidates AS (SELECT *
                          FROM ethereum.erc20_tokens
                          WHERE TRUE
    {% if whitelist_search is defined %} AND verified = 1 {% endif %}
    {% if whitelist_search is defined %} AND cmc_id is not NULL {% endif %}
    {% if token_address is defined %} AND address = lower('0x{{ token_address }}') {% endif %}
    {% if token_symbol is defined %} AND symbol = '{{ token_symbol }}' {% endif %}
    )
SELECT unhex(substr(address, 3))       as address,
       name,
       symbol,
       decimals,
       (verified = 1) AND (cmc_id is not NULL) as cmc_verified,
       SUM(cast(value as decimal(38))) AS tx_value_24h
FROM token_candidates
         left join ethereum.erc20_transfers AS asset_stats
                   ON asset_stats.token_address = token_candidates.address and
                      evt_block_time >= date_sub(current_time, interval 24 hour) and
                      month_ts >= date_trunc('MONTH', date_sub(current_time, interval 24 hour))
GROUP BY address,
         name,
         symbol,
         decimals,
         cmc_verified
ORDER BY tx_value_24h DESC, cmc_verified DESC, address ASC)sql";

// No key is ever tested here, so the empty context that all_token_info passes renders this text as
// it stands.
constexpr std::string_view kAllTokenInfoTemplate = R"sql(SELECT unhex(substr(address, 3)) as address,
       name,
       symbol,
       decimals,
       (verified = 1) AND (cmc_id is not NULL) as cmc_verified
FROM ethereum.erc20_tokens
ORDER BY address
)sql";

}  // namespace

// The second text is the log target that the multiple-match warning in request_token_info is filed
// under.
const SqlRequest kTokenInfoRequest{"request_token_info", "ledra_io::token_infos::token_info", "", kTokenInfoTemplate};
const SqlRequest kAllTokenInfoRequest{"all_token_info", "ledra_io::token_infos::all_token_infos", "",
                                      kAllTokenInfoTemplate};

// ---- the queries -----------------------------------------------------------------------------------

QueryResult<TokenInfoResult> token_info(const ConnectionDescriptor& settings, finance::Blockchain blockchain,
                                        const TokenDescriptor& descriptor) {
    // The endpoint lambda needs the blockchain and the descriptor's text; the SQL lambda ignores
    // the blockchain and passes the descriptor itself.
    return dispatch_query(
        settings,
        [&](const EndpointDescriptor& endpoint) {
            const TokenInfoVariables variables{std::string(finance::to_string(blockchain)), descriptor.to_string()};
            return graphql_rows<TokenInfoData>(endpoint, kTokenInfoDocument, variables);
        },
        [&](const SqlConnection& connection) { return token_info_sql(connection, descriptor); });
}

QueryResult<AllTokenInfoResult> all_token_info(const ConnectionDescriptor& settings, finance::Blockchain blockchain) {
    return dispatch_query(
        settings,
        [&](const EndpointDescriptor& endpoint) {
            const AllTokenInfoVariables variables{std::string(finance::to_string(blockchain))};
            return graphql_rows<AllTokenInfoData>(endpoint, kAllTokenInfoDocument, variables);
        },
        [&](const SqlConnection& connection) {
            // The row description is shared with the single-token search, so both SQL paths decode
            // the same five columns the same way.
            return sql_rows(connection, kAllTokenInfoRequest, {}, token_info_row());
        });
}

// The template tests whether whitelist_search is defined, not its value, so the key is added only
// when true. Exactly one of token_address and token_symbol is set. An address is stored without
// its "0x" prefix because the template prepends it.
serde::Object token_info_context(const TokenDescriptor& descriptor, bool whitelist_search) {
    serde::Object context;
    if (whitelist_search) context["whitelist_search"] = serde::Value(true);
    if (const auto* a = std::get_if<sim::EthAddr>(&descriptor.value))
        context["token_address"] = serde::Value(a->to_lower_hex().substr(2));
    else
        context["token_symbol"] = serde::Value(std::get<std::string>(descriptor.value));
    return context;
}

QueryResult<TokenInfoResult> request_token_info(const SqlConnection& connection, const TokenDescriptor& descriptor,
                                                bool whitelist_search) {
    const RenderedSql rendered =
        ORV_TRY(render_sql_request(connection, kTokenInfoRequest, token_info_context(descriptor, whitelist_search)));
    // Every matching row is fetched even though only the first is decoded, so that the row count
    // can drive the warning below.
    auto rows = fetch_all_rows(*rendered.pool, rendered.sql);
    if (!rows) return rows.error().to_ledra();
    // No match is an empty result rather than an error; token_info_sql relies on this to fall back
    // to the unrestricted search.
    if (rows->empty()) return TokenInfoResult();
    if (rows->size() > 1)
        ORV_EVENT(log::Level::warn, kTokenInfoRequest.log_target,
                  "Multiple occurrences found; returns the most valuable transaction amount");
    // Under the template's ORDER BY, the first row has the highest tx_value_24h. Ties go to the
    // verified token, then to the lowest address.
    return TokenInfoResult(ORV_TRY(decode_fetched_row(rows->front(), token_info_row())));
}

QueryResult<TokenInfoResult> token_info_sql(const SqlConnection& connection, const TokenDescriptor& descriptor) {
    // An error in the whitelisted search returns at once through ORV_TRY, and the unrestricted
    // search is not attempted.
    TokenInfoResult whitelisted = ORV_TRY(request_token_info(connection, descriptor, true));
    // Only an empty whitelisted result leads to the second search. For example, a symbol held only
    // by an unverified token is found on the second pass.
    if (whitelisted) return whitelisted;
    return request_token_info(connection, descriptor, false);
}

}  // namespace orv::ledra
