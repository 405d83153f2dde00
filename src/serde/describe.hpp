// Declarative descriptions of records and enums, and the `Serde<T>` trait that reads and writes
// a type through any source or sink.
//
// A record describes itself once:
//
//     struct Tick {
//         std::uint64_t gross = 0;
//         std::optional<std::string> label;   // optional: none when absent
//         std::int32_t spacing = 60;          // defaulted: keeps its initialiser when absent
//         static const serde::StructDesc& serde_desc() {
//             static const serde::StructDesc d{"Tick", {
//                 serde::field<&Tick::gross>("gross"),
//                 serde::field<&Tick::label>("label"),
//                 serde::field<&Tick::spacing>("spacing", serde::Presence::Defaulted),
//             }};
//             return d;
//         }
//     };
//
// Reading always fills a freshly constructed object, so a member's default is its initialiser.
// An enum held as std::variant (or an all-unit `enum class`) describes itself by specialising
// `EnumOf<T>` with `static const EnumDesc& desc()`; variant builders are below.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "serde/reader.hpp"
#include "serde/writer.hpp"

namespace orv::serde {

template <class T, class Enable = void>
struct Serde;  // static Status read(Reader&, T& fresh); static Status write(Writer&, const T&);

template <class T>
Status read_value(Reader& r, T& out) { return Serde<T>::read(r, out); }
template <class T>
Status write_value(Writer& w, const T& v) { return Serde<T>::write(w, v); }

// ---- records ---------------------------------------------------------------------------------

enum class Presence : std::uint8_t {
    Required,   // absent: "missing field `k`"; required in the array form too
    Optional,   // absent: none (std::optional members get this by default)
    Defaulted,  // absent: keeps its initialiser, in the object form and the array form
};
enum class UnknownKeys : std::uint8_t { Skip, Refuse };

// The text keys an open record skipped while it was read, each once, in the order first met.
// Kept so that what a document says and the record ignores can be told to the user; it is not
// part of the record's value (records are equal whatever they skipped) and is never written.
struct SkippedKeys {
    std::vector<std::string> keys;

    void add(std::string_view key) {
        if (std::find(keys.begin(), keys.end(), key) == keys.end()) keys.emplace_back(key);
    }
    bool empty() const { return keys.empty(); }
    friend bool operator==(const SkippedKeys&, const SkippedKeys&) { return true; }
};

struct FieldDesc {
    std::string_view key;
    Presence presence = Presence::Required;
    bool flatten = false;  // the member's own members stand at this record's level
    Status (*read)(Reader&, void* obj) = nullptr;
    Status (*write)(Writer&, const void* obj) = nullptr;
    // Makes the member as a fresh record holds it, before a repeated member is read again where
    // the last one counts (MapAccess::last_counts); none where that cannot be done: the member is
    // then refused when it comes twice.
    void (*reset)(void* obj) = nullptr;
    bool (*skip_write)(const void* obj) = nullptr;  // leave the member out when this says so
    const struct StructDesc* (*flat_desc)() = nullptr;  // flatten: the inner record's description
    const void* (*flat_inner)(const void* obj) = nullptr;
};

struct StructDesc {
    std::string_view name;
    std::vector<FieldDesc> fields;
    std::vector<std::string_view> keys;  // the keys in declaration order (messages, hints)
    UnknownKeys unknown = UnknownKeys::Skip;
    bool accepts_array = true;  // may be read from the array form
    // How many leading members the array form holds (the rest are read by name only, and keep
    // their defaults when the array form is read): a record whose array form was fixed before
    // it grew new members.
    std::size_t array_fields = static_cast<std::size_t>(-1);
    // Whether the members after those may still follow in the array form, each one optional
    // (absent, it keeps its default); the array form's length counts the leading ones only.
    bool array_tail = false;
    // Set for a record that is the content of a variant of this enum: messages then name it
    // "struct variant <enum_name>::<name>" instead of "struct <name>".
    std::string_view enum_name;
    // Set for an open record that keeps the text keys it skips (see keep_skipped).
    void (*skipped)(void* obj, std::string_view key) = nullptr;
    // No member is left out or flattened: every record of this kind writes fields.size() members.
    bool writes_every_field = true;
    // Each member's name as a JSON string (quoted, escaped), made once for the JSON writer.
    std::vector<std::string> json_keys;

