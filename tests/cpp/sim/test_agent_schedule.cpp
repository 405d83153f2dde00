// The schedule of agents' events: placing them for the start, firing the due ones, queueing
// repeating ones again, and the generator that runs all agents as one.
#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <string>
#include <vector>

#include "agent_fixtures.hpp"
#include "sim/agents/core_observables.hpp"
#include "sim/agents/schedule.hpp"

namespace orv::sim {
namespace {

using namespace agent_test;

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

TxRequest request_from(const std::string& source) {
    return TxRequest(IdentifierOrAddr(SimpleIdentifier::create("pool").value()), ArcStr(source), EthAddr{}, 0.0, nullptr);
}

// An event whose one action issues a request named after the event (or carries `condition`).
TestEvent event(const std::string& name, std::uint64_t at, std::optional<std::uint64_t> repeat = std::nullopt,
                std::optional<TestCondition> condition = std::nullopt) {
    TestEvent e;
    e.name = ArcStr(name);
    e.execute_at = at;
    e.repeat = repeat;
    e.actions.emplace_back(ArcStr("act"), std::move(condition), request_from(name));
    e.expected_data.push_back(TestField{"f_" + name});
    return e;
}

TestAgent agent_with(const std::string& name, std::vector<TestEvent> events) {
    TestAgent a;
    a.name = ArcStr(name);
    a.events = std::move(events);
    sort_pending(a.events);
    return a;
}

// The list as "name@block", in list order.
std::vector<std::string> listing(const std::vector<TestEvent>& events) {
    std::vector<std::string> out;
    for (const auto& e : events) out.push_back(std::string(e.name.str()) + "@" + std::to_string(e.execute_at));
    return out;
}

std::vector<std::string> sources(const std::vector<TxRequest>& requests) {
    std::vector<std::string> out;
    for (const auto& r : requests) out.emplace_back(r.source.str());
    return out;
}

TEST(AgentSchedule, PlacedForTheStartBlock) {
    struct Case {
        const char* what;
        std::uint64_t start;
        std::vector<TestEvent> events;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"one-time events before the start are dropped; at and after it they stay",
         10, {event("early", 5), event("at", 10), event("late", 12)}, {"late@12", "at@10"}},
        {"start block 0: an event at block 0 stays", 0, {event("zero", 0), event("one", 1)}, {"one@1", "zero@0"}},
        {"start block 1: an event at block 0 is dropped", 1, {event("zero", 0)}, {}},
        {"a repeating event moves on by its interval to the first block at or after the start",
         171, {event("r", 100, 30)}, {"r@190"}},
        {"a repeating event landing on the start block stays there", 150, {event("r", 100, 10)}, {"r@150"}},
        {"a repeating event already at or after the start is not moved", 150, {event("r", 150, 7), event("s", 160, 7)},
         {"s@160", "r@150"}},
        {"a move past the largest block saturates", kMax - 5, {event("r", 10, kMax / 2 + 1)}, {"r@" + std::to_string(kMax)}},
        {"later blocks first; at one block names ascending, a prefix first",
         0, {event("b", 7), event("abc", 7), event("ab", 7), event("z", 3), event("a", 9)},
         {"a@9", "ab@7", "abc@7", "b@7", "z@3"}},
        {"moved events are ordered with the others", 20, {event("x", 25), event("r", 2, 10), event("one", 3)},
         {"x@25", "r@22"}},
    };
    for (const Case& c : cases) {
        auto events = c.events;
        schedule_for_start(events, c.start);
        EXPECT_EQ(listing(events), c.expected) << c.what;
    }
}

TEST(AgentSchedule, FiringAndRequeueing) {
    // Two events at one block fire in name order; due events of different blocks fire latest
    // first (list order); a one-time event is gone afterwards; a repeating one is due again.
    TestAgent a = agent_with("alice", {event("b", 10, 3), event("a", 10), event("old", 5), event("later", 20)});
    auto step = agent_next(a, 10, evaluate);
    ASSERT_TRUE(step);
    EXPECT_EQ(sources(step->requests), (std::vector<std::string>{"a", "b", "old"}));
    EXPECT_EQ(listing(a.events), (std::vector<std::string>{"later@20", "b@13"}));
    EXPECT_EQ(step->next_block, 13u);

    // Nothing due: nothing issued, nothing changed.
    step = agent_next(a, 12, evaluate);
    ASSERT_TRUE(step);
    EXPECT_TRUE(step->requests.empty());
    EXPECT_EQ(step->next_block, 13u);

    // An agent whose last event has fired has no next block.
    a = agent_with("bob", {event("once", 4)});
    step = agent_next(a, 4, evaluate);
    ASSERT_TRUE(step);
    EXPECT_EQ(step->requests.size(), 1u);
    EXPECT_TRUE(a.events.empty());
    EXPECT_FALSE(step->next_block);
    step = agent_next(a, 5, evaluate);
    ASSERT_TRUE(step);
    EXPECT_TRUE(step->requests.empty());
    EXPECT_FALSE(step->next_block);
}

TEST(AgentSchedule, RepeatSaturatesAtTheLargestBlock) {
    TestAgent a = agent_with("alice", {event("r", 5, kMax)});
    auto step = agent_next(a, 5, evaluate);
    ASSERT_TRUE(step);
    EXPECT_EQ(listing(a.events), (std::vector<std::string>{"r@" + std::to_string(kMax)}));
    EXPECT_EQ(step->next_block, kMax);
}

// Asked for a block well after an event's block, a repeating event fires once and is queued
// one interval later, which may still be behind; the next block is the first one after the
// block asked for.
TEST(AgentSchedule, NextBlockSkipsEventsThatAreBehind) {
    TestAgent a = agent_with("alice", {event("r", 10, 3), event("later", 200)});
    auto step = agent_next(a, 100, evaluate);
    ASSERT_TRUE(step);
    EXPECT_EQ(listing(a.events), (std::vector<std::string>{"later@200", "r@13"}));
    EXPECT_EQ(step->next_block, 200u);
}

TEST(AgentSchedule, ConditionsDecide) {
    TestAgent a = agent_with("alice", {event("yes", 1, std::nullopt, TestCondition::init(true)),
                                       event("no", 1, std::nullopt, TestCondition::init(false)), event("plain", 1)});
    auto step = agent_next(a, 1, evaluate);
    ASSERT_TRUE(step);
    EXPECT_EQ(sources(step->requests), (std::vector<std::string>{"plain", "yes"}));
    EXPECT_TRUE(a.events.empty());  // a skipped action still uses up its one-time event
}

// Mended: a failing condition leaves the agent's events exactly as they were.
TEST(AgentSchedule, FailedConditionLeavesTheEventsAsTheyWere) {
    TestAgent a = agent_with("alice", {event("a", 4, 2), event("b", 4, std::nullopt, TestCondition::uninit(ArcStr("x > 1"))),
                                       event("c", 9)});
    const std::string before = a.debug();
    auto step = agent_next(a, 4, evaluate);
    ASSERT_FALSE(step);
    EXPECT_EQ(step.error().to_string(), "Condition is uninitialized");
    EXPECT_EQ(a.debug(), before);
}

TEST(AgentSchedule, RequiredObservables) {
    TestAgent none;
    auto r0 = required_observables(none, 10);
    EXPECT_TRUE(r0.finished);
    EXPECT_FALSE(r0.next_pending);
    EXPECT_TRUE(r0.fields.empty());

    TestAgent a = agent_with("a", {event("e20", 20), event("e10", 10), event("e5", 5)});
    auto r = required_observables(a, 10);
    EXPECT_FALSE(r.finished);
    EXPECT_EQ(r.next_pending, 20u);
    EXPECT_EQ(r.fields, (std::unordered_set<TestField>{{"f_e10"}, {"f_e5"}}));
    auto all_due = required_observables(a, 20);
    EXPECT_TRUE(all_due.finished);
    EXPECT_EQ(all_due.fields.size(), 3u);

    TestAgent b = agent_with("b", {event("g", 15)});
    auto both = required_observables(std::vector<TestAgent>{a, b}, 10);
    EXPECT_FALSE(both.finished);
    EXPECT_EQ(both.next_pending, 15u);
    EXPECT_TRUE(both.fields.contains(TestField{"f_e5"}));
    EXPECT_FALSE(both.fields.contains(TestField{"f_g"}));
}

TEST(CoreObservables, AgentsInListOrderAndEarliestNextBlock) {
    CoreObservables<TestField, TestCondition> core(
        {agent_with("a", {event("a1", 5), event("a2", 30)}), agent_with("b", {}), agent_with("c", {event("c1", 5, 4)})});
    auto step = core.next(5, evaluate);
    ASSERT_TRUE(step);
    EXPECT_EQ(sources(step->requests), (std::vector<std::string>{"a1", "c1"}));
    EXPECT_EQ(step->next_block, 9u);
    step = core.next(9, evaluate);
    ASSERT_TRUE(step);
    EXPECT_EQ(sources(step->requests), (std::vector<std::string>{"c1"}));
    EXPECT_EQ(step->next_block, 13u);

    CoreObservables<TestField, TestCondition> empty;
    step = empty.next(1, evaluate);
    ASSERT_TRUE(step);
    EXPECT_TRUE(step->requests.empty());
    EXPECT_FALSE(step->next_block);
    EXPECT_EQ(empty.debug(), "CoreObservables { agents: [] }");
}

// Mended: when one agent fails, no agent of the call loses its due events.
TEST(CoreObservables, FailureLeavesEveryAgentAsItWas) {
    CoreObservables<TestField, TestCondition> core(
        {agent_with("a", {event("a1", 5, 10)}), agent_with("b", {event("b1", 5, std::nullopt, TestCondition::uninit(ArcStr("t")))}),
         agent_with("c", {event("c1", 5)})});
    const std::string before = core.debug();
    auto step = core.next(5, evaluate);
    ASSERT_FALSE(step);
    EXPECT_EQ(step.error().to_string(), "Condition is uninitialized");
    EXPECT_EQ(core.debug(), before);
    // Fixed from outside, the agents run from where they were.
    core.agents_mut()[1].events.back().actions[0].condition = TestCondition::init(true);
    step = core.next(5, evaluate);
    ASSERT_TRUE(step);
    EXPECT_EQ(sources(step->requests), (std::vector<std::string>{"a1", "b1", "c1"}));
    EXPECT_EQ(step->next_block, 15u);
}

// The indexed generator agrees with asking every agent in turn, block after block, on a random
// population of one-time and repeating events.
TEST(CoreObservables, AgreesWithAskingEveryAgent) {
    std::mt19937_64 rng(7);
    std::vector<TestAgent> agents;
    for (int i = 0; i < 40; ++i) {
        std::vector<TestEvent> events;
        const int n = static_cast<int>(rng() % 4);
        for (int k = 0; k < n; ++k) {
            std::optional<std::uint64_t> repeat;
            if (rng() % 2) repeat = 1 + rng() % 25;
            std::optional<TestCondition> cond;
            if (rng() % 3 == 0) cond = TestCondition::init(rng() % 2 == 0);
            std::string name = "e";
            name.append(std::to_string(i)).append("_").append(std::to_string(k));
            events.push_back(event(name, rng() % 60, repeat, cond));
        }
        agents.push_back(agent_with("agent" + std::to_string(i), std::move(events)));
    }
    CoreObservables<TestField, TestCondition> core(agents);
    std::vector<TestAgent> plain = agents;
    std::optional<std::uint64_t> block = 0;
    for (int steps = 0; block && *block < 400 && steps < 1000; ++steps) {
        const auto expected_fields = required_observables(plain, *block);
        const auto fields = core.required_observables(*block);
        EXPECT_EQ(fields.fields, expected_fields.fields);
        EXPECT_EQ(fields.next_pending, expected_fields.next_pending);

        std::vector<TxRequest> expected;
        std::optional<std::uint64_t> expected_next;
        for (auto& a : plain) {
            auto one = agent_next(a, *block, evaluate);
            ASSERT_TRUE(one);
            for (auto& r : one->requests) expected.push_back(std::move(r));
            if (one->next_block && (!expected_next || *one->next_block < *expected_next)) expected_next = one->next_block;
        }
        auto step = core.next(*block, evaluate);
        ASSERT_TRUE(step);
        ASSERT_EQ(sources(step->requests), sources(expected)) << "block " << *block;
        ASSERT_EQ(step->next_block, expected_next) << "block " << *block;
        block = step->next_block;
    }
    EXPECT_TRUE(block && *block >= 400);
}

}  // namespace
}  // namespace orv::sim
