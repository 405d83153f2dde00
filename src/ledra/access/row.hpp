// One result row of either database client, and the typed reading of its columns.
//
// A row holds its column values as the client delivered them (text: both clients run plain
// queries, which answer in text form) together with the client's description of each column.
// Columns are addressed by their position in the select list, counted from 0.
//
// Every getter checks the column's type against the value type it reads, then the value:
//
//   value type                 accepted column types                              SQL NULL
//   i16, i32, i64              TINYINT, SMALLINT, MEDIUMINT, INT, BIGINT, signed;  failure
//                              the value must fit
//   optional i64               the same                                           absent
//   optional bool              BOOL (t/f), and the integer kinds (not 0 is true)   absent
//   f64                        FLOAT, DOUBLE                                      failure
//   text (view / owned)        CHAR, VARCHAR, TEXT and BLOB kinds, ENUM, not in   failure
//                              the binary character set; the bytes must be UTF-8
//   optional text              the same                                           absent
//   bytes                      the same kinds, binary or not                      failure
//   decimal / optional         DECIMAL                                            failure / absent
//   date-time (UTC)            DATETIME, TIMESTAMP (a DATETIME is taken as UTC)    failure
//   JSON value                 JSON and the text and byte kinds; one document,    failure
//                              then only blanks, tabs, CR and LF
//
// A column whose type the client reports as NULL passes every type check. PostgreSQL columns
// are read by the same table: int2, int4, int8, float4, float8, numeric, text, varchar, bpchar,
// name, bytea, json, jsonb, timestamp and timestamptz map onto the kinds above.
//
// A failed read is a column-decode RowError naming the column by its position, so a row that
// does not fit the query's expectations is an error, never a wrapped or made-up value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "base/time/utc_time.hpp"
#include "ledra/access/conversions.hpp"
#include "ledra/access/error.hpp"
#include "serde/value.hpp"
#include "sim/checksum/eth_addr.hpp"

namespace orv::ledra {

enum class SqlType : std::uint8_t {
    Null, Bool, TinyInt, SmallInt, MediumInt, Int, BigInt, Float, Double, Decimal,
    Char, VarChar, Text, Blob, Enum, Json, DateTime, Timestamp, Date, Time, Other,
};

struct ColumnInfo {
    std::string name;
    SqlType type = SqlType::Other;
    bool is_unsigned = false;
    bool is_binary = false;  // binary character set: bytes, not text
    bool hex_text = false;   // the value arrives as "\x" and hexadecimal digits (PostgreSQL bytea)
    std::string type_name;   // the client's name for the type, as messages show it
};

using ResultColumns = std::vector<ColumnInfo>;

// The values behind one or more rows, kept in the client's own form.
class RowValues {
public:
    virtual ~RowValues() = default;
    // The value's text, or nothing for SQL NULL.
    virtual std::optional<std::string_view> value(std::size_t row, std::size_t column) const = 0;
};

class DbRow {
public:
    enum class Form : std::uint8_t { Postgres, Mysql };

    DbRow(Form form, std::shared_ptr<const ResultColumns> columns, std::shared_ptr<const RowValues> values,
          std::size_t row)
        : form_(form), columns_(std::move(columns)), values_(std::move(values)), row_(row) {}

