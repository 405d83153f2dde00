/*
 * Reads and writes the configuration's small value types: unsigned amounts, decimals, addresses,
 * timestamps, time expressions and pattern-checked strings. Each `read_*` function either hands a
 * visitor to the `Reader` or, for validated strings, goes through `read_made`, which turns a
 * construction error into a custom error. The `write_*` functions emit the matching form,
 * sometimes wrapped as a named newtype. The file ends with the range rules used by `validate`
 * methods and the JSON schema bodies of the amount, decimal and identifier types.
 */
#include "config/primitives.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/time/utc_time.hpp"
#include "config/wide_int.hpp"
#include "serde/base_types.hpp"
#include "serde/small_values.hpp"

namespace orv::config {
namespace {

using serde::Flavor;
using serde::Found;

// Accepts unsigned and non-negative signed integers, whole floats inside the 64-bit range, and
// text that `parse_uint_amount` understands.
class UintAmountVisitor final : public serde::Visitor {
public:
    explicit UintAmountVisitor(std::uint64_t& out) : out_(out) {}
    void expecting(std::string& out) const override { out += kDecimalExpecting; }
    Status visit_u64(Flavor, std::uint64_t v) override {
        out_ = v;
        return {};
    }
    Status visit_i64(Flavor f, std::int64_t v) override {
        // For example, -1 is refused with a value error instead of wrapping around.
        if (v < 0) return value_error(Found::signed_(v), f);
        out_ = static_cast<std::uint64_t>(v);
        return {};
    }
    Status visit_f64(Flavor f, double v) override {
        // Only whole floats that lie inside the 64-bit range: 2^64 and above would otherwise
        // be clamped to the largest value and compare equal after the round trip.
        constexpr double kTwoTo64 = 18446744073709551616.0;
        // NaN fails the first test. For example, 3.0 reads as 3, while 2.5 and 1e20 are refused.
        if (!(v >= 0.0) || !(v < kTwoTo64) || std::trunc(v) != v) return value_error(Found::float_(v), f);
        out_ = static_cast<std::uint64_t>(v);
        return {};
    }
    Status visit_str(Flavor f, std::string_view v) override {
        auto parsed = parse_uint_amount(v);
        if (!parsed) return value_error(Found::str(v), f);
        out_ = *parsed;
        return {};
    }

private:
    std::uint64_t& out_;
};

// A decoding error from `decode_hex20` is passed on unchanged.
Status decode_eth_addr(std::string_view text, EthAddr& out) {
    auto bytes = serde::decode_hex20(text);
    if (!bytes) return std::move(bytes).error();
    out = EthAddr(*bytes);
    return {};
}

// Accepts hex text, exactly 20 raw bytes, a newtype wrapper around text, or a one-element sequence
// of text.
class EthAddrVisitor final : public serde::Visitor {
public:
    explicit EthAddrVisitor(EthAddr& out) : out_(out) {}
    void expecting(std::string& out) const override { out += "tuple struct EthAddr"; }
    Status visit_str(Flavor, std::string_view v) override { return decode_eth_addr(v, out_); }
    Status visit_bytes(Flavor f, std::span<const std::uint8_t> v) override {
        // Any other length, such as 19 bytes, is a length error.
        if (v.size() != 20) return serde::invalid_length(v.size(), "an array of length 20");
        (void)f;
        EthAddr::Bytes bytes{};
        std::copy(v.begin(), v.end(), bytes.begin());
        out_ = EthAddr(bytes);
        return {};
    }
    // The wrapped content must itself be text.
    Status visit_newtype(Reader& r) override { return r.read_str(*this); }
    Status visit_seq(serde::SeqAccess& s) override {
        // The one-element form of a newtype record: [text].
        bool seen = false;
        for (;;) {
            bool got = ORV_TRY(s.next([&](Reader& r) -> Status {
                // A second element is refused before it is read, reporting length 2.
                if (seen) return serde::invalid_length(2, "tuple struct EthAddr with 1 element");
                seen = true;
                std::string text;
                ORV_TRY_VOID(serde::read_string(r, text));
                return decode_eth_addr(text, out_);
            }));
            if (!got) break;
        }
        // An empty sequence is reported as length 0.
        if (!seen) return serde::invalid_length(0, "tuple struct EthAddr with 1 element");
        return {};
    }

private:
    EthAddr& out_;
};

// Accepts integer seconds only, checked against the legal range before they are stored.
class TimestampVisitor final : public serde::Visitor {
public:
    explicit TimestampVisitor(Timestamp& out) : out_(out) {}
    void expecting(std::string& out) const override { out += Timestamp::kExpecting; }
    Status visit_u64(Flavor, std::uint64_t v) override {
        // Values above the `int64` maximum, such as 2^63, are refused before the cast could turn
        // them negative.
        if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ||
            !Timestamp::is_legal(static_cast<std::int64_t>(v)))
            return serde::custom("value is not a legal timestamp: " + std::to_string(v));
        out_.secs = static_cast<std::int64_t>(v);
        return {};
    }
    Status visit_i64(Flavor, std::int64_t v) override {
        if (!Timestamp::is_legal(v)) return serde::custom("value is not a legal timestamp: " + std::to_string(v));
        out_.secs = v;
        return {};
    }

private:
    Timestamp& out_;
};

// The bounds run from midnight of the first day to 86399 s, the last second, of the final day in
// the range given to `days_from_civil`.
constexpr std::int64_t kMinLegalSecs = days_from_civil(-262143, 1, 1) * 86400;
constexpr std::int64_t kMaxLegalSecs = days_from_civil(262142, 12, 31) * 86400 + 86399;

// The order must match `TimeExpr::Unit`, because `unit_name` indexes this array by unit and the
// reader casts the found index back to a unit.
constexpr std::string_view kTimeExprVariants[] = {"Weeks", "Days", "Hours", "Minutes"};

template <class T, Status (*Read)(Reader&, T&)>
Status read_optional_with(Reader& r, std::optional<T>& out) {
    // Null resets `out`. Otherwise `out` is assigned only after a successful read, so a failed
    // read leaves it as it was.
    return serde::read_option(r, [&](Reader* inner) -> Status {
        if (!inner) {
            out.reset();
            return {};
        }
        T v{};
        ORV_TRY_VOID(Read(*inner, v));
        out = std::move(v);
        return {};
    });
}

// A string made into a validated type; a refused text is a custom error with its display text.
template <class T, class Make>
Status read_made(Reader& r, T& out, Make make) {
    std::string text;
    ORV_TRY_VOID(serde::read_string(r, text));
    auto made = make(text);
    // The construction error's display text becomes the message.
    if (!made) return serde::custom(made.error().to_string());
    out = std::move(*made);
    return {};
}

}  // namespace

