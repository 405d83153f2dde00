/*
 * Parses decimal text into big unsigned integers, signed integers, 64-bit integers and exact
 * decimals, and writes decimals back as text or as a debug record. parse_decimal splits off the
 * exponent with parse_i64, joins the integer and fraction digits, and hands them to parse_bigint,
 * which hands them to parse_biguint. The digit count after the point, minus the exponent, becomes
 * the scale. parse_biguint builds the 32-bit digit vector nine decimal digits at a time through
 * mul_add.
 */
#include "sim/wallet/big_decimal.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace orv::sim {
namespace {

// These message texts are part of each parser's result and reach callers unchanged, so they must
// keep their exact wording.
constexpr std::string_view kEmptyInteger = "cannot parse integer from empty string";
constexpr std::string_view kInvalidDigit = "invalid digit found in string";

// digits = digits * mul + add, on 32-bit digits least significant first.
void mul_add(std::vector<std::uint32_t>& digits, std::uint32_t mul, std::uint32_t add) {
    // The carry fits in 64 bits: (2^32-1)*mul + carry stays below 2^64 for any 32-bit mul and add.
    std::uint64_t carry = add;
    for (std::uint32_t& d : digits) {
        const std::uint64_t v = std::uint64_t{d} * mul + carry;
        d = static_cast<std::uint32_t>(v);
        carry = v >> 32;
    }
    if (carry) digits.push_back(static_cast<std::uint32_t>(carry));
}

// Nine decimal digits stay below 2^32, so kPow10[9] = 10^9 is the largest chunk multiplier mul_add
// needs.
constexpr std::uint32_t kPow10[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000, 1000000000};

// True for UTF-8 continuation bytes (10xxxxxx); parse_decimal skips them so that each multi-byte
// character counts as one fraction digit.
bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

}  // namespace

// Digits are folded in chunks of up to nine: "1234567890" gives chunk 123456789, so digits becomes
// [123456789]; the final "0" then multiplies by kPow10[1] and adds 0.
Result<BigUint, std::string> parse_biguint(std::string_view s) {
    // Only a single leading '+' is stripped; in "++5" both stay, and the second one fails as an
    // invalid digit.
    if (!s.empty() && s[0] == '+' && !(s.size() > 1 && s[1] == '+')) s.remove_prefix(1);
    if (s.empty()) return Unexpected(std::string(kEmptyInteger));
    // '_' is skipped only after the first character, so "_1" fails while "1_000" reads as 1000.
    if (s[0] == '_') return Unexpected(std::string(kInvalidDigit));
    std::vector<std::uint32_t> digits;
    std::uint32_t chunk = 0;
    int chunk_len = 0;
    for (char c : s) {
        if (c == '_') continue;
        if (c < '0' || c > '9') return Unexpected(std::string(kInvalidDigit));
        chunk = chunk * 10 + static_cast<std::uint32_t>(c - '0');
        if (++chunk_len == 9) {
            mul_add(digits, kPow10[9], chunk);
            chunk = 0;
            chunk_len = 0;
        }
    }
    // A partial last chunk of chunk_len digits shifts the earlier value by 10^chunk_len rather
    // than 10^9.
    if (chunk_len) mul_add(digits, kPow10[chunk_len], chunk);
    return BigUint::from_digits(std::move(digits));
}

// The magnitude's checks and errors come from parse_biguint; this function only handles the sign.
Result<BigInt, std::string> parse_bigint(std::string_view s) {
    bool negative = false;
    if (!s.empty() && s[0] == '-') {
        negative = true;
        // The '-' is kept in "-+5", so parse_biguint sees it and fails with the invalid-digit
        // message.
        if (!(s.size() > 1 && s[1] == '+')) s.remove_prefix(1);
    }
    BigInt out;
    out.magnitude = ORV_TRY(parse_biguint(s));
    // A zero magnitude is never negative, so "-0" and "-000" both give plain zero.
    out.negative = negative && !out.magnitude.is_zero();
    return out;
}

// Unlike parse_biguint, no '_' is accepted here and any sign is accepted only once.
Result<std::int64_t, std::string> parse_i64(std::string_view s) {
    if (s.empty()) return Unexpected(std::string(kEmptyInteger));
    bool negative = false;
    if (s[0] == '+' || s[0] == '-') {
        if (s.size() == 1) return Unexpected(std::string(kInvalidDigit));
        negative = s[0] == '-';
        s.remove_prefix(1);
    }
    std::int64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return Unexpected(std::string(kInvalidDigit));
        const int d = c - '0';
        // Negative values are built by subtracting each digit, so "-9223372036854775808" reaches
        // INT64_MIN without first overflowing as a positive number.
        if (__builtin_mul_overflow(v, 10, &v) || (negative ? __builtin_sub_overflow(v, d, &v) : __builtin_add_overflow(v, d, &v)))
            return Unexpected(std::string(negative ? "number too small to fit in target type"
                                                   : "number too large to fit in target type"));
    }
    return v;
}

