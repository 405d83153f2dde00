/*
 * Reads fixed-width integer members from a JSON unsigned integer or from text, writes them as
 * decimal or hexadecimal text, and rebuilds the wording of a refused signed text. Each
 * read_*_member wraps the caller's output in a visitor and hands it to read_any, so the reader
 * picks the visit method by the kind of value it finds. Kinds without an override here are left to
 * the base Visitor.
 */
#include "uniswap_v3/actions/call_fields.hpp"

namespace orv::univ3 {
namespace {

using serde::Flavor;
using serde::Status;

// Bits only picks the expected-text wording. The range check lives in Uint<Bits>::parse, so a text
// too wide for the width is refused as an invalid value carrying the found text.
template <unsigned Bits>
class UintMemberVisitor final : public serde::Visitor {
public:
    explicit UintMemberVisitor(Uint<Bits>& out) : out_(out) {}
    void expecting(std::string& out) const override {
        out += Bits == 128 ? "a 16 byte hex string" : "a 32 byte hex string";
    }
    // Any u64 fits both widths (128 and 256), so it is stored without a check.
    Status visit_u64(Flavor, std::uint64_t v) override {
        out_ = v;
        return {};
    }
    Status visit_str(Flavor f, std::string_view v) override {
        auto parsed = Uint<Bits>::parse(v);
        if (!parsed) return value_error(serde::Found::str(v), f);
        out_ = *parsed;
        return {};
    }

private:
    Uint<Bits>& out_;
};

class I256MemberVisitor final : public serde::Visitor {
public:
    explicit I256MemberVisitor(I256& out) : out_(out) {}
    void expecting(std::string& out) const override { out += "a 256 bit signed integer"; }
    Status visit_u64(Flavor, std::uint64_t v) override {
        out_ = v;
        return {};
    }
    // Negative integers are accepted only here; the unsigned visitor has no visit_i64.
    Status visit_i64(Flavor, std::int64_t v) override {
        out_ = v;
        return {};
    }
    Status visit_str(Flavor, std::string_view v) override {
        auto parsed = I256::parse(v);
        // A refused text becomes a custom message rebuilt by signed_text_error, not an invalid
        // value with the found text.
        if (!parsed) return serde::custom(signed_text_error(v));
        out_ = *parsed;
        return {};
    }

private:
    I256& out_;
};

// Letters map to 10 through 35 ('z' is 35), so a letter outside the base is told apart from a
// non-digit. For example, 'g' is 16 and fails against base 16 as out of range.
int digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'z') return c - 'a' + 10;
    if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
    return -1;
}

}  // namespace

Status read_u128_member(serde::Reader& r, U128& out) {
    UintMemberVisitor<128> v(out);
    return r.read_any(v);
}

Status read_u256_member(serde::Reader& r, U256& out) {
    UintMemberVisitor<256> v(out);
    return r.read_any(v);
}

Status read_i256_member(serde::Reader& r, I256& out) {
    I256MemberVisitor v(out);
    return r.read_any(v);
}

Status write_u128_decimal(serde::Writer& w, const U128& v) { return w.write_str(v.to_string()); }
Status write_u256_decimal(serde::Writer& w, const U256& v) { return w.write_str(v.to_string()); }
Status write_i256_decimal(serde::Writer& w, const I256& v) { return w.write_str(v.to_string()); }
Status write_u256_hex(serde::Writer& w, const U256& v) { return w.write_str(v.to_hex()); }

// Worked examples: "-0x1g" drops the sign, takes radix 16, accepts '1', then gives "digit 16 is
// out of range for base 16". "0x" leaves nothing and gives the empty-string text. A well-formed
// but oversized text gives the size text.
std::string signed_text_error(std::string_view text) {
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) text.remove_prefix(1);
    int radix = 10;
    // The prefix is taken only when two characters remain, so "0" alone stays a decimal digit. For
    // "0z" no base letter matches, the radix stays 10, and 'z' (35) is out of range.
    if (text.size() >= 2 && text[0] == '0') {
        const char c = text[1];
        if (c == 'x' || c == 'X') radix = 16;
        else if (c == 'o' || c == 'O') radix = 8;
        else if (c == 'b' || c == 'B') radix = 2;
        if (radix != 10) text.remove_prefix(2);
    }
    bool any = false;
    for (char c : text) {
        // Underscores are skipped without setting `any`, so "_" alone counts as having no digits.
        if (c == '_') continue;
        const int d = digit_value(c);
        if (d < 0) return "invalid digit: " + std::string(1, c);
        if (d >= radix) return "digit " + std::to_string(d) + " is out of range for base " + std::to_string(radix);
        any = true;
    }
    if (!any) return "cannot parse integer from empty string";
    return "number does not fit in the integer size";
}

}  // namespace orv::univ3
