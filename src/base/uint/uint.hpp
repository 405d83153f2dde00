// Fixed-width two's-complement integers on 64-bit limbs.
//
//   orv::U256 a = 5;                                 // implicit from built-in integers (wrapping)
//   auto b = orv::U256::parse("0xffff_ffff");        // std::optional; 0x/0o/0b prefixes, '_' skipped
//   orv::U256 c = a * *b + 1;                        // + - * / % & | ^ ~ << >> wrap modulo 2^BITS
//   if (auto d = a.checked_sub(c)) { ... }           // checked_*: std::nullopt on overflow
//   orv::U512 p = orv::widening_mul(a, c);           // full product, twice the width
//   auto q = orv::checked_cast<orv::U160>(c);        // value-preserving conversion or nullopt
//   orv::I24 t = orv::wrapping_cast<orv::I24>(-887272);
//   t.to_string();  c.to_hex();  c.to_be_bytes();  c.to_f64();  orv::U256::from_f64(1e30);
//
// A value is always held in exactly its width: the bits above BITS are kept zero, and a signed
// value is the two's-complement pattern of BITS bits (bit BITS-1 is the sign). Signed division
// truncates toward zero, `>>` on a signed value is arithmetic, shifts of BITS or more give 0
// (or -1 for a negative signed value). Division or remainder by zero through the operators gives
// 0 as on the EVM; use checked_div / div_rem where the divisor may be zero.
// Nothing here allocates except the text forms.
#pragma once

#include <array>
#include <bit>
#include <cmath>
#include <compare>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace orv {

template <unsigned Bits, bool Signed>
class FixedInt;

template <unsigned Bits>
using Uint = FixedInt<Bits, false>;
template <unsigned Bits>
using Int = FixedInt<Bits, true>;

using U8 = Uint<8>;
using U16 = Uint<16>;
using U24 = Uint<24>;
using U32 = Uint<32>;
using U64 = Uint<64>;
using U128 = Uint<128>;
using U160 = Uint<160>;
using U256 = Uint<256>;
using U512 = Uint<512>;
using I24 = Int<24>;
using I56 = Int<56>;
using I128 = Int<128>;
using I256 = Int<256>;

