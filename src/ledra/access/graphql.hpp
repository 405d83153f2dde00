// The GraphQL exchange of the market-data queries (settings variant `proxy`).
//
// One POST of {"query", "variables"} as compact JSON to the endpoint's URL, with
// `Content-Type: application/json`, the API key (when set) in `Authorization` and `X-API-Key`,
// and `X-CORRELATION-ID` from LEDRA_CORRELATION_ID (trimmed; read for every request). Only the
// status 200 is accepted. The body is decoded by its byte-order mark when it starts with one
// (UTF-8, UTF-16LE, UTF-16BE; the mark is dropped), else by the charset of its Content-Type
// (UTF-8 when none or an unknown one is named). The reply is read in this order, each failure
// with its own text:
//
//   sending fails                 "Failed to send request", caused by the HTTP client's error
//   reading the body fails        "Failed to get response body", caused likewise
//   status other than 200         "Request failed with status: {code reason}\nURL: {url}\n
//                                  Headers: {headers}\nBody: {body, shortened}"
//   body is not JSON              "Failed to parse response as JSON. Error: {e}\nBody: {body}"
//   JSON is not the reply shape   "Failed to deserialize response. Error: {e}\nJSON: {json}"
//   "errors" present              "GraphQL errors returned", caused by the chain of the errors
//   no "data"                     "Query failed: missing data\nRaw response: {json}"
//
// Texts from the reply enter messages only through truncate_for_message (100 bytes). Safety
// beyond the plain exchange: every request has a time limit (GraphqlOptions), so a stalled
// server cannot hang a run; a header value holding a line break or another control character
// fails the request instead of being sent; redirects are not followed (they would carry the API
// key to another server), so a 3xx reply is a non-200 status; only http and https are spoken;
// the API key is never logged, and a URL shown in a message has its password hidden.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/result.hpp"
#include "ledra/access/error.hpp"
#include "ledra/access/settings.hpp"
#include "serde/describe.hpp"
#include "serde/value.hpp"
#include "serde/value_reader.hpp"

namespace orv::ledra {

struct GraphqlOptions {
    std::chrono::milliseconds timeout{120000};         // the whole exchange
    std::chrono::milliseconds connect_timeout{15000};  // opening the connection
};

struct GraphqlLocation {
    std::int32_t line = 0;
    std::int32_t column = 0;
    static const serde::StructDesc& serde_desc();
};

// A key or an index of an error's path.
using PathFragment = std::variant<std::string, std::int32_t>;

struct GraphqlError {
    std::string message;
    std::optional<std::vector<GraphqlLocation>> locations;
    std::optional<std::vector<PathFragment>> path;
    std::optional<serde::Object> extensions;
    // "{path}:{line}:{column}: {message}": the path's fragments joined by "/" ("<query>" without
    // a path), the first location (0:0 without one).
    std::string to_string() const;
    static const serde::StructDesc& serde_desc();
};

// The reply envelope, with the query's own data record.
template <class Data>
struct GraphqlResponse {
    std::optional<Data> data;
    std::optional<std::vector<GraphqlError>> errors;
    std::optional<serde::Object> extensions;
    static const serde::StructDesc& serde_desc() {
        using R = GraphqlResponse;
        static const serde::StructDesc d{"Response",
                                         {serde::field<&R::data>("data"), serde::field<&R::errors>("errors"),
                                          serde::field<&R::extensions>("extensions")}};
        return d;
    }
};

// The request before its body: where it goes, its headers, and why it cannot be sent (a header
// value that is not allowed), which surfaces when it is sent.
struct PreparedRequest {
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    std::optional<std::string> invalid;
};

PreparedRequest build_graphql_request(const EndpointDescriptor& endpoint);

// The text shortened to about `limit` bytes for a message: whole characters only, control
// characters other than tab and line feed written as \u escapes, and when cut the suffix
// "… (truncated; was {n} bytes long)".
std::string truncate_for_message(std::string_view text, std::size_t limit);

// `top` caused by the errors, the last one outermost; "Unknown error" for an empty list.
LedraError graphql_errors_to_error(LedraError top, const std::optional<std::vector<GraphqlError>>& errors);

// The URL with the password of its user info replaced by "***".
std::string redacted_url(std::string_view url);

// Steps shared by every query: send, read, check the status, parse the JSON. The parsed reply
// and the body text, or the failure.
struct GraphqlReply {
    serde::Value json;
    std::string body;
};
Result<GraphqlReply, LedraError> exchange_graphql(const EndpointDescriptor& endpoint, std::string_view query,
                                                  const serde::Value& variables, const GraphqlOptions& options = {});
// The same with the variables already written as a compact JSON object (the query's variables
// record): the body and the debug event carry exactly these bytes.
Result<GraphqlReply, LedraError> exchange_graphql_text(const EndpointDescriptor& endpoint, std::string_view query,
                                                       std::string_view variables_json,
                                                       const GraphqlOptions& options = {});

LedraError deserialize_failure(const serde::Error& e, const serde::Value& json);
LedraError missing_data(const serde::Value& json, const std::string& body);

// The one reading of a reply for every query: the envelope with the query's `Data`, then the
// errors list (even an empty one fails, whatever `data` holds), then the missing-data check.
template <class Data>
Result<Data, LedraError> read_graphql_reply(const GraphqlReply& reply) {
    auto response = serde::from_value<GraphqlResponse<Data>>(reply.json);
    if (!response) return deserialize_failure(response.error(), reply.json);
    if (response->errors) return graphql_errors_to_error(LedraError("GraphQL errors returned"), response->errors);
    if (!response->data) return missing_data(reply.json, reply.body);
    return std::move(*response->data);
}

// The whole exchange for a query whose reply data is the record `Data`.
template <class Data>
Result<Data, LedraError> post_graphql_query(const EndpointDescriptor& endpoint, std::string_view query,
                                            const serde::Value& variables, const GraphqlOptions& options = {}) {
    return read_graphql_reply<Data>(ORV_TRY(exchange_graphql(endpoint, query, variables, options)));
}

}  // namespace orv::ledra

namespace orv::serde {

template <>
struct Serde<ledra::PathFragment> {
    static Status read(Reader& r, ledra::PathFragment& out);
    static Status write(Writer& w, const ledra::PathFragment& v);
};

}  // namespace orv::serde
