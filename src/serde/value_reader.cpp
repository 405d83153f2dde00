/*
 * Serves an already parsed Value tree to the generic reader interface, and builds one through the
 * generic writer interface. ValueReader dispatches on the variant: arrays and objects are walked
 * through ArraySeq and ObjectMap, which make a fresh ValueReader per element and a KeyReader per
 * key. Enums arrive either as a bare text (a unit variant) or as a one-member object, and
 * ValueEnum handles both. ValueWriter keeps a stack of open containers: begin_* pushes a frame,
 * each scalar or closed container is put into the top frame, and the last close leaves the
 * finished tree in root_. Object frames need a key before each value, from field() or, in maps,
 * from the key value written just before it.
 */
#include "serde/value_reader.hpp"

#include <charconv>
#include <cmath>

namespace orv::serde {
namespace {

// Hands out the array's elements in order, each through a ValueReader on that element. i_ only
// grows, so done() afterwards tells whether the visitor read them all.
class ArraySeq final : public SeqAccess {
public:
    explicit ArraySeq(const Array& a) : a_(a) {}
    Flavor flavor() const override { return Flavor::Json; }
    Res<bool> next(ReadFn elem) override {
        if (i_ >= a_.size()) return false;
        ValueReader r(a_[i_++]);
        ORV_TRY_VOID(elem(r));
        return true;
    }
    // Counts what is left: an array of 3 with 1 read gives 2.
    std::optional<std::size_t> size_hint() const override { return a_.size() - i_; }
    bool done() const { return i_ >= a_.size(); }

private:
    // Refers into the tree, which must outlive the sequence.
    const Array& a_;
    std::size_t i_ = 0;
};

// Object keys: texts; a numeric reader takes a key that spells a number as that number.
class KeyReader final : public SelfDescribingReader {
public:
    // Refers to the key string owned by the object, so the reader must not outlive the object.
    explicit KeyReader(const std::string& k) : k_(k) {}
    Flavor flavor() const override { return Flavor::Json; }
    Status read_any(Visitor& v) override { return v.visit_str(Flavor::Json, k_); }
    Status read_i64(Visitor& v) override { return read_number(v, false); }
    Status read_u64(Visitor& v) override { return read_number(v, false); }
    Status read_f64(Visitor& v) override { return read_number(v, true); }
    Status read_enum(std::string_view, std::span<const std::string_view>, Visitor& v) override;
    Status read_ignored() override { return {}; }

private:
    // Tries unsigned first, then signed, then a double (for float reads only), each needing the
    // whole key to parse. A key that fails all of them is visited as its text, and the visitor
    // gives the type error. Key "42" gives u64 42 and "-7" gives i64 -7. "1.5" gives f64 1.5 only
    // through read_f64 and text otherwise. std::from_chars takes no leading '+', so "+1" stays
    // text.
    Status read_number(Visitor& v, bool float_ok) {
        const char* b = k_.data();
        const char* e = b + k_.size();
        std::uint64_t u = 0;
        if (auto [p, ec] = std::from_chars(b, e, u); ec == std::errc() && p == e) return v.visit_u64(Flavor::Json, u);
        std::int64_t i = 0;
        if (auto [p, ec] = std::from_chars(b, e, i); ec == std::errc() && p == e) return v.visit_i64(Flavor::Json, i);
        double f = 0;
        if (float_ok)
            if (auto [p, ec] = std::from_chars(b, e, f); ec == std::errc() && p == e) return v.visit_f64(Flavor::Json, f);
        return read_any(v);
    }
    const std::string& k_;
};

// Walks the object's members in its own ascending key order. next_key remembers the member in
// cur_, so next_value must follow a successful next_key and reads that member's value.
class ObjectMap final : public MapAccess {
public:
    explicit ObjectMap(const Object& o) : it_(o.begin()), end_(o.end()), n_(o.size()) {}
    Flavor flavor() const override { return Flavor::Json; }
    Res<bool> next_key(ReadFn key) override {
        if (it_ == end_) return false;
        cur_ = it_++;
        KeyReader k(cur_->first);
        ORV_TRY_VOID(key(k));
        return true;
    }
    Status next_value(ReadFn value) override {
        ValueReader r(cur_->second);
        return value(r);
    }
    // The object's whole member count, fixed at construction, not the number that remains.
    std::optional<std::size_t> size_hint() const override { return n_; }
    bool done() const { return it_ == end_; }

private:
    Object::const_iterator it_, end_, cur_;
    std::size_t n_;
};

// One enum value taken from the tree: tag_ names the variant and content_ points at its content.
// content_ is null when the enum was written as a bare text, which can only be a unit variant.
class ValueEnum final : public EnumAccess, public VariantAccess {
public:
    ValueEnum(const std::string& tag, const Value* content) : tag_(tag), content_(content) {}
    Flavor flavor() const override { return Flavor::Json; }
    // The variant name is read through a KeyReader, so a visitor that wants a numeric index gets
    // one when the name spells a number.
    Res<VariantAccess*> variant(ReadFn tag) override {
        KeyReader k(tag_);
        ORV_TRY_VOID(tag(k));
        return static_cast<VariantAccess*>(this);
    }
    // A missing content and a null content both count as unit.
    Status unit() override {
        if (!content_ || content_->is_null()) return {};
        return invalid_type(found(*content_), "unit", Flavor::Json);
    }
    Status newtype(ReadFn content) override {
        // A bare text has no content to read, so it is reported as a unit variant found where a
        // newtype was expected.
        if (!content_) return invalid_type(Found::of(Found::Kind::UnitVariant), "newtype variant", Flavor::Json);
        ValueReader r(*content_);
        return content(r);
    }
    Status tuple(std::size_t, Visitor& v) override {
        if (!content_) return invalid_type(Found::of(Found::Kind::UnitVariant), "tuple variant", Flavor::Json);
        // Tuple content must be an array.
        if (!content_->get<Array>()) return invalid_type(found(*content_), "tuple variant", Flavor::Json);
        return ValueReader(*content_).read_seq(v);
    }
    Status struct_(std::string_view name, std::span<const std::string_view> fields, Visitor& v) override {
        if (!content_) return invalid_type(Found::of(Found::Kind::UnitVariant), "struct variant", Flavor::Json);
        // Struct content may be an array or an object; both are passed on to ValueReader's
        // read_struct.
        if (!content_->get<Array>() && !content_->get<Object>())
            return invalid_type(found(*content_), "struct variant", Flavor::Json);
        return ValueReader(*content_).read_struct(name, fields, v);
    }

