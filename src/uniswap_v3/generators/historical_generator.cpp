/*
 * Replays a pool's past calls as transaction requests at the blocks where they happened.
 * HistoricalLoader fetches the calls of a block chunk from the data source and converts each row.
 * LedraHistoricalGenerator keeps two queues: `values_`, requests that are already built (such as
 * those read back from a record), and `calls_`, fetched calls that have not been turned into
 * requests yet. `step` drops entries for blocks the run has passed and emits those due now, always
 * draining `values_` before `calls_`. `record` and `from_record` round-trip the generator by
 * building every pending call into a request.
 */
#include "uniswap_v3/generators/historical_generator.hpp"

#include <utility>

#include "sim/errors/debug.hpp"
#include "sim/market_data/source_query.hpp"
#include "uniswap_v3/generators/replay.hpp"

namespace orv::univ3 {
namespace {

// 10^exponent as an exact integer decimal.
sim::BigDecimal power_of_ten(std::uint32_t exponent) {
    // Limbs are 32 bits, least significant first. Each pass multiplies every limb by 10, carries
    // the high half upward, and adds a limb when a carry is left. For exponent 10 the limbs end as
    // [1410065408, 2], since 2·2^32 + 1410065408 = 10000000000.
    std::vector<std::uint32_t> digits{1};
    for (std::uint32_t i = 0; i < exponent; ++i) {
        std::uint64_t carry = 0;
        for (auto& d : digits) {
            const std::uint64_t v = std::uint64_t{d} * 10 + carry;
            d = static_cast<std::uint32_t>(v);
            carry = v >> 32;
        }
        if (carry) digits.push_back(static_cast<std::uint32_t>(carry));
    }
    // The value is non-negative with scale 0, so it is an integer.
    return sim::BigDecimal{sim::BigInt{false, sim::BigUint::from_digits(std::move(digits))}, 0};
}

sim::SimulatorError unavailable_source() { return sim::make_generic_error("Ledra client is unavailable"); }

std::string debug_option(const std::optional<std::string>& v) { return v ? "Some(" + *v + ")" : "None"; }

std::string debug_loader(const HistoricalLoaderRecord& l) {
    return sim::debug_record("HistoricalLoader", {{"source", "LedraDataSource"},
                                                  {"name", l.name.debug()},
                                                  {"pool_address", l.pool_address.debug()},
                                                  {"factor", l.factor.to_string()},
                                                  {"factor0", l.factor0.to_string()},
                                                  {"factor1", l.factor1.to_string()}});
}

std::string debug_cache(const LedraHistoricalGenerator::ChunkCache& c, const HistoricalLoaderRecord& loader) {
    std::optional<std::string> task;
    // A task entry appears only while the cache has a chunk range pending.
    if (const auto range = c.pending_range())
        task = sim::debug_record("GeneratorTask", {{"start_block", std::to_string(range->start)},
                                                   {"stop_block", std::to_string(range->end)},
                                                   {"handle", "JoinHandle { .. }"}});
    return sim::debug_record("Cache", {{"ignore_past", c.ignore_past ? "true" : "false"},
                                       {"chunk_size", std::to_string(c.chunk_size)},
                                       {"max_cache", std::to_string(c.max_cache)},
                                       {"cached_up_to", std::to_string(c.cached_up_to)},
                                       {"current_task", debug_option(task)},
                                       {"gen", debug_loader(loader)}});
}

}  // namespace

// ---- the loader -----------------------------------------------------------------------------

HistoricalLoader::HistoricalLoader(HistoricalLoaderRecord record)
    : record_(std::move(record)), source_text_(replay_source(record_.pool_address)) {}

Result<std::vector<ReplayedCall>, sim::SimulatorError> HistoricalLoader::fetch(std::uint64_t start,
                                                                              std::uint64_t stop) const {
    // Without a source nothing is queried and the chunk fails.
    if (!record_.source) return Unexpected(unavailable_source());
    // Both ends of the query are included: the chunk [start, stop) asks for start … stop − 1.
    const std::uint64_t last = stop == 0 ? 0 : stop - 1;
    const auto rows = ORV_TRY(record_.source->uniswap_v3_pool_calls(record_.pool_address, start, last,
                                                                     std::nullopt, std::nullopt));
    std::vector<ReplayedCall> out;
    out.reserve(rows.size());
    // One row that cannot be replayed fails the whole chunk, and none of its calls are returned.
    for (const auto& row : rows) out.push_back(ORV_TRY(replay_call(row)));
    return out;
}

Result<HistoricalLoaderRecord, sim::SimulatorError> load_historical_pool_info(const IdentifierOrAddr& name,
                                                                              const sim::EthAddr& pool_address,
                                                                              sim::SharedDataSource source) {
    if (!source) return Unexpected(unavailable_source());
    const auto description = ORV_TRY(source->uniswap_v3_pool_description(pool_address));
    // An empty description means the data source knows no pool at that address.
    if (!description) return Unexpected(sim::SimulatorError::pool_not_found(sim::Asset{pool_address}));
    const std::uint8_t d0 = description->token0_decimals, d1 = description->token1_decimals;
    // `factor` is 10 raised to the mean of the two decimal counts, rounded down: 6 and 18 decimals
    // give 10^12, while 6 and 9 give 10^7. `factor0` and `factor1` are 10^6 and 10^18 in the first
    // case.
    return HistoricalLoaderRecord{std::move(source), name, pool_address,
                                  power_of_ten((std::uint32_t{d0} + std::uint32_t{d1}) / 2), power_of_ten(d0),
                                  power_of_ten(d1)};
}

// ---- the generator --------------------------------------------------------------------------

LedraHistoricalGenerator::LedraHistoricalGenerator(SimpleIdentifier id, ChunkCache cache,
                                                   std::deque<QueuedRequest> values)
    : id_(std::move(id)), cache_(std::move(cache)), values_(std::move(values)) {}

std::unique_ptr<lang::TxGenerator> LedraHistoricalGenerator::clone() const {
    return std::make_unique<LedraHistoricalGenerator>(*this);
}

std::string LedraHistoricalGenerator::debug() const {
    std::vector<std::string> entries;
    // Holds the queued requests, followed by the built form of every fetched call still waiting.
    const std::deque<QueuedRequest> queue = values();
    entries.reserve(queue.size());
    for (const QueuedRequest& q : queue)
        entries.push_back("(BlockNumber(" + std::to_string(q.block) + "), " + std::to_string(q.trace_index) + ", " +
                          q.request.debug() + ")");
    return sim::debug_record(kTypeName, {{"id", id_.debug()},
                                         {"cache", debug_cache(cache_, loader().record())},
                                         {"values", sim::debug_list(entries)}});
}

Result<ArcStr, sim::ContextError> LedraHistoricalGenerator::id() const { return id_.arc(); }

Result<sim::GeneratorStep, sim::ContextError> LedraHistoricalGenerator::next(const sim::SimulationClock& clock,
                                                                            const lang::ObserverOutputs&,
                                                                            sim::SharedState& state,
                                                                            const lang::SealedParameters&) {
    // Only the clock's stop block and current block are used; the observer outputs and parameters
    // play no part.
    auto out = step(clock.time->stop_block, clock.current_block, state.runtime);
    // The simulator error is carried over as its text only.
    if (!out) return Unexpected(sim::ContextError(sim::error_text(out.error())));
    return std::move(*out);
}

std::deque<QueuedRequest> LedraHistoricalGenerator::values() const {
    // Requests are built from copies, so the generator's own queues are left as they were.
    std::deque<QueuedRequest> out = values_;
    std::vector<sim::TxRequest> made;
    calls_.for_each([&](const ReplayedCall& call) {
        // add_request consumes its call, hence the copy; the request it appends last is the one
        // taken for this call.
        loader().add_request(made, ReplayedCall(call));
        out.push_back(QueuedRequest{call.block, call.trace_index, std::move(made.back())});
    });
    return out;
}

void LedraHistoricalGenerator::append(std::vector<ReplayedCall> chunk) {
    auto first = chunk.begin();
    // A chunk never repeats what is queued: its leading calls at or before the last queued block
    // are dropped; from the first one kept, all are kept.
    const std::uint64_t* last = !calls_.empty()    ? &calls_.back().block
                                : !values_.empty() ? &values_.back().block
                                                   : nullptr;
    // Buffered calls are checked before read-back requests. With a last queued block of 120 and a
    // chunk at blocks 118, 120, 121, 119, the first two are dropped, and both 121 and 119 are
    // kept.
    if (last)
        while (first != chunk.end() && first->block <= *last) ++first;
    const auto kept_from = static_cast<std::size_t>(first - chunk.begin());
    // `kept_from` tells the call buffer where in the chunk the kept calls begin.
    calls_.push_back(std::move(chunk), kept_from);
}

Result<sim::GeneratorStep, sim::SimulatorError> LedraHistoricalGenerator::step(std::optional<std::uint64_t> stop_block,
                                                                               std::uint64_t block,
                                                                               const sim::StateRuntime& runtime) {
    // A chunk that cache_next hands back joins the calls queue before anything is taken from it.
    auto fetched = ORV_TRY(cache_.cache_next(stop_block, block, runtime));
    if (fetched) append(std::move(*fetched));
    // A call of a block the run has passed would otherwise hold up every call behind it. Every
    // fetched call comes after every request read back, so the second part is reached only once
    // the first is empty.
    while (!values_.empty() && values_.front().block < block) values_.pop_front();
    if (values_.empty())
        while (!calls_.empty() && calls_.front().block < block) calls_.pop_front();

    // At block 100 with read-back requests at 98, 100, 100 and 105, block 98 is dropped and both
    // requests at 100 are returned; fetched calls wait until the requests are used up.
    sim::GeneratorStep out;
    while (!values_.empty() && values_.front().block == block) {
        out.requests.push_back(std::move(values_.front().request));
        values_.pop_front();
    }
    if (values_.empty())
        while (!calls_.empty() && calls_.front().block == block) {
            loader().add_request(out.requests, std::move(calls_.front()));
            calls_.pop_front();
        }
    // In that example next_block becomes 105; with nothing queued, the next step is asked for at
    // the block the cache has reached.
    out.next_block = !values_.empty() ? values_.front().block
                     : !calls_.empty() ? calls_.front().block
                                       : cache_.cached_up_to;
    return out;
}

HistoricalGeneratorRecord LedraHistoricalGenerator::record() const {
    // Fetched calls are stored as requests through values(), so a restored generator starts with
    // an empty calls queue.
    return HistoricalGeneratorRecord{
        id_, HistoricalCacheRecord{cache_.ignore_past, cache_.chunk_size, cache_.max_cache, cache_.cached_up_to,
                                   loader().record()},
        values()};
}

LedraHistoricalGenerator LedraHistoricalGenerator::from_record(HistoricalGeneratorRecord record) {
    HistoricalCacheRecord& c = record.cache;
    // The cache is rebuilt at the stored `cached_up_to`, holding the loader by shared pointer.
    ChunkCache cache(std::make_shared<const HistoricalLoader>(std::move(c.gen)), c.chunk_size, c.max_cache,
                     c.ignore_past, c.cached_up_to);
    return LedraHistoricalGenerator(std::move(record.id), std::move(cache), std::move(record.values));
}

Result<LedraHistoricalGenerator, sim::SimulatorError> build_historical_generator(
    const IdentifierOrAddr& protocol_id, const sim::EthAddr& pool_address, const sim::SimulationTime& time,
    const sim::StateRuntime& runtime, sim::SharedDataSource source) {
    // The identifier is the protocol's text behind a fixed prefix; if that is not a valid
    // identifier, the build fails.
    auto id = SimpleIdentifier::create("backtest_" + protocol_id.to_string());
    if (!id) return Unexpected(sim::make_generic_error("protocol name cannot be used to generate identifier for backtest"));

    // Pool details are loaded on the runtime and waited for here; the lambda holds copies of its
    // arguments.
    auto loader = ORV_TRY(sim::block_on_guarded(
        runtime, [protocol_id, pool_address, source] { return load_historical_pool_info(protocol_id, pool_address, source); }));
    // The cache spans the run from its start block to its stop block, using the class's chunk size
    // and cache bound.
    auto cache = LedraHistoricalGenerator::ChunkCache::create(std::make_shared<const HistoricalLoader>(std::move(loader)),
                                    LedraHistoricalGenerator::kChunkSize, LedraHistoricalGenerator::kMaxCache,
                                    /*ignore=*/true, time.start_block, time.stop_block, runtime);
    // The first chunk starts at the start block itself, so this waits for it.
    auto first = ORV_TRY(cache.cache_next(time.stop_block, time.start_block, runtime));
    // The generator starts with no read-back requests, so the first chunk, if one came, holds only
    // fetched calls.
    LedraHistoricalGenerator generator(std::move(*id), std::move(cache), {});
    if (first) generator.append(std::move(*first));
    return generator;
}

serde::Status write_historical_generator(serde::Writer& w, const LedraHistoricalGenerator& g) {
    // Writes the same record that record() builds, with fetched calls included as requests.
    return write_generator_record(w, g.record());
}

serde::Status LedraHistoricalGenerator::write_content(serde::Writer& w) const {
    return write_historical_generator(w, *this);
}

serde::Res<std::unique_ptr<lang::TxGenerator>> read_historical_generator(serde::Reader& r) {
    // The generator is built through from_record, so the stored requests fill the values queue.
    auto record = ORV_TRY(read_generator_record(r));
    return std::unique_ptr<lang::TxGenerator>(
        std::make_unique<LedraHistoricalGenerator>(LedraHistoricalGenerator::from_record(std::move(record))));
}

}  // namespace orv::univ3
