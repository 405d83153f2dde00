// Aggregation fields read from their texts: "<protocol>.<metric>(:{<options>})?" read by the
// protocol's protocol-level parser, "*.<protocol>.<metric>(:{<options>})?" by its agent-level
// parser (that field of every agent), and mappings "<left> -> <right>". Observables describe
// their aggregation targets and outputs with these.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "fields/field.hpp"
#include "fields/registry.hpp"
#include "sim/errors/context_error.hpp"
#include "sim/observe/description.hpp"

namespace orv::fields {

using AggregationField = sim::AggregationField<DynField>;
using AggregationMapping = std::pair<AggregationField, AggregationField>;
using ResolvedObservableDescription = sim::ObservableDescription<DynField>;

// One field per text, in order; the first failing text is the error:
//  - a text that does not parse: "<text> is not a valid aggregation field, should be
//    (*.)?<protocol>.<metric>(:{<options>})?" caused by the syntax error;
//  - an unknown protocol: "Unknown protocol <name>"; a metric its parser refuses: the parser's error;
//  - another shape: "<identifier> is not a valid aggregation field: should be (*.)?<protocol>.<metric>(:{<options>})?".
Result<std::vector<AggregationField>, sim::ContextError> read_aggregation_fields(const std::vector<std::string>& texts,
                                                                                const SimulatorRegistry& registry);
Result<AggregationField, sim::ContextError> read_aggregation_field(std::string_view text,
                                                                  const SimulatorRegistry& registry);
// "<left> -> <right>"; a text that does not parse as such: "<text> is not a valid aggregation
// field mapping, should be (*.)?<protocol>.<metric>(:{<options>})? -> (*.)?<protocol>.<metric>(:{<options>})?"
// caused by the syntax error; then both sides resolved as above.
Result<AggregationMapping, sim::ContextError> read_aggregation_mapping(std::string_view text,
                                                                       const SimulatorRegistry& registry);

// A whole description from its texts: protocol ids (identifier or address), then targets, then
// outputs, the first failure being the error.
Result<ResolvedObservableDescription, sim::ContextError> observable_description_from_texts(
    const std::vector<std::string>& protocol_ids, const std::vector<std::string>& aggregation_targets,
    const std::vector<std::string>& aggregation_outputs, const SimulatorRegistry& registry);

}  // namespace orv::fields
