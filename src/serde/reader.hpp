// The format-independent reader interface.
//
// A source (JSON text, and later in-memory values, buffered content, YAML events, MessagePack,
// Python objects) implements `Reader`: the caller announces the shape it expects (`read_struct`,
// `read_u64`, ...) and the source answers by calling one method of the caller's `Visitor` with
// what the document holds. Compound values are walked through `SeqAccess`, `MapAccess` and
// `EnumAccess`/`VariantAccess`, which hand each element to a `ReadFn` callback together with a
// `Reader` positioned on it. Sources may ignore the hint where the document is self-describing.
//
// The visitor's default methods refuse with "invalid type: <found>, expected <expecting()>".
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "serde/error.hpp"

namespace orv::serde {

// A non-owning reference to a callable; cheaper than std::function and never allocates.
template <class Sig>
class FnRef;
template <class R, class... A>
class FnRef<R(A...)> {
public:
    template <class F>
        requires(!std::is_same_v<std::remove_cvref_t<F>, FnRef> && std::is_invocable_r_v<R, F&, A...>)
    FnRef(F&& f)  // NOLINT: implicit by design
        : obj_(const_cast<void*>(static_cast<const void*>(&f))),
          call_([](void* o, A... a) -> R { return (*static_cast<std::remove_reference_t<F>*>(o))(std::forward<A>(a)...); }) {}
    R operator()(A... a) const { return call_(obj_, std::forward<A>(a)...); }

private:
    void* obj_;
    R (*call_)(void*, A...);
};

class Reader;
class Visitor;

// Bytes handed to visit_bytes, viewed as (possibly non-UTF-8) text.
inline std::string_view as_text(std::span<const std::uint8_t> b) {
    return {reinterpret_cast<const char*>(b.data()), b.size()};
}

using ReadFn = FnRef<Status(Reader&)>;

class SeqAccess {
public:
    virtual Flavor flavor() const = 0;
    // Reads the next element with `elem`; false when the sequence has ended.
    virtual Res<bool> next(ReadFn elem) = 0;
    virtual std::optional<std::size_t> size_hint() const { return std::nullopt; }

protected:
    ~SeqAccess() = default;
};

class MapAccess {
public:
    virtual Flavor flavor() const = 0;
    // Reads the next key with `key`; false when the map has ended. The key reader delivers text
    // keys through visit_str (and numeric keys where the source has them).
    virtual Res<bool> next_key(ReadFn key) = 0;
    // Reads the value that belongs to the key just read.
    virtual Status next_value(ReadFn value) = 0;
    virtual std::optional<std::size_t> size_hint() const { return std::nullopt; }
    // Whether, of a key that comes more than once, the last value counts, as it does in a value
    // read whole (JSON text read as ReadAs::Tree). A record then reads a repeated member again
    // instead of refusing it, and a member it cannot read does not end its reading at once: see
    // pass_over_failed.
    virtual bool last_counts() const { return false; }
    // Where the last value counts: after the value of the key just read failed with `e`, passes
    // over that value as a value (checked as reading it whole would check it), so that the map
    // can be read on, and locates `e` where it was found. An error only when the value cannot be
    // passed over (it is not well formed, or nested too deep): the map's reading ends with it.
    virtual Status pass_over_failed(Error&) { return {}; }

protected:
    ~MapAccess() = default;
};

class VariantAccess {
public:
    virtual Flavor flavor() const = 0;
    virtual Status unit() = 0;
    virtual Status newtype(ReadFn content) = 0;
    virtual Status tuple(std::size_t n, Visitor& v) = 0;
    virtual Status struct_(std::string_view name, std::span<const std::string_view> fields, Visitor& v) = 0;

protected:
    ~VariantAccess() = default;
};

class EnumAccess {
public:
    virtual Flavor flavor() const = 0;
    // Reads the variant tag with `tag` (an identifier: visit_str, or visit_u64 for an index) and
    // returns the access to the variant's content.
    virtual Res<VariantAccess*> variant(ReadFn tag) = 0;

protected:
    ~EnumAccess() = default;
};

class Visitor {
public:
    // The expectation text of messages: "struct Tick", "u8", "a sequence", ...
    virtual void expecting(std::string& out) const = 0;

    virtual Status visit_bool(Flavor f, bool v);
    virtual Status visit_i64(Flavor f, std::int64_t v);
    virtual Status visit_u64(Flavor f, std::uint64_t v);
    virtual Status visit_f64(Flavor f, double v);
    virtual Status visit_str(Flavor f, std::string_view v);
    virtual Status visit_bytes(Flavor f, std::span<const std::uint8_t> v);
    virtual Status visit_unit(Flavor f);
    virtual Status visit_none(Flavor f);
    virtual Status visit_some(Reader& r);
    virtual Status visit_newtype(Reader& r);
    virtual Status visit_seq(SeqAccess& s);
    virtual Status visit_map(MapAccess& m);
    virtual Status visit_enum(EnumAccess& e);

