/*
 * Checks that the wallet, token and address-book readers and writers agree byte for byte with what
 * Python's msgpack and json produce. It also checks that the readers accept every supported
 * variant and refuse bad input with exact messages. Expected bytes come from a JSON fixture file
 * that is loaded once and holds hex text, so writer output is hex-encoded with tohex and fixture
 * bytes are decoded with unhex before reading. Malformed MessagePack inputs are built by hand from
 * short-form builders. Malformed JSON comes from templates that put one member's value in place of
 * a valid default. The sample helpers build fresh values on each call, so tests may change their
 * copies freely.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "serde/codec.hpp"
#include "serde/msgpack_reader.hpp"
#include "serde/value.hpp"
#include "sim/agents/address_book_serde.hpp"
#include "sim/wallet/wallet_serde.hpp"

namespace orv::sim {
namespace {

// ---- helpers ----------------------------------------------------------------------------------

SimpleIdentifier ident(std::string_view s) { return *SimpleIdentifier::create(s); }
// Like ident above, this dereferences the created value, so it must only be given text that the
// symbol rules accept.
TokenSymbol sym(std::string_view s) { return *TokenSymbol::create(s); }

// Reads two hex digits at a time into one byte, and a trailing odd digit is dropped. Every pair
// must be hex digits for std::stoi to parse it in base 16.
std::string unhex(std::string_view hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    return out;
}
// Writes each byte as two lowercase digits, high half first, which matches the fixture file's hex
// so byte strings can be compared as text.
std::string tohex(std::string_view bytes) {
    static const char* d = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += d[c >> 4];
        out += d[c & 15];
    }
    return out;
}

// Tiny MessagePack builders for hand-made inputs (short forms only).
std::string mp_str(std::string_view s) { return std::string(1, static_cast<char>(0xa0 | s.size())) + std::string(s); }
// Each marker ORs the count into the low bits of a MessagePack short form. Arrays and maps must
// stay under 16 entries and mp_str under 32 bytes, or the count spills into the marker's type
// bits; for example, mp_arr(9) is 0x99 and mp_str("") is 0xa0.
std::string mp_arr(std::size_t n) { return std::string(1, static_cast<char>(0x90 | n)); }
std::string mp_map(std::size_t n) { return std::string(1, static_cast<char>(0x80 | n)); }
// Emits one raw byte: a positive fixint, a negative fixint such as 0xff for -1, or a marker.
// Markers used include 0xc0 nil, 0xcc uint8, 0xcd uint16, and 0xc1, which MessagePack never
// assigns and which is placed wherever a read must fail or must not happen.
std::string mp_byte(std::uint8_t b) { return std::string(1, static_cast<char>(b)); }

// Parses the fixture file on first use and keeps it in a function-local static shared by all later
// tests. The file maps each sample name to an object of forms, each of them a string.
const serde::Object& fixtures() {
    static const serde::Object obj = [] {
        // ORV_FIXTURES_DIR is a string-literal macro joined to the path by literal concatenation.
        std::ifstream in(ORV_FIXTURES_DIR "/sim/wallet_forms.json");
        std::stringstream ss;
        ss << in.rdbuf();
        auto v = serde::from_json<serde::Value>(ss.str());
        EXPECT_TRUE(v.has_value());
        return *v->get<serde::Object>();
    }();
    return obj;
}
// Looks up the sample and then the form inside it. The "msgpack" form holds hex text, while the
// "json" form holds the JSON text itself.
std::string fixture(std::string_view sample, std::string_view form) {
    const auto& s = *fixtures().at(std::string(sample)).get<serde::Object>();
    return *s.at(std::string(form)).get<std::string>();
}

// Liquidity digits are 32-bit and least significant first (ValueEncodings shows 2^32 as {0, 1}),
// so {0, 0, 1} is 2^64. tokens_owed_0 stays at its default.
LPTokenUniv3 sample_lp() {
    LPTokenUniv3 t;
    t.token_id = "7";
    t.tick_lower = -200;
    t.tick_upper = 100;
    t.liquidity = BigUint::from_digits({0, 0, 1});
    t.pool_name = "weth_usdc";
    t.fee_growth_inside_0_last_x128 = 1.5;
    t.fee_growth_inside_1_last_x128 = 0.0;
    t.tokens_owed_1 = BigUint::from_digits({5});
    return t;
}
TokenMetadata sample_meta() { return TokenMetadata{ArcStr("Wrapped Ether"), sym("WETH"), 18}; }
// Sets one entry in every member except mapping_token_ids, which ReadersTakePythonBytesBack checks
// with its own fixture. The amount 1500 is unscaled.
Wallet sample_wallet() {
    Wallet w(ident("alice"));
    w.holdings.emplace(sym("WETH"), UnscaledAmount{Decimal::from_u64(1500)});
    w.tokens_metadata.emplace(sym("WETH"), sample_meta());
    w.erc721_tokens.push_back(sample_lp());
    w.user_metadata_store.emplace("k", std::vector<std::uint8_t>{1, 200});
    return w;
}

// ---- writers agree with Python's msgpack and json ---------------------------------------------

TEST(WalletForms, WritersMatchPythonBytes) {
    // The second argument picks the named form, a map keyed by member name, or the positional
    // form, an array in member order. Each MessagePack result is hex-encoded for comparison with
    // the fixture text.
    EXPECT_EQ(tohex(lp_token_univ3_to_msgpack(sample_lp(), true)), fixture("lp_token_named", "msgpack"));
    EXPECT_EQ(tohex(lp_token_univ3_to_msgpack(sample_lp(), false)), fixture("lp_token_positional", "msgpack"));
    EXPECT_EQ(lp_token_univ3_to_json(sample_lp()), fixture("lp_token_named", "json"));
    EXPECT_EQ(tohex(token_metadata_to_msgpack(sample_meta(), true)), fixture("token_metadata_named", "msgpack"));
    EXPECT_EQ(tohex(token_metadata_to_msgpack(sample_meta(), false)), fixture("token_metadata_positional", "msgpack"));
    EXPECT_EQ(token_metadata_to_json(sample_meta()), fixture("token_metadata_named", "json"));
    // The empty wallet checks empty-map and empty-sequence encodings without any entries.
    // wallet_to_json returns a result that must be dereferenced, unlike the token JSON writers.
    const Wallet empty(ident("alice"));
    EXPECT_EQ(tohex(wallet_to_msgpack(empty, true)), fixture("empty_wallet_named", "msgpack"));
    EXPECT_EQ(tohex(wallet_to_msgpack(empty, false)), fixture("empty_wallet_positional", "msgpack"));
    EXPECT_EQ(*wallet_to_json(empty), fixture("empty_wallet_named", "json"));
    // One entry per map, so the maps' iteration order cannot matter.
    EXPECT_EQ(tohex(wallet_to_msgpack(sample_wallet(), true)), fixture("wallet_named", "msgpack"));
    EXPECT_EQ(tohex(wallet_to_msgpack(sample_wallet(), false)), fixture("wallet_positional", "msgpack"));
    EXPECT_EQ(*wallet_to_json(sample_wallet()), fixture("wallet_named", "json"));
}

TEST(WalletForms, ReadersTakePythonBytesBack) {
    // The fixture hex is turned back into bytes. Named and positional token bytes must both read
    // back to the same value.
    EXPECT_EQ(*lp_token_univ3_from_msgpack(unhex(fixture("lp_token_named", "msgpack"))), sample_lp());
    EXPECT_EQ(*lp_token_univ3_from_msgpack(unhex(fixture("lp_token_positional", "msgpack"))), sample_lp());
    EXPECT_EQ(*lp_token_univ3_from_json(fixture("lp_token_named", "json")), sample_lp());
    EXPECT_EQ(*token_metadata_from_msgpack(unhex(fixture("token_metadata_positional", "msgpack"))), sample_meta());
    EXPECT_EQ(*token_metadata_from_json(fixture("token_metadata_named", "json")), sample_meta());
    // Both wallet forms must read back to sample_wallet, and the message names whichever form
    // fails.
    for (const char* form : {"wallet_named", "wallet_positional"})
        EXPECT_EQ(*wallet_from_msgpack(unhex(fixture(form, "msgpack"))), sample_wallet()) << form;
    EXPECT_EQ(*wallet_from_json(fixture("wallet_named", "json")), sample_wallet());

    // This fixture carries a mapping_token_ids entry that sample_wallet lacks, so it is read and
    // checked on its own. The two-part key ("7", "weth_usdc") must map to {"7", "8"}.
    auto w = wallet_from_msgpack(unhex(fixture("wallet_token_ids_named", "msgpack")));
    ASSERT_TRUE(w.has_value()) << w.error().to_string();
    ASSERT_EQ(w->mapping_token_ids.size(), 1u);
    EXPECT_EQ(w->mapping_token_ids.at(TokenIdKey{"7", "weth_usdc"}), (std::vector<std::string>{"7", "8"}));
}

TEST(WalletForms, RoundTripsKeepEveryMember) {
    // Adds edge values to the members: a NaN amount, a negative amount, a liquidity whose three
    // low digits are all 0xffffffff, a fee near the top of the double range, an empty key with
    // empty bytes, and metadata with an empty name and zero decimals.
    Wallet w = sample_wallet();
    w.holdings.emplace(sym("USDC"), UnscaledAmount{Decimal::nan()});
    w.holdings.emplace(sym("DAI"), UnscaledAmount{Decimal::from_i64(-3)});
    LPTokenUniv3 big = sample_lp();
    big.liquidity = BigUint::from_digits({0xffffffffu, 0xffffffffu, 0xffffffffu, 7});
    big.fee_growth_inside_1_last_x128 = 1e300;
    w.erc721_tokens.push_back(big);
    w.user_metadata_store.emplace("", std::vector<std::uint8_t>{});
    w.tokens_metadata.emplace(sym("USDC"), TokenMetadata{ArcStr(""), sym("X"), 0});

    // The NaN amount is first confirmed with is_nan and then removed from both copies, so the
    // whole-wallet comparison never depends on how two NaN amounts compare.
    auto check = [](const Wallet& back, const Wallet& orig) {
        ASSERT_TRUE(back.holdings.at(sym("USDC")).inner.is_nan());
        Wallet a = back, b = orig;
        a.holdings.erase(sym("USDC"));
        b.holdings.erase(sym("USDC"));
        EXPECT_EQ(a, b);
    };
    auto json = wallet_to_json(w);
    ASSERT_TRUE(json.has_value());
    // JSON has no NaN literal, so the amount must appear in its tagged string form.
    EXPECT_NE(json->find(R"({"type":"Unscaled","value":"NaN"})"), std::string::npos);
    auto from_json = wallet_from_json(*json);
    ASSERT_TRUE(from_json.has_value()) << from_json.error().to_string();
    check(*from_json, w);

    // The token-id entry is added only after the JSON round trip. Its key is a pair, and the JSON
    // reader refuses a string key as a tuple (see JsonWalletFaults), so only the MessagePack forms
    // carry it back.
    w.mapping_token_ids.emplace(TokenIdKey{"1", "p"}, std::vector<std::string>{"2"});
    for (bool named : {true, false}) {
        // Writes and reads straight back, once in the named form and once in the positional form.
        auto back = wallet_from_msgpack(wallet_to_msgpack(w, named));
        ASSERT_TRUE(back.has_value()) << back.error().to_string();
        check(*back, w);
    }
}

TEST(WalletForms, ValueEncodings) {
    LPTokenUniv3 t;
    t.tick_lower = -1;
    t.tick_upper = 100;
    t.liquidity = BigUint::from_digits({0, 1});
    t.fee_growth_inside_0_last_x128 = std::numeric_limits<double>::infinity();
    // The positional form starts with 0x99, an array of nine. Then come 0xa0 for the empty token
    // id, fixints 0xff and 0x64 for -1 and 100, and 0x92 0x00 0x01 for the two liquidity digits.
    const std::string mp = lp_token_univ3_to_msgpack(t, false);
    // token id "", tick -1 as one byte, 100 as one byte, liquidity 2^32 as [0, 1].
    EXPECT_EQ(tohex(mp.substr(0, 7)), "99a0ff64920001");
    // Byte 7, the pool name, is skipped. Bytes 8 to 16 are the 0xcb marker followed by the eight
    // bytes of positive infinity.
    EXPECT_EQ(tohex(mp.substr(8, 9)), "cb7ff0000000000000");  // a non-finite float stays a float 64
    const std::string json = lp_token_univ3_to_json(t);
    // JSON has no infinity, so the fee is written as null. The unset tokens_owed_0 is written as
    // an empty digit list.
    EXPECT_NE(json.find(R"("liquidity":[0,1])"), std::string::npos);
    EXPECT_NE(json.find(R"("fee_growth_inside_0_last_x128":null)"), std::string::npos);
    EXPECT_NE(json.find(R"("tokens_owed_0":[])"), std::string::npos);
}

TEST(WalletForms, KeyIdentification) {
    // A field index is the member's position. Any name that matches no member exactly, including a
    // case variant or the empty string, gives the member count: 6 for Wallet, 9 for LPTokenUniv3
    // and 3 for TokenMetadata.
    EXPECT_EQ(wallet_field_index("holdings"), 0u);
    EXPECT_EQ(wallet_field_index("user_metadata_store"), 5u);
    EXPECT_EQ(wallet_field_index("Holdings"), 6u);
    EXPECT_EQ(lp_token_univ3_field_index("tokens_owed_1"), 8u);
    EXPECT_EQ(lp_token_univ3_field_index("x"), 9u);
    EXPECT_EQ(token_metadata_field_index("decimals"), 2u);
    EXPECT_EQ(token_metadata_field_index(""), 3u);
}

// ---- JSON readers: accepted variants ----------------------------------------------------------

TEST(WalletForms, JsonAcceptedForms) {
    // The same wallet must read from the named object, from the six-element positional array, and
    // from an object with unknown keys. Unknown keys are skipped without checks, so the invalid
    // symbol under "Holdings" and the nested "extra" value raise nothing.
    const std::string empty_obj =
        R"({"holdings":{},"tokens_metadata":{},"erc721_tokens":[],"agent_name":"bob","mapping_token_ids":{},"user_metadata_store":{}})";
    const Wallet bob(ident("bob"));
    EXPECT_EQ(*wallet_from_json(empty_obj), bob);
    EXPECT_EQ(*wallet_from_json(R"([{},{},[],"bob",{},{}])"), bob);
    EXPECT_EQ(*wallet_from_json(R"({"Holdings":{"x/y":1},"holdings":{},"tokens_metadata":{},"erc721_tokens":[],"agent_name":"bob","mapping_token_ids":{},"user_metadata_store":{},"extra":[[[]]]})"),
              bob);

    // A later balance replaces an earlier one; the metadata key and its symbol are not compared.
    auto w = wallet_from_json(
        R"({"holdings":{"A":{"type":"Unscaled","value":"1"},"A":{"value":"2","type":"Unscaled"}},"tokens_metadata":{"A":{"name":"","symbol":"B","decimals":0}},"erc721_tokens":[],"agent_name":"_b1","mapping_token_ids":{},"user_metadata_store":{"":[]}})");
    ASSERT_TRUE(w.has_value()) << w.error().to_string();
    // The second "A" amount, 2, replaces the first, and the member order inside a tagged amount
    // does not matter.
    EXPECT_EQ(w->holdings.at(sym("A")).inner, Decimal::from_u64(2));
    // The metadata stored under key "A" keeps its own symbol "B", since the key and the symbol are
    // not compared.
    EXPECT_EQ(w->tokens_metadata.at(sym("A")).symbol, sym("B"));
    // An empty key with an empty byte list is kept as an entry.
    EXPECT_EQ(w->user_metadata_store.at(""), std::vector<std::uint8_t>{});

    struct Big {
        const char* json;
        std::vector<std::uint32_t> digits;
    } bigs[] = {{"[]", {}}, {"[1,0,0]", {1}}, {"[0,1]", {0, 1}}};
    // Trailing zero digits are trimmed, so [1,0,0] reads as {1} and [] as no digits. A tick_upper
    // below tick_lower is accepted, and the integer fee 2 reads as 2.0.
    for (const auto& c : bigs) {
        std::string lp = std::string(R"({"token_id":"","tick_lower":5,"tick_upper":-887272,"liquidity":)") + c.json +
                         R"(,"pool_name":"p","fee_growth_inside_0_last_x128":0,"fee_growth_inside_1_last_x128":2,"tokens_owed_0":[],"tokens_owed_1":[]})";
        auto t = lp_token_univ3_from_json(lp);
        ASSERT_TRUE(t.has_value()) << c.json << ": " << t.error().to_string();
        EXPECT_EQ(t->liquidity.digits(), c.digits) << c.json;
        EXPECT_EQ(t->fee_growth_inside_1_last_x128, 2.0);
        EXPECT_EQ(t->tick_upper, -887272);
    }
    // TokenMetadata also reads from a positional array. Decimals 255 is the largest u8, and the
    // unknown member "more" is skipped.
    EXPECT_EQ(*token_metadata_from_json(R"(["Wrapped Ether","WETH",18])"), sample_meta());
    EXPECT_EQ(token_metadata_from_json(R"({"name":"","symbol":"x","decimals":255,"more":1})")->decimals, 255);
}

// ---- JSON readers: faults ---------------------------------------------------------------------

std::string symbol_error(std::string_view text) { return TokenSymbol::create(text).error().to_string(); }
// Both helpers take the expected message from the type's own validator, so the cases follow its
// wording. The text passed in must be one that the validator refuses.
std::string ident_error(std::string_view text) { return SimpleIdentifier::create(text).error().to_string(); }

// Writes a named wallet with all six members at valid defaults (agent "a"). The chosen member gets
// `value` verbatim in place of its default, so the value may even be malformed JSON, and a name
// that matches no key leaves every default.
std::string wallet_json(std::string_view member, std::string_view value) {
    std::string out = "{";
    const char* keys[] = {"holdings", "tokens_metadata", "erc721_tokens", "agent_name", "mapping_token_ids",
                          "user_metadata_store"};
    const char* defaults[] = {"{}", "{}", "[]", "\"a\"", "{}", "{}"};
    for (int i = 0; i < 6; ++i) {
        if (i) out += ",";
        out += '"';
        out += keys[i];
        out += "\":";
        out += member == keys[i] ? std::string(value) : std::string(defaults[i]);
    }
    return out + "}";
}

// The duplicate "holdings" case has invalid text after the second key, so it passes only if the
// duplicate is refused before that value is parsed. Likewise, both "A/B" cases must fail on the
// symbol before the broken amount or the missing colon is reached.
TEST(WalletForms, JsonWalletFaults) {
    struct Case {
        std::string text;
        std::string message;
    } cases[] = {
        {"\"x\"", R"(invalid type: string "x", expected struct Wallet)"},
        {R"([{},{},[],"a",{}])", "invalid length 5, expected struct Wallet with 6 elements"},
        {R"({"holdings":{},"tokens_metadata":{},"erc721_tokens":[],"agent_name":"a","mapping_token_ids":{}})",
         "missing field `user_metadata_store`"},
        {R"({"holdings":{},"holdings":nonsense})", "duplicate field `holdings`"},
        {wallet_json("holdings", R"({"A":{"type":"Scaled","value":"0"}})"), "expected Unscaled, found Scaled"},
        // The symbol is refused before its malformed amount is looked at.
        {wallet_json("holdings", R"({"A/B":{"type":"Bad"}})"), symbol_error("A/B")},
        {wallet_json("holdings", R"({"A/B" x})"), symbol_error("A/B")},
        {wallet_json("holdings", "[]"), "invalid type: sequence, expected a map"},
        {wallet_json("tokens_metadata", R"({"A":{"name":"n","symbol":"C/D","decimals":1}})"), symbol_error("C/D")},
        {wallet_json("erc721_tokens", "{}"), "invalid type: map, expected a sequence"},
        {wallet_json("agent_name", "\"\""), ident_error("")},
        {wallet_json("agent_name", "\"1a\""), ident_error("1a")},
        {wallet_json("agent_name", "null"), "invalid type: null, expected a string"},
        {wallet_json("mapping_token_ids", R"({"k":["x"]})"), R"(invalid type: string "k", expected a tuple of size 2)"},
        {wallet_json("user_metadata_store", R"({"k":[1,256]})"), "invalid value: integer `256`, expected u8"},
        {wallet_json("user_metadata_store", R"({"k":"x"})"), R"(invalid type: string "x", expected a sequence)"},
    };
    // Every JSON fault must give its exact message and also carry a position in the input.
    for (const auto& c : cases) {
        auto r = wallet_from_json(c.text);
        ASSERT_FALSE(r.has_value()) << c.text;
        EXPECT_EQ(r.error().message, c.message) << c.text;
        EXPECT_TRUE(r.error().located()) << c.text;
    }
}

TEST(WalletForms, JsonErrorsCarryTheirPosition) {
    auto r = wallet_from_json("{\n\"holdings\": {\"A\": {\"type\": \"Scaled\", \"value\": \"1\"}}}");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().line, 2u);
    EXPECT_EQ(r.error().to_string().rfind("expected Unscaled, found Scaled at line 2 column ", 0), 0u);
}

// Works like wallet_json for the nine LPTokenUniv3 members. The fee defaults of 0.5 keep a valid
// float in place.
std::string lp_json(std::string_view member, std::string_view value) {
    std::string out = "{";
    const char* keys[] = {"token_id", "tick_lower", "tick_upper", "liquidity", "pool_name",
                          "fee_growth_inside_0_last_x128", "fee_growth_inside_1_last_x128", "tokens_owed_0",
                          "tokens_owed_1"};
    const char* defaults[] = {"\"1\"", "0", "1", "[]", "\"p\"", "0.5", "0.5", "[]", "[]"};
    for (int i = 0; i < 9; ++i) {
        if (i) out += ",";
        out += '"';
        out += keys[i];
        out += "\":";
        out += member == keys[i] ? std::string(value) : std::string(defaults[i]);
    }
    return out + "}";
}

// The bounds are exact: 4294967296 is 2^32, one past the u32 range, and 2147483648 is 2^31, one
// past the i32 range. Decimals must be an integer token, so 18.0 is refused even though it is
// integral. A fourth positional JSON element is reported as trailing characters, not as a wrong
// length.
TEST(WalletForms, JsonTokenFaults) {
    struct Case {
        std::string text;
        std::string message;
    } lp_cases[] = {
        {lp_json("liquidity", "7"), "invalid type: integer `7`, expected a sequence of unsigned 32-bit numbers"},
        {lp_json("liquidity", "\"7\""), R"(invalid type: string "7", expected a sequence of unsigned 32-bit numbers)"},
        {lp_json("liquidity", "[4294967296]"), "invalid value: integer `4294967296`, expected u32"},
        {lp_json("tokens_owed_1", "[-1]"), "invalid value: integer `-1`, expected u32"},
        {lp_json("tick_lower", "2147483648"), "invalid value: integer `2147483648`, expected i32"},
        {lp_json("fee_growth_inside_0_last_x128", "\"0\""), R"(invalid type: string "0", expected f64)"},
        {lp_json("token_id", "5"), "invalid type: integer `5`, expected a string"},
        {R"({"token_id":"1","tick_lower":0,"tick_upper":1,"liquidity":[]})", "missing field `pool_name`"},
        {R"(["1",0,1,[],"p",0,0,[]])", "invalid length 8, expected struct LPTokenUniv3 with 9 elements"},
        {"true", "invalid type: boolean `true`, expected struct LPTokenUniv3"},
    };
    // These cases compare only the message and do not require a position.
    for (const auto& c : lp_cases) {
        auto r = lp_token_univ3_from_json(c.text);
        ASSERT_FALSE(r.has_value()) << c.text;
        EXPECT_EQ(r.error().message, c.message) << c.text;
    }
    Case meta_cases[] = {
        {R"({"name":"n","symbol":"s","decimals":256})", "invalid value: integer `256`, expected u8"},
        {R"({"name":"n","symbol":"s","decimals":-1})", "invalid value: integer `-1`, expected u8"},
        {R"({"name":"n","symbol":"s","decimals":18.0})", "invalid type: floating point `18.0`, expected u8"},
        {R"({"name":"n","symbol":"a/b","decimals":1})", symbol_error("a/b")},
        {R"({"name":"n","symbol":"","decimals":1})", symbol_error("")},
        {R"({"name":"n","symbol":"s","symbol":"t","decimals":1})", "duplicate field `symbol`"},
        {R"({"name":1,"symbol":"s","decimals":1})", "invalid type: integer `1`, expected a string"},
        {R"({"decimals":1})", "missing field `name`"},
        {R"(["n","s"])", "invalid length 2, expected struct TokenMetadata with 3 elements"},
        {R"(["n","s",1,2])", "trailing characters"},
        {"1", "invalid type: integer `1`, expected struct TokenMetadata"},
    };
    for (const auto& c : meta_cases) {
        auto r = token_metadata_from_json(c.text);
        ASSERT_FALSE(r.has_value()) << c.text;
        EXPECT_EQ(r.error().message, c.message) << c.text;
    }
}

// ---- MessagePack readers: accepted variants and faults ----------------------------------------

// The named empty wallet of agent "a", with `member` given the bytes `value` (or left out when
// `value` is empty), followed by `extra` entries.
std::string mp_wallet(std::string_view member = "", std::string value = "", std::string extra = "",
                      std::size_t extra_entries = 0) {
    // The map count n counts each member written plus extra_entries, which must equal the number
    // of key/value pairs in `extra`. The default member "" matches no key, so every default is
    // written.
    const char* keys[] = {"holdings", "tokens_metadata", "erc721_tokens", "agent_name", "mapping_token_ids",
                          "user_metadata_store"};
    const std::string defaults[] = {mp_map(0), mp_map(0), mp_arr(0), mp_str("a"), mp_map(0), mp_map(0)};
    std::string body;
    std::size_t n = extra_entries;
    for (int i = 0; i < 6; ++i) {
        if (member == keys[i] && value.empty()) continue;
        body += mp_str(keys[i]) + (member == keys[i] ? value : defaults[i]);
        ++n;
    }
    return mp_map(n) + body + extra;
}

// Wraps bytes in the bin 8 form, 0xc4 followed by a one-byte length, so the input must stay under
// 256 bytes.
std::string bin(std::string_view bytes) { return mp_byte(0xc4) + mp_byte(static_cast<std::uint8_t>(bytes.size())) + std::string(bytes); }

TEST(WalletForms, MsgpackAcceptedForms) {
    const Wallet a(ident("a"));
    // Integer keys name members by position; 6 and beyond are unknown and skipped.
    std::string by_index = mp_map(7);
    // The six integer keys go in reverse order, so reading must not depend on key order. Key 6
    // holds a nested value that must be skipped whole.
    const std::string values[] = {mp_map(0), mp_map(0), mp_arr(0), mp_str("a"), mp_map(0), mp_map(0)};
    for (int i = 5; i >= 0; --i) by_index += mp_byte(static_cast<std::uint8_t>(i)) + values[i];
    by_index += mp_byte(6) + mp_map(1) + mp_str("x") + mp_arr(1) + mp_arr(0);
    EXPECT_EQ(*wallet_from_msgpack(by_index), a);
    // An empty binary is an empty token list; bytes after the wallet are not looked at.
    EXPECT_EQ(*wallet_from_msgpack(mp_wallet("erc721_tokens", bin("")) + "\xc1garbage"), a);
    // Byte strings as arrays or as binaries; an amount "nan" in any case is an absent amount.
    auto w = wallet_from_msgpack(mp_wallet("user_metadata_store", mp_map(2) + mp_str("x") + mp_arr(3) + mp_byte(1) +
                                                                       mp_byte(2) + mp_byte(0xcc) + mp_byte(255) +
                                                                       mp_str("y") + bin("\x01\x02\xff")));
    // The array form gives 1, 2 and 255, with 255 written as a uint8 after 0xcc. The binary form
    // gives the same three bytes.
    ASSERT_TRUE(w.has_value()) << w.error().to_string();
    EXPECT_EQ(w->user_metadata_store.at("x"), (std::vector<std::uint8_t>{1, 2, 255}));
    EXPECT_EQ(w->user_metadata_store.at("y"), w->user_metadata_store.at("x"));
    // Amount "A" is given twice, first as a map with a mixed-case value and then as a two-element
    // array of kind and value. The second replaces the first, and both read as NaN.
    auto nan = wallet_from_msgpack(mp_wallet("holdings", mp_map(2) + mp_str("A") + mp_map(2) + mp_str("value") +
                                                             mp_str("nAn") + mp_str("type") + mp_str("Unscaled") +
                                                             mp_str("A") + mp_arr(2) + mp_str("Unscaled") + mp_str("NaN")));
    ASSERT_TRUE(nan.has_value()) << nan.error().to_string();
    EXPECT_TRUE(nan->holdings.at(sym("A")).inner.is_nan());
    // The kind given by its position, the amount as an integer.
    auto by_kind_index = wallet_from_msgpack(mp_wallet("holdings", mp_map(1) + mp_str("A") + mp_map(2) + mp_str("type") +
                                                                  mp_byte(1) + mp_str("value") + mp_byte(5)));
    // The integer kind 1 selects Unscaled, while MsgpackWalletFaults shows that 0 selects Scaled.
    ASSERT_TRUE(by_kind_index.has_value()) << by_kind_index.error().to_string();
    EXPECT_EQ(by_kind_index->holdings.at(sym("A")).inner, Decimal::from_u64(5));
}

TEST(WalletForms, MsgpackWalletFaults) {
    // `six` is the positional body of a valid wallet. `scaled` is a holdings map whose only amount
    // has the refused Scaled kind.
    const std::string six = mp_map(0) + mp_map(0) + mp_arr(0) + mp_str("a") + mp_map(0) + mp_map(0);
    const std::string scaled = mp_map(1) + mp_str("A") + mp_map(2) + mp_str("type") + mp_str("Scaled") +
                               mp_str("value") + mp_str("0");
    // An array longer than six is refused by its count before the seventh element, 0xc1, is read.
    // A repeated key or an invalid symbol key is likewise refused before its 0xc1 value.
    struct Case {
        std::string bytes;
        std::string message;
    } cases[] = {
        {mp_map(0), "missing field `holdings`"},
        {mp_wallet("user_metadata_store"), "missing field `user_metadata_store`"},
        {mp_arr(5) + mp_map(0) + mp_map(0) + mp_arr(0) + mp_str("a") + mp_map(0),
         "invalid length 5, expected struct Wallet with 6 elements"},
        {mp_arr(7) + six + mp_byte(0xc1), "array had incorrect length, expected 6"},
        {bin(""), "invalid length 0, expected struct Wallet with 6 elements"},
        {bin("\x05"), "invalid type: integer `5`, expected a map"},
        {mp_str("w"), R"(invalid type: string "w", expected struct Wallet)"},
        {mp_map(1) + mp_byte(0xff) + mp_map(0), "invalid type: integer `-1`, expected field identifier"},
        // The repeated key is refused before its (malformed) value is read.
        {mp_map(2) + mp_str("holdings") + mp_map(0) + mp_str("holdings") + mp_byte(0xc1),
         "duplicate field `holdings`"},
        {mp_wallet("holdings", scaled), "expected Unscaled, found Scaled"},
        {mp_wallet("holdings", mp_map(1) + mp_str("A") + mp_map(2) + mp_str("type") + mp_byte(0) + mp_str("value") +
                                   mp_str("1")),
         "expected Unscaled, found Scaled"},
        {mp_wallet("holdings", mp_map(1) + mp_str("A") + mp_map(2) + mp_str("type") + mp_byte(2) + mp_str("value") +
                                   mp_str("1")),
         "invalid value: integer `2`, expected variant index 0 <= i < 2"},
        {mp_wallet("holdings", mp_map(1) + mp_str("A") + mp_map(1) + mp_str("type") + mp_str("unscaled")),
         "unknown variant `unscaled`, expected `Scaled` or `Unscaled`"},
        {mp_wallet("holdings", mp_map(1) + mp_str("A") + mp_map(1) + mp_str("type") + mp_str("Unscaled")),
         "missing field `value`"},
        {mp_wallet("holdings", mp_map(1) + mp_str("A") + mp_map(2) + mp_str("type") + mp_str("Unscaled") +
                                   mp_str("value") + mp_byte(0xc0)),
         "invalid type: unit value, expected a Decimal type representing a fixed-point number"},
        {mp_wallet("holdings", mp_map(1) + mp_str("A") + mp_byte(5)),
         "invalid type: integer `5`, expected internally tagged enum SerializedDecimal"},
        {mp_wallet("holdings", mp_map(1) + mp_str("a/b") + mp_byte(0xc1)), symbol_error("a/b")},
        {mp_wallet("tokens_metadata", mp_map(1) + mp_str("a") + mp_arr(3) + mp_str("n") + mp_str("x/y") + mp_byte(1)),
         symbol_error("x/y")},
        {mp_wallet("tokens_metadata", mp_map(1) + mp_str("a") + mp_arr(2) + mp_str("n") + mp_str("x")),
         "invalid length 2, expected struct TokenMetadata with 3 elements"},
        {mp_wallet("agent_name", mp_str("1a")), ident_error("1a")},
        {mp_wallet("agent_name", mp_str("a-b")), ident_error("a-b")},
        {mp_wallet("agent_name", mp_byte(0xc0)), "invalid type: unit value, expected a string"},
        {mp_wallet("mapping_token_ids", mp_map(1) + mp_arr(3) + mp_str("a") + mp_str("b") + mp_str("c") + mp_arr(0)),
         "array had incorrect length, expected 2"},
        {mp_wallet("mapping_token_ids", mp_map(1) + mp_arr(1) + mp_str("a") + mp_arr(0)),
         "invalid length 1, expected a tuple of size 2"},
        {mp_wallet("mapping_token_ids", mp_map(1) + mp_str("a") + mp_arr(0)),
         R"(invalid type: string "a", expected a tuple of size 2)"},
        {mp_wallet("user_metadata_store", mp_map(1) + mp_str("k") + mp_arr(1) + mp_byte(0xcd) + mp_byte(1) + mp_byte(0)),
         "invalid value: integer `256`, expected u8"},
        {mp_wallet("erc721_tokens", mp_map(0)), "invalid type: map, expected a sequence"},
        {mp_wallet("erc721_tokens", bin("\x01")), "invalid type: integer `1`, expected struct LPTokenUniv3"},
        {mp_wallet("tokens_metadata", mp_map(1) + mp_str("a") + bin("")),
         "invalid length 0, expected struct TokenMetadata with 3 elements"},
        {mp_wallet("mapping_token_ids", mp_map(1) + bin("") + mp_arr(0)), "invalid length 0, expected a tuple of size 2"},
        {mp_wallet("mapping_token_ids", mp_map(1) + bin("\x01") + mp_arr(0)), "invalid type: integer `1`, expected a string"},
        {mp_wallet("mapping_token_ids", mp_map(1) + mp_arr(2) + mp_str("a") + mp_str("b") + mp_byte(1)),
         "invalid type: integer `1`, expected a sequence"},
        {"", "IO error while reading marker: failed to fill whole buffer"},
        {mp_map(1) + mp_str("agent_name") + mp_byte(0xa5) + "ab", "IO error while reading data: unexpected end of file"},
    };
    // These compare full error text, which carries no position suffix here. For example, 0xff is
    // the fixint -1 and not a field identifier, and 0xcd 0x01 0x00 is a uint16 of 256. A binary
    // reads as a sequence of its bytes, so bin("\x05") is a wallet whose first member is the
    // integer 5. Finally, 0xa5 announces five string bytes where only two remain.
    for (const auto& c : cases) {
        auto r = wallet_from_msgpack(c.bytes);
        ASSERT_FALSE(r.has_value()) << tohex(c.bytes);
        EXPECT_EQ(r.error().to_string(), c.message) << tohex(c.bytes);
    }
}

TEST(WalletForms, MsgpackTokenFaults) {
    // Nine positional LPTokenUniv3 values: token id "1", ticks 0 and 1, no liquidity digits, pool
    // "p", fees 3 and 0 as integers, and two empty owed lists.
    const std::string lp9 = mp_str("1") + mp_byte(0) + mp_byte(1) + mp_arr(0) + mp_str("p") + mp_byte(3) +
                            mp_byte(0) + mp_arr(0) + mp_arr(0);
    auto ok = lp_token_univ3_from_msgpack(mp_arr(9) + lp9);
    ASSERT_TRUE(ok.has_value()) << ok.error().to_string();
    EXPECT_EQ(ok->fee_growth_inside_0_last_x128, 3.0);

    // Keys by position, an unknown position skipped, a key differing in case not recognised.
    std::string by_index = mp_map(10);
    // Keys 8 down to 0 name members by position, and the unknown key 9 holds a map that must be
    // skipped whole.
    const std::string parts[] = {mp_str("1"), mp_byte(0), mp_byte(1), mp_arr(0), mp_str("p"),
                                 mp_byte(3), mp_byte(0), mp_arr(0), mp_arr(0)};
    for (int i = 8; i >= 0; --i) by_index += mp_byte(static_cast<std::uint8_t>(i)) + parts[i];
    by_index += mp_byte(9) + mp_map(1) + mp_byte(1) + mp_arr(0);
    EXPECT_EQ(*lp_token_univ3_from_msgpack(by_index), *ok);

    // "Token_id" differs in case, so it is skipped and token_id is reported missing. "liquidity"
    // and the integer key 3 name the same member, which makes a duplicate. The 0xcf case is a
    // uint64 of 2^32, and the 0xce case is a uint32 of 2^31.
    struct Case {
        std::string bytes;
        std::string message;
    } cases[] = {
        {mp_arr(8) + mp_str("1") + mp_byte(0) + mp_byte(1) + mp_arr(0) + mp_str("p") + mp_byte(3) + mp_byte(0) + mp_arr(0),
         "invalid length 8, expected struct LPTokenUniv3 with 9 elements"},
        {mp_arr(0), "invalid length 0, expected struct LPTokenUniv3 with 9 elements"},
        {mp_arr(10) + lp9 + mp_byte(0xc1), "array had incorrect length, expected 9"},
        {bin(""), "invalid length 0, expected struct LPTokenUniv3 with 9 elements"},
        {bin("\x01"), "invalid type: integer `1`, expected a string"},
        {mp_map(1) + mp_str("Token_id") + mp_byte(1), "missing field `token_id`"},
        {mp_map(2) + mp_str("liquidity") + mp_arr(0) + mp_byte(3) + mp_arr(0), "duplicate field `liquidity`"},
        {mp_map(1) + mp_str("liquidity") + mp_byte(7), "invalid type: integer `7`, expected a sequence of unsigned 32-bit numbers"},
        {mp_map(1) + mp_str("liquidity") + mp_arr(1) + mp_byte(0xcf) + std::string("\x00\x00\x00\x01\x00\x00\x00\x00", 8),
         "invalid value: integer `4294967296`, expected u32"},
        {mp_map(1) + mp_str("tick_lower") + mp_byte(0xce) + std::string("\x80\x00\x00\x00", 4),
         "invalid value: integer `2147483648`, expected i32"},
        {mp_map(1) + mp_str("fee_growth_inside_1_last_x128") + mp_byte(0xc0), "invalid type: unit value, expected f64"},
        {mp_map(1) + mp_str("token_id") + mp_byte(0xc3), "invalid type: boolean `true`, expected a string"},
        {mp_byte(0xc0), "invalid type: unit value, expected struct LPTokenUniv3"},
    };
    for (const auto& c : cases) {
        auto r = lp_token_univ3_from_msgpack(c.bytes);
        ASSERT_FALSE(r.has_value()) << tohex(c.bytes);
        EXPECT_EQ(r.error().to_string(), c.message) << tohex(c.bytes);
    }
    // Liquidity digits: trailing zero digits add nothing, a binary gives one-byte digits.
    struct Big {
        // Four digits with three trailing zeros give {7}. The binary's bytes 2 and 0 become the
        // digits {2, 0}, which are trimmed to {2}.
        std::string bytes;
        std::vector<std::uint32_t> digits;
    } bigs[] = {{mp_arr(4) + mp_byte(7) + mp_byte(0) + mp_byte(0) + mp_byte(0), {7}},
                {mp_arr(2) + mp_byte(0) + mp_byte(1), {0, 1}},
                {bin(std::string("\x02\x00", 2)), {2}}};
    for (const auto& c : bigs) {
        std::string lp = mp_arr(9) + mp_str("1") + mp_byte(0) + mp_byte(1) + c.bytes + mp_str("p") + mp_byte(3) +
                         mp_byte(0) + mp_arr(0) + mp_arr(0);
        auto t = lp_token_univ3_from_msgpack(lp);
        ASSERT_TRUE(t.has_value()) << t.error().to_string();
        EXPECT_EQ(t->liquidity.digits(), c.digits);
    }
    // 0xcc 255 is the largest u8 and reads. 0xcd 0x01 0x00 is the uint16 256 and is refused, and
    // four positional elements are refused by their count.
    auto meta = token_metadata_from_msgpack(mp_arr(3) + mp_str("n") + mp_str("s") + mp_byte(0xcc) + mp_byte(255));
    ASSERT_TRUE(meta.has_value());
    EXPECT_EQ(meta->decimals, 255);
    EXPECT_EQ(token_metadata_from_msgpack(mp_arr(3) + mp_str("n") + mp_str("s") + mp_byte(0xcd) + mp_byte(1) + mp_byte(0))
                  .error()
                  .to_string(),
              "invalid value: integer `256`, expected u8");
    EXPECT_EQ(token_metadata_from_msgpack(mp_arr(4) + mp_str("n") + mp_str("s") + mp_byte(1) + mp_byte(1)).error().to_string(),
              "array had incorrect length, expected 3");
}

// The Python TokenMetadata state: the symbol is plain text (a pair reads), and the errors name
// the Python-side record.
TEST(WalletForms, PyTokenMetadataState) {
    // Unlike TokenMetadata, the symbol here is plain text, so "WETH/USDC", which TokenSymbol
    // refuses, reads as given. The writer must produce the positional array exactly.
    const PyTokenMetadata want{"Wrapped Ether", "WETH/USDC", 255};
    const std::string positional = mp_arr(3) + mp_str("Wrapped Ether") + mp_str("WETH/USDC") + mp_byte(0xcc) + mp_byte(255);
    EXPECT_EQ(tohex(py_token_metadata_to_msgpack(want)), tohex(positional));
    struct Case {
        std::string bytes;
        std::string message;  // empty: reads as `want`
    } cases[] = {
        {positional, ""},
        {mp_map(4) + mp_str("decimals") + mp_byte(0xcc) + mp_byte(255) + mp_byte(3) + mp_arr(0) + mp_byte(1) +
             mp_str("WETH/USDC") + mp_str("name") + mp_str("Wrapped Ether"),
         ""},
        {mp_arr(2) + mp_str("n") + mp_str("s"), "invalid length 2, expected struct PyTokenMetadata with 3 elements"},
        {mp_arr(4) + mp_str("n") + mp_str("s") + mp_byte(1) + mp_byte(0xc1), "array had incorrect length, expected 3"},
        {mp_arr(3) + mp_str("n") + mp_str("s") + mp_byte(0xcd) + mp_byte(1) + mp_byte(0),
         "invalid value: integer `256`, expected u8"},
        {mp_map(1) + mp_str("Name") + mp_str("n"), "missing field `name`"},
        {mp_map(2) + mp_str("symbol") + mp_str("s") + mp_str("symbol") + mp_byte(0xc1), "duplicate field `symbol`"},
        {mp_byte(0xc0), "invalid type: unit value, expected struct PyTokenMetadata"},
        {bin(""), "invalid length 0, expected struct PyTokenMetadata with 3 elements"},
    };
    // An empty expected message means the bytes must read as `want`. The map case mixes names with
    // the position 1 for symbol and skips the unknown key 3.
    for (const auto& c : cases) {
        auto r = py_token_metadata_from_msgpack(c.bytes);
        if (c.message.empty()) {
            ASSERT_TRUE(r.has_value()) << tohex(c.bytes) << ": " << r.error().to_string();
            EXPECT_EQ(*r, want);
        } else {
            ASSERT_FALSE(r.has_value()) << tohex(c.bytes);
            EXPECT_EQ(r.error().to_string(), c.message) << tohex(c.bytes);
        }
    }
}

// ---- addresses and the address book -----------------------------------------------------------

TEST(AddressBookForms, AddressForms) {
    const std::string hex40 = "00112233445566778899aabbccddeeff00112233";
    const EthAddr want = *parse_address_hex(hex40);
    // to_lower_hex adds the 0x prefix and lowercase digits, so it must reproduce the input with
    // the prefix added.
    EXPECT_EQ(want.to_lower_hex(), "0x" + hex40);
    // Builds the same address as a JSON array of its 20 bytes in decimal, which begins "[0,17,"
    // because the first two bytes are 0x00 and 0x11.
    std::string array = "[";
    for (int i = 0; i < 20; ++i) {
        if (i) array += ",";
        array += std::to_string(want.bytes()[i]);
    }
    array += "]";
    // The accepted texts are the prefixed hex, the unprefixed hex, the byte array, and uppercase
    // digits.
    for (const std::string& text : {"\"0x" + hex40 + "\"", "\"" + hex40 + "\"", array,
                                    std::string("\"0x00112233445566778899AABBCCDDEEFF00112233\"")}) {
        auto a = serde::from_json<EthAddr>(text);
        ASSERT_TRUE(a.has_value()) << text << ": " << a.error().to_string();
        EXPECT_EQ(*a, want) << text;
    }
    struct Case {
        std::string text;
        std::string message;
    } cases[] = {
        {"\"0X" + hex40 + "\"", "invalid string length"},
        {"\"" + hex40.substr(1) + "\"", "odd number of digits"},
        {"\"" + hex40.substr(2) + "\"", "invalid string length"},
        {"\"0x00g1" + hex40.substr(4) + "\"", "invalid character 'g' at position 2"},
        {"[1,2]", "invalid length 2, expected exactly 20 bytes"},
        {"[" + array.substr(1, array.size() - 2) + ",1]", "invalid length 21, expected exactly 20 bytes"},
        {"[256" + array.substr(2), "invalid value: integer `256`, expected u8"},
        {"1", "invalid type: integer `1`, expected 20 bytes, represented as a hex string of length 40, an array of "
              "u8, or raw bytes"},
    };
    // Only a lowercase "0x" prefix is stripped, so "0X" leaves 42 characters and fails on length.
    // 39 digits fail as odd and 38 fail on length. The 'g' position counts from the first digit
    // after the prefix, and "[256" replaces the first byte, 0, of the array.
    for (const auto& c : cases) {
        auto a = serde::from_json<EthAddr>(c.text);
        ASSERT_FALSE(a.has_value()) << c.text;
        EXPECT_EQ(a.error().message, c.message) << c.text;
    }
    // MessagePack: 20 raw bytes, or 20 bytes in a text that is no UTF-8.
    std::string raw(reinterpret_cast<const char*>(want.bytes().data()), 20);
    EXPECT_EQ(*serde::decode_msgpack<EthAddr>(bin(raw)), want);
    std::string not_utf8(20, '\xff');
    EXPECT_EQ(serde::decode_msgpack<EthAddr>(mp_str(not_utf8))->bytes()[0], 0xff);
    EXPECT_EQ(serde::decode_msgpack<EthAddr>(bin("abc")).error().to_string(), "could not convert slice to array");
}

TEST(AddressBookForms, WriteAndReadBack) {
    AddressBook book;
    // Registering gives alice an address. The wallets map is then cleared so the JSON can be
    // checked as text, with agent_addrs keyed by name and the lowercase 0x address.
    ASSERT_TRUE(address_book_register(book, ident("alice"), Wallet(ident("alice"))).has_value());
    const EthAddr addr = *book.address_of(ident("alice"));
    book.wallets.clear();
    EXPECT_EQ(*address_book_to_json(book),
              R"({"agent_addrs":{"alice":")" + addr.to_lower_hex() + R"("},"wallets":{}})");

    // The wallet is then filed under that address, and the book must survive a JSON round trip and
    // both MessagePack forms through the generic serde calls.
    book.wallets.emplace(addr, sample_wallet());
    auto json = address_book_to_json(book);
    ASSERT_TRUE(json.has_value());
    auto back = address_book_from_json(*json);
    ASSERT_TRUE(back.has_value()) << back.error().to_string();
    EXPECT_EQ(*back, book);
    for (bool named : {true, false}) {
        serde::MsgpackOptions opts;
        opts.named = named;
        auto mp = serde::to_msgpack(book, opts);
        ASSERT_TRUE(mp.has_value());
        auto b = serde::decode_msgpack<AddressBook>(*mp);
        ASSERT_TRUE(b.has_value()) << b.error().to_string();
        EXPECT_EQ(*b, book);
    }
}

TEST(AddressBookForms, Faults) {
    struct Case {
        std::string text;
        std::string message;
    } cases[] = {
        {R"({"agent_addrs":{"1a":"0x0000000000000000000000000000000000000000"},"wallets":{}})", ident_error("1a")},
        {R"({"agent_addrs":{},"wallets":{"000000000000000000000000000000000000000":{}}})", "odd number of digits"},
        {R"({"agent_addrs":{}})", "missing field `wallets`"},
        {R"({"agent_addrs":[],"wallets":{}})", "invalid type: sequence, expected a map"},
        {R"([{}])", "invalid length 1, expected struct AddressBook with 2 elements"},
    };
    // The agent name "1a" is refused by the identifier rules, and the 39-digit wallet key fails as
    // odd-length hex before its empty wallet is read.
    for (const auto& c : cases) {
        auto r = address_book_from_json(c.text);
        ASSERT_FALSE(r.has_value()) << c.text;
        EXPECT_EQ(r.error().message, c.message) << c.text;
    }
    // A key given twice keeps the later address; an agent name may start with "_".
    auto r = address_book_from_json(
        R"({"agent_addrs":{"_a":"0x0000000000000000000000000000000000000000","_a":"0x0000000000000000000000000000000000000001"},"wallets":{}})");
    ASSERT_TRUE(r.has_value());
    // Byte 19, the last, is 1 only in the second address, which shows that the later entry was
    // kept.
    EXPECT_EQ(r->agent_addrs.at(ident("_a")).bytes()[19], 1);
}

}  // namespace
}  // namespace orv::sim
