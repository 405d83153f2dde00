/*
 * Gives every Visitor shape a default refusal, and defines two small visitors for shared read
 * helpers. Each default reports what was found next to the visitor's expecting() text, so a
 * concrete visitor overrides only the shapes it accepts. UnitExpect accepts a unit and nothing
 * else. U128From64 widens an unsigned 64-bit answer into a 128-bit output, which lets the default
 * read_u128 work on any source through read_u64.
 */
#include "serde/reader.hpp"

namespace orv::serde {

using K = Found::Kind;

// Scalar refusals keep the value found in the message; bytes and the compound kinds report only
// their kind.
Status Visitor::visit_bool(Flavor f, bool v) { return type_error(Found::boolean(v), f); }
Status Visitor::visit_i64(Flavor f, std::int64_t v) { return type_error(Found::signed_(v), f); }
Status Visitor::visit_u64(Flavor f, std::uint64_t v) { return type_error(Found::unsigned_(v), f); }
Status Visitor::visit_f64(Flavor f, double v) { return type_error(Found::float_(v), f); }
Status Visitor::visit_str(Flavor f, std::string_view v) { return type_error(Found::str(v), f); }
Status Visitor::visit_bytes(Flavor f, std::span<const std::uint8_t>) { return type_error(Found::of(K::Bytes), f); }
Status Visitor::visit_unit(Flavor f) { return type_error(Found::of(K::Unit), f); }
Status Visitor::visit_none(Flavor f) { return type_error(Found::of(K::Option), f); }
// These visits carry no Flavor parameter, so the flavor comes from the reader or access they were
// given.
Status Visitor::visit_some(Reader& r) { return type_error(Found::of(K::Option), r.flavor()); }
Status Visitor::visit_newtype(Reader& r) { return type_error(Found::of(K::NewtypeStruct), r.flavor()); }
Status Visitor::visit_seq(SeqAccess& s) { return type_error(Found::of(K::Seq), s.flavor()); }
Status Visitor::visit_map(MapAccess& m) { return type_error(Found::of(K::Map), m.flavor()); }
Status Visitor::visit_enum(EnumAccess& e) { return type_error(Found::of(K::Enum), e.flavor()); }

namespace {
struct UnitExpect final : Visitor {
    void expecting(std::string& out) const override { out += "unit"; }
    Status visit_unit(Flavor) override { return {}; }
};
}  // namespace

namespace {
struct U128From64 final : Visitor {
    explicit U128From64(unsigned __int128& out) : out_(out) {}
    void expecting(std::string& out) const override { out += "u128"; }
    Status visit_u64(Flavor, std::uint64_t v) override {
        out_ = v;
        return {};
    }
    unsigned __int128& out_;
};
}  // namespace

// `out` is written only when the source answers through visit_u64, or through a narrower unsigned
// visit that forwards to it. Any other answer is refused with "u128" as the expectation, and `out`
// is left unchanged.
Status Reader::read_u128(unsigned __int128& out) {
    U128From64 v(out);
    return read_u64(v);
}

Status read_unit_content(Reader& r) {
    UnitExpect u;
    return r.read_unit(u);
}

}  // namespace orv::serde