    Form form() const { return form_; }
    std::size_t size() const { return columns_->size(); }
    const ColumnInfo& column(std::size_t i) const { return (*columns_)[i]; }
    std::optional<std::string_view> value(std::size_t i) const { return values_->value(row_, i); }

private:
    Form form_;
    std::shared_ptr<const ResultColumns> columns_;
    std::shared_ptr<const RowValues> values_;
    std::size_t row_;
};

template <class T>
using GetResult = Result<T, RowError>;

GetResult<std::int16_t> get_i16(const DbRow& row, std::size_t i);
GetResult<std::int32_t> get_i32(const DbRow& row, std::size_t i);
GetResult<std::int64_t> get_i64(const DbRow& row, std::size_t i);
GetResult<std::optional<std::int64_t>> get_opt_i64(const DbRow& row, std::size_t i);
GetResult<std::optional<bool>> get_opt_bool(const DbRow& row, std::size_t i);
GetResult<double> get_f64(const DbRow& row, std::size_t i);
// A view into the row, valid while the row lives.
GetResult<std::string_view> get_str(const DbRow& row, std::size_t i);
GetResult<std::string> get_string(const DbRow& row, std::size_t i);
GetResult<std::optional<std::string>> get_opt_string(const DbRow& row, std::size_t i);
// A view into the row, or into `scratch` where the client sends the bytes encoded.
GetResult<std::string_view> get_bytes_view(const DbRow& row, std::size_t i, std::string& scratch);
GetResult<std::vector<std::uint8_t>> get_bytes(const DbRow& row, std::size_t i);
GetResult<BigDecimal> get_decimal(const DbRow& row, std::size_t i);
GetResult<std::optional<BigDecimal>> get_opt_decimal(const DbRow& row, std::size_t i);
GetResult<UtcTime> get_datetime(const DbRow& row, std::size_t i);
GetResult<serde::Value> get_json(const DbRow& row, std::size_t i);

// The getter of each value type, for generic code (row descriptions).
template <class T>
struct ColumnGet;
#define ORV_LEDRA_COLUMN_GET(T, fn) \
    template <>                     \
    struct ColumnGet<T> {           \
        static GetResult<T> get(const DbRow& row, std::size_t i) { return fn(row, i); } \
    }
ORV_LEDRA_COLUMN_GET(std::int16_t, get_i16);
ORV_LEDRA_COLUMN_GET(std::int32_t, get_i32);
ORV_LEDRA_COLUMN_GET(std::int64_t, get_i64);
ORV_LEDRA_COLUMN_GET(std::optional<std::int64_t>, get_opt_i64);
ORV_LEDRA_COLUMN_GET(std::optional<bool>, get_opt_bool);
ORV_LEDRA_COLUMN_GET(double, get_f64);
ORV_LEDRA_COLUMN_GET(std::string, get_string);
ORV_LEDRA_COLUMN_GET(std::optional<std::string>, get_opt_string);
ORV_LEDRA_COLUMN_GET(std::vector<std::uint8_t>, get_bytes);
ORV_LEDRA_COLUMN_GET(BigDecimal, get_decimal);
ORV_LEDRA_COLUMN_GET(std::optional<BigDecimal>, get_opt_decimal);
ORV_LEDRA_COLUMN_GET(UtcTime, get_datetime);
ORV_LEDRA_COLUMN_GET(serde::Value, get_json);
#undef ORV_LEDRA_COLUMN_GET

template <class T>
GetResult<T> db_row_get(const DbRow& row, std::size_t i) {
    return ColumnGet<T>::get(row, i);
}

// ---- columns the decoders read in their own way ------------------------------------------------

// A 20-byte address from a bytes column: at most 20 bytes, read as a big-endian number (so a
// shorter value gets leading zero bytes and an empty one is the zero address); a longer one is
// the column-decode error "input string has an invalid number of bytes".
GetResult<sim::EthAddr> get_address(const DbRow& row, std::size_t i);

// The position of the next address column of a row.
struct RowCursor {
    const DbRow& row;
    std::size_t next = 0;
};
GetResult<sim::EthAddr> next_row_address(RowCursor& cursor);

// A signed column held unsigned: a negative value is the column-decode error "out of range
// integral type conversion attempted" instead of the number with the same bits.
GetResult<std::uint64_t> get_u64_from_i64(const DbRow& row, std::size_t i);
GetResult<std::uint32_t> get_u32_from_i32(const DbRow& row, std::size_t i);

// Token decimals from an optional integer column: NULL means 18; a value outside 0..255 is the
// column-decode error "out of range integral type conversion attempted", never its low 8 bits
// (a token of 300 decimals read as one of 44 would misprice all its amounts).
GetResult<std::uint8_t> get_token_decimals(const DbRow& row, std::size_t i);

// An unsigned decimal integer of any size held as text; an unreadable text is the decode error
// with the parser's message.
GetResult<sim::BigUint> get_biguint_text(const DbRow& row, std::size_t i);

// An optional unsigned 256-bit integer held as decimal text ("_" skipped, empty is 0): NULL is
// absent; a text that is no such number (a sign, a prefix, 2^256 or more) is the column-decode
// error with the parser's message, never an absent value.
GetResult<std::optional<U256>> get_opt_u256_text(const DbRow& row, std::size_t i);

// The database's text of a date-time: "YYYY-MM-DD HH:MM:SS" (or "T" between date and time),
// an optional fraction of up to 9 digits, and an optional offset ("Z", "+HH", "+HH:MM",
// "+HH:MM:SS"); without an offset the time is UTC.
Result<UtcTime, std::string> parse_sql_datetime(std::string_view text);

}  // namespace orv::ledra
