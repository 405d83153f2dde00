/*
 * Turns the texts of aggregation fields and field mappings into fields resolved against the
 * simulator registry. Each text is first parsed into a composed identifier, or a pair of them for
 * a mapping. Then resolve finds the protocol's registry entry and hands the metric to that entry's
 * agent or protocol field parser. Failures become ContextErrors that keep the parser's chain of
 * causes. observable_description_from_texts combines the protocol ids, the aggregation targets and
 * the aggregation outputs into one description.
 */
#include "fields/aggregation_fields.hpp"

namespace orv::fields {

namespace {

// Used only in error messages; the parsing itself is done by the composed identifier parsers.
constexpr std::string_view kFieldPattern = "(*.)?<protocol>.<metric>(:{<options>})?";

// The field error with its chain of causes, as the core's general error.
sim::ContextError context_of(const FieldError& e) {
    // The recursion follows cause() until it is null, so each link of the chain becomes one nested
    // ContextError, outermost first.
    if (const FieldError* c = e.cause()) return sim::ContextError(e.to_string(), context_of(*c));
    return sim::ContextError(e.to_string());
}

Result<AggregationField, sim::ContextError> resolve(const ComposedIdentifier& id, const SimulatorRegistry& registry) {
    const auto& c = id.components;
    // Three components count as an agent field only when the first is "*". For example "*.p.m"
    // gives protocol p and metric m, read by the agent parser, while "p.m" uses the protocol
    // parser. Any other count, or three components without "*", is refused.
    const bool agent = c.size() == 3 && c[0] == "*";
    if (c.size() != 2 && !agent) {
        return Unexpected(sim::ContextError(id.to_string() + " is not a valid aggregation field: should be " +
                                            std::string(kFieldPattern)));
    }
    const std::string_view protocol = agent ? c[1] : c[0];
    const std::string_view metric = agent ? c[2] : c[1];
    const SimulatorRegistry::Entry* entry = registry.find_protocol(protocol);
    if (!entry) return Unexpected(sim::ContextError(RegistryError::unknown_protocol(protocol).to_string()));
    // Both parser pointers are dereferenced without a check, so the entry is expected to hold both
    // an agent and a protocol parser.
    const FieldParser& parser = agent ? *entry->parsers.agent : *entry->parsers.protocol;
    auto field = parser.parse(metric, id);
    if (!field) return Unexpected(context_of(field.error()));
    // The entry's name is stored, not the component text as written.
    return AggregationField{entry->name, std::move(field).value(), agent};
}

}  // namespace

Result<AggregationField, sim::ContextError> read_aggregation_field(std::string_view text,
                                                                  const SimulatorRegistry& registry) {
    auto id = parse_composed_identifier_pattern(text);
    if (!id) {
        // The identifier parser's error is kept as the cause, under a message naming the expected
        // pattern.
        return Unexpected(sim::ContextError(std::string(text) + " is not a valid aggregation field, should be " +
                                                std::string(kFieldPattern),
                                            sim::ContextError(id.error().to_string())));
    }
    return resolve(*id, registry);
}

Result<std::vector<AggregationField>, sim::ContextError> read_aggregation_fields(const std::vector<std::string>& texts,
                                                                                const SimulatorRegistry& registry) {
    std::vector<AggregationField> out;
    out.reserve(texts.size());
    // The first text that fails ends the loop and its error is returned, so no partial list comes
    // back.
    for (const auto& t : texts) out.push_back(ORV_TRY(read_aggregation_field(t, registry)));
    return out;
}

Result<AggregationMapping, sim::ContextError> read_aggregation_mapping(std::string_view text,
                                                                       const SimulatorRegistry& registry) {
    auto ids = parse_composed_identifier_mapping(text);
    if (!ids) {
        return Unexpected(sim::ContextError(std::string(text) + " is not a valid aggregation field mapping, should be " +
                                                std::string(kFieldPattern) + " -> " + std::string(kFieldPattern),
                                            sim::ContextError(ids.error().to_string())));
    }
    // The left side is resolved first, so when both sides are wrong only the left error is
    // reported.
    auto left = resolve(ids->first, registry);
    if (!left) return Unexpected(std::move(left).error());
    auto right = resolve(ids->second, registry);
    if (!right) return Unexpected(std::move(right).error());
    return AggregationMapping(std::move(*left), std::move(*right));
}

Result<ResolvedObservableDescription, sim::ContextError> observable_description_from_texts(
    const std::vector<std::string>& protocol_ids, const std::vector<std::string>& aggregation_targets,
    const std::vector<std::string>& aggregation_outputs, const SimulatorRegistry& registry) {
    ResolvedObservableDescription d;
    for (const auto& text : protocol_ids) {
        // Protocol ids are read as identifiers or addresses without the registry; only targets and
        // outputs are resolved against it.
        auto id = IdentifierOrAddr::from_str(text);
        if (!id) return Unexpected(sim::ContextError(id.error().to_string()));
        d.protocol_ids.push_back(std::move(*id));
    }
    d.aggregation_targets = ORV_TRY(read_aggregation_fields(aggregation_targets, registry));
    // Each output is a mapping text, and both of its sides are resolved.
    for (const auto& text : aggregation_outputs) d.aggregation_outputs.push_back(ORV_TRY(read_aggregation_mapping(text, registry)));
    return d;
}

}  // namespace orv::fields