    // Numbers of a stated width, for sources that keep the width they met (MessagePack markers,
    // buffered content taken from them): buffered content must tell a uint 16 key from a uint 8
    // one. Visitors that do not care get the 64-bit visit.
    virtual Status visit_u8(Flavor f, std::uint8_t v) { return visit_u64(f, v); }
    virtual Status visit_u16(Flavor f, std::uint16_t v) { return visit_u64(f, v); }
    virtual Status visit_u32(Flavor f, std::uint32_t v) { return visit_u64(f, v); }
    virtual Status visit_i8(Flavor f, std::int8_t v) { return visit_i64(f, v); }
    virtual Status visit_i16(Flavor f, std::int16_t v) { return visit_i64(f, v); }
    virtual Status visit_i32(Flavor f, std::int32_t v) { return visit_i64(f, v); }
    virtual Status visit_f32(Flavor f, float v) { return visit_f64(f, static_cast<double>(v)); }

    std::string expecting_text() const {
        std::string s;
        expecting(s);
        return s;
    }
    Error type_error(const Found& found, Flavor f) const { return invalid_type(found, expecting_text(), f); }
    Error value_error(const Found& found, Flavor f) const { return invalid_value(found, expecting_text(), f); }

protected:
    ~Visitor() = default;
};

class Reader {
public:
    virtual Flavor flavor() const = 0;
    // Whether addresses and fixed-width integers come as texts (JSON, YAML) or as bytes.
    virtual bool human_readable() const { return true; }

    virtual Status read_any(Visitor& v) = 0;
    virtual Status read_bool(Visitor& v) = 0;
    virtual Status read_i64(Visitor& v) = 0;  // every signed width
    virtual Status read_u64(Visitor& v) = 0;  // every unsigned width
    virtual Status read_f64(Visitor& v) = 0;
    virtual Status read_str(Visitor& v) = 0;
    virtual Status read_bytes(Visitor& v) = 0;
    virtual Status read_option(Visitor& v) = 0;
    virtual Status read_unit(Visitor& v) = 0;
    virtual Status read_unit_struct(std::string_view name, Visitor& v) = 0;
    virtual Status read_newtype_struct(std::string_view name, Visitor& v) = 0;
    virtual Status read_seq(Visitor& v) = 0;
    virtual Status read_tuple(std::size_t n, Visitor& v) = 0;
    virtual Status read_tuple_struct(std::string_view name, std::size_t n, Visitor& v) = 0;
    virtual Status read_map(Visitor& v) = 0;
    virtual Status read_struct(std::string_view name, std::span<const std::string_view> fields, Visitor& v) = 0;
    virtual Status read_enum(std::string_view name, std::span<const std::string_view> variants, Visitor& v) = 0;
    virtual Status read_identifier(Visitor& v) = 0;
    // Reads and drops one value (it must be well-formed).
    virtual Status read_ignored() = 0;
    // An unsigned 128-bit integer (generator states). JSON text reads its digits exactly; other
    // sources, which have no such number, take an unsigned 64-bit one (expecting "u128").
    virtual Status read_u128(unsigned __int128& out);

protected:
    ~Reader() = default;
};

// The content a unit variant may carry where variants come as {"Variant": content}: a unit
// only, anything else refused as "expected unit".
Status read_unit_content(Reader& r);

// A source whose values describe themselves (a key, a buffered node, an in-memory value): every
// request for a shape is answered by `read_any`, except that an option is present and a newtype
// is its content. Sources override the requests whose answer differs.
class SelfDescribingReader : public Reader {
public:
    Status read_bool(Visitor& v) override { return read_any(v); }
    Status read_i64(Visitor& v) override { return read_any(v); }
    Status read_u64(Visitor& v) override { return read_any(v); }
    Status read_f64(Visitor& v) override { return read_any(v); }
    Status read_str(Visitor& v) override { return read_any(v); }
    Status read_bytes(Visitor& v) override { return read_any(v); }
    Status read_option(Visitor& v) override { return v.visit_some(*this); }
    Status read_unit(Visitor& v) override { return read_any(v); }
    Status read_unit_struct(std::string_view, Visitor& v) override { return read_any(v); }
    Status read_newtype_struct(std::string_view, Visitor& v) override { return v.visit_newtype(*this); }
    Status read_seq(Visitor& v) override { return read_any(v); }
    Status read_tuple(std::size_t, Visitor& v) override { return read_any(v); }
    Status read_tuple_struct(std::string_view, std::size_t, Visitor& v) override { return read_any(v); }
    Status read_map(Visitor& v) override { return read_any(v); }
    Status read_struct(std::string_view, std::span<const std::string_view>, Visitor& v) override { return read_any(v); }
    Status read_enum(std::string_view, std::span<const std::string_view>, Visitor& v) override { return read_any(v); }
    Status read_identifier(Visitor& v) override { return read_any(v); }

protected:
    ~SelfDescribingReader() = default;
};

}  // namespace orv::serde