namespace uint_detail {

using u128 = unsigned __int128;
using i128 = __int128;

// (hi:lo) / d for hi < d: the quotient fits one limb.
constexpr uint64_t div_2by1(uint64_t hi, uint64_t lo, uint64_t d, uint64_t& rem) noexcept {
#if defined(__x86_64__)
    if (!std::is_constant_evaluated()) {
        uint64_t q, r;
        __asm__("divq %4" : "=a"(q), "=d"(r) : "a"(lo), "d"(hi), "rm"(d));
        rem = r;
        return q;
    }
#endif
    u128 n = (u128(hi) << 64) | lo;
    rem = uint64_t(n % d);
    return uint64_t(n / d);
}

// Unsigned long division of u[0..m) by v[0..n) (v[n-1] != 0, n <= m), little-endian limbs.
// q receives m - n + 1 limbs, r receives n limbs. Knuth's algorithm D.
template <size_t MaxM>
constexpr void divmod_limbs(const uint64_t* u, int m, const uint64_t* v, int n, uint64_t* q,
                            uint64_t* r) noexcept {
    if (n == 1) {
        uint64_t rem = 0;
        for (int i = m - 1; i >= 0; --i) q[i] = div_2by1(rem, u[i], v[0], rem);
        r[0] = rem;
        return;
    }
    const int s = std::countl_zero(v[n - 1]);
    uint64_t vn[MaxM];
    uint64_t un[MaxM + 1];
    for (int i = n - 1; i > 0; --i) vn[i] = s ? (v[i] << s) | (v[i - 1] >> (64 - s)) : v[i];
    vn[0] = v[0] << s;
    un[m] = s ? u[m - 1] >> (64 - s) : 0;
    for (int i = m - 1; i > 0; --i) un[i] = s ? (u[i] << s) | (u[i - 1] >> (64 - s)) : u[i];
    un[0] = u[0] << s;
    const uint64_t vtop = vn[n - 1], vsec = vn[n - 2];
    for (int j = m - n; j >= 0; --j) {
        uint64_t qhat, rhat;
        bool rhat_big = false;
        if (un[j + n] >= vtop) {
            // The estimate is at least 2^64 - 1; start there.
            qhat = ~uint64_t{0};
            u128 rr = ((u128(un[j + n]) << 64) | un[j + n - 1]) - u128(qhat) * vtop;
            rhat_big = (rr >> 64) != 0;
            rhat = uint64_t(rr);
        } else {
            qhat = div_2by1(un[j + n], un[j + n - 1], vtop, rhat);
        }
        while (!rhat_big && u128(qhat) * vsec > ((u128(rhat) << 64) | un[j + n - 2])) {
            --qhat;
            u128 nr = u128(rhat) + vtop;
            rhat_big = (nr >> 64) != 0;
            rhat = uint64_t(nr);
        }
        // un[j..j+n] -= qhat * vn
        uint64_t borrow = 0, carry = 0;
        for (int i = 0; i < n; ++i) {
            u128 p = u128(qhat) * vn[i] + carry;
            carry = uint64_t(p >> 64);
            uint64_t pl = uint64_t(p);
            uint64_t t = un[i + j] - pl;
            uint64_t b1 = un[i + j] < pl;
            uint64_t t2 = t - borrow;
            uint64_t b2 = t < borrow;
            un[i + j] = t2;
            borrow = b1 + b2;
        }
        uint64_t top = un[j + n];
        uint64_t t = top - carry;
        uint64_t b1 = top < carry;
        uint64_t t2 = t - borrow;
        uint64_t b2 = t < borrow;
        un[j + n] = t2;
        if (b1 | b2) {
            // qhat was one too large: add the divisor back.
            --qhat;
            uint64_t c = 0;
            for (int i = 0; i < n; ++i) {
                u128 s2 = u128(un[i + j]) + vn[i] + c;
                un[i + j] = uint64_t(s2);
                c = uint64_t(s2 >> 64);
            }
            un[j + n] += c;
        }
        q[j] = qhat;
    }
    for (int i = 0; i < n - 1; ++i) r[i] = s ? (un[i] >> s) | (un[i + 1] << (64 - s)) : un[i];
    r[n - 1] = un[n - 1] >> s;
}

// Full schoolbook product of two N-limb numbers into r[0..2N), little-endian limbs.
template <unsigned N>
constexpr void mul_limbs_full(const uint64_t* a, const uint64_t* b, uint64_t* r) noexcept {
    for (unsigned i = 0; i < 2 * N; ++i) r[i] = 0;
    for (unsigned i = 0; i < N; ++i) {
        uint64_t c = 0;
        for (unsigned j = 0; j < N; ++j) {
            u128 p = u128(a[i]) * b[j] + r[i + j] + c;
            r[i + j] = uint64_t(p);
            c = uint64_t(p >> 64);
        }
        r[i + N] = c;
    }
}

// The constants of each width, defined once the class is complete (see FixedInt::ZERO).
template <unsigned Bits, bool Signed>
struct Constants;

}  // namespace uint_detail

// Error of a value-preserving conversion: names the target width.
struct UintConversionError {
    unsigned bits = 0;
    bool is_signed = false;
    std::string to_string() const;
};

template <unsigned Bits, bool Signed>
class FixedInt {
    static_assert(Bits > 0 && Bits <= 1024, "unsupported width");

public:
    static constexpr unsigned BITS = Bits;
    static constexpr bool SIGNED = Signed;
    static constexpr unsigned LIMBS = (Bits + 63) / 64;
    static constexpr unsigned BYTES = (Bits + 7) / 8;
    static constexpr uint64_t TOP_MASK =
        Bits % 64 == 0 ? ~uint64_t{0} : (uint64_t{1} << (Bits % 64)) - 1;
    using Limbs = std::array<uint64_t, LIMBS>;
    using Unsigned = FixedInt<Bits, false>;
    using SignedType = FixedInt<Bits, true>;

    // References to constants defined after the class: a constant of the class's own type
    // cannot be defined inside it, and a `static const` declaration completed by a constexpr
    // definition outside is not usable in constant expressions on every compiler.
    static constexpr const FixedInt& ZERO = uint_detail::Constants<Bits, Signed>::ZERO;
    static constexpr const FixedInt& ONE = uint_detail::Constants<Bits, Signed>::ONE;
    static constexpr const FixedInt& MAX = uint_detail::Constants<Bits, Signed>::MAX;
    static constexpr const FixedInt& MIN = uint_detail::Constants<Bits, Signed>::MIN;

    constexpr FixedInt() noexcept : l_{} {}

    // From any built-in integer, modulo 2^BITS (negative values sign-extended first).
    template <std::integral T>
        requires(!std::same_as<T, bool>)
    constexpr FixedInt(T v) noexcept : l_{} {
        if constexpr (std::is_signed_v<T>) {
            init_signed(static_cast<int64_t>(v));
        } else {
            l_[0] = static_cast<uint64_t>(v);
            normalize();
        }
    }
    constexpr FixedInt(unsigned __int128 v) noexcept : l_{} {
        l_[0] = uint64_t(v);
        if constexpr (LIMBS > 1) l_[1] = uint64_t(v >> 64);
        normalize();
    }
    constexpr FixedInt(__int128 v) noexcept : l_{} {
        const uint64_t fill = v < 0 ? ~uint64_t{0} : 0;
        for (auto& x : l_) x = fill;
        l_[0] = uint64_t(v);
        if constexpr (LIMBS > 1) l_[1] = uint64_t(static_cast<unsigned __int128>(v) >> 64);
        normalize();
    }

