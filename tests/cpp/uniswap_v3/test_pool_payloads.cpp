// Pool payloads: the schema of raw and user actions (checked in, and validated by
// tests/python/test_pool_payloads.py with Python's jsonschema on the same table of documents),
// the reading of both families and their untagged forms, their written and debug forms.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "config/wide_int.hpp"
#include "pool_test_support.hpp"
#include "serde/codec.hpp"
#include "serde/json_schema_validate.hpp"
#include "serde/value_reader.hpp"
#include "sim/request/tx_request_serde.hpp"
#include "uniswap_v3/actions/payload.hpp"

namespace orv::univ3 {
namespace {

using namespace test;

// Builds the path of a fixture under the `uniswap_v3` folder of the `ORV_FIXTURES_DIR` directory,
// e.g. "payload_cases.json" becomes "<ORV_FIXTURES_DIR>/uniswap_v3/payload_cases.json".
std::string fixture_path(const std::string& name) { return std::string(ORV_FIXTURES_DIR) + "/uniswap_v3/" + name; }

// Reads the whole file in binary mode, so the text compares byte for byte with no line-ending
// translation. A file that cannot be opened gives an empty string, so the comparisons below fail
// instead of throwing.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(PoolPayloads, SchemaMatchesTheCheckedInDocument) {
    // The trailing newline matches a checked-in file that ends in a newline, so the whole text can
    // be compared as is.
    const std::string text = *serde::to_json(user_or_raw_schema(), true) + "\n";
    // Only the exact value "1" rewrites the checked-in schema from the code and skips the
    // comparison. When the variable is unset or has any other value, the test compares against the
    // file.
    if (const char* u = std::getenv("ORV_UPDATE_FIXTURES"); u && std::string(u) == "1") {
        std::ofstream(fixture_path("user_or_raw.schema.json"), std::ios::binary) << text;
        return;
    }
    // Compared as whole text, so any change to the schema, even of key order or spacing, fails
    // until the fixture is regenerated.
    EXPECT_EQ(text, read_file(fixture_path("user_or_raw.schema.json")));
}

// The table of documents: whether each passes the schema, and which family reads it.
TEST(PoolPayloads, DocumentTable) {
    // Each entry of "cases" carries "why" (the message for failures), "payload", a boolean
    // "schema" and, when some family reads the payload, a string "reads".
    const serde::Value doc = json_value(read_file(fixture_path("payload_cases.json")));
    auto schema = serde::CompiledSchema::compile(user_or_raw_schema());
    // A schema that does not compile stops the test here, because `is_valid` below needs a
    // compiled schema.
    ASSERT_TRUE(schema) << schema.error();
    for (const serde::Value& c : *doc.get<serde::Object>()->at("cases").get<serde::Array>()) {
        const auto& o = *c.get<serde::Object>();
        const std::string why = *o.at("why").get<std::string>();
        const serde::Value& payload = o.at("payload");
        const bool passes = *o.at("schema").get<bool>();
        // The schema's verdict must match the recorded one, the same expectation the Python check
        // applies to this table.
        EXPECT_EQ(schema->is_valid(payload), passes) << why;

        // Reading is tried on every payload, whether or not the schema accepts it, because the
        // failure text below differs between the two cases.
        auto read = deserialize_user_or_raw(payload);
        if (const auto* reads = o.at("reads").get<std::string>()) {
            ASSERT_TRUE(read) << why << ": " << read.error().to_string();
            // The read result holds one alternative of two: "raw" must give alternative 0, and any
            // other value of "reads" must give alternative 1.
            EXPECT_EQ(read->index(), *reads == "raw" ? 0u : 1u) << why;
            continue;
        }
        // With no "reads" entry the payload must not read at all, and the kind of error depends on
        // the schema verdict.
        ASSERT_FALSE(read) << why;
        if (passes) {
            // The schema accepted the payload but neither family read it: the error is the
            // two-step chain of the failed untagged read.
            EXPECT_EQ(read.error().chain(),
                      (std::vector<std::string>{"Invalid JSON after validation",
                                                "data did not match any variant of untagged enum UserOrRaw"}))
                << why;
        } else {
            // `rfind(prefix, 0) == 0` is a starts-with test: a payload the schema refuses must
            // report its violations, which begin with "> error ".
            EXPECT_EQ(read.error().to_string().rfind("> error ", 0), 0u) << why << ": " << read.error().to_string();
        }
    }
}

TEST(PoolPayloads, ValidationErrorText) {
    // A `raw_mint` with no "args" breaks the schema's required-property rule, so the validation
    // text is produced.
    auto read = deserialize_user_or_raw(json_value(R"({"name": "raw_mint"})"));
    ASSERT_FALSE(read);
    // The full text may hold other violations too, so the check below only looks for one contained
    // block.
    const std::string text = read.error().to_string();
    // Every line of a violation: "> error <code> <title> <path> <detail>" and its debug form.
    EXPECT_NE(text.find("> error required This property is required  Missing required property 'args'.\n"
                        "  detail: Required {\n    path: \"\",\n    detail: \"Missing required property 'args'.\",\n}\n"),
              std::string::npos)
        << text;
}

// Values read through the signed-integer form of ticks and amounts.
TEST(PoolPayloads, SignedIntegerReader) {
    struct Case {
        const char* json;
        const char* result;  // the value, or the error text
    };
    // The 24-bit signed range runs from -8388608 (-2^23) to 8388607, so 8388608 is refused.
    // Strings take decimal, exponent, hex and underscore spellings. Any fractional spelling is
    // refused, even the whole value 1000.0. null and true are neither a number nor a string, so no
    // alternative of the untagged integer parser matches.
    const Case ticks[] = {
        {"60", "60"},
        {R"("60")", "60"},
        {R"("6e1")", "60"},
        {R"("0x3c")", "60"},
        {R"("6_0")", "60"},
        {"-887272", "-887272"},
        {R"("-887272")", "-887272"},
        {"-8388608", "-8388608"},
        {"8388608", "Invalid number: 8388608"},
        {"1.5", "Invalid number: 1.5"},
        {"1000.0", "Invalid number: 1000.0"},
        {"null", "data did not match any variant of untagged enum IntParser"},
        {"true", "data did not match any variant of untagged enum IntParser"},
        {R"("x")", "Invalid number: x"},
    };
    for (const Case& c : ticks) {
        auto v = serde::from_value<config::SimInt<24>>(json_value(c.json));
        // A value and an error text share one column, so each case compares a single string.
        EXPECT_EQ(v ? v->value.to_string() : v.error().to_string(), c.result) << c.json;
    }
    // Builds -2^255, the lowest 256-bit signed value, as decimal text: the decimal form of 1<<255
    // with a '-' in front. It is passed as a JSON string so no float rounding can touch it.
    std::string big = (U256::ONE << 255).to_string();
    big.insert(big.begin(), '-');
    auto v = serde::from_value<config::SimInt<256>>(json_value("\"" + big + "\""));
    ASSERT_TRUE(v);
    EXPECT_EQ(v->value.to_string(), big);
}

// Reads a user action from an already parsed value. A failure is recorded as a non-fatal
// expectation, and the possibly default-constructed action is still returned.
PyUniswapV3Action user(std::string_view text) {
    PyUniswapV3Action out;
    const serde::Value v = json_value(text);
    serde::ValueReader r(v);
    auto st = read_user_action(r, out);
    EXPECT_TRUE(st) << text << ": " << st.error().to_string();
    return out;
}

// Reads straight from the JSON text and returns "read" on success. On failure it returns only the
// error's `message`, not its full `to_string` form, which is what the table below compares.
std::string user_error(std::string_view text) {
    PyUniswapV3Action out;
    serde::JsonReader r(text);
    auto st = read_user_action(r, out);
    return st ? "read" : st.error().message;
}

// The user actions read by themselves (inside a payload the schema refuses some of these first).
TEST(PoolPayloads, UserActionReading) {
    // A string amount reads as a decimal, and the missing `from` and limit read as None.
    EXPECT_EQ(user(R"({"name": "swap", "args": {"amount0_in": "1.5"}})").debug(),
              "Swap { from: None, limit: None, amount: Amount0In { amount0_in: Amount(Normal(1.5)) } }");
    // Key order does not matter ("args" before "name"), and the extra top-level "note" does not
    // stop the read.
    EXPECT_EQ(user(R"({"args": {"amount": 10, "tick_lower": -60, "tick_upper": 60}, "name": "burn", "note": 1})").debug(),
              "Burn { from: None, tick: Tick(PrefixTick { tick_lower: SimInt(-60), tick_upper: SimInt(60) }), "
              "amount: Amount { amount: Amount(Normal(10)) } }");
    struct Case {
        const char* json;
        const char* error;
    };
    // 8388608 is outside the 24-bit tick range, so it surfaces as no tick form matching. A partial
    // desired/min set matches no mint amount form. A lone "amount" is not a collect amount form.
    const Case refused[] = {
        {R"({"name": "mint"})", "missing field `args`"},
        {R"({"args": {}})", "missing field `name`"},
        {R"({"name": "trade", "args": {}})", "unknown variant `trade`, expected one of `mint`, `burn`, `swap`, `collect`"},
        {R"({"name": "swap", "args": {"amount0_in": 1, "from": null, "from": null}})", "duplicate field `from`"},
        {R"({"name": "swap", "args": {"from": "0x12"}})", "invalid string length"},
        {R"({"name": "swap", "args": {}})", "data did not match any variant of untagged enum PyUniswapV3SwapAmount"},
        {R"({"name": "swap", "args": {"price_limit": null, "amount0_in": 1}})",
         "invalid type: null, expected a Decimal type representing a fixed-point number"},
        {R"({"name": "mint", "args": {"tick_lower": 8388608, "tick_upper": 60, "amount": 1}})",
         "data did not match any variant of untagged enum PyUniswapV3Ticks"},
        {R"({"name": "mint", "args": {"tick_lower": 0, "tick_upper": 60, "amount0_desired": 100, "amount1_desired": 200, "amount0_min": 0}})",
         "data did not match any variant of untagged enum PyUniswapV3MintAmount"},
        {R"({"name": "collect", "args": {"tick_lower": 0, "tick_upper": 60, "amount": "1.5"}})",
         "data did not match any variant of untagged enum PyUniswapV3CollectAmount"},
        {R"(7)", "invalid type: integer `7`, expected adjacently tagged enum PyUniswapV3Action"},
    };
    for (const Case& c : refused) EXPECT_EQ(user_error(c.json), c.error) << c.json;
}

// The keys of a payload that the readers pass over (reported when a simulation is built): beside
// "name" and "args", and inside "args" those no record or form of the action knows.
TEST(PoolPayloads, KeysTheReadersPassOver) {
    // Each key passed over is flattened to "at/key". Top-level keys have an empty `at`, which is
    // why they appear as "/condtion".
    auto unread = [](const char* json) {
        std::vector<std::string> out;
        for (const auto& u : unread_action_arguments(json_value(json))) out.push_back(u.at + "/" + u.key);
        return out;
    };
    using V = std::vector<std::string>;
    // Every correctly spelled mint key is known to some form, even though only one form is read,
    // so only the misspelled keys are reported.
    EXPECT_EQ(unread(R"({"name": "mint", "args": {"price_lower": 1, "price_upper": 2, "amount0": 1, "ammount1": 2, "token_id": "t"}, "condtion": "x"})"),
              (V{"/condtion", "args/ammount1"}));
    // "limit" is a user-swap key; the raw swap does not know it.
    EXPECT_EQ(unread(R"({"name": "raw_swap", "args": {"zero_for_one": true, "amount_specified": 1, "sqrt_price_limit_x96": 5, "limit": 2}})"),
              (V{"args/limit"}));
    EXPECT_EQ(unread(R"({"name": "swap", "args": {"amount0_in": 1, "price_limit": 5, "from": null}})"), V{});
    // "amount0" belongs to another collect amount form, so it is not reported even though the
    // ratio form is the one read.
    EXPECT_EQ(unread(R"({"name": "collect", "args": {"tick_lower": 1, "tick_upper": 2, "amount_ratio_0": 1, "amount_ratio_1": 1, "amount0": 1}})"),
              V{});
    // The raw collect has no "amount0", so it is reported.
    EXPECT_EQ(unread(R"({"name": "raw_collect", "args": {"tick_lower": 1, "tick_upper": 2, "amount_0_requested": 1, "amount_1_requested": 1, "amount0": 1}})"),
              (V{"args/amount0"}));
    // An action no reader knows is refused when it is read; no key of it is reported.
    EXPECT_EQ(unread(R"({"name": "trade", "args": {"x": 1}})"), V{});
    const auto mint = action_argument_keys("mint");
    ASSERT_TRUE(mint);
    // All keys of every mint form, in this order: sender, token id, tick range, price range, then
    // the amount forms.
    EXPECT_EQ(*mint, (V{"from", "token_id", "tick_lower", "tick_upper", "price_lower", "price_upper", "amount", "amount0",
                        "amount1", "amount0_desired", "amount1_desired", "amount0_min", "amount1_min"}));
}

// Which alternative of each untagged form reads, by the keys present.
TEST(PoolPayloads, UntaggedForms) {
    struct Case {
        const char* args;
        const char* debug;
    };
    // Where several forms fit, the tick range wins over the price range, "amount" over "amount0",
    // and "amount0" over the desired/min set. Collect's "amount0"/"amount1" win over the ratios,
    // and "price_limit" wins over "sqrt_price_limit_x96". A value of the wrong type (`true`) skips
    // its form: in the second mint the lone "tick_lower" leaves only the price form. "nan" reads
    // as NaN, "0x10" as 16, "1e3" and "1_000" as 1000.
    const Case cases[] = {
        {R"({"name": "mint", "args": {"tick_lower": -60, "tick_upper": 60, "price_lower": 1, "price_upper": 2, "amount": 1, "amount0": 2}})",
         "Mint { from: None, tick: Tick(PrefixTick { tick_lower: SimInt(-60), tick_upper: SimInt(60) }), "
         "amount: Amount { amount: Amount(Normal(1)) }, token_id: None }"},
        {R"({"name": "mint", "args": {"tick_lower": -60, "price_lower": "1.5", "price_upper": "2.5", "amount": true, "amount0": 2, "token_id": null}})",
         "Mint { from: None, tick: Price(Price { price_lower: Amount(Normal(1.5)), price_upper: Amount(Normal(2.5)) }), "
         "amount: Amount0 { amount0: Amount(Normal(2)) }, token_id: None }"},
        {R"({"name": "mint", "args": {"price_lower": "nan", "price_upper": 2, "amount0": 5, "amount0_desired": 1, "amount1_desired": 2, "amount0_min": 0, "amount1_min": 0}})",
         "Mint { from: None, tick: Price(Price { price_lower: Amount(NaN), price_upper: Amount(Normal(2)) }), "
         "amount: Amount0 { amount0: Amount(Normal(5)) }, token_id: None }"},
        {R"({"name": "burn", "args": {"tick_lower": -60, "tick_upper": 60, "amount_ratio": "nan", "token_id": "x"}})",
         "Burn { from: None, tick: Tick(PrefixTick { tick_lower: SimInt(-60), tick_upper: SimInt(60) }), "
         "amount: AmountRatio { amount_ratio: AmountRatio(NaN) } }"},
        {R"({"name": "collect", "args": {"tick_lower": -60, "tick_upper": 60, "amount0": 1, "amount1": 2, "amount_ratio_0": 1, "amount_ratio_1": 0}})",
         "Collect { from: None, tick: Tick(PrefixTick { tick_lower: SimInt(-60), tick_upper: SimInt(60) }), "
         "amount: Normal { amount0: Amount(Normal(1)), amount1: Amount(Normal(2)) } }"},
        {R"({"name": "swap", "args": {"amount0_in": true, "amount1_in": "1_000"}})",
         "Swap { from: None, limit: None, amount: Amount1In { amount1_in: Amount(Normal(1000)) } }"},
        {R"({"name": "swap", "args": {"price_limit": 2000, "sqrt_price_limit_x96": "79228162514264337593543950336", "amount0_in": 1}})",
         "Swap { from: None, limit: PriceLimit { price_limit: Amount(Normal(2000)) }, amount: Amount0In { amount0_in: Amount(Normal(1)) } }"},
        {R"({"name": "swap", "args": {"sqrt_price_limit_x96": "0x10", "amount0_out": "1e3"}})",
         "Swap { from: None, limit: SqrtPriceLimitX96 { sqrt_price_limit_x96: SimUint(16) }, amount: Amount0Out { amount0_out: Amount(Normal(1000)) } }"},
    };
    // Compares the debug form, which spells out the chosen alternative of each untagged form.
    for (const Case& c : cases) EXPECT_EQ(user(c.args).debug(), c.debug) << c.args;
}

// The written form of user actions: name first, then args with `from` (when present), the range
// or limit, the amount and `token_id` (when present), every value as text.
TEST(PoolPayloads, UserActionWrittenForm) {
    struct Case {
        const char* read;
        const char* written;
    };
    // A null `from` is left out. The address is written in lowercase. NaN is written as "NaN". The
    // sqrt price limit 255 is written in hex as "0xff". Every other number is written as a string.
    const Case cases[] = {
        {R"({"name": "swap", "args": {"from": null, "amount1_out": 2}})", R"({"name":"swap","args":{"amount1_out":"2"}})"},
        {R"({"name": "mint", "args": {"from": "0xABABABABABABABABABABABABABABABABABABABAB", "tick_lower": -60, "tick_upper": 60, "amount0_desired": 100, "amount1_desired": 200, "amount0_min": 0, "amount1_min": "nan", "token_id": "lp"}})",
         R"({"name":"mint","args":{"from":"0xabababababababababababababababababababab","tick_lower":"-60","tick_upper":"60","amount0_desired":"100","amount1_desired":"200","amount0_min":"0","amount1_min":"NaN","token_id":"lp"}})"},
        {R"({"name": "burn", "args": {"price_lower": "1.5", "price_upper": 2, "amount_ratio": 0.5}})",
         R"({"name":"burn","args":{"price_lower":"1.5","price_upper":"2","amount_ratio":"0.5"}})"},
        {R"({"name": "swap", "args": {"sqrt_price_limit_x96": 255, "amount0_in": 1}})",
         R"({"name":"swap","args":{"sqrt_price_limit_x96":"0xff","amount0_in":"1"}})"},
    };
    for (const Case& c : cases) {
        const PyUniswapV3Action a = user(c.read);
        auto text = serde::to_json_text([&](serde::Writer& w) { return write_user_action(w, a); });
        ASSERT_TRUE(text);
        EXPECT_EQ(*text, c.written) << c.read;
        // And it reads back as the same action.
        EXPECT_EQ(user(*text), a) << c.read;
    }
}

// Both payload types travel in stored requests under their registered names, in JSON and in
// named MessagePack (where the wide unsigned integers are their big-endian bytes). The
// positional MessagePack form carries what it can read back and refuses the rest: members left
// out before others, and the records whose keys tell their forms apart.
TEST(PoolPayloads, RequestsCarryBothFamiliesByName) {
    // The payload types are registered first, so requests can carry them under their names.
    register_uniswap_v3_types();
    // The sender is forty '1' digits, the twenty bytes an address needs.
    const sim::EthAddr sender = *sim::EthAddr::parse("0x" + std::string(40, '1'));
    const std::string flat = "cannot write struct ";
    const auto flattened = [&](std::string name) { return flat + name + " in the positional form: it has a flattened member"; };
    // An empty expectation means the positional MessagePack form must succeed. A raw swap with
    // "from" present writes positionally, but without "from" it is refused, because a member left
    // out before another cannot be placed by position.
    const std::pair<const char*, std::string> cases[] = {
        {R"({"name": "raw_swap", "args": {"zero_for_one": true, "amount_specified": "-5", "from": "0x2222222222222222222222222222222222222222"}})", ""},
        {R"({"name": "raw_swap", "args": {"zero_for_one": true, "amount_specified": "-5", "from": "0x2222222222222222222222222222222222222222", "sqrt_price_limit_x96": 1}})", ""},
        {R"({"name": "raw_swap", "args": {"zero_for_one": false, "amount_specified": "7", "sqrt_price_limit_x96": "1461446703485210103287273052203988822378723970341"}})",
         flat + "RawSwap in the positional form: member `from` is left out before member `zero_for_one`"},
        {R"({"name": "raw_mint", "args": {"tick_lower": -887220, "tick_upper": 60, "amount": "340282366920938463463374607431768211455", "token_id": "lp"}})",
         flattened("RawMint")},
        {R"({"name": "raw_burn", "args": {"tick_lower": -60, "tick_upper": 60, "amount": "0"}})", flattened("RawBurn")},
        {R"({"name": "raw_collect", "args": {"tick_lower": -60, "tick_upper": 60, "amount_0_requested": "1", "amount_1_requested": "2"}})",
         flattened("RawCollect")},
        {R"({"name": "collect", "args": {"tick_lower": 0, "tick_upper": 60, "amount_ratio_0": 1, "amount_ratio_1": 0}})", flattened("Collect")},
        {R"({"name": "mint", "args": {"price_lower": "1.5", "price_upper": 2, "amount0_desired": 1, "amount1_desired": 2, "amount0_min": 0, "amount1_min": 0}})",
         flattened("Mint")},
        {R"({"name": "burn", "args": {"tick_lower": -60, "tick_upper": 60, "amount_ratio": 0.5}})", flattened("Burn")},
        {R"({"name": "swap", "args": {"sqrt_price_limit_x96": 255, "amount0_out": 1}})", flattened("Swap")},
        {R"({"name": "swap", "args": {"price_limit": "1800.5", "amount1_in": "-3"}})", flattened("Swap")},
    };
    for (const auto& [payload, positional] : cases) {
        // 2.5 is the request's order, checked after the JSON round trip.
        auto request = parse_action_payload(SimpleIdentifier::create("pool").value(), ArcStr("agent"), sender, 2.5,
                                            json_value(payload));
        ASSERT_TRUE(request) << request.error().to_string();
        auto text = sim::tx_request_to_json(*request);
        ASSERT_TRUE(text) << text.error().to_string();
        auto back = sim::tx_request_from_json(*text);
        ASSERT_TRUE(back) << back.error().to_string() << "\n" << *text;
        // Debug forms are compared because they show every member of the payload, including the
        // chosen form.
        EXPECT_EQ(back->debug(), request->debug());
        EXPECT_EQ(back->order, 2.5);
        for (bool named : {true, false}) {
            auto bytes = sim::tx_request_to_msgpack(*request, named);
            // The named form is always expected to succeed. The positional form follows the table.
            const std::string expected = named ? "" : positional;
            if (!bytes) {
                // A refused encoding must give exactly the expected message.
                EXPECT_EQ(bytes.error().to_string(), expected) << payload;
                continue;
            }
            // Succeeding is allowed only when the table expects success; otherwise this comparison
            // fails with the payload.
            EXPECT_EQ("", expected) << payload;
            auto read = sim::tx_request_from_msgpack(*bytes);
            ASSERT_TRUE(read) << read.error().to_string() << " (named: " << named << ") " << payload;
            EXPECT_EQ(read->debug(), request->debug()) << payload;
        }
    }
}

}  // namespace
}  // namespace orv::univ3
