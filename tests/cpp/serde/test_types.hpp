// Sample records and enums shared by the serde tests.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

#include "serde/codec.hpp"
#include "serde/describe.hpp"
#include "serde/small_values.hpp"
#include "serde/value.hpp"

namespace orv::serde::testing {

// Reads a whole document as T and returns the error's display text ("" on success).
template <class T>
std::string read_error(std::string_view text) {
    auto r = from_json<T>(text);
    return r ? std::string() : r.error().to_string();
}

// d is Presence::Defaulted, so a document may leave it out. The other members are given no
// presence.
struct Rec {
    std::uint8_t x = 0;
    std::vector<std::int64_t> list;
    std::optional<std::string> name;
    std::uint32_t d = 7;  // defaulted
    friend bool operator==(const Rec&, const Rec&) = default;
    static const StructDesc& serde_desc() {
        static const StructDesc desc{"Rec",
                                     {
                                         field<&Rec::x>("x"),
                                         field<&Rec::list>("list"),
                                         field<&Rec::name>("name"),
                                         field<&Rec::d>("d", Presence::Defaulted),
                                     }};
        return desc;
    }
};

// UnknownKeys::Refuse makes any key other than "a" or "b" an error instead of a skipped member.
struct Closed {
    std::uint64_t a = 0;
    std::optional<bool> b;
    static const StructDesc& serde_desc() {
        static const StructDesc desc{"Closed", {field<&Closed::a>("a"), field<&Closed::b>("b")}, UnknownKeys::Refuse};
        return desc;
    }
};

// Empty has no fields and refuses unknown keys, so an object with any key at all is refused.
struct Empty {
    static const StructDesc& serde_desc() {
        static const StructDesc desc{"Empty", {}, UnknownKeys::Refuse};
        return desc;
    }
};

struct One {
    std::uint64_t v = 0;
    static const StructDesc& serde_desc() {
        static const StructDesc desc{"One", {field<&One::v>("v")}};
        return desc;
    }
};

// Presence::Optional lets a document leave out "v".
struct Holder {  // a member whose value is free-form (subject to the nesting budget)
    Value v;
    static const StructDesc& serde_desc() {
        static const StructDesc desc{"Holder", {field<&Holder::v>("v", Presence::Optional)}};
        return desc;
    }
};

// FieldRef is the record held by Expr's "Field" variant.
struct FieldRef {
    std::string a;
    std::uint8_t n = 0;
    friend bool operator==(const FieldRef&, const FieldRef&) = default;
    static const StructDesc& serde_desc() {
        static const StructDesc desc{"FieldRef", {field<&FieldRef::a>("a"), field<&FieldRef::n>("n")}};
        return desc;
    }
};

// SumTag is the empty alternative behind the unit variant "Sum". Every SumTag equals every other,
// so two Exprs holding it compare equal.
struct SumTag {
    friend bool operator==(SumTag, SumTag) { return true; }
};
using Expr = std::variant<SumTag, std::string, std::tuple<std::int64_t, std::int64_t>, FieldRef>;

// The enumerators are written under the enum name "ExecutionMode", not "Mode".
enum class Mode { Simulation, Backtest };

// A recursive enum: "End", or {"N": Chain}.
struct Chain {
    // A null inner stands for "End". A non-null inner stands for "N" wrapping the pointee.
    std::unique_ptr<Chain> inner;
    // `levels` nested "N" variants around "End".
    static Chain of_depth(int levels) {
        Chain c;
        for (int i = 0; i < levels; ++i) {
            Chain outer;
            outer.inner = std::make_unique<Chain>(std::move(c));
            c = std::move(outer);
        }
        return c;
    }
    // Counts links until inner is null, so of_depth(n).depth() is n for any n of zero or more.
    int depth() const {
        int n = 0;
        for (const Chain* c = this; c->inner; c = c->inner.get()) ++n;
        return n;
    }
};

}  // namespace orv::serde::testing

// variant_index picks the entry by the variant's alternative index, so the list must follow the
// alternatives' order: Sum for SumTag, Named for the text, Sub for the integer pair and Field for
// FieldRef.
template <>
struct orv::serde::EnumOf<orv::serde::testing::Expr> {
    static const EnumDesc& desc() {
        using E = orv::serde::testing::Expr;
        static const EnumDesc d{"Expr",
                                &variant_index<E>,
                                {
                                    unit<E, 0>("Sum"),
                                    newtype<E, 1>("Named"),
                                    tuple<E, 2>("Sub"),
                                    struct_<E, 3>("Field"),
                                }};
        return d;
    }
};

// enum_index picks each Mode value's entry, so both lists must keep the same order. The written
// names match the enumerator names.
template <>
struct orv::serde::EnumOf<orv::serde::testing::Mode> {
    static const EnumDesc& desc() {
        using M = orv::serde::testing::Mode;
        static const EnumDesc d{"ExecutionMode",
                                &enum_index<M>,
                                {
                                    unit_value<M, M::Simulation>("Simulation"),
                                    unit_value<M, M::Backtest>("Backtest"),
                                }};
        return d;
    }
};

// Chain's descriptor is built by hand. Each VariantDesc gives its own read and write_content, and
// the index function gives 0 (End) for a null inner and 1 (N) otherwise, matching the order {end,
// next}.
template <>
struct orv::serde::EnumOf<orv::serde::testing::Chain> {
    static const EnumDesc& desc() {
        using orv::serde::testing::Chain;
        // An immediately invoked lambda fills the two VariantDesc objects member by member, and
        // the static keeps the result for all calls.
        static const EnumDesc d = [] {
            VariantDesc end;
            end.name = "End";
            end.kind = VariantKind::Unit;
            end.read = [](VariantAccess& va, void* obj, const EnumDesc&, std::size_t) -> Status {
                // Reading End resets inner, so a Chain read into a second time does not keep an
                // earlier tail.
                static_cast<Chain*>(obj)->inner.reset();
                return va.unit();
            };
            end.write_content = [](Writer& w, const void*) { return w.write_unit(); };
            VariantDesc next;
            next.name = "N";
            next.kind = VariantKind::Newtype;
            next.read = [](VariantAccess& va, void* obj, const EnumDesc&, std::size_t) -> Status {
                Chain& c = *static_cast<Chain*>(obj);
                // N allocates the inner node before reading into it. The nested read goes through
                // Serde<Chain> again, so the nesting in the document becomes recursion depth here.
                c.inner = std::make_unique<Chain>();
                return va.newtype([&](Reader& r) { return Serde<Chain>::read(r, *c.inner); });
            };
            next.write_content = [](Writer& w, const void* obj) {
                // Writing N dereferences inner. This relies on index 1 being chosen only when
                // inner is non-null.
                return Serde<Chain>::write(w, *static_cast<const Chain*>(obj)->inner);
            };
            return EnumDesc{"Chain",
                            [](const void* obj) -> std::size_t { return static_cast<const Chain*>(obj)->inner ? 1 : 0; },
                            {end, next}};
        }();
        return d;
    }
};
