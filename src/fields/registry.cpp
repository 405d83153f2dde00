/*
 * Resolves metric references against registered parsers and writes resolved fields back as text.
 * It also formats the registry's error types and deep-copies parser pairs. Protocol entries live
 * in entries_ in insertion order, and index_ maps each name to its position, so the two must
 * always be updated together. agents_ is a vector kept sorted, so lookups use binary search.
 * resolve chooses the base, protocol-level or agent-level parser by component count, to_text
 * reverses it, and set_common_whitelist finds the parsers it edits by their concrete type.
 */
#include "fields/registry.hpp"

#include <algorithm>

#include "fields/builtin_parsers.hpp"

namespace orv::fields {

// ---- errors ----------------------------------------------------------------------------------

RegistryError RegistryError::unknown_protocol(std::string_view component) {
    return RegistryError(Kind::UnknownProtocol, std::string(component));
}
RegistryError RegistryError::unknown_agent(std::string_view component) {
    return RegistryError(Kind::UnknownAgent, std::string(component));
}
RegistryError RegistryError::parse_error(FieldError e) {
    // A ParseError keeps no text; its cause lives in a shared_ptr, so copies of the error share
    // one FieldError.
    RegistryError out(Kind::ParseError, {});
    out.parse_error_ = std::make_shared<const FieldError>(std::move(e));
    return out;
}
RegistryError RegistryError::invalid_identifier(std::string text) {
    return RegistryError(Kind::InvalidIdentifier, std::move(text));
}

std::string RegistryError::to_string() const {
    switch (kind_) {
        case Kind::UnknownProtocol: return "Unknown protocol " + text_;
        case Kind::UnknownAgent: return "Unknown agent " + text_;
        // Dereferences the cause without a test; the parse_error factory is the only one that sets
        // this kind, and it also sets the cause.
        case Kind::ParseError: return "Error parsing field: " + parse_error_->to_string();
        case Kind::InvalidIdentifier: return "Invalid identifier " + text_;
    }
    // Reached only when kind_ holds a value outside the four enumerators.
    return {};
}

std::string RegistryError::debug() const {
    // Wraps the escaped text in double quotes, so "a" prints as UnknownProtocol("a").
    auto quoted = [](const std::string& s) {
        std::string out(1, '"');
        out += debug_escape(s);
        out += '"';
        return out;
    };
    switch (kind_) {
        case Kind::UnknownProtocol: return "UnknownProtocol(" + quoted(text_) + ")";
        case Kind::UnknownAgent: return "UnknownAgent(" + quoted(text_) + ")";
        case Kind::ParseError: return "ParseError(" + parse_error_->debug() + ")";
        case Kind::InvalidIdentifier: return "InvalidIdentifier(" + quoted(text_) + ")";
    }
    return {};
}

std::string AddressBookError::to_string() const {
    // Any kind other than AgentAlreadyExists prints as a protocol duplicate.
    return (kind == Kind::AgentAlreadyExists ? "Agent already exists " : "Protocol already exists ") + name;
}

std::string AddressBookError::debug() const {
    return (kind == Kind::AgentAlreadyExists ? "AgentAlreadyExists(" : "ProtocolAlreadyExists(") + name + ")";
}

std::string RegistryInsertError::to_string() const {
    // Forwards to the held alternative, so the inner error's text is shown unchanged.
    return std::visit([](const auto& e) { return e.to_string(); }, v_);
}

// ---- entries ---------------------------------------------------------------------------------

ProtocolRegistryEntry::ProtocolRegistryEntry(const ProtocolRegistryEntry& o)
    : agent(o.agent ? o.agent->clone() : nullptr), protocol(o.protocol ? o.protocol->clone() : nullptr) {}

// Builds a deep copy first and then move-assigns it. If a clone throws, *this is left as it was.
ProtocolRegistryEntry& ProtocolRegistryEntry::operator=(const ProtocolRegistryEntry& o) {
    if (this != &o) *this = ProtocolRegistryEntry(o);
    return *this;
}

std::string ProtocolRegistryEntry::debug() const {
    return "ProtocolRegistryEntry { agent: " + agent->debug() + ", protocol: " + protocol->debug() + " }";
}

// ---- registry --------------------------------------------------------------------------------

SimulatorRegistry::SimulatorRegistry(std::unique_ptr<FieldParser> base_parser) : base_(std::move(base_parser)) {}

// The base parser is cloned, and entries_ is copied through ProtocolRegistryEntry's cloning copy
// constructor. index_ can be copied as is, because it holds positions and entries_ keeps the same
// order.
SimulatorRegistry::SimulatorRegistry(const SimulatorRegistry& o)
    : base_(o.base_->clone()), agents_(o.agents_), entries_(o.entries_), index_(o.index_) {}

SimulatorRegistry& SimulatorRegistry::operator=(const SimulatorRegistry& o) {
    if (this != &o) *this = SimulatorRegistry(o);
    return *this;
}

SimulatorRegistry SimulatorRegistry::with_defaults() {
    // Each default entry is added through add_protocol, so index_ and entries_ are filled exactly
    // as for user entries.
    SimulatorRegistry r(std::make_unique<GlobalFieldParser>());
    // Fixed, distinct names: these insertions cannot fail.
    (void)r.add_protocol("all", std::make_unique<EmptyFieldParser>(), std::make_unique<AgentAnyProtocolFieldParser>());
    (void)r.add_protocol("variables", std::make_unique<EmptyFieldParser>(), std::make_unique<AgentVariableParser>());
    (void)r.add_protocol("common", std::make_unique<CommonFieldParser>(), std::make_unique<EmptyFieldParser>());
    return r;
}

bool SimulatorRegistry::has_agent(std::string_view name) const {
    // Correct only while agents_ stays sorted by IdentifierLess; add_agent keeps that by inserting
    // at the lower_bound position.
    return std::binary_search(agents_.begin(), agents_.end(), name, IdentifierLess{});
}

const SimulatorRegistry::Entry* SimulatorRegistry::find_protocol(const IdentifierOrAddr& name) const {
    // The returned pointer points into entries_, so a later add_protocol may reallocate the vector
    // and leave the pointer dangling.
    auto it = index_.find(name);
    return it == index_.end() ? nullptr : &entries_[it->second];
}

const SimulatorRegistry::Entry* SimulatorRegistry::find_protocol(std::string_view text) const {
    // Text that is neither an identifier nor an address counts as "not found" rather than as an
    // error.
    auto key = IdentifierOrAddr::from_str(text);
    if (!key) return nullptr;
    return find_protocol(*key);
}

Result<void, RegistryInsertError> SimulatorRegistry::add_protocol(std::string_view name,
                                                                  std::unique_ptr<FieldParser> protocol,
                                                                  std::unique_ptr<FieldParser> agent) {
    // An invalid name is rejected before any lookup, and its parse error is returned as a
    // RegistryInsertError.
    auto key = IdentifierOrAddr::from_str(name);
    if (!key) return RegistryInsertError(std::move(key).error());
    if (index_.contains(*key))
        return RegistryInsertError(AddressBookError{AddressBookError::Kind::ProtocolAlreadyExists, std::string(name)});
    // The position is taken before push_back. For example, the first entry added after the three
    // defaults gets position 3.
    index_.emplace(*key, entries_.size());
    // ProtocolRegistryEntry takes the agent parser first, hence the swapped argument order
    // relative to this function's parameters.
    entries_.push_back(Entry{std::move(key).value(), ProtocolRegistryEntry(std::move(agent), std::move(protocol))});
    return {};
}

Result<void, RegistryInsertError> SimulatorRegistry::add_agent(std::string_view name) {
    // Agents must be simple identifiers; an address is refused here with the identifier's
    // validation report.
    auto id = SimpleIdentifier::create(name);
    if (!id) return RegistryInsertError(std::move(id).error());
    // lower_bound gives the spot that keeps the order, and equal text there means a duplicate.
    // Adding "bob" to [alice, carol] inserts between them.
    auto it = std::lower_bound(agents_.begin(), agents_.end(), name, IdentifierLess{});
    if (it != agents_.end() && it->as_str() == name)
        return RegistryInsertError(AddressBookError{AddressBookError::Kind::AgentAlreadyExists, std::string(name)});
    agents_.insert(it, std::move(id).value());
    return {};
}

Result<SimulationField, RegistryError> SimulatorRegistry::resolve(const ComposedIdentifier& id) const {
    const auto& c = id.components;
    // For example, "uniswap.volume" has two components and "bob.uniswap.volume" has three.
    switch (c.size()) {
        case 1: {
            // The parser also receives the whole identifier, along with the component it parses.
            auto f = base_->parse(c[0], id);
            if (!f) return RegistryError::parse_error(std::move(f).error());
            return SimulationField(BaseField{std::move(f).value()});
        }
        case 2: {
            const Entry* e = find_protocol(c[0]);
            if (!e) return RegistryError::unknown_protocol(c[0]);
            auto f = e->parsers.protocol->parse(c[1], id);
            if (!f) return RegistryError::parse_error(std::move(f).error());
            return SimulationField(ProtocolField{std::move(f).value(), e->name});
        }
        case 3: {
            // The agent is checked before the protocol.
            auto agent = std::lower_bound(agents_.begin(), agents_.end(), c[0], IdentifierLess{});
            if (agent == agents_.end() || agent->as_str() != c[0]) return RegistryError::unknown_agent(c[0]);
            const Entry* e = find_protocol(c[1]);
            if (!e) return RegistryError::unknown_protocol(c[1]);
            auto f = e->parsers.agent->parse(c[2], id);
            if (!f) return RegistryError::parse_error(std::move(f).error());
            // Stores the registered entry's name and agent, not the components' text, so the field
            // carries the spelling the registry holds.
            return SimulationField(AgentProtocolField{std::move(f).value(), e->name, *agent});
        }
        // Zero components or more than three; the error holds the text of the whole identifier.
        default: return RegistryError::invalid_identifier(id.to_string());
    }
}

Result<std::string, FieldError> SimulatorRegistry::to_text(const SimulationField& field) const {
    // A field that holds no value is refused before any lookup.
    if (!field.field().has_value()) return FieldError::write_error("A metric field without field cannot be written");
    const IdentifierOrAddr* protocol = field.protocol();
    // A BaseField is written by the base parser alone, with no prefix.
    if (!protocol) return base_->to_string(field.field().get());
    const Entry* e = find_protocol(*protocol);
    // The field names a protocol that this registry does not hold, for example one resolved
    // against a different registry.
    if (!e) return FieldError::write_error("Unknown protocol " + protocol->to_string());
    std::string out;
    if (const SimpleIdentifier* agent = field.agent()) {
        out += agent->as_str();
        out += '.';
    }
    // The registered spelling of the protocol's name.
    out += e->name.as_str();
    out += '.';
    // Mirrors resolve: a field that carries an agent came from the agent-level parser, so the same
    // side writes it back.
    const FieldParser& parser = field.agent() ? *e->parsers.agent : *e->parsers.protocol;
    // The parser appends to out after the "protocol." prefix; its error is returned as is.
    ORV_TRY_VOID(parser.write(field.field().get(), out));
    return out;
}

std::string SimulatorRegistry::debug() const {
    // Agents print in sorted order and parsers in insertion order.
    std::string out = "SimulatorRegistry { base_parser: " + base_->debug() + ", agents: {";
    for (std::size_t i = 0; i < agents_.size(); ++i) {
        if (i) out += ", ";
        out += agents_[i].debug();
    }
    out += "}, parsers: {";
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        if (i) out += ", ";
        out += entries_[i].name.debug();
        out += ": ";
        out += entries_[i].parsers.debug();
    }
    out += "} }";
    return out;
}

Result<void, FieldError> set_common_whitelist(SimulatorRegistry& registry, std::span<const std::string> tokens) {
    // With the defaults, this finds the agent-level parser of "all".
    auto* any = find_parser_mut<AgentAnyProtocolFieldParser>(registry);
    if (!any) return FieldError::message("AgentAnyProtocolFieldParser cannot be missing, big bug happened");
    // A failure here returns before the CommonFieldParser's whitelist is touched.
    ORV_TRY_VOID(any->whitelist.extend(tokens));
    auto* common = find_parser_mut<CommonFieldParser>(registry);
    if (!common) return FieldError::message("CommonFieldParser cannot be missing, big bug happened");
    return common->whitelist.extend(tokens);
}

}  // namespace orv::fields
