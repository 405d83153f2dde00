// Stored forms of the agent records (JSON and MessagePack), their reading faults, and the
// requests that configured actions issue.
#include <gtest/gtest.h>

#include <string>

#include "agent_fixtures.hpp"
#include "serde/codec.hpp"
#include "serde/msgpack_reader.hpp"
#include "sim/agents/action_request.hpp"
#include "sim/agents/agent_serde.hpp"
#include "sim/agents/core_observables.hpp"
#include "sim/request/payload_decode.hpp"

namespace orv::sim {
namespace {

using namespace agent_test;
using Core = CoreObservables<TestField, TestCondition>;

// Wallet address shared by the sample agent and every request in the expected JSON; the sample
// strips the leading "0x" before parsing it.
const std::string kAddr = "0x0000000000000000000000000000000000000002";

// Builds one agent that covers all three condition states: an absent condition, an unparsed text
// (Uninit) and an evaluated value (Init). It has two events: "rebalance" runs at block 20 and
// repeats every 10 blocks, and "start" runs once at block 5.
TestAgent sample_agent() {
    // parse_address_hex takes only the hex digits, hence substr(2); the result is dereferenced
    // without a check, so kAddr must always parse.
    const EthAddr wallet = *parse_address_hex(kAddr.substr(2));
    // Each request goes to protocol "pool" with order 0.0 and carries a GenericPayload named by
    // the action. The object's keys become identifiers through value(), so every key must be a
    // valid identifier.
    auto request = [&](const char* source, const char* action, serde::Object args) {
        GenericPayload::Args a;
        for (auto& [k, v] : args) a.emplace_back(SimpleIdentifier::create(k).value(), v);
        return TxRequest(IdentifierOrAddr::from_str("pool").value(), ArcStr(source), wallet, 0.0,
                         std::make_unique<GenericPayload>(SimpleIdentifier::create(action).value(), std::move(a)));
    };
    TestAgent agent;
    agent.name = ArcStr("alice");
    agent.wallet = wallet;
    agent.tokens = {TokenSymbol::create("WETH").value(), TokenSymbol::create("USDC").value()};
    TestEvent repeating;
    repeating.name = ArcStr("rebalance");
    repeating.execute_at = 20;
    repeating.repeat = 10;
    // Left uninitialised, so the stored form keeps the text as {"Uninit":"x > 1"}.
    repeating.actions.emplace_back(ArcStr("swap"), TestCondition::uninit(ArcStr("x > 1")),
                                   request("alice.rebalance.swap", "swap", {{"amount", serde::Value(5)}}));
    repeating.expected_data = {TestField{"price"}};
    TestEvent once;
    once.name = ArcStr("start");
    once.execute_at = 5;
    // No condition at all, which is written as "condition":null rather than left out.
    once.actions.emplace_back(ArcStr("mint"), std::nullopt, request("alice.start.mint", "mint", {}));
    once.actions.emplace_back(ArcStr("burn"), TestCondition::init(true), request("alice.start.burn", "burn", {}));
    // The event order here fixes the order in kSampleJson: rebalance first, then start.
    agent.events = {repeating, once};
    return agent;
}

// Exact compact JSON expected for sample_agent(). Members appear in declaration order, the one-off
// event writes "repeat":null, and the order 0.0 keeps its fraction. GenericPayload args are
// written as an object built from the name/value pairs.
const std::string kSampleJson =
    R"({"name":"alice","wallet":"0x0000000000000000000000000000000000000002","tokens":["WETH","USDC"],"events":[)"
    R"({"name":"rebalance","execute_at":20,"repeat":10,"actions":[{"name":"swap","condition":{"Uninit":"x > 1"},)"
    R"("request":{"protocol":"pool","source":"alice.rebalance.swap","sender":"0x0000000000000000000000000000000000000002",)"
    R"("order":0.0,"payload":{"GenericPayload":{"name":"swap","args":{"amount":5}}}}}],"expected_data":["price"]},)"
    R"({"name":"start","execute_at":5,"repeat":null,"actions":[{"name":"mint","condition":null,)"
    R"("request":{"protocol":"pool","source":"alice.start.mint","sender":"0x0000000000000000000000000000000000000002",)"
    R"("order":0.0,"payload":{"GenericPayload":{"name":"mint","args":{}}}}},{"name":"burn","condition":{"Init":true},)"
    R"("request":{"protocol":"pool","source":"alice.start.burn","sender":"0x0000000000000000000000000000000000000002",)"
    R"("order":0.0,"payload":{"GenericPayload":{"name":"burn","args":{}}}}}],"expected_data":[]}]})";

// On a write failure this records a non-fatal failure and returns an empty text. The caller's
// comparison then fails as well, instead of the test aborting.
template <class T>
std::string json_of(const T& v) {
    auto text = serde::to_json(v);
    EXPECT_TRUE(text.has_value());
    return text ? *text : "";
}

// Reads through Serde<T>::read directly, bypassing any codec front end. If reading fails, it
// reports the error and returns a default-constructed T.
template <class T>
T from_msgpack(const std::string& bytes) {
    serde::MsgpackReader r(bytes);
    T out;
    auto st = serde::Serde<T>::read(r, out);
    EXPECT_TRUE(st.has_value()) << st.error().to_string();
    return out;
}

// Round trip: writing gives kSampleJson exactly, reading it back and writing again gives the same
// text, and the debug forms match.
TEST(AgentForms, WrittenAndReadBackInJsonAndMessagePack) {
    const TestAgent agent = sample_agent();
    EXPECT_EQ(json_of(agent), kSampleJson);
    auto back = serde::from_json<TestAgent>(kSampleJson);
    ASSERT_TRUE(back.has_value()) << back.error().to_string();
    EXPECT_EQ(json_of(*back), kSampleJson);
    EXPECT_EQ(back->debug(), agent.debug());

    // The core observables wrap the agent list as {"agents":[...]}, here with the same agent
    // twice.
    const Core core({agent, agent});
    const std::string core_json = json_of(core);
    EXPECT_EQ(core_json, R"({"agents":[)" + kSampleJson + "," + kSampleJson + "]}");
    auto core_back = serde::from_json<Core>(core_json);
    ASSERT_TRUE(core_back.has_value());
    EXPECT_EQ(json_of(*core_back), core_json);

    // MessagePack is checked with opts.named both on and off. Each form must read back into a core
    // whose JSON equals the one written directly.
    for (bool named : {true, false}) {
        serde::MsgpackOptions opts;
        opts.named = named;
        opts.bytes_as_bin = true;
        auto bytes = serde::to_msgpack(core, opts);
        ASSERT_TRUE(bytes.has_value());
        EXPECT_EQ(json_of(from_msgpack<Core>(*bytes)), core_json) << named;
    }
}

// The payload reset and the trim to one event keep the fixed text short. The request part is
// spliced in from its own debug(), so only the agent, event and action framing is pinned.
TEST(AgentForms, DebugForm) {
    TestAgent agent = sample_agent();
    agent.events.resize(1);
    agent.events[0].actions[0].request.payload.reset();
    EXPECT_EQ(agent.debug(),
              "Agent { name: ArcStr(\"alice\"), wallet: EthAddr(0x0000000000000000000000000000000000000002), "
              "tokens: [TokenSymbol(ArcStr(\"WETH\")), TokenSymbol(ArcStr(\"USDC\"))], events: [AgentEvent { "
              "name: ArcStr(\"rebalance\"), execute_at: BlockNumber(20), repeat: Some(10), actions: [AgentAction { "
              "name: ArcStr(\"swap\"), condition: Some(Uninit(x > 1)), request: " +
                  agent.events[0].actions[0].request.debug() +
                  " }], expected_data: [TestField(price)] }] }");
}

// Members as the readers take them: absent optional members, numbers read with saturation, and
// the faults each reader reports first.
TEST(AgentForms, ReadingRules) {
    // Minimal valid request with an integer order of 1, which reads back as 1.0.
    const std::string request =
        R"({"protocol":"p","source":"s","sender":"0x0000000000000000000000000000000000000002","order":1,"payload":{"GenericPayload":{"name":"n","args":{}}}})";
    // Wraps extra members, each starting with a comma, into an event that already has name,
    // actions and expected_data.
    auto event = [](std::string members) {
        return R"({"name":"e","actions":[],"expected_data":[])" + members + "}";
    };
    auto read_event = [](const std::string& json) { return serde::from_json<TestEvent>(json); };

    // A missing repeat reads as unset, and an explicit null reads the same way.
    auto plain = read_event(event(R"(,"execute_at":4)"));
    ASSERT_TRUE(plain);
    EXPECT_FALSE(plain->repeat);
    EXPECT_FALSE(read_event(event(R"(,"execute_at":4,"repeat":null)"))->repeat);
    EXPECT_EQ(read_event(event(R"(,"execute_at":4,"repeat":3)"))->repeat, 3u);
    // A negative block number saturates to 0 rather than failing.
    EXPECT_EQ(read_event(event(R"(,"execute_at":-4)"))->execute_at, 0u);
    // Unknown members are skipped, including "Name", which differs from name only in case.
    EXPECT_EQ(read_event(event(R"(,"execute_at":4,"Name":7,"extra":{"a":[1]})"))->name, "e");
    // The positional array form takes all five members in order: name, execute_at, repeat,
    // actions, expected_data.
    auto array = serde::from_json<TestEvent>(R"(["e",9,null,[],[]])");
    ASSERT_TRUE(array);
    EXPECT_EQ(array->execute_at, 9u);

    // An action without a condition member reads with an empty condition.
    auto action = serde::from_json<TestAction>(R"({"name":"a","request":)" + request + "}");
    ASSERT_TRUE(action);
    EXPECT_FALSE(action->condition);
    EXPECT_EQ(action->request.order, 1.0);

    // Mended: a repeat of 0 is refused, as the configuration refuses it (the event would be due
    // again at the block it just ran in).
    const struct {
        // Text handed to the reader.
        std::string json;
        // Exact message of the first fault the reader meets; for example, the duplicate name is
        // reported before the missing execute_at.
        std::string message;
    } event_faults[] = {
        {event(R"(,"execute_at":4,"repeat":0)"), "invalid value: integer `0`, expected a repeat interval of at least 1 block"},
        {event(R"(,"execute_at":1.5)"), "invalid type: floating point `1.5`, expected integer with support for saturating semantics"},
        {event(R"(,"execute_at":"1")"), "invalid type: string \"1\", expected integer with support for saturating semantics"},
        {event(R"(,"execute_at":4,"repeat":-1)"), "invalid value: integer `-1`, expected u64"},
        {event(""), "missing field `execute_at`"},
        {R"({"name":5,"execute_at":1,"actions":[],"expected_data":[]})", "invalid type: integer `5`, expected a string"},
        {R"({"name":"e","name":"f"})", "duplicate field `name`"},
        {R"(["e",9,null,[]])", "invalid length 4, expected struct AgentEvent with 5 elements"},
        {R"({"name":"e","execute_at":4,"actions":[{"condition":null}],"expected_data":[]})", "missing field `name`"},
        {R"({"name":"e","execute_at":4,"actions":[{"name":5}],"expected_data":[]})", "invalid type: integer `5`, expected a string"},
        {R"({"name":"e","execute_at":4,"actions":[{"name":"a","condition":{"Ready":"x"}}],"expected_data":[]})",
         "unknown variant `Ready`, expected `Uninit` or `Init`"},
        {R"({"name":"e","execute_at":4,"actions":[{"name":"a"}],"expected_data":[]})", "missing field `request`"},
    };
    // Each case must fail, and its message must match word for word.
    for (const auto& f : event_faults) {
        auto r = serde::from_json<TestEvent>(f.json);
        ASSERT_FALSE(r.has_value()) << f.json;
        EXPECT_EQ(r.error().message, f.message) << f.json;
    }

    // Shared tail, so the agent cases differ only in the members before events.
    const std::string events = R"("events":[])";
    const struct {
        std::string json;
        std::string message;
    } agent_faults[] = {
        {R"(["alice","0x0000000000000000000000000000000000000002",[]])", "invalid length 3, expected struct Agent with 4 elements"},
        {R"({"Name":"alice","wallet":"0x0000000000000000000000000000000000000002","tokens":[],)" + events + "}",
         "missing field `name`"},
        {R"({"name":"alice","wallet":"0x0000000000000000000000000000000000000002","tokens":["A/B"],)" + events + "}",
         TokenSymbol::create("A/B").error().to_string()},
        {R"({"name":"alice","wallet":"0x002","tokens":[],)" + events + "}", "odd number of digits"},
        {R"({"name":"alice","tokens":[],)" + events + "}", "missing field `wallet`"},
    };
    // Agent cases cover a short array, a case-mismatched key, a bad token symbol, a malformed
    // address and a missing wallet. The token message is taken from TokenSymbol::create itself, so
    // the test follows that wording.
    for (const auto& f : agent_faults) {
        auto r = serde::from_json<TestAgent>(f.json);
        ASSERT_FALSE(r.has_value()) << f.json;
        EXPECT_EQ(r.error().message, f.message) << f.json;
    }
    // The agents member must be a sequence; a map is refused with the type fault.
    auto core = serde::from_json<Core>(R"({"agents":{}})");
    ASSERT_FALSE(core.has_value());
    EXPECT_EQ(core.error().message, "invalid type: map, expected a sequence");
}

// A protocol that builds its own requests, recording what it was given.
class RecordingProtocol final : public Protocol {
public:
    // Copies include nothing beyond the base, since the class has no fields of its own.
    std::unique_ptr<Protocol> clone() const override { return std::make_unique<RecordingProtocol>(*this); }
    std::string debug() const override { return "RecordingProtocol"; }
    IdentifierOrAddr id() const override { return IdentifierOrAddr::from_str("pool").value(); }
    BoxedProtocolState initial_state() const override { return nullptr; }
    Result<TxRequest, ContextError> build_tx_payload(const SharedState&, ArcStr source, const EthAddr& sender,
                                                     serde::Value args) const override {
        // The args are assumed to be an object; the key "refuse" makes the build fail with the
        // protocol's own error.
        if (args.get<serde::Object>()->count("refuse")) return Unexpected(ContextError("refused by the pool"));
        // Order 2.5 and the payload name "own" tell this path apart from the generic one, which
        // uses 0.0 and the configured name. The whole args value is nested under "given".
        return TxRequest(id(), std::move(source), sender, 2.5,
                         std::make_unique<GenericPayload>(SimpleIdentifier::create("own").value(),
                                                          GenericPayload::Args{{SimpleIdentifier::create("given").value(), args}}));
    }
    // Execution does nothing and succeeds; only the request building is under test here.
    Result<void, ContextError> execute_tx(SimulationClock, RevertibleSharedState&, TxRequest) const override { return {}; }
    std::string_view type_name() const override { return "RecordingProtocol"; }
};

// build_action_request lets a protocol registered under the given id build the request. For any
// other id, it reads the args as a generic payload with name and args members.
TEST(AgentRequests, ProtocolBuildsOrGenericPayload) {
    // Only the protocols map matters to this test; the rest of the state is the minimum a
    // SharedState needs.
    SharedState state(StateRuntime::instance().value(), nullptr, nullptr,
                      SpotOracle::build({TokenSymbol::create("USDC").value(), ExecutionMode::Simulation, {}, {}}).value());
    state.protocols.emplace(IdentifierOrAddr::from_str("pool").value(), std::make_unique<RecordingProtocol>());
    const EthAddr sender = address_from_name("alice");
    // The action source joins agent, event and action names with dots.
    const ArcStr source = action_source("alice", "rebalance", "swap");
    EXPECT_EQ(source, "alice.rebalance.swap");
    // Parses JSON text and takes its object; every input used here is an object.
    auto args = [](const char* json) { return *serde::from_json<serde::Value>(json)->get<serde::Object>(); };

    auto own = build_action_request(state, source, sender, IdentifierOrAddr::from_str("pool").value(), args(R"({"amount":1})"));
    ASSERT_TRUE(own);
    EXPECT_EQ(own->order, 2.5);
    EXPECT_EQ(own->source, "alice.rebalance.swap");
    EXPECT_EQ(own->sender, sender);
    EXPECT_EQ(compact_json_text(payload_as<GenericPayload>(*own->payload)->json_value()),
              R"({"args":{"given":{"amount":1}},"name":"own"})");
    // The protocol's refusal passes through unchanged, and alternate() shows its text.
    auto refused = build_action_request(state, source, sender, IdentifierOrAddr::from_str("pool").value(), args(R"({"refuse":1})"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().alternate(), "refused by the pool");

    // "elsewhere" is not registered, so the generic path is taken and the id is kept as given.
    auto generic = build_action_request(state, source, sender, IdentifierOrAddr::from_str("elsewhere").value(),
                                        args(R"({"name":"swap","args":{"amount":1}})"));
    ASSERT_TRUE(generic);
    EXPECT_EQ(generic->order, 0.0);
    EXPECT_EQ(generic->protocol.as_str(), "elsewhere");
    EXPECT_EQ(generic->source, "alice.rebalance.swap");
    EXPECT_EQ(payload_as<GenericPayload>(*generic->payload)->name().as_str(), "swap");

    // A missing name or args fails the generic parse. to_string() gives only the summary, while
    // alternate() appends the reader's cause after a colon.
    for (const auto& [json, cause] : {std::pair{"{}", "missing field `name`"}, {R"({"name":"swap"})", "missing field `args`"}}) {
        auto failed = build_action_request(state, source, sender, IdentifierOrAddr::from_str("elsewhere").value(), args(json));
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error().to_string(), "Generic request payload could not be parsed");
        EXPECT_EQ(failed.error().alternate(), std::string("Generic request payload could not be parsed: ") + cause);
    }
}

}  // namespace
}  // namespace orv::sim
