// The generic writer interface: every sink (compact JSON, pretty JSON, MessagePack, later the
// in-memory value) implements it, and every record writes itself through it.
//
// Values are written one after the other; containers are opened with begin_* and closed with
// end_*. Inside a map, values alternate key, value (a key is written like any value; a sink may
// refuse kinds it cannot use as a key). Inside a structure or a struct variant each value is
// preceded by field(key). Sequence and map sizes are announced up front.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "serde/error.hpp"

namespace orv::serde {

class Value;
class JsonText;
template <class V>
class FlatMap;
struct StructDesc;

class Writer {
public:
    virtual bool human_readable() const { return true; }
    // Whether structures are written as their member values alone, in member order (the
    // positional MessagePack form). Such a form says nothing of a member left out, so records
    // that would lose or shift members refuse to be written in it.
    virtual bool positional() const { return false; }

    virtual Status write_bool(bool v) = 0;
    virtual Status write_i64(std::int64_t v) = 0;
    virtual Status write_u64(std::uint64_t v) = 0;
    // An unsigned 128-bit integer (generator states): JSON text writes its digits; other sinks
    // take it when it fits 64 bits and refuse it otherwise.
    virtual Status write_u128(unsigned __int128 v) {
        if (v > UINT64_MAX) return custom("u128 is not supported");
        return write_u64(static_cast<std::uint64_t>(v));
    }
    virtual Status write_f64(double v) = 0;
    virtual Status write_f32(float v) { return write_f64(v); }
    virtual Status write_str(std::string_view v) = 0;
    virtual Status write_bytes(std::span<const std::uint8_t> v) = 0;
    virtual Status write_none() = 0;       // some(value) is the value itself
    virtual Status write_unit() = 0;
    virtual Status write_unit_struct(std::string_view name) = 0;
    virtual Status write_newtype_struct(std::string_view) { return {}; }  // the value follows

    virtual Status begin_seq(std::optional<std::size_t> n) = 0;
    virtual Status end_seq() = 0;
    virtual Status begin_tuple(std::size_t n) { return begin_seq(n); }
    virtual Status end_tuple() { return end_seq(); }
    virtual Status begin_tuple_struct(std::string_view, std::size_t n) { return begin_seq(n); }
    virtual Status end_tuple_struct() { return end_seq(); }
    virtual Status begin_map(std::optional<std::size_t> n) = 0;
    virtual Status end_map() = 0;
    virtual Status begin_struct(std::string_view name, std::size_t n) = 0;
    virtual Status field(std::string_view key) = 0;
    virtual Status end_struct() = 0;

    virtual Status unit_variant(std::string_view enum_name, std::uint32_t index, std::string_view variant) = 0;
    virtual Status begin_newtype_variant(std::string_view enum_name, std::uint32_t index, std::string_view variant) = 0;
    virtual Status end_newtype_variant() = 0;
    virtual Status begin_tuple_variant(std::string_view enum_name, std::uint32_t index, std::string_view variant,
                                       std::size_t n) = 0;
    virtual Status end_tuple_variant() = 0;
    virtual Status begin_struct_variant(std::string_view enum_name, std::uint32_t index, std::string_view variant,
                                        std::size_t n) = 0;
    virtual Status end_struct_variant() = 0;

    // A described record (describe.hpp): by default a structure of the members it writes, each
    // through field() and the member's writer; a sink may lay out the members itself, writing
    // the same.
    virtual Status write_record(const StructDesc& d, const void* obj);
    // Free-form JSON held in memory (value.hpp), a value or an object: by default each node goes
    // through the operations above; a sink may walk the tree itself instead of taking a call
    // through this interface per node, writing the same.
    virtual Status write_value_tree(const Value& v);
    virtual Status write_object_tree(const FlatMap<Value>& o);
    // Free-form JSON held as its text (json_text.hpp): by default the operations the tree it
    // stands for would make; a sink may take the text otherwise, writing the same.
    virtual Status write_json_text(const JsonText& t);

protected:
    ~Writer() = default;
};

}  // namespace orv::serde
