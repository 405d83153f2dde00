// JSON text sinks: compact (no whitespace) and pretty (two spaces per level, one member or
// element per line, ": " after keys, "[]"/"{}" for empty containers). Floats are written in
// their shortest round-trip layout and as null when not finite. Map keys must be texts or
// numbers (numbers become their decimal text); anything else fails with "key must be a string".
#pragma once

#include <string>
#include <vector>

#include "serde/writer.hpp"

namespace orv::serde {

// Appends `text` as a JSON string literal with the standard escapes; non-ASCII stays UTF-8.
void append_json_string(std::string& out, std::string_view text);

class JsonWriter final : public Writer {
public:
    // Appends to `out`. Pretty output starts at nesting `depth` (its indentation of inner lines).
    explicit JsonWriter(std::string& out, bool pretty = false, unsigned depth = 0)
        : out_(out), pretty_(pretty), base_depth_(depth) {}

    Status write_bool(bool v) override;
    Status write_i64(std::int64_t v) override;
    Status write_u64(std::uint64_t v) override;
    Status write_u128(unsigned __int128 v) override;
    Status write_f64(double v) override;
    Status write_f32(float v) override;
    Status write_str(std::string_view v) override;
    Status write_bytes(std::span<const std::uint8_t> v) override;
    Status write_none() override { return write_null(); }
    Status write_unit() override { return write_null(); }
    Status write_unit_struct(std::string_view) override { return write_null(); }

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
    enum class Kind : std::uint8_t { Seq, Map, Object };
    struct Frame {
        Kind kind;
        bool first = true;
        bool expect_key = true;  // maps only
    };
    Status pre();  // separators and key bookkeeping before a value
    Status pre_value();  // pre() for a value that cannot be a map key
    Status write_null();
    template <class I>
    Status write_integer(I v);
    template <class F>
    Status write_float(F v);
    void key_colon();
    void newline_indent(std::size_t depth);
    void separate(Frame& f);  // the comma before all but the first member, and its own line
    void open(char c, Kind k);
    void close(char c);
    void object_key(std::string_view key);
    Status open_variant(std::string_view variant);

    std::string& out_;
    bool pretty_;
    unsigned base_depth_;
    bool key_mode_ = false;
    std::vector<Frame> stack_;
};

// Convenience: the compact / pretty text of one value written by `fn`.
template <class Fn>
Res<std::string> to_json_text(Fn&& fn, bool pretty = false) {
    std::string out;
    JsonWriter w(out, pretty);
    Status st = fn(static_cast<Writer&>(w));
    if (!st) return std::move(st).error();
    return out;
}

}  // namespace orv::serde