    // From another width: implicit where every value is kept (a narrower unsigned, or a
    // narrower signed into a signed), explicit otherwise, and then modulo 2^BITS.
    template <unsigned B2, bool S2>
        requires(B2 != Bits || S2 != Signed)
    constexpr explicit(!((!S2 && (Signed ? B2 < Bits : B2 <= Bits)) || (S2 && Signed && B2 <= Bits)))
        FixedInt(const FixedInt<B2, S2>& x) noexcept
        : l_{} {
        for (unsigned i = 0; i < LIMBS; ++i) l_[i] = x.sext_limb(i);
        normalize();
    }

    // Little-endian limbs (limb 0 is the lowest); bits above BITS are dropped.
    static constexpr FixedInt from_limbs(const Limbs& limbs) noexcept {
        FixedInt r;
        r.l_ = limbs;
        r.normalize();
        return r;
    }
    constexpr const Limbs& limbs() const noexcept { return l_; }
    constexpr uint64_t limb(unsigned i) const noexcept { return l_[i]; }

    // ---- inspection -------------------------------------------------------------------------
    constexpr bool is_zero() const noexcept {
        for (auto x : l_)
            if (x) return false;
        return true;
    }
    constexpr bool is_negative() const noexcept {
        if constexpr (Signed) return bit(Bits - 1);
        else return false;
    }
    constexpr bool bit(unsigned i) const noexcept {
        return i < Bits && ((l_[i / 64] >> (i % 64)) & 1);
    }
    // Number of significant bits of the bit pattern (0 for zero).
    constexpr unsigned bit_len() const noexcept {
        for (int i = LIMBS - 1; i >= 0; --i)
            if (l_[i]) return unsigned(i) * 64 + 64 - std::countl_zero(l_[i]);
        return 0;
    }
    constexpr unsigned trailing_zeros() const noexcept {
        for (unsigned i = 0; i < LIMBS; ++i)
            if (l_[i]) return i * 64 + std::countr_zero(l_[i]);
        return Bits;
    }

    // ---- reinterpretation and magnitude -----------------------------------------------------
    constexpr Unsigned as_unsigned() const noexcept { return Unsigned::from_limbs(l_); }
    constexpr SignedType as_signed() const noexcept { return SignedType::from_limbs(l_); }
    // |x| as the unsigned type of the same width (exact also for MIN).
    constexpr Unsigned unsigned_abs() const noexcept {
        return is_negative() ? (-*this).as_unsigned() : as_unsigned();
    }

    // Wrapping conversion to a built-in integer (like a C cast of the sign-extended value).
    template <std::integral T>
    constexpr T as() const noexcept {
        return static_cast<T>(sext_limb(0));
    }
    constexpr unsigned __int128 as_u128() const noexcept {
        return (static_cast<unsigned __int128>(sext_limb(1)) << 64) | sext_limb(0);
    }
    constexpr __int128 as_i128() const noexcept { return static_cast<__int128>(as_u128()); }

    // Exact conversion to a built-in integer, nullopt when out of its range.
    template <std::integral T>
    constexpr std::optional<T> to() const noexcept {
        if (is_negative()) {
            if constexpr (!std::is_signed_v<T>) {
                return std::nullopt;
            } else {
                for (unsigned i = 1; i < LIMBS; ++i)
                    if (sext_limb(i) != ~uint64_t{0}) return std::nullopt;
                int64_t v = static_cast<int64_t>(sext_limb(0));
                if (v >= 0 || v < std::numeric_limits<T>::min()) return std::nullopt;
                return static_cast<T>(v);
            }
        }
        for (unsigned i = 1; i < LIMBS; ++i)
            if (l_[i]) return std::nullopt;
        if (l_[0] > static_cast<uint64_t>(std::numeric_limits<T>::max())) return std::nullopt;
        return static_cast<T>(l_[0]);
    }

