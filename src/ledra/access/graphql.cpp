#include "ledra/access/graphql.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "base/process_fork.hpp"
#include "base/utf8.hpp"
#include "ledra/access/reply_text.hpp"
#include "log/log.hpp"
#include "serde/codec.hpp"
#include "serde/json_reader.hpp"
#include "serde/json_writer.hpp"
#include "sim/runtime/interruption.hpp"

namespace orv::ledra {

// ---- records of the reply ----------------------------------------------------------------------

const serde::StructDesc& GraphqlLocation::serde_desc() {
    static const serde::StructDesc d{"Location", {serde::field<&GraphqlLocation::line>("line"),
                                                  serde::field<&GraphqlLocation::column>("column")}};
    return d;
}

const serde::StructDesc& GraphqlError::serde_desc() {
    using E = GraphqlError;
    static const serde::StructDesc d{"Error",
                                     {serde::field<&E::message>("message"), serde::field<&E::locations>("locations"),
                                      serde::field<&E::path>("path"), serde::field<&E::extensions>("extensions")}};
    return d;
}

std::string GraphqlError::to_string(Secrets secrets) const {
    std::string out;
    if (!path) {
        out = "<query>";
    } else {
        // The fragments joined as far as a message can show them: the redaction of the head
        // needs no more than kMessageHead bytes.
        std::string joined;
        bool complete = path->count <= path->kept.size();
        for (const PathFragment& f : path->kept) {
            if (joined.size() > kMessageHead) {
                complete = false;
                break;
            }
            if (const auto* k = std::get_if<std::string>(&f)) {
                const std::size_t room = kMessageHead + 1 - joined.size();
                if (k->size() > room) complete = false;
                joined.append(*k, 0, room);
            } else {
                joined += std::to_string(std::get<std::int32_t>(f));
            }
            joined += '/';
        }
        if (complete)
            while (!joined.empty() && joined.back() == '/') joined.pop_back();
        const std::size_t whole = complete ? joined.size() : path->text_size - path->text_trailing;
        QuotedHead head = quoted_head(joined, secrets, kQuotedBytes);
        out = std::move(head.text);
        if (head.cut || !complete) out += truncation_note(whole);
    }
    std::int32_t line = 0, column = 0;
    if (locations && !locations->kept.empty()) {
        line = locations->kept.front().line;
        column = locations->kept.front().column;
    }
    out += ":" + std::to_string(line) + ":" + std::to_string(column) + ": ";
    QuotedHead text = quoted_head(message, secrets, kErrorMessageBytes);
    out += text.text;
    if (text.cut) out += truncation_note(message.size());
    return out;
}

}  // namespace orv::ledra

namespace orv::serde {
namespace {

class PathFragmentVisitor final : public Visitor {
public:
    explicit PathFragmentVisitor(ledra::PathFragment& out) : out_(out) {}
    void expecting(std::string& out) const override { out += "a key or an index"; }
    Status visit_str(Flavor, std::string_view s) override {
        out_ = std::string(s);
        return {};
    }
    Status visit_u64(Flavor f, std::uint64_t v) override {
        if (v > static_cast<std::uint64_t>(INT32_MAX)) return visit_other(f);
        out_ = static_cast<std::int32_t>(v);
        return {};
    }
    Status visit_i64(Flavor f, std::int64_t v) override {
        if (v < INT32_MIN || v > INT32_MAX) return visit_other(f);
        out_ = static_cast<std::int32_t>(v);
        return {};
    }
    Status visit_f64(Flavor f, double) override { return visit_other(f); }
    Status visit_bool(Flavor f, bool) override { return visit_other(f); }
    Status visit_unit(Flavor f) override { return visit_other(f); }
    Status visit_none(Flavor f) override { return visit_other(f); }
    Status visit_seq(SeqAccess& s) override { return visit_other(s.flavor()); }
    Status visit_map(MapAccess& m) override { return visit_other(m.flavor()); }

private:
    static Status visit_other(Flavor) { return untagged_no_match("PathFragment"); }
    ledra::PathFragment& out_;
};

}  // namespace

Status Serde<ledra::PathFragment>::read(Reader& r, ledra::PathFragment& out) {
    PathFragmentVisitor v(out);
    return r.read_any(v);
}

Status Serde<ledra::PathFragment>::write(Writer& w, const ledra::PathFragment& v) {
    if (const auto* k = std::get_if<std::string>(&v)) return w.write_str(*k);
    return w.write_i64(std::get<std::int32_t>(v));
}

namespace {

class KeptElementsVisitor final : public Visitor {
public:
    KeptElementsVisitor(FnRef<Status(Reader&, bool)> element, std::size_t kept) : element_(element), kept_(kept) {}
    void expecting(std::string& out) const override { out += "a sequence"; }
    Status visit_seq(SeqAccess& s) override {
        for (std::size_t i = 0;; ++i)
            if (!ORV_TRY(s.next([&](Reader& r) { return element_(r, i < kept_); }))) return {};
    }

private:
    FnRef<Status(Reader&, bool)> element_;
    std::size_t kept_;
};

}  // namespace

Status Serde<ledra::DroppedObject>::read(Reader& r, ledra::DroppedObject&) { return check_value_map(r); }

Status Serde<ledra::DroppedObject>::write(Writer& w, const ledra::DroppedObject&) {
    ORV_TRY_VOID(w.begin_map(0));
    return w.end_map();
}

namespace detail {

Status read_kept_elements(Reader& r, FnRef<Status(Reader&, bool keep)> element, std::size_t kept) {
    KeptElementsVisitor v(element, kept);
    return r.read_seq(v);
}

void count_path_text(std::size_t& size, std::size_t& trailing, const ledra::PathFragment& fragment) {
    // Joining writes each fragment and a slash, then drops the slashes that end the text.
    const auto* k = std::get_if<std::string>(&fragment);
    const std::string digits = k ? std::string() : std::to_string(std::get<std::int32_t>(fragment));
    const std::string_view text = k ? std::string_view(*k) : std::string_view(digits);
    size += text.size() + 1;
    const std::size_t last = text.find_last_not_of('/');
    trailing = last == std::string_view::npos ? trailing + text.size() + 1 : text.size() - last;
}

}  // namespace detail

}  // namespace orv::serde

