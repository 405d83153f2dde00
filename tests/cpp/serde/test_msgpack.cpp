// MessagePack records: the pull reader's fault table, both record forms, the nesting budget, and
// the framing of cached query results (writer bytes included).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "hex_text.hpp"
#include "serde/cache_frame.hpp"
#include "serde/codec.hpp"
#include "serde/content.hpp"
#include "serde/msgpack_reader.hpp"
#include "serde/small_values.hpp"
#include "serde/value.hpp"
#include "test_types.hpp"

namespace orv::serde {
namespace {

// Two-member record whose descriptor order makes `number` position 0 and `timestamp` position 1;
// positional arrays and integer or binary map keys resolve through that order.
struct BlockInfo {
    std::uint64_t number = 0;
    std::string timestamp;
    friend bool operator==(const BlockInfo&, const BlockInfo&) = default;
    static const StructDesc& serde_desc() {
        // Built once on first call and returned by reference; the field order here is what
        // position keys index into, e.g. key 0x00 in `by_pos` fills `number`.
        static const StructDesc d{"BlockInfo", {field<&BlockInfo::number>("number"), field<&BlockInfo::timestamp>("timestamp")}};
        return d;
    }
};

// One member per scalar family plus an optional text and a list, read in this positional order;
// the `mixed` fault cases place a bad value at each index in turn.
struct Mixed {
    std::uint8_t u8 = 0;
    std::int32_t i32 = 0;
    double f = 0;
    bool flag = false;
    std::optional<std::string> text;
    std::vector<std::uint32_t> list;
    friend bool operator==(const Mixed&, const Mixed&) = default;
    static const StructDesc& serde_desc() {
        // Order fixes the positional slots: u8 at 0, i32 at 1, f at 2, flag at 3, text at 4 and
        // list at 5.
        static const StructDesc d{"Mixed",
                                  {field<&Mixed::u8>("u8"), field<&Mixed::i32>("i32"), field<&Mixed::f>("f"),
                                   field<&Mixed::flag>("flag"), field<&Mixed::text>("text"), field<&Mixed::list>("list")}};
        return d;
    }
};

// Has no equality operator, so tests compare its members directly; the two address members go
// through `read_address20`/`write_address20` rather than the default member codec.
struct MarketRow {
    std::optional<std::string> symbol;
    std::optional<std::string> underlying_symbol;
    Bytes20 market_address{};
    Bytes20 underlying_address{};
    static const StructDesc& serde_desc() {
        // The descriptor's name string differs from the C++ type name.
        static const StructDesc d{
            "CompoundV2MarketListRowData",
            {field<&MarketRow::symbol>("symbol"), field<&MarketRow::underlying_symbol>("underlying_symbol"),
             field_with<&MarketRow::market_address, read_address20, write_address20>("market_address"),
             field_with<&MarketRow::underlying_address, read_address20, write_address20>("underlying_address")}};
        return d;
    }
};

// Narrows each int to char, so values above 0x7f become raw high bytes; lets each test spell its
// MessagePack input marker by marker.
std::string bytes(std::initializer_list<int> b) {
    std::string out;
    for (int x : b) out.push_back(static_cast<char>(x));
    return out;
}

using test_bytes::hex;

// Empty string on success, so `EXPECT_EQ(decode_error<T>(b), "")` asserts that decoding succeeded;
// otherwise returns the error's full text.
template <class T>
std::string decode_error(std::string_view b) {
    auto r = decode_msgpack<T>(b);
    return r ? std::string() : r.error().to_string();
}

// Used with binary-as-record input: a 3-byte binary 07 08 09 fills `a`=7 and `b`=8 and leaves the
// third byte unread.
struct SmallPair {
    std::uint8_t a = 0;
    std::uint32_t b = 0;
    friend bool operator==(const SmallPair&, const SmallPair&) = default;
    static const StructDesc& serde_desc() {
        static const StructDesc d{"SmallPair", {field<&SmallPair::a>("a"), field<&SmallPair::b>("b")}};
        return d;
    }
};

// 17000000 is 0x01036640, so it needs the uint32 marker 0xce; the 20-character timestamp fits a
// fixstr, whose marker is 0xa0|20 = 0xb4.
const BlockInfo kBlock{17000000, "2023-04-08T20:56:47Z"};

// Writes a fixstr header by OR-ing the length into 0xa0, so callers keep texts under 32 bytes;
// longer lengths would spill into other marker bits.
std::string str_bytes(std::string_view s) {
    std::string out;
    out.push_back(static_cast<char>(0xa0 | s.size()));
    out += s;
    return out;
}

TEST(MsgpackReader, BothRecordFormsReadTheSameRecord) {
    // 0x92 opens a two-element array; 0xce carries 17000000 as a big-endian uint32, followed by
    // the timestamp text.
    const std::string positional = bytes({0x92, 0xce, 0x01, 0x03, 0x66, 0x40}) + str_bytes(kBlock.timestamp);
    EXPECT_EQ(*decode_msgpack<BlockInfo>(positional), kBlock);
    // Named, reverse order, an unknown key (twice) holding a nested map of arrays.
    const std::string named = bytes({0x84}) + str_bytes("timestamp") + str_bytes(kBlock.timestamp) + str_bytes("zz") +
                              bytes({0x81, 0xa1, 'k', 0x92, 0x90, 0x91, 0xc0}) + str_bytes("zz") + bytes({0xc3}) +
                              str_bytes("number") + bytes({0xce, 0x01, 0x03, 0x66, 0x40});
    // The four pairs in `named` include `zz` twice, and no duplicate fault is raised; the
    // duplicate check in the fault table fires only for a known member.
    EXPECT_EQ(*decode_msgpack<BlockInfo>(named), kBlock);
    // Keys by position and as binary; bytes after the value are ignored.
    const std::string by_pos = bytes({0x82, 0x00, 0x05, 0xc4, 9}) + "timestamp" + str_bytes("t") + bytes({0xc1, 0xff});
    // The trailing 0xc1 is a reserved marker that fails whenever it is read, so success here shows
    // the reader stops once the record is complete.
    EXPECT_EQ(*decode_msgpack<BlockInfo>(by_pos), (BlockInfo{5, "t"}));
    // A binary stands for a positional record of one byte per member.
    EXPECT_EQ(decode_error<BlockInfo>(bytes({0xc4, 0x02, 0x05, 0x06})), "invalid type: integer `6`, expected a string");
    EXPECT_EQ(*decode_msgpack<std::vector<std::uint32_t>>(bytes({0xc4, 0x02, 0x05, 0x06})),
              (std::vector<std::uint32_t>{5, 6}));
    EXPECT_TRUE(decode_msgpack<std::vector<std::uint32_t>>(bytes({0xc4, 0x00}))->empty());
    // Bytes beyond the record's members are not read.
    EXPECT_EQ(*decode_msgpack<SmallPair>(bytes({0xc4, 0x03, 0x07, 0x08, 0x09})), (SmallPair{7, 8}));
    // One byte cannot fill two members, so this gets the same short-length message as a
    // one-element array.
    EXPECT_EQ(decode_error<SmallPair>(bytes({0xc4, 0x01, 0x07})), "invalid length 1, expected struct SmallPair with 2 elements");
    // Keys by any unsigned width; a position past the last member is an unknown key; a skipped
    // text is not checked for UTF-8; extensions and nested containers are skipped whole.
    const std::string keyed = bytes({0x86, 0xcd, 0x00, 0x01, 0xa1, 't', 0xcf, 0, 0, 0, 0, 0, 0, 0, 0, 0x05, 0x02, 0xc3,
                                     0xa1, 'x', 0xa2, 0xff, 0xfe, 0xa1, 'y', 0xc7, 0x02, 0x05, 0x01, 0x02, 0xa1, 'w',
                                     0xd8, 0x01}) +
                              std::string(16, '\x00') + bytes({0xa1, 'v', 0xde, 0x00, 0x01, 0x90, 0xc0});
    // The map header counts six pairs: keys 1 (uint16), 0 (uint64), 2 (past the last member), "x",
    // "y" and "w". The `v` entry after the fixext16 lies outside the record and is left unread.
    auto k = decode_msgpack<BlockInfo>(keyed);
    ASSERT_TRUE(k) << k.error().to_string();
    EXPECT_EQ(*k, (BlockInfo{5, "t"}));
}

// Decodes each input and compares the exact error text; `hex(c.in)` is streamed into the failure
// message so a broken case shows its bytes.
TEST(MsgpackReader, FaultTable) {
    struct Case {
        std::string in;
        const char* want;
    };
    // Members are read before the array length is checked. So 0x93 fails only after 5 and "" are
    // taken, with a different message from the short 0x91 array. Signed-width keys (0xd0, 0xd3)
    // are refused even when their value is non-negative, while fixint 0 is accepted as a key. In a
    // numeric slot, text, binary and array markers are reported by marker name rather than as an
    // invalid type.
    const Case block[] = {
        {"", "IO error while reading marker: failed to fill whole buffer"},
        {bytes({0x91, 0x05}), "invalid length 1, expected struct BlockInfo with 2 elements"},
        {bytes({0x93, 0x05, 0xa0, 0x07}), "array had incorrect length, expected 2"},
        {bytes({0x80}), "missing field `number`"},
        {bytes({0x81, 0x00, 0x05}), "missing field `timestamp`"},
        {bytes({0x82, 0x00, 0x05}) + str_bytes("number") + bytes({0x05}), "duplicate field `number`"},
        {bytes({0x81, 0xd0, 0x00, 0x05}), "invalid type: integer `0`, expected field identifier"},
        {bytes({0x81, 0xff, 0x05}), "invalid type: integer `-1`, expected field identifier"},
        {bytes({0x81, 0xc0, 0x05}), "invalid type: unit value, expected field identifier"},
        {bytes({0x81, 0xcb, 0x3f, 0xf8, 0, 0, 0, 0, 0, 0, 0x05}), "invalid type: floating point `1.5`, expected field identifier"},
        {bytes({0x81, 0x90, 0x05}), "invalid type: sequence, expected field identifier"},
        {bytes({0x81, 0xc1}), "wrong msgpack marker Reserved"},
        {bytes({0x92, 0xa3, 'a', 'b', 'c', 0xa0}), "wrong msgpack marker FixStr(3)"},
        {bytes({0x92, 0xc0, 0xa0}), "invalid type: unit value, expected u64"},
        {bytes({0x92, 0xff, 0xa0}), "invalid value: integer `-1`, expected u64"},
        {bytes({0x92, 0xc3, 0xa0}), "invalid type: boolean `true`, expected u64"},
        {bytes({0x92, 0xca, 0x3f, 0xc0, 0, 0, 0xa0}), "invalid type: floating point `1.5`, expected u64"},
        {bytes({0x92, 0x01, 0xa5, 'a', 'b'}), "IO error while reading data: unexpected end of file"},
        {bytes({0x92, 0xcd, 0x01}), "IO error while reading data: failed to fill whole buffer"},
        {bytes({0x92, 0x01, 0xd9}), "IO error while reading data: failed to fill whole buffer"},
        {bytes({0x92, 0x01}), "IO error while reading marker: failed to fill whole buffer"},
        {bytes({0x92, 0x01, 0xa2, 0xc3, 0x28}), "string found to be invalid utf8: invalid utf-8 sequence of 1 bytes from index 0"},
        {bytes({0x92, 0x01, 0xa3, 'a', 0xe2, 0x82}), "string found to be invalid utf8: incomplete utf-8 byte sequence from index 1"},
        {bytes({0x92, 0x01, 0xa3, 0xf0, 0x9f, 0x41}), "string found to be invalid utf8: invalid utf-8 sequence of 2 bytes from index 0"},
        {bytes({0x92, 0x01, 0xc4, 0x01, 0xff}), "invalid value: byte array, expected a string"},
        {bytes({0x92, 0x01, 0x90}), "invalid type: sequence, expected a string"},
        {bytes({0x92, 0x01, 0x80}), "invalid type: map, expected a string"},
        {bytes({0x92, 0x01, 0xd4, 0x01, 0x00}), "invalid type: newtype struct, expected a string"},
        {bytes({0xa2, 'a', 'b'}), "invalid type: string \"ab\", expected struct BlockInfo"},
        {bytes({0xc0}), "invalid type: unit value, expected struct BlockInfo"},
        {bytes({0x07}), "invalid type: integer `7`, expected struct BlockInfo"},
        {bytes({0xc4, 0x00}), "invalid length 0, expected struct BlockInfo with 2 elements"},
        {bytes({0xd4, 0x01, 0x00}), "invalid type: newtype struct, expected struct BlockInfo"},
        {bytes({0xc1}), "wrong msgpack marker Reserved"},
        {bytes({0x81, 0xa1, 'z', 0xc7}), "IO error while reading data: failed to fill whole buffer"},
        {bytes({0x81, 0xa1, 'z', 0xd6, 0x01, 0x00}), "IO error while reading data: unexpected end of file"},
        // Keys of other kinds: refused with their own description, containers after a budget unit.
        {bytes({0x81, 0xc2, 0x05}), "invalid type: boolean `false`, expected field identifier"},
        {bytes({0x81, 0xca, 0x3f, 0xc0, 0, 0, 0x05}), "invalid type: floating point `1.5`, expected field identifier"},
        {bytes({0x81, 0xd3, 0, 0, 0, 0, 0, 0, 0, 1, 0x05}), "invalid type: integer `1`, expected field identifier"},
        {bytes({0x81, 0x80, 0x05}), "invalid type: map, expected field identifier"},
        {bytes({0x81, 0xd4, 0x01, 0x00, 0x05}), "invalid type: newtype struct, expected field identifier"},
        {bytes({0x81, 0xa4, 'n', 'u'}), "IO error while reading data: unexpected end of file"},
        // Skipped values: every family passes, a reserved marker inside does not.
        {bytes({0x81, 0xa1, 'z', 0x92, 0xc1, 0x00}), "wrong msgpack marker Reserved"},
        {bytes({0x81, 0xa1, 'z', 0x92, 0x01}), "IO error while reading marker: failed to fill whole buffer"},
        {bytes({0x81, 0xa1, 'z', 0xcb, 0, 0}), "IO error while reading data: failed to fill whole buffer"},
        {bytes({0x81, 0xa1, 'z', 0xc8, 0x00}), "IO error while reading data: failed to fill whole buffer"},
        {bytes({0x81, 0xa1, 'z', 0xda, 0x00, 0x03, 'a'}), "IO error while reading data: unexpected end of file"},
        // Surplus elements are not read: the input may end where they would be.
        {bytes({0xdc, 0x00, 0x03, 0x05, 0xa0}), "array had incorrect length, expected 2"},
        {bytes({0xd0, 0x05}), "invalid type: integer `5`, expected struct BlockInfo"},
        {bytes({0xc3}), "invalid type: boolean `true`, expected struct BlockInfo"},
        {bytes({0xa2, 0xff, 'b'}), "string found to be invalid utf8: invalid utf-8 sequence of 1 bytes from index 0"},
        {bytes({0x92, 0xcb, 0x3f, 0xf8, 0, 0, 0, 0, 0, 0, 0xa0}), "invalid type: floating point `1.5`, expected u64"},
        {bytes({0x92, 0xc4, 0x00, 0xa0}), "wrong msgpack marker Bin8"},
        {bytes({0x92, 0x90, 0xa0}), "wrong msgpack marker FixArray(0)"},
        {bytes({0x92, 0x01, 0xc3}), "invalid type: boolean `true`, expected a string"},
        {bytes({0x92, 0x01, 0x07}), "invalid type: integer `7`, expected a string"},
        {bytes({0x92, 0x01, 0xc0}), "invalid type: unit value, expected a string"},
    };
    // Every case goes through `BlockInfo`, so the expected messages name `struct BlockInfo` and
    // its member types u64 and string.
    for (const Case& c : block) EXPECT_EQ(decode_error<BlockInfo>(c.in), c.want) << hex(c.in);

    // 0x96 declares all six members, and each case reads a valid prefix before failing at one
    // index. 300 exceeds u8's 255, 2147483648 and -2147483649 lie just outside i32, 4294967296 is
    // 2^32, and 0xe0 is fixneg -32.
    const Case mixed[] = {
        {bytes({0x96, 0xcd, 0x01, 0x2c}), "invalid value: integer `300`, expected u8"},
        {bytes({0x96, 0x01, 0xce, 0x80, 0, 0, 0}), "invalid value: integer `2147483648`, expected i32"},
        {bytes({0x96, 0x01, 0x02, 0xc0}), "invalid type: unit value, expected f64"},
        {bytes({0x96, 0x01, 0x02, 0xa1, 'x'}), "wrong msgpack marker FixStr(1)"},
        {bytes({0x96, 0x01, 0x02, 0x03, 0x01}), "invalid type: integer `1`, expected a boolean"},
        {bytes({0x96, 0x01, 0x02, 0x03, 0xc2, 0xc0, 0x81, 0x01, 0x02}), "invalid type: map, expected a sequence"},
        {bytes({0x96, 0x01, 0x02, 0x03, 0xc2, 0xc0, 0x91, 0xcf, 0, 0, 0, 1, 0, 0, 0, 0}),
         "invalid value: integer `4294967296`, expected u32"},
        {bytes({0x96, 0x01, 0x02, 0x03, 0xc2, 0xc0, 0xa1, 'x'}), "invalid type: string \"x\", expected a sequence"},
        {bytes({0x96, 0x01, 0x02, 0x03, 0xc2, 0xc0, 0xe0}), "invalid type: integer `-32`, expected a sequence"},
        {bytes({0x96, 0x01, 0x02, 0x03, 0xc2, 0xc0, 0xc0}), "invalid type: unit value, expected a sequence"},
        {bytes({0x96, 0x01, 0x02, 0x03, 0xc2, 0xc0, 0xd5, 0x01, 0x00, 0x00}), "invalid type: newtype struct, expected a sequence"},
        {bytes({0x96, 0x01, 0x02, 0x03, 0xc2, 0xc0, 0xc1}), "wrong msgpack marker Reserved"},
        {bytes({0x96, 0x01, 0xd3, 0xff, 0xff, 0xff, 0xff, 0x7f, 0xff, 0xff, 0xff}), "invalid value: integer `-2147483649`, expected i32"},
        {bytes({0x96, 0x01, 0x02, 0xc3}), "invalid type: boolean `true`, expected f64"},
        {bytes({0x96, 0x01, 0x02, 0x90}), "wrong msgpack marker FixArray(0)"},
        {bytes({0x96, 0x01, 0x02, 0x03, 0xc0}), "invalid type: unit value, expected a boolean"},
        {bytes({0x96, 0x01, 0x02, 0x03, 0xca, 0, 0, 0, 0}), "invalid type: floating point `0.0`, expected a boolean"},
        {bytes({0x96, 0x01, 0x02, 0x03, 0xa1, 't'}), "wrong msgpack marker FixStr(1)"},
        {bytes({0x96, 0x01, 0x02, 0x03, 0xc2, 0x05}), "invalid type: integer `5`, expected a string"},
    };
    // The same driver runs with `Mixed`, so the messages name its member types: u8, i32, f64, a
    // boolean, a string and a sequence.
    for (const Case& c : mixed) EXPECT_EQ(decode_error<Mixed>(c.in), c.want) << hex(c.in);
}

// `UnknownKeys::Refuse` turns an unmatched key into an "unknown field" error that lists the
// expected keys, where the default skips its value.
struct Strict {
    std::string a;
    static const StructDesc& serde_desc() {
        static const StructDesc d{"Strict", {field<&Strict::a>("a")}, UnknownKeys::Refuse};
        return d;
    }
};

TEST(MsgpackReader, BytesAsTextAndKeys) {
    // A refused binary key that is not UTF-8 is shown with replacement characters; the same
    // bytes as a text key are a UTF-8 fault.
    EXPECT_EQ(decode_error<Strict>(bytes({0x81, 0xc4, 0x02, 0xff, 'b', 0xa0})),
              "unknown field `\xEF\xBF\xBD" "b`, expected `a`");
    EXPECT_EQ(decode_error<Strict>(bytes({0x81, 0xa2, 0xff, 'b', 0xa0})),
              "string found to be invalid utf8: invalid utf-8 sequence of 1 bytes from index 0");
    // Here both a binary key "a" and a binary value "hi" are accepted for the text member: the
    // empty result means success.
    EXPECT_EQ(decode_error<Strict>(bytes({0x81, 0xc4, 0x01, 'a', 0xc4, 0x02, 'h', 'i'})), "");
    // Once buffered, a binary still reads as text when it is UTF-8.
    std::string out;
    // `Content::bytes` holds the value already buffered; reading it into a string still succeeds
    // when the bytes are valid UTF-8.
    Content text = Content::bytes("hi");
    ContentReader r1(text, Flavor::Generic);
    ASSERT_TRUE(read_value(r1, out));
    EXPECT_EQ(out, "hi");
    Content raw = Content::bytes("\xff");
    ContentReader r2(raw, Flavor::Generic);
    Status st = read_value(r2, out);
    ASSERT_FALSE(st);
    // Invalid UTF-8 from buffered content gives the same message as the 0xc4 case in the fault
    // table, not a UTF-8 position fault.
    EXPECT_EQ(st.error().message, "invalid value: byte array, expected a string");
}

TEST(MsgpackReader, NumbersWidenAndOptionalsTakeNil) {
    // f64 from an integer and from a float 32; nil for the optional text; list from a binary.
    auto m = decode_msgpack<Mixed>(bytes({0x96, 0xcc, 0xc8, 0xd0, 0xc4, 0xca, 0x3f, 0xc0, 0, 0, 0xc3, 0xc0, 0xc4, 0x01, 0x09}));
    ASSERT_TRUE(m) << m.error().to_string();
    EXPECT_EQ(*m, (Mixed{200, -60, 1.5, true, std::nullopt, {9}}));
    // An int64 of -2 still fits i32 and is accepted; fixint 7 becomes f64 7.0, and 0x90 gives an
    // empty list.
    auto n = decode_msgpack<Mixed>(bytes({0x96, 0x00, 0xd3, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xfe, 0x07, 0xc2,
                                          0xa1, 'q', 0x90}));
    ASSERT_TRUE(n) << n.error().to_string();
    EXPECT_EQ(n->i32, -2);
    EXPECT_EQ(n->f, 7.0);
    EXPECT_EQ(n->text, std::optional<std::string>("q"));
}

TEST(MsgpackReader, NestingBudgetAllowsTenTwentyThreeOpenContainers) {
    // The outer map counts as one open container and the `zz` value nests `arrays` arrays inside
    // it. So doc(1022) has 1023 open containers and passes, while doc(1023) has 1024 and fails.
    auto doc = [](int arrays) {
        std::string s = bytes({0x83}) + str_bytes("zz");
        for (int i = 0; i < arrays - 1; ++i) s.push_back(static_cast<char>(0x91));
        s.push_back(static_cast<char>(0x90));
        return s + str_bytes("number") + bytes({0x01}) + str_bytes("timestamp") + str_bytes("t");
    };
    EXPECT_EQ(decode_error<BlockInfo>(doc(1022)), "");
    EXPECT_EQ(decode_error<BlockInfo>(doc(1023)), "depth limit exceeded");
    // A forged count ends at the input's end, not in a huge allocation.
    EXPECT_EQ(decode_error<std::vector<std::uint8_t>>(bytes({0xdd, 0xff, 0xff, 0xff, 0xff, 0x01})),
              "IO error while reading marker: failed to fill whole buffer");
}

// The reader views its bytes: a temporary string would be gone before the first read.
static_assert(!std::is_constructible_v<MsgpackReader, std::string>);
// Only an lvalue string or a view is accepted, so the viewed bytes must outlive the reader.
static_assert(std::is_constructible_v<MsgpackReader, std::string&>);
static_assert(std::is_constructible_v<MsgpackReader, std::string_view>);

TEST(MsgpackReader, EnumsTakeTheNestingBudget) {
    using testing::Chain;
    // {"N": ...} `levels` times around "End".
    auto chain = [](int levels) {
        // Each level adds the three bytes 0x81 0xa1 'N'; the innermost value is the fixstr "End".
        std::string s;
        for (int i = 0; i < levels; ++i) s += bytes({0x81, 0xa1, 'N'});
        return s + bytes({0xa3, 'E', 'n', 'd'});
    };
    auto ok = decode_msgpack<Chain>(chain(1023));
    ASSERT_TRUE(ok) << ok.error().to_string();
    // 1023 map levels are accepted and `depth()` reports all of them, matching the 1023-container
    // budget of the array test.
    EXPECT_EQ(ok->depth(), 1023);
    EXPECT_EQ(decode_error<Chain>(chain(1024)), "depth limit exceeded");
    // 150 KB that once recursed 50,000 deep and overflowed the stack.
    EXPECT_EQ(decode_error<Chain>(chain(50000)), "depth limit exceeded");
    // Enum maps and arrays draw on one budget.
    EXPECT_EQ(decode_error<std::vector<Chain>>(bytes({0x91}) + chain(1022)), "");
    // The outer 0x91 takes one unit of the budget, so 1022 levels plus the array just fit and 1023
    // levels exceed it.
    EXPECT_EQ(decode_error<std::vector<Chain>>(bytes({0x91}) + chain(1023)), "depth limit exceeded");
}

TEST(MsgpackReader, AddressesInEveryStoredForm) {
    // All twenty bytes are 0xfe, so every form must decode to an address whose first byte is 0xfe.
    const std::string raw(20, '\xfe');  // not UTF-8: taken as the raw bytes
    std::string arr = bytes({0xdc, 0x00, 0x14});
    for (int i = 0; i < 20; ++i) arr += bytes({0xcc, 0xfe});
    // Four encodings: bin8 of 20 raw bytes, a 20-byte fixstr (0xb4) of non-UTF-8 bytes, a str8 of
    // 40 hex characters (0x28), and an array16 of 20 uint8 values.
    const std::string forms[] = {
        bytes({0xc4, 0x14}) + raw,
        bytes({0xb4}) + raw,
        bytes({0xd9, 0x28}) + hex(raw),
        arr,
    };
    for (const std::string& f : forms) {
        // 0x94 opens the four members: nil symbol, nil underlying symbol, the form under test,
        // then a bin8 reference address to compare it with.
        auto row = decode_msgpack<MarketRow>(bytes({0x94, 0xc0, 0xc0}) + f + bytes({0xc4, 0x14}) + raw);
        ASSERT_TRUE(row) << row.error().to_string() << " " << hex(f);
        EXPECT_EQ(row->market_address, row->underlying_address) << hex(f);
        EXPECT_EQ(row->market_address[0], 0xfe);
    }
    // A binary of another length, and an array that runs past 20 elements.
    EXPECT_EQ(decode_error<MarketRow>(bytes({0x94, 0xc0, 0xc0, 0xc4, 0x13}) + std::string(19, '\x01')),
              "could not convert slice to array");
    std::string long_arr = bytes({0xdc, 0x00, 0x19});
    for (int i = 0; i < 25; ++i) long_arr += bytes({0x01});
    // The array declares 25 elements, but the error reports length 21: the reader stops at the
    // first element past 20.
    EXPECT_EQ(decode_error<MarketRow>(bytes({0x94, 0xc0, 0xc0}) + long_arr),
              "invalid length 21, expected exactly 20 bytes");
    // A text member given the same bytes refuses them as text.
    EXPECT_EQ(decode_error<MarketRow>(bytes({0x94, 0xa2, 0xfe, 0xfe})),
              "string found to be invalid utf8: invalid utf-8 sequence of 1 bytes from index 0");
}

TEST(MsgpackReader, MarkerNames) {
    // Fixint and fixstr-like names carry the value held in the marker's low bits; 0xfe is read as
    // a signed byte, -2.
    EXPECT_EQ(msgpack_marker_name(0x05), "FixPos(5)");
    EXPECT_EQ(msgpack_marker_name(0xfe), "FixNeg(-2)");
    EXPECT_EQ(msgpack_marker_name(0x83), "FixMap(3)");
    EXPECT_EQ(msgpack_marker_name(0x9f), "FixArray(15)");
    EXPECT_EQ(msgpack_marker_name(0xd8), "FixExt16");
    EXPECT_EQ(msgpack_marker_name(0xdf), "Map32");
}

// Rows are written as an array header followed by each row in positional form.
TEST(CacheFrame, ListsAndOptionalRowsInMessagePack) {
    std::string out;
    ASSERT_TRUE(write_msgpack_rows(out, std::vector<BlockInfo>{kBlock}));
    // 0x91 holds one row; 0x92 opens its two members: uint32 17000000, then the fixstr with 0xb4
    // header.
    EXPECT_EQ(hex(out), "9192ce01036640b4" + hex(kBlock.timestamp));
    EXPECT_EQ(*read_msgpack_row_array<BlockInfo>(out), std::vector<BlockInfo>{kBlock});

    out.clear();
    ASSERT_TRUE(write_msgpack_rows(out, std::vector<BlockInfo>{}));
    EXPECT_EQ(hex(out), "90");
    EXPECT_TRUE(read_msgpack_row_array<BlockInfo>(out)->empty());

    // 15 rows still fit a fixarray header (0x9f); 16 need array16, 0xdc followed by the count
    // 0x0010.
    for (std::size_t n : {15u, 16u}) {
        out.clear();
        ASSERT_TRUE(write_msgpack_rows(out, std::vector<BlockInfo>(n, kBlock)));
        EXPECT_EQ(hex(out.substr(0, n == 15 ? 1 : 3)), n == 15 ? "9f" : "dc0010");
        EXPECT_EQ(read_msgpack_row_array<BlockInfo>(out)->size(), n);
    }

    out.clear();
    ASSERT_TRUE(write_msgpack_option(out, std::optional<BlockInfo>()));
    EXPECT_EQ(hex(out), "c0");
    // An absent row is written as nil, 0xc0, and read back as an empty optional.
    EXPECT_FALSE(decode_msgpack_option<BlockInfo>(out)->has_value());
    // An optional row in named form, extra bytes after it.
    const std::string named = bytes({0x81}) + str_bytes("number") + bytes({0x05});
    // A named optional row still needs every member; the nil-or-record choice does not relax that.
    EXPECT_EQ(decode_error<std::optional<BlockInfo>>(named), "missing field `timestamp`");
    // Keys 1 then 0 out of order, and the trailing 0xff is never read.
    auto row = decode_msgpack_option<BlockInfo>(bytes({0x82, 0x01, 0xa1, 't', 0x00, 0x05, 0xff}));
    ASSERT_TRUE(row && row->has_value());
    EXPECT_EQ(**row, (BlockInfo{5, "t"}));

    // The row array must be a sequence: a map is refused, and empty input fails at the first
    // marker.
    EXPECT_EQ(read_msgpack_row_array<BlockInfo>(bytes({0x80})).error().to_string(), "invalid type: map, expected a sequence");
    EXPECT_EQ(read_msgpack_row_array<BlockInfo>("").error().to_string(),
              "IO error while reading marker: failed to fill whole buffer");
}

// Shows the exact bytes the writer emits, checked as hex.
TEST(CacheFrame, RowWriterBytes) {
    MarketRow r;
    r.symbol = "cXYZ";
    r.market_address.fill(0xab);
    r.underlying_address.fill(0x01);
    std::string out;
    ASSERT_TRUE(write_msgpack_rows(out, std::vector<MarketRow>{r}));
    // "cXYZ" is fixstr a4, the unset underlying symbol is nil, and each address is written as a
    // 20-byte bin8 (c4 14).
    EXPECT_EQ(hex(out), "9194a46358595ac0c414" + hex(std::string(20, '\xab')) + "c414" + hex(std::string(20, '\x01')));

    struct Case {
        Mixed m;
        const char* want;
    };
    // NaN compares unequal to itself, so the round trip below checks only `i32` rather than the
    // whole struct.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Integers use the smallest marker: 200 gives cc c8, -60 gives d0 c4, 18 gives fixint 12,
    // 65536 gives ce 00010000. -33 is just below the fixneg range and gives d0 df. The float
    // member is always a float64 (cb), even when it is 0.
    const Case cases[] = {
        {{200, -60, 1.5, false, std::nullopt, {}}, "96ccc8d0c4cb3ff8000000000000c2c090"},
        {{18, 60, 0, true, "x", {128, 65536}}, "96123ccb0000000000000000c3a17892cc80ce00010000"},
        {{0, -33, nan, false, std::nullopt, {}}, "9600d0dfcb7ff8000000000000c2c090"},
        {{0, -2147483648, 0, false, std::nullopt, {}}, "9600d280000000cb0000000000000000c2c090"},
    };
    for (const Case& c : cases) {
        auto b = to_msgpack(c.m);
        ASSERT_TRUE(b);
        EXPECT_EQ(hex(*b), c.want);
        auto back = decode_msgpack<Mixed>(*b);
        ASSERT_TRUE(back);
        EXPECT_EQ(back->i32, c.m.i32);
    }
}

// Pretty output puts one member per line with two-space indents; compact output has no whitespace;
// an empty list is "[]" even in pretty mode.
TEST(CacheFrame, JsonListLayouts) {
    std::string pretty;
    ASSERT_TRUE(write_json_rows(pretty, std::vector<BlockInfo>{kBlock}, true));
    EXPECT_EQ(pretty, "[\n  {\n    \"number\": 17000000,\n    \"timestamp\": \"2023-04-08T20:56:47Z\"\n  }\n]");
    std::string compact;
    ASSERT_TRUE(write_json_rows(compact, std::vector<BlockInfo>{kBlock, kBlock}, false));
    EXPECT_EQ(compact, R"([{"number":17000000,"timestamp":"2023-04-08T20:56:47Z"},{"number":17000000,"timestamp":"2023-04-08T20:56:47Z"}])");
    std::string empty;
    ASSERT_TRUE(write_json_rows(empty, std::vector<BlockInfo>{}, true));
    EXPECT_EQ(empty, "[]");
}

}  // namespace
}  // namespace orv::serde
