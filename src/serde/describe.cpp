/*
 * Reads and writes described records, enums and built-in values by pairing each kind of value with
 * a small `Visitor` that a `Reader` calls back with what it finds. Each visitor also writes its
 * expectation text for type errors. Records go through `StructVisitor`: named keys are resolved by
 * `FieldId`, which tries the next declared member first, and an array form is read by position.
 * Records with a flattened member, and enums that are not externally tagged, are handed to the
 * buffered-content readers. Writing announces a member count from `count_fields` before
 * `write_fields` emits the members, so both must skip exactly the same members.
 */
#include "serde/describe.hpp"

#include "base/utf8.hpp"
#include "serde/content.hpp"
#include "serde/json_writer.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

namespace orv::serde {

using K = Found::Kind;

// ---- records ---------------------------------------------------------------------------------

StructDesc::StructDesc(std::string_view n, std::initializer_list<FieldDesc> f, UnknownKeys u, bool array_form)
    : name(n), fields(f), unknown(u), accepts_array(array_form) {
    // `keys` leaves out flattened members, so it can be shorter than `fields`, and its positions
    // do not match field indices.
    keys.reserve(fields.size());
    json_keys.reserve(fields.size());
    for (const FieldDesc& fd : fields) {
        if (!fd.flatten) keys.push_back(fd.key);
        // A flattened member may write any number of entries, and a skippable one may write none,
        // so either one stops `count_fields` from taking `fields.size()` as the count.
        if (fd.flatten || fd.skip_write) writes_every_field = false;
        // `json_keys` gets one entry for every field, flattened ones included, so `json_keys[i]`
        // belongs to `fields[i]`; it holds the key written as a JSON string.
        append_json_string(json_keys.emplace_back(), fd.key);
    }
}

// Linear scan that returns `fields.size()` when nothing matches. A flattened member never matches,
// even by its own key: for fields {a, b (flattened), c}, key "b" gives 3.
std::size_t StructDesc::index_of(std::string_view key) const {
    // Length first, then bytes: no hashing, no allocation.
    const std::size_t n = fields.size();
    for (std::size_t i = 0; i < n; ++i) {
        const std::string_view k = fields[i].key;
        if (k.size() == key.size() && !fields[i].flatten && std::memcmp(k.data(), key.data(), k.size()) == 0)
            return i;
    }
    return n;
}

namespace {

// Members usually come in declaration order: the one after the last member read is tried first.
std::size_t index_after(const StructDesc& d, std::string_view key, std::size_t guess) {
    // `guess` is one past the last member read, so after the final member (or after an unknown
    // key) it is at or beyond the end and must be bounds-checked.
    if (guess < d.fields.size()) {
        const FieldDesc& f = d.fields[guess];
        if (!f.flatten && f.key == key) return guess;
    }
    return d.index_of(key);
}

// Resolves one map key to a field index, written into the caller's `idx`. An index equal to
// `fields.size()` marks a key that is not declared but is allowed, so its value gets skipped.
class FieldId final : public Visitor {
public:
    // `guess`: the member expected next; `obj`: the record, told of a text key it skips when it
    // keeps those (StructDesc::skipped).
    FieldId(const StructDesc& d, std::size_t& idx, std::size_t guess, void* obj)
        : d_(d), idx_(idx), guess_(guess), obj_(obj) {}
    void expecting(std::string& out) const override { out += "field identifier"; }
    Status visit_str(Flavor, std::string_view s) override {
        idx_ = index_after(d_, s, guess_);
        if (idx_ != d_.fields.size()) [[likely]]
            return {};
        return unknown(s);
    }
    Status visit_bytes(Flavor, std::span<const std::uint8_t> b) override {
        const std::string_view raw = as_text(b);
        // Byte keys skip the declaration-order guess and go straight to the full scan.
        idx_ = d_.index_of(raw);
        if (idx_ != d_.fields.size()) return {};
        // A key that is not UTF-8 is shown with replacement characters.
        return unknown(utf8_lossy(raw));
    }
    // A numeric key is taken as a field position, not a name. With 3 fields, key 3 is refused as
    // "field index 0 <= i < 3" only when unknown keys are refused. Unlike a text key, it is never
    // passed to `skipped`.
    Status visit_u64(Flavor f, std::uint64_t v) override {
        const std::size_t n = d_.fields.size();
        if (v < n) {
            idx_ = static_cast<std::size_t>(v);
            return {};
        }
        if (d_.unknown == UnknownKeys::Refuse)
            return invalid_value(Found::unsigned_(v), "field index 0 <= i < " + std::to_string(n), f);
        idx_ = n;
        return {};
    }

private:
    // A text key the record does not declare: refused, or skipped (and kept where the record
    // keeps what it skips).
    [[gnu::noinline]] Status unknown(std::string_view key) const {
        // The message lists `keys`, so flattened members are not offered as suggestions.
        if (d_.unknown == UnknownKeys::Refuse) return unknown_field(key, d_.keys);
        if (d_.skipped) d_.skipped(obj_, key);
        return {};
    }