namespace orv::ledra {

// ---- texts for messages ------------------------------------------------------------------------

namespace {

// The bytes of the character that `lead` begins (1 for a byte that begins none).
std::size_t character_length(unsigned char lead) {
    return lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
}

// The length of the longest head of `text` that fits `limit` bytes without cutting a character.
std::size_t whole_characters(std::string_view text, std::size_t limit) {
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t len = character_length(static_cast<unsigned char>(text[i]));
        if (i + len > limit) break;
        i += len;
    }
    return std::min(i, text.size());
}

// truncate_for_message, telling how much of the output came from the text (before the suffix).
// `whole` is the length the suffix gives: that of a longer text of which `text` is the head;
// `cut`: the text is cut even where it fits (it is the head of a longer one).
std::string truncate_kept(std::string_view text, std::size_t limit, std::size_t& kept, std::size_t whole,
                          bool cut = false) {
    const std::string suffix = truncation_note(whole);
    std::string out;
    out.reserve(limit + suffix.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t len = character_length(lead);
        if (i + len > text.size()) len = text.size() - i;
        if (out.size() + len > limit) {
            kept = out.size();
            out += suffix;
            return out;
        }
        // The code point, for the control-character test.
        std::uint32_t cp = lead;
        if (len == 2) cp = ((lead & 0x1Fu) << 6) | (static_cast<unsigned char>(text[i + 1]) & 0x3Fu);
        const bool control = (cp < 0x20 && cp != '\t' && cp != '\n') || (cp >= 0x7F && cp <= 0x9F);
        if (control) {
            char buf[16];
            std::snprintf(buf, sizeof buf, "\\u%04x", cp);
            out += buf;
        } else {
            out.append(text.substr(i, len));
        }
        i += len;
    }
    kept = out.size();
    if (cut) out += suffix;
    return out;
}

}  // namespace

std::string truncation_note(std::size_t whole) {
    return "\xE2\x80\xA6 (truncated; was " + std::to_string(whole) + " bytes long)";
}

std::string truncate_for_message(std::string_view text, std::size_t limit) {
    std::size_t kept = 0;
    return truncate_kept(text, limit, kept, text.size());
}

QuotedHead quoted_head(std::string_view text, Secrets secrets, std::size_t limit) {
    // The cut needs at most the limit and one more character of the redacted text.
    bool whole = false;
    std::string head = redact_secrets_head(text, secrets, limit + 4, whole);
    const std::size_t keep = whole_characters(head, limit);
    QuotedHead out;
    out.cut = keep < head.size() || !whole;
    head.resize(keep);
    out.text = std::move(head);
    return out;
}

