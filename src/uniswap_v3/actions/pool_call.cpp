/*
 * Reads and describes the decoded pool calls Mint, Burn, Swap and Collect, adjacently tagged under
 * "name" and "data". PoolCallVisitor accepts a map, where the two keys may come in either order,
 * or a two-element sequence of name then members. In the map form "data" is captured as Content
 * and read only once the name is known. Both paths end in read_call_members, which gives the
 * variant's own read from the enum description a DataAccess over the data's reader. The record
 * descriptions below use custom readers for ticks, amounts, recipients and zeroForOne.
 * pool_call_from_parts reaches the same member reader from a separate name and JSON text.
 */
#include "uniswap_v3/actions/pool_call.hpp"

#include <array>

#include "uniswap_v3/actions/call_fields.hpp"
#include "serde/content.hpp"
#include "serde/value_reader.hpp"
#include "sim/wallet/wallet_serde.hpp"

namespace orv::univ3 {
namespace {

using serde::Flavor;
using serde::Status;

// ---- members ---------------------------------------------------------------------------------

Status read_tick(serde::Reader& r, I24& out) {
    // The tick is read at 256 bits so any integer or text is accepted first, then narrowed by
    // to_i24. Its range message becomes a custom error.
    I256 wide;
    ORV_TRY_VOID(read_i256_member(r, wide));
    auto tick = to_i24(wide);
    if (!tick) return serde::custom(std::move(tick).error());
    out = *tick;
    return {};
}

// Ticks are written as decimal text, not as JSON numbers.
Status write_tick(serde::Writer& w, const I24& v) { return w.write_str(v.to_string()); }

// Requested amounts may exceed what the pool can pay out; they are held at the 128-bit maximum.
Status read_requested_amount(serde::Reader& r, U128& out) {
    // Values above 2^128 - 1 are clamped rather than refused; for example, 2^200 becomes
    // U128::MAX. A malformed text still fails in read_u256_member.
    U256 wide;
    ORV_TRY_VOID(read_u256_member(r, wide));
    out = checked_cast<U128>(wide).value_or(U128::MAX);
    return {};
}

// The recipient: null or an address, whose hexadecimal text's faults are worded as recorded calls
// word them ("Odd number of digits", "Invalid string length", "Invalid character 'g' at
// position 3").
Status read_recipient(serde::Reader& r, std::optional<sim::EthAddr>& out) {
    auto st = serde::Serde<std::optional<sim::EthAddr>>::read(r, out);
    if (!st) {
        std::string& m = st.error().message;
        // Only the listed address messages are changed, and each begins with a lower-case 'o' or
        // 'i', so shifting the first letter raises it. For example, "invalid string length"
        // becomes "Invalid string length". Any other error passes through unchanged.
        if (m == "odd number of digits" || m == "invalid string length" || m.starts_with("invalid character '"))
            m[0] = static_cast<char>(m[0] - 'a' + 'A');
    }
    return st;
}

Status write_recipient(serde::Writer& w, const std::optional<sim::EthAddr>& v) {
    return serde::Serde<std::optional<sim::EthAddr>>::write(w, v);
}

// A boolean, or else an unsigned 8-bit integer of which only 0 and 1 stand for a boolean.
class ZeroForOneVisitor final : public serde::Visitor {
public:
    explicit ZeroForOneVisitor(bool& out) : out_(out) {}
    void expecting(std::string& out) const override { out += "untagged enum ZeroForOneHelper"; }
    Status visit_bool(Flavor, bool v) override {
        out_ = v;
        return {};
    }
    Status visit_u64(Flavor, std::uint64_t v) override {
        // Above 255 the value is no u8, so it reports that no alternative matched. Values 2 to 255
        // fit a u8 but not a boolean, so they get the specific message: 2 gives "must be 0 or 1",
        // while 300 gives the untagged no-match.
        if (v > 255) return no_match();
        if (v > 1) return serde::custom("Invalid value for zero_for_one: must be 0 or 1");
        out_ = v == 1;
        return {};
    }
    // Every other kind, negative integers included, reports the same untagged no-match.
    Status visit_i64(Flavor, std::int64_t) override { return no_match(); }
    Status visit_f64(Flavor, double) override { return no_match(); }
    Status visit_str(Flavor, std::string_view) override { return no_match(); }
    Status visit_bytes(Flavor, std::span<const std::uint8_t>) override { return no_match(); }
    Status visit_unit(Flavor) override { return no_match(); }
    Status visit_none(Flavor) override { return no_match(); }
    Status visit_some(serde::Reader&) override { return no_match(); }
    Status visit_newtype(serde::Reader&) override { return no_match(); }
    Status visit_seq(serde::SeqAccess&) override { return no_match(); }
    Status visit_map(serde::MapAccess&) override { return no_match(); }
    Status visit_enum(serde::EnumAccess&) override { return no_match(); }

private:
    static Status no_match() { return serde::untagged_no_match("ZeroForOneHelper"); }
    bool& out_;
};

Status read_zero_for_one(serde::Reader& r, bool& out) {
    ZeroForOneVisitor v(out);
    return r.read_any(v);
}

Status write_zero_for_one(serde::Writer& w, const bool& v) { return w.write_bool(v); }

// ---- the variant's name and the two tagging forms ----------------------------------------------

constexpr std::string_view kEnumName = "UniswapV3PoolCall";
// This text is used both as the visitor's expectation and in the sequence-length errors.
constexpr std::string_view kExpecting = "adjacently tagged enum UniswapV3PoolCall";
// Each variant answers to its own name and to the pool function's name.
constexpr std::array<std::string_view, 8> kAcceptedNames{"Mint", "mint", "Burn", "burn",
                                                         "Swap", "swap", "Collect", "collect"};

class VariantNameVisitor final : public serde::Visitor {
public:
    explicit VariantNameVisitor(std::size_t& index) : index_(index) {}
    void expecting(std::string& out) const override { out += "variant identifier"; }
    Status visit_str(Flavor, std::string_view v) override {
        for (std::size_t i = 0; i < kAcceptedNames.size(); ++i)
            if (kAcceptedNames[i] == v) {
                // Names come in pairs per variant, so i / 2 is the variant index. For example,
                // "swap" at position 5 gives 2, Swap's place in the enum description.
                index_ = i / 2;
                return {};
            }
        // The error lists all eight accepted names.
        return serde::unknown_variant(v, kAcceptedNames);
    }

private:
    std::size_t& index_;
};

// The value of "name" in the object form: the name, or a one-entry object {name: null}.
class NameMemberVisitor final : public serde::Visitor {
public:
    explicit NameMemberVisitor(std::size_t& index) : index_(index) {}
    void expecting(std::string& out) const override { out += "string or map"; }
    // A one-entry map arrives as an enum access. Its key is the tag, and va->unit() requires the
    // value to be a unit.
    Status visit_enum(serde::EnumAccess& e) override {
        serde::VariantAccess* va = ORV_TRY(e.variant([&](serde::Reader& tag) {
            VariantNameVisitor v(index_);
            return tag.read_identifier(v);
        }));
        return va->unit();
    }

private:
    std::size_t& index_;
};

// The variant's members, read from wherever the data stands.
class DataAccess final : public serde::VariantAccess {
public:
    // The reader stands on the data itself, not inside an enum, so each variant form reads
    // straight from it. A unit variant consumes and ignores whatever value is there.
    explicit DataAccess(serde::Reader& r) : r_(r) {}
    Flavor flavor() const override { return r_.flavor(); }
    Status unit() override { return r_.read_ignored(); }
    Status newtype(serde::ReadFn content) override { return content(r_); }
    Status tuple(std::size_t n, serde::Visitor& v) override { return r_.read_tuple(n, v); }
    Status struct_(std::string_view name, std::span<const std::string_view> fields, serde::Visitor& v) override {
        return r_.read_struct(name, fields, v);
    }

private:
    serde::Reader& r_;
};

class KeyVisitor final : public serde::Visitor {
public:
    explicit KeyVisitor(std::string& out) : out_(out) {}
    void expecting(std::string& out) const override { out += "a string"; }
    Status visit_str(Flavor, std::string_view v) override {
        out_.assign(v);
        return {};
    }

private:
    std::string& out_;
};

// The members of the variant `index` from wherever the data stands.
Status read_call_members(std::size_t index, serde::Reader& r, univ3::UniswapV3PoolCall& out) {
    // Index stays within 0..3 because every caller takes it from VariantNameVisitor's i / 2.
    const serde::EnumDesc& d = serde::EnumOf<univ3::UniswapV3PoolCall>::desc();
    DataAccess va(r);
    return d.variants[index].read(va, &out, d, index);
}

class PoolCallVisitor final : public serde::Visitor {
public:
    explicit PoolCallVisitor(univ3::UniswapV3PoolCall& out) : out_(out) {}
    void expecting(std::string& out) const override { out += kExpecting; }

