/*
 * Puts the pool factory behind the simulator's protocol-factory interface. Build wraps the ledra
 * client and an on-demand spot oracle in a FactoryContext, runs the pool factory, and moves its
 * protocols and notes into the simulator's build. It then builds a historical generator for each
 * replayed pool up front and hands them all over through one generator source. Pool errors become
 * the core's nested context errors.
 */
#include "uniswap_v3/pool/native_factory.hpp"

#include "uniswap_v3/generators/historical_generator.hpp"

namespace orv::univ3 {
namespace {

// Hands over generators the factory has already built.
class BuiltGenerators final : public lang::GeneratorSource {
public:
    explicit BuiltGenerators(std::vector<lang::BoxedGenerator> generators) : generators_(std::move(generators)) {}
    Result<std::vector<lang::BoxedGenerator>, sim::ContextError> generators(const sim::SimulationTime&,
                                                                            sim::BuilderSharedState&) override {
        // The vector is moved out, so the generators are handed over by the first call.
        return std::move(generators_);
    }

private:
    std::vector<lang::BoxedGenerator> generators_;
};

}  // namespace

sim::ContextError context_error(const Error& e) {
    const std::vector<std::string> chain = e.chain();
    if (chain.empty()) return sim::ContextError(e.to_string());
    sim::ContextError out(chain.back());
    // Wraps from the innermost line outward: the chain ["a", "b", "c"] becomes a(b(c)), with the
    // first line outermost.
    for (std::size_t i = chain.size() - 1; i-- > 0;) out = sim::ContextError(chain[i], std::move(out));
    return out;
}

Result<lang::FactoryBuild, sim::ContextError> NativeUniswapV3Factory::build(const sim::SimulationTime& time,
                                                                            sim::BuilderSharedState& state,
                                                                            const serde::Value& common, bool backtest,
                                                                            const serde::Value& section) const {
    // The oracle is built from the spot section only when the context calls this lambda. It
    // captures state by reference, so it must not outlive this call.
    FactoryContext ctx{time, state.ledra_client, [&state]() -> Result<sim::SpotOracle, Error> {
                           auto oracle = sim::SpotOracle::build(state.spot_oracle_builder);
                           if (!oracle) return Error(oracle.error().to_string());
                           return std::move(*oracle);
                       }};
    auto built = factory_.build(ctx, common, backtest, section);
    if (!built) return Unexpected(context_error(built.error()));
    lang::FactoryBuild out;
    out.protocols = std::move(built->protocols);
    out.notes = std::move(built->notes);

    // Each replayed pool gets its generator now, its first chunk of recorded calls fetched.
    std::vector<lang::BoxedGenerator> generators;
    for (const ReplayedPool& pool : built->replayed) {
        auto generator = build_historical_generator(pool.name, sim::EthAddr(pool.address.to_bytes()), time,
                                                    state.runtime, state.ledra_client);
        // One failing pool fails the whole build, and the generators already built are dropped.
        if (!generator) return Unexpected(sim::ContextError(sim::error_text(generator.error())));
        generators.push_back(std::make_unique<LedraHistoricalGenerator>(std::move(*generator)));
    }
    // No generator source is added when no pool is replayed.
    if (!generators.empty()) out.generator_sources.push_back(std::make_unique<BuiltGenerators>(std::move(generators)));
    return out;
}

}  // namespace orv::univ3