std::string reply_text_for_message(std::string_view text, Secrets secrets, std::size_t whole_size) {
    constexpr std::size_t kLimit = 100;
    // Only the head that the message keeps is redacted (a reply may be as large as the cap): the
    // cut needs at most the limit and one more character of the redacted text. A head that ends
    // before the text does is cut wherever it ends.
    bool whole = false;
    const std::string head = redact_secrets_head(text, secrets, kLimit + 4, whole);
    std::size_t kept = 0;
    return truncate_kept(head, kLimit, kept, std::max(whole_size, text.size()), !whole || whole_size > text.size());
}

void ReplyQuotes::quote(std::string_view text, std::string& shown, std::string& after) const {
    QuotedHead head = quoted_head(text, secrets_);
    shown = std::move(head.text);
    after = head.cut ? truncation_note(text.size()) : std::string();
}

namespace {

// The chain of a reply's errors, made when it is read: until then the errors are kept as the
// reply listed them, and nothing of them is redacted.
class GraphqlErrorsCause final : public LedraError::CauseMaker {
public:
    GraphqlErrorsCause(GraphqlErrors errors, Secrets secrets)
        : errors_(std::move(errors)), secrets_(secrets.begin(), secrets.end()) {}

    LedraError make() const override {
        if (errors_.kept.empty()) return LedraError("Unknown error");
        std::optional<LedraError> inner;
        for (const GraphqlError& e : errors_.kept) {
            std::string text = e.to_string(secrets_);
            if (!inner)
                inner = LedraError(std::move(text));
            else
                inner = std::move(*inner).context(std::move(text));
        }
        if (errors_.count > errors_.kept.size())
            inner = std::move(*inner).context(std::to_string(errors_.count - errors_.kept.size()) +
                                              " more errors not shown");
        return std::move(*inner);
    }

private:
    GraphqlErrors errors_;
    std::vector<Secret> secrets_;
};

}  // namespace

LedraError graphql_errors_to_error(LedraError top, std::optional<GraphqlErrors> errors, Secrets secrets) {
    if (!errors) return top;
    return LedraError(top.message(), std::make_unique<const GraphqlErrorsCause>(std::move(*errors), secrets));
}

std::string redacted_url(std::string_view url) { return mask_url_passwords(url); }

// ---- reading a reply ---------------------------------------------------------------------------

namespace {

// Writes a reply's tree as JSON text, keeping only the head a message can show: each text of the
// tree (a key or a value) that reaches the head is redacted before it is written, so that the
// escapes the writing adds cannot take a secret's form out of reach of the redaction; the rest
// is only counted, for the length the message gives (that of the text written unredacted).
class TreeHeadWriter final : public serde::Writer {
public:
    TreeHeadWriter(std::string& out, bool pretty, Secrets secrets)
        : json_(out, pretty, 0, kMessageHead), secrets_(secrets) {}

    std::size_t whole_size() const {
        return static_cast<std::size_t>(static_cast<std::int64_t>(json_.size_written()) + difference_);
    }
    // Where the head ends when a text in it could not be redacted whole (its redaction stopped
    // early): what the writer put after it would not be the reply's.
    std::optional<std::size_t> head_end() const { return head_end_; }

    serde::Status write_str(std::string_view v) override {
        if (head_end_ || json_.size_written() >= kMessageHead) return json_.write_str(v);
        bool whole = false;
        const std::string head = redact_secrets_head(v, secrets_, kMessageHead, whole);
        if (whole && head == v) return json_.write_str(v);
        difference_ += static_cast<std::int64_t>(json_length(v)) - static_cast<std::int64_t>(json_length(head));
        ORV_TRY_VOID(json_.write_str(head));
        if (!whole) head_end_ = json_.size_written() - 1;  // before the closing quote
        return {};
    }
    serde::Status write_value_tree(const serde::Value& v) override { return serde::detail::write_value_nodes(*this, v); }
    serde::Status write_object_tree(const serde::Object& o) override { return serde::detail::write_object_nodes(*this, o); }

