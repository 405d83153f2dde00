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
// Texts from the reply enter messages only in bounded pieces, with the secrets of the endpoint
// taken out of them first (the API key, the URL's password and its query, in any form:
// endpoint_secrets): the bodies and JSON texts through truncate_for_message (100 bytes), a value
// that a reader's message quotes (a text where a number belongs, a name) up to kQuotedBytes, a
// GraphQL error's message and a header's value up to kErrorMessageBytes, an error's path up to
// kQuotedBytes, each cut one followed by "… (truncated; was N bytes long)" with its whole
// length; of a reply's errors the first sixteen are kept. A piece is redacted before the library
// quotes it, so a secret hidden in the reply stays hidden however the quote escapes it, and only
// the piece a message shows is redacted, so a failure costs no more for a large reply. What it
// costs to read a reply is bounded too (see "reading a reply" below). Safety beyond the plain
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
//
// The errors a reply lists are the failure's cause, which no exception or log line shows: they are
// redacted only when something reads it (graphql_errors_to_error).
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
    bool operator==(const GraphqlLocation&) const = default;
};

// A key or an index of an error's path.
using PathFragment = std::variant<std::string, std::int32_t>;

// A list of a reply of which only the first `Kept` elements are kept: every element is read
// and checked as the list's element type reads it, and counted, but a service that lists a
// million of them costs no more than its text. Written, it is the kept elements.
template <class T, std::size_t Kept>
struct KeptList {
    static constexpr std::size_t kKept = Kept;
    std::vector<T> kept;
    std::size_t count = 0;  // the elements the reply listed
    // The length of the path text that joining every element would make (paths only).
    std::size_t text_size = 0;
    std::size_t text_trailing = 0;  // of that text's last bytes, the slashes that joining drops
    bool operator==(const KeptList&) const = default;
};

// A member that is read to check it (any JSON object) and then dropped: what `extensions`
// holds is of no use here, and keeping it would cost whatever the service chose to send.
struct DroppedObject {
    bool operator==(const DroppedObject&) const = default;
};

struct GraphqlError {
    std::string message;
    std::optional<KeptList<GraphqlLocation, 1>> locations;
    std::optional<KeptList<PathFragment, 128>> path;
    std::optional<DroppedObject> extensions;
    // "{path}:{line}:{column}: {message}": the path's fragments joined by "/" ("<query>" without
    // a path), the first location (0:0 without one). The path and the message are texts of the
    // service: a message shows at most kPathBytes of the path and kErrorMessageBytes of the
    // message, each with the secrets redacted first and, when cut, the truncation note with its
    // whole length.
    std::string to_string(Secrets secrets = {}) const;
    static const serde::StructDesc& serde_desc();
};

// The errors a reply lists: the first sixteen are kept for the failure's causes.
using GraphqlErrors = KeptList<GraphqlError, 16>;

