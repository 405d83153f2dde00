// Stand-ins for the metric field and the condition that the agent records are generic over:
// a field named by a text, and a condition that is either the text as written or an
// initialised truth value.
#pragma once

#include <functional>
#include <string>
#include <variant>

#include "base/arc_str.hpp"
#include "serde/describe.hpp"
#include "sim/agents/agent.hpp"
#include "sim/errors/context_error.hpp"

namespace orv::sim::agent_test {

struct TestField {
    std::string name;
    std::string debug() const { return "TestField(" + name + ")"; }
    friend bool operator==(const TestField&, const TestField&) = default;
};

struct TestCondition {
    std::variant<std::string, bool> state;  // Uninit: the text; Init: the value it evaluates to

    static TestCondition uninit(ArcStr text) { return {std::string(text.str())}; }
    static TestCondition init(bool value) { return {value}; }
    std::string debug() const {
        return state.index() == 0 ? "Uninit(" + std::get<0>(state) + ")" : std::get<1>(state) ? "Init(true)" : "Init(false)";
    }
    friend bool operator==(const TestCondition&, const TestCondition&) = default;
};

// The evaluation a run would make: an initialised condition gives its value, a raw one fails.
inline Result<bool, ContextError> evaluate(const TestCondition& c) {
    if (c.state.index() == 0) return Unexpected(ContextError("Condition is uninitialized"));
    return std::get<1>(c.state);
}

using TestAgent = Agent<TestField, TestCondition>;
using TestEvent = AgentEvent<TestField, TestCondition>;
using TestAction = AgentAction<TestCondition>;

}  // namespace orv::sim::agent_test

template <>
struct std::hash<orv::sim::agent_test::TestField> {
    std::size_t operator()(const orv::sim::agent_test::TestField& f) const noexcept {
        return std::hash<std::string>{}(f.name);
    }
};

namespace orv::serde {

template <>
struct Serde<sim::agent_test::TestField> {
    static Status read(Reader& r, sim::agent_test::TestField& out) { return read_string(r, out.name); }
    static Status write(Writer& w, const sim::agent_test::TestField& v) { return w.write_str(v.name); }
};

template <>
struct EnumOf<decltype(sim::agent_test::TestCondition::state)> {
    static const EnumDesc& desc() {
        using V = decltype(sim::agent_test::TestCondition::state);
        static const EnumDesc d{"Condition", &variant_index<V>, {newtype<V, 0>("Uninit"), newtype<V, 1>("Init")}};
        return d;
    }
};

template <>
struct Serde<sim::agent_test::TestCondition> {
    static Status read(Reader& r, sim::agent_test::TestCondition& out) { return read_value(r, out.state); }
    static Status write(Writer& w, const sim::agent_test::TestCondition& v) { return write_value(w, v.state); }
};

}  // namespace orv::serde