// Example "-1.50e1": the exponent is 1, the joined digits are "-150", there are 2 fraction digits,
// so the scale is 2-1 = 1 and the value is -15.0.
Result<BigDecimal, std::string> parse_decimal(std::string_view text) {
    if (text.empty()) return Unexpected(std::string("Failed to parse empty string"));
    std::string_view base = text;
    std::int64_t exponent = 0;
    // Everything after the first 'e' or 'E' must parse as an i64, so "1e" fails with the
    // empty-integer message.
    if (const auto e = text.find_first_of("eE"); e != std::string_view::npos) {
        base = text.substr(0, e);
        exponent = ORV_TRY(parse_i64(text.substr(e + 1)));
    }
    std::string joined;
    std::string_view digits = base;
    __int128 fraction_digits = 0;
    if (const auto dot = base.find('.'); dot != std::string_view::npos) {
        // A trailing point, as in "5.", adds no fraction digits and leaves the scale at zero.
        if (dot + 1 == base.size()) {
            digits = base.substr(0, dot);
        } else {
            const std::string_view trail = base.substr(dot + 1);
            joined.reserve(base.size());
            joined.append(base.substr(0, dot)).append(trail);
            digits = joined;
            for (char c : trail)
                if (c != '_' && !is_continuation(static_cast<unsigned char>(c))) ++fraction_digits;
        }
    }
    // The subtraction is done in __int128 so that extreme exponents cannot wrap before the range
    // check.
    const __int128 scale = fraction_digits - exponent;
    if (scale > INT64_MAX || scale < INT64_MIN)
        return Unexpected("Exponent overflow when parsing '" + std::string(text) + "'");
    BigDecimal out;
    out.digits = ORV_TRY(parse_bigint(digits));
    out.scale = static_cast<std::int64_t>(scale);
    return out;
}

// Examples: 150 with scale 2 gives "1.50"; 15 with scale -2 gives "1500"; 5 with scale 3 gives
// "0.005"; 123 with scale 10 has 7 leading zeros and gives "1.23E-8"; 1 with scale -16 gives
// "1e16".
std::string BigDecimal::to_string() const {
    // Zero is written 0 whatever its scale.
    if (digits.magnitude.is_zero()) return "0";
    const std::string abs_int = digits.magnitude.to_string();
    std::string out;
    out.reserve(abs_int.size() + 24);
    if (digits.negative) out.push_back('-');
    const auto len = static_cast<__int128>(abs_int.size());
    // Zeros between the point and the first significant digit, and after the last digit of an
    // integer; beyond 5 and 15 of them an exponent is shorter.
    const __int128 leading_zeros = scale > len ? scale - len : 0;
    const __int128 trailing_zeros = scale < 0 ? -static_cast<__int128>(scale) : 0;
    if (leading_zeros > 5) {
        // Here the exponent is negative: the first digit stands right of the point.
        const __int128 exponent = len - scale - 1;
        out.push_back(abs_int[0]);
        if (abs_int.size() > 1) out.append(".").append(abs_int, 1, std::string::npos);
        out.append("E-").append(std::to_string(static_cast<unsigned long long>(-exponent)));
        return out;
    }
    if (trailing_zeros > 15) {
        out.append(abs_int).append("e").append(std::to_string(static_cast<unsigned long long>(trailing_zeros)));
        return out;
    }
    if (scale <= 0) {
        out.append(abs_int).append(static_cast<std::size_t>(trailing_zeros), '0');
        return out;
    }
    const auto s = static_cast<std::size_t>(scale);
    // Fewer digits than the scale: zeros are padded after "0." so that the digits end exactly
    // `scale` places after the point.
    if (s >= abs_int.size()) {
        out.append("0.").append(s - abs_int.size(), '0').append(abs_int);
    } else {
        out.append(abs_int, 0, abs_int.size() - s).append(".").append(abs_int, abs_int.size() - s, std::string::npos);
    }
    return out;
}

// Pairs of 32-bit digits are combined into 64-bit words, low digit first; an odd last digit forms
// a word by itself.
std::string BigDecimal::debug() const {
    const auto& digits32 = digits.magnitude.digits();
    std::string words;
    for (std::size_t i = 0; i < digits32.size(); i += 2) {
        const std::uint64_t word = digits32[i] | (i + 1 < digits32.size() ? std::uint64_t{digits32[i + 1]} << 32 : 0);
        words += (i ? ", " : "") + std::to_string(word);
    }
    const char* sign = digits.magnitude.is_zero() ? "NoSign" : digits.negative ? "Minus" : "Plus";
    return "BigDecimal(sign=" + std::string(sign) + ", scale=" + std::to_string(scale) + ", digits=[" + words + "])";
}

}  // namespace orv::sim
