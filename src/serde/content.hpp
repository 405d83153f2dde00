// Buffered content: a whole value of any source held as a tree in document order (map pairs
// in the order met, a repeated key kept as a second pair), so that it can be read more than
// once. Untagged enums try their alternatives on it, internally and adjacently tagged enums look
// for their tag key in it, and records with a flattened member set their unknown entries aside
// in it.
//
// A `ContentReader` reads the tree back through the common reader interface. It keeps the
// flavour of the source the content came from, so a JSON document's null still reads "null" in
// messages and a YAML document's "unit value". Readers of buffered content never locate errors.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "serde/describe.hpp"

namespace orv::serde {

struct Content {
    enum class Kind : std::uint8_t {
        Bool, U8, U16, U32, U64, I8, I16, I32, I64, F32, F64, Char, Str, Bytes,
        None, Some, Unit, Newtype, Seq, Map,
    };
    Kind kind = Kind::Unit;
    bool b = false;
    std::uint64_t u = 0;
    std::int64_t i = 0;
    double f = 0;
    std::string s;               // Str, Bytes, Char (UTF-8)
    std::vector<Content> items;  // Seq: elements; Some/Newtype: the one inner value; Map: key, value, key, value...

    static Content boolean(bool v) { Content c; c.kind = Kind::Bool; c.b = v; return c; }
    static Content u64(std::uint64_t v) { Content c; c.kind = Kind::U64; c.u = v; return c; }
    static Content i64(std::int64_t v) { Content c; c.kind = Kind::I64; c.i = v; return c; }
    static Content f64(double v) { Content c; c.kind = Kind::F64; c.f = v; return c; }
    static Content str(std::string_view v) { Content c; c.kind = Kind::Str; c.s = v; return c; }
    static Content bytes(std::string_view v) { Content c; c.kind = Kind::Bytes; c.s = v; return c; }
    static Content unit() { return Content{}; }
    static Content of(Kind k) { Content c; c.kind = k; return c; }

    bool is_unsigned() const { return kind >= Kind::U8 && kind <= Kind::U64; }
    bool is_text() const { return kind == Kind::Str || kind == Kind::Bytes; }
    bool is_signed() const { return kind >= Kind::I8 && kind <= Kind::I64; }
    std::size_t map_size() const { return items.size() / 2; }

    friend bool operator==(const Content&, const Content&) = default;
};

// What a message shows for the node.
Found found_of(const Content& c);

// Reads one whole value of `r` into `out`. An enum value (a YAML tagged node) cannot be held:
// "untagged and internally tagged enums do not support enum input".
Status capture(Reader& r, Content& out);

class ContentReader final : public Reader {
public:
    ContentReader(const Content& c, Flavor f) : c_(c), flavor_(f) {}

    Flavor flavor() const override { return flavor_; }
    Status read_any(Visitor& v) override;
    Status read_bool(Visitor& v) override;
    Status read_i64(Visitor& v) override { return read_number(v); }
    Status read_u64(Visitor& v) override { return read_number(v); }
    Status read_f64(Visitor& v) override { return read_number(v); }
    Status read_str(Visitor& v) override;
    Status read_bytes(Visitor& v) override;
    Status read_option(Visitor& v) override;
    Status read_unit(Visitor& v) override;
    Status read_unit_struct(std::string_view name, Visitor& v) override;
    Status read_newtype_struct(std::string_view name, Visitor& v) override;
    Status read_seq(Visitor& v) override;
    Status read_tuple(std::size_t, Visitor& v) override { return read_seq(v); }
    Status read_tuple_struct(std::string_view, std::size_t, Visitor& v) override { return read_seq(v); }
    Status read_map(Visitor& v) override;
    Status read_struct(std::string_view name, std::span<const std::string_view> fields, Visitor& v) override;
    Status read_enum(std::string_view name, std::span<const std::string_view> variants, Visitor& v) override;
    Status read_identifier(Visitor& v) override;
    Status read_ignored() override { return {}; }

private:
    Status read_number(Visitor& v);
    Status refuse(const Visitor& v) const { return v.type_error(found_of(c_), flavor_); }

    const Content& c_;
    Flavor flavor_;
};

// Reads an internally tagged, adjacently tagged or untagged enum. Internal tagging takes the tag
// straight from the source (so text sources locate the tag's faults) and buffers the rest for
// the variant; the other taggings buffer the whole value first, then look the tag up in it (or
// try the alternatives on it in declaration order).
Status read_buffered_enum(Reader& r, const EnumDesc& d, void* obj);

// Reads a record with flattened members from a map: its own keys are read in place, the other
// text and unsigned-integer keys are set aside in document order, then each flattened record
// takes its own keys from the set-aside entries. A record that refuses unknown keys then refuses
// what is left ("unknown field `k`" / "unexpected map key").
Status read_flattened_struct(Reader& r, const StructDesc& d, void* obj);

}  // namespace orv::serde
