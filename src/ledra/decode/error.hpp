// The two error values of the market-data library, as the decoders use them.
//
// - LedraError: the library's general error: a message and an optional cause, itself a
//   LedraError, so an error is a chain read from the outermost message inward; its display text
//   is the outermost message alone. A facility's error (JSON reader, number parser) enters the
//   chain as a LedraError holding the facility's own text.
// - RowError: the database client's error for a row that does not decode, in three kinds, each
//   shown with its fixed frame around the column and the cause's display text.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

namespace orv::ledra {

class LedraError {
public:
    explicit LedraError(std::string message) : message_(std::move(message)) {}
    LedraError(std::string message, LedraError cause)
        : message_(std::move(message)), cause_(std::make_shared<const LedraError>(std::move(cause))) {}

    const std::string& message() const { return message_; }
    const LedraError* cause() const { return cause_.get(); }
    const std::string& to_string() const { return message_; }

private:
    std::string message_;
    std::shared_ptr<const LedraError> cause_;
};

struct RowError {
    enum class Kind : std::uint8_t { ColumnDecode, Decode, Encode };

    Kind kind = Kind::Decode;
    std::string column;  // ColumnDecode: a position in decimal or a column name
    std::string cause;   // the display text of the wrapped error

    static RowError column_decode(std::string column, std::string cause) {
        return {Kind::ColumnDecode, std::move(column), std::move(cause)};
    }
    static RowError decode(std::string cause) { return {Kind::Decode, {}, std::move(cause)}; }
    static RowError encode(std::string cause) { return {Kind::Encode, {}, std::move(cause)}; }

    // "error occurred while decoding column {}: {}", "error occurred while decoding: {}",
    // "error occurred while encoding a value: {}".
    std::string to_string() const;

    friend bool operator==(const RowError&, const RowError&) = default;
};

}  // namespace orv::ledra
