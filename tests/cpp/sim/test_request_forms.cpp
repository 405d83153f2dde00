/*
 * Tests the JSON and msgpack forms of TxRequest and LegacySimulatorMemPool: writing, reading back,
 * accepted input variants, and the exact message for each kind of faulty input. Each test builds
 * its own request with sample_request and compares requests by their JSON text. The written text
 * must match, byte for byte, a text stored in a fixture file. The helper request() builds a
 * five-member JSON object with one member swapped or dropped, which drives the table of faults.
 * Later tests cover the payload family table, the EmptyState entry and the default form of a
 * payload type that only gives a JSON value.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>

#include "serde/codec.hpp"
#include "serde/json_writer.hpp"
#include "serde/value.hpp"
#include "sim/request/mem_pool_serde.hpp"
#include "sim/request/tx_request_serde.hpp"

namespace orv::sim {
namespace {

// The created identifier is dereferenced directly, so callers pass only names that create accepts;
// names beginning with a digit, such as "1n", are refused, as JsonFaults shows.
SimpleIdentifier ident(std::string_view s) { return *SimpleIdentifier::create(s); }

// Arguments are added "b" before "a", so tests that read them back can see that written and read
// order follows insertion rather than name order.
TxRequest sample_request(double order = 1.0) {
    GenericPayload::Args args;
    args.emplace_back(ident("b"), serde::Value(1));
    args.emplace_back(ident("a"), serde::Value("x"));
    EthAddr::Bytes bytes{};
    // Only the last of the twenty bytes is set, so the hex form of the sender is thirty-nine zeros
    // followed by "1", the same value as the hex string used in AcceptedInputs.
    bytes[19] = 0x01;
    return TxRequest(IdentifierOrAddr(ident("uni")), ArcStr("alice.rebalance.swap"), EthAddr(bytes), order,
                     std::make_unique<GenericPayload>(ident("swap"), std::move(args)));
}

// Requests compare through their written form: the payload is held behind its interface.
std::string text_of(const TxRequest& r) { return *tx_request_to_json(r); }

// Reads the whole fixture file, parses it as a generic value, then takes the "json" string inside
// the "tx_request" object; each step dereferences its result directly.
std::string python_text() {
    std::ifstream in(ORV_FIXTURES_DIR "/sim/wallet_forms.json");
    std::stringstream ss;
    ss << in.rdbuf();
    auto v = serde::from_json<serde::Value>(ss.str());
    const auto& sample = *v->get<serde::Object>()->at("tx_request").get<serde::Object>();
    return *sample.at("json").get<std::string>();
}

// The written text must equal the fixture text, and reading that text back must write exactly the
// same text again.
TEST(RequestForms, JsonMatchesPythonAndReadsBack) {
    const std::string text = python_text();
    EXPECT_EQ(text_of(sample_request()), text);
    auto back = tx_request_from_json(text);
    ASSERT_TRUE(back.has_value()) << back.error().to_string();
    EXPECT_EQ(text_of(*back), text);
    // payload_as yields null for a payload of another type, so the pointer is checked before
    // args() is read.
    const auto* p = payload_as<GenericPayload>(*back->payload);
    ASSERT_NE(p, nullptr);
    // Argument order survives the round trip.
    EXPECT_EQ(p->args()[0].first.as_str(), "b");
}

// Runs once with named members and once positionally; the first byte is the msgpack header for
// five entries, a map (0x85) when named and an array (0x95) when not.
TEST(RequestForms, MsgpackRoundTrips) {
    for (bool named : {true, false}) {
        auto bytes = tx_request_to_msgpack(sample_request(), named);
        ASSERT_TRUE(bytes.has_value());
        EXPECT_EQ(static_cast<unsigned char>((*bytes)[0]), named ? 0x85 : 0x95);
        // The sender is its 20 bytes as one byte string (bin 8 of length 20).
        const std::string sender_bin = std::string("\xc4\x14") + std::string(19, '\0') + "\x01";
        // Only checks that the sender bytes appear somewhere in the output, not where they appear.
        EXPECT_NE(bytes->find(sender_bin), std::string::npos);
        auto back = tx_request_from_msgpack(*bytes);
        ASSERT_TRUE(back.has_value()) << back.error().to_string();
        EXPECT_EQ(text_of(*back), text_of(sample_request()));
    }
}

// An order of NaN is written as null; the zero address is written as "0x" followed by forty zeros;
// a whole-number order of 3.0 keeps its ".0". A request whose payload was reset cannot be written
// at all.
TEST(RequestForms, WrittenValues) {
    EXPECT_NE(text_of(sample_request(std::nan(""))).find(R"("order":null)"), std::string::npos);
    TxRequest zero = sample_request(3.0);
    zero.sender = EthAddr();
    const std::string t = text_of(zero);
    EXPECT_NE(t.find(R"("sender":"0x0000000000000000000000000000000000000000","order":3.0,)"), std::string::npos);
    TxRequest none = sample_request();
    none.payload.reset();
    EXPECT_FALSE(tx_request_to_json(none).has_value());
}

// Every variant must read back to a request whose JSON text equals the canonical text of the
// order-3.0 sample.
TEST(RequestForms, AcceptedInputs) {
    const std::string base = text_of(sample_request(3.0));
    const std::string payload = R"({"GenericPayload":{"name":"swap","args":{"b":1,"a":"x"}}})";
    const std::string hex = "0000000000000000000000000000000000000001";
    std::string bytes = "[";
    // Builds "[0,0,...,0,1]" with twenty numbers: i=0 adds "0" without a comma, i=1..18 add ",0",
    // and i=19 adds ",1".
    for (int i = 0; i < 20; ++i) bytes += i ? (i == 19 ? ",1" : ",0") : "0";
    bytes += "]";
    const std::string variants[] = {
        // integer order, sender without "0x" and as bytes, array form, an unknown key, white space
        R"({"protocol":"uni","source":"alice.rebalance.swap","sender":")" + hex + R"(","order":3,"payload":)" + payload + "}",
        R"({"note":[1,{"x":null}],"payload":)" + payload + R"(,"order":3.0,"sender":)" + bytes +
            R"(,"source":"alice.rebalance.swap","protocol":"uni"})",
        R"(["uni","alice.rebalance.swap","0x)" + hex + R"(",3,)" + payload + "]",
        R"({"protocol":"uni","source":"alice.rebalance.swap","sender":"0x)" + hex +
            R"(","order":3,"payload": { "Generic\u0050ayload" : {"args":{"b":1,"a":"x"},"name":"swap"} } })",
    };
    for (const auto& v : variants) {
        auto r = tx_request_from_json(v);
        ASSERT_TRUE(r.has_value()) << v << "\n" << r.error().to_string();
        EXPECT_EQ(text_of(*r), base) << v;
    }
    // A protocol given as a 0x address is read as an address rather than an identifier; an empty
    // source and an order of 0 are accepted.
    auto addr = tx_request_from_json(R"({"protocol":"0x)" + hex + R"(","source":"","sender":")" + hex +
                                     R"(","order":0,"payload":)" + payload + "}");
    ASSERT_TRUE(addr.has_value()) << addr.error().to_string();
    EXPECT_TRUE(addr->protocol.is_address());
    // A repeated argument keeps its first place and takes the later value.
    auto rep = tx_request_from_json(R"(["x","s",")" + hex +
                                    R"(",0,{"GenericPayload":{"name":"n","args":{"a":1,"b":2,"a":3}}}])");
    ASSERT_TRUE(rep.has_value()) << rep.error().to_string();
    const auto& args = payload_as<GenericPayload>(*rep->payload)->args();
    ASSERT_EQ(args.size(), 2u);
    EXPECT_EQ(args[0].first.as_str(), "a");
    EXPECT_EQ(args[0].second, serde::Value(3));
}

// The expected messages are taken from the identifier and protocol parsers themselves, so the
// fault table checks that JSON reading passes those messages through unchanged.
std::string ident_error(std::string_view text) { return SimpleIdentifier::create(text).error().to_string(); }
std::string protocol_error(std::string_view text) { return IdentifierOrAddr::from_str(text).error().to_string(); }

// Writes all five members in a fixed order from the defaults, putting value's text in place of the
// named member. For example, request("order", "\"3\"") gives an object whose order member is the
// string "3".
std::string request(std::string_view member, std::string_view value) {
    const char* keys[] = {"protocol", "source", "sender", "order", "payload"};
    const char* defaults[] = {"\"uni\"", "\"s\"", "\"0x0000000000000000000000000000000000000001\"", "1",
                              R"({"GenericPayload":{"name":"n","args":{}}})"};
    std::string out = "{";
    bool first = true;
    for (int i = 0; i < 5; ++i) {
        // An empty value drops the member; the first flag keeps the commas right even when
        // "protocol", the first key, is the one dropped.
        if (member == keys[i] && value.empty()) continue;
        if (!first) out += ",";
        first = false;
        out += '"';
        out += keys[i];
        out += "\":";
        out += member == keys[i] ? std::string(value) : std::string(defaults[i]);
    }
    return out + "}";
}

// Each text must fail with exactly this message and report located(). A second "GenericPayload"
// key inside the payload is reported as "trailing comma", because the payload object holds exactly
// one tag.
TEST(RequestForms, JsonFaults) {
    struct Case {
        std::string text;
        std::string message;
    } cases[] = {
        {request("protocol", "\"0x\""), protocol_error("0x")},
        {request("protocol", "\"0x12\""), protocol_error("0x12")},
        {request("protocol", "\"1abc\""), protocol_error("1abc")},
        {request("protocol", "5"), "invalid type: integer `5`, expected a string"},
        {request("source", "null"), "invalid type: null, expected a string"},
        {request("order", "\"3\""), R"(invalid type: string "3", expected f64)"},
        {request("sender", "\"0X0000000000000000000000000000000000000001\""), "invalid string length"},
        {request("sender", "[0,1]"), "invalid length 2, expected exactly 20 bytes"},
        {request("payload", "\"GenericPayload\""), R"(invalid type: string "GenericPayload", expected dyn TxRequestPayload)"},
        {request("payload", "[]"), "invalid type: sequence, expected dyn TxRequestPayload"},
        {request("payload", "{}"), "expected externally tagged dyn TxRequestPayload"},
        {request("payload", R"({"genericPayload":{}})"), "unknown variant `genericPayload`, expected `GenericPayload`"},
        {request("payload", R"({"GenericPayload":{"name":"n","args":{}},"GenericPayload":{}})"), "trailing comma"},
        {request("payload", R"({"GenericPayload":{"name":"n","args":{}} x})"), "trailing characters"},
        {request("payload", R"({"GenericPayload":{"name":"1n","args":{}}})"), ident_error("1n")},
        {request("payload", R"({"GenericPayload":{"name":"n","args":{"1a":0}}})"), ident_error("1a")},
        {request("payload", R"({"GenericPayload":{"name":"n","args":[]}})"), "invalid type: sequence, expected a map"},
        {request("payload", R"({"GenericPayload":{"name":"n"}})"), "missing field `args`"},
        {request("payload", ""), "missing field `payload`"},
        {R"({"order":1,"sender":[]})", "invalid length 0, expected exactly 20 bytes"},
        {R"({"order":1})", "missing field `protocol`"},
        {R"({"protocol":"a","protocol":"b"})", "duplicate field `protocol`"},
        {R"(["uni","s","0x0000000000000000000000000000000000000001",1])",
         "invalid length 4, expected struct TxRequest with 5 elements"},
        {"7", "invalid type: integer `7`, expected struct TxRequest"},
    };
    for (const auto& c : cases) {
        auto r = tx_request_from_json(c.text);
        ASSERT_FALSE(r.has_value()) << c.text;
        EXPECT_EQ(r.error().message, c.message) << c.text;
        EXPECT_TRUE(r.error().located()) << c.text;
    }
}

// The family table holds a single name; writing the sample payload on its own gives the externally
// tagged object, with the tag as the only key.
TEST(RequestForms, PayloadFamily) {
    const auto& table = tx_request_payload_family().table();
    ASSERT_EQ(table.names.size(), 1u);
    EXPECT_EQ(table.names[0], "GenericPayload");
    std::string out;
    serde::JsonWriter w(out);
    ASSERT_TRUE(write_tx_request_payload(w, *sample_request().payload).has_value());
    EXPECT_EQ(out, R"({"GenericPayload":{"name":"swap","args":{"b":1,"a":"x"}}})");
}

// EmptyState is written as a tagged entry with a null body, and it reads only from null; an
// integer is refused with a unit-struct message.
TEST(RequestForms, EmptyState) {
    std::string out;
    serde::JsonWriter w(out);
    ASSERT_TRUE(write_empty_state_entry(w).has_value());
    EXPECT_EQ(out, R"({"EmptyState":null})");
    EXPECT_TRUE(serde::from_json<EmptyState>("null").has_value());
    auto bad = serde::from_json<EmptyState>("0");
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().message, "invalid type: integer `0`, expected unit struct EmptyState");
}

// The two requests are pushed with orders 2.0 and then 1.0, so the order of the first element read
// back shows that push order is kept rather than sorted by order.
TEST(RequestForms, MemPool) {
    LegacySimulatorMemPool pool;
    pool.tx.push_back(sample_request(2.0));
    pool.tx.push_back(sample_request(1.0));
    auto text = mem_pool_to_json(pool);
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(*text, R"({"tx":[)" + text_of(pool.tx[0]) + "," + text_of(pool.tx[1]) + "]}");
    std::string array_form = "[";
    // substr(6, size-7) skips the six characters {"tx": and drops the final }, leaving only the
    // inner array, which is then wrapped in [ ] to give the positional form [[...]].
    array_form += text->substr(6, text->size() - 7);
    array_form += "]";
    for (const std::string& form : {*text, array_form}) {
        auto back = mem_pool_from_json(form);
        ASSERT_TRUE(back.has_value()) << form << ": " << back.error().to_string();
        ASSERT_EQ(back->tx.size(), 2u);
        EXPECT_EQ(back->tx[0].order, 2.0);  // arrival order kept
    }
    EXPECT_TRUE(mem_pool_from_json(R"({"tx":[]})")->tx.empty());
    struct Case {
        std::string text;
        std::string message;
    } cases[] = {
        {R"({"tx":{}})", "invalid type: map, expected a sequence"},
        {R"({})", "missing field `tx`"},
        {"[]", "invalid length 0, expected struct LegacySimulatorMemPool with 1 element"},
        {R"({"tx":[1]})", "invalid type: integer `1`, expected struct TxRequest"},
    };
    for (const auto& c : cases) {
        auto r = mem_pool_from_json(c.text);
        ASSERT_FALSE(r.has_value()) << c.text;
        EXPECT_EQ(r.error().message, c.message) << c.text;
    }
}

}  // namespace
}  // namespace orv::sim

namespace orv::sim {
namespace {

// A payload type that only has the in-memory JSON value: written through the default form.
class ValueOnlyPayload final : public TxRequestPayload {
public:
    explicit ValueOnlyPayload(serde::Value v) : v_(std::move(v)) {}
    std::string debug() const override { return "ValueOnlyPayload"; }
    std::unique_ptr<TxRequestPayload> clone() const override { return std::make_unique<ValueOnlyPayload>(v_); }
    // This is the only content the default payload form writes: the type name becomes the single
    // key and this value becomes its body.
    serde::Value json_value() const override { return v_; }
    std::string_view type_name() const override { return "ValueOnly"; }

private:
    serde::Value v_;
};

// With the value 7 the default form writes {"ValueOnly":7}; with an empty serde::Value(), writing
// fails with the "no stored form" error and nothing useful is written.
TEST(RequestForms, DefaultPayloadForm) {
    std::string out;
    serde::JsonWriter w(out);
    ASSERT_TRUE(write_tx_request_payload(w, ValueOnlyPayload(serde::Value(7))).has_value());
    EXPECT_EQ(out, R"({"ValueOnly":7})");
    std::string ignored;
    serde::JsonWriter w2(ignored);
    auto st = write_tx_request_payload(w2, ValueOnlyPayload(serde::Value()));
    ASSERT_FALSE(st.has_value());
    EXPECT_EQ(st.error().to_string(), "payload ValueOnly has no stored form");
}

}  // namespace
}  // namespace orv::sim
