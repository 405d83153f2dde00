/*
 * Buffers a value from any source into a Content tree and replays it as a Reader, for enums whose
 * variant can only be chosen after look-ahead and for records with flattened members. `capture`
 * drives a CaptureVisitor through `read_any`, recording each value with the width the source
 * reported. ContentReader plays a Content back to a visitor; its sequence and map accesses report
 * any elements the visitor left unread as an invalid length. Maps are stored flat in `items` as
 * key, value, key, value. Internally tagged enums take their tag straight from the source and
 * buffer only the other entries. Flattened records read known fields directly, set the others
 * aside, then give the set-aside entries to each flattened member in turn.
 */
#include "serde/content.hpp"

namespace orv::serde {

using CK = Content::Kind;
using FK = Found::Kind;

// Describes a buffered value for error texts. Every unsigned width reports as one unsigned, and
// every signed width as one signed. Char keeps its text under the Char kind, and both None and
// Some report as an option.
Found found_of(const Content& c) {
    switch (c.kind) {
        case CK::Bool: return Found::boolean(c.b);
        case CK::U8:
        case CK::U16:
        case CK::U32:
        case CK::U64: return Found::unsigned_(c.u);
        case CK::I8:
        case CK::I16:
        case CK::I32:
        case CK::I64: return Found::signed_(c.i);
        case CK::F32:
        case CK::F64: return Found::float_(c.f);
        case CK::Char: {
            Found f = Found::str(c.s);
            f.kind = FK::Char;
            return f;
        }
        case CK::Str: return Found::str(c.s);
        case CK::Bytes: return Found::of(FK::Bytes);
        case CK::None:
        case CK::Some: return Found::of(FK::Option);
        case CK::Unit: return Found::of(FK::Unit);
        case CK::Newtype: return Found::of(FK::NewtypeStruct);
        case CK::Seq: return Found::of(FK::Seq);
        case CK::Map: return Found::of(FK::Map);
    }
    // Reached only for a kind outside the cases above; such a value is described as unit.
    return Found::of(FK::Unit);
}

namespace {

// Records whatever the source offers into `out_`, replacing its previous contents. Nested values
// (elements, keys, values, and the inner value of some or newtype) are captured recursively into
// their own Content before the parent is stored.
class CaptureVisitor final : public Visitor {
public:
    explicit CaptureVisitor(Content& out) : out_(out) {}
    void expecting(std::string& out) const override { out += "any value"; }
    Status visit_bool(Flavor, bool v) override { return set(Content::boolean(v)); }
    Status visit_i64(Flavor, std::int64_t v) override { return set(Content::i64(v)); }
    Status visit_u64(Flavor, std::uint64_t v) override { return set(Content::u64(v)); }
    Status visit_f64(Flavor, double v) override { return set(Content::f64(v)); }
    // The width a source met is kept: only 8- and 64-bit unsigned keys name a member.
    Status visit_u8(Flavor, std::uint8_t v) override { return set(sized_u(CK::U8, v)); }
    Status visit_u16(Flavor, std::uint16_t v) override { return set(sized_u(CK::U16, v)); }
    Status visit_u32(Flavor, std::uint32_t v) override { return set(sized_u(CK::U32, v)); }
    Status visit_i8(Flavor, std::int8_t v) override { return set(sized_i(CK::I8, v)); }
    Status visit_i16(Flavor, std::int16_t v) override { return set(sized_i(CK::I16, v)); }
    Status visit_i32(Flavor, std::int32_t v) override { return set(sized_i(CK::I32, v)); }
    // Stored widened in the double member but tagged F32, so replay narrows it back and calls
    // `visit_f32` again. Widening to double and narrowing back returns the same float.
    Status visit_f32(Flavor, float v) override {
        Content c = Content::f64(v);
        c.kind = CK::F32;
        return set(std::move(c));
    }
    Status visit_str(Flavor, std::string_view v) override { return set(Content::str(v)); }
    // Bytes share the text member with strings under the Bytes kind. `read_any` turns them back
    // into a byte span over that text.
    Status visit_bytes(Flavor, std::span<const std::uint8_t> v) override {
        return set(Content::bytes(as_text(v)));
    }
    Status visit_unit(Flavor) override { return set(Content::unit()); }
    Status visit_none(Flavor) override { return set(Content::of(CK::None)); }
    Status visit_some(Reader& r) override { return wrap(CK::Some, r); }
    Status visit_newtype(Reader& r) override { return wrap(CK::Newtype, r); }
    // A size hint reserves at most 4096 elements up front. Longer sequences still grow one push at
    // a time.
    Status visit_seq(SeqAccess& s) override {
        Content c = Content::of(CK::Seq);
        if (auto n = s.size_hint()) c.items.reserve(std::min<std::size_t>(*n, 4096));
        for (;;) {
            Content e;
            bool got = ORV_TRY(s.next([&](Reader& r) { return capture(r, e); }));
            if (!got) break;
            c.items.push_back(std::move(e));
        }
        return set(std::move(c));
    }
    // A key and its value are pushed as two consecutive items. A map of n entries therefore holds
    // 2n items, with keys at even positions.
    Status visit_map(MapAccess& m) override {
        Content c = Content::of(CK::Map);
        for (;;) {
            Content k;
            bool got = ORV_TRY(m.next_key([&](Reader& r) { return capture(r, k); }));
            if (!got) break;
            Content v;
            ORV_TRY_VOID(m.next_value([&](Reader& r) { return capture(r, v); }));
            c.items.push_back(std::move(k));
            c.items.push_back(std::move(v));
        }
        return set(std::move(c));
    }
    // Enum access has no buffered form, so a source that offers one cannot be captured.
    Status visit_enum(EnumAccess&) override {
        return custom("untagged and internally tagged enums do not support enum input");
    }

private:
    static Content sized_u(CK k, std::uint64_t v) {
        Content c = Content::u64(v);
        c.kind = k;
        return c;
    }
    static Content sized_i(CK k, std::int64_t v) {
        Content c = Content::i64(v);
        c.kind = k;
        return c;
    }
    Status set(Content c) {
        out_ = std::move(c);
        return {};
    }
    // Some and Newtype always hold exactly one item. Readers rely on this when they take
    // `items[0]`.
    Status wrap(CK k, Reader& r) {
        Content c = Content::of(k);
        c.items.emplace_back();
        ORV_TRY_VOID(capture(r, c.items.back()));
        return set(std::move(c));
    }
    Content& out_;
};

// For example, `in_text(2, "sequence")` gives the text of two elements followed by " in sequence".
std::string in_text(std::size_t n, const char* what) { return elements_text(n) + " in " + what; }

// Walks a borrowed item vector, so the Content must outlive this access. `i_` moves on before the
// element is read, so an element that fails still counts as consumed. `taken_` counts only
// elements that were read successfully.
class ContentSeq final : public SeqAccess {
public:
    ContentSeq(const std::vector<Content>& items, Flavor f) : items_(items), f_(f) {}
    Flavor flavor() const override { return f_; }
    Res<bool> next(ReadFn elem) override {
        if (i_ >= items_.size()) return false;
        ContentReader r(items_[i_++], f_);
        ORV_TRY_VOID(elem(r));
        ++taken_;
        return true;
    }
    // The remaining count: with 5 items and 2 read, the hint is 3.
    std::optional<std::size_t> size_hint() const override { return items_.size() - i_; }
    std::size_t left() const { return items_.size() - i_; }
    std::size_t taken() const { return taken_; }

private:
    const std::vector<Content>& items_;
    std::size_t i_ = 0;
    Flavor f_;
    std::size_t taken_ = 0;
};

// `i_` indexes the next key and jumps by 2 per entry. `next_key` increments `taken_` before the
// key is read. `next_value` must follow a `next_key` that returned true; it reads the item just
// before `i_`, which is that key's value.
class ContentMap final : public MapAccess {
public:
    ContentMap(const std::vector<Content>& pairs, Flavor f) : pairs_(pairs), f_(f) {}
    Flavor flavor() const override { return f_; }
    Res<bool> next_key(ReadFn key) override {
        if (i_ >= pairs_.size()) return false;
        ContentReader r(pairs_[i_], f_);
        i_ += 2;
        ++taken_;
        ORV_TRY_VOID(key(r));
        return true;
    }
    Status next_value(ReadFn value) override {
        ContentReader r(pairs_[i_ - 1], f_);
        return value(r);
    }
    // Counts remaining entries, not items: with 6 items and `i_` at 2, two entries are left.
    std::optional<std::size_t> size_hint() const override { return (pairs_.size() - i_) / 2; }
    std::size_t left() const { return (pairs_.size() - i_) / 2; }
    std::size_t taken() const { return taken_; }

private:
    const std::vector<Content>& pairs_;
    std::size_t i_ = 0;
    Flavor f_;
    std::size_t taken_ = 0;
};

// Once the visitor returns successfully, unread elements are an error that quotes the total and
// the read count. For example, a 3-element sequence whose visitor stops after 2 fails with length
// 3 and the text for 2 elements " in sequence".
Status visit_content_seq(const Content& c, Flavor f, Visitor& v) {
    ContentSeq s(c.items, f);
    ORV_TRY_VOID(v.visit_seq(s));
    if (s.left() > 0) return invalid_length(c.items.size(), in_text(s.taken(), "sequence"));
    return {};
}

// The same check for maps, in entries: a 4-entry map read to 3 entries fails with length 4 and the
// text for 3 elements " in map".
Status visit_content_map(const Content& c, Flavor f, Visitor& v) {
    ContentMap m(c.items, f);
    ORV_TRY_VOID(v.visit_map(m));
    if (m.left() > 0) return invalid_length(c.map_size(), in_text(m.taken(), "map"));
    return {};
}

// {"Variant": content}, "Variant", or a tag and its content found elsewhere (adjacent tagging).
class ContentEnum final : public EnumAccess, public VariantAccess {
public:
    // A null `value_` means the variant arrived as a bare name with no content. Only `unit`
    // accepts that case.
    ContentEnum(const Content& tag, const Content* value, Flavor f) : tag_(tag), value_(value), f_(f) {}
    Flavor flavor() const override { return f_; }
    // The tag callback reads the variant name or index from `tag_`. The same object then serves
    // the variant's content.
    Res<VariantAccess*> variant(ReadFn tag) override {
        ContentReader r(tag_, f_);
        ORV_TRY_VOID(tag(r));
        return static_cast<VariantAccess*>(this);
    }
    // A bare name is a unit variant. Present content must itself read as unit.
    Status unit() override {
        if (!value_) return {};
        ContentReader r(*value_, f_);
        return read_unit_content(r);
    }
    Status newtype(ReadFn content) override {
        if (!value_) return invalid_type(Found::of(FK::UnitVariant), "newtype variant", f_);
        ContentReader r(*value_, f_);
        return content(r);
    }
    // Tuple content must be a buffered sequence.
    Status tuple(std::size_t, Visitor& v) override {
        if (!value_) return invalid_type(Found::of(FK::UnitVariant), "tuple variant", f_);
        if (value_->kind == CK::Seq) return visit_content_seq(*value_, f_, v);
        return invalid_type(found_of(*value_), "tuple variant", f_);
    }
    // Struct content may be named (a map) or positional (a sequence).
    Status struct_(std::string_view, std::span<const std::string_view>, Visitor& v) override {
        if (!value_) return invalid_type(Found::of(FK::UnitVariant), "struct variant", f_);
        if (value_->kind == CK::Map) return visit_content_map(*value_, f_, v);
        if (value_->kind == CK::Seq) return visit_content_seq(*value_, f_, v);
        return invalid_type(found_of(*value_), "struct variant", f_);
    }

private:
    const Content& tag_;
    const Content* value_;
    Flavor f_;
};

}  // namespace

// Buffers the reader's next value whole. The value is read through `read_any`, so the source
// decides its shape.
Status capture(Reader& r, Content& out) {
    CaptureVisitor v(out);
    return r.read_any(v);
}

// ---- ContentReader ---------------------------------------------------------------------------

Status ContentReader::read_any(Visitor& v) {
    // Replays the stored value with its recorded width, narrowing the 64-bit member back to the
    // width it came from.
    switch (c_.kind) {
        case CK::Bool: return v.visit_bool(flavor_, c_.b);
        case CK::U8: return v.visit_u8(flavor_, static_cast<std::uint8_t>(c_.u));
        case CK::U16: return v.visit_u16(flavor_, static_cast<std::uint16_t>(c_.u));
        case CK::U32: return v.visit_u32(flavor_, static_cast<std::uint32_t>(c_.u));
        case CK::U64: return v.visit_u64(flavor_, c_.u);
        case CK::I8: return v.visit_i8(flavor_, static_cast<std::int8_t>(c_.i));
        case CK::I16: return v.visit_i16(flavor_, static_cast<std::int16_t>(c_.i));
        case CK::I32: return v.visit_i32(flavor_, static_cast<std::int32_t>(c_.i));
        case CK::I64: return v.visit_i64(flavor_, c_.i);
        case CK::F32: return v.visit_f32(flavor_, static_cast<float>(c_.f));
        case CK::F64: return v.visit_f64(flavor_, c_.f);
        case CK::Char:
        case CK::Str: return v.visit_str(flavor_, c_.s);
        case CK::Bytes:
            return v.visit_bytes(flavor_, std::span(reinterpret_cast<const std::uint8_t*>(c_.s.data()), c_.s.size()));
        case CK::None: return v.visit_none(flavor_);
        case CK::Some: {
            ContentReader inner(c_.items[0], flavor_);
            return v.visit_some(inner);
        }
        case CK::Unit: return v.visit_unit(flavor_);
        case CK::Newtype: {
            ContentReader inner(c_.items[0], flavor_);
            return v.visit_newtype(inner);
        }
        case CK::Seq: return visit_content_seq(c_, flavor_, v);
        case CK::Map: return visit_content_map(c_, flavor_, v);
    }
    // Reached only for a kind outside the cases above.
    return refuse(v);
}

// Any numeric kind is replayed at its own width; the visitor decides whether that number fits.
Status ContentReader::read_number(Visitor& v) {
    if (c_.is_unsigned() || c_.is_signed() || c_.kind == CK::F32 || c_.kind == CK::F64) return read_any(v);
    return refuse(v);
}

Status ContentReader::read_bool(Visitor& v) {
    if (c_.kind == CK::Bool) return v.visit_bool(flavor_, c_.b);
    return refuse(v);
}

// Char and Str replay as text, while Bytes replays through `visit_bytes`.
Status ContentReader::read_str(Visitor& v) {
    if (c_.kind == CK::Str || c_.kind == CK::Char || c_.kind == CK::Bytes) return read_any(v);
    return refuse(v);
}

// A sequence is offered element by element through `visit_seq`, so a visitor can build bytes from
// a list of numbers.
Status ContentReader::read_bytes(Visitor& v) {
    if (c_.kind == CK::Str || c_.kind == CK::Bytes || c_.kind == CK::Seq) return read_any(v);
    return refuse(v);
}

// Both None and Unit read as absent. A recorded Some is unwrapped. Any other value counts as
// present and is offered as the content of the some, so a bare buffered value still fills an
// optional.
Status ContentReader::read_option(Visitor& v) {
    switch (c_.kind) {
        case CK::None:
        case CK::Unit: return v.visit_none(flavor_);
        case CK::Some: {
            ContentReader inner(c_.items[0], flavor_);
            return v.visit_some(inner);
        }
        default: return v.visit_some(*this);
    }
}

Status ContentReader::read_unit(Visitor& v) {
    if (c_.kind == CK::Unit) return v.visit_unit(flavor_);
    return refuse(v);
}

// An empty map or sequence counts as a unit struct. Anything else is replayed unchanged for the
// visitor to accept or refuse.
Status ContentReader::read_unit_struct(std::string_view, Visitor& v) {
    if ((c_.kind == CK::Map || c_.kind == CK::Seq) && c_.items.empty()) return v.visit_unit(flavor_);
    return read_any(v);
}

// A recorded newtype is unwrapped. Any other value is taken as the newtype's content itself.
Status ContentReader::read_newtype_struct(std::string_view, Visitor& v) {
    if (c_.kind == CK::Newtype) {
        ContentReader inner(c_.items[0], flavor_);
        return v.visit_newtype(inner);
    }
    return v.visit_newtype(*this);
}

Status ContentReader::read_seq(Visitor& v) {
    if (c_.kind == CK::Seq) return visit_content_seq(c_, flavor_, v);
    return refuse(v);
}

Status ContentReader::read_map(Visitor& v) {
    if (c_.kind == CK::Map) return visit_content_map(c_, flavor_, v);
    return refuse(v);
}

// A sequence fills fields by position and a map fills them by name.
Status ContentReader::read_struct(std::string_view, std::span<const std::string_view>, Visitor& v) {
    if (c_.kind == CK::Seq) return visit_content_seq(c_, flavor_, v);
    if (c_.kind == CK::Map) return visit_content_map(c_, flavor_, v);
    return refuse(v);
}

// A string names a variant with no content. A map must hold exactly one entry, its key as the tag
// and its value as the content: `{"A": 1}` reads variant A with content 1, while a map of 0 or 2
// entries is an invalid value.
Status ContentReader::read_enum(std::string_view, std::span<const std::string_view>, Visitor& v) {
    if (c_.kind == CK::Str) {
        ContentEnum e(c_, nullptr, flavor_);
        return v.visit_enum(e);
    }
    if (c_.kind == CK::Map) {
        if (c_.map_size() != 1) return invalid_value(Found::of(FK::Map), "map with a single key", flavor_);
        ContentEnum e(c_.items[0], &c_.items[1], flavor_);
        return v.visit_enum(e);
    }
    return invalid_type(found_of(c_), "string or map", flavor_);
}

// Other integer widths and signed keys are refused.
Status ContentReader::read_identifier(Visitor& v) {
    switch (c_.kind) {
        case CK::Str:
        case CK::Bytes:
        case CK::U8:
        case CK::U64: return read_any(v);
        default: return refuse(v);
    }
}

// ---- tagged and untagged enums ---------------------------------------------------------------

namespace {

// Resolves a buffered tag to the index of its variant in `d`.
Status variant_of(const Content& tag, Flavor f, const EnumDesc& d, std::size_t& idx) {
    ContentReader r(tag, f);
    return read_variant_identifier(r, d, idx);
}

// The whole buffered value as the content of one alternative of an untagged enum.
class UntaggedVariant final : public VariantAccess {
public:
    // `unit` accepts only a buffered unit or none. The other forms reread the same buffered value
    // as newtype, tuple or struct content.
    UntaggedVariant(const Content& c, Flavor f) : c_(c), f_(f) {}
    Flavor flavor() const override { return f_; }
    Status unit() override {
        if (c_.kind == CK::Unit || c_.kind == CK::None) return {};
        return invalid_type(found_of(c_), "unit variant", f_);
    }
    Status newtype(ReadFn content) override {
        ContentReader r(c_, f_);
        return content(r);
    }
    Status tuple(std::size_t n, Visitor& v) override { return ContentReader(c_, f_).read_tuple(n, v); }
    Status struct_(std::string_view name, std::span<const std::string_view> fields, Visitor& v) override {
        return ContentReader(c_, f_).read_struct(name, fields, v);
    }

private:
    const Content& c_;
    Flavor f_;
};

// The entries left once the tag was taken out (internal tagging).
class InternalVariant final : public VariantAccess {
public:
    // `rest` holds the entries left beside the tag: a map for a map source, or the elements after
    // the first for a sequence source. A tuple variant is always refused, since the leftovers are
    // never positional content.
    InternalVariant(const Content& rest, Flavor f) : rest_(rest), f_(f) {}
    Flavor flavor() const override { return f_; }
    Status unit() override { return {}; }  // entries beside the tag are ignored
    Status newtype(ReadFn content) override {
        ContentReader r(rest_, f_);
        return content(r);
    }
    Status tuple(std::size_t, Visitor&) override {
        return invalid_type(found_of(rest_), "tuple variant", f_);
    }
    Status struct_(std::string_view name, std::span<const std::string_view> fields, Visitor& v) override {
        return ContentReader(rest_, f_).read_struct(name, fields, v);
    }

private:
    const Content& rest_;
    Flavor f_;
};

// Only string and bytes keys can match; keys of any other kind never match.
bool key_is(const Content& k, std::string_view name) {
    return (k.kind == CK::Str || k.kind == CK::Bytes) && k.s == name;
}

// Takes the tag straight from the source (anywhere among a map's keys, or a sequence's first
// element) and buffers everything else for the variant. Faults of the tag itself (its value, a
// second tag, no tag) are raised while the source is read, so text sources locate them; the
// variant's content is read afterwards from the buffer, without a position.
class InternalTagVisitor final : public Visitor {
public:
    // `index` and `rest` are the results; `read_internal` reads them once `read_any` has returned.
    explicit InternalTagVisitor(const EnumDesc& d) : d_(d) {}
    void expecting(std::string& out) const override {
        out += "internally tagged enum ";
        out += d_.name;
    }
    // `rest` is marked as a map before any key is read, so it is an empty map when the tag is the
    // only entry. Duplicate and missing tags are reported while the source is still being read.
    Status visit_map(MapAccess& m) override {
        rest.kind = CK::Map;
        bool have_tag = false;
        for (;;) {
            Content key;
            bool more = ORV_TRY(m.next_key([&](Reader& kr) { return capture(kr, key); }));
            if (!more) break;
            if (key_is(key, d_.tag)) {
                if (have_tag) return duplicate_field(d_.tag);
                ORV_TRY_VOID(m.next_value([&](Reader& vr) { return read_variant_identifier(vr, d_, index); }));
                have_tag = true;
                continue;
            }
            Content value;
            ORV_TRY_VOID(m.next_value([&](Reader& vr) { return capture(vr, value); }));
            rest.items.push_back(std::move(key));
            rest.items.push_back(std::move(value));
        }
        if (!have_tag) return missing_field(d_.tag);
        return {};
    }
    // The first element must be the tag, so an empty sequence reports the tag as missing. The
    // remaining elements become a sequence for the variant.
    Status visit_seq(SeqAccess& s) override {
        bool got = ORV_TRY(s.next([&](Reader& e) { return read_variant_identifier(e, d_, index); }));
        if (!got) return missing_field(d_.tag);
        rest.kind = CK::Seq;
        for (;;) {
            Content item;
            bool more = ORV_TRY(s.next([&](Reader& e) { return capture(e, item); }));
            if (!more) break;
            rest.items.push_back(std::move(item));
        }
        return {};
    }

