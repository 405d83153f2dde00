/*
 * Turns the texts of query replies into addresses, big integers, 256-bit integers and exact
 * decimals, and turns addresses, identifiers and times back into text, with every failure returned
 * as a LedraError. The helpers in the unnamed namespace walk UTF-8 text by whole characters, so
 * loops and error messages never split a multi-byte character. Big integers and decimals are
 * parsed by the simulator's parsers, whose error texts are passed on unchanged. The functions keep
 * no state between calls and may be called in any order.
 */
#include "ledra/access/conversions.hpp"

#include <cmath>
#include <cstdlib>

namespace orv::ledra {
namespace {

// A UTF-8 continuation byte always has 10 as its top two bits.
bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// The character that starts at `i`, whole (for messages about a bad character).
std::string_view char_at(std::string_view s, std::size_t i) {
    // Starting one past `i` always takes the lead byte, then any continuation bytes up to the end
    // of the text; "é" (0xC3 0xA9) at 0 yields both bytes.
    std::size_t j = i + 1;
    while (j < s.size() && is_continuation(static_cast<unsigned char>(s[j]))) ++j;
    return s.substr(i, j - i);
}

std::string lower_hex(const sim::EthAddr& a) { return a.to_lower_hex(); }

}  // namespace

Result<sim::EthAddr, LedraError> string_to_address(std::string text) {
    if (text.size() < 2 || text[0] != '0' || text[1] != 'x') return LedraError("input string has an invalid prefix");
    // Only 42 characters pass: "0x" followed by 40 hexadecimal digits, which make 20 bytes.
    if (text.size() % 2 != 0 || text.size() != 42) return LedraError("input string has an invalid number of bytes");
    sim::EthAddr::Bytes bytes{};
    auto nibble = [](unsigned char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    for (std::size_t i = 0; i < 40; ++i) {
        const auto c = static_cast<unsigned char>(text[2 + i]);
        const int v = nibble(c);
        if (v < 0) {
            // The byte shown as the character of the same number.
            std::string shown;
            // A byte of 0x80 or above is written as the two-byte UTF-8 form of the code point with
            // that number; 0xE9 becomes 0xC3 0xA9, which is "é". The reported position counts from
            // the first digit after "0x".
            if (c < 0x80) {
                shown = static_cast<char>(c);
            } else {
                shown += static_cast<char>(0xC0 | (c >> 6));
                shown += static_cast<char>(0x80 | (c & 0x3F));
            }
            return LedraError("Invalid byte " + shown + " at position " + std::to_string(i));
        }
        // An even `i` sets the high nibble and an odd `i` ORs in the low one; "ab" gives 0xA0,
        // then 0xAB.
        bytes[i / 2] = static_cast<std::uint8_t>(i % 2 == 0 ? v << 4 : bytes[i / 2] | v);
    }
    return sim::EthAddr(bytes);
}

Result<sim::BigInt, LedraError> string_to_bigint(std::string text) {
    auto r = parse_bigint(text);
    if (!r) return LedraError(std::move(r).error());
    return std::move(r).value();
}

Result<sim::BigUint, LedraError> string_to_biguint(std::string text) {
    auto r = parse_biguint(text);
    if (!r) return LedraError(std::move(r).error());
    return std::move(r).value();
}

Result<std::optional<BigDecimal>, LedraError> option_string_to_decimal(std::optional<std::string> text) {
    if (!text) return std::optional<BigDecimal>();
    auto r = parse_decimal(*text);
    if (!r) return LedraError(std::move(r).error());
    return std::optional<BigDecimal>(std::move(r).value());
}

Result<std::optional<U256>, LedraError> option_string_to_u256(std::optional<std::string> text) {
    if (!text) return std::optional<U256>();
    const std::string& s = *text;
    U256 value = 0;
    const U256 ten = 10;
    // Steps over whole characters, so a multi-byte character reaches the error text intact; an
    // empty text never enters the loop and yields 0.
    for (std::size_t i = 0; i < s.size(); i += char_at(s, i).size()) {
        const char c = s[i];
        if (c >= '0' && c <= '9') {
            // Both the multiply and the add are checked, and either one overflowing ends the parse
            // with the size error.
            auto next = value.checked_mul(ten);
            if (next) next = next->checked_add(U256(static_cast<std::uint64_t>(c - '0')));
            if (!next) return LedraError("the value is too large to fit the target type");
            value = *next;
        } else if (c == '_') {
            continue;
        } else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
            // A letter counts as a digit of a larger base ('a' or 'A' is 10, 'z' is 35), so "1f"
            // fails with "digit 15 is out of range for base 10".
            const int digit = (c >= 'a' ? c - 'a' : c - 'A') + 10;
            return LedraError("digit " + std::to_string(digit) + " is out of range for base 10");
        } else {
            return LedraError("invalid digit: " + std::string(char_at(s, i)));
        }
    }
    return std::optional<U256>(value);
}

Result<std::uint64_t, LedraError> i64_to_u64(std::int64_t v) {
    if (v < 0) return LedraError("out of range integral type conversion attempted");
    return static_cast<std::uint64_t>(v);
}

Result<std::uint64_t, LedraError> field_i64_to_u64(std::string_view field, std::int64_t v) {
    auto out = i64_to_u64(v);
    if (!out) return LedraError("error occurred while decoding field " + std::string(field) + ": " + out.error().message());
    return *out;
}

Result<std::uint64_t, LedraError> entry_i64_to_u64(std::string_view field, std::size_t index, std::int64_t v) {
    // Only a negative value goes on to build the "name[index]" field text, so "number" at entry 2
    // is reported as "number[2]".
    if (v >= 0) return static_cast<std::uint64_t>(v);
    return field_i64_to_u64(std::string(field) + "[" + std::to_string(index) + "]", v);
}

std::optional<std::string> option_to_display_string(const std::optional<IdentifierOrAddr>& v) {
    if (!v) return std::nullopt;
    if (const auto* a = v->address()) return lower_hex(sim::EthAddr(a->to_bytes()));
    return std::string(v->identifier()->as_str());
}

std::optional<std::string> option_time_to_string(const std::optional<sim::BlockNumberOrTimestamp>& v) {
    if (!v) return std::nullopt;
    if (const auto* block = std::get_if<std::uint64_t>(&*v)) return std::to_string(*block);
    std::string text = std::get<UtcTime>(*v).to_rfc3339();
    // The RFC 3339 text has its 'T' replaced by a space and its trailing 'Z' dropped, and then "
    // UTC" is appended.
    const auto t = text.find('T');
    if (t != std::string::npos) text[t] = ' ';
    if (!text.empty() && text.back() == 'Z') text.pop_back();
    return text + " UTC";
}

std::vector<std::string> addresses_to_strings(std::vector<sim::EthAddr> addresses) {
    std::vector<std::string> out;
    out.reserve(addresses.size());
    for (const auto& a : addresses) out.push_back(lower_hex(a));
    return out;
}

Result<double, LedraError> decimal_to_f64(const BigDecimal& d) {
    // Exponents this far out give zero or infinity whatever the digits; clamping keeps them in
    // the range strtod reads.
    __int128 exponent = -static_cast<__int128>(d.scale);
    exponent = exponent > 2000000000 ? 2000000000 : exponent < -2000000000 ? -2000000000 : exponent;
    std::string text = d.digits.negative ? "-" : "";
    text.append(d.digits.magnitude.to_string()).append("e").append(std::to_string(static_cast<long long>(exponent)));
    const double v = std::strtod(text.c_str(), nullptr);
    // Only a result of infinity fails; a value too small to represent reads as zero and passes.
    if (!std::isfinite(v)) return LedraError("F64ConversionError: Unable convert '" + d.to_string() + "'");
    return v;
}

}  // namespace orv::ledra
