// What an observable says of itself once the parameters are sealed: the protocol ids its metrics
// belong to, the fields it owns that aggregations may sum into, and which of its metrics flow
// into which aggregation targets. Every text has already been resolved against the field
// registry; D is the registry's shared field object (DynField), which sits above the core.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "base/eth_address.hpp"
#include "sim/errors/debug.hpp"

namespace orv::sim {

// A protocol's field as an aggregation side. With `every_agent` the field was read by the
// protocol's agent-level parser ("*.<protocol>.<metric>") and stands for that field of every
// agent of the registry; otherwise it was read by the protocol-level parser.
template <class D>
struct AggregationField {
    IdentifierOrAddr protocol;
    D field;
    bool every_agent = false;

    // AggregationField { agent: true, protocol: Identifier(..), field: DynField(..) } (the flag
    // prints under its stored name, `agent`)
    std::string debug() const {
        return debug_record("AggregationField", {{"agent", every_agent ? "true" : "false"},
                                                 {"protocol", protocol.debug()},
                                                 {"field", field.debug()}});
    }
    friend bool operator==(const AggregationField&, const AggregationField&) = default;
};

template <class D>
struct ObservableDescription {
    std::vector<IdentifierOrAddr> protocol_ids;
    std::vector<AggregationField<D>> aggregation_targets;
    // (left, right): the left side's fields are summed into the right side's targets.
    std::vector<std::pair<AggregationField<D>, AggregationField<D>>> aggregation_outputs;

    // ObservableDescription { protocol_ids: [..], aggregation_targets: [AggregationTargetInfo {
    // field: .., op: Sum }], aggregation_outputs: [AggregationOutputInfo { from: .., to: .. }] }
    std::string debug() const {
        std::vector<std::string> ids, targets, outputs;
        for (const auto& p : protocol_ids) ids.push_back(p.debug());
        for (const auto& t : aggregation_targets)
            targets.push_back(debug_record("AggregationTargetInfo", {{"field", t.debug()}, {"op", "Sum"}}));
        for (const auto& [l, r] : aggregation_outputs)
            outputs.push_back(debug_record("AggregationOutputInfo", {{"from", l.debug()}, {"to", r.debug()}}));
        return debug_record("ObservableDescription", {{"protocol_ids", debug_list(ids)},
                                                      {"aggregation_targets", debug_list(targets)},
                                                      {"aggregation_outputs", debug_list(outputs)}});
    }
    friend bool operator==(const ObservableDescription&, const ObservableDescription&) = default;
};

}  // namespace orv::sim
