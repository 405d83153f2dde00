/*
 * Implements the stored forms the header declares: the readers and writers behind the
 * block-number, row-float and JSON-object field helpers, and the Serde specializations for signed
 * big integers and U256. Readers and writers branch on whether the source or sink is
 * human-readable. Text forms carry U256 as hexadecimal and let a float be null. Binary forms carry
 * 32 raw bytes and the float's own bits.
 */
#include "ledra/records/field_forms.hpp"

#include <cmath>
#include <limits>
#include <vector>

#include "ledra/decode/call_fields.hpp"
#include "serde/small_values.hpp"

namespace orv::ledra {
namespace {

}  // namespace

serde::Status read_block_number(serde::Reader& r, std::uint64_t& out) { return serde::read_saturating_u64(r, out); }

// The number is wrapped as the newtype struct "BlockNumber" around a plain u64 write.
serde::Status write_block_number(serde::Writer& w, const std::uint64_t& v) {
    ORV_TRY_VOID(w.write_newtype_struct("BlockNumber"));
    return w.write_u64(v);
}

serde::Status read_row_float(serde::Reader& r, double& out) {
    // A binary source keeps the float's own bits, so it is read as a plain f64 with no null case.
    if (!r.human_readable()) return serde::read_f64(r, out);
    // A null in a text source reads back as a quiet NaN, so which non-finite value was written is
    // not kept; any other value must read as an f64.
    return serde::read_option(r, [&](serde::Reader* inner) -> serde::Status {
        if (!inner) {
            out = std::numeric_limits<double>::quiet_NaN();
            return {};
        }
        return serde::read_f64(*inner, out);
    });
}

serde::Status write_row_float(serde::Writer& w, const double& v) { return w.write_f64(v); }

serde::Status read_json_object(serde::Reader& r, serde::JsonText& out) {
    // MessagePack's nil stands for the empty object.
    return serde::read_json_object_text_nil_is_empty(r, out);
}

serde::Status write_json_object(serde::Writer& w, const serde::JsonText& v) { return w.write_json_text(v); }

}  // namespace orv::ledra

namespace orv::serde {

// Reads a two-element tuple: element 0 is the sign, element 1 the magnitude. Examples: [-1, []]
// reads as zero with negative false, [0, [7]] drops the magnitude and reads as zero, and [1, [7]]
// reads as 7.
Status Serde<sim::BigInt>::read(Reader& r, sim::BigInt& out) {
    std::int8_t sign = 0;
    sim::BigUint magnitude;
    ORV_TRY_VOID(read_tuple_elements(r, 2, [&](std::size_t i, Reader& e) -> Status {
        if (i == 1) return Serde<sim::BigUint>::read(e, magnitude);
        // The sign is checked as soon as it is read, before the magnitude is looked at.
        ORV_TRY_VOID(read_integer(e, IntKind::I8, &sign));
        // A sign of 2 or -2 fails here, before element 1 is read.
        if (sign < -1 || sign > 1) return invalid_value(Found::signed_(sign), "a sign of -1, 0, or 1", e.flavor());
        return {};
    }));
    // A zero sign makes the value zero, and a zero magnitude has no sign.
    out.negative = sign < 0 && !magnitude.is_zero();
    out.magnitude = sign == 0 ? sim::BigUint() : std::move(magnitude);
    return {};
}

Status Serde<sim::BigInt>::write(Writer& w, const sim::BigInt& v) {
    // A zero magnitude is always written with sign 0, even if negative is set, so a negative zero
    // writes as [0, []] and reads back as plain zero.
    const std::int64_t sign = v.magnitude.is_zero() ? 0 : v.negative ? -1 : 1;
    ORV_TRY_VOID(w.begin_tuple(2));
    ORV_TRY_VOID(w.write_i64(sign));
    ORV_TRY_VOID(Serde<sim::BigUint>::write(w, v.magnitude));
    return w.end_tuple();
}

namespace {

constexpr const char* kU256Bytes = "256 bits of binary data in big endian order";

class U256BytesVisitor final : public Visitor {
public:
    explicit U256BytesVisitor(U256& out) : out_(out) {}
    void expecting(std::string& out) const override { out += kU256Bytes; }
    Status visit_bytes(Flavor, std::span<const std::uint8_t> b) override {
        // Only exactly 32 bytes are accepted: a 31-byte value fails with invalid_length, and a
        // shorter big-endian encoding is not padded.
        if (b.size() != 32) return invalid_length(b.size(), kU256Bytes);
        // The length check above comes first, which is what the dereference of from_be_bytes'
        // result relies on.
        out_ = *U256::from_be_bytes(b);
        return {};
    }

private:
    U256& out_;
};

}  // namespace

Status Serde<U256>::read(Reader& r, U256& out) {
    // Text sources go to read_u256_member, which takes the hexadecimal form.
    if (r.human_readable()) return ledra::read_u256_member(r, out);
    U256BytesVisitor v(out);
    return r.read_bytes(v);
}

Status Serde<U256>::write(Writer& w, const U256& v) {
    if (w.human_readable()) return ledra::write_u256_hex(w, v);
    // to_be_bytes gives the full 32 big-endian bytes, the same length the visitor demands on read.
    const auto bytes = v.to_be_bytes();
    return w.write_bytes(bytes);
}

}  // namespace orv::serde