    serde::Status write_bool(bool v) override { return json_.write_bool(v); }
    serde::Status write_i64(std::int64_t v) override { return json_.write_i64(v); }
    serde::Status write_u64(std::uint64_t v) override { return json_.write_u64(v); }
    serde::Status write_f64(double v) override { return json_.write_f64(v); }
    serde::Status write_bytes(std::span<const std::uint8_t> v) override { return json_.write_bytes(v); }
    serde::Status write_none() override { return json_.write_none(); }
    serde::Status write_unit() override { return json_.write_unit(); }
    serde::Status write_unit_struct(std::string_view n) override { return json_.write_unit_struct(n); }
    serde::Status begin_seq(std::optional<std::size_t> n) override { return json_.begin_seq(n); }
    serde::Status end_seq() override { return json_.end_seq(); }
    serde::Status begin_map(std::optional<std::size_t> n) override { return json_.begin_map(n); }
    serde::Status end_map() override { return json_.end_map(); }
    serde::Status begin_struct(std::string_view n, std::size_t k) override { return json_.begin_struct(n, k); }
    serde::Status field(std::string_view key) override { return json_.field(key); }
    serde::Status end_struct() override { return json_.end_struct(); }
    serde::Status unit_variant(std::string_view e, std::uint32_t i, std::string_view v) override {
        return json_.unit_variant(e, i, v);
    }
    serde::Status begin_newtype_variant(std::string_view e, std::uint32_t i, std::string_view v) override {
        return json_.begin_newtype_variant(e, i, v);
    }
    serde::Status end_newtype_variant() override { return json_.end_newtype_variant(); }
    serde::Status begin_tuple_variant(std::string_view e, std::uint32_t i, std::string_view v, std::size_t n) override {
        return json_.begin_tuple_variant(e, i, v, n);
    }
    serde::Status end_tuple_variant() override { return json_.end_tuple_variant(); }
    serde::Status begin_struct_variant(std::string_view e, std::uint32_t i, std::string_view v, std::size_t n) override {
        return json_.begin_struct_variant(e, i, v, n);
    }
    serde::Status end_struct_variant() override { return json_.end_struct_variant(); }

private:
    // The length of a text written as a JSON string.
    static std::size_t json_length(std::string_view v) {
        std::string none;
        serde::JsonWriter counting(none, false, 0, 0);
        (void)counting.write_str(v);
        return counting.size_written();
    }

    serde::JsonWriter json_;
    Secrets secrets_;
    std::int64_t difference_ = 0;  // the whole text's length less that of the text written
    std::optional<std::size_t> head_end_;
};

// The tree as a message shows it: written as JSON (compact or indented), redacted and shortened;
// nothing when it cannot be written.
std::optional<std::string> tree_for_message(const serde::Value& tree, bool pretty, Secrets secrets) {
    std::string head;
    std::size_t whole = 0;
    std::optional<std::size_t> end;
    {
        TreeHeadWriter w(head, pretty, secrets);
        if (!w.write_value_tree(tree)) return std::nullopt;
        whole = w.whole_size();
        end = w.head_end();
    }
    if (end && *end < head.size()) head.resize(*end);
    return reply_text_for_message(head, secrets, end ? std::max(whole, head.size() + 1) : whole);
}

}  // namespace

serde::Status read_reply_records(std::string_view text, serde::ReadFn top) {
    return serde::read_json_document(text, serde::ReadAs::Tree, top);
}

std::optional<LedraError> reply_json_failure(const GraphqlReply& reply) {
    auto checked = serde::read_json_document(reply.body, [](serde::Reader& r) { return serde::check_json_value(r); });
    if (checked) return std::nullopt;
    return LedraError("Failed to parse response as JSON. Error: " +
                      redact_secrets(checked.error().to_string(), reply.secrets) +
                      "\nBody: " + reply_text_for_message(reply.body, reply.secrets));
}

std::optional<serde::Value> reply_tree(const GraphqlReply& reply) {
    // The text and its tree together within twice the cap (the text is within the cap).
    serde::ValueBudget budget;
    budget.bytes = reply.cap ? static_cast<std::size_t>(2 * reply.cap - std::min<std::uint64_t>(reply.body.size(), reply.cap))
                             : std::numeric_limits<std::size_t>::max();
    serde::Value tree;
    auto read = serde::read_json_document(reply.body, [&](serde::Reader& r) { return serde::read_json_value(r, tree, budget); });
    if (!read) return std::nullopt;
    return tree;
}

LedraError deserialize_failure(const serde::Error& e, const serde::Value& tree, Secrets secrets) {
    // The reader's text may quote a value of the reply (shortened and redacted as it was made).
    return LedraError("Failed to deserialize response. Error: " + redact_secrets(e.to_string(), secrets) +
                      "\nJSON: " + tree_for_message(tree, false, secrets).value_or(std::string()));
}

LedraError deserialize_failure(const serde::Error& e, const GraphqlReply& reply) {
    return LedraError("Failed to deserialize response. Error: " + redact_secrets(e.to_string(), reply.secrets) +
                      "\nJSON: " + reply_text_for_message(reply.body, reply.secrets));
}

