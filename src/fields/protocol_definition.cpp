/*
 * Checks protocol definitions for repeated metric symbols. It then turns a checked definition plus
 * per-component arguments into the protocol-level and agent-level config parsers. Each argument
 * becomes a whitelist component once. The protocol parser gets a copy of the component list and
 * the agent parser takes over the original, so both hold the same whitelists. Metric declarations
 * are built separately for each parser from its own metric list.
 */
#include "fields/protocol_definition.hpp"

#include <unordered_set>

#include "serde/base_types.hpp"
#include "serde/value_reader.hpp"

namespace orv::fields {

namespace {

std::optional<DuplicateMetricSymbol> first_repeat(const std::vector<ProtocolParserFieldConfig>& metrics) {
    // Holds views into the symbols of metrics, so it must not outlive metrics.
    std::unordered_set<std::string_view> seen;
    for (const auto& m : metrics)
        if (!seen.insert(m.symbol.as_str()).second) return DuplicateMetricSymbol{m.symbol.arc()};
    return std::nullopt;
}

// Declarations keep the metrics' order, and options keep the order of each metric's parameters.
std::vector<ConfigFieldParser::FieldDecl> declarations(const std::vector<ProtocolParserFieldConfig>& metrics) {
    std::vector<ConfigFieldParser::FieldDecl> out;
    out.reserve(metrics.size());
    for (const auto& m : metrics) {
        std::vector<ConfigFieldParserOption> options;
        options.reserve(m.parameters.size());
        for (const auto& p : m.parameters) options.push_back(ConfigFieldParserOption{p.type, p.name, p.optional_name});
        out.push_back({m.symbol, std::move(options)});
    }
    return out;
}

Result<ConfigFieldComponent, FieldError> whitelist_component(const serde::Value& argument) {
    // The reading error is turned into text and becomes the value_parse cause.
    auto symbols = serde::from_value<std::vector<TokenSymbol>>(argument);
    if (!symbols)
        return FieldError::with_cause(FieldError::Kind::Message, "Expected Token array",
                                      FieldError::value_parse(symbols.error().to_string()));
    // The whitelist may refuse the symbols; its own error becomes the cause.
    auto whitelist = Whitelist::from_symbols(*symbols);
    if (!whitelist)
        return FieldError::with_cause(FieldError::Kind::Message, "Expected Token array", std::move(whitelist).error());
    return ConfigFieldComponent{std::move(whitelist).value()};
}

}  // namespace

Result<ProtocolParserConfig, DuplicateMetricSymbol> check_protocol_definition(ProtocolParserConfigUnchecked d) {
    // Protocol metrics are checked first, so their repeat is reported even when agent metrics also
    // repeat.
    if (auto e = first_repeat(d.protocol_metrics)) return std::move(*e);
    if (auto e = first_repeat(d.agent_metrics)) return std::move(*e);
    return ProtocolParserConfig(std::move(d));
}

std::optional<std::string> protocol_definition_key(const ProtocolParserConfig& d) {
    // Without a singleton there is no key.
    if (!d.singleton()) return std::nullopt;
    return d.singleton()->to_string();
}

Result<ProtocolParsers, FieldError> build_protocol_parsers(const ProtocolParserConfig& d,
                                                           std::vector<serde::Value> arguments) {
    const auto& def = d.definition();
    std::vector<ConfigFieldComponent> components;
    // Pairs up to the shorter list: 2 components and 3 arguments give 2, and 2 components with 1
    // argument give 1. Every argument is read as a whitelist, whatever its component kind.
    const std::size_t n = std::min(def.components.size(), arguments.size());
    components.reserve(n);
    // Components without an argument are left out; surplus arguments are ignored.
    for (std::size_t i = 0; i < n; ++i) components.push_back(ORV_TRY(whitelist_component(arguments[i])));
    // A braced initializer is evaluated left to right, so the copy for the protocol parser happens
    // before the move into the agent parser.
    ProtocolParsers out{ConfigFieldParser(components, declarations(def.protocol_metrics)),
                        ConfigFieldParser(std::move(components), declarations(def.agent_metrics))};
    return out;
}

}  // namespace orv::fields