// ---- unsigned integer form -------------------------------------------------------------------

std::optional<std::uint64_t> parse_uint_amount(std::string_view text) {
    // The text is parsed as a 64-bit wide integer whose single limb is the result. A failed parse
    // gives no value.
    auto v = parse_uint_with_exponent<64>(text);
    if (!v) return std::nullopt;
    return v->limb(0);
}

Status read_uint_amount(Reader& r, std::uint64_t& out) {
    UintAmountVisitor v(out);
    return r.read_any(v);
}

Status write_uint_amount(Writer& w, const std::uint64_t& v) { return w.write_u64(v); }

Status read_opt_uint_amount(Reader& r, std::optional<std::uint64_t>& out) {
    return read_optional_with<std::uint64_t, &read_uint_amount>(r, out);
}

Status write_opt_uint_amount(Writer& w, const std::optional<std::uint64_t>& v) {
    // An empty optional is written as none, not as zero.
    return v ? w.write_u64(*v) : w.write_none();
}

// ---- decimal value form ----------------------------------------------------------------------

// A float beyond the decimal range reads as NaN here: the configuration's rule checks then name
// the member and what is wrong with it ("gas_fee: not a number", "USDC[0]: greater than ..."),
// which a read error inside the untagged sections around it could not.
Status read_decimal_value(Reader& r, Decimal& out) { return serde::read_decimal_beyond_range_as_nan(r, out); }

Status write_decimal_value(Writer& w, const Decimal& v) { return serde::Serde<Decimal>::write(w, v); }

void Amount::validate(const ValidationPath& path, ValidationReport& report) const {
    // A negative value is reported under index 0 of the amount's path.
    check_non_negative(value, path.index(0), report);
}

Status read_amount(Reader& r, Amount& out) { return read_decimal_value(r, out.value); }
Status write_amount(Writer& w, const Amount& v) {
    // Written as a named newtype around the decimal, while the reader takes the bare decimal.
    ORV_TRY_VOID(w.write_newtype_struct("Amount"));
    return write_decimal_value(w, v.value);
}
Status read_amount_ratio(Reader& r, AmountRatio& out) { return read_decimal_value(r, out.value); }
Status write_amount_ratio(Writer& w, const AmountRatio& v) {
    ORV_TRY_VOID(w.write_newtype_struct("AmountRatio"));
    return write_decimal_value(w, v.value);
}

// ---- EthAddr ---------------------------------------------------------------------------------

Status read_eth_addr(Reader& r, EthAddr& out) {
    EthAddrVisitor v(out);
    // Formats that mark newtypes pass the wrapper to `visit_newtype`. Others deliver the inner
    // value straight to the visitor.
    return r.read_newtype_struct("EthAddr", v);
}