    const StructDesc& d_;
    std::size_t& idx_;
    std::size_t guess_;
    void* obj_;
};

// What a record reader calls itself in messages: "struct Name" or "struct variant Enum::Variant".
struct StructExpect {
    std::string_view name;
    std::string_view enum_name;  // empty for plain records
    void append(std::string& out) const {
        if (enum_name.empty()) {
            out += "struct ";
            out += name;
        } else {
            out += "struct variant ";
            out += enum_name;
            out += "::";
            out += name;
        }
    }
};

// Reads a record either as a map of named members or, where the description allows it, as a
// positional array. Each value goes through its `FieldDesc::read` into `obj`.
class StructVisitor final : public Visitor {
public:
    StructVisitor(const StructDesc& d, void* obj, StructExpect expect) : d_(d), obj_(obj), expect_(expect) {}
    void expecting(std::string& out) const override { expect_.append(out); }

    Status visit_map(MapAccess& m) override {
        // `read_struct` sends flattened records to the buffered reader before this visitor exists,
        // but `read_struct_content` builds this visitor without that check.
        const std::size_t n = d_.fields.size();
        for (const FieldDesc& f : d_.fields)
            if (f.flatten) return custom("flattened members are read from buffered content");
        // Seen members: one word for the usual record, a vector beyond 64 members.
        std::uint64_t seen_small = 0;
        // The vector stays empty unless there are more than 64 members: 10 members use bits 0..9
        // of `seen_small`, while 70 members use a 70-entry vector.
        std::vector<bool> seen_big(n > 64 ? n : 0, false);
        auto seen = [&](std::size_t i) { return n <= 64 ? ((seen_small >> i) & 1) != 0 : static_cast<bool>(seen_big[i]); };
        auto mark = [&](std::size_t i) {
            if (n <= 64)
                seen_small |= std::uint64_t{1} << i;
            else
                seen_big[i] = true;
        };
        // Where the last of a repeated member counts, the members that failed, in document
        // order, until a later one of the same name replaces them.
        const bool last_counts = m.last_counts();
        std::vector<std::pair<std::size_t, Error>> failed;
        std::size_t guess = 0;
        for (;;) {
            // `n` is the "not a declared member" mark that `FieldId` leaves for skipped keys.
            std::size_t idx = n;
            bool more = ORV_TRY(m.next_key([&](Reader& kr) {
                FieldId id(d_, idx, guess, obj_);
                return kr.read_identifier(id);
            }));
            if (!more) break;
            // After member 2 the guess is member 3. After an unknown key `idx` is `n`, so the
            // guess lands out of range and the next key falls back to the full scan.
            guess = idx + 1;
            if (idx < n) {
                const FieldDesc& f = d_.fields[idx];
                // A repeat is refused unless the map says the last occurrence counts and the
                // member can be reset. Then the failures recorded for this member are dropped, and
                // the member is reset before its value is read again.
                if (seen(idx)) {
                    if (!last_counts || !f.reset) return duplicate_field(f.key);
                    std::erase_if(failed, [&](const auto& x) { return x.first == idx; });
                    f.reset(obj_);
                }
                // The member is marked before its value is read, so a member whose value failed is
                // never also reported as missing.
                mark(idx);
                Status st = m.next_value([&](Reader& vr) { return f.read(vr, obj_); });
                if (!st) {
                    // When the last occurrence counts, a failed value does not stop the read: the
                    // map passes over the rest of that value, the error is kept, and a later
                    // occurrence of the same member may clear it.
                    if (!last_counts) return st;
                    Error e = std::move(st).error();
                    ORV_TRY_VOID(m.pass_over_failed(e));
                    failed.emplace_back(idx, std::move(e));
                }
            } else {
                ORV_TRY_VOID(m.next_value([](Reader& vr) { return vr.read_ignored(); }));
            }
        }
        // The earliest failure that no later occurrence replaced is reported ahead of any missing
        // member.
        if (!failed.empty()) return std::move(failed.front().second);
        // Only `Required` members are checked here; members with any other presence may be absent
        // from the map.
        for (std::size_t i = 0; i < n; ++i)
            if (!seen(i) && d_.fields[i].presence == Presence::Required) return missing_field(d_.fields[i].key);
        return {};
    }

