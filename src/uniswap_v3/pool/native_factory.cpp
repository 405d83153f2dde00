#include "uniswap_v3/pool/native_factory.hpp"

namespace orv::univ3 {

sim::ContextError context_error(const Error& e) {
    const std::vector<std::string> chain = e.chain();
    if (chain.empty()) return sim::ContextError(e.to_string());
    sim::ContextError out(chain.back());
    for (std::size_t i = chain.size() - 1; i-- > 0;) out = sim::ContextError(chain[i], std::move(out));
    return out;
}

Result<lang::FactoryBuild, sim::ContextError> NativeUniswapV3Factory::build(const sim::SimulationTime& time,
                                                                            sim::BuilderSharedState& state,
                                                                            const serde::Value& common, bool backtest,
                                                                            const serde::Value& section) const {
    FactoryContext ctx{time, state.ledra_client, [&state]() -> Result<sim::SpotOracle, Error> {
                           auto oracle = sim::SpotOracle::build(state.spot_oracle_builder);
                           if (!oracle) return Error(oracle.error().to_string());
                           return std::move(*oracle);
                       }};
    auto built = factory_.build(ctx, common, backtest, section);
    if (!built) return Unexpected(context_error(built.error()));
    lang::FactoryBuild out;
    out.protocols = std::move(built->protocols);
    return out;
}

}  // namespace orv::univ3
