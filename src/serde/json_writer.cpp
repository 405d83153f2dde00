#include "serde/json_writer.hpp"

#include <charconv>
#include <cmath>
#include <type_traits>

#include "serde/float_format.hpp"

namespace orv::serde {
namespace {
Error key_error() { return Error{"key must be a string"}; }
}  // namespace

void append_json_string(std::string& out, std::string_view text) {
    static const char* hex = "0123456789abcdef";
    out.push_back('"');
    std::size_t run = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        const char* esc = nullptr;
        char u[7];
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        switch (c) {
            case '"': esc = "\\\""; break;
            case '\\': esc = "\\\\"; break;
            case '\b': esc = "\\b"; break;
            case '\f': esc = "\\f"; break;
            case '\n': esc = "\\n"; break;
            case '\r': esc = "\\r"; break;
            case '\t': esc = "\\t"; break;
            default:
                u[0] = '\\'; u[1] = 'u'; u[2] = '0'; u[3] = '0';
                u[4] = hex[c >> 4]; u[5] = hex[c & 15]; u[6] = 0;
                esc = u;
        }
        out.append(text.data() + run, i - run);
        out.append(esc);
        run = i + 1;
    }
    out.append(text.data() + run, text.size() - run);
    out.push_back('"');
}

void JsonWriter::newline_indent(std::size_t depth) {
    out_.push_back('\n');
    out_.append(2 * (depth + base_depth_), ' ');
}

void JsonWriter::separate(Frame& f) {
    if (!f.first) out_.push_back(',');
    f.first = false;
    if (pretty_) newline_indent(stack_.size());
}

Status JsonWriter::pre() {
    if (stack_.empty()) return {};
    Frame& f = stack_.back();
    switch (f.kind) {
        case Kind::Seq:
            separate(f);
            return {};
        case Kind::Map:
            if (f.expect_key) {
                separate(f);
                f.expect_key = false;
                key_mode_ = true;
            } else {
                f.expect_key = true;
            }
            return {};
        case Kind::Object:
            return {};  // field() wrote the separator and the key
    }
    return {};
}

void JsonWriter::key_colon() {
    key_mode_ = false;
    out_.append(pretty_ ? ": " : ":");
}

Status JsonWriter::pre_value() {
    ORV_TRY_VOID(pre());
    if (key_mode_) return key_error();
    return {};
}

Status JsonWriter::write_null() {
    ORV_TRY_VOID(pre_value());
    out_.append("null");
    return {};
}

Status JsonWriter::write_bool(bool v) {
    ORV_TRY_VOID(pre_value());
    out_.append(v ? "true" : "false");
    return {};
}

// Numbers serve as map keys in their decimal text, quoted.
template <class I>
Status JsonWriter::write_integer(I v) {
    ORV_TRY_VOID(pre());
    char b[24];
    auto r = std::to_chars(b, b + sizeof b, v);
    if (key_mode_) out_.push_back('"');
    out_.append(b, r.ptr);
    if (key_mode_) {
        out_.push_back('"');
        key_colon();
    }
    return {};
}

template <class F>
Status JsonWriter::write_float(F v) {
    ORV_TRY_VOID(pre());
    if (!std::isfinite(v)) {
        if (key_mode_) return Error{"float key must be finite (got NaN or +/-inf)"};
        out_.append("null");
        return {};
    }
    if (key_mode_) out_.push_back('"');
    if constexpr (std::is_same_v<F, float>)
        append_f32_json(out_, v);
    else
        append_f64_json(out_, v);
    if (key_mode_) {
        out_.push_back('"');
        key_colon();
    }
    return {};
}

Status JsonWriter::write_i64(std::int64_t v) { return write_integer(v); }
Status JsonWriter::write_u64(std::uint64_t v) { return write_integer(v); }
Status JsonWriter::write_f64(double v) { return write_float(v); }

Status JsonWriter::write_u128(unsigned __int128 v) {
    if (v <= UINT64_MAX) return write_integer(static_cast<std::uint64_t>(v));
    ORV_TRY_VOID(pre());
    char b[40];
    char* end = b + sizeof b;
    char* p = end;
    for (; v != 0; v /= 10) *--p = static_cast<char>('0' + static_cast<int>(v % 10));
    if (key_mode_) out_.push_back('"');
    out_.append(p, end);
    if (key_mode_) {
        out_.push_back('"');
        key_colon();
    }
    return {};
}
Status JsonWriter::write_f32(float v) { return write_float(v); }

Status JsonWriter::write_str(std::string_view v) {
    ORV_TRY_VOID(pre());
    append_json_string(out_, v);
    if (key_mode_) key_colon();
    return {};
}

Status JsonWriter::write_bytes(std::span<const std::uint8_t> v) {
    ORV_TRY_VOID(begin_seq(v.size()));
    for (std::uint8_t b : v) ORV_TRY_VOID(write_u64(b));
    return end_seq();
}

void JsonWriter::open(char c, Kind k) {
    out_.push_back(c);
    stack_.push_back(Frame{k});
}

void JsonWriter::close(char c) {
    if (stack_.empty()) return;  // an unbalanced end writes nothing rather than corrupt state
    bool empty = stack_.back().first;
    stack_.pop_back();
    if (pretty_ && !empty) newline_indent(stack_.size());
    out_.push_back(c);
}

void JsonWriter::object_key(std::string_view key) {
    if (stack_.empty()) return;
    separate(stack_.back());
    append_json_string(out_, key);
    out_.append(pretty_ ? ": " : ":");
}

Status JsonWriter::begin_seq(std::optional<std::size_t>) {
    ORV_TRY_VOID(pre_value());
    open('[', Kind::Seq);
    return {};
}

Status JsonWriter::end_seq() {
    close(']');
    return {};
}

Status JsonWriter::begin_map(std::optional<std::size_t>) {
    ORV_TRY_VOID(pre_value());
    open('{', Kind::Map);
    return {};
}

Status JsonWriter::end_map() {
    close('}');
    return {};
}

Status JsonWriter::begin_struct(std::string_view, std::size_t) {
    ORV_TRY_VOID(pre_value());
    open('{', Kind::Object);
    return {};
}

Status JsonWriter::field(std::string_view key) {
    object_key(key);
    return {};
}

Status JsonWriter::end_struct() {
    close('}');
    return {};
}

Status JsonWriter::unit_variant(std::string_view, std::uint32_t, std::string_view variant) {
    return write_str(variant);
}

// Every variant with content is the one-member object {"Variant": content}.
Status JsonWriter::open_variant(std::string_view variant) {
    ORV_TRY_VOID(pre_value());
    open('{', Kind::Object);
    object_key(variant);
    return {};
}

Status JsonWriter::begin_newtype_variant(std::string_view, std::uint32_t, std::string_view variant) {
    return open_variant(variant);
}

Status JsonWriter::end_newtype_variant() {
    close('}');
    return {};
}

Status JsonWriter::begin_tuple_variant(std::string_view, std::uint32_t, std::string_view variant, std::size_t) {
    ORV_TRY_VOID(open_variant(variant));
    open('[', Kind::Seq);
    return {};
}

Status JsonWriter::end_tuple_variant() {
    close(']');
    close('}');
    return {};
}

Status JsonWriter::begin_struct_variant(std::string_view, std::uint32_t, std::string_view variant, std::size_t) {
    ORV_TRY_VOID(open_variant(variant));
    open('{', Kind::Object);
    return {};
}

Status JsonWriter::end_struct_variant() {
    close('}');
    close('}');
    return {};
}

}  // namespace orv::serde
