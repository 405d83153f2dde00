/*
 * Typed getters that read one column of a DbRow whose values arrive as text. Each getter first
 * passes through checked, which tests the index and whether the column's SQL type suits the wanted
 * value type. It then deals with NULL: required refuses it, while the get_opt_ forms return an
 * empty optional. Finally it parses the text, and any failure becomes RowError::column_decode
 * carrying the column index. Views that are returned point into the row's storage, or into a
 * caller's scratch string for hex bytea text, and live only as long as those.
 */
#include "ledra/access/row.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "base/utf8.hpp"
#include "serde/json_reader.hpp"

namespace orv::ledra {
namespace {

bool is_integer(SqlType t) {
    return t == SqlType::TinyInt || t == SqlType::SmallInt || t == SqlType::MediumInt || t == SqlType::Int ||
           t == SqlType::BigInt;
}
bool is_string_kind(SqlType t) {
    return t == SqlType::Char || t == SqlType::VarChar || t == SqlType::Text || t == SqlType::Blob ||
           t == SqlType::Enum;
}

// What a value type calls itself in a type-mismatch message.
enum class Want { I16, I32, I64, Bool, F64, Text, Bytes, Decimal, DateTime, Json };

std::string_view want_name(Want w) {
    switch (w) {
        case Want::I16: return "i16";
        case Want::I32: return "i32";
        case Want::I64: return "i64";
        case Want::Bool: return "bool";
        case Want::F64: return "f64";
        case Want::Text: return "text";
        case Want::Bytes: return "bytes";
        case Want::Decimal: return "decimal";
        case Want::DateTime: return "date-time";
        case Want::Json: return "JSON";
    }
    return "";
}

// A column typed SqlType::Null suits every want. Bool also takes integer columns, which are then
// read as nonzero or zero. The signed integer wants refuse unsigned columns. Text refuses binary
// string columns, which only Bytes and Json take.
bool accepts(Want w, const ColumnInfo& c) {
    if (c.type == SqlType::Null) return true;
    switch (w) {
        case Want::I16:
        case Want::I32:
        case Want::I64: return is_integer(c.type) && !c.is_unsigned;
        case Want::Bool: return c.type == SqlType::Bool || is_integer(c.type);
        case Want::F64: return c.type == SqlType::Float || c.type == SqlType::Double;
        case Want::Text: return is_string_kind(c.type) && !c.is_binary;
        case Want::Bytes: return is_string_kind(c.type);
        case Want::Decimal: return c.type == SqlType::Decimal;
        case Want::DateTime: return c.type == SqlType::DateTime || c.type == SqlType::Timestamp;
        case Want::Json: return c.type == SqlType::Json || is_string_kind(c.type);
    }
    return false;
}

// The checked value of column i: its text, nothing for NULL, or the column-decode error.
GetResult<std::optional<std::string_view>> checked(const DbRow& row, std::size_t i, Want w) {
    // The index is tested before row.column(i) is called, so an out-of-range index becomes a
    // decode error rather than a lookup on a missing column.
    if (i >= row.size())
        return Unexpected(RowError::column_decode(i, "column index out of bounds: the len is " +
                                                         std::to_string(row.size()) + ", but the index is " +
                                                         std::to_string(i)));
    const ColumnInfo& c = row.column(i);
    if (!accepts(w, c))
        return Unexpected(RowError::column_decode(
            i, "mismatched types; " + std::string(want_name(w)) + " is not compatible with SQL type `" + c.type_name + "`"));
    // An empty optional here means SQL NULL, as opposed to an empty string.
    return row.value(i);
}

GetResult<std::string_view> required(const DbRow& row, std::size_t i, Want w) {
    auto v = ORV_TRY(checked(row, i, w));
    if (!v) return Unexpected(RowError::column_decode(i, "unexpected null; try decoding as an `Option`"));
    return *v;
}

// Narrows a parsed i64 with a direction-specific message: for example, 40000 read as i16 fails
// with "too large" and -40000 fails with "too small".
template <class T>
GetResult<T> fit(std::int64_t v, std::size_t i) {
    if (v < std::numeric_limits<T>::min())
        return Unexpected(RowError::column_decode(i, "number too small to fit in target type"));
    if (v > std::numeric_limits<T>::max())
        return Unexpected(RowError::column_decode(i, "number too large to fit in target type"));
    return static_cast<T>(v);
}

GetResult<std::int64_t> parse_integer(std::string_view text, std::size_t i) {
    auto v = parse_i64(text);
    if (!v) return Unexpected(RowError::column_decode(i, std::move(v).error()));
    return *v;
}

GetResult<std::string_view> utf8_text(std::string_view bytes, std::size_t i) {
    if (auto bad = check_utf8(bytes)) return Unexpected(RowError::column_decode(i, bad->to_string()));
    return bytes;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Only columns marked hex_text hold "\x" followed by hex pairs. For example, "\x0a1B" has length
// 6, passes the even-length test and yields the two bytes 0x0a and 0x1b in scratch. Other columns
// return their raw text unchanged.
GetResult<std::string_view> bytes_of(const DbRow& row, std::size_t i, std::string_view raw, std::string& scratch) {
    if (!row.column(i).hex_text) return raw;
    // The two-character prefix plus pairs of digits makes the total length even, so raw[k + 1]
    // below always exists.
    if (raw.size() < 2 || raw[0] != '\\' || raw[1] != 'x' || raw.size() % 2 != 0)
        return Unexpected(RowError::column_decode(i, "invalid bytea text"));
    scratch.clear();
    scratch.reserve((raw.size() - 2) / 2);
    for (std::size_t k = 2; k < raw.size(); k += 2) {
        const int hi = hex_value(raw[k]), lo = hex_value(raw[k + 1]);
        if (hi < 0 || lo < 0) return Unexpected(RowError::column_decode(i, "invalid bytea text"));
        scratch.push_back(static_cast<char>(hi << 4 | lo));
    }
    // The view points into scratch, so the caller must keep scratch alive and unchanged while
    // using it.
    return std::string_view(scratch);
}

// Fixed-width decimal digits at text[pos..pos+n).
std::optional<unsigned> digits_at(std::string_view text, std::size_t pos, std::size_t n) {
    // The bounds test comes first, so callers may compare the separators around a successful read
    // without testing the length again.
    if (pos + n > text.size()) return std::nullopt;
    unsigned v = 0;
    for (std::size_t k = pos; k < pos + n; ++k) {
        if (text[k] < '0' || text[k] > '9') return std::nullopt;
        v = v * 10 + static_cast<unsigned>(text[k] - '0');
    }
    return v;
}

}  // namespace

Result<UtcTime, std::string> parse_sql_datetime(std::string_view text) {
    const auto bad = [&] { return Unexpected("invalid date-time `" + std::string(text) + "`"); };
    // Year: four digits or more.
    std::size_t p = 0;
    while (p < text.size() && text[p] >= '0' && text[p] <= '9') ++p;
    // The year has 4 to 9 digits. Nine digits still fit in unsigned, and the run is all digits, so
    // the dereference below cannot fail.
    if (p < 4 || p > 9) return bad();
    const auto year = static_cast<std::int64_t>(*digits_at(text, 0, p));
    auto month = digits_at(text, p + 1, 2), day = digits_at(text, p + 4, 2);
    // Once digits_at has read up to p + 6, text[p] and text[p + 3] are known to exist.
    if (!month || !day || text[p] != '-' || text[p + 3] != '-') return bad();
    p += 6;
    if (p >= text.size() || (text[p] != ' ' && text[p] != 'T')) return bad();
    auto hour = digits_at(text, p + 1, 2), minute = digits_at(text, p + 4, 2), second = digits_at(text, p + 7, 2);
    // The same bound reasoning applies: reading the seconds up to p + 9 guarantees the colons at p
    // + 3 and p + 6 are in range.
    if (!hour || !minute || !second || text[p + 3] != ':' || text[p + 6] != ':') return bad();
    p += 9;
    std::uint32_t nanos = 0;
    if (p < text.size() && text[p] == '.') {
        std::size_t n = 0;
        ++p;
        while (p < text.size() && text[p] >= '0' && text[p] <= '9') {
            // Digits after the ninth are consumed but dropped (truncated, not rounded). For
            // example, ".5" gives n = 1 and nanos 5, then the loop below scales it to 500000000.
            if (n < 9) nanos = nanos * 10 + static_cast<std::uint32_t>(text[p] - '0');
            ++n;
            ++p;
        }
        if (n == 0) return bad();
        for (std::size_t k = n; k < 9; ++k) nanos *= 10;
    }
    std::int64_t offset = 0;
    // With no 'Z' and no sign, the text is taken as UTC with offset 0.
    if (p < text.size() && text[p] == 'Z') {
        ++p;
    } else if (p < text.size() && (text[p] == '+' || text[p] == '-')) {
        const int sign = text[p] == '-' ? -1 : 1;
        auto oh = digits_at(text, p + 1, 2);
        if (!oh) return bad();
        offset = *oh * 3600;
        p += 3;
        // After the hours, up to two ":NN" parts add minutes, then seconds, each at most 59. The
        // offset's hour is not range-checked.
        for (int part = 0; part < 2 && p < text.size() && text[p] == ':'; ++part) {
            auto v = digits_at(text, p + 1, 2);
            if (!v || *v > 59) return bad();
            offset += part == 0 ? *v * 60 : *v;
            p += 3;
        }
        offset *= sign;
    }
    if (p != text.size()) return bad();
    static constexpr unsigned kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // February is listed with 29 days; the leap test then refuses the 29th in common years.
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    if (*month < 1 || *month > 12 || *day < 1 || *day > kDays[*month - 1] || (*month == 2 && *day == 29 && !leap) ||
        *hour > 23 || *minute > 59 || *second > 59)
        return bad();
    // Subtracting the offset converts local time to UTC. For example, "+01:30" gives 5400 seconds,
    // so 5400 seconds are taken off the civil time.
    return UtcTime::from_civil(year, *month, *day, *hour, *minute, *second, nanos).plus_seconds(-offset);
}

GetResult<std::int64_t> get_i64(const DbRow& row, std::size_t i) {
    return parse_integer(ORV_TRY(required(row, i, Want::I64)), i);
}

GetResult<std::int32_t> get_i32(const DbRow& row, std::size_t i) {
    // The text is parsed as i64 first and then narrowed, so a value that is valid but wide reports
    // a range error rather than a parse error.
    return fit<std::int32_t>(ORV_TRY(parse_integer(ORV_TRY(required(row, i, Want::I32)), i)), i);
}

GetResult<std::int16_t> get_i16(const DbRow& row, std::size_t i) {
    return fit<std::int16_t>(ORV_TRY(parse_integer(ORV_TRY(required(row, i, Want::I16)), i)), i);
}

GetResult<std::optional<std::int64_t>> get_opt_i64(const DbRow& row, std::size_t i) {
    auto v = ORV_TRY(checked(row, i, Want::I64));
    if (!v) return std::optional<std::int64_t>();
    return std::optional<std::int64_t>(ORV_TRY(parse_integer(*v, i)));
}

GetResult<std::optional<bool>> get_opt_bool(const DbRow& row, std::size_t i) {
    auto v = ORV_TRY(checked(row, i, Want::Bool));
    if (!v) return std::optional<bool>();
    if (*v == "t" || *v == "true") return std::optional<bool>(true);
    if (*v == "f" || *v == "false") return std::optional<bool>(false);
    // Besides the t/true/f/false texts, any integer text counts: "0" is false, and "2" or "-1" are
    // true. Other text fails the integer parse.
    return std::optional<bool>(ORV_TRY(parse_integer(*v, i)) != 0);
}

GetResult<double> get_f64(const DbRow& row, std::size_t i) {
    const std::string_view text = ORV_TRY(required(row, i, Want::F64));
    // These special spellings are matched before from_chars is used.
    if (text == "NaN") return std::nan("");
    if (text == "Infinity" || text == "inf") return HUGE_VAL;
    if (text == "-Infinity" || text == "-inf") return -HUGE_VAL;
    double v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    // from_chars must consume the whole text, so trailing characters such as "1.5x" are refused.
    if (ec != std::errc() || end != text.data() + text.size())
        return Unexpected(RowError::column_decode(i, "invalid float literal"));
    return v;
}

GetResult<std::string_view> get_str(const DbRow& row, std::size_t i) {
    // Validating UTF-8 still returns a view into the row, not a copy.
    return utf8_text(ORV_TRY(required(row, i, Want::Text)), i);
}

GetResult<std::string> get_string(const DbRow& row, std::size_t i) {
    return std::string(ORV_TRY(get_str(row, i)));
}

GetResult<std::optional<std::string>> get_opt_string(const DbRow& row, std::size_t i) {
    auto v = ORV_TRY(checked(row, i, Want::Text));
    if (!v) return std::optional<std::string>();
    return std::optional<std::string>(std::string(ORV_TRY(utf8_text(*v, i))));
}

GetResult<std::string_view> get_bytes_view(const DbRow& row, std::size_t i, std::string& scratch) {
    return bytes_of(row, i, ORV_TRY(required(row, i, Want::Bytes)), scratch);
}

GetResult<std::vector<std::uint8_t>> get_bytes(const DbRow& row, std::size_t i) {
    std::string scratch;
    // scratch holds the decoded bytea text for the duration of this call, and the vector copies it
    // before scratch goes away.
    const std::string_view b = ORV_TRY(get_bytes_view(row, i, scratch));
    return std::vector<std::uint8_t>(b.begin(), b.end());
}

GetResult<BigDecimal> get_decimal(const DbRow& row, std::size_t i) {
    auto d = parse_decimal(ORV_TRY(required(row, i, Want::Decimal)));
    if (!d) return Unexpected(RowError::column_decode(i, std::move(d).error()));
    return std::move(d).value();
}

GetResult<std::optional<BigDecimal>> get_opt_decimal(const DbRow& row, std::size_t i) {
    auto v = ORV_TRY(checked(row, i, Want::Decimal));
    if (!v) return std::optional<BigDecimal>();
    auto d = parse_decimal(*v);
    if (!d) return Unexpected(RowError::column_decode(i, std::move(d).error()));
    return std::optional<BigDecimal>(std::move(d).value());
}

GetResult<UtcTime> get_datetime(const DbRow& row, std::size_t i) {
    auto t = parse_sql_datetime(ORV_TRY(required(row, i, Want::DateTime)));
    if (!t) return Unexpected(RowError::column_decode(i, std::move(t).error()));
    return *t;
}

GetResult<serde::Value> get_json(const DbRow& row, std::size_t i) {
    std::string scratch;
    const std::string_view raw = ORV_TRY(required(row, i, Want::Json));
    // Json also takes string and Blob columns; a hex bytea column is decoded first, so the JSON
    // reader sees the raw bytes.
    const std::string_view text = ORV_TRY(bytes_of(row, i, raw, scratch));
    serde::Value out;
    auto st = serde::read_json_document(text, [&](serde::Reader& r) { return serde::read_json_value(r, out); });
    if (!st) return Unexpected(RowError::column_decode(i, st.error().to_string()));
    return out;
}

GetResult<sim::EthAddr> get_address(const DbRow& row, std::size_t i) {
    std::string scratch;
    const std::string_view b = ORV_TRY(get_bytes_view(row, i, scratch));
    if (b.size() > 20) return Unexpected(RowError::column_decode(i, "input string has an invalid number of bytes"));
    sim::EthAddr::Bytes bytes{};
    // Fewer than 20 bytes are right-aligned into a zeroed array. For example, 3 bytes land at
    // indexes 17 to 19, with zeros before them.
    for (std::size_t k = 0; k < b.size(); ++k) bytes[20 - b.size() + k] = static_cast<std::uint8_t>(b[k]);
    return sim::EthAddr(bytes);
}

GetResult<sim::EthAddr> next_row_address(RowCursor& cursor) {
    // cursor.next is advanced before the read, so it moves on even when the read fails.
    return get_address(cursor.row, cursor.next++);
}

GetResult<std::uint64_t> get_u64_from_i64(const DbRow& row, std::size_t i) {
    const std::int64_t v = ORV_TRY(get_i64(row, i));
    // A negative i64 is refused rather than wrapped into a large u64.
    if (v < 0) return Unexpected(RowError::column_decode(i, "out of range integral type conversion attempted"));
    return static_cast<std::uint64_t>(v);
}

GetResult<std::uint32_t> get_u32_from_i32(const DbRow& row, std::size_t i) {
    const std::int32_t v = ORV_TRY(get_i32(row, i));
    if (v < 0) return Unexpected(RowError::column_decode(i, "out of range integral type conversion attempted"));
    return static_cast<std::uint32_t>(v);
}

GetResult<std::uint8_t> get_token_decimals(const DbRow& row, std::size_t i) {
    const auto v = ORV_TRY(get_opt_i64(row, i));
    // A NULL column yields 18; a stored value must lie in 0 to 255.
    if (!v) return std::uint8_t{18};
    if (*v < 0 || *v > 255)
        return Unexpected(RowError::column_decode(i, "out of range integral type conversion attempted"));
    return static_cast<std::uint8_t>(*v);
}

GetResult<std::optional<U256>> get_opt_u256_text(const DbRow& row, std::size_t i) {
    auto v = ORV_TRY(checked(row, i, Want::Text));
    if (!v) return std::optional<U256>();
    auto n = option_string_to_u256(std::string(ORV_TRY(utf8_text(*v, i))));
    if (!n) return Unexpected(RowError::column_decode(i, n.error().message()));
    return *n;
}

GetResult<sim::BigUint> get_biguint_text(const DbRow& row, std::size_t i) {
    auto v = parse_biguint(ORV_TRY(get_str(row, i)));
    // Unlike the other getters, this failure uses RowError::decode, which is given no column
    // index.
    if (!v) return Unexpected(RowError::decode(std::move(v).error()));
    return std::move(v).value();
}

}  // namespace orv::ledra