LedraError missing_data(const serde::Value* tree, const GraphqlReply& reply) {
    std::optional<serde::Value> parsed;
    if (!tree && !reply.body.empty()) {
        parsed = reply_tree(reply);
        if (parsed) tree = &*parsed;
    }
    std::optional<std::string> shown;
    if (tree) shown = tree_for_message(*tree, true, reply.secrets);
    if (!shown) shown = reply_text_for_message(reply.body, reply.secrets);
    return LedraError("Query failed: missing data\nRaw response: " + *shown);
}

// ---- the request -------------------------------------------------------------------------------

namespace {

bool header_value_allowed(std::string_view v) {
    for (const char ch : v) {
        const auto c = static_cast<unsigned char>(ch);
        if ((c < 32 && c != '\t') || c == 127) return false;
    }
    return true;
}


}  // namespace

PreparedRequest build_graphql_request(const EndpointDescriptor& endpoint) {
    PreparedRequest r;
    r.url = endpoint.url;
    auto add = [&](std::string name, std::string value) {
        if (!header_value_allowed(value) && !r.invalid) r.invalid = "failed to parse header value";
        r.headers.emplace_back(std::move(name), std::move(value));
    };
    add("Content-Type", "application/json");
    if (endpoint.api_key) {
        // The key itself never reaches a log.
        ORV_EVENT(log::Level::debug, "ledra_io::graphql_api", "Set API key to [redacted]");
        add("Authorization", *endpoint.api_key);
        add("X-API-Key", *endpoint.api_key);
    }
    if (const char* id = std::getenv("LEDRA_CORRELATION_ID"); id && is_utf8(id)) add("X-CORRELATION-ID", std::string(trim_unicode_whitespace(id)));
    return r;
}

StallWatch::StallWatch(std::chrono::seconds window, std::uint64_t rate, Clock::time_point start)
    : window_(window), step_(std::max<Clock::duration>(window / 16, std::chrono::milliseconds(10))),
      least_(rate * static_cast<std::uint64_t>(window.count())) {
    samples_.push_back({start, 0});
}

bool StallWatch::stalled(Clock::time_point now, std::uint64_t moved) {
    if (now - samples_.back().at >= step_) samples_.push_back({now, moved});
    // Keep the newest sample that lies a whole window back, and what came after it.
    while (samples_.size() >= 2 && now - samples_[1].at >= window_) samples_.pop_front();
    const Sample& oldest = samples_.front();
    return now - oldest.at >= window_ && moved - oldest.moved < least_;
}

// ---- the exchange ------------------------------------------------------------------------------