    // ---- arithmetic (wrapping) --------------------------------------------------------------
    friend constexpr FixedInt operator+(const FixedInt& a, const FixedInt& b) noexcept {
        FixedInt r;
        uint64_t c = 0;
        for (unsigned i = 0; i < LIMBS; ++i) {
            uint_detail::u128 s = uint_detail::u128(a.l_[i]) + b.l_[i] + c;
            r.l_[i] = uint64_t(s);
            c = uint64_t(s >> 64);
        }
        r.normalize();
        return r;
    }
    friend constexpr FixedInt operator-(const FixedInt& a, const FixedInt& b) noexcept {
        FixedInt r;
        uint64_t borrow = 0;
        for (unsigned i = 0; i < LIMBS; ++i) {
            uint64_t t = a.l_[i] - b.l_[i];
            uint64_t b1 = a.l_[i] < b.l_[i];
            r.l_[i] = t - borrow;
            borrow = b1 | (t < borrow);
        }
        r.normalize();
        return r;
    }
    constexpr FixedInt operator-() const noexcept { return FixedInt{} - *this; }
    constexpr FixedInt operator+() const noexcept { return *this; }
    friend constexpr FixedInt operator*(const FixedInt& a, const FixedInt& b) noexcept {
        FixedInt r;
        for (unsigned i = 0; i < LIMBS; ++i) {
            if (!a.l_[i]) continue;
            uint64_t c = 0;
            for (unsigned j = 0; i + j < LIMBS; ++j) {
                uint_detail::u128 p = uint_detail::u128(a.l_[i]) * b.l_[j] + r.l_[i + j] + c;
                r.l_[i + j] = uint64_t(p);
                c = uint64_t(p >> 64);
            }
        }
        r.normalize();
        return r;
    }
    // Quotient and remainder; nullopt for a zero divisor. Signed: truncating, remainder takes
    // the dividend's sign, MIN / -1 wraps to MIN.
    static constexpr std::optional<std::pair<FixedInt, FixedInt>> div_rem(const FixedInt& a,
                                                                          const FixedInt& b) noexcept {
        if (b.is_zero()) return std::nullopt;
        if constexpr (Signed) {
            auto [q, r] = Unsigned::udivrem(a.unsigned_abs(), b.unsigned_abs());
            FixedInt qs = q.as_signed(), rs = r.as_signed();
            if (a.is_negative() != b.is_negative()) qs = -qs;
            if (a.is_negative()) rs = -rs;
            return std::pair{qs, rs};
        } else {
            return udivrem(a, b);
        }
    }
    friend constexpr FixedInt operator/(const FixedInt& a, const FixedInt& b) noexcept {
        auto qr = div_rem(a, b);
        return qr ? qr->first : FixedInt{};
    }
    friend constexpr FixedInt operator%(const FixedInt& a, const FixedInt& b) noexcept {
        auto qr = div_rem(a, b);
        return qr ? qr->second : FixedInt{};
    }

    // ---- bitwise ------------------------------------------------------------------------------
    friend constexpr FixedInt operator&(const FixedInt& a, const FixedInt& b) noexcept {
        FixedInt r;
        for (unsigned i = 0; i < LIMBS; ++i) r.l_[i] = a.l_[i] & b.l_[i];
        return r;
    }
    friend constexpr FixedInt operator|(const FixedInt& a, const FixedInt& b) noexcept {
        FixedInt r;
        for (unsigned i = 0; i < LIMBS; ++i) r.l_[i] = a.l_[i] | b.l_[i];
        return r;
    }
    friend constexpr FixedInt operator^(const FixedInt& a, const FixedInt& b) noexcept {
        FixedInt r;
        for (unsigned i = 0; i < LIMBS; ++i) r.l_[i] = a.l_[i] ^ b.l_[i];
        return r;
    }
    constexpr FixedInt operator~() const noexcept {
        FixedInt r;
        for (unsigned i = 0; i < LIMBS; ++i) r.l_[i] = ~l_[i];
        r.normalize();
        return r;
    }
    friend constexpr FixedInt operator<<(const FixedInt& a, unsigned n) noexcept {
        FixedInt r;
        if (n >= Bits) return r;
        const unsigned w = n / 64, s = n % 64;
        for (unsigned i = w; i < LIMBS; ++i) {
            uint64_t v = a.l_[i - w] << s;
            if (s && i > w) v |= a.l_[i - w - 1] >> (64 - s);
            r.l_[i] = v;
        }
        r.normalize();
        return r;
    }
    // Logical for unsigned, arithmetic for signed.
    friend constexpr FixedInt operator>>(const FixedInt& a, unsigned n) noexcept {
        const bool neg = a.is_negative();
        if (n >= Bits) return neg ? ~FixedInt{} : FixedInt{};
        FixedInt r;
        const unsigned w = n / 64, s = n % 64;
        for (unsigned i = 0; i < LIMBS; ++i) {
            uint64_t v = a.sext_limb(i + w) >> s;
            if (s) v |= a.sext_limb(i + w + 1) << (64 - s);
            r.l_[i] = v;
        }
        r.normalize();
        return r;
    }

