// The parts a simulation is made of, as the run loop and the assembly see them: observables
// (protocols and generators that report metric values), observable consumers (generators that
// ask for metric values before they act), transaction generators, the sources that make
// generators while a simulation is assembled, and protocol factories.
//
// Metric fields, field objects and the metric language's parameters sit above the core, so the
// interfaces are generic over a type bundle M that names them:
//   M::Field             the resolved metric field (fields::SimulationField)
//   M::FieldObject       the registry's shared field object (fields::DynField)
//   M::Parameters        the metric parameters while a simulation is assembled (lang::Parameters)
//   M::SealedParameters  the frozen parameters of a run (lang::SealedParameters)
// The language layer names the bundle of the real simulator (lang/simulation_types.hpp); the
// core's tests use a small one of their own.
//
// Every operation that can fail returns its error as a value; a Python implementation reports a
// Python exception the same way, its traceback in the error's text.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/arc_str.hpp"
#include "base/result.hpp"
#include "base/validation.hpp"
#include "serde/value.hpp"
#include "serde/writer.hpp"
#include "sim/agents/schedule.hpp"
#include "sim/clock/simulation_time.hpp"
#include "sim/errors/context_error.hpp"
#include "sim/observe/description.hpp"
#include "sim/observe/observable_base.hpp"
#include "sim/observe/observations.hpp"
#include "sim/shared_state/builder_state.hpp"
#include "sim/shared_state/protocol.hpp"
#include "sim/shared_state/shared_state.hpp"

namespace orv::sim {

// An object that reports metric values. Protocols offer it through Protocol::observable(),
// generators through TxGenerator::observable().
template <class M>
class Observable : public ObservableBase {
public:
    using Field = typename M::Field;
    using Description = ObservableDescription<typename M::FieldObject>;

    // While the simulation is assembled, before the parameters are sealed: make the observable's
    // protocol names, agents and tokens known to the field registry.
    virtual Result<void, ContextError> register_parameters(typename M::Parameters& parameters) const = 0;
    // Once the parameters are sealed (called twice by the assembly: for the observable mapping,
    // then for the aggregation table).
    virtual Result<Description, ContextError> describe(const typename M::SealedParameters& parameters) const = 0;
    // The values at the clock's block, the state as it stands. `fields` null: every metric of the
    // observable; otherwise the requested fields of one protocol name (the observable answers
    // those it knows and may add values it computed on the way). The clock's block is the block
    // whose state is observed.
    virtual Result<Observations<Field>, ContextError> observe(const FieldSet<Field>* fields,
                                                              const SimulationClock& clock,
                                                              const RefSharedState& state,
                                                              const typename M::SealedParameters& parameters) const = 0;
};

// The observable view of a protocol, if it has one of this bundle.
template <class M>
const Observable<M>* observable_of(const Protocol& protocol) {
    return dynamic_cast<const Observable<M>*>(protocol.observable());
}

// What a consumer needs at a block, and the next block at which it needs something (none:
// nothing more).
template <class F>
struct RequiredMetrics {
    std::vector<F> fields;
    std::optional<std::uint64_t> next_block;
};

// A generator that needs metric values before it acts.
template <class M>
class ObservableConsumer {
public:
    using Field = typename M::Field;
    virtual ~ObservableConsumer() = default;

    // Once, after the parameters are sealed (agents initialise their conditions here).
    virtual Result<void, ContextError> initialize(const typename M::SealedParameters& parameters) = 0;
    // The fields it needs at the clock's block. A next block at or before the clock's block is
    // taken by the run loop as the following block.
    virtual Result<RequiredMetrics<Field>, ContextError> required_observables(
        const typename M::SealedParameters& parameters, const SimulationClock& clock) const = 0;
};

// The requests of one block and the next block at which the generator has something to do
// (none: nothing more).
using GeneratorStep = AgentStep;

template <class M>
class TxGenerator {
public:
    using Field = typename M::Field;
    virtual ~TxGenerator() = default;

    // A copy of all of the generator's state (a Python generator's copy shares its object).
    virtual std::unique_ptr<TxGenerator> clone() const = 0;
    // Its registered name in the "TxGenerator" family ("CoreObservables", "TxGeneratorBinding").
    virtual std::string_view type_name() const = 0;
    virtual std::string debug() const = 0;
    virtual Result<ArcStr, ContextError> id() const = 0;
    // The generator's own stored form (the value under its type name in a snapshot). A type
    // without one refuses, so that nothing is written that could not be read back.
    virtual serde::Status write_content(serde::Writer&) const {
        return serde::custom("generator " + std::string(type_name()) + " has no stored form");
    }

    // The requests of the clock's block. `metrics` holds the values observed at the block before
    // (the state before any of this block's requests ran).
    virtual Result<GeneratorStep, ContextError> next(const SimulationClock& clock, const ObserverOutputs<Field>& metrics,
                                                     SharedState& state,
                                                     const typename M::SealedParameters& parameters) = 0;

    virtual const Observable<M>* observable() const { return nullptr; }
    virtual ObservableConsumer<M>* consumer() { return nullptr; }
    const ObservableConsumer<M>* consumer() const { return const_cast<TxGenerator*>(this)->consumer(); }
};

template <class M>
using BoxedGenerator = std::unique_ptr<TxGenerator<M>>;

// Makes generators while a simulation is assembled (the agents of the configuration, the
// generators a protocol factory asks for).
template <class M>
class GeneratorSource {
public:
    virtual ~GeneratorSource() = default;
    virtual Result<std::vector<BoxedGenerator<M>>, ContextError> generators(const SimulationTime& time,
                                                                            BuilderSharedState& state) = 0;
};

template <class M>
using BoxedGeneratorSource = std::unique_ptr<GeneratorSource<M>>;

// What a factory builds for one protocol section of a configuration, and what the user should
// hear about the section (keys or settings it reads past), at paths inside the section.
template <class M>
struct FactoryBuild {
    std::vector<BoxedProtocol> protocols;
    std::vector<BoxedGeneratorSource<M>> generator_sources;
    ValidationReport notes;
};

// Builds the protocols of one kind from the configuration (the kind is the factory's id, the key
// of its section under `protocols_to_simulate` or `protocols_to_replay`).
template <class M>
class ProtocolFactory {
public:
    virtual ~ProtocolFactory() = default;

    virtual Result<ArcStr, ContextError> id() const = 0;
    virtual std::string debug() const = 0;
    // The JSON schemas of its section in a simulation, in a backtest, and of the common section.
    virtual Result<serde::Value, ContextError> simulation_schema() const = 0;
    virtual Result<serde::Value, ContextError> backtest_schema() const = 0;
    virtual Result<serde::Value, ContextError> common_schema() const = 0;
    // `common` is the configuration's common section and `section` the factory's own section,
    // both as JSON values; `backtest` tells which environment the section came from.
    virtual Result<FactoryBuild<M>, ContextError> build(const SimulationTime& time, BuilderSharedState& state,
                                                        const serde::Value& common, bool backtest,
                                                        const serde::Value& section) const = 0;
};

template <class M>
using SharedProtocolFactory = std::shared_ptr<const ProtocolFactory<M>>;

}  // namespace orv::sim