namespace {

void curl_init_once() {
    static std::atomic<bool> done{false};
    at_fork::run_once(done, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The decoded text of the reply as it grows, counted whole; only its first `keep` bytes are held.
struct ReplyBody final : TextSink {
    ReplyText text;
    std::uint64_t size = 0;  // of the whole text
    std::uint64_t keep = 0;
    bool out_of_memory = false;
    void append(std::string_view run) override {
        size += run.size();
        if (text.size() >= keep) return;
        if (!text.append(run.substr(0, std::min<std::uint64_t>(run.size(), keep - text.size()))))
            out_of_memory = true;
    }
};

// A reply refused for its status shows at most 100 bytes of its body (reply_text_for_message),
// which redaction reads a little beyond: the head kept for a message is plenty, and the rest is
// only counted, for the length the message gives.
constexpr std::uint64_t kRefusedBodyHead = kMessageHead;

struct Reply {
    CURL* curl = nullptr;
    long status = 0;
    bool head_complete = false;  // the status line and headers arrived
    std::vector<std::pair<std::string, std::string>> headers;
    std::uint64_t body_size = 0;  // as sent, inflated when it was sent compressed
    std::optional<ReplyDecoder> decoder;  // made when the body begins
    ReplyBody body;
    std::uint64_t cap = 0;  // the largest reply, as sent, as inflated and as decoded; 0: none
    bool too_large = false;
    std::optional<StallWatch> watch;
    std::string stall_text;              // what a stall is, for the message
    std::optional<std::string> stalled;  // set when the stall limit ended the exchange

    bool past_cap() const { return cap && body.size > cap; }
};

// The charset that the Content-Type names (the last one that names one): Latin-1 for its names
// and for US-ASCII (a wider reading of it), UTF-8 for any other or none.
ReplyDecoder::Charset charset_of(const std::vector<std::pair<std::string, std::string>>& headers) {
    std::string charset;
    for (const auto& [name, value] : headers) {
        if (name != "content-type") continue;
        std::string lower = value;
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        const auto p = lower.find("charset=");
        if (p == std::string::npos) continue;
        charset = lower.substr(p + 8);
        charset = charset.substr(0, charset.find(';'));
        while (!charset.empty() && (charset.front() == '"' || charset.front() == ' ')) charset.erase(0, 1);
        while (!charset.empty() && (charset.back() == '"' || charset.back() == ' ')) charset.pop_back();
    }
    if (charset == "iso-8859-1" || charset == "latin1" || charset == "latin-1" || charset == "us-ascii")
        return ReplyDecoder::Charset::latin1;
    return ReplyDecoder::Charset::utf8;
}

// The body is decoded to text as it arrives (inflated already when it was sent compressed), and
// both are capped: the bytes, so that a gzip bomb stops at the cap instead of filling the
// memory, and the text, which may be up to three times as long (a bad byte becomes U+FFFD).
// The raw body is never held, and the text only as far as it will be read: whole for a 200
// reply, its head for any other (which is refused whatever it says).
std::size_t on_body(char* data, std::size_t size, std::size_t n, void* user) {
    auto* reply = static_cast<Reply*>(user);
    const std::size_t bytes = size * n;
    if (reply->cap && bytes > reply->cap - reply->body_size) {
        reply->too_large = true;
        return 0;  // ends the transfer
    }
    reply->body_size += bytes;
    if (!reply->decoder) {
        // The head is whole once the body begins.
        long status = 0;
        curl_easy_getinfo(reply->curl, CURLINFO_RESPONSE_CODE, &status);
        reply->body.keep = status != 200 ? kRefusedBodyHead
                           : reply->cap  ? reply->cap
                                         : std::numeric_limits<std::uint64_t>::max();
        reply->decoder.emplace(charset_of(reply->headers));
    }
    reply->decoder->feed(std::string_view(data, bytes), reply->body);
    if (reply->body.out_of_memory) return 0;
    if (reply->past_cap()) {
        reply->too_large = true;
        return 0;
    }
    return bytes;
}

// Called as bytes move and about once a second while none do. `dlnow` counts the body as sent
// (before inflation).
int on_progress(void* user, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
    // The caller stopped waiting (Ctrl-C) and nobody will read the reply: the exchange ends
    // rather than hold a worker of the runtime for as long as the service keeps silent.
    if (sim::current_task_cancelled()) return 1;
    auto* reply = static_cast<Reply*>(user);
    const auto down = static_cast<std::uint64_t>(dlnow), up = static_cast<std::uint64_t>(ulnow);
    if (reply->cap && down > reply->cap) {
        reply->too_large = true;
        return 1;
    }
    if (reply->watch && reply->watch->stalled(StallWatch::Clock::now(), down + up)) {
        reply->stalled = reply->stall_text;
        return 1;
    }
    return 0;
}

std::size_t on_header(char* data, std::size_t size, std::size_t n, void* user) {
    auto* reply = static_cast<Reply*>(user);
    std::string_view line(data, size * n);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.starts_with("HTTP/")) {
        // A new response (after an interim 1xx one): its headers start afresh.
        reply->headers.clear();
        reply->head_complete = false;
    } else if (line.empty()) {
        reply->head_complete = true;
    } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
        std::string name(line.substr(0, colon));
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        std::string_view value = line.substr(colon + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
        reply->headers.emplace_back(std::move(name), std::string(value));
    }
    return size * n;
}

std::string_view reason_phrase(long code) {
    switch (code) {
        case 100: return "Continue";
        case 101: return "Switching Protocols";
        case 102: return "Processing";
        case 103: return "Early Hints";
        case 200: return "OK";
        case 201: return "Created";
        case 202: return "Accepted";
        case 203: return "Non Authoritative Information";
        case 204: return "No Content";
        case 205: return "Reset Content";
        case 206: return "Partial Content";
        case 207: return "Multi-Status";
        case 208: return "Already Reported";
        case 226: return "IM Used";
        case 300: return "Multiple Choices";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 303: return "See Other";
        case 304: return "Not Modified";
        case 305: return "Use Proxy";
        case 307: return "Temporary Redirect";
        case 308: return "Permanent Redirect";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 402: return "Payment Required";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 406: return "Not Acceptable";
        case 407: return "Proxy Authentication Required";
        case 408: return "Request Timeout";
        case 409: return "Conflict";
        case 410: return "Gone";
        case 411: return "Length Required";
        case 412: return "Precondition Failed";
        case 413: return "Payload Too Large";
        case 414: return "URI Too Long";
        case 415: return "Unsupported Media Type";
        case 416: return "Range Not Satisfiable";
        case 417: return "Expectation Failed";
        case 418: return "I'm a teapot";
        case 421: return "Misdirected Request";
        case 422: return "Unprocessable Entity";
        case 423: return "Locked";
        case 424: return "Failed Dependency";
        case 426: return "Upgrade Required";
        case 428: return "Precondition Required";
        case 429: return "Too Many Requests";
        case 431: return "Request Header Fields Too Large";
        case 451: return "Unavailable For Legal Reasons";
        case 500: return "Internal Server Error";
        case 501: return "Not Implemented";
        case 502: return "Bad Gateway";
        case 503: return "Service Unavailable";
        case 504: return "Gateway Timeout";
        case 505: return "HTTP Version Not Supported";
        case 506: return "Variant Also Negotiates";
        case 507: return "Insufficient Storage";
        case 508: return "Loop Detected";
        case 510: return "Not Extended";
        case 511: return "Network Authentication Required";
        default: return "<unknown status code>";
    }
}

// A header value between quotes, as a debug form shows it: `"` escaped, bytes that are not
// visible ASCII as \x.. .
std::string quoted_header_value(std::string_view v) {
    std::string out = "\"";
    for (const char ch : v) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '"') {
            out += "\\\"";
        } else if ((c >= 32 && c < 127) || c == '\t') {
            out.push_back(ch);
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%x", c);
            out += buf;
        }
    }
    return out + "\"";
}