    constexpr FixedInt& operator+=(const FixedInt& b) noexcept { return *this = *this + b; }
    constexpr FixedInt& operator-=(const FixedInt& b) noexcept { return *this = *this - b; }
    constexpr FixedInt& operator*=(const FixedInt& b) noexcept { return *this = *this * b; }
    constexpr FixedInt& operator/=(const FixedInt& b) noexcept { return *this = *this / b; }
    constexpr FixedInt& operator%=(const FixedInt& b) noexcept { return *this = *this % b; }
    constexpr FixedInt& operator&=(const FixedInt& b) noexcept { return *this = *this & b; }
    constexpr FixedInt& operator|=(const FixedInt& b) noexcept { return *this = *this | b; }
    constexpr FixedInt& operator^=(const FixedInt& b) noexcept { return *this = *this ^ b; }
    constexpr FixedInt& operator<<=(unsigned n) noexcept { return *this = *this << n; }
    constexpr FixedInt& operator>>=(unsigned n) noexcept { return *this = *this >> n; }

    // ---- comparison ---------------------------------------------------------------------------
    friend constexpr bool operator==(const FixedInt& a, const FixedInt& b) noexcept {
        // Limb by limb: comparing the arrays would call memcmp for a few words.
        uint64_t diff = 0;
        for (unsigned i = 0; i < LIMBS; ++i) diff |= a.l_[i] ^ b.l_[i];
        return diff == 0;
    }
    friend constexpr std::strong_ordering operator<=>(const FixedInt& a, const FixedInt& b) noexcept {
        if constexpr (Signed) {
            if (a.is_negative() != b.is_negative())
                return a.is_negative() ? std::strong_ordering::less : std::strong_ordering::greater;
        }
        for (int i = LIMBS - 1; i >= 0; --i)
            if (a.l_[i] != b.l_[i]) return a.l_[i] <=> b.l_[i];
        return std::strong_ordering::equal;
    }

    // ---- checked arithmetic (nullopt when the exact result does not fit) ----------------------
    constexpr std::optional<FixedInt> checked_add(const FixedInt& b) const noexcept {
        FixedInt r = *this + b;
        if constexpr (Signed) {
            if (is_negative() == b.is_negative() && r.is_negative() != is_negative())
                return std::nullopt;
        } else {
            if (r < *this) return std::nullopt;
        }
        return r;
    }
    constexpr std::optional<FixedInt> checked_sub(const FixedInt& b) const noexcept {
        FixedInt r = *this - b;
        if constexpr (Signed) {
            if (is_negative() != b.is_negative() && r.is_negative() != is_negative())
                return std::nullopt;
        } else {
            if (b > *this) return std::nullopt;
        }
        return r;
    }
    constexpr std::optional<FixedInt> checked_mul(const FixedInt& b) const noexcept {
        const Unsigned ma = unsigned_abs(), mb = b.unsigned_abs();
        // Exact product of the magnitudes must fit BITS bits (BITS-1 for a signed result,
        // or exactly 2^(BITS-1) when the result is negative).
        if (ma.bit_len() + mb.bit_len() > Bits + 1) return std::nullopt;
        Unsigned lo;
        if (!Unsigned::mul_fits(ma, mb, lo)) return std::nullopt;
        if constexpr (Signed) {
            const bool neg = is_negative() != b.is_negative();
            if (!neg && lo.bit(Bits - 1)) return std::nullopt;
            if (neg && lo > (Unsigned::ONE << (Bits - 1))) return std::nullopt;
            FixedInt r = lo.as_signed();
            return neg ? -r : r;
        } else {
            return lo;
        }
    }
    constexpr std::optional<FixedInt> checked_div(const FixedInt& b) const noexcept {
        if constexpr (Signed) {
            if (*this == MIN && b == FixedInt(-1)) return std::nullopt;
        }
        auto qr = div_rem(*this, b);
        if (!qr) return std::nullopt;
        return qr->first;
    }
    constexpr std::optional<FixedInt> checked_neg() const noexcept {
        if constexpr (Signed) {
            if (*this == MIN) return std::nullopt;
            return -*this;
        } else {
            if (!is_zero()) return std::nullopt;
            return *this;
        }
    }

