// In-memory JSON values as a source and as a sink.
//
// `ValueReader` reads a record out of an already parsed `Value`: object members are visited in
// the value's own order (ascending key bytes), numbers keep their class (u64, i64, f64), and
// messages use the JSON wording ("null", shortest float layout). Errors carry no position. A
// record given as an array with more elements than it reads fails with
// "invalid length <n>, expected fewer elements in array".
//
// `ValueWriter` builds a `Value` through the generic writer interface: structures and maps
// become objects (keys in byte order, a repeated key keeps the last value), sequences and
// tuples arrays, none and unit null, non-finite floats null, unit variants their name and other
// variants a one-member object {name: content}. Map keys must be texts or numbers (numbers
// become their decimal text): else "key must be a string".
#pragma once

#include <string>
#include <vector>

#include "serde/value.hpp"

namespace orv::serde {

class ValueReader final : public SelfDescribingReader {
public:
    explicit ValueReader(const Value& v) : v_(v) {}

    Flavor flavor() const override { return Flavor::Json; }
    Status read_any(Visitor& v) override;
    Status read_option(Visitor& v) override;
    Status read_enum(std::string_view name, std::span<const std::string_view> variants, Visitor& v) override;
    Status read_ignored() override { return {}; }

private:
    const Value& v_;
};

// Reads a whole record (or any described type) from a value.
template <class T>
Res<T> from_value(const Value& v) {
    T out{};
    ValueReader r(v);
    Status st = Serde<T>::read(r, out);
    if (!st) return std::move(st).error();
    return out;
}

class ValueWriter final : public Writer {
public:
    ValueWriter() = default;

    Status write_bool(bool v) override { return put(Value(v)); }
    Status write_i64(std::int64_t v) override;
    Status write_u64(std::uint64_t v) override;
    Status write_f64(double v) override;
    Status write_str(std::string_view v) override;
    Status write_bytes(std::span<const std::uint8_t> v) override;
    Status write_none() override { return put(Value()); }
    Status write_unit() override { return put(Value()); }
    Status write_unit_struct(std::string_view) override { return put(Value()); }

    Status begin_seq(std::optional<std::size_t> n) override;
    Status end_seq() override { return close(); }
    Status begin_map(std::optional<std::size_t> n) override;
    Status end_map() override { return close(); }
    Status begin_struct(std::string_view name, std::size_t n) override;
    Status field(std::string_view key) override;
    Status end_struct() override { return close(); }

    Status unit_variant(std::string_view, std::uint32_t, std::string_view variant) override;
    Status begin_newtype_variant(std::string_view, std::uint32_t, std::string_view variant) override;
    Status end_newtype_variant() override { return close(); }
    Status begin_tuple_variant(std::string_view, std::uint32_t, std::string_view variant, std::size_t n) override;
    Status end_tuple_variant() override;
    Status begin_struct_variant(std::string_view, std::uint32_t, std::string_view variant, std::size_t n) override;
    Status end_struct_variant() override;

    // The value written, once the outermost value is complete.
    Value take() { return std::move(root_); }

private:
    struct Frame {
        Value value;          // an Array or an Object
        std::string key;      // the pending key of an object
        bool has_key = false;
        bool map = false;     // keys arrive as values
    };
    Status put(Value v);
    Status open(Value container, bool map);
    Status close();

    Value root_;
    std::vector<Frame> stack_;
};

// The value of anything written through the generic writer interface.
template <class T>
Res<Value> to_value(const T& v) {
    ValueWriter w;
    Status st = Serde<T>::write(w, v);
    if (!st) return std::move(st).error();
    return w.take();
}

}  // namespace orv::serde
