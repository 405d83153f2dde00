// Buffered content: captured from JSON text and YAML, read back for tagged, untagged and
// flattened shapes, with the messages of each source's flavour and no positions.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "serde/codec.hpp"
#include "serde/content.hpp"
#include "serde/base_types.hpp"
#include "serde/json_reader.hpp"
#include "serde/msgpack_reader.hpp"
#include "serde/value.hpp"
#include "serde/yaml_reader.hpp"

namespace orv::serde {
namespace {

// Record read by the "uniform" variant; both keys are needed, since a missing one fails the read
// with "missing field".
struct Uniform {
    double min = 0, max = 0;
    static const StructDesc& serde_desc() {
        static const StructDesc d{"UniformDistribution", {field<&Uniform::min>("min"), field<&Uniform::max>("max")}};
        return d;
    }
};
// Record read by the "normal" variant. Its two fields also let it be read from a sequence of
// exactly two numbers, so `[1,2,3]` fails with "invalid length 3".
struct Normal {
    double mean = 0, std = 0;
    static const StructDesc& serde_desc() {
        static const StructDesc d{"NormalDistribution", {field<&Normal::mean>("mean"), field<&Normal::std>("std")}};
        return d;
    }
};
// ValueDistribution lists this record twice, at positions 2 and 3. "discrete" and
// "two_dim_discrete" therefore build the same type, and only `index()` tells them apart.
struct Discrete {
    std::vector<double> weights;
    static const StructDesc& serde_desc() {
        static const StructDesc d{"Discrete", {field<&Discrete::weights>("weights")}};
        return d;
    }
};
using ValueDistribution = std::variant<Uniform, Normal, Discrete, Discrete>;

// The one variant of ConfigFile, chosen by the tag value "1.0.0". Keys other than "common" are
// passed over, so `"extra":[1]` is accepted.
struct V1 {
    std::uint64_t common = 0;
    static const StructDesc& serde_desc() {
        static const StructDesc d{"SimulationConfigV1", {field<&V1::common>("common")}};
        return d;
    }
};
using ConfigFile = std::variant<V1>;

// Used whole from sequences, and merged into Common, where its keys "a" and "b" sit beside "seed"
// in the same map.
struct Pair {
    std::uint64_t a = 0;
    std::string b;
    static const StructDesc& serde_desc() {
        static const StructDesc d{"Pair", {field<&Pair::a>("a"), field<&Pair::b>("b")}};
        return d;
    }
};

// Unit enum. As a merged member it is found by a key naming a variant, such as `"Backtest":null`,
// not by a key of its own.
enum class Mode { Simulation, Backtest };

// A record with a merged record member and a merged enum member, refusing unknown keys.
struct Common {
    // The only member that Common reads under its own key; the other two take their keys from the
    // merged readers.
    std::uint64_t seed = 0;
    Pair pair;
    Mode mode = Mode::Simulation;
};

// Captures the whole JSON document into a Content tree. A read failure is only an EXPECT, so the
// test goes on with whatever `c` holds and fails again later on the message check.
Content capture_json(std::string_view text) {
    Content c;
    Status st = read_json_document(text, [&](Reader& r) { return capture(r, c); });
    EXPECT_TRUE(st) << text;
    return c;
}

// Same as capture_json for YAML text. YAML cases are later read with Flavor::Generic, which
// changes the wording of messages, for example "unit value" instead of "null".
Content capture_yaml(std::string_view text) {
    Content c;
    Status st = read_yaml_document(text, [&](Reader& r) { return capture(r, c); });
    EXPECT_TRUE(st) << text;
    return c;
}

// Maps success to the empty string, so each table can use "" as its expected result and compare
// all outcomes with one EXPECT_EQ.
std::string text_of(const Status& st) { return st ? std::string() : st.error().to_string(); }

}  // namespace

// No Tagging is given here, so this enum is read in the externally tagged form: a single key
// naming the variant, holding its content. Names go to positions 0 to 3, which is why the
// out-of-range message says `0 <= i < 4`.
template <>
struct EnumOf<ValueDistribution> {
    static const EnumDesc& desc() {
        using V = ValueDistribution;
        static const EnumDesc d{"ValueDistribution",
                                &variant_index<V>,
                                {newtype<V, 0>("uniform"), newtype<V, 1>("normal"), newtype<V, 2>("discrete"),
                                 newtype<V, 3>("two_dim_discrete")}};
        return d;
    }
};

// Internally tagged: the variant name sits under the "version" key of the same map as the
// variant's own fields. This forces the map to be buffered before the fields can be read.
template <>
struct EnumOf<ConfigFile> {
    static const EnumDesc& desc() {
        static const EnumDesc d{"ConfigFile", &variant_index<ConfigFile>, {struct_<ConfigFile, 0>("1.0.0")},
                                Tagging::Internal, "version"};
        return d;
    }
};

// The name "ExecutionMode" is the one that appears in the flattened-data message when no key names
// a Mode variant.
template <>
struct EnumOf<Mode> {
    static const EnumDesc& desc() {
        static const EnumDesc d{"ExecutionMode",
                                &enum_index<Mode>,
                                {unit_value<Mode, Mode::Simulation>("Simulation"), unit_value<Mode, Mode::Backtest>("Backtest")}};
        return d;
    }
};

namespace {

// Built once inside a lambda because the mode member needs a hand-made FieldDesc. The field order
// seed, pair, mode is the order in which merged members are offered keys.
const StructDesc& common_desc() {
    static const StructDesc d = [] {
        FieldDesc seed = field<&Common::seed>("seed");
        FieldDesc pair = flatten<&Common::pair>();
        // Left without a key name: as a flattened member it claims whichever remaining key names
        // one of its variants.
        FieldDesc mode;
        mode.flatten = true;
        // Casts the object pointer to Common, so this description is only ever used with a Common
        // target.
        mode.read = [](Reader& r, void* obj) { return read_enum(r, EnumOf<Mode>::desc(), &static_cast<Common*>(obj)->mode); };
        // Refuse turns any key claimed by no member into an "unknown field" error, as the "zz"
        // case shows.
        return StructDesc{"CommonConfig", {seed, pair, mode}, UnknownKeys::Refuse};
    }();
    return d;
}

TEST(BufferedContent, DistributionChoicesFromJsonAndYaml) {
    struct Case {
        bool yaml;
        const char* doc;
        const char* want;
        std::size_t index;
    };
    // `index` is only checked when `want` is empty. The YAML key `1` picks variant 1 by position,
    // while `4` is out of range for four variants. JSON `null` and YAML `~` give different wording
    // because of their flavours.
    const Case cases[] = {
        {false, R"({"uniform":{"min":1,"max":2}})", "", 0},
        {false, R"({"two_dim_discrete":{"weights":[0.5,0.5]}})", "", 3},
        {true, "1: {mean: 0, std: 1}", "", 1},
        {false, R"("uniform")", "invalid type: unit variant, expected newtype variant", 0},
        {false, R"({"uniform":{},"normal":{}})", "invalid value: map, expected map with a single key", 0},
        {false, R"(5)", "invalid type: integer `5`, expected string or map", 0},
        {false, R"(null)", "invalid type: null, expected string or map", 0},
        {true, "~", "invalid type: unit value, expected string or map", 0},
        {true, "4: {}", "invalid value: integer `4`, expected variant index 0 <= i < 4", 0},
        {true, "[1]: {}", "invalid type: sequence, expected variant identifier", 0},
        {false, R"({"Uniform":{}})",
         "unknown variant `Uniform`, expected one of `uniform`, `normal`, `discrete`, `two_dim_discrete`", 0},
        {false, R"({"normal":{"mean":1}})", "missing field `std`", 0},
        {false, R"({"normal":{"mean":null,"std":1}})", "invalid type: null, expected f64", 0},
        {true, "normal: {mean: ~, std: 1}", "invalid type: unit value, expected f64", 0},
        {false, R"({"normal":[1,2,3]})", "invalid length 3, expected 2 elements in sequence", 0},
        {false, R"({"discrete":{"weights":[1],"weights":[2]}})", "duplicate field `weights`", 0},
    };
    for (const Case& c : cases) {
        // The same Content tree serves both sources; only the flavour given to ContentReader
        // differs, and it shapes the wording of messages.
        Content content = c.yaml ? capture_yaml(c.doc) : capture_json(c.doc);
        ContentReader r(content, c.yaml ? Flavor::Generic : Flavor::Json);
        ValueDistribution v;
        // read_enum reads the externally tagged form straight from the buffered tree; no positions
        // exist here, so messages carry none.
        Status st = read_enum(r, EnumOf<ValueDistribution>::desc(), &v);
        EXPECT_EQ(text_of(st), c.want) << c.doc;
        if (st) {
            EXPECT_EQ(v.index(), c.index) << c.doc;
        }
    }
}

TEST(BufferedContent, DistributionVariantsNamedByBytesOrIndex) {
    // A byte string names a variant by its bytes (shown as text when no name matches), a small
    // unsigned integer by its position.
    struct Case {
        std::string bytes;
        const char* want;
        std::size_t index;
    };
    // The explicit length 21 keeps the embedded zero bytes that a plain C-string constructor would
    // stop at.
    const Case cases[] = {
        {std::string("\x81\xc4\x06normal\x82\xa4mean\x00\xa3std\x01", 21), "", 1},
        {std::string("\x81\x02\x81\xa7weights\x91\x01"), "", 2},
        {std::string("\x81\xc4\x01\xff\x80"),
         "unknown variant `\xEF\xBF\xBD`, expected one of `uniform`, `normal`, `discrete`, `two_dim_discrete`", 0},
        {std::string("\x81\xc3\x80"), "invalid type: boolean `true`, expected variant identifier", 0},
    };
    for (const Case& c : cases) {
        Content content;
        // The bytes are captured first, so the name check runs on buffered content in the generic
        // flavour, just as for YAML.
        MsgpackReader mr(c.bytes);
        ASSERT_TRUE(capture(mr, content));
        ContentReader r(content, Flavor::Generic);
        ValueDistribution v;
        Status st = read_enum(r, EnumOf<ValueDistribution>::desc(), &v);
        EXPECT_EQ(text_of(st), c.want);
        if (st) {
            EXPECT_EQ(v.index(), c.index);
        }
    }
}

TEST(BufferedContent, InternallyTaggedByVersion) {
    struct Case {
        bool yaml;
        const char* doc;
        const char* want;
    };
    // A sequence form is also accepted: its first element is the tag and the rest are the fields
    // in order, so `["1.0.0",7]` succeeds and `[]` lacks the tag. The empty YAML document reaches
    // the reader as an Option value.
    const Case cases[] = {
        {false, R"({"common":7,"version":"1.0.0","extra":[1]})", ""},
        {true, "version: 1.0.0\ncommon: 7", ""},
        {false, R"({"common":7})", "missing field `version`"},
        {false, R"({"version":"2.0","common":7})", "unknown variant `2.0`, expected `1.0.0`"},
        {false, R"({"version":"1.0.0","version":"1.0.0","common":7})", "duplicate field `version`"},
        {false, R"({"version":"1.0.0"})", "missing field `common`"},
        {false, R"(5)", "invalid type: integer `5`, expected internally tagged enum ConfigFile"},
        {false, R"(null)", "invalid type: null, expected internally tagged enum ConfigFile"},
        {true, "", "invalid type: Option value, expected internally tagged enum ConfigFile"},
        {false, R"([])", "missing field `version`"},
        {false, R"(["1.0.0",7])", ""},
    };
    for (const Case& c : cases) {
        Content content = c.yaml ? capture_yaml(c.doc) : capture_json(c.doc);
        ContentReader r(content, c.yaml ? Flavor::Generic : Flavor::Json);
        ConfigFile v;
        // Reads the tag from the buffered map first, then reads the chosen variant from the
        // remaining content.
        Status st = read_buffered_enum(r, EnumOf<ConfigFile>::desc(), &v);
        EXPECT_EQ(text_of(st), c.want) << c.doc;
        if (st) {
            // Every successful case above writes common as 7, so one check covers them all.
            EXPECT_EQ(std::get<0>(v).common, 7u);
        }
    }
    // Straight from the text: the tag is taken while the text is read, so its faults are located
    // there; the variant's content is read from the buffer, without a position.
    ConfigFile v;
    // The key order here puts "version" after "common", which shows that the tag need not come
    // first when read from text.
    Status st = read_json_document(R"({"common":3,"version":"1.0.0"})",
                                   [&](Reader& r) { return read_buffered_enum(r, EnumOf<ConfigFile>::desc(), &v); });
    EXPECT_TRUE(st);
    EXPECT_EQ(std::get<0>(v).common, 3u);
    // Tag faults carry a line and column because they come from the text reader. The last two
    // cases fail inside the variant, read from the buffer, so their messages end without a
    // position.
    const Case located[] = {
        {false, R"({"version":"2.0","common":7})", "unknown variant `2.0`, expected `1.0.0` at line 1 column 16"},
        {false, R"({"version":1,"common":7})", "invalid type: integer `1`, expected variant identifier at line 1 column 12"},
        {false, R"({"version":"1.0.0","version":"1.0.0"})", "duplicate field `version` at line 1 column 28"},
        {false, R"({"common":7} )", "missing field `version` at line 1 column 12"},
        {false, R"([ ])", "missing field `version` at line 1 column 3"},
        {false, R"(["1.0.0",7])", ""},
        {false, R"("1.0.0")", "invalid type: string \"1.0.0\", expected internally tagged enum ConfigFile at line 1 column 7"},
        {false, R"({"version":"1.0.0","common":"x"})", "invalid type: string \"x\", expected u64"},
        {false, R"({"version":"1.0.0"})", "missing field `common`"},
    };
    for (const Case& c : located) {
        ConfigFile out;
        // A fresh `out` per case keeps a partly filled result from leaking into the next case.
        Status s = read_json_document(
            c.doc, [&](Reader& r) { return read_buffered_enum(r, EnumOf<ConfigFile>::desc(), &out); });
        EXPECT_EQ(text_of(s), c.want) << c.doc;
    }
}

TEST(BufferedContent, MessagePackNumbersKeepTheirWidth) {
    // The tag is read straight from the source (any unsigned width names a variant); the keys
    // buffered beside it name a member only when written as positive fixint, uint 8 or uint 64.
    const std::string tag = "\xa7version\xa5" "1.0.0";
    // Key 0 names the field "common" by position. When it is given in a width outside the accepted
    // set, it is reported as an integer that is not a field identifier.
    const std::string bad_key = "invalid type: integer `0`, expected field identifier";
    struct Case {
        std::string bytes;
        std::string want;
    };
    // The first six cases give the same key 0 for "common" in different widths: fixint, uint 8 and
    // uint 64 succeed, while uint 16, uint 32 and int 8 fail. The last two give the tag itself in
    // a wider width, first in a map and then in a sequence.
    const Case cases[] = {
        {"\x82" + tag + std::string("\x00\x07", 2), ""},
        {"\x82" + tag + std::string("\xcc\x00\x07", 3), ""},
        {"\x82" + tag + std::string("\xcf\x00\x00\x00\x00\x00\x00\x00\x00\x07", 10), ""},
        {"\x82" + tag + std::string("\xcd\x00\x00\x07", 4), bad_key},
        {"\x82" + tag + std::string("\xce\x00\x00\x00\x00\x07", 6), bad_key},
        {"\x82" + tag + std::string("\xd0\x00\x07", 3), bad_key},
        {std::string("\x82\xa7version\xcd\x00\x00\xa6" "common\x07", 20), ""},
        {std::string("\x92\xcd\x00\x00\x07", 5), ""},
    };
    for (const Case& c : cases) {
        // decode_msgpack returns a result holding either the ConfigFile or an error, which is
        // turned to text for the same empty-string comparison.
        auto v = decode_msgpack<ConfigFile>(c.bytes);
        EXPECT_EQ(v ? std::string() : v.error().to_string(), c.want);
        if (v) {
            EXPECT_EQ(std::get<0>(*v).common, 7u);
        }
    }
    // The same rule for a decimal amount's "value" key.
    const std::string unscaled = "\xa4type\xa8Unscaled";
    // The "type" key with "Unscaled" picks the form; the following key 0 names the "value" member
    // by position and is accepted as a fixint.
    auto ok = decode_msgpack<SerializedDecimal>("\x82" + unscaled + std::string("\x00\xa1" "5", 3));
    ASSERT_TRUE(ok) << ok.error().to_string();
    EXPECT_EQ(ok->value, Decimal::parse("5").value());
    // Here the same key 0 is given as uint 16, so it is refused with the same message as for
    // ConfigFile.
    auto wide = decode_msgpack<SerializedDecimal>("\x82" + unscaled + std::string("\xcd\x00\x00\xa1" "5", 5));
    ASSERT_FALSE(wide);
    EXPECT_EQ(wide.error().message, bad_key);
    // Floats keep their width too; read as f64 they widen.
    Content f;
    MsgpackReader r(std::string_view("\xca\x3f\xc0\x00\x00", 5));
    ASSERT_TRUE(capture(r, f));
    // Capture keeps the source's float width rather than widening at once.
    EXPECT_EQ(f.kind, Content::Kind::F32);
    double d = 0;
    ContentReader cr(f, Flavor::Generic);
    ASSERT_TRUE(read_value(cr, d));
    // 1.5 is exact in both f32 and f64, so exact equality is a sound check that widening happened
    // without loss.
    EXPECT_EQ(d, 1.5);
}

TEST(BufferedContent, GenericReadingBuffersTaggedEnumsAndFlattenedRecords) {
    // The plain entry points reach the buffered readers: no caller has to know the tagging.
    auto file = from_json<ConfigFile>(R"({"common":3,"version":"1.0.0"})");
    ASSERT_TRUE(file) << file.error().to_string();
    EXPECT_EQ(std::get<0>(*file).common, 3u);
    EXPECT_EQ(from_json<ConfigFile>(R"({"common":3})").error().message, "missing field `version`");
}

// Records also read from sequences, matching elements to fields in order. A longer sequence is
// rejected once the fields are filled, and a shorter one reports the expected field count.
TEST(BufferedContent, RecordsFromSequencesCheckTheRest) {
    Content c = capture_json(R"([1,"x",true])");
    Pair p;
    ContentReader r(c, Flavor::Json);
    EXPECT_EQ(text_of(read_value(r, p)), "invalid length 3, expected 2 elements in sequence");
    Content one = capture_json(R"([1])");
    ContentReader r1(one, Flavor::Json);
    EXPECT_EQ(text_of(read_value(r1, p)), "invalid length 1, expected struct Pair with 2 elements");
    Content two = capture_json(R"([1,"x"])");
    ContentReader r2(two, Flavor::Json);
    EXPECT_EQ(text_of(read_value(r2, p)), "");
    // Only the exactly-two case fills the record, so only here is `b` checked.
    EXPECT_EQ(p.b, "x");
}

TEST(BufferedContent, MergedMembersTakeTheirKeysInDocumentOrder) {
    struct Case {
        bool yaml;
        const char* doc;
        const char* want;
    };
    // Keys may come in any order. Without a Mode variant key the read fails. In YAML, an integer
    // key left over after all members gives "unexpected map key", while a boolean key fails as a
    // field identifier. A sequence is refused, unlike the plain record above.
    const Case cases[] = {
        {false, R"({"b":"s","Backtest":null,"seed":1,"a":2})", ""},
        {true, "Backtest: ~\nseed: 1\na: 2\nb: s", ""},
        {false, R"({"seed":1,"a":2,"b":"s"})", "no variant of enum ExecutionMode found in flattened data"},
        {false, R"({"seed":1,"a":2,"b":"s","Backtest":null,"zz":1})", "unknown field `zz`"},
        {true, "seed: 1\na: 2\nb: s\nBacktest: ~\n7: x", "unexpected map key"},
        {true, "seed: 1\na: 2\nb: s\nBacktest: ~\ntrue: x", "invalid type: boolean `true`, expected field identifier"},
        {false, R"({"a":2,"b":"s","Backtest":null})", "missing field `seed`"},
        {false, R"({"seed":1,"b":"s","Backtest":null})", "missing field `a`"},
        {false, R"({"seed":1,"seed":2})", "duplicate field `seed`"},
        {false, R"({"seed":1,"a":"2","b":"s","Backtest":null})", "invalid type: string \"2\", expected u64"},
        {false, R"([1,2,"s"])", "invalid type: sequence, expected struct CommonConfig"},
    };
    for (const Case& c : cases) {
        Content content = c.yaml ? capture_yaml(c.doc) : capture_json(c.doc);
        ContentReader r(content, c.yaml ? Flavor::Generic : Flavor::Json);
        Common out;
        // Each key of the buffered map is offered to seed, then to the merged Pair, then to Mode;
        // a key that none of them claims is refused.
        Status st = read_flattened_struct(r, common_desc(), &out);
        EXPECT_EQ(text_of(st), c.want) << c.doc;
        if (st) {
            EXPECT_EQ(out.seed, 1u);
            EXPECT_EQ(out.pair.a, 2u);
            EXPECT_EQ(out.pair.b, "s");
            EXPECT_EQ(out.mode, Mode::Backtest);
        }
    }
}

TEST(BufferedContent, KeepsDocumentOrderAndDuplicates) {
    // Capture keeps both "b" entries in text order rather than merging them.
    Content c = capture_json(R"({"b":1,"a":-2,"b":1.5,"n":null,"s":"t","l":[true]})");
    ASSERT_EQ(c.kind, Content::Kind::Map);
    // map_size counts entries; `items` holds keys and values in turn, so entry k has its key at 2k
    // and its value at 2k+1. That is why "a"'s value is at 3 and "n"'s value at 7.
    ASSERT_EQ(c.map_size(), 6u);
    EXPECT_EQ(c.items[0], Content::str("b"));
    EXPECT_EQ(c.items[3], Content::i64(-2));
    EXPECT_EQ(c.items[4], Content::str("b"));
    EXPECT_EQ(c.items[5], Content::f64(1.5));
    EXPECT_EQ(c.items[7], Content::unit());
    // A repeated key replaces the earlier value when read as a map.
    ContentReader r(c, Flavor::Json);
    Value v;
    ASSERT_TRUE(read_value(r, v));
    EXPECT_EQ(*from_json<Value>(R"({"a":-2,"b":1.5,"l":[true],"n":null,"s":"t"})"), v);
}

}  // namespace
}  // namespace orv::serde