    // ---- text ---------------------------------------------------------------------------------
    // Decimal, with a leading "-" for a negative signed value.
    std::string to_string() const {
        char buf[Bits / 3 + 4];
        char* end = buf + sizeof buf;
        char* p = end;
        Unsigned m = unsigned_abs();
        constexpr uint64_t CHUNK = 10000000000000000000ull;  // 10^19
        while (true) {
            uint64_t rem = 0;
            bool more = false;
            auto limbs = m.limbs();
            for (int i = LIMBS - 1; i >= 0; --i) {
                limbs[i] = uint_detail::div_2by1(rem, limbs[i], CHUNK, rem);
                more |= limbs[i] != 0;
            }
            m = Unsigned::from_limbs(limbs);
            for (int k = 0; k < 19 && (more || rem); ++k) {
                *--p = char('0' + rem % 10);
                rem /= 10;
            }
            if (!more) break;
        }
        if (p == end) *--p = '0';
        if (is_negative()) *--p = '-';
        return std::string(p, end);
    }
    // "0x" and lower-case hex digits without leading zeros ("0x0" for zero); a negative signed
    // value is written as "-0x" and its magnitude.
    std::string to_hex() const {
        static constexpr char DIGITS[] = "0123456789abcdef";
        char buf[LIMBS * 16 + 4];
        char* end = buf + sizeof buf;
        char* p = end;
        Unsigned m = unsigned_abs();
        for (unsigned i = 0; i < LIMBS; ++i) {
            uint64_t x = m.limb(i);
            for (int k = 0; k < 16; ++k) {
                *--p = DIGITS[x & 15];
                x >>= 4;
            }
        }
        while (p < end - 1 && *p == '0') ++p;
        *--p = 'x';
        *--p = '0';
        if (is_negative()) *--p = '-';
        return std::string(p, end);
    }

    // Digits in the given radix (2..36, either letter case) without sign, prefix or separators;
    // nullopt when empty, on a bad digit or when the value exceeds the unsigned width.
    static constexpr std::optional<FixedInt> from_str_radix(std::string_view s, unsigned radix) noexcept {
        return parse_magnitude(s, radix, false);
    }
    // The usual text forms: a sign ("+" or "-") only for signed types, then "0x"/"0X" hex,
    // "0o"/"0O" octal, "0b"/"0B" binary or plain decimal digits; "_" between digits is skipped.
    // nullopt when malformed or out of range of the type. An unsigned text never carries a sign:
    // the records that hold unsigned values refuse "+5" like any other stray character.
    static constexpr std::optional<FixedInt> parse(std::string_view s) noexcept {
        bool neg = false;
        if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
            if constexpr (!Signed) return std::nullopt;
            neg = s[0] == '-';
            s.remove_prefix(1);
        }
        unsigned radix = 10;
        if (s.size() >= 2 && s[0] == '0') {
            const char c = s[1];
            if (c == 'x' || c == 'X') radix = 16;
            else if (c == 'o' || c == 'O') radix = 8;
            else if (c == 'b' || c == 'B') radix = 2;
            if (radix != 10) s.remove_prefix(2);
        }
        auto mag = Unsigned::parse_magnitude(s, radix, true);
        if (!mag) return std::nullopt;
        if constexpr (Signed) {
            const Unsigned limit = Unsigned::ONE << (Bits - 1);
            if (neg ? *mag > limit : *mag >= limit) return std::nullopt;
            FixedInt v = mag->as_signed();
            return neg ? -v : v;
        } else {
            return *mag;
        }
    }

    // ---- bytes --------------------------------------------------------------------------------
    // Big-endian bit pattern, always the full width.
    constexpr std::array<uint8_t, BYTES> to_be_bytes() const noexcept {
        std::array<uint8_t, BYTES> out{};
        for (unsigned i = 0; i < BYTES; ++i) out[BYTES - 1 - i] = uint8_t(l_[i / 8] >> (8 * (i % 8)));
        return out;
    }
    // Big-endian bit pattern of any length; nullopt when a set bit lies beyond the width.
    static constexpr std::optional<FixedInt> from_be_bytes(std::span<const uint8_t> bytes) noexcept {
        FixedInt r;
        const size_t n = bytes.size();
        for (size_t i = 0; i < n; ++i) {
            const uint8_t b = bytes[n - 1 - i];
            if (!b) continue;
            if (i >= BYTES) return std::nullopt;
            r.l_[i / 8] |= uint64_t(b) << (8 * (i % 8));
        }
        if (r.l_[LIMBS - 1] & ~TOP_MASK) return std::nullopt;
        return r;
    }

    // ---- floating point -----------------------------------------------------------------------
    // Nearest 64-bit float (ties to even), like Python's float(int); inf beyond the range.
    double to_f64() const noexcept {
        const Unsigned m = unsigned_abs();
        const unsigned n = m.bit_len();
        double d;
        if (n <= 64) {
            d = static_cast<double>(m.limb(0));
        } else {
            const unsigned sh = n - 64;
            uint64_t top = (m >> sh).limb(0);
            // Any bit below the window makes the value sit above a tie: keep it as a sticky bit.
            if (m.trailing_zeros() < sh) top |= 1;
            d = std::ldexp(static_cast<double>(top), int(sh));
        }
        return is_negative() ? -d : d;
    }
    // The float truncated toward zero; nullopt for NaN, infinities and values out of range.
    static std::optional<FixedInt> from_f64(double x) noexcept {
        if (!std::isfinite(x)) return std::nullopt;
        x = std::trunc(x);
        const bool neg = x < 0;
        if constexpr (!Signed) {
            if (neg) return std::nullopt;
        }
        const double ax = std::fabs(x);
        if (ax == 0) return FixedInt{};
        int e;
        const double fr = std::frexp(ax, &e);  // ax = fr * 2^e, 0.5 <= fr < 1
        if (e > int(Bits)) return std::nullopt;
        Unsigned mag;
        if (e <= 64) {
            mag = Unsigned(static_cast<uint64_t>(ax));
        } else {
            // 53 significant bits, then the binary exponent.
            mag = Unsigned(static_cast<uint64_t>(std::ldexp(fr, 53))) << unsigned(e - 53);
        }
        if constexpr (Signed) {
            const Unsigned limit = Unsigned::ONE << (Bits - 1);
            if (neg ? mag > limit : mag >= limit) return std::nullopt;
            FixedInt v = mag.as_signed();
            return neg ? -v : v;
        } else {
            return mag;
        }
    }

    // Exact product of two unsigned values, true when it fits this width (lo receives it).
    static constexpr bool mul_fits(const FixedInt& a, const FixedInt& b, FixedInt& lo) noexcept
        requires(!Signed)
    {
        uint64_t r[2 * LIMBS];
        uint_detail::mul_limbs_full<LIMBS>(a.l_.data(), b.l_.data(), r);
        for (unsigned i = LIMBS; i < 2 * LIMBS; ++i)
            if (r[i]) return false;
        if (r[LIMBS - 1] & ~TOP_MASK) return false;
        for (unsigned i = 0; i < LIMBS; ++i) lo.l_[i] = r[i];
        return true;
    }

    // Limb i of the value sign-extended without end (limbs above the top repeat the fill).
    constexpr uint64_t sext_limb(unsigned i) const noexcept {
        const uint64_t fill = is_negative() ? ~uint64_t{0} : 0;
        if (i >= LIMBS) return fill;
        if (i == LIMBS - 1 && fill) return l_[i] | ~TOP_MASK;
        return l_[i];
    }

