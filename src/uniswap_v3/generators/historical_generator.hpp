// The replay of a pool's recorded history in a backtest. Every pool that the Uniswap v3 factory
// builds from market data gets one LedraHistoricalGenerator: at each block the run loop asks it
// for the requests due there, and it hands back, as raw actions addressed to the simulated pool,
// the calls the real pool received in that block.
//
// The recorded calls are fetched in chunks of 50000 blocks by a background task on the runtime,
// at most 1000000 blocks ahead of the asked block and one task at a time; the simulation waits
// only when it reaches a block whose chunk is still being fetched. Blocks the run skips past are
// never fetched, and queued calls of a block the run has already passed are dropped: the pool
// left those calls behind, and replaying them later would repeat history out of its order.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/eth_address.hpp"
#include "base/result.hpp"
#include "lang/simulation_types.hpp"
#include "sim/cache/cache.hpp"
#include "sim/clock/simulation_time.hpp"
#include "sim/market_data/market_data_source.hpp"
#include "sim/runtime/core_error.hpp"
#include "sim/runtime/state_runtime.hpp"
#include "uniswap_v3/generators/records.hpp"
#include "uniswap_v3/generators/replay.hpp"

namespace orv::univ3 {

// The chunk source of a pool's replay: which calls the pool received within a range of blocks,
// asked of the market data once per chunk. Shared, unchanged, by the generator and its task.
class HistoricalLoader final : public sim::BlockFetcher<ReplayedCall, sim::SimulatorError> {
public:
    explicit HistoricalLoader(HistoricalLoaderRecord record);

    const HistoricalLoaderRecord& record() const { return record_; }
    // The calls of the blocks [start, stop), in the market data's order, read as raw actions (on a
    // runtime worker: no request is made there, see ReplayedCall). No partial chunk: the first row
    // that cannot be replayed fails the whole chunk.
    Result<std::vector<ReplayedCall>, sim::SimulatorError> fetch(std::uint64_t start,
                                                                 std::uint64_t stop) const override;
    // The request of a fetched call (its action taken), addressed to the pool's protocol, made at
    // the end of `out` by the thread that runs it.
    void add_request(std::vector<sim::TxRequest>& out, ReplayedCall&& call) const {
        add_replayed_request(out, std::move(call), record_.name, source_text_);
    }

private:
    HistoricalLoaderRecord record_;
    ArcStr source_text_;  // the pool's address text, shared by every request
};

// The loader of a pool: its description (for the factors 10^((d0 + d1) / 2), 10^d0, 10^d1, which
// travel in the stored form and scale nothing). No description: PoolNotFound.
Result<HistoricalLoaderRecord, sim::SimulatorError> load_historical_pool_info(const IdentifierOrAddr& name,
                                                                              const sim::EthAddr& pool_address,
                                                                              sim::SharedDataSource source);

// The fetched calls not yet handed out, front first, in the chunks they came in: a chunk's calls
// stay where the fetch left them until each is made a request.
class FetchedCalls {
public:
    bool empty() const { return chunks_.empty(); }
    ReplayedCall& front() { return chunks_.front().calls[chunks_.front().next]; }
    const ReplayedCall& back() const { return chunks_.back().calls.back(); }
    void pop_front() {
        if (++chunks_.front().next == chunks_.front().calls.size()) chunks_.pop_front();
    }
    // Queues the calls of `chunk` from the one at `first` on.
    void push_back(std::vector<ReplayedCall> chunk, std::size_t first) {
        if (first < chunk.size()) chunks_.push_back(Chunk{std::move(chunk), first});
    }
    template <class F>
    void for_each(F f) const {
        for (const Chunk& c : chunks_)
            for (std::size_t i = c.next; i < c.calls.size(); ++i) f(c.calls[i]);
    }

private:
    struct Chunk {
        std::vector<ReplayedCall> calls;
        std::size_t next;  // the first not handed out
    };
    std::deque<Chunk> chunks_;
};

class LedraHistoricalGenerator final : public lang::TxGenerator {
public:
    static constexpr std::string_view kTypeName = "LedraHistoricalGenerator";
    static constexpr std::uint64_t kChunkSize = 50000;
    static constexpr std::uint64_t kMaxCache = 1000000;

