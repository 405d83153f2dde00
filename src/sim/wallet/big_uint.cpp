/*
 * Builds big unsigned integers from 128-bit values or digit vectors, converts them back, prints
 * them in decimal, and orders them. Every constructor leaves no high zero digit, and the
 * size-first comparison relies on that. BigInt::from_i128 and less_or_equal add the sign on top.
 */
#include "sim/wallet/big_uint.hpp"

#include <algorithm>

namespace orv::sim {

BigUint BigUint::from_u128(unsigned __int128 v) {
    BigUint b;
    // Zero pushes no digit, which matches the empty vector that represents zero.
    while (v != 0) {
        b.digits_.push_back(static_cast<std::uint32_t>(v));
        v >>= 32;
    }
    return b;
}

BigUint BigUint::from_digits(std::vector<std::uint32_t> digits) {
    while (!digits.empty() && digits.back() == 0) digits.pop_back();
    BigUint b;
    b.digits_ = std::move(digits);
    return b;
}

std::optional<unsigned __int128> BigUint::to_u128() const {
    // With no high zero digits, four 32-bit digits are exactly 128 bits; a fifth digit means the
    // value cannot fit.
    if (digits_.size() > 4) return std::nullopt;
    unsigned __int128 v = 0;
    for (std::size_t i = digits_.size(); i-- > 0;) v = (v << 32) | digits_[i];
    return v;
}

std::string BigUint::to_string() const {
    if (digits_.empty()) return "0";
    std::vector<std::uint32_t> n = digits_;
    std::string out;
    // Each pass divides the whole number by 10, working from the most significant digit down, and
    // appends the remainder; the digits are therefore produced in reverse and flipped at the end.
    while (!n.empty()) {
        std::uint64_t rem = 0;
        for (std::size_t i = n.size(); i-- > 0;) {
            const std::uint64_t cur = (rem << 32) | n[i];
            n[i] = static_cast<std::uint32_t>(cur / 10);
            rem = cur % 10;
        }
        out += static_cast<char>('0' + rem);
        while (!n.empty() && n.back() == 0) n.pop_back();
    }
    std::reverse(out.begin(), out.end());
    return out;
}

std::strong_ordering operator<=>(const BigUint& a, const BigUint& b) {
    // A longer digit vector is always the larger value, because no vector has high zero digits.
    if (a.digits_.size() != b.digits_.size()) return a.digits_.size() <=> b.digits_.size();
    for (std::size_t i = a.digits_.size(); i-- > 0;) {
        if (a.digits_[i] != b.digits_[i]) return a.digits_[i] <=> b.digits_[i];
    }
    return std::strong_ordering::equal;
}

BigInt BigInt::from_i128(__int128 v) {
    BigInt b;
    b.negative = v < 0;
    // The magnitude is negated in unsigned arithmetic so that the most negative __int128 still
    // gives a correct magnitude.
    const unsigned __int128 mag = b.negative ? static_cast<unsigned __int128>(0) - static_cast<unsigned __int128>(v)
                                             : static_cast<unsigned __int128>(v);
    b.magnitude = BigUint::from_u128(mag);
    if (b.magnitude.is_zero()) b.negative = false;
    return b;
}

bool less_or_equal(const BigInt& a, const BigUint& b) {
    // Every negative value is at most any unsigned value; BigInt keeps zero non-negative.
    if (a.negative) return true;
    return a.magnitude <= b;
}

}  // namespace orv::sim