private:
    template <unsigned, bool>
    friend class FixedInt;

    constexpr void normalize() noexcept { l_[LIMBS - 1] &= TOP_MASK; }
    constexpr void init_signed(int64_t v) noexcept {
        const uint64_t fill = v < 0 ? ~uint64_t{0} : 0;
        for (auto& x : l_) x = fill;
        l_[0] = static_cast<uint64_t>(v);
        normalize();
    }

    static constexpr std::optional<FixedInt> parse_magnitude(std::string_view s, unsigned radix,
                                                             bool underscores) noexcept {
        if (radix < 2 || radix > 36) return std::nullopt;
        FixedInt r;
        bool any = false;
        for (char c : s) {
            if (underscores && c == '_') continue;
            unsigned d;
            if (c >= '0' && c <= '9') d = unsigned(c - '0');
            else if (c >= 'a' && c <= 'z') d = unsigned(c - 'a') + 10;
            else if (c >= 'A' && c <= 'Z') d = unsigned(c - 'A') + 10;
            else return std::nullopt;
            if (d >= radix) return std::nullopt;
            any = true;
            // r = r * radix + d, checked
            uint64_t carry = d;
            for (unsigned i = 0; i < LIMBS; ++i) {
                uint_detail::u128 p = uint_detail::u128(r.l_[i]) * radix + carry;
                r.l_[i] = uint64_t(p);
                carry = uint64_t(p >> 64);
            }
            if (carry || (r.l_[LIMBS - 1] & ~TOP_MASK)) return std::nullopt;
        }
        if (!any) return std::nullopt;
        return r;
    }

    static constexpr std::pair<FixedInt, FixedInt> udivrem(const FixedInt& a, const FixedInt& b) noexcept {
        // Sizes in limbs without leading zero limbs.
        int m = LIMBS, n = LIMBS;
        while (m > 0 && !a.l_[m - 1]) --m;
        while (n > 0 && !b.l_[n - 1]) --n;
        FixedInt q, r;
        if (m < n || (m == n && a < b)) return {q, a};
        if constexpr (LIMBS == 1) {
            q.l_[0] = a.l_[0] / b.l_[0];
            r.l_[0] = a.l_[0] % b.l_[0];
            return {q, r};
        } else {
            if (m <= 2) {
                const uint_detail::u128 x = (uint_detail::u128(a.l_[1]) << 64) | a.l_[0];
                const uint_detail::u128 y = (uint_detail::u128(b.l_[1]) << 64) | b.l_[0];
                const uint_detail::u128 qq = x / y, rr = x % y;
                q.l_[0] = uint64_t(qq);
                q.l_[1] = uint64_t(qq >> 64);
                r.l_[0] = uint64_t(rr);
                r.l_[1] = uint64_t(rr >> 64);
                return {q, r};
            }
        }
        uint_detail::divmod_limbs<LIMBS>(a.l_.data(), m, b.l_.data(), n, q.l_.data(), r.l_.data());
        return {q, r};
    }

    Limbs l_;
};

