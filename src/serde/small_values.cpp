#include "serde/small_values.hpp"

#include "base/hex.hpp"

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

// The character at i as the hex decoder's message shows it: itself, or its escape for quotes,
// backslashes and control characters; all the bytes of a multi-byte UTF-8 character.
std::string hex_char_text(std::string_view text, std::size_t i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
        switch (c) {
            case '\'': return "\\'";
            case '\\': return "\\\\";
            case '\n': return "\\n";
            case '\r': return "\\r";
            case '\t': return "\\t";
            case '\0': return "\\0";
            default: break;
        }
        if (c < 0x20 || c == 0x7f) {
            static const char* hex = "0123456789abcdef";
            std::string out = "\\u{";
            if (c >= 0x10) out += hex[c >> 4];
            out += hex[c & 0xf];
            return out + "}";
        }
        return std::string(1, static_cast<char>(c));
    }
    const std::size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    return std::string(text.substr(i, n));
}

// Hex digit values by byte (addresses are read by the hundred thousand), kNotHex for other bytes.
constexpr std::uint8_t kNotHex = 0x10;
constexpr auto kHexValue = [] {
    std::array<std::uint8_t, 256> t{};
    for (int c = 0; c < 256; ++c) {
        const int v = hex_digit_value(static_cast<char>(c));
        t[static_cast<std::size_t>(c)] = v < 0 ? kNotHex : static_cast<std::uint8_t>(v);
    }
    return t;
}();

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

class UtcTimeVisitor final : public Visitor {
public:
    explicit UtcTimeVisitor(UtcTime& out) : out_(out) {}
    void expecting(std::string& out) const override { out += "an RFC 3339 formatted date and time string"; }
    Status visit_str(Flavor, std::string_view v) override {
        auto t = parse_rfc3339(v);
        if (!t) return custom(std::move(t).error());
        out_ = *t;
        return {};
    }

private:
    UtcTime& out_;
};

}  // namespace

Status read_utc_time(Reader& r, UtcTime& out) {
    UtcTimeVisitor v(out);
    // Binary sources would hand a UTF-8 binary over as text when asked for a string; a date-time
    // is only ever a text, so there the value speaks for itself and a binary is refused.
    return r.human_readable() ? r.read_str(v) : r.read_any(v);
}

Status write_utc_time(Writer& w, const UtcTime& v) { return w.write_str(v.to_rfc3339()); }

Status read_saturating_u64(Reader& r, std::uint64_t& out) {
    SaturatingVisitor v(out);
    return r.read_u64(v);
}

Status decode_hex_exact(std::string_view text, std::span<std::uint8_t> out) {
    if (text.size() >= 2 && text[0] == '0' && text[1] == 'x') text.remove_prefix(2);
    if (text.size() % 2 != 0) return custom("odd number of digits");
    if (text.size() != 2 * out.size()) return custom("invalid string length");
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    for (std::size_t k = 0; k < out.size(); ++k) {
        const std::uint8_t hi = kHexValue[p[2 * k]];
        const std::uint8_t lo = kHexValue[p[2 * k + 1]];
        if ((hi | lo) & kNotHex) {
            const std::size_t i = (hi & kNotHex) ? 2 * k : 2 * k + 1;
            return custom("invalid character '" + hex_char_text(text, i) + "' at position " + std::to_string(i));
        }
        out[k] = static_cast<std::uint8_t>((hi << 4) | lo);
    }
    return {};
}

Res<Bytes20> decode_hex20(std::string_view text) {
    Bytes20 out{};
    ORV_TRY_VOID(decode_hex_exact(text, out));
    return out;
}

Status read_address20(Reader& r, Bytes20& out) {
    // Human-readable sources say what they hold (text or list); binary ones hand over bytes.
    AddressVisitor v(out);
    return r.human_readable() ? r.read_any(v) : r.read_bytes(v);
}

Status write_address20(Writer& w, const Bytes20& v) {
    if (!w.human_readable()) return w.write_bytes(v);
    static constexpr char kDigits[] = "0123456789abcdef";
    char text[2 + 2 * sizeof(Bytes20)] = {'0', 'x'};
    char* p = text + 2;
    for (std::uint8_t b : v) {
        *p++ = kDigits[b >> 4];
        *p++ = kDigits[b & 15];
    }
    return w.write_str(std::string_view(text, sizeof text));
}

}  // namespace orv::serde
