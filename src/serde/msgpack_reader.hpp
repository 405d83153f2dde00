// MessagePack source: a pull reader over a byte buffer with a one-marker look-ahead, read front
// to back in one pass, never building a tree first (so errors come in stream order).
//
// Records come in either form: positional (an array of the member values in declaration order)
// or named (a map of member name, or member position, to value); a binary stands for a
// positional form of one byte per member. Nesting: every array, map (an enumeration's
// {variant: content} included) or extension entered takes one unit of a budget of 1024 and a read
// fails with "depth limit exceeded" when the budget is down to 1, so at most 1023 containers are
// open at once; the writer applies the same limit. Bytes after the top value are not
// examined. Messages use the generic wording ("unit value" for nil), with the decoder's own texts
// for bad input ("wrong msgpack marker FixStr(3)", "IO error while reading data: ...").
// A map holding more entries than its visitor takes is a length mismatch ("array had incorrect
// length, expected <entries taken>"); an enumeration is a one-entry map {variant: content} (a map
// of another size is a length mismatch carrying its size) or a bare variant identifier.
#pragma once

#include <concepts>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "serde/describe.hpp"
#include "serde/msgpack_writer.hpp"

namespace orv::serde {

class MsgpackReader final : public Reader {
public:
    static constexpr std::uint16_t kDepthBudget = kMsgpackDepthBudget;

    // The reader only views the bytes: they must outlive it.
    explicit MsgpackReader(std::span<const std::uint8_t> in) : in_(in) {}
    explicit MsgpackReader(std::string_view in)
        : in_(reinterpret_cast<const std::uint8_t*>(in.data()), in.size()) {}
    // A temporary string would be gone before the first read.
    template <class S>
        requires(!std::is_lvalue_reference_v<S> && std::same_as<std::remove_cv_t<S>, std::string>)
    explicit MsgpackReader(S&&) = delete;

    Flavor flavor() const override { return Flavor::Generic; }
    bool human_readable() const override { return false; }

    Status read_any(Visitor& v) override;
    Status read_bool(Visitor& v) override { return read_scalar(v); }
    Status read_i64(Visitor& v) override { return read_scalar(v); }
    Status read_u64(Visitor& v) override { return read_scalar(v); }
    Status read_f64(Visitor& v) override { return read_scalar(v); }
    Status read_str(Visitor& v) override;
    Status read_bytes(Visitor& v) override { return read_any(v); }
    Status read_option(Visitor& v) override;
    Status read_unit(Visitor& v) override { return read_any(v); }
    Status read_unit_struct(std::string_view name, Visitor& v) override;
    Status read_newtype_struct(std::string_view, Visitor& v) override { return v.visit_newtype(*this); }
    Status read_seq(Visitor& v) override;
    Status read_tuple(std::size_t, Visitor& v) override { return read_seq(v); }
    Status read_tuple_struct(std::string_view, std::size_t, Visitor& v) override { return read_seq(v); }
    Status read_map(Visitor& v) override { return read_any(v); }
    Status read_struct(std::string_view name, std::span<const std::string_view> fields, Visitor& v) override;
    Status read_enum(std::string_view name, std::span<const std::string_view> variants, Visitor& v) override;
    Status read_identifier(Visitor& v) override { return read_any(v); }
    Status read_ignored() override;

private:
    Res<std::uint8_t> next_marker();
    void put_back(std::uint8_t marker) { look_ = marker; }
    Status enter();
    void leave() { ++budget_; }
    enum class Mode : std::uint8_t { Any, Str, Struct, Seq };
    Status dispatch(std::uint8_t m, Visitor& v, Mode mode);
    Status read_scalar(Visitor& v);
    Status skip(std::uint8_t m);
    Res<std::uint64_t> be(int n);
    Res<std::span<const std::uint8_t>> take(std::uint64_t n);
    Res<std::uint64_t> length_of(std::uint8_t m);
    Status visit_array(std::uint64_t n, Visitor& v);
    Status visit_map(std::uint64_t n, Visitor& v);
    Status visit_byte_seq(std::span<const std::uint8_t> bytes, Visitor& v);

    std::span<const std::uint8_t> in_;
    std::size_t pos_ = 0;
    std::optional<std::uint8_t> look_;
    std::uint16_t budget_ = kDepthBudget;
};

// The name a marker has in "wrong msgpack marker " messages: "FixStr(3)", "FixNeg(-2)", "Bin8", ...
std::string msgpack_marker_name(std::uint8_t marker);

// Reads one value of T from the bytes (a fresh reader: budget 1024, human-readable off).
template <class T>
Res<T> decode_msgpack(std::span<const std::uint8_t> bytes) {
    T out{};
    MsgpackReader r(bytes);
    Status st = Serde<T>::read(r, out);
    if (!st) return std::move(st).error();
    return out;
}
template <class T>
Res<T> decode_msgpack(std::string_view bytes) {
    return decode_msgpack<T>(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

}  // namespace orv::serde
