// The two error values of the market-data library.
//
// - LedraError: the library's general error: a message and an optional cause, itself a
//   LedraError. Adding context wraps an error under a new message, so an error is a chain read
//   from the outermost message inward; its display text is the outermost message alone. A
//   facility's error (JSON reader, number parser) enters the chain as a LedraError holding the
//   facility's own text.
// - RowDecodeError: the database client's error for a row that does not decode, in three kinds,
//   each shown with its fixed frame around the column and the cause's display text.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

namespace orv::ledra {

class LedraError {
public:
    explicit LedraError(std::string message) : message_(std::move(message)) {}

    // `cause` under the new message `message`.
    static LedraError wrap(LedraError cause, std::string message) {
        LedraError e(std::move(message));
        e.cause_ = std::make_shared<const LedraError>(std::move(cause));
        return e;
    }

    const std::string& message() const { return message_; }
    const LedraError* cause() const { return cause_.get(); }
    const std::string& to_string() const { return message_; }

private:
    std::string message_;
    std::shared_ptr<const LedraError> cause_;
};

struct RowDecodeError {
    enum class Kind : std::uint8_t { ColumnDecode, Decode, Encode };

    Kind kind = Kind::Decode;
    std::string column;  // ColumnDecode: a position in decimal or a column name
    std::string cause;   // the display text of the wrapped error

    static RowDecodeError column_decode(std::string column, std::string cause) {
        return {Kind::ColumnDecode, std::move(column), std::move(cause)};
    }
    static RowDecodeError decode(std::string cause) { return {Kind::Decode, {}, std::move(cause)}; }
    static RowDecodeError encode(std::string cause) { return {Kind::Encode, {}, std::move(cause)}; }

    // "error occurred while decoding column {}: {}", "error occurred while decoding: {}",
    // "error occurred while encoding a value: {}".
    std::string to_string() const;

    friend bool operator==(const RowDecodeError&, const RowDecodeError&) = default;
};

}  // namespace orv::ledra
