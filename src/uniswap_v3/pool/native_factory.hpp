// The built-in Uniswap v3 protocol factory as the simulator assembles it: the factory of
// uniswap_v3/pool/factory.hpp behind the simulator's protocol-factory interface.
#pragma once

#include <memory>

#include "lang/simulation_types.hpp"
#include "uniswap_v3/pool/factory.hpp"

namespace orv::univ3 {

class NativeUniswapV3Factory final : public lang::ProtocolFactory {
public:
    Result<ArcStr, sim::ContextError> id() const override { return factory_.id(); }
    std::string debug() const override { return factory_.debug(); }
    Result<serde::Value, sim::ContextError> simulation_schema() const override { return factory_.simulation_schema(); }
    Result<serde::Value, sim::ContextError> backtest_schema() const override { return factory_.backtest_schema(); }
    Result<serde::Value, sim::ContextError> common_schema() const override { return factory_.common_schema(); }
    // The pools of the section. Custom pools are priced by a spot oracle built from the
    // simulation's spot section. Each pool of a backtest also gets the generator that replays its
    // recorded calls (built here, its first chunk fetched, and handed over by a generator source).
    Result<lang::FactoryBuild, sim::ContextError> build(const sim::SimulationTime& time, sim::BuilderSharedState& state,
                                                        const serde::Value& common, bool backtest,
                                                        const serde::Value& section) const override;

private:
    UniswapV3Factory factory_;
};

// The pool error with its context lines, as the core's general error (outermost first).
sim::ContextError context_error(const Error& e);

}  // namespace orv::univ3
