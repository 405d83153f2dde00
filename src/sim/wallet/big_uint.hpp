// Arbitrary-precision non-negative integers as the wallet's position tokens keep them: 32-bit
// digits, least significant first, without high zero digits (zero is no digit at all), which is
// also their serialized form. Only what the wallet needs: construction, comparison, text.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orv::sim {

class BigUint {
public:
    BigUint() = default;
    static BigUint from_u128(unsigned __int128 v);
    // Digits least significant first; high zero digits are dropped.
    static BigUint from_digits(std::vector<std::uint32_t> digits);

    const std::vector<std::uint32_t>& digits() const { return digits_; }
    bool is_zero() const { return digits_.empty(); }
    std::optional<unsigned __int128> to_u128() const;
    std::string to_string() const;  // decimal

    friend bool operator==(const BigUint&, const BigUint&) = default;
    friend std::strong_ordering operator<=>(const BigUint& a, const BigUint& b);

private:
    std::vector<std::uint32_t> digits_;
};

// Signed big integer: a sign and a magnitude (a zero magnitude is never negative).
struct BigInt {
    bool negative = false;
    BigUint magnitude;

    static BigInt from_i128(__int128 v);
    friend bool operator==(const BigInt&, const BigInt&) = default;
};

// a <= b for a signed a and an unsigned b.
bool less_or_equal(const BigInt& a, const BigUint& b);

}  // namespace orv::sim
