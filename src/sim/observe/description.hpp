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

    // AggregationField { protocol: Identifier("pool"), field: DynField(..), every_agent: true }
    std::string debug() const {
        return debug_record("AggregationField", {{"protocol", protocol.debug()},
                                                 {"field", field.debug()},
                                                 {"every_agent", every_agent ? "true" : "false"}});
    }
    friend bool operator==(const AggregationField&, const AggregationField&) = default;
};

template <class D>
struct ObservableDescription {
    std::vector<IdentifierOrAddr> protocol_ids;
    std::vector<AggregationField<D>> aggregation_targets;
    // (left, right): the left side's fields are summed into the right side's targets.
    std::vector<std::pair<AggregationField<D>, AggregationField<D>>> aggregation_outputs;

    // ObservableDescription { protocol_ids: [..], aggregation_targets: [..], aggregation_outputs: [(.., ..)] }
    std::string debug() const {
        std::vector<std::string> ids, targets, outputs;
        for (const auto& p : protocol_ids) ids.push_back(p.debug());
        for (const auto& t : aggregation_targets) targets.push_back(t.debug());
        for (const auto& [l, r] : aggregation_outputs) {
            std::string pair = "(";
            pair += l.debug();
            pair += ", ";
            pair += r.debug();
            pair += ')';
            outputs.push_back(std::move(pair));
        }
        return debug_record("ObservableDescription", {{"protocol_ids", debug_list(ids)},
                                                      {"aggregation_targets", debug_list(targets)},
                                                      {"aggregation_outputs", debug_list(outputs)}});
    }
    friend bool operator==(const ObservableDescription&, const ObservableDescription&) = default;
};

}  // namespace orv::sim
