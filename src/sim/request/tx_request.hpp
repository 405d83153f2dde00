// Transaction requests: what a protocol must execute, who created it, on whose behalf, an
// ordering value carried for the creator, and a payload that only the target protocol understands.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <typeinfo>
#include <utility>
#include <vector>

#include "base/arc_str.hpp"
#include "base/eth_address.hpp"
#include "base/identifier.hpp"
#include "serde/value.hpp"
#include "serde/writer.hpp"
#include "sim/checksum/eth_addr.hpp"

namespace orv::sim {

// The interface of every payload type. A payload is stored as a one-entry object keyed by its
// registered type name; its concrete type is recovered with payload_as<P>.
class TxRequestPayload {
public:
    virtual ~TxRequestPayload() = default;
    virtual std::string debug() const = 0;
    virtual std::unique_ptr<TxRequestPayload> clone() const = 0;
    // The payload as an in-memory JSON value; null when it cannot be expressed as JSON.
    virtual serde::Value json_value() const = 0;
    virtual std::string_view type_name() const = 0;
    // Writes the payload's own stored form (the value under its type name). By default the
    // payload's JSON value (an error when it has none); types with a form of their own override it.
    virtual serde::Status write_content(serde::Writer& w) const;
    const std::type_info& type() const noexcept { return typeid(*this); }
};

template <class P>
const P* payload_as(const TxRequestPayload& payload) {
    return dynamic_cast<const P*>(&payload);
}
template <class P>
P* payload_as(TxRequestPayload& payload) {
    return dynamic_cast<P*>(&payload);
}

// An action known only by name and JSON arguments (an agent's configured action, for instance),
// turned into a protocol's own payload by the protocol. The arguments keep their insertion order.
class GenericPayload final : public TxRequestPayload {
public:
    static constexpr std::string_view kTypeName = "GenericPayload";
    using Args = std::vector<std::pair<SimpleIdentifier, serde::Value>>;

    GenericPayload(SimpleIdentifier name, Args args) : name_(std::move(name)), args_(std::move(args)) {}

    const SimpleIdentifier& name() const { return name_; }
    const Args& args() const { return args_; }
    const serde::Value* arg(std::string_view key) const;

    std::string debug() const override;
    std::unique_ptr<TxRequestPayload> clone() const override { return std::make_unique<GenericPayload>(*this); }
    // {"name": name, "args": {...}}; in-memory objects sort their keys, so the arguments lose their
    // insertion order here (the serialized form keeps it).
    serde::Value json_value() const override;
    std::string_view type_name() const override { return kTypeName; }
    // {"name": name, "args": {...}} with the arguments in insertion order.
    serde::Status write_content(serde::Writer& w) const override;

    friend bool operator==(const GenericPayload& a, const GenericPayload& b) {
        return a.name_ == b.name_ && a.args_ == b.args_;
    }

private:
    SimpleIdentifier name_;
    Args args_;
};

// A key of an action's arguments (the JSON object a protocol builds its request from) that the
// reader of the request reads past, for the notes of a build.
struct UnreadArgument {
    std::string at;                  // "" for the object itself, else the key of the object it is in
    std::string key;
    std::vector<std::string> known;  // the keys read there
};

// The keys of a configured action's arguments that a generic payload reads past: every key of
// the object but `name` and `args` (the arguments inside are all kept).
std::vector<UnreadArgument> generic_payload_unread_arguments(const serde::Value& args);

// The failure of reading a configured request value as a generic payload (its cause is the
// reading error).
inline constexpr std::string_view kGenericPayloadParseError = "Generic request payload could not be parsed";

class TxRequest {
public:
    TxRequest(IdentifierOrAddr protocol, ArcStr source, EthAddr sender, double order,
              std::unique_ptr<TxRequestPayload> payload)
        : protocol(std::move(protocol)),
          source(std::move(source)),
          sender(sender),
          order(order),
          payload(std::move(payload)) {}
    TxRequest(const TxRequest& o)
        : protocol(o.protocol),
          source(o.source),
          sender(o.sender),
          order(o.order),
          payload(o.payload ? o.payload->clone() : nullptr) {}
    TxRequest(TxRequest&&) noexcept = default;
    TxRequest& operator=(const TxRequest& o) {
        if (this != &o) *this = TxRequest(o);
        return *this;
    }
    TxRequest& operator=(TxRequest&&) noexcept = default;

    // TxRequest { protocol: ..., source: ..., sender: ..., order: ..., payload: ... }
    std::string debug() const;

    IdentifierOrAddr protocol;
    ArcStr source;
    EthAddr sender;
    double order = 0.0;  // set by the creator and carried unchanged; never used to sort
    std::unique_ptr<TxRequestPayload> payload;
};

// The debug form of an in-memory JSON value (Null, Bool(true), Number(1), String("x"),
// Array [..], Object {"k": ..}).
std::string json_value_debug(const serde::Value& v);

}  // namespace orv::sim
