/*
 * Converts doubles into exact decimals and reads or writes BigDecimal through the serde layer. On
 * reading, DecimalVisitor takes whichever value the reader presents: text goes through
 * parse_decimal, integers keep scale 0, and finite floats go through decimal_from_f64. Writing
 * always produces the text from BigDecimal::to_string.
 */
#include "sim/wallet/big_decimal_serde.hpp"

#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace orv::sim {
namespace {

// digits *= mul, on 32-bit digits least significant first.
void mul_small(std::vector<std::uint32_t>& digits, std::uint32_t mul) {
    // The carry stays below 2^32 because mul is at most 2^31 here.
    std::uint64_t carry = 0;
    for (std::uint32_t& d : digits) {
        const std::uint64_t v = std::uint64_t{d} * mul + carry;
        d = static_cast<std::uint32_t>(v);
        carry = v >> 32;
    }
    if (carry) digits.push_back(static_cast<std::uint32_t>(carry));
}

}  // namespace

// Example 2.5: frexp gives 0.625 with exp 2, the mantissa is 5*2^50 with exp -51, stripping leaves
// 5 with exp -1, and 5*5 = 25 with scale 1.
BigDecimal decimal_from_f64(double v) {
    BigDecimal out;
    // Zero, including minus zero, and non-finite values give the default decimal: zero with scale
    // 0.
    if (v == 0 || !std::isfinite(v)) return out;
    int exp = 0;
    // v = mantissa * 2^exp with an integer mantissa of at most 53 bits.
    const double fraction = std::frexp(std::fabs(v), &exp);
    auto mantissa = static_cast<std::uint64_t>(std::ldexp(fraction, 53));
    exp -= 53;
    // Trailing zero bits are dropped only while exp is negative, which keeps the scale as small as
    // possible; 100.0 ends here with mantissa 100 and exp 0.
    while ((mantissa & 1) == 0 && exp < 0) {
        mantissa >>= 1;
        ++exp;
    }
    std::vector<std::uint32_t> digits{static_cast<std::uint32_t>(mantissa), static_cast<std::uint32_t>(mantissa >> 32)};
    if (exp >= 0) {
        // The shifts are at most 31 bits, because 1u << 32 would not fit the 32-bit multiplier.
        for (; exp >= 31; exp -= 31) mul_small(digits, 1u << 31);
        if (exp) mul_small(digits, 1u << exp);
    } else {
        // mantissa / 2^k = mantissa * 5^k / 10^k; an odd mantissa keeps the scale k smallest.
        int k = -exp;
        out.scale = k;
        // 5^13 is the largest power of five below 2^32, and the leftover rest is at most 5^12.
        for (; k >= 13; k -= 13) mul_small(digits, 1220703125u);  // 5^13
        std::uint32_t rest = 1;
        while (k-- > 0) rest *= 5;
        mul_small(digits, rest);
    }
    out.digits.magnitude = BigUint::from_digits(std::move(digits));
    out.digits.negative = v < 0;
    return out;
}

}  // namespace orv::sim

namespace orv::serde {
namespace {

class DecimalVisitor final : public Visitor {
public:
    explicit DecimalVisitor(sim::BigDecimal& out) : out_(out) {}
    void expecting(std::string& out) const override { out += "a number or formatted decimal string"; }
    Status visit_str(Flavor, std::string_view s) override {
        auto d = sim::parse_decimal(s);
        if (!d) return custom(std::move(d).error());
        out_ = std::move(*d);
        return {};
    }
    Status visit_u64(Flavor, std::uint64_t v) override {
        out_ = sim::BigDecimal{sim::BigInt{false, sim::BigUint::from_u128(v)}, 0};
        return {};
    }
    Status visit_i64(Flavor, std::int64_t v) override {
        out_ = sim::BigDecimal{sim::BigInt::from_i128(v), 0};
        return {};
    }
    Status visit_f64(Flavor, double v) override {
        // These checks come before decimal_from_f64, which would otherwise turn NaN and infinity
        // into zero without an error.
        if (std::isnan(v)) return custom("NaN");
        if (std::isinf(v)) return custom("Infinite");
        out_ = sim::decimal_from_f64(v);
        return {};
    }

private:
    sim::BigDecimal& out_;
};

}  // namespace

Status Serde<sim::BigDecimal>::read(Reader& r, sim::BigDecimal& out) {
    DecimalVisitor v(out);
    return r.read_any(v);
}

Status Serde<sim::BigDecimal>::write(Writer& w, const sim::BigDecimal& v) { return w.write_str(v.to_string()); }

}  // namespace orv::serde
