#include "ledra/records/field_forms.hpp"

#include <cctype>

namespace orv::serde {

Status Serde<sim::BigInt>::read(Reader& r, sim::BigInt& out) {
    using Parts = std::pair<std::int8_t, sim::BigUint>;
    Parts parts;
    ORV_TRY_VOID(Serde<Parts>::read(r, parts));
    if (parts.first < -1 || parts.first > 1)
        return invalid_value(Found::signed_(parts.first), "a sign of -1, 0 or 1", r.flavor());
    // As the sign says: a zero sign makes the value zero, a zero magnitude has no sign.
    out.negative = parts.first < 0 && !parts.second.is_zero();
    out.magnitude = parts.first == 0 ? sim::BigUint() : std::move(parts.second);
    return {};
}

Status Serde<sim::BigInt>::write(Writer& w, const sim::BigInt& v) {
    const std::int64_t sign = v.magnitude.is_zero() ? 0 : v.negative ? -1 : 1;
    ORV_TRY_VOID(w.begin_tuple(2));
    ORV_TRY_VOID(w.write_i64(sign));
    ORV_TRY_VOID(Serde<sim::BigUint>::write(w, v.magnitude));
    return w.end_tuple();
}

namespace {

class U256Visitor final : public Visitor {
public:
    explicit U256Visitor(U256& out) : out_(out) {}
    void expecting(std::string& out) const override { out += "a 0x-prefixed hexadecimal string or 32 bytes"; }
    Status visit_str(Flavor f, std::string_view s) override {
        if (s.size() > 2 && s.starts_with("0x")) {
            const std::string_view digits = s.substr(2);
            bool hex = true;
            for (char c : digits) hex = hex && std::isxdigit(static_cast<unsigned char>(c));
            if (auto v = hex ? U256::from_str_radix(digits, 16) : std::nullopt) {
                out_ = *v;
                return {};
            }
        }
        return value_error(Found::str(s), f);
    }
    Status visit_bytes(Flavor f, std::span<const std::uint8_t> b) override {
        if (b.size() != 32) return invalid_length(b.size(), "32 bytes");
        (void)f;
        out_ = *U256::from_be_bytes(b);
        return {};
    }

private:
    U256& out_;
};

class DecimalVisitor final : public Visitor {
public:
    explicit DecimalVisitor(ledra::BigDecimal& out) : out_(out) {}
    void expecting(std::string& out) const override { out += "a decimal number as text"; }
    Status visit_str(Flavor, std::string_view s) override {
        auto d = ledra::parse_decimal(s);
        if (!d) return custom(std::move(d).error());
        out_ = std::move(*d);
        return {};
    }
    Status visit_u64(Flavor f, std::uint64_t v) override { return visit_str(f, std::to_string(v)); }
    Status visit_i64(Flavor f, std::int64_t v) override { return visit_str(f, std::to_string(v)); }

private:
    ledra::BigDecimal& out_;
};

}  // namespace

Status Serde<U256>::read(Reader& r, U256& out) {
    U256Visitor v(out);
    return r.human_readable() ? r.read_str(v) : r.read_bytes(v);
}

Status Serde<U256>::write(Writer& w, const U256& v) {
    if (w.human_readable()) return w.write_str(v.to_hex());
    const auto bytes = v.to_be_bytes();
    return w.write_bytes(bytes);
}

Status Serde<ledra::BigDecimal>::read(Reader& r, ledra::BigDecimal& out) {
    DecimalVisitor v(out);
    return r.read_any(v);
}

Status Serde<ledra::BigDecimal>::write(Writer& w, const ledra::BigDecimal& v) { return w.write_str(v.to_string()); }

}  // namespace orv::serde
