// MessagePack sink: every value in its shortest form (fixint, uint/int 8..64, fixstr/str 8..32,
// fixarray/array 16/32, fixmap/map 16/32, bin 8..32, float 64 as CB + 8 bytes big-endian).
//
// Settings: `named` writes a structure as a map of member name to value (else an array of the
// values in member order); `human_readable` is what records ask before choosing between text
// and binary forms; `bytes_as_bin` writes byte sequences as bin (else as arrays of integers);
// `depth_limit` bounds the nesting ("depth limit exceeded") by the reader's rule: every array or
// map written (an enumeration's {variant: content} and byte sequences written as arrays included)
// takes one unit and none may be opened with one unit left, so at most depth_limit - 1 are open
// at once and whatever is written can be read back.
// Enumerations: a unit variant is its name as a string, any other variant a one-entry map
// {name: content}. A unit structure is an empty array, none and unit are nil.
#pragma once

#include <cstdint>
#include <string>

#include "serde/writer.hpp"

namespace orv::serde {

// The nesting budget of every MessagePack read, and the writers' default limit.
inline constexpr std::uint16_t kMsgpackDepthBudget = 1024;

struct MsgpackOptions {
    bool named = false;
    bool human_readable = false;
    bool bytes_as_bin = true;
    unsigned depth_limit = kMsgpackDepthBudget;
};

class MsgpackWriter final : public Writer {
public:
    explicit MsgpackWriter(std::string& out, MsgpackOptions opts = {}) : out_(out), opts_(opts) {}

    bool human_readable() const override { return opts_.human_readable; }
    bool positional() const override { return !opts_.named; }
    Status write_bool(bool v) override;
    Status write_i64(std::int64_t v) override;
    Status write_u64(std::uint64_t v) override;
    Status write_f64(double v) override;
    Status write_f32(float v) override;
    Status write_str(std::string_view v) override;
    Status write_bytes(std::span<const std::uint8_t> v) override;
    Status write_none() override;
    Status write_unit() override;
    Status write_unit_struct(std::string_view) override;

    Status begin_seq(std::optional<std::size_t> n) override;
    Status end_seq() override;
    Status begin_map(std::optional<std::size_t> n) override;
    Status end_map() override;
    Status begin_struct(std::string_view name, std::size_t n) override;
    Status field(std::string_view key) override;
    Status end_struct() override;

    Status unit_variant(std::string_view, std::uint32_t, std::string_view variant) override;
    Status begin_newtype_variant(std::string_view, std::uint32_t, std::string_view variant) override;
    Status end_newtype_variant() override;
    Status begin_tuple_variant(std::string_view, std::uint32_t, std::string_view variant, std::size_t n) override;
    Status end_tuple_variant() override;
    Status begin_struct_variant(std::string_view, std::uint32_t, std::string_view variant, std::size_t n) override;
    Status end_struct_variant() override;

private:
    Status enter();
    void leave() {
        if (depth_) --depth_;
    }
    void put(std::uint8_t b) { out_.push_back(static_cast<char>(b)); }
    void be(std::uint64_t v, int bytes);
    void array_header(std::size_t n);
    void map_header(std::size_t n);
    void str_header(std::size_t n);

    std::string& out_;
    MsgpackOptions opts_;
    unsigned depth_ = 0;
};

}  // namespace orv::serde