// The reply envelope, with the query's own data record.
template <class Data>
struct GraphqlResponse {
    std::optional<Data> data;
    std::optional<GraphqlErrors> errors;
    std::optional<DroppedObject> extensions;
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

// "… (truncated; was {whole} bytes long)": what follows a text of the reply that a message cut.
std::string truncation_note(std::size_t whole);

// The most of a reply's value that a message quotes (a text met where a record wants something
// else, a name, a header's value, an error's path), and of a GraphQL error's message.
inline constexpr std::size_t kQuotedBytes = 100;
inline constexpr std::size_t kErrorMessageBytes = 1024;
// The head of a large text of the reply that is kept for a message: far more than a message
// shows, so that redaction, which may read a little past what it shows, finds in it whatever
// it needs.
inline constexpr std::size_t kMessageHead = std::size_t{64} << 10;

// The head of a text of the reply as a message quotes it: its secrets redacted first, then at
// most `limit` bytes of whole characters; `cut` when that is less than the whole redacted text.
// Only the head is redacted, however long the text.
struct QuotedHead {
    std::string text;
    bool cut = false;
};
QuotedHead quoted_head(std::string_view text, Secrets secrets, std::size_t limit = kQuotedBytes);

// A text from the reply as a message shows it: the secrets redacted first, then shortened by
// truncate_for_message to 100 bytes. Only the head the message keeps is redacted, so a large
// reply is never copied; a cut text gives the length of `text` itself in its "… (truncated; was
// N bytes long)", or `whole_size` when larger: that of the whole text when `text` is only the
// head kept of it.
std::string reply_text_for_message(std::string_view text, Secrets secrets, std::size_t whole_size = 0);

// How the messages of a reply's reading quote its texts (serde::QuotePolicy): the quoted head,
// and the truncation note when it is cut. A secret hidden in the reply stays hidden in a quote
// of it, whatever escaping the quote adds, as the quote is redacted before it is escaped.
class ReplyQuotes final : public serde::QuotePolicy {
public:
    explicit ReplyQuotes(Secrets secrets) : secrets_(secrets) {}
    void quote(std::string_view text, std::string& shown, std::string& after) const override;

private:
    Secrets secrets_;
};

// `top` caused by the errors, the last one outermost (the first sixteen of them, then a note of
// how many more the reply listed); "Unknown error" for an empty list. The errors' texts come
// from the server: each is shown as GraphqlError::to_string does, with the secrets redacted. No
// exception or log line shows them, so the cause is deferred: made, and its texts redacted, only
// when something reads it.
LedraError graphql_errors_to_error(LedraError top, std::optional<GraphqlErrors> errors, Secrets secrets = {});

// The URL with the password of its user info replaced by "***".
std::string redacted_url(std::string_view url);

// The reply of an exchange that got status 200: its text, the endpoint's secrets (kept out of
// the messages about the reply) and the reply cap.
struct GraphqlReply {
    ReplyText body;
    std::vector<Secret> secrets;
    std::uint64_t cap = 0;  // max_reply_bytes; 0: none
};
Result<GraphqlReply, LedraError> exchange_graphql(const EndpointDescriptor& endpoint, std::string_view query,
                                                  const serde::Value& variables);
// The same with the variables already written as a compact JSON object (the query's variables
// record): the body and the debug event carry exactly these bytes.
Result<GraphqlReply, LedraError> exchange_graphql_text(const EndpointDescriptor& endpoint, std::string_view query,
                                                       std::string_view variables_json);

// ---- reading a reply ----
//
// The records are read straight from the reply's text as its tree would give them
// (serde::ReadAs::Tree): members that no record has are skipped without being built (but checked
// as reading them would check them), and of a member that comes more than once the last counts,
// whether or not the earlier ones read, however large the reply. A reply that reads so costs its
// text and its records. A reply that does not is looked at again, for the failure's
// message, as it is specified: the text checked as JSON ("Failed to parse response as JSON"),
// then parsed into a tree and read from that, whose reading (members in key order, no
// positions) gives the message. The tree is built only within what the cap allows (the text
// and the tree together at most twice the cap); a reply whose tree would take more is reported
// with what reading its text found and the head of the text. The tree, when one is built, takes
// the text's place: the text's memory is returned before the records are read from it.

// The records of a reply from its text, read as its tree would give them.
serde::Status read_reply_records(std::string_view text, serde::ReadFn top);
// "Failed to parse response as JSON. Error: {e}\nBody: {body}" for a reply that is not JSON;
// nothing for one that is.
std::optional<LedraError> reply_json_failure(const GraphqlReply& reply);
// The reply's tree, or nothing when it would take more than the cap allows it. The reply must be
// JSON.
std::optional<serde::Value> reply_tree(const GraphqlReply& reply);

// "Failed to deserialize response. Error: {e}\nJSON: {json}": the reading's message, and the
// tree written as compact JSON and shortened (its texts redacted before they are written, and
// only as far as the message shows them), or without a tree the head of the reply's text.
LedraError deserialize_failure(const serde::Error& e, const serde::Value& tree, Secrets secrets);
LedraError deserialize_failure(const serde::Error& e, const GraphqlReply& reply);
// "Query failed: missing data\nRaw response: " and the reply's tree written as JSON indented by
// two blanks, shortened (the reply's text when there is no tree).
LedraError missing_data(const serde::Value* tree, const GraphqlReply& reply);

// The envelope read: its errors list fails the query (even an empty one, whatever `data` holds),
// then a missing `data`; else the data.
template <class Data>
Result<Data, LedraError> reply_data(GraphqlResponse<Data>&& response, const serde::Value* tree,
                                    const GraphqlReply& reply) {
    if (response.errors)
        return graphql_errors_to_error(LedraError("GraphQL errors returned"), std::move(response.errors), reply.secrets);
    if (!response.data) return missing_data(tree, reply);
    return std::move(*response.data);
}

// The one reading of a reply for every query: the envelope with the query's `Data` (as above),
// then its errors list and its data.
template <class Data>
Result<Data, LedraError> read_graphql_reply(GraphqlReply reply) {
    const ReplyQuotes quotes(reply.secrets);
    const serde::ScopedQuotePolicy quoting(quotes);
    GraphqlResponse<Data> response;
    const serde::Status read = read_reply_records(
        reply.body, [&](serde::Reader& r) { return serde::Serde<GraphqlResponse<Data>>::read(r, response); });
    if (read) return reply_data(std::move(response), nullptr, reply);
    response = {};
    if (auto failure = reply_json_failure(reply)) return std::move(*failure);
    std::optional<serde::Value> tree = reply_tree(reply);
    if (!tree) return deserialize_failure(read.error(), reply);
    reply.body = ReplyText();
    auto again = serde::from_value<GraphqlResponse<Data>>(*tree);
    if (!again) return deserialize_failure(again.error(), *tree, reply.secrets);
    return reply_data(std::move(*again), &*tree, reply);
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

template <>
struct Serde<ledra::DroppedObject> {
    static Status read(Reader& r, ledra::DroppedObject& out);
    static Status write(Writer& w, const ledra::DroppedObject& v);
};

namespace detail {
// Reads a sequence: each element with `element` (told whether it is one of the first `kept`),
// "a sequence" expected.
Status read_kept_elements(Reader& r, FnRef<Status(Reader&, bool keep)> element, std::size_t kept);
// Adds one fragment to the length of the path text that joining the fragments makes.
void count_path_text(std::size_t& size, std::size_t& trailing, const ledra::PathFragment& fragment);
}  // namespace detail

template <class T, std::size_t Kept>
struct Serde<ledra::KeptList<T, Kept>> {
    static Status read(Reader& r, ledra::KeptList<T, Kept>& out) {
        out = {};
        T scratch{};
        return detail::read_kept_elements(
            r,
            [&](Reader& er, bool keep) -> Status {
                T& into = keep ? out.kept.emplace_back() : (scratch = T{});
                ORV_TRY_VOID(Serde<T>::read(er, into));
                ++out.count;
                if constexpr (std::is_same_v<T, ledra::PathFragment>)
                    detail::count_path_text(out.text_size, out.text_trailing, into);
                return {};
            },
            Kept);
    }
    static Status write(Writer& w, const ledra::KeptList<T, Kept>& v) { return Serde<std::vector<T>>::write(w, v.kept); }
};

}  // namespace orv::serde