// Each value is redacted before it is quoted, so that the quoting cannot hide a secret's form,
// and shown as far as a server's text is (kErrorMessageBytes); the whole list as far as
// kHeadersBytes (a server may send thousands of headers).
constexpr std::size_t kHeadersBytes = 4096;

std::string headers_text(const std::vector<std::pair<std::string, std::string>>& headers, Secrets secrets) {
    // Grouped by name in the order names first appear, as a header map lists them.
    std::vector<std::string_view> order;
    std::unordered_map<std::string_view, std::vector<std::size_t>> values;
    for (std::size_t i = 0; i < headers.size(); ++i) {
        auto [at, added] = values.try_emplace(headers[i].first);
        if (added) order.push_back(headers[i].first);
        at->second.push_back(i);
    }
    std::string out = "{";
    bool first = true;
    for (const std::string_view name : order) {
        for (const std::size_t i : values[name]) {
            if (!first) out += ", ";
            first = false;
            const std::string& value = headers[i].second;
            const QuotedHead head = quoted_head(value, secrets, kErrorMessageBytes);
            out.append(1, '"').append(name).append("\": ").append(quoted_header_value(head.text));
            if (head.cut) out += truncation_note(value.size());
        }
    }
    out += "}";
    if (out.size() <= kHeadersBytes) return out;
    const std::size_t whole = out.size();
    out.resize(whole_characters(out, kHeadersBytes));
    return out + truncation_note(whole);
}

struct CurlDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
    void operator()(curl_slist* s) const { curl_slist_free_all(s); }
};

}  // namespace

GraphqlLimits GraphqlLimits::of(const EndpointDescriptor& endpoint) {
    GraphqlLimits l;
    if (endpoint.connect_timeout) l.connect_timeout = std::chrono::seconds(*endpoint.connect_timeout);
    if (endpoint.stall_timeout) l.stall_timeout = std::chrono::seconds(*endpoint.stall_timeout);
    if (endpoint.max_reply_bytes) l.max_reply_bytes = *endpoint.max_reply_bytes;
    return l;
}

Result<GraphqlReply, LedraError> exchange_graphql(const EndpointDescriptor& endpoint, std::string_view query,
                                                  const serde::Value& variables) {
    auto vars = serde::to_json(variables);
    if (!vars) return LedraError(vars.error().to_string());
    return exchange_graphql_text(endpoint, query, *vars);
}

