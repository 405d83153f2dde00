#include "serde/small_values.hpp"

namespace orv::serde {
namespace {

class SaturatingVisitor final : public Visitor {
public:
    explicit SaturatingVisitor(std::uint64_t& out) : out_(out) {}
    void expecting(std::string& out) const override { out += "integer with support for saturating semantics"; }
    Status visit_u64(Flavor, std::uint64_t v) override {
        out_ = v;
        return {};
    }
    Status visit_i64(Flavor, std::int64_t v) override {
        out_ = v < 0 ? 0 : static_cast<std::uint64_t>(v);
        return {};
    }

private:
    std::uint64_t& out_;
};

constexpr const char* kAddressExpect =
    "20 bytes, represented as a hex string of length 40, an array of u8, or raw bytes";

struct HexTable {
    signed char v[256];
    constexpr HexTable() : v() {
        for (int c = 0; c < 256; ++c) v[c] = -1;
        for (int c = 0; c < 10; ++c) v['0' + c] = static_cast<signed char>(c);
        for (int c = 0; c < 6; ++c) {
            v['a' + c] = static_cast<signed char>(10 + c);
            v['A' + c] = static_cast<signed char>(10 + c);
        }
    }
};
constexpr HexTable kHex;

int hex_digit(char c) { return kHex.v[static_cast<unsigned char>(c)]; }

class AddressVisitor final : public Visitor {
public:
    explicit AddressVisitor(Bytes20& out) : out_(out) {}
    void expecting(std::string& out) const override { out += kAddressExpect; }
    Status visit_str(Flavor, std::string_view v) override {
        auto b = decode_hex20(v);
        if (!b) return std::move(b).error();
        out_ = *b;
        return {};
    }
    Status visit_bytes(Flavor, std::span<const std::uint8_t> v) override {
        if (v.size() != 20) return custom("could not convert slice to array");
        std::copy(v.begin(), v.end(), out_.begin());
        return {};
    }
    Status visit_seq(SeqAccess& s) override {
        std::size_t n = 0;
        for (;;) {
            std::uint8_t byte = 0;
            bool got = ORV_TRY(s.next([&](Reader& r) { return read_integer(r, IntKind::U8, &byte); }));
            if (!got) break;
            // The 21st element already decides the outcome; the rest is not read.
            if (n == 20) return invalid_length(21, "exactly 20 bytes");
            out_[n++] = byte;
        }
        if (n != 20) return invalid_length(n, "exactly 20 bytes");
        return {};
    }

private:
    Bytes20& out_;
};

}  // namespace

Status read_saturating_u64(Reader& r, std::uint64_t& out) {
    SaturatingVisitor v(out);
    return r.read_u64(v);
}

Res<Bytes20> decode_hex20(std::string_view text) {
    if (text.size() >= 2 && text[0] == '0' && text[1] == 'x') text.remove_prefix(2);
    if (text.size() % 2 != 0) return custom("odd number of digits");
    if (text.size() != 40) return custom("invalid string length");
    Bytes20 out{};
    for (std::size_t i = 0; i < 40; ++i) {
        int d = hex_digit(text[i]);
        if (d < 0) {
            // The character as text (it may be a multi-byte UTF-8 character).
            std::size_t len = 1;
            unsigned char c = static_cast<unsigned char>(text[i]);
            if (c >= 0xF0) len = 4;
            else if (c >= 0xE0) len = 3;
            else if (c >= 0xC0) len = 2;
            return custom("invalid character '" + std::string(text.substr(i, len)) + "' at position " +
                          std::to_string(i));
        }
        if (i % 2 == 0)
            out[i / 2] = static_cast<std::uint8_t>(d << 4);
        else
            out[i / 2] = static_cast<std::uint8_t>(out[i / 2] | d);
    }
    return out;
}

Status read_address20(Reader& r, Bytes20& out) {
    // Human-readable sources say what they hold (text or list); binary ones hand over bytes.
    AddressVisitor v(out);
    return r.human_readable() ? r.read_any(v) : r.read_bytes(v);
}

Status write_address20(Writer& w, const Bytes20& v) {
    if (!w.human_readable()) return w.write_bytes(v);
    static const char* hex = "0123456789abcdef";
    std::string s = "0x";
    for (std::uint8_t b : v) {
        s.push_back(hex[b >> 4]);
        s.push_back(hex[b & 15]);
    }
    return w.write_str(s);
}

}  // namespace orv::serde
