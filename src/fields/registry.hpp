// The simulator registry: which metric fields exist. One base parser for one-component
// references, the agents that agent-level references may name, and for each protocol name a
// pair of parsers (protocol level: "protocol.symbol"; agent level: "agent.protocol.symbol").
//
// `resolve` routes a parsed reference by its number of components and returns the resolved
// `SimulationField`; `to_text` writes one back as canonical metric text.
//
// Protocol entries keep their insertion order (the defaults "all", "variables", "common" come
// first); agents are kept sorted by text. Copying a registry copies every parser.
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "base/composed_identifier.hpp"
#include "base/eth_address.hpp"
#include "base/identifier.hpp"
#include "base/result.hpp"
#include "fields/errors.hpp"
#include "fields/field.hpp"
#include "fields/simulation_field.hpp"

namespace orv::fields {

// Resolution failures.
class RegistryError {
public:
    enum class Kind : std::uint8_t { UnknownProtocol, UnknownAgent, ParseError, InvalidIdentifier };

    static RegistryError unknown_protocol(std::string_view component);
    static RegistryError unknown_agent(std::string_view component);
    static RegistryError parse_error(FieldError e);
    static RegistryError invalid_identifier(std::string text);

    Kind kind() const { return kind_; }
    // "Unknown protocol x", "Unknown agent x", "Error parsing field: ...", "Invalid identifier x"
    std::string to_string() const;
    // The held text (UnknownProtocol, UnknownAgent, InvalidIdentifier).
    const std::string& text() const { return text_; }
    // The field-parse error of a ParseError (its cause); nullptr for the other variants.
    const FieldError* cause() const { return parse_error_.get(); }
    // UnknownProtocol("x"), ParseError(..), ...
    std::string debug() const;

private:
    RegistryError(Kind k, std::string text) : kind_(k), text_(std::move(text)) {}
    Kind kind_;
    std::string text_;
    std::shared_ptr<const FieldError> parse_error_;
};

// Adding a name the registry already holds.
struct AddressBookError {
    enum class Kind : std::uint8_t { AgentAlreadyExists, ProtocolAlreadyExists };
    Kind kind;
    std::string name;
    // "Agent already exists x" / "Protocol already exists x"
    std::string to_string() const;
    std::string debug() const;
    friend bool operator==(const AddressBookError&, const AddressBookError&) = default;
};

// Failure of add_protocol / add_agent: the name is already held, or it is no valid name (the
// identifier-or-address parse error, or the identifier's validation report). Displays the inner
// error's text unchanged.
class RegistryInsertError {
public:
    RegistryInsertError() = default;
    RegistryInsertError(AddressBookError e) : v_(std::move(e)) {}        // NOLINT
    RegistryInsertError(IdentifierOrAddrError e) : v_(std::move(e)) {}   // NOLINT
    RegistryInsertError(ValidationReport e) : v_(std::move(e)) {}        // NOLINT

    const AddressBookError* already_exists() const { return std::get_if<AddressBookError>(&v_); }
    std::string to_string() const;

private:
    std::variant<AddressBookError, IdentifierOrAddrError, ValidationReport> v_;
};

// The two parsers of one protocol name: `agent` for three-component references, `protocol`
// for two-component ones. A side that accepts nothing holds an EmptyFieldParser.
struct ProtocolRegistryEntry {
    std::unique_ptr<FieldParser> agent;
    std::unique_ptr<FieldParser> protocol;

    ProtocolRegistryEntry() = default;
    ProtocolRegistryEntry(std::unique_ptr<FieldParser> agent_parser, std::unique_ptr<FieldParser> protocol_parser)
        : agent(std::move(agent_parser)), protocol(std::move(protocol_parser)) {}
    ProtocolRegistryEntry(const ProtocolRegistryEntry& o);
    ProtocolRegistryEntry& operator=(const ProtocolRegistryEntry& o);
    ProtocolRegistryEntry(ProtocolRegistryEntry&&) noexcept = default;
    ProtocolRegistryEntry& operator=(ProtocolRegistryEntry&&) noexcept = default;

    // ProtocolRegistryEntry { agent: .., protocol: .. }
    std::string debug() const;
};

class SimulatorRegistry {
public:
    struct Entry {
        IdentifierOrAddr name;
        ProtocolRegistryEntry parsers;
    };