Status write_eth_addr(Writer& w, const EthAddr& v) {
    ORV_TRY_VOID(w.write_newtype_struct("EthAddr"));
    // Human-readable formats get lowercase hex text and others get the 20 raw bytes, matching
    // `visit_str` and `visit_bytes` on the read side.
    if (w.human_readable()) return w.write_str(v.to_lower_hex());
    return w.write_bytes(v.bytes());
}

// ---- Timestamp -------------------------------------------------------------------------------

bool Timestamp::is_legal(std::int64_t secs) { return secs >= kMinLegalSecs && secs <= kMaxLegalSecs; }

Status read_timestamp(Reader& r, Timestamp& out) {
    TimestampVisitor v(out);
    return r.read_any(v);
}

// Written as signed seconds, so the value reads back through `visit_i64`.
Status write_timestamp(Writer& w, const Timestamp& v) { return w.write_i64(v.secs); }

Status read_opt_timestamp(Reader& r, std::optional<Timestamp>& out) {
    return read_optional_with<Timestamp, &read_timestamp>(r, out);
}

Status write_opt_timestamp(Writer& w, const std::optional<Timestamp>& v) {
    return v ? w.write_i64(v->secs) : w.write_none();
}

// ---- TimeExpr --------------------------------------------------------------------------------

std::string_view TimeExpr::unit_name() const { return kTimeExprVariants[static_cast<std::size_t>(unit)]; }

// For example, a count of 3 in days gives "Days(3)".
std::string TimeExpr::debug() const { return std::string(unit_name()) + "(" + std::to_string(count) + ")"; }

namespace {

class TimeExprVisitor final : public serde::Visitor {
public:
    explicit TimeExprVisitor(TimeExpr& out) : out_(out) {}
    void expecting(std::string& out) const override { out += "enum TimeExpr"; }
    // The variant is named by text or by index 0–3, and its payload is read as a signed 64-bit
    // count.
    Status visit_enum(serde::EnumAccess& e) override {
        std::size_t index = 0;
        serde::VariantAccess* va = ORV_TRY(e.variant([&](Reader& r) -> Status {
            struct Tag final : serde::Visitor {
                std::size_t& index;
                explicit Tag(std::size_t& i) : index(i) {}
                void expecting(std::string& out) const override { out += "variant identifier"; }
                Status visit_str(Flavor, std::string_view v) override {
                    for (std::size_t i = 0; i < 4; ++i) {
                        if (v == kTimeExprVariants[i]) {
                            index = i;
                            return {};
                        }
                    }
                    return serde::unknown_variant(v, kTimeExprVariants);
                }
                Status visit_u64(Flavor f, std::uint64_t v) override {
                    // For example, index 4 is refused with an invalid-value error.
                    if (v >= 4) return serde::invalid_value(Found::unsigned_(v), "variant index 0 <= i < 4", f);
                    index = static_cast<std::size_t>(v);
                    return {};
                }
            } tag(index);
            return r.read_identifier(tag);
        }));
        // `index` is below 4 here, because each path of the tag visitor sets it only after
        // checking.
        out_.unit = static_cast<TimeExpr::Unit>(index);
        return va->newtype([&](Reader& r) -> Status {
            return serde::read_integer(r, serde::IntKind::I64, &out_.count);
        });
    }

private:
    TimeExpr& out_;
};

}  // namespace

Status read_time_expr(Reader& r, TimeExpr& out) {
    TimeExprVisitor v(out);
    return r.read_enum("TimeExpr", kTimeExprVariants, v);
}

Status write_time_expr(Writer& w, const TimeExpr& v) {
    // Writes both the unit's index and its name, then the count as the newtype payload.
    ORV_TRY_VOID(w.begin_newtype_variant("TimeExpr", static_cast<std::uint32_t>(v.unit), v.unit_name()));
    ORV_TRY_VOID(w.write_i64(v.count));
    return w.end_newtype_variant();
}

// ---- base value types --------------------------------------------------------------------------

Status read_token_symbol(Reader& r, TokenSymbol& out) {
    return read_made(r, out, [](std::string_view text) { return TokenSymbol::create(text); });
}

Status write_token_symbol(Writer& w, const TokenSymbol& v) { return w.write_str(v.as_str()); }

Status read_opt_token_symbol(Reader& r, std::optional<TokenSymbol>& out) {
    // Starts from a placeholder symbol, and `out` is set only after a successful read.
    return serde::read_option(r, [&](Reader* inner) -> Status {
        if (!inner) {
            out.reset();
            return {};
        }
        TokenSymbol s = unset_token_symbol();
        ORV_TRY_VOID(read_token_symbol(*inner, s));
        out = std::move(s);
        return {};
    });
}

Status write_opt_token_symbol(Writer& w, const std::optional<TokenSymbol>& v) {
    return v ? w.write_str(v->as_str()) : w.write_none();
}