    using ChunkCache = sim::Cache<ReplayedCall, sim::SimulatorError>;

    LedraHistoricalGenerator(SimpleIdentifier id, ChunkCache cache, std::deque<QueuedRequest> values);

    // A copy shares the loader and has no chunk under way; its next call starts one.
    std::unique_ptr<lang::TxGenerator> clone() const override;
    std::string_view type_name() const override { return kTypeName; }
    // LedraHistoricalGenerator { id: .., cache: Cache { .. }, values: [..] }
    std::string debug() const override;
    // The record below, under its type name in a snapshot's generators.
    serde::Status write_content(serde::Writer& w) const override;
    Result<ArcStr, sim::ContextError> id() const override;
    Result<sim::GeneratorStep, sim::ContextError> next(const sim::SimulationClock& clock,
                                                       const lang::ObserverOutputs& metrics, sim::SharedState& state,
                                                       const lang::SealedParameters& parameters) override;

    // The step of `next` at `block`: bring the cache up to the block, queue a fetched chunk, hand
    // out the block's requests. The next block is the first queued block, or the end of what was
    // fetched when nothing is queued. On an error the queue is left as it was.
    Result<sim::GeneratorStep, sim::SimulatorError> step(std::optional<std::uint64_t> stop_block, std::uint64_t block,
                                                        const sim::StateRuntime& runtime);

    const SimpleIdentifier& identifier() const { return id_; }
    const ChunkCache& cache() const { return cache_; }
    // The queue: the requests read back with it, then those of the fetched calls.
    std::deque<QueuedRequest> values() const;

    // The stored record (the chunk under way is not part of it) and the generator read back from
    // one (with no chunk under way).
    HistoricalGeneratorRecord record() const;
    static LedraHistoricalGenerator from_record(HistoricalGeneratorRecord record);

private:
    friend Result<LedraHistoricalGenerator, sim::SimulatorError> build_historical_generator(
        const IdentifierOrAddr&, const sim::EthAddr&, const sim::SimulationTime&, const sim::StateRuntime&,
        sim::SharedDataSource);
    void append(std::vector<ReplayedCall> chunk);
    const HistoricalLoader& loader() const { return static_cast<const HistoricalLoader&>(*cache_.gen); }

    SimpleIdentifier id_;
    ChunkCache cache_;
    // The queue in two parts: requests as they were read back (a stored generator's queue holds
    // any request), and behind them the fetched calls, each made a request only as it is handed
    // out (ReplayedCall): its payload is then taken and given back by the simulation's thread
    // one call after the other, from and to what the allocator keeps at hand for that thread.
    std::deque<QueuedRequest> values_;
    FetchedCalls calls_;
};

// The generator of a pool, with its first chunk ([start_block, start_block + 50000), cut at the
// stop block + 1) already fetched and queued; blocks the calling thread until then. The id is
// "backtest_" followed by the protocol id's text; one that is no identifier is refused ("protocol
// name cannot be used to generate identifier for backtest").
Result<LedraHistoricalGenerator, sim::SimulatorError> build_historical_generator(
    const IdentifierOrAddr& protocol_id, const sim::EthAddr& pool_address, const sim::SimulationTime& time,
    const sim::StateRuntime& runtime, sim::SharedDataSource source);

// The stored form: the record "LedraHistoricalGenerator" (records.hpp); read back with the
// process-wide market-data source and no chunk under way.
serde::Status write_historical_generator(serde::Writer& w, const LedraHistoricalGenerator& g);
serde::Res<std::unique_ptr<lang::TxGenerator>> read_historical_generator(serde::Reader& r);

}  // namespace orv::univ3