    explicit SimulatorRegistry(std::unique_ptr<FieldParser> base_parser);
    SimulatorRegistry(const SimulatorRegistry& o);
    SimulatorRegistry& operator=(const SimulatorRegistry& o);
    SimulatorRegistry(SimulatorRegistry&&) noexcept = default;
    SimulatorRegistry& operator=(SimulatorRegistry&&) noexcept = default;

    // The registry of a new parameter set: a GlobalFieldParser as base parser, then the entries
    // "all" (EmptyFieldParser, AgentAnyProtocolFieldParser with an empty whitelist),
    // "variables" (EmptyFieldParser, AgentVariableParser without variables) and "common"
    // (CommonFieldParser with an empty whitelist, EmptyFieldParser), in this order.
    static SimulatorRegistry with_defaults();

    const FieldParser& base_parser() const { return *base_; }
    FieldParser& base_parser_mut() { return *base_; }
    // Agent names, sorted by text.
    const std::vector<SimpleIdentifier>& agents() const { return agents_; }
    bool has_agent(std::string_view name) const;
    // Protocol entries in insertion order. Through entries_mut the parsers may be replaced or
    // changed (the whitelist settings do), never the names.
    const std::vector<Entry>& entries() const { return entries_; }
    std::span<Entry> entries_mut() { return entries_; }

    // The entry a text names (identifier, or address compared by its bytes); nullptr when the
    // text names none or is neither an identifier nor an address.
    const Entry* find_protocol(std::string_view text) const;
    const Entry* find_protocol(const IdentifierOrAddr& name) const;

    // `name` must be an identifier or an address; a name already present (addresses by bytes)
    // is refused with ProtocolAlreadyExists. On failure both parsers are dropped.
    Result<void, RegistryInsertError> add_protocol(std::string_view name, std::unique_ptr<FieldParser> protocol,
                                                   std::unique_ptr<FieldParser> agent);
    // `name` must be an identifier; a name already present is refused with AgentAlreadyExists.
    Result<void, RegistryInsertError> add_agent(std::string_view name);

    // One component: the base parser; two: the protocol-level parser of the protocol named by
    // the first; three: the agent-level parser of the protocol named by the second, once the
    // first is a registered agent. Any other count: InvalidIdentifier.
    Result<SimulationField, RegistryError> resolve(const ComposedIdentifier& id) const;
    // The field's metric text: [agent "."] [protocol "."] and the parser's text. A protocol the
    // registry does not hold is "Unknown protocol x"; a field its parser cannot write gives the
    // parser's Write error.
    Result<std::string, FieldError> to_text(const SimulationField& field) const;

    // SimulatorRegistry { base_parser: .., agents: {..}, parsers: {..} }
    std::string debug() const;

private:
    void rebuild_index();
    std::unique_ptr<FieldParser> base_;
    std::vector<SimpleIdentifier> agents_;
    std::vector<Entry> entries_;
    std::unordered_map<IdentifierOrAddr, std::size_t> index_;
};

// The first parser of concrete type T among the entries: entries in order, the protocol-level
// parser tested before the agent-level one. nullptr when there is none.
template <class T>
const T* find_parser(const SimulatorRegistry& registry) {
    for (const auto& e : registry.entries()) {
        if (const T* p = e.parsers.protocol->as<T>()) return p;
        if (const T* p = e.parsers.agent->as<T>()) return p;
    }
    return nullptr;
}
template <class T>
T* find_parser_mut(SimulatorRegistry& registry) {
    for (auto& e : registry.entries_mut()) {
        if (T* p = e.parsers.protocol->as_mut<T>()) return p;
        if (T* p = e.parsers.agent->as_mut<T>()) return p;
    }
    return nullptr;
}

// Extends, with the same token texts, the whitelist of the first AgentAnyProtocolFieldParser
// and then of the first CommonFieldParser among the entries (protocol-level parser tested
// before agent-level, entries in order). Missing parsers: "AgentAnyProtocolFieldParser cannot
// be missing, big bug happened" / "CommonFieldParser cannot be missing, big bug happened".
Result<void, FieldError> set_common_whitelist(SimulatorRegistry& registry, std::span<const std::string> tokens);

}  // namespace orv::fields
