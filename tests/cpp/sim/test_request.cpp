#include <gtest/gtest.h>

#include <string>

#include "sim/request/empty_state.hpp"
#include "sim/request/tx_request.hpp"
#include "sim/revertible/dyn_revertible.hpp"

namespace orv::sim {
namespace {

SimpleIdentifier ident(std::string_view s) { return *SimpleIdentifier::create(s); }

TxRequest sample_request() {
    GenericPayload::Args args;
    args.emplace_back(ident("b"), serde::Value(1));
    args.emplace_back(ident("a"), serde::Value("x"));
    EthAddr::Bytes bytes{};
    bytes[19] = 0x01;
    return TxRequest(IdentifierOrAddr(ident("uni")), ArcStr("alice.rebalance.swap"), EthAddr(bytes), 0.0,
                     std::make_unique<GenericPayload>(ident("swap"), std::move(args)));
}

TEST(TxRequest, DebugForm) {
    EXPECT_EQ(sample_request().debug(),
              "TxRequest { protocol: Identifier(Identifier(ArcStr(\"uni\"))), source: "
              "ArcStr(\"alice.rebalance.swap\"), sender: EthAddr(0x0000000000000000000000000000000000000001), "
              "order: 0.0, payload: GenericPayload { name: Identifier(ArcStr(\"swap\")), args: "
              "{Identifier(ArcStr(\"b\")): Number(1), Identifier(ArcStr(\"a\")): String(\"x\")} } }");
}

TEST(TxRequest, CopyClonesThePayload) {
    TxRequest a = sample_request();
    TxRequest b = a;
    EXPECT_NE(a.payload.get(), b.payload.get());
    const auto* p = payload_as<GenericPayload>(*b.payload);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(*p, *payload_as<GenericPayload>(*a.payload));
    EXPECT_EQ(b.payload->type_name(), "GenericPayload");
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
    EXPECT_EQ(args.begin()->first, "a");
    EXPECT_EQ(p->arg("a")->get<std::string>()->c_str(), std::string("x"));
    EXPECT_EQ(p->arg("zz"), nullptr);
}

TEST(GenericPayload, FromConfiguredValue) {
    serde::Object args;
    args.emplace("amount", serde::Value(5));
    serde::Object ok;
    ok.emplace("name", serde::Value("swap"));
    ok.emplace("args", serde::Value(args));
    auto p = generic_payload_from_value(serde::Value(ok));
    ASSERT_TRUE(p);
    EXPECT_EQ(p->name().as_str(), "swap");
    EXPECT_EQ(p->args().size(), 1u);

    serde::Object bad_name = ok;
    bad_name["name"] = serde::Value("1swap");
    serde::Object no_args;
    no_args.emplace("name", serde::Value("swap"));
    for (const serde::Value& v : {serde::Value(5), serde::Value(bad_name), serde::Value(no_args)}) {
        auto r = generic_payload_from_value(v);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "Generic request payload could not be parsed");
    }
}

// The empty protocol state: reverting its change does nothing; a change of another type is a fault
// naming the empty state's change type.
struct BoxedEmpty final : DynRevertible {
    EmptyState state;
    void revert(BoxedChange change) override { revert_boxed(state, std::move(change)); }
};
struct Foreign {
    [[maybe_unused]] static constexpr std::string_view type_path = "x::Y";
};

TEST(EmptyState, RevertAndFault) {
    BoxedEmpty s;
    s.revert(box_change(EmptyStateChange{}));
    EXPECT_EQ(s.state.debug(), "EmptyState");
    EXPECT_EQ(EmptyState::kTypeName, "EmptyState");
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
