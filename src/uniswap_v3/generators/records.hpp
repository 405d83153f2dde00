// The stored records of the historical transaction generator of a pool, which replays the pool's
// recorded calls block by block, and of the cache and loader it fetches them with:
//
//   LedraHistoricalGenerator {id, cache, values}
//   Cache {ignore_past, chunk_size, max_cache, cached_up_to, gen}
//   HistoricalLoader {source, name, pool_address, factor, factor0, factor1}
//
// Every member is required; records read from their object form (unknown keys skipped) or their
// array form. `values` is the queue of requests not yet handed out, front first, each a tuple
// [block number, trace index, request]. `source` is always written as "LedraDataSource": a
// snapshot never carries the market-data settings, and reading binds the loader to the
// process-wide source (opening it on first use; failing to open fails the read). The factors are
// exact decimals written as their text and read from a number or a decimal text.
//
// The generator is registered as "LedraHistoricalGenerator" by the generator itself; these are
// the records it is stored and read as.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

#include "base/identifier.hpp"
#include "serde/describe.hpp"
#include "sim/checksum/eth_addr.hpp"
#include "sim/market_data/market_data_source.hpp"
#include "sim/request/tx_request.hpp"
#include "sim/shared_state/handles_serde.hpp"
#include "sim/wallet/big_decimal.hpp"
#include "uniswap_v3/pool/forms.hpp"

namespace orv::univ3 {

struct HistoricalLoaderRecord {
    sim::SharedDataSource source;  // the process-wide market-data source
    IdentifierOrAddr name;         // the pool's protocol id
    sim::EthAddr pool_address;     // whose recorded calls are loaded
    sim::BigDecimal factor;
    sim::BigDecimal factor0;
    sim::BigDecimal factor1;

    friend bool operator==(const HistoricalLoaderRecord&, const HistoricalLoaderRecord&) = default;
};

struct HistoricalCacheRecord {
    bool ignore_past = false;
    std::uint64_t chunk_size = 0;    // blocks per fetch
    std::uint64_t max_cache = 0;     // blocks fetched ahead
    std::uint64_t cached_up_to = 0;  // exclusive end of what was fetched
    HistoricalLoaderRecord gen;

    friend bool operator==(const HistoricalCacheRecord&, const HistoricalCacheRecord&) = default;
};

// A request waiting for its block; `trace_index` orders the recorded calls within a block.
struct QueuedRequest {
    std::uint64_t block = 0;
    std::uint32_t trace_index = 0;
    sim::TxRequest request;
};

struct HistoricalGeneratorRecord {
    static constexpr std::string_view kTypeName = "LedraHistoricalGenerator";

    SimpleIdentifier id;
    HistoricalCacheRecord cache;
    std::deque<QueuedRequest> values;
};

// An exact decimal as a factor of the loader: written as its text; read from a number (a float
// as its exact binary value) or a decimal text. Expectation "a number or formatted decimal string".
template <>
struct Form<sim::BigDecimal> {
    static serde::Status read(serde::Reader& r, sim::BigDecimal& out);
    static serde::Status write(serde::Writer& w, const sim::BigDecimal& v);
};

// The market-data source member: the text "LedraDataSource" written; any text read, and the
// process-wide source taken. Expectation "a string".
inline serde::Status read_source_handle(serde::Reader& r, sim::SharedDataSource& out) {
    return sim::read_data_source_handle(r, out);
}
inline serde::Status write_source_handle(serde::Writer& w, const sim::SharedDataSource& v) {
    return sim::write_data_source_handle(w, v);
}

serde::Res<HistoricalLoaderRecord> read_loader_record(serde::Reader& r);
serde::Status write_loader_record(serde::Writer& w, const HistoricalLoaderRecord& v);
serde::Res<HistoricalCacheRecord> read_cache_record(serde::Reader& r);
serde::Status write_cache_record(serde::Writer& w, const HistoricalCacheRecord& v);
serde::Res<HistoricalGeneratorRecord> read_generator_record(serde::Reader& r);
serde::Status write_generator_record(serde::Writer& w, const HistoricalGeneratorRecord& v);

// One-call JSON forms of the generator record (compact or pretty).
serde::Res<std::string> generator_to_json(const HistoricalGeneratorRecord& v, bool pretty = false);
serde::Res<HistoricalGeneratorRecord> generator_from_json(std::string_view text);

}  // namespace orv::univ3
