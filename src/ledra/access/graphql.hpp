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
// Texts from the reply enter messages only with the secrets of the endpoint taken out of them
// (the API key, the URL's password and its query, in any form: endpoint_secrets), the bodies
// and JSON texts through truncate_for_message (100 bytes) as well, so that a service echoing a
// secret cannot show it, not even cut in half; the server's errors kept as causes are redacted
// alike. Safety beyond the plain
// exchange (GraphqlLimits, set in the settings): opening the connection has a time limit, and a
// reply that stalls (fewer than 1024 bytes a second for the stall time) ends the request, so a
// hung server cannot hang a run while a long reply that keeps flowing is never cut; a reply
// larger than the cap, as sent, as inflated from gzip or as decoded to text (up to three times
// its bytes: a bad byte becomes U+FFFD), fails with "reply larger than {N} bytes" as soon as it
// passes the cap, so no reply can take much more memory than the cap, whatever its bytes,
// charset, status or framing: the body is decoded while it arrives and only its text is held,
// in memory that grows without holding it twice (ReplyText); of a reply refused for its status
// only the head that its message can show is held, while the length the message gives counts
// the whole text; and a large body is never copied on its way to a message. A header value
// holding a line break or another control character fails the request instead of being sent;
// redirects are not followed (they would carry the API key to another server), so a 3xx reply
// is a non-200 status; only http and https are spoken; the API key is never logged, and a URL
// shown in a message has its password hidden.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/result.hpp"
#include "ledra/access/error.hpp"
#include "ledra/access/reply_text.hpp"
#include "ledra/access/secrets.hpp"
#include "ledra/access/settings.hpp"
#include "serde/describe.hpp"
#include "serde/value.hpp"
#include "serde/value_reader.hpp"

namespace orv::ledra {

// The limits of one exchange, from the endpoint's settings. A zero duration or cap is no limit.
struct GraphqlLimits {
    std::chrono::seconds connect_timeout{15};  // opening the connection
    // The request ends when, over this much time, fewer than `stall_rate` bytes a second moved.
    // There is no limit on the whole exchange: a long reply that keeps arriving is read to its end.
    std::chrono::seconds stall_timeout{120};
    std::uint64_t stall_rate = 1024;
    std::uint64_t max_reply_bytes = std::uint64_t{1} << 30;  // as sent, and as inflated

    static GraphqlLimits of(const EndpointDescriptor& endpoint);
};

// Watches the bytes an exchange moves: it has stalled when, over a span of at least `window`,
// fewer than rate × window bytes moved. It keeps a few samples of the running count (one per
// sixteenth of the window), so a stall is seen at most a sixteenth of the window late, however
// much came before it, and a reply that keeps flowing is never cut, however long it takes.
class StallWatch {
public:
    using Clock = std::chrono::steady_clock;
    StallWatch(std::chrono::seconds window, std::uint64_t rate, Clock::time_point start);
    // `moved`: the bytes moved since the start, as of `now` (never decreasing).
    bool stalled(Clock::time_point now, std::uint64_t moved);

private:
    struct Sample {
        Clock::time_point at;
        std::uint64_t moved;
    };
    Clock::duration window_;
    Clock::duration step_;
    std::uint64_t least_;
    std::deque<Sample> samples_;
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

// A text from the reply as a message shows it: the secrets redacted first, then shortened by
// truncate_for_message to 100 bytes. Only the head the message keeps is redacted, so a large
// reply is never copied; a cut text gives the length of `text` itself in its "… (truncated; was
// N bytes long)", or `whole_size` when larger: that of the whole text when `text` is only the
// head kept of it.
std::string reply_text_for_message(std::string_view text, Secrets secrets, std::size_t whole_size = 0);

// `top` caused by the errors, the last one outermost; "Unknown error" for an empty list. The
// errors' texts come from the server: the secrets are redacted from them.
LedraError graphql_errors_to_error(LedraError top, const std::optional<std::vector<GraphqlError>>& errors,
                                   Secrets secrets = {});

// The URL with the password of its user info replaced by "***".
std::string redacted_url(std::string_view url);

// Steps shared by every query: send, read, check the status, parse the JSON. The parsed reply
// and the body text, or the failure.
struct GraphqlReply {
    serde::Value json;
    ReplyText body;
    std::vector<Secret> secrets;  // of the endpoint, kept out of the messages about the reply
};
Result<GraphqlReply, LedraError> exchange_graphql(const EndpointDescriptor& endpoint, std::string_view query,
                                                  const serde::Value& variables);
// The same with the variables already written as a compact JSON object (the query's variables
// record): the body and the debug event carry exactly these bytes.
Result<GraphqlReply, LedraError> exchange_graphql_text(const EndpointDescriptor& endpoint, std::string_view query,
                                                       std::string_view variables_json);

LedraError deserialize_failure(const serde::Error& e, const GraphqlReply& reply);
// "Query failed: missing data\nRaw response: " and the reply written as JSON indented by two
// blanks (the body when it cannot be written), shortened.
LedraError missing_data(const GraphqlReply& reply);

// The one reading of a reply for every query: the envelope with the query's `Data`, then the
// errors list (even an empty one fails, whatever `data` holds), then the missing-data check.
template <class Data>
Result<Data, LedraError> read_graphql_reply(const GraphqlReply& reply) {
    auto response = serde::from_value<GraphqlResponse<Data>>(reply.json);
    if (!response) return deserialize_failure(response.error(), reply);
    if (response->errors)
        return graphql_errors_to_error(LedraError("GraphQL errors returned"), response->errors, reply.secrets);
    if (!response->data) return missing_data(reply);
    return std::move(*response->data);
}

// The whole exchange for a query whose reply data is the record `Data`.
template <class Data>
Result<Data, LedraError> post_graphql_query(const EndpointDescriptor& endpoint, std::string_view query,
                                            const serde::Value& variables) {
    return read_graphql_reply<Data>(ORV_TRY(exchange_graphql(endpoint, query, variables)));
}

}  // namespace orv::ledra

namespace orv::serde {

template <>
struct Serde<ledra::PathFragment> {
    static Status read(Reader& r, ledra::PathFragment& out);
    static Status write(Writer& w, const ledra::PathFragment& v);
};

}  // namespace orv::serde