    // Describes a value for error messages: scalars carry their value, containers only their kind.
    static Found found(const Value& v) {
        struct F {
            Found operator()(std::nullptr_t) const { return Found::of(Found::Kind::Unit); }
            Found operator()(bool b) const { return Found::boolean(b); }
            Found operator()(std::uint64_t u) const { return Found::unsigned_(u); }
            Found operator()(std::int64_t i) const { return Found::signed_(i); }
            Found operator()(double f) const { return Found::float_(f); }
            Found operator()(const std::string& s) const { return Found::str(s); }
            Found operator()(const Array&) const { return Found::of(Found::Kind::Seq); }
            Found operator()(const Object&) const { return Found::of(Found::Kind::Map); }
        };
        return std::visit(F{}, v.data());
    }

private:
    const std::string& tag_;
    const Value* content_;
};

// A key that names an enum reads as a unit variant named by the key text.
Status KeyReader::read_enum(std::string_view, std::span<const std::string_view>, Visitor& v) {
    ValueEnum e(k_, nullptr);
    return v.visit_enum(e);
}

}  // namespace

// Gives the visitor the value's own kind; numbers keep the class they were stored with, so a u64
// is never offered as i64.
Status ValueReader::read_any(Visitor& v) {
    struct D {
        Visitor& v;
        Status operator()(std::nullptr_t) const { return v.visit_unit(Flavor::Json); }
        Status operator()(bool b) const { return v.visit_bool(Flavor::Json, b); }
        Status operator()(std::uint64_t u) const { return v.visit_u64(Flavor::Json, u); }
        Status operator()(std::int64_t i) const { return v.visit_i64(Flavor::Json, i); }
        Status operator()(double f) const { return v.visit_f64(Flavor::Json, f); }
        Status operator()(const std::string& s) const { return v.visit_str(Flavor::Json, s); }
        Status operator()(const Array& a) const {
            ArraySeq s(a);
            ORV_TRY_VOID(v.visit_seq(s));
            // A visitor that stops before the end leaves elements unread, and this is refused with
            // the array's full length: a visitor that reads two elements of [1, 2, 3] fails with
            // length 3.
            if (!s.done()) return invalid_length(a.size(), "fewer elements in array");
            return {};
        }
        Status operator()(const Object& o) const {
            ObjectMap m(o);
            ORV_TRY_VOID(v.visit_map(m));
            if (!m.done()) return invalid_length(o.size(), "fewer elements in map");
            return {};
        }
    };
    return std::visit(D{v}, v_.data());
}

// Null is none. Anything else is some and is read again from this same reader, so the inner type
// sees the whole value.
Status ValueReader::read_option(Visitor& v) {
    if (v_.is_null()) return v.visit_none(Flavor::Json);
    return v.visit_some(*this);
}

Status ValueReader::read_enum(std::string_view, std::span<const std::string_view>, Visitor& v) {
    // A text is a unit variant named by that text.
    if (const std::string* s = v_.get<std::string>()) {
        ValueEnum e(*s, nullptr);
        return v.visit_enum(e);
    }
    if (const Object* o = v_.get<Object>()) {
        // An object must have exactly one member, whose key names the variant and whose value is
        // the content; {} and {"A":1,"B":2} are both refused.
        if (o->size() != 1) return invalid_value(Found::of(Found::Kind::Map), "map with a single key", Flavor::Json);
        ValueEnum e(o->begin()->first, &o->begin()->second);
        return v.visit_enum(e);
    }
    return invalid_type(ValueEnum::found(v_), "string or map", Flavor::Json);
}

// ---- ValueWriter -----------------------------------------------------------------------------

Status ValueWriter::put(Value v) {
    // With no open container, the value becomes the result and replaces any earlier one.
    if (stack_.empty()) {
        root_ = std::move(v);
        return {};
    }
    Frame& f = stack_.back();
    // Arrays take every value in order.
    if (Array* a = f.value.get<Array>()) {
        a->push_back(std::move(v));
        return {};
    }
    Object& o = *f.value.get<Object>();
    // With no key pending, a map takes this value as its key, which must be a text or an integer;
    // integers become decimal text, so -3 gives "-3". In a structure a value must follow field().
    if (!f.has_key) {
        if (!f.map) return custom("value without a member name");
        if (const std::string* s = v.get<std::string>()) f.key = *s;
        else if (const std::uint64_t* u = v.get<std::uint64_t>()) f.key = std::to_string(*u);
        else if (const std::int64_t* i = v.get<std::int64_t>()) f.key = std::to_string(*i);
        else return custom("key must be a string");
        f.has_key = true;
        return {};
    }
    // insert_or_assign makes a repeated key keep its last value; the pending key is then reset for
    // the next member.
    o.insert_or_assign(std::move(f.key), std::move(v));
    f.key.clear();
    f.has_key = false;
    return {};
}

Status ValueWriter::open(Value container, bool map) {
    // A container cannot stand where an object expects its key, so opening one there fails before
    // anything is pushed.
    if (!stack_.empty()) {
        const Frame& f = stack_.back();
        if (f.value.get<Object>() && !f.has_key) return custom("key must be a string");
    }
    Frame f;
    f.value = std::move(container);
    f.map = map;
    stack_.push_back(std::move(f));
    return {};
}

// Moves the finished container out before popping its frame, then puts it into the enclosing frame
// or makes it the root.
Status ValueWriter::close() {
    if (stack_.empty()) return custom("nothing to close");
    Value v = std::move(stack_.back().value);
    stack_.pop_back();
    return put(std::move(v));
}

// Non-negative values are stored as u64, as Value(int) does, so the same number compares equal
// however it was written: 7 becomes u64 7, and -7 stays i64.
Status ValueWriter::write_i64(std::int64_t v) { return put(v < 0 ? Value(v) : Value(static_cast<std::uint64_t>(v))); }
Status ValueWriter::write_u64(std::uint64_t v) { return put(Value(v)); }
// Infinities and NaN have no JSON form and become null.
Status ValueWriter::write_f64(double v) { return put(std::isfinite(v) ? Value(v) : Value()); }
Status ValueWriter::write_str(std::string_view v) { return put(Value(std::string(v))); }

// Bytes become an array of small unsigned numbers: {1, 255} gives [1, 255].
Status ValueWriter::write_bytes(std::span<const std::uint8_t> v) {
    Array a;
    a.reserve(v.size());
    for (std::uint8_t b : v) a.emplace_back(std::uint64_t{b});
    return put(Value(std::move(a)));
}

Status ValueWriter::begin_seq(std::optional<std::size_t>) { return open(Value(Array{}), false); }
// Maps take their keys as values (map = true); structures take them from field().
Status ValueWriter::begin_map(std::optional<std::size_t>) { return open(Value(Object{}), true); }
Status ValueWriter::begin_struct(std::string_view, std::size_t) { return open(Value(Object{}), false); }

// Sets the pending key of the innermost object, replacing one that is not yet used.
Status ValueWriter::field(std::string_view key) {
    if (stack_.empty() || !stack_.back().value.get<Object>()) return custom("member name outside a structure");
    stack_.back().key.assign(key);
    stack_.back().has_key = true;
    return {};
}

// A unit variant is just its name as a text.
Status ValueWriter::unit_variant(std::string_view, std::uint32_t, std::string_view variant) { return write_str(variant); }

// Opens the one-member object {variant: ...} with its key already pending. The content written
// next fills it, and end_newtype_variant closes it.
Status ValueWriter::begin_newtype_variant(std::string_view, std::uint32_t, std::string_view variant) {
    ORV_TRY_VOID(open(Value(Object{}), false));
    return field(variant);
}

// Two frames: the one-member object and, under the variant's key, the array of elements, so V(1,
// 2) becomes {"V": [1, 2]}.
Status ValueWriter::begin_tuple_variant(std::string_view e, std::uint32_t i, std::string_view variant, std::size_t n) {
    ORV_TRY_VOID(begin_newtype_variant(e, i, variant));
    return begin_seq(n);
}

// Closes the inner array, which puts it under the variant key, and then the one-member object.
Status ValueWriter::end_tuple_variant() {
    ORV_TRY_VOID(close());
    return close();
}

// Like the tuple form, but with an object of members under the variant's key.
Status ValueWriter::begin_struct_variant(std::string_view e, std::uint32_t i, std::string_view variant, std::size_t n) {
    ORV_TRY_VOID(begin_newtype_variant(e, i, variant));
    return begin_struct(variant, n);
}

Status ValueWriter::end_struct_variant() {
    ORV_TRY_VOID(close());
    return close();
}

}  // namespace orv::serde
