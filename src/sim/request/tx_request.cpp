/*
 * Builds the debug text and in-memory JSON value of requests and generic payloads, and turns a
 * JSON value into compact text for error messages. Debug forms are built recursively:
 * json_value_debug calls itself for each array element and object value, and GenericPayload::debug
 * reuses it for the argument values.
 */
#include "sim/request/tx_request.hpp"

#include "serde/json_writer.hpp"
#include "sim/errors/debug.hpp"
#include "sim/errors/fault.hpp"
#include "sim/request/payload_decode.hpp"

namespace orv::sim {

// Dispatches on the alternative the value holds; both integer alternatives share one branch, and
// the final else prints whatever alternative is left through debug_map.
std::string json_value_debug(const serde::Value& v) {
    return std::visit(
        [](const auto& x) -> std::string {
            using X = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<X, std::nullptr_t>) {
                return "Null";
            } else if constexpr (std::is_same_v<X, bool>) {
                return x ? "Bool(true)" : "Bool(false)";
            } else if constexpr (std::is_same_v<X, std::uint64_t> || std::is_same_v<X, std::int64_t>) {
                return "Number(" + std::to_string(x) + ")";
            } else if constexpr (std::is_same_v<X, double>) {
                return "Number(" + debug_f64(x) + ")";
            } else if constexpr (std::is_same_v<X, std::string>) {
                return "String(" + debug_text(x) + ")";
            } else if constexpr (std::is_same_v<X, serde::Array>) {
                std::vector<std::string> items;
                for (const auto& e : x) items.push_back(json_value_debug(e));
                return "Array " + debug_list(items);
            } else {
                return "Object " + debug_map(x, debug_text, json_value_debug);
            }
        },
        v.data());
}

// Linear scan in insertion order; returns the first matching key, or nullptr when the key is
// absent.
const serde::Value* GenericPayload::arg(std::string_view key) const {
    for (const auto& [k, v] : args_) {
        if (k.as_str() == key) return &v;
    }
    return nullptr;
}

std::string GenericPayload::debug() const {
    const std::string args =
        debug_map(args_, [](const SimpleIdentifier& k) { return k.debug(); }, json_value_debug);
    return debug_record("GenericPayload", {{"name", name_.debug()}, {"args", args}});
}

// insert_or_assign means a key repeated in args_ keeps its last value, and the Object's key order
// replaces insertion order.
serde::Value GenericPayload::json_value() const {
    serde::Object args;
    for (const auto& [k, v] : args_) args.insert_or_assign(k.to_string(), v);
    serde::Object out;
    out.emplace("name", serde::Value(name_.to_string()));
    out.emplace("args", serde::Value(std::move(args)));
    return serde::Value(std::move(out));
}

std::string TxRequest::debug() const {
    return debug_record("TxRequest", {{"protocol", protocol.debug()},
                                      {"source", source.debug()},
                                      {"sender", sender.debug()},
                                      {"order", debug_f64(order)},
                                      {"payload", payload ? payload->debug() : std::string("None")}});
}

// A write failure is not returned to the caller; it is reported through internal_fault.
std::string compact_json_text(const serde::Value& value) {
    auto text = serde::to_json_text([&](serde::Writer& w) { return serde::write_json_value(w, value); });
    if (!text) internal_fault("writing a JSON value as text failed: " + text.error().to_string());
    return std::move(text).value();
}

}  // namespace orv::sim