    StructDesc(std::string_view n, std::initializer_list<FieldDesc> f, UnknownKeys u = UnknownKeys::Skip,
               bool array_form = true);
    // The member a name denotes: its position, or fields.size() for a name not declared.
    std::size_t index_of(std::string_view key) const;
};

Status read_struct(Reader& r, const StructDesc& d, void* obj);
Status write_struct(Writer& w, const StructDesc& d, const void* obj);

namespace detail {
template <class M>
struct MemberOf;
template <class C, class V>
struct MemberOf<V C::*> {
    using Class = C;
    using Value = V;
};
template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <auto M>
Status read_member(Reader& r, void* obj) {
    using Mo = MemberOf<decltype(M)>;
    return Serde<typename Mo::Value>::read(r, static_cast<typename Mo::Class*>(obj)->*M);
}
template <auto M>
Status write_member(Writer& w, const void* obj) {
    using Mo = MemberOf<decltype(M)>;
    return Serde<typename Mo::Value>::write(w, static_cast<const typename Mo::Class*>(obj)->*M);
}
// A member as a fresh record holds it (its initialiser, where it has one).
template <auto M>
void reset_member(void* obj) {
    using Mo = MemberOf<decltype(M)>;
    typename Mo::Class fresh{};
    static_cast<typename Mo::Class*>(obj)->*M = std::move(fresh.*M);
}
template <auto M>
constexpr void (*member_reset())(void*) {
    using Mo = MemberOf<decltype(M)>;
    if constexpr (std::is_default_constructible_v<typename Mo::Class> && std::is_move_assignable_v<typename Mo::Value>)
        return &reset_member<M>;
    else
        return nullptr;
}
template <auto M, auto Fn>
Status read_member_with(Reader& r, void* obj) {
    using Mo = MemberOf<decltype(M)>;
    return Fn(r, static_cast<typename Mo::Class*>(obj)->*M);
}
template <auto M, auto Fn>
Status write_member_with(Writer& w, const void* obj) {
    using Mo = MemberOf<decltype(M)>;
    return Fn(w, static_cast<const typename Mo::Class*>(obj)->*M);
}
}  // namespace detail

// A member read and written by its type's Serde<T>. std::optional members are Optional unless
// told otherwise.
template <auto M>
FieldDesc field(std::string_view key, std::optional<Presence> p = std::nullopt) {
    using V = typename detail::MemberOf<decltype(M)>::Value;
    FieldDesc f;
    f.key = key;
    f.presence = p ? *p : (detail::IsOptional<V>::value ? Presence::Optional : Presence::Required);
    f.read = &detail::read_member<M>;
    f.write = &detail::write_member<M>;
    f.reset = detail::member_reset<M>();
    return f;
}

// A member with its own reader and writer: Status read(Reader&, V&), Status write(Writer&, const V&).
template <auto M, auto Read, auto Write>
FieldDesc field_with(std::string_view key, Presence p = Presence::Required) {
    FieldDesc f;
    f.key = key;
    f.presence = p;
    f.read = &detail::read_member_with<M, Read>;
    f.write = &detail::write_member_with<M, Write>;
    f.reset = detail::member_reset<M>();
    return f;
}

// Leaves the member out of written output when `skip(value)` is true.
template <auto M, auto Skip>
FieldDesc skip_if(FieldDesc f) {
    f.skip_write = [](const void* obj) {
        using Mo = detail::MemberOf<decltype(M)>;
        return static_cast<bool>(Skip(static_cast<const typename Mo::Class*>(obj)->*M));
    };
    return f;
}

// A record member whose own members stand at this record's level. Written inline; reading sets
// unknown keys aside and needs buffered content (see read_struct).
template <auto M>
FieldDesc flatten() {
    using Mo = detail::MemberOf<decltype(M)>;
    FieldDesc f = field<M>("", Presence::Required);
    f.flatten = true;
    f.flat_desc = []() -> const StructDesc* { return &Mo::Value::serde_desc(); };
    f.flat_inner = [](const void* obj) -> const void* { return &(static_cast<const typename Mo::Class*>(obj)->*M); };
    return f;
}

// `d` keeping the text keys it skips in the record's member M, a SkippedKeys.
template <auto M>
StructDesc keep_skipped(StructDesc d) {
    d.skipped = [](void* obj, std::string_view key) {
        using Mo = detail::MemberOf<decltype(M)>;
        (static_cast<typename Mo::Class*>(obj)->*M).add(key);
    };
    return d;
}

template <class T>
concept DescribedRecord = requires {
    { T::serde_desc() } -> std::same_as<const StructDesc&>;
};

template <DescribedRecord T>
struct Serde<T> {
    static Status read(Reader& r, T& out) { return read_struct(r, T::serde_desc(), &out); }
    static Status write(Writer& w, const T& v) { return write_struct(w, T::serde_desc(), &v); }
};

// ---- enums -----------------------------------------------------------------------------------

enum class VariantKind : std::uint8_t { Unit, Newtype, Tuple, Struct };
enum class Tagging : std::uint8_t {
    External,  // "Name" or {"Name": content}
    Internal,  // {tag: "Name", ...content members}
    Adjacent,  // {tag: "Name", content: content}
    Untagged,  // the content alone; alternatives tried in order
};

struct EnumDesc;

struct VariantDesc {
    std::string_view name;
    VariantKind kind = VariantKind::Unit;
    std::size_t arity = 0;  // tuple variants
    // Reads the content from `va` and makes `obj` hold this variant.
    Status (*read)(VariantAccess& va, void* obj, const EnumDesc& e, std::size_t index) = nullptr;
    // Writes the content only (the tagging around it is written by write_enum).
    Status (*write_content)(Writer& w, const void* obj) = nullptr;
    const StructDesc* (*fields)() = nullptr;  // struct variants
    // Struct variants: how many members are written (members a skip rule leaves out are not),
    // so that sinks announcing a count up front announce the right one.
    std::size_t (*written_fields)(const void* obj) = nullptr;
    // Newtype variants holding a record (which also set `fields` and `written_fields`): writes
    // the record's members alone, for internal tagging, which puts them beside the tag.
    Status (*write_members)(Writer& w, const void* obj) = nullptr;
};

struct EnumDesc {
    std::string_view name;
    std::vector<VariantDesc> variants;
    std::vector<std::string_view> names;
    Tagging tagging = Tagging::External;
    std::string_view tag;      // Internal, Adjacent
    std::string_view content;  // Adjacent
    std::size_t (*index_of)(const void* obj) = nullptr;

