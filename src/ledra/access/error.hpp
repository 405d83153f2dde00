// The error values of the market-data library.
//
// LedraError: a message and an optional cause, itself a LedraError; adding context wraps an
// error under a new message, so an error reads as a chain from the outermost message inward.
// Its display is the outermost message alone; `chain_text` shows every message, one per line,
// for logs and test failures.
//
// A cause may be deferred: made by a CauseMaker the first time something reads it (`cause`,
// `chain`, `chain_text`), once, whichever copy of the error asks and from whichever thread (a
// child forked while a thread of its parent was making it makes it again itself). The
// causes of a failure quote the server, and what they quote must be redacted before anyone
// reads it; no exception, log line or call-log line shows them, so a failure whose causes are
// never read should not pay for that redaction. A maker gives texts as they may be shown: the
// redaction is its work, never the reader's.
//
// RowError: what a row decoder reports, in three kinds with fixed texts:
//   column decode  "error occurred while decoding column {column}: {cause}"
//   decode         "error occurred while decoding: {cause}"
//   encode         "error occurred while encoding a value: {cause}"
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orv::ledra {

class LedraError {
public:
    // What makes a deferred cause (see above).
    class CauseMaker {
    public:
        virtual ~CauseMaker() = default;
        virtual LedraError make() const = 0;
    };

    LedraError() = default;  // an empty message: only as the resting state of Result<void, LedraError>
    explicit LedraError(std::string message) : message_(std::move(message)) {}
    LedraError(std::string message, LedraError cause);
    // A deferred cause, made by `maker` when it is first read.
    LedraError(std::string message, std::unique_ptr<const CauseMaker> maker);

    const std::string& message() const { return message_; }
    // Makes a deferred cause.
    const LedraError* cause() const;
    // Whether there is a cause, without making a deferred one.
    bool has_cause() const { return cause_ != nullptr; }
    // The outermost message: what users see.
    const std::string& to_string() const { return message_; }
    // This error put under a new outer message.
    LedraError context(std::string outer) const& { return LedraError(std::move(outer), *this); }
    LedraError context(std::string outer) && { return LedraError(std::move(outer), std::move(*this)); }
    // Every message of the chain, outermost first (every deferred cause made).
    std::vector<std::string> chain() const;
    // The chain joined as "outer\ncaused by: inner\ncaused by: ..." .
    std::string chain_text() const;

private:
    struct Cause;  // made or deferred; error.cpp
    std::string message_;
    std::shared_ptr<const Cause> cause_;
};

struct RowError {
    enum class Kind { ColumnDecode, Decode, Encode };
    Kind kind = Kind::Decode;
    std::string column;  // column decode only: a position in decimal, or a name
    std::string cause;

    static RowError column_decode(std::string column, std::string cause) {
        return {Kind::ColumnDecode, std::move(column), std::move(cause)};
    }
    static RowError column_decode(std::size_t position, std::string cause) {
        return column_decode(std::to_string(position), std::move(cause));
    }
    static RowError decode(std::string cause) { return {Kind::Decode, {}, std::move(cause)}; }
    static RowError encode(std::string cause) { return {Kind::Encode, {}, std::move(cause)}; }

    std::string to_string() const;
    friend bool operator==(const RowError&, const RowError&) = default;
};

// The operating system's text of an error number: "No such file or directory (os error 2)".
std::string os_error_text(int code);

// `text` with the password of every URL's user info ("scheme://user:password@host") replaced
// by "***", so that a message quoting a URL never shows its password.
std::string mask_url_passwords(std::string_view text);

// The bytes that end a URL's authority in a message: the path, query or fragment begins, or
// white space or a quotation mark ends the URL.
inline constexpr std::string_view kUrlAuthorityEnds = "/?# \t\n\r\"'<>";

// Where the password of the URL whose "://" begins at `scheme_end` lies in `text`, as the bytes
// [first, second) (empty for "user:@host"); nothing when that URL has no user info with a colon.
std::optional<std::pair<std::size_t, std::size_t>> url_password_span(std::string_view text, std::size_t scheme_end);

// The query-result conversion error "FaillibleIteratorError: {text}" as a library error.
inline LedraError faillible_iterator_error(const std::string& text) {
    return LedraError("FaillibleIteratorError: " + text);
}

}  // namespace orv::ledra
