// The `agents` section as written in a configuration: each agent's name, starting wallet,
// strategy (timed and repeating events carrying actions on protocols, custom variables) and
// benchmark strategies. An action's condition stays the text the user wrote; it is parsed when
// the simulator is built.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "config/ordered_map.hpp"
#include "config/primitives.hpp"
#include "serde/value.hpp"

namespace orv::config {

// A token amount held at the start of the run.
struct WalletBalance {
    Decimal value;
    // A number written in the document that the decimal type cannot hold (1e29, say): the value
    // reads as NaN, like a balance written as "nan", but the rule check refuses it.
    std::optional<double> unrepresentable;
    friend bool operator==(const WalletBalance&, const WalletBalance&) = default;
};

using Wallet = OrderedMap<TokenSymbol, WalletBalance>;

struct CustomVariable {
    std::string name;  // any text here; its pattern is a rule of the agents check
    serde::Value value;
    serde::SkippedKeys skipped{};

    static const serde::StructDesc& serde_desc();
    friend bool operator==(const CustomVariable&, const CustomVariable&) = default;
};

struct Action {
    SimpleIdentifier action_name = unset_identifier();
    std::optional<ArcStr> condition;
    IdentifierOrAddr protocol_id = IdentifierOrAddr(unset_identifier());
    std::vector<CustomVariable> custom_variables;
    serde::Object arguments;  // every other key of the action, ordered by key
};

struct TimedEventBody {
    ArcStr name;
    std::vector<Action> actions;
};

struct ContinuousEventBody {
    ArcStr name;
    std::uint64_t frequency = 0;  // blocks between two firings
    std::vector<Action> actions;
};

template <class Body>
struct TimestampEvent {
    Timestamp timestamp;
    Body body;
};

template <class Body>
struct BlockNumberEvent {
    std::uint64_t block_number = 0;
    Body body;
};

// Untagged: an event is placed by a timestamp (tried first) or by a block number.
using TimedEvent = std::variant<TimestampEvent<TimedEventBody>, BlockNumberEvent<TimedEventBody>>;
using ContinuousEvent = std::variant<TimestampEvent<ContinuousEventBody>, BlockNumberEvent<ContinuousEventBody>>;

struct Strategy {
    std::vector<TimedEvent> timed_events;
    std::vector<ContinuousEvent> continuous_events;
    std::vector<CustomVariable> custom_variables;

    static const serde::StructDesc& serde_desc();
};

enum class BenchmarkStrategy : std::uint8_t { Hodl, LongToken };

struct BenchmarkParams {
    SimpleIdentifier token = unset_identifier();
    static const serde::StructDesc& serde_desc();
};

struct Benchmark {
    BenchmarkStrategy strategy_name = BenchmarkStrategy::Hodl;
    std::optional<BenchmarkParams> params;
    static const serde::StructDesc& serde_desc();
};

struct Agent {
    SimpleIdentifier name = unset_identifier();
    Wallet wallet;
    Strategy strategy;
    std::vector<Benchmark> benchmarks;

    static const serde::StructDesc& serde_desc();
};

// The list of agents of the configuration body, each read as an `Agent`.
Status read_agents(Reader& r, std::vector<Agent>& out);
Status read_wallet(Reader& r, Wallet& out);
Status read_action(Reader& r, Action& out);
Status read_timed_event(Reader& r, TimedEvent& out);
Status read_continuous_event(Reader& r, ContinuousEvent& out);
Status read_benchmark_strategy(Reader& r, BenchmarkStrategy& out);

}  // namespace orv::config

namespace orv::serde {

template <>
struct Serde<config::Action> {
    static Status read(Reader& r, config::Action& out) { return config::read_action(r, out); }
    static Status write(Writer&, const config::Action&) { return custom("agent actions are not written"); }
};
template <>
struct Serde<config::TimedEvent> {
    static Status read(Reader& r, config::TimedEvent& out) { return config::read_timed_event(r, out); }
    static Status write(Writer&, const config::TimedEvent&) { return custom("agent events are not written"); }
};
template <>
struct Serde<config::ContinuousEvent> {
    static Status read(Reader& r, config::ContinuousEvent& out) { return config::read_continuous_event(r, out); }
    static Status write(Writer&, const config::ContinuousEvent&) { return custom("agent events are not written"); }
};
template <>
struct Serde<config::BenchmarkStrategy> {
    static Status read(Reader& r, config::BenchmarkStrategy& out) { return config::read_benchmark_strategy(r, out); }
    static Status write(Writer& w, const config::BenchmarkStrategy& v) {
        return w.unit_variant("BenchmarkStrategy", static_cast<std::uint32_t>(v),
                              v == config::BenchmarkStrategy::Hodl ? "hodl" : "long_token");
    }
};

}  // namespace orv::serde