Result<GraphqlReply, LedraError> exchange_graphql_text(const EndpointDescriptor& endpoint, std::string_view query,
                                                       std::string_view variables_json) {
    ORV_EVENT(log::Level::debug, "vuruvid::graphql_api", "GraphQL query: " + std::string(query));
    ORV_EVENT(log::Level::debug, "vuruvid::graphql_api", "GraphQL variables: " + std::string(variables_json));
    const GraphqlLimits limits = GraphqlLimits::of(endpoint);
    std::vector<Secret> secrets = endpoint_secrets(endpoint);
    PreparedRequest request = build_graphql_request(endpoint);
    std::string body = "{\"query\":";
    serde::append_json_string(body, query);
    body += ",\"variables\":";
    body += variables_json;
    body += "}";
    if (request.invalid) return LedraError("Failed to send request", LedraError("builder error: " + *request.invalid));

    curl_init_once();
    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (!curl) return LedraError("Failed to send request", LedraError("builder error: the HTTP client cannot be created"));
    std::unique_ptr<curl_slist, SlistDeleter> headers;
    for (const auto& [name, value] : request.headers) {
        // curl drops a header written "Name:" with nothing after it; "Name;" sends it empty.
        const std::string line = value.empty() ? name + ";" : name + ": " + value;
        curl_slist* next = curl_slist_append(headers.get(), line.c_str());
        if (!next) return LedraError("Failed to send request", LedraError("out of memory"));
        (void)headers.release();
        headers.reset(next);
    }
    // An empty Expect header keeps curl from waiting for "100 Continue" on larger bodies.
    headers.reset(curl_slist_append(headers.release(), "Expect:"));

    Reply reply;
    reply.curl = curl.get();
    reply.cap = limits.max_reply_bytes;
    if (limits.stall_timeout.count() > 0) {
        reply.watch.emplace(limits.stall_timeout, limits.stall_rate, StallWatch::Clock::now());
        reply.stall_text = "Operation too slow: fewer than " + std::to_string(limits.stall_rate) +
                           " bytes a second in " + std::to_string(limits.stall_timeout.count()) + " s";
    }
    // curl has no "no limit" for opening a connection (0 is its own default of 300 s): the
    // largest value it takes stands for none.
    constexpr long kNoLimitMs = std::numeric_limits<int>::max();
    const auto connect_ms = std::chrono::duration_cast<std::chrono::milliseconds>(limits.connect_timeout).count();
    char errbuf[CURL_ERROR_SIZE] = {0};
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "gzip");
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS,
                     connect_ms == 0 || connect_ms > kNoLimitMs ? kNoLimitMs : static_cast<long>(connect_ms));
    // A Content-Length past the cap fails before the body is read.
    if (reply.cap && reply.cap <= static_cast<std::uint64_t>(std::numeric_limits<curl_off_t>::max()))
        curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(reply.cap));
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &on_progress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &reply);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &on_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &reply);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &on_header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &reply);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);

    const CURLcode rc = curl_easy_perform(c);
    if (reply.too_large || rc == CURLE_FILESIZE_EXCEEDED)
        return LedraError("reply larger than " + std::to_string(reply.cap) + " bytes");
    if (rc != CURLE_OK) {
        std::string cause;
        if (reply.stalled) {
            cause = *reply.stalled;
        } else {
            cause = curl_easy_strerror(rc);
            if (errbuf[0]) cause += ": " + redacted_url(errbuf);
        }
        return LedraError(reply.head_complete ? "Failed to get response body" : "Failed to send request",
                          LedraError(redact_secrets(cause, secrets)));
    }
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &reply.status);
    char* effective = nullptr;
    curl_easy_getinfo(c, CURLINFO_EFFECTIVE_URL, &effective);
    const std::string url = redacted_url(effective ? effective : request.url);
    curl.reset();  // the connection's buffers go before the reply is parsed

    // The end of the body may close what its last chunk left open (a cut character is one U+FFFD).
    if (reply.decoder) reply.decoder->finish(reply.body);
    if (reply.body.out_of_memory) return LedraError("Failed to get response body", LedraError("out of memory"));
    if (reply.past_cap()) return LedraError("reply larger than " + std::to_string(reply.cap) + " bytes");
    ReplyText text = std::move(reply.body.text);
    if (reply.status != 200) {
        // A service may echo the key in a header as well as in the body.
        return LedraError(redact_secrets("Request failed with status: " + std::to_string(reply.status) + " " +
                                             std::string(reason_phrase(reply.status)) + "\nURL: " + url +
                                             "\nHeaders: " + headers_text(reply.headers, secrets),
                                         secrets) +
                          "\nBody: " + reply_text_for_message(text, secrets, reply.body.size));
    }
    return GraphqlReply{std::move(text), std::move(secrets), reply.cap};
}

}  // namespace orv::ledra
