/*
 * Decodes MessagePack from a byte span by pulling one marker at a time and handing each value to a
 * Visitor, so the visitor decides whether the kind it finds is acceptable. Each read_* entry takes
 * the next marker, or the one put back by read_option or read_enum, and passes it to dispatch with
 * a mode that only changes how a binary is offered: as bytes, as text, or as a sequence of
 * byte-sized integers. Arrays and maps are walked through ArrayAccess and MapEntries, which read
 * every element from the same reader, so elements must be consumed in stream order. Each container
 * entered takes one unit of the depth budget and gives it back after it is fully read, and
 * read_ignored walks a value with skip without visiting it.
 */
#include "serde/msgpack_reader.hpp"

#include <bit>
#include <cstring>

#include "base/utf8.hpp"
#include "serde/text_scan.hpp"

namespace orv::serde {
namespace {

using FK = Found::Kind;

// Positive and negative fixints plus the eight sized forms 0xcc through 0xd3; with is_float, nil
// and the booleans this is everything read_scalar lets through.
bool is_int(std::uint8_t m) { return m <= 0x7f || m >= 0xe0 || (m >= 0xcc && m <= 0xd3); }
bool is_float(std::uint8_t m) { return m == 0xca || m == 0xcb; }
// Fixstr carries its length in the low five bits; 0xd9, 0xda and 0xdb carry 8-, 16- and 32-bit
// lengths.
bool is_text(std::uint8_t m) { return (m >= 0xa0 && m <= 0xbf) || (m >= 0xd9 && m <= 0xdb); }
bool is_bin(std::uint8_t m) { return m >= 0xc4 && m <= 0xc6; }
// Fixarray carries its count in the low four bits; 0xdc and 0xdd carry 16- and 32-bit counts.
bool is_array(std::uint8_t m) { return (m >= 0x90 && m <= 0x9f) || m == 0xdc || m == 0xdd; }
bool is_map(std::uint8_t m) { return (m >= 0x80 && m <= 0x8f) || m == 0xde || m == 0xdf; }

// The marker is named as msgpack_marker_name gives it, e.g. 0xa3 yields "wrong msgpack marker
// FixStr(3)".
Error wrong_marker(std::uint8_t m) { return Error{"wrong msgpack marker " + msgpack_marker_name(m)}; }
// data_short is used when be runs out on a fixed-width payload or length field, data_eof when take
// runs out on a body.
Error data_short() { return Error{"IO error while reading data: failed to fill whole buffer"}; }
Error data_eof() { return Error{"IO error while reading data: unexpected end of file"}; }

// The bytes of a text marker. Kept apart from the marker dispatch, which recurses once per
// level of nesting: its frame stays small.
Status visit_text(std::span<const std::uint8_t> bytes, Visitor& v) {
    const Flavor g = Flavor::Generic;
    // ASCII is valid UTF-8, so the full check is only paid for text with high bytes.
    if (detail::all_ascii(bytes.data(), bytes.size())) return v.visit_str(g, as_text(bytes));
    auto fault = check_utf8(as_text(bytes));
    if (!fault) return v.visit_str(g, as_text(bytes));
    // Text that is not UTF-8 is offered as raw bytes (keys compare as bytes, addresses and
    // fixed-width integers may be stored raw); whoever refuses bytes gets the UTF-8 fault.
    if (v.visit_bytes(g, bytes)) return {};
    // Whatever the bytes visitor returned is replaced by this UTF-8 fault.
    return Error{"string found to be invalid utf8: " + fault->to_string()};
}

// One byte of a binary read as an unsigned integer (binary records and lists).
class ByteReader final : public SelfDescribingReader {
public:
    // Serves as the reader handed to each element of a ByteSeq; its value is already in hand, so
    // it reads nothing from the input.
    explicit ByteReader(std::uint8_t b) : b_(b) {}
    Flavor flavor() const override { return Flavor::Generic; }
    bool human_readable() const override { return false; }
    Status read_any(Visitor& v) override { return v.visit_u8(Flavor::Generic, b_); }
    // A byte is a plain number: never an option's present value or a newtype's content, so an
    // optional member offered a byte refuses it ("invalid type: integer `5`, expected option").
    Status read_option(Visitor& v) override { return read_any(v); }
    Status read_newtype_struct(std::string_view, Visitor& v) override { return read_any(v); }
    // Nothing to skip: the byte was already taken out of the binary.
    Status read_ignored() override { return {}; }

private:
    std::uint8_t b_;
};

// Presents a binary's bytes as a sequence, each element read through a fresh ByteReader; this is
// how a binary stands for a positional record or a list.
class ByteSeq final : public SeqAccess {
public:
    explicit ByteSeq(std::span<const std::uint8_t> b) : b_(b) {}
    Flavor flavor() const override { return Flavor::Generic; }
    Res<bool> next(ReadFn elem) override {
        // i_ only grows, so once every byte has been handed out each later call reports the end.
        if (i_ >= b_.size()) return false;
        ByteReader r(b_[i_++]);
        ORV_TRY_VOID(elem(r));
        return true;
    }
    // Exact, unlike an array's hint, since the bytes are already in memory.
    std::optional<std::size_t> size_hint() const override { return b_.size() - i_; }

private:
    std::span<const std::uint8_t> b_;
    std::size_t i_ = 0;
};

// Hands the visitor one array element at a time, each read straight from the shared reader, so an
// element must be read completely before the next call to next.
class ArrayAccess final : public SeqAccess {
public:
    ArrayAccess(MsgpackReader& r, std::uint64_t n) : r_(r), left_(n) {}
    Flavor flavor() const override { return Flavor::Generic; }
    Res<bool> next(ReadFn elem) override {
        if (left_ == 0) return false;
        // left_ drops before the element is read and read_ rises only after it succeeds, so
        // visit_array can report both what was left unread and how many elements were read.
        --left_;
        ORV_TRY_VOID(elem(r_));
        ++read_;
        return true;
    }
    // Only a hint: a forged count must not make a reader reserve much.
    std::optional<std::size_t> size_hint() const override { return static_cast<std::size_t>(left_); }
    std::uint64_t left() const { return left_; }
    std::uint64_t read() const { return read_; }

private:
    MsgpackReader& r_;
    std::uint64_t left_;
    std::uint64_t read_ = 0;
};

// next_key counts an entry as taken once its key is read; each next_key must be followed by
// next_value, since both read from the same position in the stream.
class MapEntries final : public MapAccess {
public:
    MapEntries(MsgpackReader& r, std::uint64_t n) : r_(r), left_(n) {}
    Flavor flavor() const override { return Flavor::Generic; }
    Res<bool> next_key(ReadFn key) override {
        if (left_ == 0) return false;
        --left_;
        ORV_TRY_VOID(key(r_));
        return true;
    }
    Status next_value(ReadFn value) override { return value(r_); }
    std::optional<std::size_t> size_hint() const override { return static_cast<std::size_t>(left_); }
    std::uint64_t left() const { return left_; }

private:
    MsgpackReader& r_;
    std::uint64_t left_;
};

// "Name" (unit variants) or {"Name": content}.
class MsgpackVariant final : public EnumAccess, public VariantAccess {
public:
    // has_content is true only for the one-entry-map form; in the bare form the identifier is the
    // whole value, so only unit() succeeds there.
    MsgpackVariant(MsgpackReader& r, bool has_content) : r_(r), content_(has_content) {}
    Flavor flavor() const override { return Flavor::Generic; }
    Res<VariantAccess*> variant(ReadFn tag) override {
        // In the map form the tag is the map's single key, so the content follows it directly in
        // the stream.
        ORV_TRY_VOID(tag(r_));
        return static_cast<VariantAccess*>(this);
    }
    Status unit() override {
        if (!content_) return {};
        // In the map form a unit variant still has a value after its name, which must be consumed.
        return read_unit_content(r_);
    }
    Status newtype(ReadFn content) override {
        if (!content_) return invalid_type(Found::of(FK::UnitVariant), "newtype variant", Flavor::Generic);
        return content(r_);
    }
    Status tuple(std::size_t n, Visitor& v) override {
        if (!content_) return invalid_type(Found::of(FK::UnitVariant), "tuple variant", Flavor::Generic);
        // read_tuple goes through read_seq, so a binary is accepted here as one integer per byte.
        return r_.read_tuple(n, v);
    }
    Status struct_(std::string_view name, std::span<const std::string_view> fields, Visitor& v) override {
        if (!content_) return invalid_type(Found::of(FK::UnitVariant), "struct variant", Flavor::Generic);
        return r_.read_struct(name, fields, v);
    }

private:
    MsgpackReader& r_;
    bool content_;
};

}  // namespace

// Fixed forms show the value held in the marker: 0xa3 gives FixStr(3), 0x85 gives FixMap(5), 0xfe
// gives FixNeg(-2).
std::string msgpack_marker_name(std::uint8_t m) {
    if (m <= 0x7f) return "FixPos(" + std::to_string(m) + ")";
    if (m <= 0x8f) return "FixMap(" + std::to_string(m & 0x0f) + ")";
    if (m <= 0x9f) return "FixArray(" + std::to_string(m & 0x0f) + ")";
    if (m <= 0xbf) return "FixStr(" + std::to_string(m & 0x1f) + ")";
    if (m >= 0xe0) return "FixNeg(" + std::to_string(static_cast<std::int8_t>(m)) + ")";
    // Only 0xc0 through 0xdf get this far, and the table holds one name per marker of that range,
    // in marker order.
    static const char* const names[] = {
        "Null", "Reserved", "False", "True", "Bin8", "Bin16", "Bin32", "Ext8", "Ext16", "Ext32", "F32", "F64",
        "U8", "U16", "U32", "U64", "I8", "I16", "I32", "I64", "FixExt1", "FixExt2", "FixExt4", "FixExt8",
        "FixExt16", "Str8", "Str16", "Str32", "Array16", "Array32", "Map16", "Map32",
    };
    return names[m - 0xc0];
}

Res<std::uint8_t> MsgpackReader::next_marker() {
    // A marker put back is returned first and cleared, so it is read exactly once.
    if (look_) {
        std::uint8_t m = *look_;
        look_.reset();
        return m;
    }
    // The position does not move when the input is exhausted.
    if (pos_ >= in_.size()) return Error{"IO error while reading marker: failed to fill whole buffer"};
    return in_[pos_++];
}

Status MsgpackReader::enter() {
    // budget_ starts at kDepthBudget (1024) and entering fails at 1, so 1023 containers can be
    // open; leave() returns the unit.
    if (budget_ <= 1) return Error{"depth limit exceeded"};
    --budget_;
    return {};
}

// Reads an n-byte big-endian unsigned value (n from 1 to 8); on too few bytes the position jumps
// to the end so any later read fails as well.
Res<std::uint64_t> MsgpackReader::be(int n) {
    if (in_.size() - pos_ < static_cast<std::size_t>(n)) {
        pos_ = in_.size();
        return data_short();
    }
    std::uint64_t v = 0;
    // The load takes eight bytes whatever n is, which is why eight must remain rather than n.
    if (std::endian::native == std::endian::little && in_.size() - pos_ >= 8) {
        // One load and a byte swap where eight bytes are there to load.
        std::memcpy(&v, in_.data() + pos_, 8);
        pos_ += static_cast<std::size_t>(n);
        // The swap puts the first byte on top and the shift drops the 8 - n bytes beyond the
        // value: for n = 2 and input 01 02 ..., the swap gives 0x0102... and shifting by 48 leaves
        // 0x0102.
        return __builtin_bswap64(v) >> (64 - 8 * n);
    }
    // Fewer than eight bytes left: the value is assembled byte by byte, most significant first.
    for (int i = 0; i < n; ++i) v = (v << 8) | in_[pos_++];
    return v;
}

// Returns a view into the input, not a copy, so text and bytes handed to visitors live as long as
// the input does.
Res<std::span<const std::uint8_t>> MsgpackReader::take(std::uint64_t n) {
    // n is a 64-bit length from the stream; it is compared before the cast to size_t, so a huge
    // length fails instead of being cut down.
    if (in_.size() - pos_ < n) {
        pos_ = in_.size();
        return data_eof();
    }
    auto out = in_.subspan(pos_, static_cast<std::size_t>(n));
    pos_ += static_cast<std::size_t>(n);
    return out;
}

// Only called for text, binary, array and map markers: fix forms hold the length in the marker,
// the others store it big-endian right after, e.g. 0xda followed by 01 00 gives 256.
Res<std::uint64_t> MsgpackReader::length_of(std::uint8_t m) {
    if (m >= 0xa0 && m <= 0xbf) return std::uint64_t{m & 0x1fu};
    if (m >= 0x90 && m <= 0x9f) return std::uint64_t{m & 0x0fu};
    if (m >= 0x80 && m <= 0x8f) return std::uint64_t{m & 0x0fu};
    switch (m) {
        case 0xd9:
        case 0xc4: return be(1);
        case 0xda:
        case 0xc5:
        case 0xdc:
        case 0xde: return be(2);
        // Given that precondition, only the 32-bit forms reach this default.
        default: return be(4);  // db c6 dd df
    }
}

Status MsgpackReader::visit_array(std::uint64_t n, Visitor& v) {
    ORV_TRY_VOID(enter());
    ArrayAccess a(*this, n);
    ORV_TRY_VOID(v.visit_seq(a));
    // A visitor that succeeds without taking every element fails here: a three-element array whose
    // visitor takes two gives "expected 2".
    if (a.left() > 0) return Error{"array had incorrect length, expected " + std::to_string(a.read())};
    leave();
    return {};
}

Status MsgpackReader::visit_map(std::uint64_t n, Visitor& v) {
    ORV_TRY_VOID(enter());
    MapEntries m(*this, n);
    ORV_TRY_VOID(v.visit_map(m));
    // A visitor that stops early (a registered member reads its one entry) leaves entries
    // behind: the map was longer than the visitor takes.
    if (m.left() > 0) return Error{"array had incorrect length, expected " + std::to_string(n - m.left())};
    leave();
    return {};
}

// No budget is taken here, since the elements are plain bytes that cannot nest.
Status MsgpackReader::visit_byte_seq(std::span<const std::uint8_t> bytes, Visitor& v) {
    ByteSeq s(bytes);
    return v.visit_seq(s);
}

// Turns one marker into one visitor call, reading the payload that follows it.
Status MsgpackReader::dispatch(std::uint8_t m, Visitor& v, Mode mode) {
    const Flavor g = Flavor::Generic;
    // Positive fixint: the marker itself is the value.
    if (m <= 0x7f) return v.visit_u8(g, m);
    // Negative fixint: the marker read as a signed byte, 0xe0 to 0xff giving -32 to -1.
    if (m >= 0xe0) return v.visit_i8(g, static_cast<std::int8_t>(m));
    switch (m) {
        case 0xc0: return v.visit_unit(g);
        case 0xc1: return wrong_marker(m);
        case 0xc2: return v.visit_bool(g, false);
        case 0xc3: return v.visit_bool(g, true);
        case 0xcc: return v.visit_u8(g, static_cast<std::uint8_t>(ORV_TRY(be(1))));
        case 0xcd: return v.visit_u16(g, static_cast<std::uint16_t>(ORV_TRY(be(2))));
        case 0xce: return v.visit_u32(g, static_cast<std::uint32_t>(ORV_TRY(be(4))));
        case 0xcf: return v.visit_u64(g, ORV_TRY(be(8)));
        // The signed forms reinterpret the big-endian bits through the narrowing cast, e.g. 0xd0
        // 0xff gives -1.
        case 0xd0: return v.visit_i8(g, static_cast<std::int8_t>(ORV_TRY(be(1))));
        case 0xd1: return v.visit_i16(g, static_cast<std::int16_t>(ORV_TRY(be(2))));
        case 0xd2: return v.visit_i32(g, static_cast<std::int32_t>(ORV_TRY(be(4))));
        case 0xd3: return v.visit_i64(g, static_cast<std::int64_t>(ORV_TRY(be(8))));
        case 0xca: {
            // Widened by visit_f32's default; buffered content keeps it a 32-bit float.
            auto bits = static_cast<std::uint32_t>(ORV_TRY(be(4)));
            return v.visit_f32(g, std::bit_cast<float>(bits));
        }
        case 0xcb: return v.visit_f64(g, std::bit_cast<double>(ORV_TRY(be(8))));
        default: break;
    }
    if (is_text(m)) {
        std::uint64_t n = ORV_TRY(length_of(m));
        return visit_text(ORV_TRY(take(n)), v);
    }
    if (is_bin(m)) {
        std::uint64_t n = ORV_TRY(length_of(m));
        auto bytes = ORV_TRY(take(n));
        // A binary read as a record or list becomes one integer per byte.
        if (mode == Mode::Struct || mode == Mode::Seq) return visit_byte_seq(bytes, v);
        if (mode == Mode::Str) {
            // Where text is asked for, a binary stands for it only if it holds UTF-8.
            if (is_utf8(as_text(bytes))) return v.visit_str(g, as_text(bytes));
            return v.value_error(Found::of(FK::Bytes), g);
        }
        return v.visit_bytes(g, bytes);
    }
    if (is_array(m)) return visit_array(ORV_TRY(length_of(m)), v);
    if (is_map(m)) return visit_map(ORV_TRY(length_of(m)), v);
    // An extension: entered, then refused.
    ORV_TRY_VOID(enter());
    return v.type_error(Found::of(FK::NewtypeStruct), g);
}

Status MsgpackReader::read_any(Visitor& v) {
    std::uint8_t m = ORV_TRY(next_marker());
    return dispatch(m, v, Mode::Any);
}

Status MsgpackReader::read_scalar(Visitor& v) {
    std::uint8_t m = ORV_TRY(next_marker());
    // Serves the bool, integer and float reads alike: it refuses only containers, texts, binaries
    // and extensions by marker name, and leaves the choice among scalars to the visitor.
    if (!(is_int(m) || is_float(m) || m == 0xc0 || m == 0xc2 || m == 0xc3)) return wrong_marker(m);
    return dispatch(m, v, Mode::Any);
}

Status MsgpackReader::read_str(Visitor& v) {
    std::uint8_t m = ORV_TRY(next_marker());
    // Str mode lets a UTF-8 binary stand for text.
    return dispatch(m, v, Mode::Str);
}

Status MsgpackReader::read_option(Visitor& v) {
    std::uint8_t m = ORV_TRY(next_marker());
    if (m == 0xc0) return v.visit_none(Flavor::Generic);
    // The marker goes back so that the present value's own read sees it through next_marker.
    put_back(m);
    return v.visit_some(*this);
}

Status MsgpackReader::read_unit_struct(std::string_view, Visitor& v) {
    std::uint8_t m = ORV_TRY(next_marker());
    // 0x90 is what MsgpackWriter writes for a unit struct, and nil is accepted as well; any other
    // marker reaches the visitor, which can refuse it by kind.
    if (m == 0x90 || m == 0xc0) return v.visit_unit(Flavor::Generic);
    return dispatch(m, v, Mode::Any);
}

Status MsgpackReader::read_seq(Visitor& v) {
    std::uint8_t m = ORV_TRY(next_marker());
    return dispatch(m, v, Mode::Seq);
}

Status MsgpackReader::read_struct(std::string_view, std::span<const std::string_view>, Visitor& v) {
    std::uint8_t m = ORV_TRY(next_marker());
    // Struct mode lets a positional array, a named map or a binary reach the visitor; the name and
    // field list are not consulted here.
    return dispatch(m, v, Mode::Struct);
}

Status MsgpackReader::read_enum(std::string_view, std::span<const std::string_view>, Visitor& v) {
    std::uint8_t m = ORV_TRY(next_marker());
    if (is_map(m)) {
        // {variant: content}: exactly one entry, else the map's own count is the mismatch. The map
        // takes one level of the budget like any other, so that a recursive enum nested without
        // end is refused instead of exhausting the stack.
        std::uint64_t n = ORV_TRY(length_of(m));
        ORV_TRY_VOID(enter());
        // e.g. an empty map gives "expected 0".
        if (n != 1) return Error{"array had incorrect length, expected " + std::to_string(n)};
        MsgpackVariant e(*this, true);
        ORV_TRY_VOID(v.visit_enum(e));
        leave();
        return {};
    }
    // Anything else is a bare variant identifier (a name, bytes or an index); what it cannot be
    // is refused by the identifier reader ("variant identifier").
    put_back(m);
    MsgpackVariant e(*this, false);
    return v.visit_enum(e);
}

Status MsgpackReader::read_ignored() {
    std::uint8_t m = ORV_TRY(next_marker());
    // Nothing is visited, but the same length rules and depth budget as reading apply.
    return skip(m);
}

Status MsgpackReader::skip(std::uint8_t m) {
    // Markers that carry no payload.
    if (m <= 0x7f || m >= 0xe0 || m == 0xc0 || m == 0xc2 || m == 0xc3) return {};
    switch (m) {
        case 0xc1: return wrong_marker(m);
        case 0xcc:
        // Only be's bounds check and advance matter here; its value is discarded, and a failure is
        // reported as data_short.
        case 0xd0: return be(1) ? Status{} : Status{data_short()};
        case 0xcd:
        case 0xd1: return be(2) ? Status{} : Status{data_short()};
        case 0xce:
        case 0xd2:
        case 0xca: return be(4) ? Status{} : Status{data_short()};
        case 0xcf:
        case 0xd3:
        case 0xcb: return be(8) ? Status{} : Status{data_short()};
        default: break;
    }
    if (is_text(m) || is_bin(m)) {
        std::uint64_t n = ORV_TRY(length_of(m));
        ORV_TRY(take(n));
        return {};
    }
    if (is_array(m) || is_map(m)) {
        std::uint64_t n = ORV_TRY(length_of(m));
        // Each map entry is a key and a value; counts read from the stream are at most 32 bits
        // wide, so doubling cannot overflow.
        if (is_map(m)) n *= 2;
        ORV_TRY_VOID(enter());
        // Each element takes at least its marker byte, so a count larger than the input ends at
        // the first failing next_marker.
        for (std::uint64_t i = 0; i < n; ++i) {
            std::uint8_t e = ORV_TRY(next_marker());
            ORV_TRY_VOID(skip(e));
        }
        leave();
        return {};
    }
    // Extensions: the type byte and the data.
    ORV_TRY_VOID(enter());
    std::uint64_t len = 0;
    // Fixext forms hold the data length in the marker, while 0xc7, 0xc8 and 0xc9 read it as an 8-,
    // 16- or 32-bit field; only 0xc9 reaches the default.
    switch (m) {
        case 0xd4: len = 1; break;
        case 0xd5: len = 2; break;
        case 0xd6: len = 4; break;
        case 0xd7: len = 8; break;
        case 0xd8: len = 16; break;
        case 0xc7: len = ORV_TRY(be(1)); break;
        case 0xc8: len = ORV_TRY(be(2)); break;
        default: len = ORV_TRY(be(4)); break;
    }
    // The extension's type byte sits between the length and the data.
    ORV_TRY(be(1));
    ORV_TRY(take(len));
    leave();
    return {};
}

}  // namespace orv::serde
