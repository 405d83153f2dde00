#include "config/wide_int.hpp"

#include <cmath>

#include "base/utf8.hpp"
#include "serde/float_format.hpp"

namespace orv::config {
namespace {

using serde::Flavor;
using serde::Status;

bool all_digits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// The value a number stands for, written as the JSON writer writes it ("7", "-1", "100.0").
std::string number_text_u(std::uint64_t v) { return std::to_string(v); }
std::string number_text_i(std::int64_t v) { return std::to_string(v); }
std::string number_text_f(double v) {
    std::string s;
    serde::append_f64_json(s, v);
    return s;
}

Status invalid_number(std::string_view text) { return serde::custom("Invalid number: " + std::string(text)); }

// The untagged reading shared by both widths and signs: a number becomes its text and goes
// through `from_number`, a text (or UTF-8 bytes) through `from_text`; anything else matches none
// of the three alternatives. An unsigned integer also reads the form binary sinks write it in,
// exactly its width's worth of big-endian bytes (`from_bytes`), so that what was written reads
// back; bytes of any other length are a text.
class WideVisitor final : public serde::Visitor {
public:
    using Parse = bool (*)(std::string_view text, void* out, unsigned bits);
    using FromBytes = void (*)(std::span<const std::uint8_t> bytes, void* out);

    WideVisitor(std::string_view enum_name, Parse from_number, Parse from_text, unsigned bits, void* out,
                FromBytes from_bytes = nullptr)
        : enum_name_(enum_name), from_number_(from_number), from_text_(from_text), from_bytes_(from_bytes),
          bits_(bits), out_(out) {}

    void expecting(std::string& out) const override {
        out += "untagged enum ";
        out += enum_name_;
    }
    Status visit_u64(Flavor, std::uint64_t v) override { return number(number_text_u(v)); }
    Status visit_i64(Flavor, std::int64_t v) override { return number(number_text_i(v)); }
    Status visit_f64(Flavor, double v) override {
        if (!std::isfinite(v)) return no_match();
        return number(number_text_f(v));
    }
    Status visit_str(Flavor, std::string_view v) override { return text(v); }
    Status visit_bytes(Flavor, std::span<const std::uint8_t> v) override {
        if (from_bytes_ && v.size() * 8 == bits_) {
            from_bytes_(v, out_);
            return {};
        }
        std::string_view s(reinterpret_cast<const char*>(v.data()), v.size());
        if (!is_utf8(s)) return no_match();
        return text(s);
    }
    Status visit_bool(Flavor, bool) override { return no_match(); }
    Status visit_unit(Flavor) override { return no_match(); }
    Status visit_none(Flavor) override { return no_match(); }
    Status visit_some(serde::Reader& r) override { return r.read_any(*this); }
    Status visit_newtype(serde::Reader& r) override { return r.read_any(*this); }
    Status visit_seq(serde::SeqAccess&) override { return no_match(); }
    Status visit_map(serde::MapAccess&) override { return no_match(); }
    Status visit_enum(serde::EnumAccess&) override { return no_match(); }

private:
    Status no_match() const { return serde::untagged_no_match(enum_name_); }
    Status number(const std::string& t) {
        if (!from_number_(t, out_, bits_)) return invalid_number(t);
        return {};
    }
    Status text(std::string_view t) {
        if (!from_text_(t, out_, bits_)) return invalid_number(t);
        return {};
    }

