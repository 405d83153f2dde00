// JSON text sinks: compact (no whitespace) and pretty (two spaces per level, one member or
// element per line, ": " after keys, "[]"/"{}" for empty containers). Floats are written in
// their shortest round-trip layout and as null when not finite. Map keys must be texts or
// numbers (numbers become their decimal text); anything else fails with "key must be a string".
#pragma once

#include <string>
#include <vector>

#include "serde/writer.hpp"

namespace orv::serde {

// A text longer than this is escaped in pieces, each with room for its worst case.
inline constexpr std::size_t kJsonEscapePiece = 2048;
// The bytes of `piece` (at most kJsonEscapePiece of them) with the escapes of append_json_string,
// without quotes, written at `out`, which has room for 6 * piece.size() + 16 bytes: past them.
char* write_json_escaped(char* out, std::string_view piece);

// Appends `text` as a JSON string literal with the standard escapes; non-ASCII stays UTF-8.
// `out`: a std::string, or a buffer with its push_back, size, resize and data.
template <class Buffer>
void append_json_string(Buffer& out, std::string_view text) {
    out.push_back('"');
    for (std::size_t at = 0; at != text.size();) {
        const std::size_t n = text.size() - at < kJsonEscapePiece ? text.size() - at : kJsonEscapePiece;
        const std::size_t size = out.size();
        out.resize(size + 6 * n + 16);
        out.resize(static_cast<std::size_t>(write_json_escaped(out.data() + size, text.substr(at, n)) - out.data()));
        at += n;
    }
    out.push_back('"');
}

// Text is put together in a buffer inside the writer and handed to the caller's string in large
// pieces: tokens are copied with a bounds check each, not appended one call at a time. The
// caller's string holds the whole text as soon as each top-level value is complete (and when the
// writer goes away, whatever was written before a failure). It grows geometrically; while a
// top-level sequence whose length was announced is written, it grows at once to the size its
// rows so far promise for all of them, so that a large document is not copied from buffer to
// ever larger buffer (each copy also touching fresh pages).
class JsonWriter final : public Writer {
public:
    // Appends to `out`. Pretty output starts at nesting `depth` (its indentation of inner lines).
    explicit JsonWriter(std::string& out, bool pretty = false, unsigned depth = 0)
        : out_(out), pretty_(pretty), base_depth_(depth), start_size_(out.size()) {}
    // The same keeping only the first `keep` bytes of the text in `out`: the rest is counted and
    // dropped, for the head of a text whose whole is not wanted but whose length is.
    JsonWriter(std::string& out, bool pretty, unsigned depth, std::size_t keep)
        : out_(out), pretty_(pretty), base_depth_(depth), start_size_(out.size()), keep_(keep) {}
    ~JsonWriter() { flush(); }
    JsonWriter(const JsonWriter&) = delete;
    JsonWriter& operator=(const JsonWriter&) = delete;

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

    // The length of the text written so far, the bytes dropped past `keep` included.
    std::size_t size_written() const { return written(); }

    Status write_record(const StructDesc& d, const void* obj) override;
    Status write_value_tree(const Value& v) override;
    Status write_object_tree(const FlatMap<Value>& o) override;
    Status write_json_text(const JsonText& t) override;

private:
    // Large enough that handing it over costs little per byte, small enough to stay in the
    // first-level cache.
    static constexpr std::size_t kStage = 16 * 1024;
    // The most a single token asks room for at once (longer texts are copied in pieces).
    static constexpr std::size_t kMaxToken = 64;

    // Texts longer than this are escaped in pieces, each with room for its worst case (six
    // bytes per byte) and the sixteen bytes a copy may store past its end.
    static constexpr std::size_t kStringPiece = (kStage - 32) / 6;

    enum class Kind : std::uint8_t { Seq, Map, Object };
    struct Frame {
        Kind kind;
        bool first = true;
        bool expect_key = true;  // maps only
    };

    // The separator before a value (and its own line), and the key bookkeeping of maps.
    void pre();
    // pre() for a value that cannot be a map key: false when it stands where a key must.
    bool pre_value();
    static Error key_error();
    void separate(Frame& f);  // the comma before all but the first member, and its own line
    void colon();
    void key_colon();  // after a map key
    void newline_indent(std::size_t depth);
    void deep_newline_indent(std::size_t n);  // a line feed and n - 1 spaces, n > kIndentLine
    void open(char c, Kind k);
    void close(char c);
    void object_key(std::string_view key);
    void object_json_key(std::string_view json_key);  // a name already quoted and escaped
    Status write_record_fields(const StructDesc& d, const void* obj);
    Status write_null();
    template <class I>
    Status write_integer(I v);
    template <class F>
    Status write_float(F v);
    Status open_variant(std::string_view variant);

    char* room(std::size_t n);  // room for n <= kStage more bytes at pos_
    void put(char c);
    void put(const char* s, std::size_t n);
    void put_long(const char* s, std::size_t n);
    void put_string(std::string_view text);  // quoted, with the escapes
    void put_string_long(std::string_view text);
    void flush();  // hands the staged bytes to out_
    void hand_over(const char* s, std::size_t n);  // appends to out_ as much as it keeps
    void reserve_for(std::size_t n);  // grows out_ for n more bytes
    void value_done();  // flushes after a whole top-level value
    std::size_t written() const;

    std::string& out_;
    bool pretty_;
    unsigned base_depth_;
    bool key_mode_ = false;
    std::vector<Frame> stack_;
    std::size_t start_size_;
    std::size_t keep_ = std::string::npos;  // the most of the text `out_` gets
    std::size_t dropped_ = 0;               // bytes of the text past `keep_`
    // The top-level sequence: its announced length (0 when none), the elements begun and the
    // bytes written before it.
    std::size_t rows_ = 0;
    std::size_t rows_begun_ = 0;
    std::size_t rows_start_ = 0;
    char* pos_ = stage_;
    char stage_[kStage];
};

// Convenience: the compact / pretty text of one value written by `fn`.
template <class Fn>
Res<std::string> to_json_text(Fn&& fn, bool pretty = false) {
    std::string out;
    {
        JsonWriter w(out, pretty);
        Status st = fn(static_cast<Writer&>(w));
        if (!st) return std::move(st).error();
    }
    return out;
}

}  // namespace orv::serde
