/*
 * Collects the simulator fields a checked condition reads. The walk records every resolved field
 * read in fields_, adds each aggregation's window to its field, and follows each called custom
 * function's body once. into_vec then makes an instant entry for a field without windows and a
 * timeseries entry otherwise. Global clock fields are left out at every step.
 */
#include "lang/collect.hpp"

#include "fields/builtin_parsers.hpp"
#include "lang/functions.hpp"
#include "lang/walk.hpp"
#include "log/log.hpp"
#include "sim/errors/debug.hpp"
#include "sim/errors/fault.hpp"

namespace orv::lang {

namespace {

// current_time and last_update: base fields whose values the clock gives.
bool is_global(const SimulationField& f) {
    return f.kind() == SimulationField::Kind::BaseField && f.field().as<fields::GlobalField>() != nullptr;
}

const SimulationField& resolved_field(const Identifier& id, const char* where) {
    const SimulationField* f = id.field();
    // Checking replaces every non-local identifier with a field, so reaching this means the
    // condition was not checked.
    if (!f) sim::internal_fault(std::string("Unresolved identifier in ") + where + " of a checked condition");
    return *f;
}

}  // namespace

std::string CollectedField::debug() const {
    if (!window) return sim::debug_tuple("Instant", {field.debug()});
    return sim::debug_tuple("Timeseries", {field.debug(), lang::debug(*window)});
}

Result<void, LangError> CollectSimulatorFields::collect(const BoolExpr& tree) { return walk(tree, *this); }

Result<void, LangError> CollectSimulatorFields::identifier(const Identifier& id) {
    if (id.local()) return {};
    const SimulationField& f = resolved_field(id, "a value read");
    // try_emplace keeps an existing window set, so a field read both directly and in an
    // aggregation stays a timeseries.
    if (!is_global(f)) fields_.try_emplace(f);
    return {};
}

void CollectSimulatorFields::windowed(const Identifier& id, const Window& w) {
    const SimulationField& f = resolved_field(id, "an aggregation");
    if (!is_global(f)) fields_[f].insert(w);
}

Result<void, LangError> CollectSimulatorFields::aggregation(const NumAggregation& a) {
    const Identifier& id = a.metric->identifier();
    if (id.local()) sim::internal_fault("Local variable aggregated in a checked condition");
    ORV_TRY_VOID(identifier(id));
    windowed(id, a.window);
    return {};
}

Result<void, LangError> CollectSimulatorFields::call(const NumCall& c) {
    // Built-in scalar functions read no fields. An unknown custom function is skipped here and
    // left for evaluation.
    if (find_scalar_function(c.function, c.args.size())) return {};
    auto f = params_.get_custom_function(c.function, c.args.size());
    if (!f) return {};
    if (!walked_.insert(*f).second) return {};
    for (const Statement& s : (*f)->statements) ORV_TRY_VOID(walk(s, *this));
    return {};
}

std::vector<CollectedField> CollectSimulatorFields::into_vec() && {
    std::vector<CollectedField> out;
    out.reserve(fields_.size());
    for (auto& [field, windows] : fields_) {
        if (windows.empty()) {
            out.push_back(CollectedField{field, std::nullopt});
            continue;
        }
        // Only the first window in the unordered set's iteration order is kept; which one that is
        // depends on the set.
        if (windows.size() > 1)
            log::event(log::Level::error, "micro_language::collect",
                       "Naive implementation of CollectSimulatorFields::into_vec may need update");
        out.push_back(CollectedField{field, *windows.begin()});
    }
    return out;
}

Result<std::vector<CollectedField>, LangError> collect_condition_fields(const Condition& condition,
                                                                        const SealedParameters& params) {
    // The signature is checked before the walk, so the tree is never read against parameters it
    // was not checked with.
    ORV_TRY_VOID(params.check_signature(condition.parameter_signature));
    CollectSimulatorFields pass(params);
    ORV_TRY_VOID(pass.collect(condition.tree));
    return std::move(pass).into_vec();
}

}  // namespace orv::lang