    std::string_view enum_name_;
    Parse from_number_;
    Parse from_text_;
    FromBytes from_bytes_;
    unsigned bits_;
    void* out_;
};

// m × 10^x. 10^x is built by repeated squaring and must itself fit the width, whatever m is;
// so must the product.
template <unsigned Bits>
std::optional<Uint<Bits>> times_power_of_ten(const Uint<Bits>& m, const Uint<Bits>& x) {
    Uint<Bits> pow = Uint<Bits>::ONE, base = Uint<Bits>(10u), n = x;
    while (n != Uint<Bits>::ZERO) {
        if ((n & Uint<Bits>::ONE) != Uint<Bits>::ZERO) {
            Uint<Bits> p;
            if (!Uint<Bits>::mul_fits(pow, base, p)) return std::nullopt;
            pow = p;
        }
        n = n >> 1u;
        if (n != Uint<Bits>::ZERO) {
            Uint<Bits> sq;
            if (!Uint<Bits>::mul_fits(base, base, sq)) return std::nullopt;
            base = sq;
        }
    }
    Uint<Bits> out;
    if (!Uint<Bits>::mul_fits(m, pow, out)) return std::nullopt;
    return out;
}

// One part of the scientific form: empty reads as 0; otherwise the plain unsigned form (radix
// prefix, digits), which refuses a sign and a prefix without digits.
template <unsigned Bits>
std::optional<Uint<Bits>> scientific_part(std::string_view part) {
    if (part.empty()) return Uint<Bits>{};
    return Uint<Bits>::parse(part);
}

// Every "_" removed, then a mantissa and, after the first "e" or "E", an exponent, each read by
// `part`; m × 10^x. A text without any digit is refused whatever `part` accepts.
template <unsigned Bits, class Part>
std::optional<Uint<Bits>> mantissa_exponent(std::string_view text, Part part) {
    std::string s;
    s.reserve(text.size());
    for (char c : text)
        if (c != '_') s.push_back(c);
    const std::string_view whole(s);
    const std::size_t e = whole.find_first_of("eE");
    const std::string_view mantissa = whole.substr(0, e);
    const std::string_view exponent = e == std::string_view::npos ? std::string_view() : whole.substr(e + 1);
    if (mantissa.empty() && exponent.empty()) return std::nullopt;
    auto m = part(mantissa);
    if (!m) return std::nullopt;
    if (e == std::string_view::npos) return m;
    auto x = part(exponent);
    if (!x) return std::nullopt;
    return times_power_of_ten(*m, *x);
}

template <unsigned Bits>
std::optional<Int<Bits>> signed_scientific(std::string_view text) {
    const bool neg = !text.empty() && text[0] == '-';
    if (neg) text.remove_prefix(1);
    auto mag = parse_scientific_uint<Bits>(text);
    if (!mag) return std::nullopt;
    const Uint<Bits> limit = Uint<Bits>::ONE << (Bits - 1);
    if (neg ? *mag > limit : *mag >= limit) return std::nullopt;
    const Int<Bits> v = mag->as_signed();
    return neg ? -v : v;
}

template <unsigned Bits>
bool uint_from_number(std::string_view t, void* out, unsigned) {
    auto v = parse_scientific_uint<Bits>(t);
    if (!v) return false;
    *static_cast<Uint<Bits>*>(out) = *v;
    return true;
}
template <unsigned Bits>
bool uint_from_text(std::string_view t, void* out, unsigned) {
    auto v = parse_sim_uint_text<Bits>(t);
    if (!v) return false;
    *static_cast<Uint<Bits>*>(out) = *v;
    return true;
}
template <unsigned Bits>
void uint_from_bytes(std::span<const std::uint8_t> bytes, void* out) {
    // Exactly the width: every bit pattern is a value of it.
    *static_cast<Uint<Bits>*>(out) = *Uint<Bits>::from_be_bytes(bytes);
}
template <unsigned Bits>
bool int_from_number(std::string_view t, void* out, unsigned) {
    auto v = signed_scientific<Bits>(t);
    if (!v) return false;
    *static_cast<Int<Bits>*>(out) = *v;
    return true;
}
template <unsigned Bits>
bool int_from_text(std::string_view t, void* out, unsigned) {
    auto v = parse_sim_int_text<Bits>(t);
    if (!v) return false;
    *static_cast<Int<Bits>*>(out) = *v;
    return true;
}

}  // namespace

template <unsigned Bits>
std::optional<Uint<Bits>> parse_uint_with_exponent(std::string_view text) {
    return mantissa_exponent<Bits>(text, [](std::string_view part) -> std::optional<Uint<Bits>> {
        if (!all_digits(part)) return std::nullopt;
        return Uint<Bits>::from_str_radix(part, 10);
    });
}

template <unsigned Bits>
std::optional<Uint<Bits>> parse_radix_uint(std::string_view text) {
    // Signs belong to the signed reading only; FixedInt::parse would take a "+".
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) return std::nullopt;
    // No digits at all is refused by the parse, so "" and "0x" are not read as 0.
    return Uint<Bits>::parse(text);
}

