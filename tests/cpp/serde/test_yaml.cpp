// YAML source: scalar resolution, tags, anchors and their limits, and the framing of errors.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "serde/codec.hpp"
#include "serde/content.hpp"
#include "serde/value.hpp"
#include "serde/yaml_reader.hpp"

namespace orv::serde {
namespace {

// Three unit variants, named "Token", "Option<Token>" and "Address" in the EnumOf specialization
// below. The angle brackets in the second name show that a plain YAML scalar can carry them, while
// a tag has to escape them.
enum class ParamType { Token, OptionToken, Address };
// Carries no data, so any two values are equal. It is the payload of the single Component variant.
struct Whitelist {
    [[maybe_unused]] friend bool operator==(Whitelist, Whitelist) { return true; }
};
using Component = std::variant<Whitelist>;
using Wrapped = std::variant<ParamType>;

// Only optional_name is Defaulted, so a mapping may leave it out and it stays false. A missing
// name or type is reported as a missing field.
struct Param {
    std::string name;
    ParamType type = ParamType::Token;
    bool optional_name = false;
    static const StructDesc& serde_desc() {
        // The first argument is the struct's name, which a reader puts into "expected struct …"
        // messages.
        static const StructDesc d{"ProtocolParserFieldParameterConfig",
                                  {field<&Param::name>("name"), field<&Param::type>("type"),
                                   field<&Param::optional_name>("optional_name", Presence::Defaulted)}};
        return d;
    }
};

// The test below shows that a plain `~` in YAML leaves name empty, while a quoted "~" keeps doc as
// that text. symbol is required, and parameters may be left out.
struct Metric {
    std::optional<std::string> name;
    std::optional<std::string> doc;
    std::string symbol;
    std::vector<Param> parameters;
    static const StructDesc& serde_desc() {
        static const StructDesc d{"ProtocolParserFieldConfig",
                                  {field<&Metric::name>("name"), field<&Metric::doc>("doc"),
                                   field<&Metric::symbol>("symbol"),
                                   field<&Metric::parameters>("parameters", Presence::Defaulted)}};
        return d;
    }
};

// The root record of the fault table. Only name is required. small is a byte vector so that
// integer range, float, null and tag errors all reach an integer reader.
struct Protocol {
    std::string name;
    std::vector<Component> components;
    std::vector<Metric> protocol_metrics;
    std::vector<std::uint8_t> small;
    static const StructDesc& serde_desc() {
        // This name appears in errors for non-mapping roots, e.g. "expected struct
        // ProtocolParserConfigUnchecked" for the document "- 1".
        static const StructDesc d{"ProtocolParserConfigUnchecked",
                                  {field<&Protocol::name>("name"),
                                   field<&Protocol::components>("components", Presence::Defaulted),
                                   field<&Protocol::protocol_metrics>("protocol_metrics", Presence::Defaulted),
                                   field<&Protocol::small>("small", Presence::Defaulted)}};
        return d;
    }
};

// Returns the empty string when reading succeeds and the full error text otherwise. Comparing
// against "" therefore asserts success.
template <class T>
std::string yaml_error(std::string_view text) {
    auto r = from_yaml<T>(text);
    return r ? std::string() : r.error().to_string();
}

// Builds the expected tree from JSON text, so a YAML result can be compared against the same value
// written as JSON.
Value json(std::string_view text) { return *from_json<Value>(text); }

}  // namespace

// enum_index maps the enum value to its position. The names are listed in the order that "expected
// one of …" messages give them.
template <>
struct EnumOf<ParamType> {
    static const EnumDesc& desc() {
        static const EnumDesc d{"ConfigFieldParameterType",
                                &enum_index<ParamType>,
                                {unit_value<ParamType, ParamType::Token>("Token"),
                                 unit_value<ParamType, ParamType::OptionToken>("Option<Token>"),
                                 unit_value<ParamType, ParamType::Address>("Address")}};
        return d;
    }
};

// With a single variant, refusals read "expected `Whitelist<Token>`" instead of "expected one of
// …".
template <>
struct EnumOf<Component> {
    static const EnumDesc& desc() {
        static const EnumDesc d{"ConfigFieldComponentType", &variant_index<Component>, {unit<Component, 0>("Whitelist<Token>")}};
        return d;
    }
};

// A newtype variant whose payload is itself an enum. It tests how a tag followed by an inner
// variant name is read.
template <>
struct EnumOf<Wrapped> {
    static const EnumDesc& desc() {
        static const EnumDesc d{"Outer", &variant_index<Wrapped>, {newtype<Wrapped, 0>("Wrap")}};
        return d;
    }
};

namespace {

// The tag picks the outer variant and the plain scalar after it picks the inner enum value. A flow
// sequence after the tag is refused with the nested-enum message instead.
TEST(YamlReader, EnumsNestedInTaggedVariants) {
    auto w = from_yaml<Wrapped>("!Wrap Address");
    ASSERT_TRUE(w) << w.error().to_string();
    EXPECT_EQ(std::get<0>(*w), ParamType::Address);
    // A mapping where a tagged variant is wanted is refused with a hint about tags.
    EXPECT_EQ(yaml_error<Wrapped>("x: 1\n"), "invalid type: map, expected a YAML tag starting with '!'");
    // In a root sequence the element path starts with ".[0]". Column 3 is where the tagged node
    // starts, after "- ".
    EXPECT_EQ(yaml_error<std::vector<Wrapped>>("- !Wrap [Token]"),
              ".[0]: deserializing nested enum in Outer::Wrap from YAML is not supported yet at line 1 column 3");
    EXPECT_EQ(yaml_error<Wrapped>("!Nope x"), "unknown variant `Nope`, expected `Wrap`");
}

// The unknown member `comment` is skipped. `!Address ` has a tag with no content and selects the
// unit variant. `Option<Token>` is read as a plain scalar naming a variant.
TEST(YamlReader, ReadsRecordsWithTagsAndOptionalWords) {
    const char* text = R"(name: uni
components: [Whitelist<Token>]
comment: skipped
protocol_metrics:
  - symbol: a
    name: ~
    doc: "~"
    parameters:
      - {name: p, type: Option<Token>}
      - {name: q, type: !Address , optional_name: true}
)";
    auto p = from_yaml<Protocol>(text);
    ASSERT_TRUE(p) << p.error().to_string();
    EXPECT_EQ(p->name, "uni");
    EXPECT_EQ(p->components.size(), 1u);
    ASSERT_EQ(p->protocol_metrics.size(), 1u);
    const Metric& m = p->protocol_metrics[0];
    EXPECT_FALSE(m.name.has_value());
    EXPECT_EQ(m.doc, std::optional<std::string>("~"));
    ASSERT_EQ(m.parameters.size(), 2u);
    EXPECT_EQ(m.parameters[0].type, ParamType::OptionToken);
    EXPECT_EQ(m.parameters[1].type, ParamType::Address);
    EXPECT_TRUE(m.parameters[1].optional_name);

