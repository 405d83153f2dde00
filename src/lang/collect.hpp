// Field collection: which simulator fields a checked condition reads, directly (the latest value
// suffices) or through aggregations over a window (a series is needed), including the fields
// read by the custom functions it calls.
#pragma once

#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/result.hpp"
#include "lang/condition.hpp"
#include "lang/errors.hpp"
#include "lang/parameters.hpp"
#include "lang/tree.hpp"

namespace orv::lang {

// One field of the result: read as an instant value (no window), or as a series over `window`.
struct CollectedField {
    SimulationField field;
    std::optional<Window> window;

    bool is_instant() const { return !window.has_value(); }
    // Instant(..) / Timeseries(.., Window { .. })
    std::string debug() const;
    friend bool operator==(const CollectedField&, const CollectedField&) = default;
};

// The pass state: each field read, with the windows it is aggregated over (none: an instant
// read only). Global time fields are never recorded: their values come from the clock.
class CollectSimulatorFields {
public:
    explicit CollectSimulatorFields(const SealedParameters& params) : params_(params) {}

    Result<void, LangError> collect(const BoolExpr& tree);
    // One entry per field, in no particular order: `Instant` for a field without window, else
    // `Timeseries` with one of its windows. A field aggregated over several windows keeps one
    // and logs "Naive implementation of CollectSimulatorFields::into_vec may need update".
    std::vector<CollectedField> into_vec() &&;

    // Walk callbacks.
    Result<void, LangError> identifier(const Identifier& id);
    Result<void, LangError> call(const NumCall& c);
    Result<void, LangError> aggregation(const NumAggregation& a);

private:
    void windowed(const Identifier& id, const Window& w);

    const SealedParameters& params_;
    std::unordered_map<SimulationField, std::unordered_set<Window>> fields_;
    // Custom functions whose bodies were walked: a body is walked once whatever the number of
    // its call sites, and a function calling itself ends the walk instead of recursing forever.
    std::unordered_set<const CustomFunction*> walked_;
};

// Refuses a condition checked against other parameters ("Invalid parameter signature; parameters
// could be corrupted"), then collects its fields.
Result<std::vector<CollectedField>, LangError> collect_condition_fields(const Condition& condition,
                                                                        const SealedParameters& params);

}  // namespace orv::lang
