/*
 * Checks how a transaction request and its payloads are formatted, copied and read. One fixed
 * request, built by sample_request, serves the debug-text, copy and JSON tests, so their expected
 * strings follow from its fields. GenericPayload is read from configured JSON values in object or
 * array form, and each reading fault is checked against its exact text. The empty protocol state
 * is reverted through the boxed dynamic interface, and a foreign change type is shown to raise an
 * internal fault.
 */
#include <gtest/gtest.h>

#include <string>

#include "serde/codec.hpp"
#include "sim/request/empty_state.hpp"
#include "sim/request/tx_request.hpp"
#include "sim/request/tx_request_serde.hpp"
#include "sim/revertible/dyn_revertible.hpp"

namespace orv::sim {
namespace {

// Dereferences the create result unchecked, so it is only called with valid identifiers.
SimpleIdentifier ident(std::string_view s) { return *SimpleIdentifier::create(s); }

TxRequest sample_request() {
    GenericPayload::Args args;
    // Arguments go in as b and then a, so the tests can tell kept insertion order from sorted
    // output.
    args.emplace_back(ident("b"), serde::Value(1));
    args.emplace_back(ident("a"), serde::Value("x"));
    EthAddr::Bytes bytes{};
    // Only the last of the 20 bytes is set, so the address prints as forty hex digits ending in 1.
    bytes[19] = 0x01;
    return TxRequest(IdentifierOrAddr(ident("uni")), ArcStr("alice.rebalance.swap"), EthAddr(bytes), 0.0,
                     std::make_unique<GenericPayload>(ident("swap"), std::move(args)));
}

TEST(TxRequest, DebugForm) {
    // The debug text keeps the arguments in insertion order, b before a.
    EXPECT_EQ(sample_request().debug(),
              "TxRequest { protocol: Identifier(Identifier(ArcStr(\"uni\"))), source: "
              "ArcStr(\"alice.rebalance.swap\"), sender: EthAddr(0x0000000000000000000000000000000000000001), "
              "order: 0.0, payload: GenericPayload { name: Identifier(ArcStr(\"swap\")), args: "
              "{Identifier(ArcStr(\"b\")): Number(1), Identifier(ArcStr(\"a\")): String(\"x\")} } }");
}

TEST(TxRequest, CopyClonesThePayload) {
    TxRequest a = sample_request();
    TxRequest b = a;
    // A copy holds its own payload object at a different address, with contents equal to the
    // original's.
    EXPECT_NE(a.payload.get(), b.payload.get());
    const auto* p = payload_as<GenericPayload>(*b.payload);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(*p, *payload_as<GenericPayload>(*a.payload));
    EXPECT_EQ(b.payload->type_name(), "GenericPayload");
    // Assigning a fresh request replaces the payload and gives the same debug text as a.
    b = sample_request();
    EXPECT_EQ(b.debug(), a.debug());
}

TEST(GenericPayload, JsonValueSortsArgumentsButKeepsOrderItself) {
    TxRequest r = sample_request();
    const auto* p = payload_as<GenericPayload>(*r.payload);
    EXPECT_EQ(p->args()[0].first.as_str(), "b");
    serde::Value v = p->json_value();
    const auto& obj = *v.get<serde::Object>();
    EXPECT_EQ(*obj.at("name").get<std::string>(), "swap");
    const auto& args = *obj.at("args").get<serde::Object>();
    // json_value sorts the argument keys, so a comes first, while args() above still returns b
    // first.
    EXPECT_EQ(args.begin()->first, "a");
    EXPECT_EQ(p->arg("a")->get<std::string>()->c_str(), std::string("x"));
    // arg gives a null pointer for a name that is not among the arguments.
    EXPECT_EQ(p->arg("zz"), nullptr);
}

// A configured request value read as a generic payload: an object (other keys ignored) or an
// array; every reading fault keeps its own text.
TEST(GenericPayload, FromConfiguredValue) {
    auto ok = read_generic_payload_value(*serde::from_json<serde::Value>(R"({"name":"swap","args":{"b":1,"a":"x"},"comment":[]})"));
    ASSERT_TRUE(ok) << ok.error().to_string();
    EXPECT_EQ(ok->name().as_str(), "swap");
    ASSERT_EQ(ok->args().size(), 2u);
    EXPECT_EQ(ok->args()[0].first.as_str(), "a");  // a parsed object holds its keys sorted
    // The array form is [name, args object].
    auto array = read_generic_payload_value(*serde::from_json<serde::Value>(R"(["swap",{"amount":5}])"));
    ASSERT_TRUE(array) << array.error().to_string();
    EXPECT_EQ(array->args()[0].first.as_str(), "amount");

    // Each fault pairs an input with its exact expected text; the invalid-name entry takes its
    // text from SimpleIdentifier::create, so it follows whatever text that reports.
    const struct {
        const char* json;
        std::string message;
    } faults[] = {
        {"5", "invalid type: integer `5`, expected struct GenericPayload"},
        {R"("swap")", "invalid type: string \"swap\", expected struct GenericPayload"},
        {"{}", "missing field `name`"},
        {R"({"args":{}})", "missing field `name`"},
        {R"({"name":"swap"})", "missing field `args`"},
        {R"({"name":5,"args":{}})", "invalid type: integer `5`, expected a string"},
        {R"({"name":"1swap","args":{}})", SimpleIdentifier::create("1swap").error().to_string()},
        {R"({"name":"swap","args":[]})", "invalid type: sequence, expected a map"},
        {R"(["swap"])", "invalid length 1, expected struct GenericPayload with 2 elements"},
    };
    for (const auto& f : faults) {
        auto r = read_generic_payload_value(*serde::from_json<serde::Value>(f.json));
        ASSERT_FALSE(r) << f.json;
        EXPECT_EQ(r.error().to_string(), f.message) << f.json;
    }
}

// The empty protocol state: reverting its change does nothing; a change of another type is a fault
// naming the empty state's change type.
struct BoxedEmpty final : DynRevertible {
    EmptyState state;
    // revert_boxed takes the change back out of its box and applies it to the empty state, which
    // expects an EmptyStateChange.
    void revert(BoxedChange change) override { revert_boxed(state, std::move(change)); }
};
// A change type with its own type path that is not the empty state's change type, used to trigger
// the fault.
struct Foreign {
    [[maybe_unused]] static constexpr std::string_view type_path = "x::Y";
};

TEST(EmptyState, RevertAndFault) {
    BoxedEmpty s;
    s.revert(box_change(EmptyStateChange{}));
    EXPECT_EQ(s.state.debug(), "EmptyState");
    EXPECT_EQ(EmptyState::kTypeName, "EmptyState");
    // Reverting a foreign change must throw InternalFault; FAIL is reached only if nothing is
    // thrown.
    try {
        s.revert(box_change(Foreign{}));
        FAIL();
    } catch (const InternalFault& f) {
        EXPECT_STREQ(f.what(),
                     "internal error: entered unreachable code: failed to revert, expected change of type "
                     "simulator::empty_state::EmptyStateChange, this should be unreachable, there is a big "
                     "problem somewhere");
    }
}

}  // namespace
}  // namespace orv::sim