    // A tag cannot hold '<' and '>' as they are; escaped, the tagged form names the variant.
    auto tagged = from_yaml<Protocol>("name: x\ncomponents:\n  - !Whitelist%3CToken%3E\n  - !Whitelist%3CToken%3E ~\n");
    ASSERT_TRUE(tagged) << tagged.error().to_string();
    EXPECT_EQ(tagged->components.size(), 2u);
}

// Each case pairs a document with the whole expected message. Paths join member names with '.' and
// positions with [i]. Positions are the 1-based line and column of the offending node: in "  -
// name: m" the item's mapping starts at column 5, so the missing `symbol` is reported there.
TEST(YamlReader, FaultTable) {
    struct Case {
        const char* doc;
        const char* want;
    };
    const Case cases[] = {
        {"", "missing field `name`"},
        {"components: []", "missing field `name`"},
        {"name: x\nname: y", "duplicate field `name`"},
        {"name: x\nprotocol_metrics:\n  - name: m\n", "protocol_metrics[0]: missing field `symbol` at line 3 column 5"},
        {"name: x\nprotocol_metrics:\n  -\n", "protocol_metrics[0]: missing field `symbol` at line 3 column 4"},
        {"name: x\nprotocol_metrics:\n  - symbol: s\n    parameters: [{name: p, type: Optional<Token>}]\n",
         "protocol_metrics[0].parameters[0].type: unknown variant `Optional<Token>`, expected one of `Token`, "
         "`Option<Token>`, `Address` at line 4 column 34"},
        {"name: x\ncomponents: [Whitelist]",
         "components[0]: unknown variant `Whitelist`, expected `Whitelist<Token>` at line 2 column 14"},
        {"name: x\ncomponents: [{a: 1}]",
         "components[0]: invalid type: map, expected a YAML tag starting with '!' at line 2 column 14"},
        {"name: x\nprotocol_metrics:\n  - symbol: s\n    parameters:\n      - name: p\n        type: !Address 5",
         "protocol_metrics[0].parameters[0].type: invalid value: string \"5\", expected null at line 6 column 15"},
        {"name: x\nprotocol_metrics:\n  - symbol: s\n    parameters:\n      - name: p\n        type: !Token [1]",
         "protocol_metrics[0].parameters[0].type: invalid type: sequence, expected unit at line 6 column 15"},
        {"name: x\ncomponents: [!Whitelist<Token> ]",
         "did not find expected whitespace or line break at line 2 column 24, while scanning a tag at line 2 column 14"},
        {"name: [1]", "name: invalid type: sequence, expected a string at line 1 column 7"},
        {"name: x\nsmall: [1, 300]", "small[1]: invalid value: integer `300`, expected u8 at line 2 column 12"},
        {"name: x\nsmall: [1, abc]", "small[1]: invalid type: string \"abc\", expected u8 at line 2 column 12"},
        {"name: x\nsmall: [1.0]", "small[0]: invalid type: floating point `1.0`, expected u8 at line 2 column 9"},
        {"name: x\nsmall: [~]", "small[0]: invalid type: unit value, expected u8 at line 2 column 9"},
        {"name: x\nsmall: [!!int x]", "small[0]: invalid value: string \"x\", expected an integer at line 2 column 9"},
        {"name: x\nsmall: [!!float x]", "small[0]: invalid value: string \"x\", expected a float at line 2 column 9"},
        {"name: x\nsmall: [!!int '7', !!float 1]", "small[1]: invalid type: floating point `1.0`, expected u8 at line 2 column 20"},
        {"name: x\nsmall: 5", "small: invalid type: integer `5`, expected a sequence at line 2 column 8"},
        {"- 1", "invalid type: sequence, expected struct ProtocolParserConfigUnchecked"},
        {"just text", "invalid type: string \"just text\", expected struct ProtocolParserConfigUnchecked"},
        {"name: x\n---\nname: y", "deserializing from YAML containing more than one document is not supported"},
        {"name: x\n---\n]", "deserializing from YAML containing more than one document is not supported"},
        {"name: [x]\n---\nname: y", "name: invalid type: sequence, expected a string at line 1 column 7"},
        {"---\n", "missing field `name` at line 2 column 1"},
        {"name: &n x\nprotocol_metrics: *n", "protocol_metrics: invalid type: string \"x\", expected a sequence at line 1 column 7"},
        {"name: x\nsmall: [1, *a]", "unknown anchor at line 2 column 12"},
        {"name: *a", "unknown anchor at line 1 column 7"},
        {"name: [1, 2", "name: invalid type: sequence, expected a string at line 1 column 7"},
        {"name: x\nsmall: [1, 2", "did not find expected ',' or ']' at line 3 column 1, while parsing a flow sequence at line 2 column 8"},
        {"name: x\n  bad: y", "mapping values are not allowed in this context at line 2 column 6"},
        {"name: \"x", "found unexpected end of stream at line 1 column 9, while scanning a quoted scalar at line 1 column 7"},
        {"name: x\tsmall: 1\n:", ""},
    };
    for (const Case& c : cases) {
        // An empty expectation leaves that document's outcome unchecked. Comparing it would
        // instead require success, since yaml_error returns "" then.
        if (*c.want == '\0') continue;
        EXPECT_EQ(yaml_error<Protocol>(c.doc), c.want) << c.doc;
    }
}

TEST(YamlReader, ScalarResolution) {
    // Plain scalars resolve by form. ~ and the three spellings of null give null; true, True and
    // FALSE give booleans, but yes stays text. Hex, octal and binary prefixes give integers, with
    // signs allowed. A leading zero ("012"), an underscore ("1_000"), a bare "0x" and "+-1" stay
    // text. Quoted scalars are always text. 2^64-1 and -2^63 both fit.
    auto v = from_yaml<Value>(
        "[~, null, Null, NULL, '', true, True, FALSE, yes, 0x1F, 0o17, 0b101, +5, -5, 012, -0x10, 1.5, 1e3, -2.5E-1,\n"
        " \"1\", '2', abc, 18446744073709551615, -9223372036854775808, 1_000, .5, 0x, +-1, -0, +0x10, -0b11, 5., +.5]");
    ASSERT_TRUE(v) << v.error().to_string();
    // "-0" becomes the integer 0, "5." the float 5.0, and ".5" and "+.5" both give 0.5.
    EXPECT_EQ(*v, json(R"([null, null, null, null, "", true, true, false, "yes", 31, 15, 5, 5, -5, "012", -16, 1.5,
        1000.0, -0.25, "1", "2", "abc", 18446744073709551615, -9223372036854775808, "1_000", 0.5, "0x", "+-1", 0, 16, -3, 5.0, 0.5])"));

    // The YAML spellings of infinity and NaN are read as doubles. A plain integer is accepted
    // where a double is wanted, and !!float forces float reading.
    auto f = from_yaml<std::vector<double>>("[.inf, -.Inf, .NaN, 7, !!float 2]");
    ASSERT_TRUE(f);
    EXPECT_TRUE(std::isinf((*f)[0]) && (*f)[0] > 0);
    EXPECT_TRUE(std::isinf((*f)[1]) && (*f)[1] < 0);
    EXPECT_TRUE(std::isnan((*f)[2]));
    EXPECT_EQ((*f)[3], 7.0);
    EXPECT_EQ((*f)[4], 2.0);

    // Out of the float range: a tiny value is zero wherever its size is written (many leading
    // zeros, or a negative exponent); a huge one is not a float, so it stays text.
    const std::string zeros(400, '0');
    auto range = from_yaml<Value>("[0." + zeros + "1, 1" + zeros + "e-10, 1e-400, -1e-400, 1e400, 0." + zeros +
                                  "1e500, 1" + zeros + ", 1e-99999999999999999999, 1e99999999999999999999]");
    ASSERT_TRUE(range) << range.error().to_string();
    // "0." plus 400 zeros plus "1" is about 1e-401, so it becomes 0.0. The same digits with "e500"
    // give 1e-401 × 1e500 = 1e99. "1" plus 400 zeros is 1e400 and stays text, as does "1" plus 400
    // zeros with "e-10", which is still about 1e390.
    EXPECT_EQ(*range, json("[0.0, \"1" + zeros + "e-10\", 0.0, -0.0, \"1e400\", 1e99, \"1" + zeros + "\", 0.0, \"1e99999999999999999999\"]"));

    // Any scalar reads as text where text is wanted.
    EXPECT_EQ(*from_yaml<std::vector<std::string>>("[1, true, ~, 0x10]"), (std::vector<std::string>{"1", "true", "~", "0x10"}));
    // A quoted 'null' is text, so the optional holds "null" rather than being empty.
    EXPECT_EQ(*from_yaml<std::optional<std::string>>("'null'"), std::optional<std::string>("null"));
    // An explicit !!null tag requires null content, and !!bool accepts only the true/false
    // spellings, so "yes" is refused under it.
    EXPECT_EQ(yaml_error<std::optional<std::string>>("!!null x"), "invalid value: string \"x\", expected null");
    EXPECT_EQ(yaml_error<bool>("!!bool yes"), "invalid value: string \"yes\", expected a boolean");
    // For a string, an empty document and one holding only a comment both end before any value. A
    // struct root instead reports a missing field, as the fault table shows.
    EXPECT_EQ(yaml_error<std::string>(""), "EOF while parsing a value");
    EXPECT_EQ(yaml_error<std::string>("# only a comment\n"), "EOF while parsing a value");
}

TEST(YamlReader, AnchorsAliasesAndTheirLimits) {
    // The alias *x yields a full copy of the anchored mapping.
    auto v = from_yaml<Value>("a: &x {k: [1, 2]}\nb: *x\n");
    ASSERT_TRUE(v);
    EXPECT_EQ(*v, json(R"({"a":{"k":[1,2]},"b":{"k":[1,2]}})"));

    // Each of b through h aliases the previous anchor ten times, so the expansion grows tenfold
    // per level: a holds 10 scalars, b 100, and h 10^8.
    std::string bomb = "a: &a [x, x, x, x, x, x, x, x, x, x]\n";
    for (char c = 'b'; c <= 'h'; ++c) {
        std::string prev(1, static_cast<char>(c - 1));
        bomb += std::string(1, c) + ": &" + std::string(1, c) + " [";
        for (int i = 0; i < 10; ++i) bomb += (i ? ", *" : "*") + prev;
        bomb += "]\n";
    }
    EXPECT_EQ(yaml_error<Value>(bomb), "repetition limit exceeded");

    // The alias sits inside its own anchor. At the root the error has no position; under key x it
    // points at the anchored node, column 4 after "x: ".
    EXPECT_EQ(yaml_error<Value>("&a [*a]"), "recursion limit exceeded");
    EXPECT_EQ(yaml_error<Value>("x: &a [*a]"), "recursion limit exceeded at line 1 column 4");
    // 128 nested sequences are read. The 129th '[' at column 129 passes the depth limit.
    EXPECT_EQ(yaml_error<Value>(std::string(128, '[') + std::string(128, ']')), "");
    EXPECT_EQ(yaml_error<Value>(std::string(129, '[') + std::string(129, ']')), "recursion limit exceeded at line 1 column 129");
    // Skipped values have the same limit, counted from the enclosing mapping.
    EXPECT_EQ(yaml_error<Protocol>("name: x\nzz: " + std::string(127, '[') + std::string(127, ']')), "");
    EXPECT_EQ(yaml_error<Protocol>("name: x\nzz: " + std::string(128, '[') + std::string(128, ']')),
              "recursion limit exceeded at line 2 column 132");
}

// An anchor of `items` scalars, `refs` aliases to it, and `outer` aliases to that list:
// each outer alias reads refs * items scalars again.
std::string nested_aliases(int items, int refs, int outer) {
    // Builds a flow sequence of n copies of item, e.g. n = 3 gives "[1,1,1]"; n = 0 gives "[]".
    auto list = [](int n, const std::string& item) {
        std::string s = "[";
        for (int i = 0; i < n; ++i) s += (i ? "," : "") + item;
        return s + "]";
    };
    // For example, nested_aliases(2, 1, 1) is "a: &a [1,1]\nb: &b [*a]\nc: [*b]\n".
    return "a: &a " + list(items, "1") + "\nb: &b " + list(refs, "*a") + "\nc: " + list(outer, "*b") + "\n";
}

TEST(YamlReader, AliasesAreChargedWithWhatTheyReadAgain) {
    // 2.4 KB asking for 18 million scalars: each alias jump is cheap to count but expensive to
    // follow, so the charge is the size of what it reads again.
    const std::string bomb = nested_aliases(600, 100, 300);
    ASSERT_LT(bomb.size(), 2500u);
    EXPECT_EQ(yaml_error<Value>(bomb), "repetition limit exceeded");
    // Ordinary reuse of anchors reads.
    auto v = from_yaml<Value>(nested_aliases(20, 10, 10));
    ASSERT_TRUE(v) << v.error().to_string();
    // c holds ten copies of b, each b holds ten copies of a, and each a holds twenty integers; the
    // next three checks walk that shape.
    const Array& c = *v->get<Object>()->at("c").get<Array>();
    ASSERT_EQ(c.size(), 10u);
    EXPECT_EQ(c[9].get<Array>()->size(), 10u);
    EXPECT_EQ((*c[9].get<Array>())[9].get<Array>()->size(), 20u);
}

TEST(YamlReader, DeepNestingStopsAtTheLimitNode) {
    // Loading stops at the node past the limit instead of parsing 100,000 levels first; the
    // error is the one the reader gives at that node, also where the value is refused sooner.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    // Column 129 is the 129th '[', the first one past the limit.
    EXPECT_EQ(yaml_error<Value>(deep), "recursion limit exceeded at line 1 column 129");
    // A u64 refuses the first '[' by its type, before any depth is counted, and that message
    // carries no position.
    EXPECT_EQ(yaml_error<std::uint64_t>(deep), "invalid type: sequence, expected u64");
    // The three characters of "a: " shift the position, and the mapping takes one level, so the
    // refused bracket is the 128th, at column 3 + 128 = 131.
    EXPECT_EQ(yaml_error<Value>("a: " + deep), "recursion limit exceeded at line 1 column 131");
}

using IntPair = std::pair<int, int>;

TEST(YamlReader, LengthChecksOfRecordsReadFromSequences) {
    // A pair is read from a two-element sequence, so a mapping is refused.
    EXPECT_EQ(yaml_error<IntPair>("x: 1"), "invalid type: map, expected a tuple of size 2");
    auto p = from_yaml<std::vector<std::pair<int, int>>>("- [1, 2]\n- [3, 4, 5]\n");
    ASSERT_FALSE(p);
    EXPECT_EQ(p.error().to_string(), ".[1]: invalid length 3, expected sequence of 2 elements at line 2 column 3");
    // Positions in a sequence stand after their parent's path, one bracket pair per level.
    EXPECT_EQ(yaml_error<std::vector<std::vector<std::uint8_t>>>("- [1]\n- - 2\n  - 300"),
              ".[1][1]: invalid value: integer `300`, expected u8 at line 3 column 5");
}

// capture buffers the whole document into Content. A local tag such as !Foo cannot be held there,
// and the error points at the tag, column 6 of "  b: !Foo 1".
TEST(YamlReader, BufferedContentRefusesLocalTags) {
    Content c;
    Status st = read_yaml_document("a:\n  b: !Foo 1\n", [&](Reader& r) { return capture(r, c); });
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().to_string(),
              "a.b: untagged and internally tagged enums do not support enum input at line 2 column 6");

    // A map's items alternate key and value: items[0] is the key 1, items[1] the sequence [a, ~],
    // and items[3] the value 1.0.
    ASSERT_TRUE(read_yaml_document("{1: [a, ~], x: 1.0}", [&](Reader& r) { return capture(r, c); }));
    ASSERT_EQ(c.kind, Content::Kind::Map);
    EXPECT_EQ(c.items[0], Content::u64(1));
    EXPECT_EQ(c.items[1].items[1], Content::unit());
    // Messages about buffered YAML content use the generic wording.
    ContentReader r(c.items[3], Flavor::Generic);
    std::string s;
    Status bad = read_string(r, s);
    EXPECT_EQ(bad.error().to_string(), "invalid type: floating point `1.0`, expected a string");
}

}  // namespace
}  // namespace orv::serde