    // Positions below `n` must be present unless the member is `Defaulted`. With `array_tail`,
    // later members are read while elements remain. Example: 5 fields, `array_fields` 3, tail on:
    // for [a, b, c, d], d fills field 3, and the sequence ending at field 4 stops the loop.
    Status visit_seq(SeqAccess& s) override {
        if (!d_.accepts_array) return Visitor::visit_seq(s);
        const std::size_t n = std::min(d_.fields.size(), d_.array_fields);
        const std::size_t last = d_.array_tail ? d_.fields.size() : n;
        for (std::size_t i = 0; i < last; ++i) {
            const FieldDesc& f = d_.fields[i];
            bool got = ORV_TRY(s.next([&](Reader& er) { return f.read(er, obj_); }));
            if (!got && i >= n) break;  // the optional tail ended
            if (!got && f.presence != Presence::Defaulted) {
                std::string e;
                expect_.append(e);
                // The expectation reads, for example, "struct P with " followed by
                // `elements_text(3)`.
                return invalid_length(i, e + " with " + elements_text(n));
            }
        }
        return {};
    }

private:
    const StructDesc& d_;
    void* obj_;
    StructExpect expect_;
};

// Checks that a record can be written in the positional form. Because `write_fields` omits members
// that are skipped, a written member after a skipped one would land at the skipped one's position.
// Example: with a, b, c where only b is skipped, the message is "member `b` is left out before
// member `c`". Trailing skipped members are accepted.
Status check_positional(const StructDesc& d, const void* obj) {
    auto refuse = [&](const std::string& why) {
        return custom("cannot write struct " + std::string(d.name) + " in the positional form: " + why);
    };
    if (!d.accepts_array) return refuse("it is only read from named members");
    const FieldDesc* left_out = nullptr;
    for (const FieldDesc& f : d.fields) {
        if (f.flatten) return refuse("it has a flattened member");
        if (f.skip_write && f.skip_write(obj)) {
            if (!left_out) left_out = &f;
            continue;
        }
        if (left_out)
            return refuse("member `" + std::string(left_out->key) + "` is left out before member `" +
                          std::string(f.key) + "`");
    }
    return {};
}

}  // namespace

namespace detail {

// A flattened member writes its record's fields at this same level, with no key of its own, by
// recursing with that member's description and inner object.
Status write_fields(Writer& w, const StructDesc& d, const void* obj) {
    if (w.positional()) ORV_TRY_VOID(check_positional(d, obj));
    for (const FieldDesc& f : d.fields) {
        if (f.skip_write && f.skip_write(obj)) continue;
        if (f.flatten) {
            ORV_TRY_VOID(write_fields(w, *f.flat_desc(), f.flat_inner(obj)));
            continue;
        }
        ORV_TRY_VOID(w.field(f.key));
        ORV_TRY_VOID(f.write(w, obj));
    }
    return {};
}

// Must produce the count of what `write_fields` emits, with the same skip test and the same
// recursion into flattened members. So `skip_write` must answer alike on both calls.
std::size_t count_fields(const StructDesc& d, const void* obj) {
    if (d.writes_every_field) return d.fields.size();
    std::size_t n = 0;
    for (const FieldDesc& f : d.fields) {
        if (f.skip_write && f.skip_write(obj)) continue;
        n += f.flatten ? count_fields(*f.flat_desc(), f.flat_inner(obj)) : 1;
    }
    return n;
}

}  // namespace detail

Status read_struct(Reader& r, const StructDesc& d, void* obj) {
    // A flattened member takes keys the record does not know, so the record is buffered first.
    for (const FieldDesc& f : d.fields)
        if (f.flatten) return read_flattened_struct(r, d, obj);
    // Inside an enum variant the expectation becomes "struct variant Enum::Name"; `enum_name` is
    // empty for a plain record.
    StructVisitor v(d, obj, StructExpect{d.name, d.enum_name});
    return r.read_struct(d.name, d.keys, v);
}

Status write_struct(Writer& w, const StructDesc& d, const void* obj) { return w.write_record(d, obj); }

Status Writer::write_record(const StructDesc& d, const void* obj) {
    // The writer is told the member count before any member is written.
    ORV_TRY_VOID(begin_struct(d.name, detail::count_fields(d, obj)));
    ORV_TRY_VOID(detail::write_fields(*this, d, obj));
    return end_struct();
}

// ---- enums -----------------------------------------------------------------------------------

EnumDesc::EnumDesc(std::string_view n, std::size_t (*idx)(const void*), std::initializer_list<VariantDesc> v,
                   Tagging t, std::string_view tag_key, std::string_view content_key)
    : name(n), variants(v), tagging(t), tag(tag_key), content(content_key), index_of(idx) {
    // `names[i]` is the name of `variants[i]`; identifier lookups and error messages rely on that
    // pairing.
    names.reserve(variants.size());
    for (const VariantDesc& vd : variants) names.push_back(vd.name);
}

namespace {

// Resolves a variant by name, by UTF-8 bytes, or by numeric index, storing the position in the
// caller's `idx`.
class VariantId final : public Visitor {
public:
    VariantId(const EnumDesc& d, std::size_t& idx) : d_(d), idx_(idx) {}
    void expecting(std::string& out) const override { out += "variant identifier"; }
    Status visit_str(Flavor, std::string_view s) override {
        idx_ = ORV_TRY(variant_named(d_, s));
        return {};
    }
    Status visit_bytes(Flavor f, std::span<const std::uint8_t> b) override {
        const std::string_view raw = as_text(b);
        // Bytes that are valid UTF-8 go through the name lookup; other bytes can only be reported,
        // and are shown with replacement characters.
        if (is_utf8(raw)) return visit_str(f, raw);
        return unknown_variant(utf8_lossy(raw), d_.names);
    }
    // With 3 variants, index 5 is refused as "variant index 0 <= i < 3".
    Status visit_u64(Flavor f, std::uint64_t v) override {
        if (v < d_.variants.size()) {
            idx_ = static_cast<std::size_t>(v);
            return {};
        }
        return invalid_value(Found::unsigned_(v), "variant index 0 <= i < " + std::to_string(d_.variants.size()), f);
    }

private:
    const EnumDesc& d_;
    std::size_t& idx_;
};

class EnumVisitor final : public Visitor {
public:
    EnumVisitor(const EnumDesc& d, void* obj) : d_(d), obj_(obj) {}
    void expecting(std::string& out) const override {
        out += "enum ";
        out += d_.name;
    }
    // `variant` reads the tag through the closure and returns access to the content. The chosen
    // variant's own `read` then decides whether that content is unit, newtype, tuple or struct.
    Status visit_enum(EnumAccess& e) override {
        std::size_t idx = 0;
        VariantAccess* va = ORV_TRY(e.variant([&](Reader& tr) { return read_variant_identifier(tr, d_, idx); }));
        return d_.variants[idx].read(*va, obj_, d_, idx);
    }

private:
    const EnumDesc& d_;
    void* obj_;
};

// Exactly n values; `length` is the expectation of a sequence that ends early ("tuple variant
// E::V with 2 elements" where the value is expected as "tuple variant E::V").
class TupleContent final : public Visitor {
public:
    TupleContent(std::string expect, std::string length, std::size_t n, FnRef<Status(std::size_t, Reader&)> elem)
        : expect_(std::move(expect)), length_(std::move(length)), n_(n), elem_(elem) {}
    void expecting(std::string& out) const override { out += expect_; }
    Status visit_seq(SeqAccess& s) override {
        for (std::size_t i = 0; i < n_; ++i) {
            bool got = ORV_TRY(s.next([&](Reader& r) { return elem_(i, r); }));
            if (!got) return invalid_length(i, length_);
        }
        return {};
    }

private:
    std::string expect_;
    std::string length_;
    std::size_t n_;
    FnRef<Status(std::size_t, Reader&)> elem_;
};

}  // namespace

namespace detail {

// Builds both messages for variant `Shape::Pair` with n = 2: the value is expected as "tuple
// variant Shape::Pair", and an early end reports "tuple variant Shape::Pair with " followed by
// `elements_text(2)`.
Status read_tuple_content(VariantAccess& va, const EnumDesc& e, std::size_t index, std::size_t n,
                          FnRef<Status(std::size_t, Reader&)> elem) {
    std::string expect = "tuple variant " + std::string(e.name) + "::" + std::string(e.names[index]);
    std::string length = expect + " with " + elements_text(n);
    TupleContent v(std::move(expect), std::move(length), n, elem);
    return va.tuple(n, v);
}

Status read_struct_content(VariantAccess& va, const EnumDesc& e, std::size_t index, const StructDesc& d, void* obj) {
    // The message names the variant ("struct variant Enum::Variant"), while `struct_` is given the
    // record's own name and keys.
    StructVisitor v(d, obj, StructExpect{e.names[index], e.name});
    return va.struct_(d.name, d.keys, v);
}

}  // namespace detail

// If two variants share a name, the first one wins. No match yields an error listing every name.
Res<std::size_t> variant_named(const EnumDesc& d, std::string_view name) {
    for (std::size_t i = 0; i < d.names.size(); ++i)
        if (d.names[i] == name) return i;
    return unknown_variant(name, d.names);
}

Status read_enum(Reader& r, const EnumDesc& d, void* obj) {
    // The tag of these taggings may stand anywhere in the value, so the value is buffered first.
    if (d.tagging != Tagging::External) return read_buffered_enum(r, d, obj);
    EnumVisitor v(d, obj);
    return r.read_enum(d.name, d.names, v);
}

Status write_enum(Writer& w, const EnumDesc& d, const void* obj) {
    // `index_of` reports which variant `obj` holds; an index past the end means it holds none.
    const std::size_t idx = d.index_of(obj);
    if (idx >= d.variants.size()) return custom("enum " + std::string(d.name) + " holds no variant");
    const VariantDesc& v = d.variants[idx];
    const auto index = static_cast<std::uint32_t>(idx);
    // Uses the variant's own count of written members when it has one; otherwise every field of
    // the variant's record is counted.
    auto members = [&]() -> std::size_t { return v.written_fields ? v.written_fields(obj) : v.fields()->fields.size(); };
    switch (d.tagging) {
        case Tagging::External:
            switch (v.kind) {
                case VariantKind::Unit: return w.unit_variant(d.name, index, v.name);
                case VariantKind::Newtype:
                    ORV_TRY_VOID(w.begin_newtype_variant(d.name, index, v.name));
                    ORV_TRY_VOID(v.write_content(w, obj));
                    return w.end_newtype_variant();
                case VariantKind::Tuple:
                    ORV_TRY_VOID(w.begin_tuple_variant(d.name, index, v.name, v.arity));
                    ORV_TRY_VOID(v.write_content(w, obj));
                    return w.end_tuple_variant();
                case VariantKind::Struct:
                    ORV_TRY_VOID(w.begin_struct_variant(d.name, index, v.name, members()));
                    ORV_TRY_VOID(v.write_content(w, obj));
                    return w.end_struct_variant();
            }
            break;
        case Tagging::Internal:
            // The tag first, then the content's own members (unit: the tag alone).
            if (v.kind == VariantKind::Unit) {
                ORV_TRY_VOID(w.begin_struct(d.name, 1));
                ORV_TRY_VOID(w.field(d.tag));
                ORV_TRY_VOID(w.write_str(v.name));
                return w.end_struct();
            }
            // A struct variant, or a newtype variant holding a record: the record's members
            // stand beside the tag, as they are read.
            if (v.kind == VariantKind::Struct || v.write_members) {
                ORV_TRY_VOID(w.begin_struct(d.name, 1 + members()));
                ORV_TRY_VOID(w.field(d.tag));
                ORV_TRY_VOID(w.write_str(v.name));
                ORV_TRY_VOID(v.kind == VariantKind::Struct ? v.write_content(w, obj) : v.write_members(w, obj));
                return w.end_struct();
            }
            return custom("cannot serialize tagged newtype variant " + std::string(d.name) + "::" +
                          std::string(v.name) + " containing a non-record value");
        // Writes {tag: name, content: value}, or only the tag for a unit variant. The content is
        // written by the untagged branch below, which then closes the two-entry struct.
        case Tagging::Adjacent:
            if (v.kind == VariantKind::Unit) {
                ORV_TRY_VOID(w.begin_struct(d.name, 1));
                ORV_TRY_VOID(w.field(d.tag));
                ORV_TRY_VOID(w.write_str(v.name));
                return w.end_struct();
            }
            ORV_TRY_VOID(w.begin_struct(d.name, 2));
            ORV_TRY_VOID(w.field(d.tag));
            ORV_TRY_VOID(w.write_str(v.name));
            ORV_TRY_VOID(w.field(d.content));
            [[fallthrough]];
        // Untagged output is the content alone, so the variant name is not written, and a unit
        // variant becomes a unit value.
        case Tagging::Untagged: {
            switch (v.kind) {
                case VariantKind::Unit: ORV_TRY_VOID(w.write_unit()); break;
                case VariantKind::Newtype: ORV_TRY_VOID(v.write_content(w, obj)); break;
                case VariantKind::Tuple:
                    ORV_TRY_VOID(w.begin_tuple(v.arity));
                    ORV_TRY_VOID(v.write_content(w, obj));
                    ORV_TRY_VOID(w.end_tuple());
                    break;
                case VariantKind::Struct:
                    ORV_TRY_VOID(w.begin_struct(v.name, members()));
                    ORV_TRY_VOID(v.write_content(w, obj));
                    ORV_TRY_VOID(w.end_struct());
                    break;
            }
            if (d.tagging == Tagging::Adjacent) return w.end_struct();
            return {};
        }
    }
    // Reached only when the externally tagged switch matches none of its cases.
    return {};
}

// ---- built-in value kinds --------------------------------------------------------------------

namespace {

// `min` is signed and `max` unsigned, so that both i64 and u64 limits fit in one range.
struct IntRange {
    const char* name;
    bool is_signed;
    std::int64_t min;
    std::uint64_t max;
};

// The `switch` covers every `IntKind`; the return after it is only a fallback for a value outside
// the enumeration.
IntRange range_of(IntKind k) {
    switch (k) {
        case IntKind::U8: return {"u8", false, 0, 255};
        case IntKind::U16: return {"u16", false, 0, 65535};
        case IntKind::U32: return {"u32", false, 0, 4294967295u};
        case IntKind::U64: return {"u64", false, 0, UINT64_MAX};
        case IntKind::Usize: return {"usize", false, 0, UINT64_MAX};
        case IntKind::I8: return {"i8", true, -128, 127};
        case IntKind::I16: return {"i16", true, -32768, 32767};
        case IntKind::I32: return {"i32", true, INT32_MIN, INT32_MAX};
        case IntKind::I64: return {"i64", true, INT64_MIN, INT64_MAX};
    }
    return {"i64", true, INT64_MIN, INT64_MAX};
}

class IntVisitor final : public Visitor {
public:
    IntVisitor(IntKind k, void* out) : k_(k), r_(range_of(k)), out_(out) {}
    void expecting(std::string& out) const override { out += r_.name; }
    Status visit_u64(Flavor f, std::uint64_t v) override {
        // An unsigned value is never below `min`, so only `max` is tested. For a signed kind,
        // `max` is at most INT64_MAX, so the signed copy passed to `store` cannot wrap.
        if (v > r_.max) return value_error(Found::unsigned_(v), f);
        store(static_cast<std::int64_t>(v), v);
        return {};
    }
    Status visit_i64(Flavor f, std::int64_t v) override {
        // Negative values are checked against `min` and non-negative ones against `max`. So -1
        // fails for u8 (min 0), and 200 fails for i8 (max 127). For signed kinds the unsigned copy
        // is unused.
        if (v < r_.min || (v >= 0 && static_cast<std::uint64_t>(v) > r_.max)) return value_error(Found::signed_(v), f);
        store(v, static_cast<std::uint64_t>(v));
        return {};
    }

private:
    // `out_` must point at the integer type that matches `k_`; `usize` is stored as a 64-bit
    // unsigned value.
    void store(std::int64_t s, std::uint64_t u) {
        switch (k_) {
            case IntKind::U8: *static_cast<std::uint8_t*>(out_) = static_cast<std::uint8_t>(u); break;
            case IntKind::U16: *static_cast<std::uint16_t*>(out_) = static_cast<std::uint16_t>(u); break;
            case IntKind::U32: *static_cast<std::uint32_t*>(out_) = static_cast<std::uint32_t>(u); break;
            case IntKind::U64:
            case IntKind::Usize: *static_cast<std::uint64_t*>(out_) = u; break;
            case IntKind::I8: *static_cast<std::int8_t*>(out_) = static_cast<std::int8_t>(s); break;
            case IntKind::I16: *static_cast<std::int16_t*>(out_) = static_cast<std::int16_t>(s); break;
            case IntKind::I32: *static_cast<std::int32_t*>(out_) = static_cast<std::int32_t>(s); break;
            case IntKind::I64: *static_cast<std::int64_t*>(out_) = s; break;
        }
    }
    IntKind k_;
    IntRange r_;
    void* out_;
};

// Integers are converted with `static_cast`, so precision can be lost for large values, and
// `float` narrows doubles. When `null_is_nan` is set, both unit and none become a quiet NaN;
// otherwise the base visitor handles them.
template <class F>
class FloatVisitor final : public Visitor {
public:
    explicit FloatVisitor(F& out, bool null_is_nan = false) : out_(out), null_is_nan_(null_is_nan) {}
    void expecting(std::string& out) const override { out += sizeof(F) == 8 ? "f64" : "f32"; }
    Status visit_unit(Flavor f) override {
        if (!null_is_nan_) return Visitor::visit_unit(f);
        out_ = std::numeric_limits<F>::quiet_NaN();
        return {};
    }
    Status visit_none(Flavor f) override {
        if (!null_is_nan_) return Visitor::visit_none(f);
        out_ = std::numeric_limits<F>::quiet_NaN();
        return {};
    }
    Status visit_f64(Flavor, double v) override {
        out_ = static_cast<F>(v);
        return {};
    }
    Status visit_u64(Flavor, std::uint64_t v) override {
        out_ = static_cast<F>(v);
        return {};
    }
    Status visit_i64(Flavor, std::int64_t v) override {
        out_ = static_cast<F>(v);
        return {};
    }

private:
    F& out_;
    bool null_is_nan_;
};

// Either form of a map whose keys are no texts.
class MapOrEntries final : public Visitor {
public:
    MapOrEntries(FnRef<Status(Reader&)> key, FnRef<Status(Reader&)> value)
        : key_(key), value_(value) {}
    void expecting(std::string& out) const override { out += "a map or a list of [key, value] pairs"; }
    Status visit_map(MapAccess& m) override {
        for (;;) {
            if (!ORV_TRY(m.next_key(key_))) return {};
            ORV_TRY_VOID(m.next_value(value_));
        }
    }
    Status visit_seq(SeqAccess& s) override {
        for (;;) {
            bool more = ORV_TRY(s.next([&](Reader& e) {
                return read_tuple_elements(e, 2, [&](std::size_t i, Reader& x) {
                    return i == 0 ? key_(x) : value_(x);
                });
            }));
            if (!more) return {};
        }
    }

private:
    FnRef<Status(Reader&)> key_;
    FnRef<Status(Reader&)> value_;
};

class BoolVisitor final : public Visitor {
public:
    explicit BoolVisitor(bool& out) : out_(out) {}
    void expecting(std::string& out) const override { out += "a boolean"; }
    Status visit_bool(Flavor, bool v) override {
        out_ = v;
        return {};
    }

private:
    bool& out_;
};

class StringVisitor final : public Visitor {
public:
    explicit StringVisitor(std::string& out) : out_(out) {}
    void expecting(std::string& out) const override { out += "a string"; }
    Status visit_str(Flavor, std::string_view v) override {
        out_.assign(v);
        return {};
    }
    // Bytes that spell UTF-8 text are that text (a MessagePack binary, also once buffered).
    Status visit_bytes(Flavor f, std::span<const std::uint8_t> v) override {
        const std::string_view raw = as_text(v);
        // Bytes that are not UTF-8 are refused as a bytes value, not as the wrong kind of value.
        if (!is_utf8(raw)) return value_error(Found::of(Found::Kind::Bytes), f);
        out_.assign(raw);
        return {};
    }

private:
    std::string& out_;
};

// Absent values, none or unit, call the function with nullptr; a present value passes its inner
// reader.
class OptionVisitor final : public Visitor {
public:
    explicit OptionVisitor(FnRef<Status(Reader*)> fn) : fn_(fn) {}
    void expecting(std::string& out) const override { out += "option"; }
    Status visit_none(Flavor) override { return fn_(nullptr); }
    Status visit_unit(Flavor) override { return fn_(nullptr); }
    Status visit_some(Reader& r) override { return fn_(&r); }

private:
    FnRef<Status(Reader*)> fn_;
};

class SeqVisitor final : public Visitor {
public:
    explicit SeqVisitor(FnRef<Status(Reader&)> elem) : elem_(elem) {}
    void expecting(std::string& out) const override { out += "a sequence"; }
    // Reads until the sequence reports no more elements; the first element that fails ends the
    // whole read.
    Status visit_seq(SeqAccess& s) override {
        for (;;) {
            bool got = ORV_TRY(s.next(elem_));
            if (!got) return {};
        }
    }

private:
    FnRef<Status(Reader&)> elem_;
};

class MapVisitor final : public Visitor {
public:
    MapVisitor(FnRef<Status(Reader&)> key, FnRef<Status(Reader&)> value) : key_(key), value_(value) {}
    void expecting(std::string& out) const override { out += "a map"; }
    // Keys and values alternate; the first failure of either ends the read.
    Status visit_map(MapAccess& m) override {
        for (;;) {
            bool got = ORV_TRY(m.next_key(key_));
            if (!got) return {};
            ORV_TRY_VOID(m.next_value(value_));
        }
    }

private:
    FnRef<Status(Reader&)> key_;
    FnRef<Status(Reader&)> value_;
};

// Only a unit value is accepted; any other kind goes to the base visitor's handling.
class UnitStructVisitor final : public Visitor {
public:
    explicit UnitStructVisitor(std::string_view name) : name_(name) {}
    void expecting(std::string& out) const override {
        out += "unit struct ";
        out += name_;
    }
    Status visit_unit(Flavor) override { return {}; }

private:
    std::string_view name_;
};

}  // namespace

Status read_integer(Reader& r, IntKind kind, void* out) {
    IntVisitor v(kind, out);
    // Signed kinds ask the reader for an i64 and unsigned kinds for a u64, but the visitor accepts
    // either form and range-checks both.
    if (range_of(kind).is_signed) return r.read_i64(v);
    return r.read_u64(v);
}

Status read_f64(Reader& r, double& out) {
    FloatVisitor<double> v(out);
    return r.read_f64(v);
}

Status read_map_or_entries(Reader& r, FnRef<Status(Reader&)> key, FnRef<Status(Reader&)> value) {
    MapOrEntries v(key, value);
    return r.read_any(v);
}

Status read_f64_or_null(Reader& r, double& out) {
    FloatVisitor<double> v(out, true);
    // Read with `read_any` so the source's own value kind decides the visit, which lets a null
    // arrive as unit or none and become NaN.
    return r.read_any(v);
}

Status read_f32(Reader& r, float& out) {
    FloatVisitor<float> v(out);
    // Read as a double and then narrowed to `float` by the visitor.
    return r.read_f64(v);
}

Status read_bool(Reader& r, bool& out) {
    BoolVisitor v(out);
    return r.read_bool(v);
}

Status read_string(Reader& r, std::string& out) {
    StringVisitor v(out);
    return r.read_str(v);
}

Status read_usize(Reader& r, std::uint64_t& out) { return read_integer(r, IntKind::Usize, &out); }

Status read_option(Reader& r, FnRef<Status(Reader*)> some_or_none) {
    OptionVisitor v(some_or_none);
    return r.read_option(v);
}

// The third parameter is not used.
Status read_seq_elements(Reader& r, FnRef<Status(Reader&)> elem, std::size_t*) {
    SeqVisitor v(elem);
    return r.read_seq(v);
}

Status read_map_entries(Reader& r, FnRef<Status(Reader&)> key, FnRef<Status(Reader&)> value) {
    MapVisitor v(key, value);
    return r.read_map(v);
}

Status read_tuple_elements(Reader& r, std::size_t n, FnRef<Status(std::size_t, Reader&)> elem) {
    std::string expect = "a tuple of size " + std::to_string(n);
    // The same text, for example "a tuple of size 2", serves both as the expectation and as the
    // early-end message.
    TupleContent v(expect, expect, n, elem);
    return r.read_tuple(n, v);
}

// Accepts the newtype form, or a sequence whose first element is the value; an empty sequence
// fails at index 0 with "tuple struct Name with 1 element".
Status read_newtype_record(Reader& r, std::string_view name, FnRef<Status(Reader&)> inner) {
    class V final : public Visitor {
    public:
        V(std::string_view name, FnRef<Status(Reader&)> inner) : name_(name), inner_(inner) {}
        void expecting(std::string& out) const override {
            out += "tuple struct ";
            out += name_;
        }
        Status visit_newtype(Reader& r) override { return inner_(r); }
        Status visit_seq(SeqAccess& s) override {
            bool got = ORV_TRY(s.next([&](Reader& e) { return inner_(e); }));
            if (!got) return invalid_length(0, "tuple struct " + std::string(name_) + " with 1 element");
            return {};
        }

    private:
        std::string_view name_;
        FnRef<Status(Reader&)> inner_;
    } v(name, inner);
    return r.read_newtype_struct(name, v);
}

Status read_tuple_struct(Reader& r, std::string_view name, std::size_t n, FnRef<Status(std::size_t, Reader&)> elem) {
    class V final : public Visitor {
    public:
        V(std::string_view name, std::size_t n, FnRef<Status(std::size_t, Reader&)> elem)
            : name_(name), n_(n), elem_(elem) {}
        void expecting(std::string& out) const override {
            out += "tuple struct ";
            out += name_;
        }
        // Asks for exactly `n_` elements; a shorter sequence fails at the first missing position,
        // counted from 0.
        Status visit_seq(SeqAccess& s) override {
            for (std::size_t i = 0; i < n_; ++i) {
                bool got = ORV_TRY(s.next([&](Reader& r) { return elem_(i, r); }));
                if (!got)
                    return invalid_length(i, "tuple struct " + std::string(name_) + " with " + elements_text(n_));
            }
            return {};
        }

    private:
        std::string_view name_;
        std::size_t n_;
        FnRef<Status(std::size_t, Reader&)> elem_;
    } v(name, n, elem);
    return r.read_tuple_struct(name, n, v);
}

Status read_unit_struct(Reader& r, std::string_view name) {
    UnitStructVisitor v(name);
    return r.read_unit_struct(name, v);
}

// Shared by `EnumVisitor` and the buffered enum reader to resolve a tag to a variant index.
Status read_variant_identifier(Reader& r, const EnumDesc& d, std::size_t& idx) {
    VariantId id(d, idx);
    return r.read_identifier(id);
}

}  // namespace orv::serde
