// Fields and field parsers.
//
// A metric reference (the market spot of a pair, an agent's net position, ...) is turned by a
// field parser into a *field*: an immutable object naming that value exactly, which the same
// parser writes back as canonical metric text. Both are polymorphic: `FieldParser` and `Field`
// are the interfaces, each concrete type has a registered type name (the key of its stored
// form), a type identity (`is<T>` / `as<T>`), a deep copy and a debug rendering.
//
// Fields are always held shared (`SharedField`, atomic count) and travel as `DynField`. Equality
// (`dyn_eq`) and hashing (`dyn_hash`) compare and feed members only; they build no strings.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <typeinfo>
#include <utility>

#include "base/composed_identifier.hpp"
#include "base/result.hpp"
#include "fields/errors.hpp"
#include "serde/error.hpp"

namespace orv::serde {
class Writer;
}

namespace orv::fields {

// What equality-consistent hashing feeds. Texts are fed as their bytes followed by 0xFF, so
// that ("ab", "c") and ("a", "bc") differ; integers as little-endian bytes of their width.
class FieldHasher {
public:
    virtual void write(const void* data, std::size_t size) = 0;
    // By default the 8 little-endian bytes; a hasher may take the word whole.
    virtual void write_u64(std::uint64_t v);

    void write_u8(std::uint8_t v) { write(&v, 1); }
    void write_str(std::string_view s) {
        write(s.data(), s.size());
        write_u8(0xFF);
    }

protected:
    ~FieldHasher() = default;
};

// A 64-bit hash of what is fed, a 64-bit word at a time (bytes in words of 8, the last one
// padded and marked with its length), finished by a full mix of the bits: the hasher behind
// std::hash of fields. Observation tables hash every field they hold once per step, so it must
// not take a step per byte. Equal fields feed the same calls, so they hash alike.
class WordHasher final : public FieldHasher {
public:
    void write(const void* data, std::size_t size) override;
    void write_u64(std::uint64_t v) override { mix(v); }
    std::uint64_t finish() const;

private:
    void mix(std::uint64_t v) {
        h_ = (h_ ^ v) * 0x9e3779b97f4a7c15ULL;
        h_ = (h_ << 27) | (h_ >> 37);
    }
    std::uint64_t h_ = 0xcbf29ce484222325ULL;
};

class Field {
public:
    virtual ~Field() = default;

    // Registered type name ("CommonField", "GlobalField", ...).
    virtual std::string_view type_name() const = 0;
    // False when `other` is of another concrete type; else member-wise equality.
    virtual bool dyn_eq(const Field& other) const = 0;
    // Feeds the members in declaration order, consistently with dyn_eq.
    virtual void dyn_hash(FieldHasher& h) const = 0;
    virtual std::unique_ptr<Field> clone() const = 0;
    // MarketSpot { pair: TokenIdPair { base: .., quote: .. } }, CurrentTime, ...
    virtual std::string debug() const = 0;
    // The type's own stored form (the value under its type name).
    virtual serde::Status write_content(serde::Writer& w) const = 0;

    // Type identity: is the object exactly of concrete type T?
    template <class T>
    bool is() const {
        return typeid(*this) == typeid(T);
    }
    template <class T>
    const T* as() const {
        return is<T>() ? static_cast<const T*>(this) : nullptr;
    }
};

using SharedField = std::shared_ptr<const Field>;

// The shared holder of one field. Equality is the held field's dyn_eq, the hash its dyn_hash.
// A default-made DynField holds nothing (a read fills it); two empty holders are equal.
class DynField {
public:
    DynField() = default;
    explicit DynField(SharedField f) : f_(std::move(f)) {}
    template <class T>
    static DynField make(T field) {
        return DynField(std::make_shared<const T>(std::move(field)));
    }

    const Field& get() const { return *f_; }
    const Field* operator->() const { return f_.get(); }
    const Field& operator*() const { return *f_; }
    const SharedField& shared() const { return f_; }
    bool has_value() const { return f_ != nullptr; }
    template <class T>
    const T* as() const {
        return f_ ? f_->as<T>() : nullptr;
    }

    void hash(FieldHasher& h) const {
        if (f_) f_->dyn_hash(h);
    }
    // DynField(<field debug>)
    std::string debug() const;

    friend bool operator==(const DynField& a, const DynField& b) {
        if (!a.f_ || !b.f_) return !a.f_ && !b.f_;
        return a.f_ == b.f_ || a.f_->dyn_eq(*b.f_);
    }

private:
    SharedField f_;
};

class FieldParser {
public:
    virtual ~FieldParser() = default;

    // `symbol` is the last dotted component of the reference, `id` the whole parsed reference
    // (its options are read from it). A new shared field, or the parse error.
    virtual Result<DynField, FieldError> parse(std::string_view symbol, const ComposedIdentifier& id) const = 0;
    // Appends the field's canonical metric text (which `parse` reads back to an equal field).
    // A field of another concrete type, or one whose positions lie outside this parser's
    // whitelist (a field restored from elsewhere), is refused with a `Write` error; nothing
    // is appended then.
    virtual Result<void, FieldError> write(const Field& field, std::string& out) const = 0;
    // Registered type name ("CommonFieldParser", ...).
    virtual std::string_view type_name() const = 0;
    virtual std::unique_ptr<FieldParser> clone() const = 0;
    // CommonFieldParser { whitelist: Whitelist([..]) }, GlobalFieldParser, ...
    virtual std::string debug() const = 0;
    // The type's own stored form (the value under its type name).
    virtual serde::Status write_content(serde::Writer& w) const = 0;

    // `write` into a new string.
    Result<std::string, FieldError> to_string(const Field& field) const;

    template <class T>
    bool is() const {
        return typeid(*this) == typeid(T);
    }
    template <class T>
    const T* as() const {
        return is<T>() ? static_cast<const T*>(this) : nullptr;
    }
    template <class T>
    T* as_mut() {
        return is<T>() ? static_cast<T*>(this) : nullptr;
    }
};

// The fault of a parser given a field of another type to write, as a `Write` error value.
FieldError parser_switched(std::string_view text = "Parser was switched during runtime");

}  // namespace orv::fields

template <>
struct std::hash<orv::fields::DynField> {
    std::size_t operator()(const orv::fields::DynField& f) const noexcept {
        orv::fields::WordHasher h;
        f.hash(h);
        return static_cast<std::size_t>(h.finish());
    }
};