    std::size_t index = 0;
    Content rest;

private:
    const EnumDesc& d_;
};

// Only map and sequence sources have handlers here. The variant's reader receives the leftovers
// together with the source's flavor.
Status read_internal(Reader& r, const EnumDesc& d, void* obj) {
    InternalTagVisitor v(d);
    ORV_TRY_VOID(r.read_any(v));
    InternalVariant va(v.rest, r.flavor());
    return d.variants[v.index].read(va, obj, d, v.index);
}

// For a map, the tag and content keys may appear in any order and other keys are ignored. For a
// sequence, item 0 is the tag and item 1 the content: `[]` fails with length 0, `["A"]` with
// length 1. A map without a content key is accepted only when the chosen variant is a unit.
Status read_adjacent(const Content& c, Flavor f, const EnumDesc& d, void* obj) {
    const std::string expect = "adjacently tagged enum " + std::string(d.name);
    const Content* tag = nullptr;
    const Content* content = nullptr;
    if (c.kind == CK::Map) {
        for (std::size_t i = 0; i < c.items.size(); i += 2) {
            if (key_is(c.items[i], d.tag)) {
                if (tag) return duplicate_field(d.tag);
                tag = &c.items[i + 1];
            } else if (key_is(c.items[i], d.content)) {
                if (content) return duplicate_field(d.content);
                content = &c.items[i + 1];
            }
        }
        if (!tag) return missing_field(d.tag);
    } else if (c.kind == CK::Seq) {
        if (c.items.empty()) return invalid_length(0, expect);
        tag = &c.items[0];
        if (c.items.size() < 2) return invalid_length(1, expect);
        content = &c.items[1];
    } else {
        return invalid_type(found_of(c), expect, f);
    }
    std::size_t idx = 0;
    ORV_TRY_VOID(variant_of(*tag, f, d, idx));
    if (!content && d.variants[idx].kind != VariantKind::Unit) return missing_field(d.content);
    ContentEnum va(*tag, content, f);
    return d.variants[idx].read(va, obj, d, idx);
}

}  // namespace

// Internal tagging reads from the source without buffering the whole value. Every other form
// captures the whole value first, so its variant is decided from the buffer.
Status read_buffered_enum(Reader& r, const EnumDesc& d, void* obj) {
    if (d.tagging == Tagging::Internal) return read_internal(r, d, obj);
    Content c;
    ORV_TRY_VOID(capture(r, c));
    const Flavor f = r.flavor();
    switch (d.tagging) {
        case Tagging::Internal: break;  // read above, straight from the source
        case Tagging::Adjacent: return read_adjacent(c, f, d, obj);
        case Tagging::Untagged:
            // Variants are tried in declaration order, each with a fresh access over the same
            // buffer. The first success wins, and failures of the attempts are not reported; only
            // the final no-match error is.
            for (std::size_t i = 0; i < d.variants.size(); ++i) {
                UntaggedVariant va(c, f);
                if (d.variants[i].read(va, obj, d, i)) return {};
            }
            return untagged_no_match(d.name);
        case Tagging::External: {
            ContentReader cr(c, f);
            return read_enum(cr, d, obj);
        }
    }
    // Reached only through the Internal case, which has already returned above.
    return {};
}

// ---- flattened members -----------------------------------------------------------------------

namespace {

// The set-aside entries of a record: key, value, key, value..., each pair taken at most once.
struct Aside {
    // Entry i occupies `pairs[2i]` (key) and `pairs[2i + 1]` (value), with `taken[i]` as its mark,
    // so `pairs` is always twice the length of `taken`.
    std::vector<Content> pairs;
    std::vector<bool> taken;
};

// Offers a flattened struct only the untaken entries whose string or bytes key is one of its field
// names. Each entry is marked taken before its key is read, so later flattened members and the
// final unknown-key pass skip it.
class FlatStructAccess final : public MapAccess {
public:
    FlatStructAccess(Aside& a, std::span<const std::string_view> fields, Flavor f) : a_(a), fields_(fields), f_(f) {}
    Flavor flavor() const override { return f_; }
    Res<bool> next_key(ReadFn key) override {
        for (; i_ < a_.taken.size(); ++i_) {
            if (a_.taken[i_]) continue;
            const Content& k = a_.pairs[2 * i_];
            if (k.kind != CK::Str && k.kind != CK::Bytes) continue;
            bool mine = false;
            for (std::string_view fname : fields_)
                if (fname == k.s) mine = true;
            if (!mine) continue;
            a_.taken[i_] = true;
            cur_ = i_++;
            ContentReader r(k, f_);
            ORV_TRY_VOID(key(r));
            return true;
        }
        return false;
    }
    Status next_value(ReadFn value) override {
        ContentReader r(a_.pairs[2 * cur_ + 1], f_);
        return value(r);
    }

private:
    Aside& a_;
    std::span<const std::string_view> fields_;
    Flavor f_;
    std::size_t i_ = 0;
    std::size_t cur_ = 0;
};

// Offers a flattened map every untaken entry without marking any. A flattened map therefore sees
// all leftovers, and these stay unclaimed for the unknown-key pass.
class FlatMapAccess final : public MapAccess {
public:
    FlatMapAccess(const Aside& a, Flavor f) : a_(a), f_(f) {}
    Flavor flavor() const override { return f_; }
    Res<bool> next_key(ReadFn key) override {
        for (; i_ < a_.taken.size(); ++i_) {
            if (a_.taken[i_]) continue;
            cur_ = i_++;
            ContentReader r(a_.pairs[2 * cur_], f_);
            ORV_TRY_VOID(key(r));
            return true;
        }
        return false;
    }
    Status next_value(ReadFn value) override {
        ContentReader r(a_.pairs[2 * cur_ + 1], f_);
        return value(r);
    }

private:
    const Aside& a_;
    Flavor f_;
    std::size_t i_ = 0;
    std::size_t cur_ = 0;
};

// The set-aside entries as the source of one flattened member.
class FlatReader final : public Reader {
public:
    // Only map, struct, enum, option, unit and newtype reads are served; scalars and sequences
    // fail with the flatten error. `read_any` reads the entries as a map.
    FlatReader(Aside& a, Flavor f) : a_(a), f_(f) {}
    Flavor flavor() const override { return f_; }
    Status read_any(Visitor& v) override { return read_map(v); }
    Status read_bool(Visitor&) override { return refuse(); }
    Status read_i64(Visitor&) override { return refuse(); }
    Status read_u64(Visitor&) override { return refuse(); }
    Status read_f64(Visitor&) override { return refuse(); }
    Status read_str(Visitor&) override { return refuse(); }
    Status read_bytes(Visitor&) override { return refuse(); }
    // A flattened optional member is always present; its content is the set-aside entries.
    Status read_option(Visitor& v) override { return v.visit_some(*this); }
    Status read_unit(Visitor& v) override { return v.visit_unit(f_); }
    Status read_unit_struct(std::string_view, Visitor& v) override { return v.visit_unit(f_); }
    Status read_newtype_struct(std::string_view, Visitor& v) override { return v.visit_newtype(*this); }
    Status read_seq(Visitor&) override { return refuse(); }
    Status read_tuple(std::size_t, Visitor&) override { return refuse(); }
    Status read_tuple_struct(std::string_view, std::size_t, Visitor&) override { return refuse(); }
    Status read_map(Visitor& v) override {
        FlatMapAccess m(a_, f_);
        return v.visit_map(m);
    }
    Status read_struct(std::string_view, std::span<const std::string_view> fields, Visitor& v) override {
        FlatStructAccess m(a_, fields, f_);
        return v.visit_map(m);
    }
    // Picks the first untaken entry whose string key names one of `variants`, marks it taken, and
    // reads its value as the variant's content.
    Status read_enum(std::string_view name, std::span<const std::string_view> variants, Visitor& v) override {
        for (std::size_t i = 0; i < a_.taken.size(); ++i) {
            if (a_.taken[i]) continue;
            const Content& k = a_.pairs[2 * i];
            if (k.kind != CK::Str) continue;
            for (std::string_view n : variants) {
                if (n != k.s) continue;
                a_.taken[i] = true;
                ContentEnum e(k, &a_.pairs[2 * i + 1], f_);
                return v.visit_enum(e);
            }
        }
        return flattened_no_variant(name);
    }
    Status read_identifier(Visitor&) override { return refuse(); }
    // Ignoring a flattened member consumes nothing, so its entries stay available to the members
    // after it.
    Status read_ignored() override { return {}; }

private:
    static Status refuse() { return custom("can only flatten structs and maps"); }
    Aside& a_;
    Flavor f_;
};

// Sets `idx_` to the matching field, or to `fields.size()` when none matches. In that case the key
// is kept in `aside_` with the kind it arrived as. A numeric key never names a field here.
class FlatKey final : public Visitor {
public:
    FlatKey(const StructDesc& d, std::size_t& idx, Content& aside) : d_(d), idx_(idx), aside_(aside) {}
    void expecting(std::string& out) const override { out += "field identifier"; }
    Status visit_str(Flavor, std::string_view s) override {
        idx_ = d_.index_of(s);
        if (idx_ == d_.fields.size()) aside_ = Content::str(s);
        return {};
    }
    Status visit_bytes(Flavor, std::span<const std::uint8_t> b) override {
        std::string_view s = as_text(b);
        idx_ = d_.index_of(s);
        if (idx_ == d_.fields.size()) aside_ = Content::bytes(s);
        return {};
    }
    Status visit_u64(Flavor, std::uint64_t v) override {
        idx_ = d_.fields.size();
        aside_ = Content::u64(v);
        return {};
    }

private:
    const StructDesc& d_;
    std::size_t& idx_;
    Content& aside_;
};

class FlatVisitor final : public Visitor {
public:
    FlatVisitor(const StructDesc& d, void* obj) : d_(d), obj_(obj) {}
    void expecting(std::string& out) const override {
        if (d_.enum_name.empty()) {
            out += "struct ";
        } else {
            out += "struct variant ";
            out += d_.enum_name;
            out += "::";
        }
        out += d_.name;
    }
    // Reading runs in passes. First, each entry of the source is either read into its direct field
    // or captured aside. Next, non-flattened required fields are checked. Then each flattened
    // member, in declaration order, reads from the same set-aside entries; earlier members claim
    // their keys first. Last, leftovers are handled. For example, with field `a` and a flattened
    // member holding `b`, input `{a:1, b:2, c:3}` reads `a` directly, the member takes `b`, and
    // `c` is left over.
    Status visit_map(MapAccess& m) override {
        const std::size_t n = d_.fields.size();
        std::vector<bool> seen(n, false);
        Aside aside;
        for (;;) {
            // Starts at "no field", so a key that names no field goes to the aside entries.
            std::size_t idx = n;
            Content key;
            bool more = ORV_TRY(m.next_key([&](Reader& kr) {
                FlatKey k(d_, idx, key);
                return kr.read_identifier(k);
            }));
            if (!more) break;
            if (idx < n) {
                if (seen[idx]) return duplicate_field(d_.fields[idx].key);
                seen[idx] = true;
                const FieldDesc& f = d_.fields[idx];
                ORV_TRY_VOID(m.next_value([&](Reader& vr) { return f.read(vr, obj_); }));
            } else {
                Content value;
                ORV_TRY_VOID(m.next_value([&](Reader& vr) { return capture(vr, value); }));
                aside.pairs.push_back(std::move(key));
                aside.pairs.push_back(std::move(value));
                aside.taken.push_back(false);
            }
        }
        // Flattened members are never checked here, because their own readers see the aside
        // entries; fields that are not required may be absent.
        for (std::size_t i = 0; i < n; ++i)
            if (!d_.fields[i].flatten && !seen[i] && d_.fields[i].presence == Presence::Required)
                return missing_field(d_.fields[i].key);
        for (const FieldDesc& f : d_.fields) {
            if (!f.flatten) continue;
            FlatReader fr(aside, m.flavor());
            ORV_TRY_VOID(f.read(fr, obj_));
        }
        // Under Refuse, the first unclaimed entry fails the read; a string key is named in the
        // message. Otherwise unclaimed string keys go to the `skipped` hook, when one is set, and
        // other keys are dropped.
        for (std::size_t i = 0; i < aside.taken.size(); ++i) {
            if (aside.taken[i]) continue;
            const Content& k = aside.pairs[2 * i];
            if (d_.unknown == UnknownKeys::Refuse) {
                if (k.kind == CK::Str) return custom("unknown field `" + k.s + "`");
                return custom("unexpected map key");
            }
            if (d_.skipped && k.kind == CK::Str) d_.skipped(obj_, k.s);
        }
        return {};
    }

private:
    const StructDesc& d_;
    void* obj_;
};

}  // namespace

// The record is always read through `read_map`, so its fields must come from a map-shaped source.
Status read_flattened_struct(Reader& r, const StructDesc& d, void* obj) {
    FlatVisitor v(d, obj);
    return r.read_map(v);
}

}  // namespace orv::serde