template <unsigned Bits>
std::optional<Uint<Bits>> parse_scientific_uint(std::string_view text) {
    return mantissa_exponent<Bits>(text, &scientific_part<Bits>);
}

template <unsigned Bits>
std::optional<Uint<Bits>> parse_sim_uint_text(std::string_view text) {
    if (auto v = parse_radix_uint<Bits>(text)) return v;
    return parse_scientific_uint<Bits>(text);
}

template <unsigned Bits>
std::optional<Int<Bits>> parse_sim_int_text(std::string_view text) {
    if (auto v = Int<Bits>::parse(text)) return v;
    return signed_scientific<Bits>(text);
}

template std::optional<Uint<64>> parse_uint_with_exponent<64>(std::string_view);
template std::optional<Uint<128>> parse_uint_with_exponent<128>(std::string_view);
template std::optional<Uint<128>> parse_radix_uint<128>(std::string_view);
template std::optional<Uint<128>> parse_scientific_uint<128>(std::string_view);
template std::optional<Uint<160>> parse_scientific_uint<160>(std::string_view);
template std::optional<Uint<128>> parse_sim_uint_text<128>(std::string_view);
template std::optional<Uint<160>> parse_sim_uint_text<160>(std::string_view);
template std::optional<Int<24>> parse_sim_int_text<24>(std::string_view);
template std::optional<Int<256>> parse_sim_int_text<256>(std::string_view);

serde::Status read_wide_uint(serde::Reader& r, unsigned bits, void* out) {
    WideVisitor::Parse num = bits == 128 ? &uint_from_number<128> : &uint_from_number<160>;
    WideVisitor::Parse txt = bits == 128 ? &uint_from_text<128> : &uint_from_text<160>;
    WideVisitor::FromBytes bytes = bits == 128 ? &uint_from_bytes<128> : &uint_from_bytes<160>;
    WideVisitor v("UintParser", num, txt, bits, out, bytes);
    return r.read_any(v);
}

serde::Status read_wide_int(serde::Reader& r, unsigned bits, void* out) {
    WideVisitor::Parse num = bits == 24 ? &int_from_number<24> : &int_from_number<256>;
    WideVisitor::Parse txt = bits == 24 ? &int_from_text<24> : &int_from_text<256>;
    WideVisitor v("IntParser", num, txt, bits, out);
    return r.read_any(v);
}

}  // namespace orv::config

namespace orv::serde {

// The two forms are disjoint (a number or a text), so "anyOf" admits what "oneOf" would.
Value sim_uint_schema_body() {
    Array branches{Object{{"minimum", 0.0}, {"type", "number"}},
                   Object{{"pattern", "^(0x[0-9a-fA-F_]+|[0-9][0-9_]*((e|E)[0-9][0-9_]*)?)$"}, {"type", "string"}}};
    return Object{{"anyOf", std::move(branches)}};
}

Value sim_int_schema_body() {
    Array branches{Object{{"type", "integer"}},
                   Object{{"pattern", "^-?[0-9][0-9_]*((e|E)[0-9][0-9_]*)?$"}, {"type", "string"}}};
    return Object{{"anyOf", std::move(branches)}};
}

}  // namespace orv::serde