namespace uint_detail {
template <unsigned B, bool S>
struct Constants {
    static constexpr FixedInt<B, S> ZERO{};
    static constexpr FixedInt<B, S> ONE{1};
    static constexpr FixedInt<B, S> MAX = FixedInt<B, S>::from_limbs((~FixedInt<B, false>{} >> unsigned(S)).limbs());
    static constexpr FixedInt<B, S> MIN = S ? (FixedInt<B, S>{1} << (B - 1)) : FixedInt<B, S>{};
};
}  // namespace uint_detail

template <class T>
inline constexpr bool is_fixed_int_v = false;
template <unsigned B, bool S>
inline constexpr bool is_fixed_int_v<FixedInt<B, S>> = true;

// Conversion modulo 2^width of the target (the source sign-extended first), between any two
// FixedInt types or a FixedInt and a built-in integer.
template <class To, class From>
constexpr To wrapping_cast(const From& x) noexcept {
    if constexpr (is_fixed_int_v<From>) {
        if constexpr (is_fixed_int_v<To>) {
            typename To::Limbs l{};
            for (unsigned i = 0; i < To::LIMBS; ++i) l[i] = x.sext_limb(i);
            return To::from_limbs(l);
        } else if constexpr (std::is_same_v<To, unsigned __int128> || std::is_same_v<To, __int128>) {
            return static_cast<To>(x.as_u128());
        } else {
            return x.template as<To>();
        }
    } else {
        return To(x);
    }
}

// Value-preserving conversion; nullopt when the value does not fit the target.
template <class To, class From>
constexpr std::optional<To> checked_cast(const From& x) noexcept {
    if constexpr (is_fixed_int_v<From> && is_fixed_int_v<To>) {
        if constexpr (From::BITS == To::BITS && From::SIGNED != To::SIGNED) {
            // The same bits read the other way: the value keeps exactly when the top bit is clear.
            if (x.bit(From::BITS - 1)) return std::nullopt;
            return To::from_limbs(x.limbs());
        }
    }
    const To y = wrapping_cast<To>(x);
    const From back = wrapping_cast<From>(y);
    bool neg_x, neg_y;
    if constexpr (is_fixed_int_v<From>) neg_x = x.is_negative();
    else neg_x = x < 0;
    if constexpr (is_fixed_int_v<To>) neg_y = y.is_negative();
    else neg_y = y < 0;
    if (!(back == x) || neg_x != neg_y) return std::nullopt;
    return y;
}

// As checked_cast, with an error value naming the target width.
template <class To, class From>
    requires is_fixed_int_v<To>
constexpr std::optional<UintConversionError> conversion_error(const From& x) noexcept {
    if (checked_cast<To>(x)) return std::nullopt;
    return UintConversionError{To::BITS, To::SIGNED};
}

// Full product of two unsigned values of one width, twice that width.
template <unsigned B>
constexpr Uint<2 * B> widening_mul(const Uint<B>& a, const Uint<B>& b) noexcept {
    using W = Uint<2 * B>;
    constexpr unsigned N = Uint<B>::LIMBS;
    uint64_t r[2 * N];
    uint_detail::mul_limbs_full<N>(a.limbs().data(), b.limbs().data(), r);
    typename W::Limbs out{};
    for (unsigned i = 0; i < W::LIMBS; ++i) out[i] = r[i];
    return W::from_limbs(out);
}

template <unsigned B, bool S>
std::ostream& operator<<(std::ostream& os, const FixedInt<B, S>& x);

}  // namespace orv

template <unsigned B, bool S>
struct std::hash<orv::FixedInt<B, S>> {
    size_t operator()(const orv::FixedInt<B, S>& x) const noexcept {
        uint64_t h = 0x9e3779b97f4a7c15ull;
        for (auto l : x.limbs()) h = (h ^ l) * 0xff51afd7ed558ccdull ^ (h >> 29);
        return size_t(h);
    }
};