Status read_token_symbols(Reader& r, std::vector<TokenSymbol>& out) {
    // Appends to `out` without clearing it, so the symbols read before a failing element stay in
    // `out`.
    return serde::read_seq_elements(r, [&](Reader& e) -> Status {
        TokenSymbol s = unset_token_symbol();
        ORV_TRY_VOID(read_token_symbol(e, s));
        out.push_back(std::move(s));
        return {};
    });
}

Status write_token_symbols(Writer& w, const std::vector<TokenSymbol>& v) {
    ORV_TRY_VOID(w.begin_seq(v.size()));
    for (const TokenSymbol& s : v) ORV_TRY_VOID(w.write_str(s.as_str()));
    return w.end_seq();
}

Status read_simple_identifier(Reader& r, SimpleIdentifier& out) {
    return read_made(r, out, [](std::string_view text) { return SimpleIdentifier::create(text); });
}

Status write_simple_identifier(Writer& w, const SimpleIdentifier& v) { return w.write_str(v.as_str()); }

Status read_identifier_or_addr(Reader& r, IdentifierOrAddr& out) {
    return read_made(r, out, [](std::string_view text) { return IdentifierOrAddr::from_str(text); });
}

Status write_identifier_or_addr(Writer& w, const IdentifierOrAddr& v) { return w.write_str(v.as_str()); }

Status read_token_symbol_pair(Reader& r, TokenSymbolPair& out) {
    return read_made(r, out, [](std::string_view text) { return TokenSymbolPair::from_str(text); });
}

Status write_token_symbol_pair(Writer& w, const TokenSymbolPair& v) { return w.write_str(v.to_string()); }

// Stops at the first invalid text and returns its report. There is no partial list.
Result<std::vector<TokenSymbol>, ValidationReport> token_symbols_from_texts(const std::vector<ArcStr>& texts) {
    std::vector<TokenSymbol> out;
    out.reserve(texts.size());
    for (const ArcStr& t : texts) {
        auto made = TokenSymbol::create(t);
        if (!made) return Unexpected(std::move(made).error());
        out.push_back(std::move(*made));
    }
    return out;
}

// Placeholders that serve as initial values until a read overwrites them. The pair uses two
// different symbols.
TokenSymbol unset_token_symbol() { return *TokenSymbol::create(std::string_view("_")); }
SimpleIdentifier unset_identifier() { return *SimpleIdentifier::create(std::string_view("_")); }
TokenSymbolPair unset_token_pair() {
    return TokenSymbolPair(*TokenSymbol::create(std::string_view("_")), *TokenSymbol::create(std::string_view("__")));
}

// ---- rules ------------------------------------------------------------------------------------

void check_amount_range(const Decimal& value, std::optional<double> lower, std::optional<double> upper,
                        const ValidationPath& path, ValidationReport& report) {
    // A message is added only when `amount_range_check` returns one.
    if (auto message = amount_range_check(value, lower, upper)) report.add(path, std::move(*message));
}

void check_non_negative(const Decimal& value, const ValidationPath& path, ValidationReport& report) {
    // A lower bound of 0 and no upper bound.
    check_amount_range(value, 0.0, std::nullopt, path, report);
}

}  // namespace orv::config

namespace orv::serde {

Value JsonSchema<config::UIntAmount>::body(SchemaGenerator& g) {
    // Either an unsigned integer or a string of digits with optional underscores and an optional
    // exponent.
    Array branches{g.subschema<std::uint64_t>(),
                   Object{{"pattern", "^[0-9][0-9_]*((e|E)[0-9][0-9_]*)?$"}, {"type", "string"}}};
    return Object{{"minimum", 0.0}, {"oneOf", std::move(branches)}};
}

Value JsonSchema<Decimal>::body(SchemaGenerator&) {
    // Either any JSON number or a string matching the decimal pattern.
    return Object{{"oneOf", Array{Object{{"type", "number"}},
                                  Object{{"pattern", std::string(kDecimalStringPattern)}, {"type", "string"}}}}};
}

Value JsonSchema<SimpleIdentifier>::body(SchemaGenerator& g) {
    // A subschema given as a reference is returned unchanged. Only an inline object whose type is
    // "string", alone or in a list, gains the identifier pattern.
    Value s = g.subschema<ArcStr>();
    // Placed inline (not a reference), the string schema also carries the identifier pattern.
    if (Object* o = s.get<Object>()) {
        auto t = o->find("type");
        if (t != o->end()) {
            const std::string* single = t->second.get<std::string>();
            const Array* list = t->second.get<Array>();
            bool is_string = (single && *single == "string") ||
                             (list && std::find(list->begin(), list->end(), Value("string")) != list->end());
            if (is_string) o->insert_or_assign("pattern", std::string(kIdentifierPattern));
        }
    }
    return s;
}

}  // namespace orv::serde
