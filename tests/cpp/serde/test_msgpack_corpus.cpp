// Agreement with Python's `msgpack` and PyYAML on a sample corpus (fixtures written by
// scripts/gen_serde2_corpus.py): our writer gives Python's bytes, our reader reads them, and the
// same record reads identically from JSON text, an in-memory value, YAML and MessagePack.
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "hex_text.hpp"
#include "serde/codec.hpp"
#include "serde/msgpack_reader.hpp"
#include "serde/value.hpp"
#include "serde/value_reader.hpp"
#include "serde/yaml_reader.hpp"

namespace orv::serde {
namespace {

// Flag has its own Serde specialisation instead of a StructDesc. Each Flag is therefore read and
// written as a bare boolean. The defaulted equality lets decoded records be compared member by
// member.
struct Flag {
    bool v = false;
    friend bool operator==(const Flag&, const Flag&) = default;
};

}  // namespace

// Reads go through read_bool and writes through Writer::write_bool. In every format a Flag is a
// plain boolean, not a one-member record, which is what the Python fixtures must match.
template <>
struct Serde<Flag> {
    static Status read(Reader& r, Flag& out) { return read_bool(r, out.v); }
    static Status write(Writer& w, const Flag& f) { return w.write_bool(f.v); }
};

namespace {

struct SampleInner {
    std::uint8_t x = 0;
    std::string y;
    friend bool operator==(const SampleInner&, const SampleInner&) = default;
    // The field list gives the member names of the named form and the element order of the
    // positional form. Reordering it changes the bytes compared against the fixtures.
    static const StructDesc& serde_desc() {
        static const StructDesc d{"Inner", {field<&SampleInner::x>("x"), field<&SampleInner::y>("y")}};
        return d;
    }
};

// Sample covers an unsigned, a signed and a float number, a text, an optional text, a list of a
// custom-Serde type, a list of integers and a nested record. Every source is checked on each of
// these kinds.
struct Sample {
    std::uint64_t id = 0;
    std::int64_t delta = 0;
    double ratio = 0;
    std::string name;
    std::optional<std::string> tag;
    std::vector<Flag> flags;
    std::vector<std::int64_t> values;
    SampleInner inner;
    friend bool operator==(const Sample&, const Sample&) = default;
    // The static local builds the descriptor once, on the first call, and later calls return the
    // same reference.
    static const StructDesc& serde_desc() {
        static const StructDesc d{"Sample",
                                  {field<&Sample::id>("id"), field<&Sample::delta>("delta"), field<&Sample::ratio>("ratio"),
                                   field<&Sample::name>("name"), field<&Sample::tag>("tag"), field<&Sample::flags>("flags"),
                                   field<&Sample::values>("values"), field<&Sample::inner>("inner")}};
        return d;
    }
};

// Reads the whole file in binary mode and parses it as a free-form Value. On a missing or
// unparsable file, EXPECT_TRUE records the failure and the function returns a default Value.
Value fixture(const char* name) {
    std::ifstream in(std::string(ORV_FIXTURES_DIR) + "/serde2/" + name, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    auto v = from_json<Value>(ss.str());
    EXPECT_TRUE(v) << name;
    return v ? *v : Value();
}

// Assumes obj is an object that holds key, and that the member holds a string. No check is made
// before the dereference.
const std::string& text(const Value& obj, const char* key) { return *obj.get<Object>()->at(key).get<std::string>(); }

using test_bytes::hex;

// Turns each pair of hex digits into one byte; for example, "a1ff" gives the bytes 0xa1 and 0xff.
// A trailing odd digit is dropped by the i + 1 < size bound. std::stoi throws if a pair does not
// start with a hex digit.
std::string unhex(std::string_view h) {
    std::string out;
    for (std::size_t i = 0; i + 1 < h.size(); i += 2) out.push_back(static_cast<char>(std::stoi(std::string(h.substr(i, 2)), nullptr, 16)));
    return out;
}

// For each corpus entry, the JSON text gives the reference record. Both MessagePack forms written
// from it must equal Python's hex. Decoding either hex, reading the JSON through a Value, and
// reading it as YAML must all give that same record.
TEST(MsgpackCorpus, BytesAgreeWithPythonAndEverySourceReadsTheSameRecord) {
    Value corpus = fixture("msgpack_corpus.json");
    const Array* entries = corpus.get<Array>();
    ASSERT_TRUE(entries && !entries->empty());
    for (const Value& e : *entries) {
        const std::string& json = text(e, "json");
        auto rec = from_json<Sample>(json);
        ASSERT_TRUE(rec) << rec.error().to_string() << "\n" << json;

        // With named set, the writer produces the form compared against the "named" fixture field.
        // Default options produce the positional form.
        MsgpackOptions named;
        named.named = true;
        EXPECT_EQ(hex(*to_msgpack(*rec)), text(e, "positional")) << json;
        EXPECT_EQ(hex(*to_msgpack(*rec, named)), text(e, "named")) << json;

        // Decoding starts from Python's bytes rather than this writer's output, so the reader is
        // checked against an independent writer.
        auto from_pos = decode_msgpack<Sample>(unhex(text(e, "positional")));
        ASSERT_TRUE(from_pos) << from_pos.error().to_string();
        EXPECT_EQ(*from_pos, *rec);
        auto from_named = decode_msgpack<Sample>(unhex(text(e, "named")));
        ASSERT_TRUE(from_named) << from_named.error().to_string();
        EXPECT_EQ(*from_named, *rec);

        // The JSON is first parsed into a free-form Value, and then from_value reads the record
        // from that tree through the value reader.
        auto value = from_json<Value>(json);
        ASSERT_TRUE(value);
        auto from_val = from_value<Sample>(*value);
        ASSERT_TRUE(from_val) << from_val.error().to_string();
        EXPECT_EQ(*from_val, *rec);

        // A JSON document is also a YAML document.
        auto from_yml = from_yaml<Sample>(json);
        ASSERT_TRUE(from_yml) << from_yml.error().to_string() << "\n" << json;
        EXPECT_EQ(*from_yml, *rec);
    }
}

// 70000 is more than a 16-bit length can hold (at most 65535), so the name's text header must use
// the 32-bit length form.
TEST(MsgpackCorpus, LongTextsTakeThe32BitHeader) {
    Sample s;
    s.name.assign(70000, 'q');
    auto b = to_msgpack(s);
    ASSERT_TRUE(b);
    // The first 13 bytes, everything written before the name's length, are compared as one block
    // for a default Sample.
    EXPECT_EQ(hex(b->substr(0, 13)), "980000cb0000000000000000db");
    // 70000 is 0x11170, so a four-byte big-endian length reads 00011170.
    EXPECT_EQ(hex(b->substr(13, 4)), "00011170");
    // Decoding this writer's own output must give back the 70000-character name and all the
    // default members.
    EXPECT_EQ(*decode_msgpack<Sample>(*b), s);
}

// For each entry, reading the YAML text as a free-form Value must equal parsing the paired JSON
// text, which holds PyYAML's result.
TEST(YamlCorpus, ValuesAgreeWithPyYaml) {
    Value corpus = fixture("yaml_corpus.json");
    for (const Value& e : *corpus.get<Array>()) {
        auto got = from_yaml<Value>(text(e, "yaml"));
        ASSERT_TRUE(got) << got.error().to_string() << "\n" << text(e, "yaml");
        EXPECT_EQ(*got, *from_json<Value>(text(e, "json"))) << text(e, "yaml");
    }
}

TEST(YamlCorpus, SyntaxErrorsCarryLibyamlTextsAndMarks) {
    Value corpus = fixture("yaml_errors.json");
    // Reads key as an unsigned integer, assuming the member exists and holds one.
    auto num = [](const Value& o, const char* k) { return *o.get<Object>()->at(k).get<std::uint64_t>(); };
    for (const Value& e : *corpus.get<Array>()) {
        const std::uint64_t pl = num(e, "problem_line"), pc = num(e, "problem_column");
        std::string want = text(e, "problem");
        if (pl != 0 || pc != 0) want += " at line " + std::to_string(pl + 1) + " column " + std::to_string(pc + 1);
        const Value& ctx = e.get<Object>()->at("context");
        // The context part is added only when "context" holds a text. Any other value, such as
        // null, leaves the problem alone in the message.
        if (const std::string* c = ctx.get<std::string>()) {
            const std::uint64_t cl = num(e, "context_line"), cc = num(e, "context_column");
            want += ", " + *c;
            if ((cl != 0 || cc != 0) && (cl != pl || cc != pc))
                want += " at line " + std::to_string(cl + 1) + " column " + std::to_string(cc + 1);
        }
        auto got = from_yaml<Value>(text(e, "yaml"));
        ASSERT_FALSE(got) << text(e, "yaml");
        EXPECT_EQ(got.error().to_string(), want) << text(e, "yaml");
    }
}

}  // namespace
}  // namespace orv::serde
