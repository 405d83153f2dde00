/*
 * Gives the fixed-width integers of the pool state their serde read and write forms, along with
 * the BlockNumber newtype and the TickRange record. Reading goes through one visitor that accepts
 * text, unsigned and signed integers, and, for unsigned widths only, big-endian bytes of exactly
 * the width. Writing always emits signed values as decimal text. Unsigned values become hex text
 * in human-readable formats and raw big-endian bytes otherwise, so every written form is one the
 * visitor accepts back. Only the widths instantiated at the end of the file are available to other
 * files.
 */
#include "uniswap_v3/pool/forms.hpp"

#include <cmath>
#include <limits>
#include <string>

#include "serde/small_values.hpp"

namespace orv::univ3 {
namespace {

using serde::Found;
using serde::Status;

template <unsigned B, bool S>
class FixedVisitor final : public serde::Visitor {
public:
    using T = FixedInt<B, S>;
    explicit FixedVisitor(T& out) : out_(out) {}

    // This text fills the "expected" part of error messages. Unsigned widths describe their hex
    // text form, even though they also accept numbers and bytes.
    void expecting(std::string& out) const override {
        if constexpr (S) out += "a " + std::to_string(B) + " bit signed integer";
        else out += "a " + std::to_string(T::BYTES) + " byte hex string";
    }
    Status visit_str(serde::Flavor f, std::string_view s) override {
        // Unsigned texts carry no sign; a signed text takes "+" or "-" before its magnitude.
        // Either way a text without a digit ("", "0x", "-", "_") is no number.
        auto v = T::parse(s);
        if (!v) return value_error(Found::str(s), f);
        out_ = *v;
        return {};
    }
    Status visit_u64(serde::Flavor f, std::uint64_t v) override {
        // checked_cast refuses values that do not fit the width. For example, 300 read into an
        // 8-bit unsigned is a value error.
        auto x = checked_cast<T>(v);
        if (!x) return value_error(Found::unsigned_(v), f);
        out_ = *x;
        return {};
    }
    Status visit_i64(serde::Flavor f, std::int64_t v) override {
        if constexpr (!S) {
            // A negative number for an unsigned width is reported as a type error, not a value
            // error.
            if (v < 0) return type_error(Found::signed_(v), f);
        }
        auto x = checked_cast<T>(v);
        if (!x) return value_error(Found::signed_(v), f);
        out_ = *x;
        return {};
    }
    // The binary form: exactly the width's bytes, big-endian.
    Status visit_bytes(serde::Flavor f, std::span<const std::uint8_t> b) override {
        if constexpr (S) {
            // Signed widths have no binary form, and write_fixed never writes bytes for them.
            return type_error(Found::of(Found::Kind::Bytes), f);
        } else {
            // The length test is what makes the unchecked dereference of from_be_bytes below
            // sound.
            if (b.size() != T::BYTES) return serde::invalid_length(b.size(), expecting_text());
            out_ = *T::from_be_bytes(b);
            return {};
        }
    }

private:
    T& out_;
};

}  // namespace

template <unsigned B, bool S>
serde::Status read_fixed(serde::Reader& r, FixedInt<B, S>& out) {
    FixedVisitor<B, S> v(out);
    // read_any lets the format decide which visit method runs for the value it holds.
    return r.read_any(v);
}

template <unsigned B, bool S>
serde::Status write_fixed(serde::Writer& w, const FixedInt<B, S>& v) {
    if constexpr (S) {
        // Signed values are decimal text in every format, and visit_str reads them back.
        return w.write_str(v.to_string());
    } else {
        if (w.human_readable()) return w.write_str(v.to_hex());
        const auto bytes = v.to_be_bytes();
        return w.write_bytes(bytes);
    }
}

// These are explicit instantiations. A FixedInt width not listed here has no read or write form at
// link time.
#define ORV_UNIV3_FIXED_FORM(Bits, Signed)                                                        \
    template serde::Status read_fixed<Bits, Signed>(serde::Reader&, FixedInt<Bits, Signed>&);    \
    template serde::Status write_fixed<Bits, Signed>(serde::Writer&, const FixedInt<Bits, Signed>&);
ORV_UNIV3_FIXED_FORM(8, false)
ORV_UNIV3_FIXED_FORM(16, false)
ORV_UNIV3_FIXED_FORM(24, false)
ORV_UNIV3_FIXED_FORM(32, false)
ORV_UNIV3_FIXED_FORM(64, false)
ORV_UNIV3_FIXED_FORM(128, false)
ORV_UNIV3_FIXED_FORM(160, false)
ORV_UNIV3_FIXED_FORM(256, false)
ORV_UNIV3_FIXED_FORM(24, true)
ORV_UNIV3_FIXED_FORM(56, true)
ORV_UNIV3_FIXED_FORM(128, true)
ORV_UNIV3_FIXED_FORM(256, true)
#undef ORV_UNIV3_FIXED_FORM

serde::Status read_float(serde::Reader& r, double& out) { return serde::read_f64_or_null(r, out); }

serde::Status read_block_number(serde::Reader& r, std::uint64_t& out) {
    // The value is wrapped as the newtype "BlockNumber" to match write_block_number. The inner
    // number goes through read_saturating_u64.
    return serde::read_newtype_record(r, "BlockNumber",
                                      [&](serde::Reader& inner) { return serde::read_saturating_u64(inner, out); });
}

serde::Status write_block_number(serde::Writer& w, const std::uint64_t& v) {
    ORV_TRY_VOID(w.write_newtype_struct("BlockNumber"));
    return w.write_u64(v);
}

bool range_less(const TickRange& a, const TickRange& b) {
    // The order is lexicographic, lower tick first. For example, (−10, 5) comes before (−10, 20),
    // which comes before (0, 1).
    if (a.lower != b.lower) return a.lower < b.lower;
    return a.upper < b.upper;
}

namespace detail {

serde::Status read_range_entries(serde::Reader& r, serde::FnRef<serde::Status(serde::Reader&)> key,
                                 serde::FnRef<serde::Status(serde::Reader&)> value) {
    // Range-keyed containers are read through read_map_or_entries, using the given key and value
    // readers.
    return serde::read_map_or_entries(r, key, value);
}

}  // namespace detail
}  // namespace orv::univ3

namespace orv::serde {

const StructDesc& Serde<univ3::TickRange>::desc() {
    // The description is built once. Its fields are lower then upper, which is the order in which
    // they are written.
    static const StructDesc d{"TickRange",
                              {univ3::form_field<&univ3::TickRange::lower>("lower"),
                               univ3::form_field<&univ3::TickRange::upper>("upper")}};
    return d;
}

}  // namespace orv::serde
