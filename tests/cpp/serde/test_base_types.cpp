// The value types of src/base through the JSON text source and sink, MessagePack and buffered
// content: written forms, round trips and the exact texts of refused input.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "serde/base_types.hpp"
#include "serde/codec.hpp"
#include "serde/content.hpp"
#include "serde/json_reader.hpp"
#include "serde/msgpack_reader.hpp"
#include "serde/yaml_reader.hpp"

namespace orv::serde {
namespace {

using namespace std::string_view_literals;

// Reads one T as a whole JSON document; out is filled only when read_fresh succeeds, and ORV_TRY
// returns its error otherwise, so *out is set whenever st holds.
template <class T>
Res<T> json_read(std::string_view text) {
    std::optional<T> out;
    Status st = read_json_document(text, [&](Reader& r) -> Status {
        out.emplace(ORV_TRY(read_fresh<T>(r)));
        return {};
    });
    if (!st) return std::move(st).error();
    return std::move(*out);
}

template <class T>
std::string json_error(std::string_view text) {
    auto r = json_read<T>(text);
    // "<read>" stands for success, so a case that expects an error shows what happened instead.
    return r ? std::string("<read>") : r.error().to_string();
}

template <class T>
Res<T> mp_read(std::string_view bytes) {
    // Reads straight from a MessagePack reader, not through a document reader, and its errors
    // carry no position.
    MsgpackReader r(bytes);
    return read_fresh<T>(r);
}

template <class T>
std::string mp_error(std::string_view bytes) {
    auto r = mp_read<T>(bytes);
    return r ? std::string("<read>") : r.error().to_string();
}

template <class T>
std::string json_of(const T& v) {
    return to_json(v).value();
}

// named picks the map form with member names (0x82 for a two-member record) over the positional
// array (0x92).
template <class T>
std::string mp_of(const T& v, bool named = false) {
    MsgpackOptions o;
    o.named = named;
    return to_msgpack(v, o).value();
}

// A MessagePack text: fixstr under 32 bytes, else str 8.
std::string fixstr(std::string_view s) {
    // E.g. "ETH" becomes 0xa3 followed by its three bytes; a 42-byte address takes 0xd9 and a
    // length byte.
    std::string head = s.size() < 32 ? std::string(1, static_cast<char>(0xa0 + s.size()))
                                     : std::string("\xd9", 1) + static_cast<char>(s.size());
    return head + std::string(s);
}
// A MessagePack bin 8: the 0xc4 marker, one length byte, then the bytes.
std::string bin8(std::string_view s) { return std::string("\xc4", 1) + static_cast<char>(s.size()) + std::string(s); }

const std::string kAddrLower = "0x" + std::string(40, 'a');
const std::string kAddrUpper = "0x" + std::string(40, 'A');
// The pattern messages as MessagePack gives them; the JSON reads add " at line … column …".
constexpr const char* kSymbolMismatch = "[0]: does not match pattern /^[^/]+$/\n";
constexpr const char* kIdentMismatch = "[0]: does not match pattern /^[a-zA-Z_][a-zA-Z0-9_]*$/\n";

// Every name is written as its text alone and reads back to an equal value with the same text,
// in JSON and in MessagePack.
template <class T>
void expect_text_round_trip(std::string_view text) {
    SCOPED_TRACE(std::string(text));
    auto v = json_read<T>("\"" + std::string(text) + "\"");
    ASSERT_TRUE(v) << v.error().to_string();
    EXPECT_EQ(json_of(*v), "\"" + std::string(text) + "\"");
    const std::string bytes = mp_of(*v);
    EXPECT_EQ(bytes, fixstr(text));
    auto back = mp_read<T>(bytes);
    ASSERT_TRUE(back) << back.error().to_string();
    EXPECT_EQ(*back, *v);
    EXPECT_EQ(json_of(*back), json_of(*v));
}

TEST(BaseTypes, NamesRoundTrip) {
    // ArcStr takes any text, the empty one included; TokenSymbol allows spaces and multi-byte
    // UTF-8, but no '/'.
    for (const char* s : {"abc", "", "USD Coin", "\xE2\x82\xAC"}) expect_text_round_trip<ArcStr>(s);
    for (const char* s : {"ETH", "usdc", "USD Coin", "\xE2\x82\xAC"}) expect_text_round_trip<TokenSymbol>(s);
    for (const char* s : {"_x", "x1", "Agent_2"}) expect_text_round_trip<SimpleIdentifier>(s);
    for (const char* s : {"ETH/USDC", "ETH/eth"}) expect_text_round_trip<TokenSymbolPair>(s);
    for (const std::string& s : {kAddrLower, kAddrUpper}) expect_text_round_trip<EthAddress>(s);
    for (const std::string& s : {std::string("alice"), std::string("_bot_1"), kAddrUpper})
        expect_text_round_trip<IdentifierOrAddr>(s);

    // The pair splits at the first "/"; an address keeps its spelling but compares by bytes.
    auto pair = json_read<TokenSymbolPair>("\"ETH/USDC\"").value();
    EXPECT_EQ(pair.base().as_str(), "ETH");
    EXPECT_EQ(pair.quote().as_str(), "USDC");
    // The lower- and upper-case spellings read to equal addresses, though each writes back its own
    // spelling.
    EXPECT_EQ(json_read<EthAddress>("\"" + kAddrLower + "\"").value(),
              json_read<EthAddress>("\"" + kAddrUpper + "\"").value());
    EXPECT_TRUE(json_read<IdentifierOrAddr>("\"" + kAddrLower + "\"").value().is_address());
    EXPECT_TRUE(json_read<IdentifierOrAddr>("\"alice\"").value().is_identifier());
    // Reading over an existing value replaces it.
    TokenSymbol sym = TokenSymbol::create("OLD").value();
    const std::string new_bytes = fixstr("NEW");
    MsgpackReader mr(new_bytes);
    // Serde<TokenSymbol>::read fills an existing value, and the old text does not survive.
    ASSERT_TRUE(Serde<TokenSymbol>::read(mr, sym));
    EXPECT_EQ(sym.as_str(), "NEW");
    // The empty text is the shared empty string.
    EXPECT_TRUE(json_read<ArcStr>("\"\"").value().is_permanent());
}

TEST(BaseTypes, NamesRefusedInJson) {
    struct Case {
        std::string got;
        std::string want;
    };
    // String faults are located at the closing quote, e.g. "A/B" at column 5; the empty pair text
    // leaves the message starting with a space.
    const Case cases[] = {
        {json_error<ArcStr>("5"), "invalid type: integer `5`, expected a string at line 1 column 1"},
        {json_error<ArcStr>("null"), "invalid type: null, expected a string at line 1 column 4"},
        {json_error<TokenSymbol>("\"A/B\""), std::string(kSymbolMismatch) + " at line 1 column 5"},
        {json_error<TokenSymbol>("\"\""), std::string(kSymbolMismatch) + " at line 1 column 2"},
        {json_error<TokenSymbol>("true"), "invalid type: boolean `true`, expected a string at line 1 column 4"},
        {json_error<SimpleIdentifier>("\"1x\""), std::string(kIdentMismatch) + " at line 1 column 4"},
        {json_error<SimpleIdentifier>("\"x-y\""), std::string(kIdentMismatch) + " at line 1 column 5"},
        {json_error<TokenSymbolPair>("\"ETH/ETH\""),
         "Tokens in token pair ETH/ETH cannot be the same at line 1 column 9"},
        {json_error<TokenSymbolPair>("\"ETHUSDC\""), "ETHUSDC is not a valid token pair at line 1 column 9"},
        {json_error<TokenSymbolPair>("\"\""), " is not a valid token pair at line 1 column 2"},
        {json_error<TokenSymbolPair>("\"ETH/\""), std::string(kSymbolMismatch) + " at line 1 column 6"},
        {json_error<TokenSymbolPair>("\"A/B/C\""), std::string(kSymbolMismatch) + " at line 1 column 7"},
        {json_error<EthAddress>("\"0x12\""),
         "The address 0x12 should be a valid crypto address (^0x[0-9a-fA-F]{40}$) at line 1 column 6"},
        {json_error<EthAddress>("\"\""),
         "The address  should be a valid crypto address (^0x[0-9a-fA-F]{40}$) at line 1 column 2"},
        {json_error<EthAddress>("\"0x" + std::string(39, 'a') + "g\""),
         "The address 0x" + std::string(39, 'a') +
             "g should be a valid crypto address (^0x[0-9a-fA-F]{40}$) at line 1 column 44"},
        {json_error<IdentifierOrAddr>("\"0x\""),
         "The address 0x should be a valid crypto address (^0x[0-9a-fA-F]{40}$) at line 1 column 4"},
        // "0X" is not the address prefix, so the text must be an identifier.
        {json_error<IdentifierOrAddr>("\"0X" + std::string(40, 'a') + "\""),
         std::string(kIdentMismatch) + " at line 1 column 44"},
        {json_error<IdentifierOrAddr>("\"1abc\""), std::string(kIdentMismatch) + " at line 1 column 6"},
        {json_error<IdentifierOrAddr>("7"), "invalid type: integer `7`, expected a string at line 1 column 1"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(BaseTypes, NamesFromMessagePackBytes) {
    // Byte strings holding UTF-8 text read as that text.
    EXPECT_EQ(mp_read<ArcStr>(bin8("abc")).value().str(), "abc");
    EXPECT_EQ(mp_read<TokenSymbol>(bin8("ETH")).value().as_str(), "ETH");
    EXPECT_EQ(mp_read<IdentifierOrAddr>(bin8("alice")).value().as_str(), "alice");
    EXPECT_TRUE(mp_read<IdentifierOrAddr>(bin8(kAddrLower)).value().is_address());

    const std::pair<std::string, std::string> cases[] = {
        {mp_error<ArcStr>(bin8("\xff")), "invalid value: byte array, expected a string"},
        {mp_error<TokenSymbol>(bin8("\xff")), "invalid value: byte array, expected a string"},
        {mp_error<EthAddress>(bin8("\xff")), "invalid value: byte array, expected a string"},
        {mp_error<TokenSymbol>(bin8("A/B")), kSymbolMismatch},
        {mp_error<TokenSymbol>("\x05"), "invalid type: integer `5`, expected a string"},
        {mp_error<TokenSymbol>("\xc0"), "invalid type: unit value, expected a string"},
        // IdentifierOrAddr decodes the bytes itself and reports the decoder's text.
        {mp_error<IdentifierOrAddr>(bin8("\xff")), "invalid utf-8 sequence of 1 bytes from index 0"},
        {mp_error<IdentifierOrAddr>(bin8("ab\xe2\x82")), "incomplete utf-8 byte sequence from index 2"},
        {mp_error<IdentifierOrAddr>(bin8("1abc")), kIdentMismatch},
        {mp_error<IdentifierOrAddr>("\x05"), "invalid type: integer `5`, expected a string"},
        {mp_error<TokenSymbolPair>(fixstr("ETH/ETH")), "Tokens in token pair ETH/ETH cannot be the same"},
    };
    for (const auto& [got, want] : cases) EXPECT_EQ(got, want);
}

// The display text of the Decimal read from MessagePack bytes, or the error text.
std::string mp_decimal(std::string_view bytes) {
    auto d = mp_read<Decimal>(bytes);
    return d ? d->to_string() : d.error().to_string();
}

TEST(BaseTypes, DecimalReadsNumbersAndText) {
    struct Case {
        const char* json;
        const char* display;
    };
    // Underscores are dropped, exponents expanded, trailing zeros kept ("2.500"), NaN read in any
    // case, and the float 7.9e28 gives the exact digits of the nearest double; the u64 maximum and
    // i64 minimum, read as integers, keep every digit.
    const Case cases[] = {
        {"1.5", "1.5"},          {"\"1.5\"", "1.5"},      {"7", "7"},           {"-3", "-3"},
        {"\"1_000\"", "1000"},   {"\"1e3\"", "1000"},     {"\"1.5E-2\"", "0.015"}, {"\"2.500\"", "2.500"},
        {"\"NaN\"", "NaN"},      {"\"nan\"", "NaN"},      {"\"NAN\"", "NaN"},   {"7.9e28", "78999999999999996926548246528"},
        {"18446744073709551615", "18446744073709551615"}, {"-9223372036854775808", "-9223372036854775808"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        auto d = json_read<Decimal>(c.json);
        ASSERT_TRUE(d) << d.error().to_string();
        EXPECT_EQ(d->to_string(), c.display);
        // Always written as its display text in a string.
        EXPECT_EQ(json_of(*d), "\"" + std::string(c.display) + "\"");
        // The MessagePack form is the display text as a string too, so it reads back through the
        // text path.
        EXPECT_EQ(mp_of(*d), fixstr(c.display));
        auto back = mp_read<Decimal>(mp_of(*d));
        ASSERT_TRUE(back);
        EXPECT_TRUE(back->identical(*d));
    }
    // MessagePack floats and integers of every marker.
    EXPECT_EQ(mp_decimal("\xcb\x40\x04\x00\x00\x00\x00\x00\x00"sv), "2.5");
    EXPECT_EQ(mp_decimal("\xca\x40\x20\x00\x00"sv), "2.5");
    // A 32-bit float drops the binary noise beyond its own precision.
    EXPECT_EQ(mp_decimal("\xca\x3d\xcc\xcc\xcd"sv), "0.1");
    // A float NaN reads as the Decimal NaN, not as a fault.
    EXPECT_EQ(mp_decimal("\xcb\x7f\xf8\x00\x00\x00\x00\x00\x00"sv), "NaN");
    // 0xd0 is a signed 8-bit integer and 0xcd an unsigned 16-bit one; both read as whole numbers.
    EXPECT_EQ(mp_decimal("\xd0\xfe"), "-2");
    EXPECT_EQ(mp_decimal("\xcd\x01\x00"sv), "256");
}

TEST(BaseTypes, DecimalRefused) {
    // Refusals name the Decimal; JSON ones add a position, MessagePack ones do not.
    const std::string e = "a Decimal type representing a fixed-point number";
    const std::pair<std::string, std::string> cases[] = {
        {json_error<Decimal>("\"abc\""), "invalid value: string \"abc\", expected " + e + " at line 1 column 5"},
        {json_error<Decimal>("\"NaN \""), "invalid value: string \"NaN \", expected " + e + " at line 1 column 6"},
        {json_error<Decimal>("true"), "invalid type: boolean `true`, expected " + e + " at line 1 column 4"},
        {json_error<Decimal>("null"), "invalid type: null, expected " + e + " at line 1 column 4"},
        {json_error<Decimal>("{}"), "invalid type: map, expected " + e + " at line 1 column 2"},
        {mp_error<Decimal>(bin8("1")), "invalid type: byte array, expected " + e},
        {mp_error<Decimal>("\xc0"), "invalid type: unit value, expected " + e},
        // A number beyond the type's range is refused, not read as the absent number.
        {json_error<Decimal>("8e28"), "invalid value: floating point `8e28`, expected " + e + " at line 1 column 4"},
        {json_error<Decimal>("-1e40"), "invalid value: floating point `-1e40`, expected " + e + " at line 1 column 5"},
        {mp_error<Decimal>("\xcb\x7f\xf0\x00\x00\x00\x00\x00\x00"sv), "invalid value: floating point `inf`, expected " + e},
    };
    for (const auto& [got, want] : cases) EXPECT_EQ(got, want);
}

TEST(BaseTypes, SerializedDecimalWrittenForms) {
    // A SerializedDecimal pairs a kind tag with a Decimal; the tag is written as "type" and the
    // number as its text under "value".
    const SerializedDecimal unscaled{DecimalKind::Unscaled, Decimal::parse("2.5").value()};
    const SerializedDecimal scaled_nan{DecimalKind::Scaled, Decimal::nan()};
    EXPECT_EQ(json_of(unscaled), R"({"type":"Unscaled","value":"2.5"})");
    EXPECT_EQ(json_of(scaled_nan), R"({"type":"Scaled","value":"NaN"})");
    EXPECT_EQ(mp_of(unscaled, true), "\x82" + fixstr("type") + fixstr("Unscaled") + fixstr("value") + fixstr("2.5"));
    // Positional MessagePack is a two-element array of tag and value text.
    EXPECT_EQ(mp_of(unscaled, false), "\x92" + fixstr("Unscaled") + fixstr("2.5"));
    // A typed amount is written as the variant of its kind.
    EXPECT_EQ(json_of(TypedDecimal<Unscaled>{Decimal::from_u64(7)}), R"({"type":"Unscaled","value":"7"})");
    EXPECT_EQ(json_of(TypedDecimal<Scaled>{Decimal::from_u64(7)}), R"({"type":"Scaled","value":"7"})");

    // Each written form, JSON and both MessagePack layouts, reads back to an equal value.
    for (const SerializedDecimal& v : {unscaled, scaled_nan}) {
        EXPECT_EQ(json_read<SerializedDecimal>(json_of(v)).value(), v);
        EXPECT_EQ(mp_read<SerializedDecimal>(mp_of(v, true)).value(), v);
        EXPECT_EQ(mp_read<SerializedDecimal>(mp_of(v, false)).value(), v);
    }
}

TEST(BaseTypes, SerializedDecimalAcceptedForms) {
    // Keys may come in any order, unknown keys are skipped with their values, the value may be a
    // number, and a two-element array gives tag then value.
    const std::pair<const char*, const char*> json_cases[] = {
        {R"({"value":"2.5","type":"Unscaled"})", "Unscaled 2.5"},
        {R"({"type":"Scaled","extra":[1,{"a":2}],"value":1.5})", "Scaled 1.5"},
        {R"(["Unscaled","7"])", "Unscaled 7"},
        {R"(["Scaled",7])", "Scaled 7"},
        {R"({"type":1,"value":"3"})", "<refused>"},  // JSON tags are names only
    };
    for (auto [text, want] : json_cases) {
        auto v = json_read<SerializedDecimal>(text);
        EXPECT_EQ(v ? std::string(v->tag()) + " " + v->value_text() : "<refused>", want) << text;
    }
    const std::string val = fixstr("value") + fixstr("5");
    const std::pair<std::string, const char*> mp_cases[] = {
        {"\x82" + fixstr("type") + fixstr("Unscaled") + val, "Unscaled 5"},
        {"\x82" + val + fixstr("type") + fixstr("Scaled"), "Scaled 5"},
        {"\x82" + fixstr("type") + std::string("\x01", 1) + val, "Unscaled 5"},
        {"\x82" + fixstr("type") + std::string("\x00", 1) + val, "Scaled 5"},
        {"\x82" + bin8("type") + bin8("Unscaled") + bin8("value") + fixstr("5"), "Unscaled 5"},
        // The unsigned integer 0 stands for "value"; other keys are skipped with their values.
        {"\x83" + fixstr("type") + fixstr("Unscaled") + fixstr("x") + "\x81\xa1k\x91\x90" + std::string("\x00\x05", 2),
         "Unscaled 5"},
        {"\x82" + fixstr("type") + fixstr("Unscaled") + fixstr("value") + std::string("\xcb\x40\x04\x00\x00\x00\x00\x00\x00"sv),
         "Unscaled 2.5"},
        {"\x92" + fixstr("Unscaled") + fixstr("nAn"), "Unscaled NaN"},
    };
    for (const auto& [bytes, want] : mp_cases) {
        auto v = mp_read<SerializedDecimal>(bytes);
        EXPECT_EQ(v ? std::string(v->tag()) + " " + v->value_text() : v.error().to_string(), want);
    }
}

TEST(BaseTypes, SerializedDecimalRefusedInJson) {
    const std::string e = "internally tagged enum SerializedDecimal";
    const std::pair<const char*, std::string> cases[] = {
        // Faults of the tag are located where the reader stands when it meets them.
        {R"({"type":"Bogus","value":"1"})", "unknown variant `Bogus`, expected `Scaled` or `Unscaled` at line 1 column 15"},
        {R"({"type":"unscaled"})", "unknown variant `unscaled`, expected `Scaled` or `Unscaled` at line 1 column 18"},
        {R"({"value":"1"})", "missing field `type` at line 1 column 13"},
        {R"({"type":"Scaled","type":"Scaled"})", "duplicate field `type` at line 1 column 23"},
        {R"({"type":1,"value":"3"})", "invalid type: integer `1`, expected variant identifier at line 1 column 9"},
        {R"([])", "missing field `type` at line 1 column 2"},
        {R"("Unscaled")", "invalid type: string \"Unscaled\", expected " + e + " at line 1 column 10"},
        {"5", "invalid type: integer `5`, expected " + e + " at line 1 column 1"},
        {"null", "invalid type: null, expected " + e + " at line 1 column 4"},
        // The body is read from the buffered rest; at the top of a document it has no position.
        {R"({"type":"Unscaled"})", "missing field `value`"},
        {R"({"type":"Unscaled","value":"1","value":"2"})", "duplicate field `value`"},
        {R"({"type":"Unscaled","value":"abc"})",
         "invalid value: string \"abc\", expected a Decimal type representing a fixed-point number"},
        {R"({"type":"Unscaled","value":null})",
         "invalid type: null, expected a Decimal type representing a fixed-point number"},
        {R"(["Unscaled"])", "invalid length 0, expected struct variant SerializedDecimal::Unscaled with 1 element"},
        {R"(["Scaled","1","2"])", "invalid length 2, expected 1 element in sequence"},
        {R"({"type":"Unscaled","value":"1"} x)", "trailing characters at line 1 column 33"},
    };
    for (const auto& [text, want] : cases) EXPECT_EQ(json_error<SerializedDecimal>(text), want) << text;
}

TEST(BaseTypes, SerializedDecimalRefusedInMessagePack) {
    const std::string e = "internally tagged enum SerializedDecimal";
    const std::string d = "a Decimal type representing a fixed-point number";
    const std::string val = fixstr("value") + fixstr("5");
    const std::pair<std::string, std::string> cases[] = {
        {"\x82" + fixstr("type") + std::string("\x02", 1) + val, "invalid value: integer `2`, expected variant index 0 <= i < 2"},
        {"\x82" + fixstr("type") + std::string("\xd0\x00", 2) + val, "invalid type: integer `0`, expected variant identifier"},
        {"\x82" + fixstr("type") + fixstr("unscaled") + val, "unknown variant `unscaled`, expected `Scaled` or `Unscaled`"},
        {"\x82" + fixstr("type") + bin8("Un\xffscaled") + val,
         "unknown variant `Un\xEF\xBF\xBDscaled`, expected `Scaled` or `Unscaled`"},
        {"\x81" + val, "missing field `type`"},
        {"\x83" + fixstr("type") + fixstr("Scaled") + fixstr("type") + fixstr("Scaled") + val, "duplicate field `type`"},
        {"\x81" + fixstr("type") + fixstr("Unscaled"), "missing field `value`"},
        {std::string("\x90", 1), "missing field `type`"},
        {"\x91" + fixstr("Scaled"), "invalid length 0, expected struct variant SerializedDecimal::Scaled with 1 element"},
        {"\x93" + fixstr("Unscaled") + fixstr("1") + fixstr("2"), "invalid length 2, expected 1 element in sequence"},
        {"\x82" + fixstr("type") + fixstr("Unscaled") + fixstr("value") + "\xc0", "invalid type: unit value, expected " + d},
        {"\x82" + fixstr("type") + fixstr("Unscaled") + fixstr("value") + bin8("5"), "invalid type: byte array, expected " + d},
        {"\x05", "invalid type: integer `5`, expected " + e},
        {bin8("ab"), "invalid type: byte array, expected " + e},
    };
    for (const auto& [bytes, want] : cases) EXPECT_EQ(mp_error<SerializedDecimal>(bytes), want);
}

TEST(BaseTypes, TypedDecimalChecksTheKind) {
    // TypedDecimal reads a whole SerializedDecimal, then refuses it when the tag differs from its
    // kind; the message carries no position at the top of a document.
    EXPECT_EQ(json_read<TypedDecimal<Unscaled>>(R"({"value":"2.5","type":"Unscaled"})").value().inner.to_string(), "2.5");
    EXPECT_EQ(json_error<TypedDecimal<Unscaled>>(R"({"type":"Scaled","value":"1"})"), "expected Unscaled, found Scaled");
    EXPECT_EQ(json_error<TypedDecimal<Scaled>>(R"({"type":"Unscaled","value":"1"})"), "expected Scaled, found Unscaled");
    const std::string val = fixstr("value") + fixstr("5");
    // The integer tag 0 is Scaled, so an Unscaled read refuses it as the wrong kind.
    EXPECT_EQ(mp_error<TypedDecimal<Unscaled>>("\x82" + fixstr("type") + std::string("\x00", 1) + val),
              "expected Unscaled, found Scaled");
    // A malformed Scaled record fails with its own fault, not the kind.
    EXPECT_EQ(mp_error<TypedDecimal<Unscaled>>("\x81" + fixstr("type") + fixstr("Scaled")), "missing field `value`");
}

// A record holding the value types, as the snapshot records do.
struct Holder {
    std::map<TokenSymbol, TypedDecimal<Unscaled>> holdings;
    std::optional<IdentifierOrAddr> protocol;
    std::vector<EthAddress> addresses;
    std::map<TokenSymbolPair, Decimal> spots;
    ArcStr source;
    static const StructDesc& serde_desc() {
        // Only holdings and protocol have no Presence::Defaulted; the other three may be absent
        // and take their defaults.
        static const StructDesc d{"Holder",
                                  {
                                      field<&Holder::holdings>("holdings"),
                                      field<&Holder::protocol>("protocol"),
                                      field<&Holder::addresses>("addresses", Presence::Defaulted),
                                      field<&Holder::spots>("spots", Presence::Defaulted),
                                      field<&Holder::source>("source", Presence::Defaulted),
                                  }};
        return d;
    }
};

TEST(BaseTypes, InsideRecords) {
    const std::string text = R"({"holdings":{"ETH":{"type":"Unscaled","value":"1500000"}},"protocol":"uniswap",)"
                             R"("addresses":[")" + kAddrUpper + R"("],"spots":{"ETH/USDC":"1800.5"},"source":"agent"})";
    auto h = from_json<Holder>(text);
    ASSERT_TRUE(h) << h.error().to_string();
    // The map key is a TokenSymbol read from the JSON key text, and the pair key of spots is read
    // the same way.
    EXPECT_EQ(h->holdings.begin()->first.as_str(), "ETH");
    EXPECT_EQ(h->holdings.begin()->second.inner.to_string(), "1500000");
    EXPECT_EQ(h->protocol->as_str(), "uniswap");
    EXPECT_EQ(h->addresses.at(0).as_str(), kAddrUpper);
    EXPECT_EQ(h->spots.begin()->second.to_string(), "1800.5");
    EXPECT_EQ(h->source.str(), "agent");
    // Writing reproduces the input exactly: the members in their declared order, and the address
    // in the upper case it was read in.
    EXPECT_EQ(to_json(*h).value(), text);

    // MessagePack, named and positional.
    for (bool named : {true, false}) {
        // The named and positional forms both decode, and write back to the same JSON text.
        auto back = decode_msgpack<Holder>(mp_of(*h, named));
        ASSERT_TRUE(back) << back.error().to_string();
        EXPECT_EQ(to_json(*back).value(), text);
    }

    // Faults inside a record are located by the record's reader.
    const std::pair<std::string, std::string> cases[] = {
        {R"({"holdings":{"ETH":{"type":"Scaled","value":"1"}}})",
         "expected Unscaled, found Scaled at line 1 column 49"},
        {R"({"holdings":{"ETH":{"type":"Unscaled"}}})", "missing field `value` at line 1 column 39"},
        {R"({"holdings":{"A/B":{"type":"Unscaled","value":"1"}}})",
         std::string(kSymbolMismatch) + " at line 1 column 18"},
        {R"({"holdings":{},"protocol":"0x12"})",
         "The address 0x12 should be a valid crypto address (^0x[0-9a-fA-F]{40}$) at line 1 column 32"},
        {R"({"holdings":{},"protocol":null,"spots":{"ETH/ETH":"1"}})",
         "Tokens in token pair ETH/ETH cannot be the same at line 1 column 49"},
        {R"({"holdings":{},"protocol":null,"addresses":[5]})",
         "invalid type: integer `5`, expected a string at line 1 column 45"},
    };
    // Each fault keeps the member reader's message and gains the record reader's line and column.
    for (const auto& [in, want] : cases) {
        auto r = from_json<Holder>(in);
        EXPECT_EQ(r ? std::string("<read>") : r.error().to_string(), want) << in;
    }
}

TEST(BaseTypes, InsideRecordsFromYaml) {
    // Plain scalars that look like numbers stay text where a name is read.
    const std::string text = "holdings:\n  ETH: {type: Unscaled, value: 1500000}\n  USDC: [Unscaled, 2.5]\n"
                             "protocol: " + kAddrUpper + "\nspots:\n  ETH/USDC: 1_800.5\n";
    auto h = from_yaml<Holder>(text);
    ASSERT_TRUE(h) << h.error().to_string();
    EXPECT_EQ(h->holdings.at(TokenSymbol::create("USDC").value()).inner.to_string(), "2.5");
    EXPECT_EQ(h->holdings.at(TokenSymbol::create("ETH").value()).inner.to_string(), "1500000");
    EXPECT_EQ(h->protocol->as_str(), kAddrUpper);
    EXPECT_EQ(h->spots.begin()->second.to_string(), "1800.5");

    // A Scaled tag where the map holds Unscaled amounts must be refused from YAML too.
    auto bad = from_yaml<Holder>("holdings:\n  ETH: {type: Scaled, value: 1}\n");
    ASSERT_FALSE(bad);
    // The YAML source frames the message with its path and position.
    EXPECT_NE(bad.error().to_string().find("expected Unscaled, found Scaled"), std::string::npos)
        << bad.error().to_string();
}

}  // namespace
}  // namespace orv::serde
