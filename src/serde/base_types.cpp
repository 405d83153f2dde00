#include "serde/base_types.hpp"

#include <cmath>
#include <optional>
#include <string>
#include <utility>

#include "base/utf8.hpp"

namespace orv::serde {

namespace {

using FK = Found::Kind;

// A string, or bytes that hold UTF-8 text; anything else is "a string" refused.
class TextVisitor final : public Visitor {
public:
    explicit TextVisitor(FnRef<Status(std::string_view)> make) : make_(make) {}
    void expecting(std::string& out) const override { out += ArcStr::kExpecting; }
    Status visit_str(Flavor, std::string_view v) override { return make_(v); }
    Status visit_bytes(Flavor f, std::span<const std::uint8_t> v) override {
        const std::string_view text = as_text(v);
        if (!is_utf8(text)) return value_error(Found::of(FK::Bytes), f);
        return make_(text);
    }

private:
    FnRef<Status(std::string_view)> make_;
};

// The value a constructor makes from the text read, or its error text as the reading error.
template <class T, class Make>
Res<T> read_through(Reader& r, Make make) {
    std::optional<T> out;
    auto from_text = [&](std::string_view text) -> Status {
        auto made = make(text);
        if (!made) return custom(made.error().to_string());
        out.emplace(std::move(made).value());
        return {};
    };
    TextVisitor v(from_text);
    ORV_TRY_VOID(r.read_str(v));
    if (!out) return custom("no value was read");  // a source that visited nothing
    return std::move(*out);
}

// ---- ArcStr ----------------------------------------------------------------------------------

class ArcStrRecord final : public Visitor {
public:
    explicit ArcStrRecord(ArcStr& out) : out_(out) {}
    void expecting(std::string& out) const override { out += ArcStr::kRecordExpecting; }
    // Every source hands the content of a newtype record over directly.
    Status visit_newtype(Reader& r) override { return read_text(r); }
    // A source that shows a newtype record as a sequence gives its first element.
    Status visit_seq(SeqAccess& s) override {
        bool got = ORV_TRY(s.next([&](Reader& e) { return read_text(e); }));
        if (!got) return invalid_length(0, ArcStr::kSequenceLengthExpecting);
        return {};
    }

private:
    Status read_text(Reader& r) {
        auto set = [&](std::string_view text) -> Status {
            out_ = ArcStr(text);
            return {};
        };
        TextVisitor v(set);
        return r.read_str(v);
    }
    ArcStr& out_;
};

// ---- IdentifierOrAddr ------------------------------------------------------------------------

class IdentifierOrAddrVisitor final : public Visitor {
public:
    explicit IdentifierOrAddrVisitor(std::optional<IdentifierOrAddr>& out) : out_(out) {}
    void expecting(std::string& out) const override { out += ArcStr::kExpecting; }
    Status visit_str(Flavor, std::string_view v) override {
        auto made = IdentifierOrAddr::from_str(v);
        if (!made) return custom(made.error().to_string());
        out_.emplace(std::move(made).value());
        return {};
    }
    // Bytes are decoded as UTF-8 first; bad bytes fail with the decoder's own text.
    Status visit_bytes(Flavor, std::span<const std::uint8_t> v) override {
        auto made = IdentifierOrAddr::from_utf8_bytes(as_text(v));
        if (!made) return custom(std::move(made).error());
        out_.emplace(std::move(made).value());
        return {};
    }

private:
    std::optional<IdentifierOrAddr>& out_;
};

// ---- Decimal ---------------------------------------------------------------------------------

class DecimalVisitor final : public Visitor {
public:
    DecimalVisitor(Decimal& out, bool beyond_range_is_nan = false) : out_(out), lenient_(beyond_range_is_nan) {}
    void expecting(std::string& out) const override { out += kDecimalExpecting; }
    Status visit_u64(Flavor, std::uint64_t v) override {
        out_ = Decimal::from_u64(v);
        return {};
    }
    Status visit_i64(Flavor, std::int64_t v) override {
        out_ = Decimal::from_i64(v);
        return {};
    }
    // NaN is the absent number; a float beyond the type's range (an infinity included) is an
    // error: reading it as absent would pass a wrong value on without a word.
    Status visit_f64(Flavor f, double v) override { return set_float(Decimal::from_f64(v), v, f); }
    // A 32-bit float drops the binary noise beyond its own precision (0.1f reads as 0.1).
    Status visit_f32(Flavor f, float v) override { return set_float(Decimal::from_f32(v), v, f); }
    Status visit_str(Flavor f, std::string_view v) override {
        auto d = Decimal::parse(v);
        if (!d) return value_error(Found::str(v), f);
        out_ = *d;
        return {};
    }

private:
    Status set_float(Decimal d, double v, Flavor f) {
        if (d.is_nan() && !std::isnan(v) && !lenient_) return value_error(Found::float_(v), f);
        out_ = d;
        return {};
    }
    Decimal& out_;
    bool lenient_;
};

// ---- SerializedDecimal -----------------------------------------------------------------------

// The record inside either variant: its one member `value`.
struct DecimalBody {
    Decimal value;
    static const StructDesc& serde_desc() {
        static const StructDesc d{"SerializedDecimal", {field<&DecimalBody::value>(SerializedDecimal::kValueKey)}};
        return d;
    }
};

Status read_decimal_body(VariantAccess& va, void* obj, const EnumDesc& e, std::size_t index) {
    DecimalBody body;
    ORV_TRY_VOID(detail::read_struct_content(va, e, index, DecimalBody::serde_desc(), &body));
    auto* out = static_cast<SerializedDecimal*>(obj);
    out->kind = index == 0 ? DecimalKind::Scaled : DecimalKind::Unscaled;
    out->value = body.value;
    return {};
}

Status write_decimal_body(Writer& w, const void* obj) {
    ORV_TRY_VOID(w.field(SerializedDecimal::kValueKey));
    return Serde<Decimal>::write(w, static_cast<const SerializedDecimal*>(obj)->value);
}

VariantDesc decimal_variant(std::string_view name) {
    VariantDesc v;
    v.name = name;
    v.kind = VariantKind::Struct;
    v.fields = []() -> const StructDesc* { return &DecimalBody::serde_desc(); };
    v.read = &read_decimal_body;
    v.write_content = &write_decimal_body;
    return v;
}

const EnumDesc& serialized_decimal_desc() {
    static const EnumDesc d{
        "SerializedDecimal",
        [](const void* obj) -> std::size_t {
            return static_cast<const SerializedDecimal*>(obj)->kind == DecimalKind::Scaled ? 0 : 1;
        },
        {decimal_variant(Scaled::kName), decimal_variant(Unscaled::kName)},
        Tagging::Internal,
        SerializedDecimal::kTagKey};
    return d;
}

}  // namespace

// ---- ArcStr ----------------------------------------------------------------------------------

Status Serde<ArcStr>::read(Reader& r, ArcStr& out) {
    ArcStrRecord v(out);
    return r.read_newtype_struct(ArcStr::kSchemaName, v);
}

Status Serde<ArcStr>::write(Writer& w, const ArcStr& v) {
    ORV_TRY_VOID(w.write_newtype_struct(ArcStr::kSchemaName));
    return w.write_str(v.str());
}

// ---- validated names -------------------------------------------------------------------------

Res<TokenSymbol> Serde<TokenSymbol>::read_new(Reader& r) {
    return read_through<TokenSymbol>(r, [](std::string_view t) { return TokenSymbol::create(t); });
}

Res<SimpleIdentifier> Serde<SimpleIdentifier>::read_new(Reader& r) {
    return read_through<SimpleIdentifier>(r, [](std::string_view t) { return SimpleIdentifier::create(t); });
}

Res<TokenSymbolPair> Serde<TokenSymbolPair>::read_new(Reader& r) {
    return read_through<TokenSymbolPair>(r, [](std::string_view t) { return TokenSymbolPair::from_str(t); });
}

Res<EthAddress> Serde<EthAddress>::read_new(Reader& r) {
    return read_through<EthAddress>(r, [](std::string_view t) { return EthAddress::create(t); });
}

Res<IdentifierOrAddr> Serde<IdentifierOrAddr>::read_new(Reader& r) {
    std::optional<IdentifierOrAddr> out;
    IdentifierOrAddrVisitor v(out);
    // Binary sources hand byte strings over only to a reader that takes any value; text sources
    // are asked for a string, so that a YAML scalar such as 0x12 stays text.
    ORV_TRY_VOID(r.human_readable() ? r.read_str(v) : r.read_any(v));
    if (!out) return custom("no value was read");  // a source that visited nothing
    return std::move(*out);
}

// ---- decimals --------------------------------------------------------------------------------

Status Serde<Decimal>::read(Reader& r, Decimal& out) {
    DecimalVisitor v(out);
    return r.read_any(v);
}

Status read_decimal_beyond_range_as_nan(Reader& r, Decimal& out) {
    DecimalVisitor v(out, true);
    return r.read_any(v);
}

Status Serde<Decimal>::write(Writer& w, const Decimal& v) { return w.write_str(v.to_string()); }

Status Serde<SerializedDecimal>::read(Reader& r, SerializedDecimal& out) {
    return read_enum(r, serialized_decimal_desc(), &out);
}

Status Serde<SerializedDecimal>::write(Writer& w, const SerializedDecimal& v) {
    return write_enum(w, serialized_decimal_desc(), &v);
}

Status read_typed_decimal(Reader& r, TypedDecimal<Scaled>& out) {
    SerializedDecimal s;
    ORV_TRY_VOID(Serde<SerializedDecimal>::read(r, s));
    auto typed = to_scaled(s);
    if (!typed) return custom(std::move(typed).error());
    out = *typed;
    return {};
}

Status read_typed_decimal(Reader& r, TypedDecimal<Unscaled>& out) {
    SerializedDecimal s;
    ORV_TRY_VOID(Serde<SerializedDecimal>::read(r, s));
    auto typed = to_unscaled(s);
    if (!typed) return custom(std::move(typed).error());
    out = *typed;
    return {};
}

}  // namespace orv::serde
