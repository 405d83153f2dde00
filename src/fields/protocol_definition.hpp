// Protocol definitions: the metrics a protocol offers, declared as data, turned into the two
// configurable parsers of the protocol (protocol level and agent level).
//
// The definition as read (`ProtocolParserConfigUnchecked`) becomes a checked definition
// (`ProtocolParserConfig`) once no symbol repeats within `protocol_metrics` nor within
// `agent_metrics`. The document readers (YAML, JSON) read the unchecked record and apply the
// check.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/arc_str.hpp"
#include "base/eth_address.hpp"
#include "base/identifier.hpp"
#include "base/result.hpp"
#include "fields/config_parser.hpp"
#include "fields/errors.hpp"
#include "serde/value.hpp"

namespace orv::fields {

// A component kind; the only one is written "Whitelist<Token>".
enum class ConfigFieldComponentType : std::uint8_t { TokenWhitelist = 0 };
inline constexpr std::string_view kTokenWhitelistComponentText = "Whitelist<Token>";

struct ProtocolParserFieldParameterConfig {
    SimpleIdentifier name;
    ConfigFieldParameterType type = ConfigFieldParameterType::Token;
    bool optional_name = false;  // the option may also be given by position
};

struct ProtocolParserFieldConfig {
    std::optional<ArcStr> name;
    std::optional<ArcStr> doc;
    SimpleIdentifier symbol;
    std::vector<ProtocolParserFieldParameterConfig> parameters;
};

struct ProtocolParserConfigUnchecked {
    ArcStr name;
    std::optional<IdentifierOrAddr> singleton;
    std::vector<ConfigFieldComponentType> components;
    std::vector<ProtocolParserFieldConfig> protocol_metrics;
    std::vector<ProtocolParserFieldConfig> agent_metrics;
};

// A checked definition; only check_protocol_definition makes one.
class ProtocolParserConfig {
public:
    const ProtocolParserConfigUnchecked& definition() const { return d_; }
    const ArcStr& name() const { return d_.name; }
    const std::optional<IdentifierOrAddr>& singleton() const { return d_.singleton; }

private:
    friend Result<ProtocolParserConfig, DuplicateMetricSymbol> check_protocol_definition(
        ProtocolParserConfigUnchecked d);
    explicit ProtocolParserConfig(ProtocolParserConfigUnchecked d) : d_(std::move(d)) {}
    ProtocolParserConfigUnchecked d_;
};

// The protocol metrics' symbols are checked among themselves first, then the agent metrics'
// (with a fresh set); the first repeat is reported.
Result<ProtocolParserConfig, DuplicateMetricSymbol> check_protocol_definition(ProtocolParserConfigUnchecked d);

// The singleton's text, the only key the protocol may be registered under; nothing without one.
std::optional<std::string> protocol_definition_key(const ProtocolParserConfig& d);

struct ProtocolParsers {
    ConfigFieldParser protocol;
    ConfigFieldParser agent;
};

// Builds the protocol-level and agent-level parsers. Components are paired with the arguments in
// order, up to the shorter list; a whitelist component's argument must be a JSON array of token
// symbol texts, else "Expected Token array" with the reading error as its cause.
Result<ProtocolParsers, FieldError> build_protocol_parsers(const ProtocolParserConfig& d,
                                                           std::vector<serde::Value> arguments);

}  // namespace orv::fields