    Status visit_map(serde::MapAccess& m) override {
        std::optional<std::size_t> index;
        std::optional<serde::Content> data;
        std::string key;
        for (;;) {
            // Keys are read as identifiers, so any form the reader yields as an identifier reaches
            // KeyVisitor as text.
            const bool more = ORV_TRY(m.next_key([&](serde::Reader& kr) {
                KeyVisitor v(key);
                return kr.read_identifier(v);
            }));
            if (!more) break;
            if (key == "name") {
                if (index) return serde::duplicate_field("name");
                // i is only meaningful after a successful read; on failure the error returns
                // before `index` is set.
                std::size_t i = 0;
                ORV_TRY_VOID(m.next_value([&](serde::Reader& vr) {
                    NameMemberVisitor v(i);
                    return vr.read_enum(kEnumName, kAcceptedNames, v);
                }));
                index = i;
            } else if (key == "data") {
                if (data) return serde::duplicate_field("data");
                // "data" may come before "name", so it is captured whole and read later with the
                // variant known.
                ORV_TRY_VOID(m.next_value([&](serde::Reader& vr) { return serde::capture(vr, data.emplace()); }));
            } else {
                // Keys other than "name" and "data" are consumed and skipped.
                ORV_TRY_VOID(m.next_value([](serde::Reader& vr) { return vr.read_ignored(); }));
            }
        }
        if (!index) return serde::missing_field("name");
        if (!data) return serde::missing_field("data");
        // The captured data is replayed with the map's flavor, so flavor-dependent member readers
        // behave as if reading the original.
        serde::ContentReader r(*data, m.flavor());
        return read_members(*index, r);
    }