    EnumDesc(std::string_view n, std::size_t (*idx)(const void*), std::initializer_list<VariantDesc> v,
             Tagging t = Tagging::External, std::string_view tag_key = {}, std::string_view content_key = {});
};

Status read_enum(Reader& r, const EnumDesc& d, void* obj);
// The variant a name denotes (exact bytes), or the unknown-variant error listing the names in
// declaration order.
Res<std::size_t> variant_named(const EnumDesc& d, std::string_view name);
// Reads a variant identifier (name, or index where the source stores one) into `idx`.
Status read_variant_identifier(Reader& r, const EnumDesc& d, std::size_t& idx);
Status write_enum(Writer& w, const EnumDesc& d, const void* obj);

template <class T>
struct EnumOf;  // specialise: static const EnumDesc& desc();

template <class T>
concept DescribedEnum = requires {
    { EnumOf<T>::desc() } -> std::same_as<const EnumDesc&>;
};

template <DescribedEnum T>
struct Serde<T> {
    static Status read(Reader& r, T& out) { return read_enum(r, EnumOf<T>::desc(), &out); }
    static Status write(Writer& w, const T& v) { return write_enum(w, EnumOf<T>::desc(), &v); }
};

namespace detail {
Status read_tuple_content(VariantAccess& va, const EnumDesc& e, std::size_t index, std::size_t n,
                          FnRef<Status(std::size_t, Reader&)> elem);
Status read_struct_content(VariantAccess& va, const EnumDesc& e, std::size_t index, const StructDesc& d, void* obj);
// The members a record writes (a flattened member's own members inline, members a skip rule
// leaves out omitted), and how many that is. A positional sink gets an error instead where its
// form could not be read back as the same record: a member left out before one that is written
// (the later values would shift into the wrong members), a flattened member, or a record that is
// never read from the array form.
Status write_fields(Writer& w, const StructDesc& d, const void* obj);
std::size_t count_fields(const StructDesc& d, const void* obj);

template <class Tup, std::size_t... I>
Status tuple_elem(Tup& t, std::size_t i, Reader& r, std::index_sequence<I...>) {
    Status st;
    ((i == I ? (void)(st = Serde<std::tuple_element_t<I, Tup>>::read(r, std::get<I>(t))) : void()), ...);
    return st;
}
template <class Tup, std::size_t... I>
Status tuple_write(const Tup& t, Writer& w, std::index_sequence<I...>) {
    Status st;
    ((st ? (void)(st = Serde<std::tuple_element_t<I, Tup>>::write(w, std::get<I>(t))) : void()), ...);
    return st;
}
}  // namespace detail

// Index of the variant a std::variant holds.
template <class V>
std::size_t variant_index(const void* obj) {
    return static_cast<const V*>(obj)->index();
}
// Index of an all-unit enum class (its values are 0..n-1).
template <class E>
std::size_t enum_index(const void* obj) {
    return static_cast<std::size_t>(*static_cast<const E*>(obj));
}

// A unit variant of an all-unit enum class.
template <class E, E Value>
VariantDesc unit_value(std::string_view name) {
    VariantDesc v;
    v.name = name;
    v.kind = VariantKind::Unit;
    v.read = [](VariantAccess& va, void* obj, const EnumDesc&, std::size_t) -> Status {
        ORV_TRY_VOID(va.unit());
        *static_cast<E*>(obj) = Value;
        return {};
    };
    v.write_content = [](Writer& w, const void*) { return w.write_unit(); };
    return v;
}

// Alternative I of a std::variant, an empty tag type: a unit variant.
template <class V, std::size_t I>
VariantDesc unit(std::string_view name) {
    VariantDesc v;
    v.name = name;
    v.kind = VariantKind::Unit;
    v.read = [](VariantAccess& va, void* obj, const EnumDesc&, std::size_t) -> Status {
        ORV_TRY_VOID(va.unit());
        static_cast<V*>(obj)->template emplace<I>();
        return {};
    };
    v.write_content = [](Writer& w, const void*) { return w.write_unit(); };
    return v;
}

// Alternative I of a std::variant holding one value.
template <class V, std::size_t I>
VariantDesc newtype(std::string_view name) {
    using A = std::variant_alternative_t<I, V>;
    VariantDesc v;
    v.name = name;
    v.kind = VariantKind::Newtype;
    v.read = [](VariantAccess& va, void* obj, const EnumDesc&, std::size_t) -> Status {
        A& a = static_cast<V*>(obj)->template emplace<I>();
        return va.newtype([&](Reader& r) { return Serde<A>::read(r, a); });
    };
    v.write_content = [](Writer& w, const void* obj) { return Serde<A>::write(w, std::get<I>(*static_cast<const V*>(obj))); };
    if constexpr (DescribedRecord<A>) {
        v.fields = []() -> const StructDesc* { return &A::serde_desc(); };
        v.written_fields = [](const void* obj) -> std::size_t {
            return detail::count_fields(A::serde_desc(), &std::get<I>(*static_cast<const V*>(obj)));
        };
        v.write_members = [](Writer& w, const void* obj) -> Status {
            return detail::write_fields(w, A::serde_desc(), &std::get<I>(*static_cast<const V*>(obj)));
        };
    }
    return v;
}

// Alternative I of a std::variant holding one value of a type without an empty state: the
// content is read into `Make()` (a stand-in the read replaces) and then moved in.
template <class V, std::size_t I, auto Make>
VariantDesc newtype_from(std::string_view name) {
    using A = std::variant_alternative_t<I, V>;
    VariantDesc v;
    v.name = name;
    v.kind = VariantKind::Newtype;
    v.read = [](VariantAccess& va, void* obj, const EnumDesc&, std::size_t) -> Status {
        A a = Make();
        ORV_TRY_VOID(va.newtype([&](Reader& r) { return Serde<A>::read(r, a); }));
        static_cast<V*>(obj)->template emplace<I>(std::move(a));
        return {};
    };
    v.write_content = [](Writer& w, const void* obj) { return Serde<A>::write(w, std::get<I>(*static_cast<const V*>(obj))); };
    return v;
}

// Alternative I of a std::variant holding a std::tuple / std::pair: a tuple variant.
template <class V, std::size_t I>
VariantDesc tuple(std::string_view name) {
    using A = std::variant_alternative_t<I, V>;
    constexpr std::size_t N = std::tuple_size_v<A>;
    VariantDesc v;
    v.name = name;
    v.kind = VariantKind::Tuple;
    v.arity = N;
    v.read = [](VariantAccess& va, void* obj, const EnumDesc& e, std::size_t index) -> Status {
        A& a = static_cast<V*>(obj)->template emplace<I>();
        return detail::read_tuple_content(va, e, index, N, [&](std::size_t i, Reader& r) {
            return detail::tuple_elem(a, i, r, std::make_index_sequence<N>{});
        });
    };
    v.write_content = [](Writer& w, const void* obj) -> Status {
        const A& a = std::get<I>(*static_cast<const V*>(obj));
        return detail::tuple_write(a, w, std::make_index_sequence<N>{});
    };
    return v;
}

// Alternative I of a std::variant that is a described record: a struct variant.
template <class V, std::size_t I>
VariantDesc struct_(std::string_view name) {
    using A = std::variant_alternative_t<I, V>;
    VariantDesc v;
    v.name = name;
    v.kind = VariantKind::Struct;
    v.fields = []() -> const StructDesc* { return &A::serde_desc(); };
    v.written_fields = [](const void* obj) -> std::size_t {
        return detail::count_fields(A::serde_desc(), &std::get<I>(*static_cast<const V*>(obj)));
    };
    v.read = [](VariantAccess& va, void* obj, const EnumDesc& e, std::size_t index) -> Status {
        A& a = static_cast<V*>(obj)->template emplace<I>();
        return detail::read_struct_content(va, e, index, A::serde_desc(), &a);
    };
    v.write_content = [](Writer& w, const void* obj) -> Status {
        return detail::write_fields(w, A::serde_desc(), &std::get<I>(*static_cast<const V*>(obj)));
    };
    return v;
}

// ---- built-in value kinds --------------------------------------------------------------------

enum class IntKind : std::uint8_t { U8, U16, U32, U64, Usize, I8, I16, I32, I64 };
Status read_integer(Reader& r, IntKind kind, void* out);
Status read_f64(Reader& r, double& out);
// A float member whose writers put null for a non-finite value (JSON has no NaN or infinity):
// null, nil and unit read back as NaN, numbers as read_f64 reads them.
Status read_f64_or_null(Reader& r, double& out);
Status read_f32(Reader& r, float& out);
Status read_bool(Reader& r, bool& out);
Status read_string(Reader& r, std::string& out);
// usize members: like u64 but expecting "usize".
Status read_usize(Reader& r, std::uint64_t& out);

template <class T>
constexpr IntKind int_kind() {
    if constexpr (std::is_same_v<T, std::uint8_t>) return IntKind::U8;
    else if constexpr (std::is_same_v<T, std::uint16_t>) return IntKind::U16;
    else if constexpr (std::is_same_v<T, std::uint32_t>) return IntKind::U32;
    else if constexpr (std::is_unsigned_v<T> && sizeof(T) == 8) return IntKind::U64;
    else if constexpr (std::is_same_v<T, std::int8_t>) return IntKind::I8;
    else if constexpr (std::is_same_v<T, std::int16_t>) return IntKind::I16;
    else if constexpr (std::is_same_v<T, std::int32_t>) return IntKind::I32;
    else return IntKind::I64;
}

template <class T>
    requires(std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char>)
struct Serde<T> {
    static Status read(Reader& r, T& out) { return read_integer(r, int_kind<T>(), &out); }
    static Status write(Writer& w, const T& v) {
        if constexpr (std::is_signed_v<T>) return w.write_i64(v);
        else return w.write_u64(v);
    }
};

template <>
struct Serde<bool> {
    static Status read(Reader& r, bool& out) { return read_bool(r, out); }
    static Status write(Writer& w, const bool& v) { return w.write_bool(v); }
};
template <>
struct Serde<double> {
    static Status read(Reader& r, double& out) { return read_f64(r, out); }
    static Status write(Writer& w, const double& v) { return w.write_f64(v); }
};
template <>
struct Serde<float> {
    static Status read(Reader& r, float& out) { return read_f32(r, out); }
    static Status write(Writer& w, const float& v) { return w.write_f32(v); }
};
template <>
struct Serde<std::string> {
    static Status read(Reader& r, std::string& out) { return read_string(r, out); }
    static Status write(Writer& w, const std::string& v) { return w.write_str(v); }
};

// Optional: null gives none; anything else is read by the inner reader.
Status read_option(Reader& r, FnRef<Status(Reader*)> some_or_none);

// Types without an empty state (validated names, records holding them) set this and offer
// `static Res<T> Serde<T>::read_new(Reader&)`; containers then build each element fresh.
template <class T>
inline constexpr bool kReadsNew = false;

// A fresh value of T read from `r`, whether or not T has an empty state.
template <class T>
Res<T> read_fresh(Reader& r) {
    if constexpr (kReadsNew<T>) {
        return Serde<T>::read_new(r);
    } else {
        T out{};
        ORV_TRY_VOID(Serde<T>::read(r, out));
        return out;
    }
}

template <class T>
struct Serde<std::optional<T>> {
    static Status read(Reader& r, std::optional<T>& out) {
        return read_option(r, [&](Reader* inner) -> Status {
            if (!inner) {
                out.reset();
                return {};
            }
            if constexpr (kReadsNew<T>) {
                out = ORV_TRY(Serde<T>::read_new(*inner));
                return {};
            } else {
                return Serde<T>::read(*inner, out.emplace());
            }
        });
    }
    static Status write(Writer& w, const std::optional<T>& v) {
        if (!v) return w.write_none();
        return Serde<T>::write(w, *v);
    }
};

// Sequences and maps: `elem` / `entry` are called per element with a reader positioned on it.
Status read_seq_elements(Reader& r, FnRef<Status(Reader&)> elem, std::size_t* size_hint = nullptr);
Status read_map_entries(Reader& r, FnRef<Status(Reader& key)> key, FnRef<Status(Reader& value)> value);
// A map whose keys are records (no JSON text can hold them): read from a map, or from a list of
// [key, value] pairs, the form human-readable sinks are given ("a map or a list of [key, value]
// pairs").
Status read_map_or_entries(Reader& r, FnRef<Status(Reader& key)> key, FnRef<Status(Reader& value)> value);
// A tuple of exactly n values ("a tuple of size n").
Status read_tuple_elements(Reader& r, std::size_t n, FnRef<Status(std::size_t, Reader&)> elem);
// A tuple record ("tuple struct Name", "... with n elements").
Status read_tuple_struct(Reader& r, std::string_view name, std::size_t n, FnRef<Status(std::size_t, Reader&)> elem);
// A record around one value ("tuple struct Name"): the content itself, or the first element
// where a source shows the record as a sequence ("tuple struct Name with 1 element").
Status read_newtype_record(Reader& r, std::string_view name, FnRef<Status(Reader&)> inner);
// A unit record: null only ("unit struct Name").
Status read_unit_struct(Reader& r, std::string_view name);

template <class T, class A>
struct Serde<std::vector<T, A>> {
    static Status read(Reader& r, std::vector<T, A>& out) {
        return read_seq_elements(r, [&](Reader& e) -> Status {
            if constexpr (kReadsNew<T>) {
                out.push_back(ORV_TRY(Serde<T>::read_new(e)));
                return {};
            } else {
                return Serde<T>::read(e, out.emplace_back());
            }
        });
    }
    static Status write(Writer& w, const std::vector<T, A>& v) {
        ORV_TRY_VOID(w.begin_seq(v.size()));
        for (const T& x : v) ORV_TRY_VOID(Serde<T>::write(w, x));
        return w.end_seq();
    }
};

namespace detail {
template <class M>
struct IsHashMap : std::false_type {};
template <class K, class V, class H, class E, class A>
struct IsHashMap<std::unordered_map<K, V, H, E, A>> : std::true_type {};
// Hash maps whose keys have an order are written in that order.
template <class M>
inline constexpr bool kSortedWrite = IsHashMap<M>::value && requires(const typename M::key_type& a) {
    { a < a } -> std::convertible_to<bool>;
};

template <class M>
struct MapSerde {
    using K = typename M::key_type;
    using V = typename M::mapped_type;
    static Status read(Reader& r, M& out) {
        std::optional<K> k;
        return read_map_entries(
            r,
            [&](Reader& kr) -> Status {
                k.emplace(ORV_TRY(read_fresh<K>(kr)));
                return {};
            },
            [&](Reader& vr) -> Status {
                V v = ORV_TRY(read_fresh<V>(vr));
                out.insert_or_assign(std::move(*k), std::move(v));  // a repeated key replaces
                return {};
            });
    }
    static Status write(Writer& w, const M& m) {
        ORV_TRY_VOID(w.begin_map(m.size()));
        if constexpr (kSortedWrite<M>) {
            // A hash map's own order depends on how it was filled: written by key, the same
            // contents always give the same text (a map read back writes what was read).
            std::vector<const typename M::value_type*> entries;
            entries.reserve(m.size());
            for (const auto& e : m) entries.push_back(&e);
            std::sort(entries.begin(), entries.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
            for (const auto* e : entries) {
                ORV_TRY_VOID(Serde<K>::write(w, e->first));
                ORV_TRY_VOID(Serde<V>::write(w, e->second));
            }
        } else {
            for (const auto& [k, v] : m) {
                ORV_TRY_VOID(Serde<K>::write(w, k));
                ORV_TRY_VOID(Serde<V>::write(w, v));
            }
        }
        return w.end_map();
    }
};
}  // namespace detail

template <class K, class V, class C, class A>
struct Serde<std::map<K, V, C, A>> : detail::MapSerde<std::map<K, V, C, A>> {};
template <class K, class V, class H, class E, class A>
struct Serde<std::unordered_map<K, V, H, E, A>> : detail::MapSerde<std::unordered_map<K, V, H, E, A>> {};

namespace detail {
template <class Tup>
struct TupleSerde {
    static constexpr std::size_t N = std::tuple_size_v<Tup>;
    static Status read(Reader& r, Tup& out) {
        return read_tuple_elements(r, N, [&](std::size_t i, Reader& e) {
            return tuple_elem(out, i, e, std::make_index_sequence<N>{});
        });
    }
    static Status write(Writer& w, const Tup& t) {
        ORV_TRY_VOID(w.begin_tuple(N));
        ORV_TRY_VOID(tuple_write(t, w, std::make_index_sequence<N>{}));
        return w.end_tuple();
    }
};
}  // namespace detail

template <class A, class B>
struct Serde<std::pair<A, B>> : detail::TupleSerde<std::pair<A, B>> {};
template <class... T>
struct Serde<std::tuple<T...>> : detail::TupleSerde<std::tuple<T...>> {};
template <class T, std::size_t N>
struct Serde<std::array<T, N>> : detail::TupleSerde<std::array<T, N>> {};

}  // namespace orv::serde
