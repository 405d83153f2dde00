/*
 * Reads the agents section of a configuration into the types declared in agents.hpp; the writers
 * here all return an error instead of writing. Plain record parts (agent, strategy, benchmark,
 * benchmark params, custom variable) are described by static field tables that the generic serde
 * reader walks. Events, actions, wallets and benchmark strategies get hand-written readers. Each
 * of these first captures its value into a buffered Content tree, then reads pieces of it through
 * ContentReader with the outer reader's flavor, so one value can be tried in more than one shape.
 * An event tries its timestamp form first and falls back to the block-number form.
 */
#include "config/agents.hpp"

#include <array>
#include <cmath>

#include "serde/base_types.hpp"
#include "serde/content.hpp"

namespace orv::config {
namespace {

using serde::Content;
using serde::ContentReader;
using serde::Flavor;
using serde::Presence;
using serde::UnknownKeys;

using CK = Content::Kind;

// The agents section is read from configuration documents only; nothing writes it back.
template <class T>
Status not_written(Writer&, const T&) {
    // Fails for any value, so a field table that names this as a member's writer refuses to write
    // that member.
    return serde::custom("the agents section is not written");
}


// Adapts the generic value reader to the (Reader&, T&) shape that read_content calls.
Status read_arc_str(Reader& r, ArcStr& out) { return serde::read_value(r, out); }

Status read_actions(Reader& r, std::vector<Action>& out) {
    // Appends a default Action for each sequence element and reads the element into it in place;
    // the first failing element's Status is returned.
    return serde::read_seq_elements(r, [&](Reader& e) { return read_action(e, out.emplace_back()); });
}

// Reads a value of the buffered tree with `fn`.
template <class T, class Fn>
Status read_content(const Content& c, Flavor f, T& out, Fn fn) {
    // The buffered tree is read with the outer reader's flavor, so reads that depend on the
    // document format behave as they would on the live input.
    ContentReader r(c, f);
    return fn(r, out);
}

// The members of an event's body, taken from the entries its variant set aside. Every fault is
// only a failed variant: the caller reports the event as a whole.
template <class Body>
Status read_event_body(const std::vector<const Content*>& aside, Flavor f, Body& body) {
    // Only continuous bodies have a frequency. For timed bodies this flag makes "frequency" fall
    // through to the unknown-field branch.
    constexpr bool kContinuous = std::is_same_v<Body, ContinuousEventBody>;
    bool has_name = false, has_frequency = false, has_actions = false;
    // `aside` holds key and value pointers in alternating order, as read_event_variant pushes
    // them, so the loop steps by two.
    for (std::size_t i = 0; i < aside.size(); i += 2) {
        const Content& k = *aside[i];
        const Content& v = *aside[i + 1];
        // A non-text key fails this variant rather than being skipped.
        if (!k.is_text()) return serde::custom("unexpected map key");
        if (k.s == "name") {
            if (has_name) return serde::duplicate_field("name");
            has_name = true;
            ORV_TRY_VOID(read_content(v, f, body.name, read_arc_str));
        } else if (k.s == "actions") {
            if (has_actions) return serde::duplicate_field("actions");
            has_actions = true;
            ORV_TRY_VOID(read_content(v, f, body.actions, read_actions));
        } else if (kContinuous && k.s == "frequency") {
            // The `if constexpr` is needed because TimedEventBody has no `frequency` member; the
            // runtime test on the line above alone would not compile for it.
            if constexpr (kContinuous) {
                if (has_frequency) return serde::duplicate_field("frequency");
                has_frequency = true;
                ORV_TRY_VOID(read_content(v, f, body.frequency, read_uint_amount));
            }
        } else {
            // Any other key fails the variant. For example, a map holding both `timestamp` and
            // `block_number` fails both forms: each form passes the other key on as an unknown
            // body field.
            return serde::custom("unknown field `" + k.s + "`");
        }
    }
    // `actions` is optional here; `name` is required for both bodies and `frequency` for
    // continuous bodies only.
    if (!has_name) return serde::missing_field("name");
    if (kContinuous && !has_frequency) return serde::missing_field("frequency");
    return {};
}

// One variant of an event: its own key (`timestamp` or `block_number`) and the body beside it.
template <class Event, std::size_t I>
Status read_event_variant(const Content& c, Flavor f, Event& out) {
    // The variant index picks the placing key: 0 is the timestamp alternative and 1 the
    // block-number one, matching the order of the std::variant alternatives.
    constexpr std::string_view own = I == 0 ? "timestamp" : "block_number";
    if (c.kind != CK::Map) return serde::custom("an event is a map");
    // Emplacing resets `out` to a fresh alternative, so a failed timestamp attempt leaves no
    // partial data behind for the block-number attempt.
    auto& ev = out.template emplace<I>();
    bool seen = false;
    std::vector<const Content*> aside;
    // A buffered map stores its entries flat, key then value, so entry i has its value at i + 1.
    for (std::size_t i = 0; i < c.items.size(); i += 2) {
        const Content& k = c.items[i];
        if (k.is_text() && k.s == own) {
            if (seen) return serde::duplicate_field(own);
            seen = true;
            if constexpr (I == 0) {
                ORV_TRY_VOID(read_content(c.items[i + 1], f, ev.timestamp, read_timestamp));
            } else {
                ORV_TRY_VOID(read_content(c.items[i + 1], f, ev.block_number, read_uint_amount));
            }
        } else {
            // Every key other than the placing one, text or not, is left for the body reader to
            // accept or refuse.
            aside.push_back(&k);
            aside.push_back(&c.items[i + 1]);
        }
    }
    // The placing key is checked before the body, so a map lacking it reports that key and never
    // reaches the body's own faults.
    if (!seen) return serde::missing_field(own);
    return read_event_body(aside, f, ev.body);
}

template <class Event>
Status read_event(Reader& r, Event& out) {
    Content c;
    // The whole event is buffered so that both forms can read the same input.
    ORV_TRY_VOID(serde::capture(r, c));
    const Flavor f = r.flavor();
    // A successful Status converts to true. The block-number form is tried only when the timestamp
    // form fails.
    auto timed = read_event_variant<Event, 0>(c, f, out);
    if (timed) return {};
    auto continuous = read_event_variant<Event, 1>(c, f, out);
    if (continuous) return {};
    // A number no request argument can hold is wrong in either form: say where it is.
    for (const auto* st : {&timed, &continuous})
        if (serde::is_unholdable_number(st->error())) return st->error();
    // Otherwise both specific errors are dropped in favour of one generic no-match error naming
    // `Event`.
    return serde::untagged_no_match("Event");
}

// The position of each name is the underlying value of its BenchmarkStrategy enumerator (hodl 0,
// long_token 1); read_benchmark_strategy casts the index directly.
constexpr std::array<std::string_view, 2> kBenchmarkStrategies{"hodl", "long_token"};

}  // namespace

// Reads a map from token symbol to starting balance. The key callback stores each symbol in `key`
// before the value callback for that entry uses it.
Status read_wallet(Reader& r, Wallet& out) {
    // A placeholder only; each entry's key read overwrites it.
    TokenSymbol key = unset_token_symbol();
    return serde::read_map_entries(
        r, [&](Reader& kr) { return read_token_symbol(kr, key); },
        [&](Reader& vr) -> Status {
            // Kept as read, to tell a float beyond the decimal range from a NaN written as such.
            Content c;
            // The balance is buffered so its original kind and float value stay available after
            // the decimal read.
            ORV_TRY_VOID(serde::capture(vr, c));
            WalletBalance balance;
            ORV_TRY_VOID(read_content(c, vr.flavor(), balance.value, read_decimal_value));
            const bool is_float = c.kind == CK::F64 || c.kind == CK::F32;
            // Records the written number only when the decimal reader produced NaN from a float
            // that is not itself NaN; a float NaN, or NaN from a string, leaves `unrepresentable`
            // empty.
            if (balance.value.is_nan() && is_float && !std::isnan(c.f)) balance.unrepresentable = c.f;
            // A token given twice keeps the later balance.
            out.insert_or_assign(key, std::move(balance));
            return {};
        });
}

// Reads an action map: its four own members go to their fields, and every other entry becomes a
// JSON argument in `arguments`.
Status read_action(Reader& r, Action& out) {
    Content c;
    ORV_TRY_VOID(serde::capture(r, c));
    const Flavor f = r.flavor();
    if (c.kind != CK::Map) return serde::invalid_type(serde::found_of(c), "struct Action", f);
    // A member's position in this array is its case in the switch below, so the two must change
    // together.
    static constexpr std::array<std::string_view, 4> kMembers{"action_name", "condition", "protocol_id",
                                                              "custom_variables"};
    std::array<bool, 4> seen{};
    std::vector<std::size_t> aside;
    for (std::size_t i = 0; i < c.items.size(); i += 2) {
        const Content& k = c.items[i];
        const Content& v = c.items[i + 1];
        // Starts at the array size, which serves as a "not a member" mark for non-text or unknown
        // keys.
        std::size_t idx = kMembers.size();
        if (k.is_text())
            for (std::size_t m = 0; m < kMembers.size(); ++m)
                if (k.s == kMembers[m]) idx = m;
        if (idx == kMembers.size()) {
            // Only the entry position is kept. Arguments are read after all members, so a
            // duplicate or bad member fails before any argument is read.
            aside.push_back(i);
            continue;
        }
        // A member given twice fails the whole action, unlike a repeated argument.
        if (seen[idx]) return serde::duplicate_field(kMembers[idx]);
        seen[idx] = true;
        ContentReader vr(v, f);
        switch (idx) {
            case 0: ORV_TRY_VOID(read_simple_identifier(vr, out.action_name)); break;
            case 1: ORV_TRY_VOID(serde::read_value(vr, out.condition)); break;
            case 2: ORV_TRY_VOID(read_identifier_or_addr(vr, out.protocol_id)); break;
            default: ORV_TRY_VOID(serde::read_value(vr, out.custom_variables)); break;
        }
    }
    // `condition` and `custom_variables` may be left out; `action_name` and `protocol_id` may not.
    if (!seen[0]) return serde::missing_field("action_name");
    if (!seen[2]) return serde::missing_field("protocol_id");
    // Every other key is an argument of the action; a key given again replaces the earlier value.
    for (std::size_t i : aside) {
        std::string key;
        // Argument keys are read as strings, so a non-text key fails the action here.
        ORV_TRY_VOID(read_content(c.items[i], f, key, serde::read_string));
        serde::Value value;
        // Each argument value is read as a JSON value, with its key passed to the reader.
        ORV_TRY_VOID(read_content(c.items[i + 1], f, value,
                                  [&](Reader& vr, serde::Value& v) { return serde::read_json_value(vr, v, key); }));
        out.arguments.insert_or_assign(std::move(key), std::move(value));
    }
    return {};
}

// Timed and continuous events share read_event; the Event type alone selects the body and whether
// `frequency` is read.
Status read_timed_event(Reader& r, TimedEvent& out) { return read_event(r, out); }

Status read_continuous_event(Reader& r, ContinuousEvent& out) { return read_event(r, out); }

// Accepts a bare variant name, or a map with one key naming the variant by text or by index. For
// example, "hodl", {"long_token": null} and {1: {}} all read; the last gives LongToken.
Status read_benchmark_strategy(Reader& r, BenchmarkStrategy& out) {
    Content c;
    ORV_TRY_VOID(serde::capture(r, c));
    const Flavor f = r.flavor();
    // For the string form the whole value is the tag and there is no content to check.
    const Content* tag = &c;
    const Content* content = nullptr;
    if (c.kind == CK::Map) {
        // A map must have exactly one entry; an empty map or one with two keys is refused.
        if (c.map_size() != 1) return serde::invalid_value(serde::Found::of(serde::Found::Kind::Map), "map with a single key", f);
        tag = &c.items[0];
        content = &c.items[1];
    } else if (c.kind != CK::Str) {
        return serde::invalid_type(serde::found_of(c), "string or map", f);
    }
    std::size_t idx = 0;
    if (tag->is_text()) {
        idx = kBenchmarkStrategies.size();
        for (std::size_t i = 0; i < kBenchmarkStrategies.size(); ++i)
            if (tag->s == kBenchmarkStrategies[i]) idx = i;
        if (idx == kBenchmarkStrategies.size()) return serde::unknown_variant(tag->s, kBenchmarkStrategies);
    } else if (tag->is_unsigned()) {
        // Indices 0 and 1 are the only valid ones; {2: null} fails with an invalid value.
        if (tag->u >= kBenchmarkStrategies.size())
            return serde::invalid_value(serde::Found::unsigned_(tag->u), "variant index 0 <= i < 2", f);
        idx = static_cast<std::size_t>(tag->u);
    } else {
        return serde::invalid_type(serde::found_of(*tag), "variant identifier", f);
    }
    // A unit variant carries nothing: null, or an empty map.
    if (content && content->kind != CK::Unit && !(content->kind == CK::Map && content->items.empty()))
        return serde::invalid_type(serde::found_of(*content), "unit", f);
    // Safe to cast because idx is below the size of kBenchmarkStrategies, whose order follows the
    // enum.
    out = static_cast<BenchmarkStrategy>(idx);
    return {};
}

// Reads the list through the vector reader, so each element goes through Agent's field table.
Status read_agents(Reader& r, std::vector<Agent>& out) { return serde::read_value(r, out); }

const serde::StructDesc& CustomVariable::serde_desc() {
    using T = CustomVariable;
    // keep_skipped stores unknown keys in `skipped` instead of refusing them; build_notes reports
    // them later as ignored keys.
    static const serde::StructDesc d = serde::keep_skipped<&T::skipped>(
        {"CustomVariable", {serde::field<&T::name>("name"), serde::field<&T::value>("value")}});
    return d;
}

const serde::StructDesc& Strategy::serde_desc() {
    using T = Strategy;
    // All three members may be left out and default to empty. Events go through read_value, which
    // dispatches to the Serde specializations that call read_timed_event and
    // read_continuous_event. Unknown keys are refused.
    static const serde::StructDesc d{
        "Strategy",
        {
            serde::field_with<&T::timed_events, serde::read_value<std::vector<TimedEvent>>,
                              not_written<std::vector<TimedEvent>>>("timed_events", Presence::Defaulted),
            serde::field_with<&T::continuous_events, serde::read_value<std::vector<ContinuousEvent>>,
                              not_written<std::vector<ContinuousEvent>>>("continuous_events", Presence::Defaulted),
            serde::field<&T::custom_variables>("custom_variables", Presence::Defaulted),
        },
        UnknownKeys::Refuse};
    return d;
}

const serde::StructDesc& BenchmarkParams::serde_desc() {
    using T = BenchmarkParams;
    // `token` is the only member and is read as a simple identifier; any other key is refused.
    static const serde::StructDesc d{
        "BenchmarkParams",
        {serde::field_with<&T::token, read_simple_identifier, write_simple_identifier>("token")},
        UnknownKeys::Refuse};
    return d;
}

const serde::StructDesc& Benchmark::serde_desc() {
    using T = Benchmark;
    // `strategy_name` is read through Serde<BenchmarkStrategy>, which accepts both the name and
    // the single-key map forms.
    static const serde::StructDesc d{"Benchmark",
                                     {
                                         serde::field<&T::strategy_name>("strategy_name"),
                                         // Not required: a one-element list form leaves it out.
                                         serde::field<&T::params>("params", Presence::Defaulted),
                                     },
                                     UnknownKeys::Refuse};
    return d;
}

const serde::StructDesc& Agent::serde_desc() {
    using T = Agent;
    // Only `name` is required. The wallet goes through read_wallet and is never written, and
    // unknown keys are refused.
    static const serde::StructDesc d{
        "Agent",
        {
            serde::field_with<&T::name, read_simple_identifier, write_simple_identifier>("name"),
            serde::field_with<&T::wallet, read_wallet, not_written<Wallet>>("wallet", Presence::Defaulted),
            serde::field<&T::strategy>("strategy", Presence::Defaulted),
            serde::field<&T::benchmarks>("benchmarks", Presence::Defaulted),
        },
        UnknownKeys::Refuse};
    return d;
}

}  // namespace orv::config