    Status visit_seq(serde::SeqAccess& s) override {
        std::size_t index = 0;
        const bool got_name = ORV_TRY(s.next([&](serde::Reader& er) {
            VariantNameVisitor v(index);
            return er.read_identifier(v);
        }));
        // The invalid_length count is the number of elements found: 0 for an empty sequence, 1
        // when only the name is present.
        if (!got_name) return serde::invalid_length(0, kExpecting);
        const bool got_data = ORV_TRY(s.next([&](serde::Reader& er) { return read_members(index, er); }));
        if (!got_data) return serde::invalid_length(1, kExpecting);
        return {};
    }

private:
    Status read_members(std::size_t index, serde::Reader& r) { return read_call_members(index, r, out_); }

    univ3::UniswapV3PoolCall& out_;
};

}  // namespace

// Kind 0 is Mint and 1 is Burn; both share the same four members. The recipient may be absent.
// Unknown keys are skipped, and the record has no array form.
template <int Kind>
const serde::StructDesc& PoolLiquidityCall<Kind>::serde_desc() {
    using T = PoolLiquidityCall<Kind>;
    static const serde::StructDesc d{
        Kind == 0 ? "Mint" : "Burn",
        {
            serde::field_with<&T::recipient, &read_recipient, &write_recipient>("recipient", serde::Presence::Optional),
            serde::field_with<&T::amount, &read_u128_member, &write_u128_decimal>("amount"),
            serde::field_with<&T::tickLower, &read_tick, &write_tick>("tickLower"),
            serde::field_with<&T::tickUpper, &read_tick, &write_tick>("tickUpper"),
        },
        serde::UnknownKeys::Skip,
        /*array_form=*/false};
    return d;
}
// These explicit instantiations provide serde_desc for both kinds from this file.
template struct PoolLiquidityCall<0>;
template struct PoolLiquidityCall<1>;

const serde::StructDesc& PoolCallSwap::serde_desc() {
    using T = PoolCallSwap;
    // amountSpecified is signed. The price limit is read at 256 bits without clamping, unlike
    // Collect's requested amounts.
    static const serde::StructDesc d{
        "Swap",
        {
            serde::field_with<&T::recipient, &read_recipient, &write_recipient>("recipient", serde::Presence::Optional),
            serde::field_with<&T::amountSpecified, &read_i256_member, &write_i256_decimal>("amountSpecified"),
            serde::field_with<&T::zeroForOne, &read_zero_for_one, &write_zero_for_one>("zeroForOne"),
            serde::field_with<&T::sqrtPriceLimitX96, &read_u256_member, &write_u256_decimal>("sqrtPriceLimitX96"),
        },
        serde::UnknownKeys::Skip,
        /*array_form=*/false};
    return d;
}

const serde::StructDesc& PoolCallCollect::serde_desc() {
    using T = PoolCallCollect;
    // Both requested amounts go through read_requested_amount, so oversized values are held at the
    // 128-bit maximum.
    static const serde::StructDesc d{
        "Collect",
        {
            serde::field_with<&T::recipient, &read_recipient, &write_recipient>("recipient", serde::Presence::Optional),
            serde::field_with<&T::amount0Requested, &read_requested_amount, &write_u128_decimal>("amount0Requested"),
            serde::field_with<&T::amount1Requested, &read_requested_amount, &write_u128_decimal>("amount1Requested"),
            serde::field_with<&T::tickLower, &read_tick, &write_tick>("tickLower"),
            serde::field_with<&T::tickUpper, &read_tick, &write_tick>("tickUpper"),
        },
        serde::UnknownKeys::Skip,
        /*array_form=*/false};
    return d;
}

// The lower bound is -2^23 (-8388608) and the upper is 2^24 - 1 (16777215), not the signed maximum
// 8388607. Values between those two limits pass the check and are handed to wrapping_cast.
Result<I24, std::string> to_i24(const I256& v) {
    if (v < I256(-8388608)) return std::string("Invalid underflow value for I24");
    if (v > I256(16777215)) return std::string("Invalid overflow value for I24");
    return wrapping_cast<I24>(v);
}

// This goes through from_value, which reaches Serde<UniswapV3PoolCall>::read and so accepts both
// the map and sequence forms.
serde::Res<UniswapV3PoolCall> pool_call_from_value(const serde::Value& v) { return serde::from_value<UniswapV3PoolCall>(v); }

// The name is checked with VariantNameVisitor directly, so either case of a name is accepted and
// an unknown one lists the accepted names. The JSON text is then read as that variant's members.
serde::Res<UniswapV3PoolCall> pool_call_from_parts(std::string_view name, const serde::JsonText& data) {
    std::size_t index = 0;
    VariantNameVisitor names(index);
    ORV_TRY_VOID(names.visit_str(serde::Flavor::Json, name));
    UniswapV3PoolCall out;
    ORV_TRY_VOID(serde::read_from_json_text(data, [&](serde::Reader& r) { return read_call_members(index, r, out); }));
    return out;
}

}  // namespace orv::univ3

namespace orv::serde {

const EnumDesc& EnumOf<univ3::UniswapV3PoolCall>::desc() {
    using V = univ3::UniswapV3PoolCall;
    // The variant order must match the name pairs in kAcceptedNames and variant_index, since i / 2
    // indexes this list.
    static const EnumDesc d{"UniswapV3PoolCall", &variant_index<V>,
                            {
                                struct_<V, 0>("Mint"),
                                struct_<V, 1>("Burn"),
                                struct_<V, 2>("Swap"),
                                struct_<V, 3>("Collect"),
                            },
                            Tagging::Adjacent, "name", "data"};
    return d;
}

// read_any lets the reader choose between the map form and the sequence form.
Status Serde<univ3::UniswapV3PoolCall>::read(Reader& r, univ3::UniswapV3PoolCall& out) {
    univ3::PoolCallVisitor v(out);
    return r.read_any(v);
}

}  // namespace orv::serde
