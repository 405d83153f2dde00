/*
 * Reads and writes the generator, cache and loader records through struct descriptors. Each record
 * has a static `StructDesc`, built on first use, that lists its members in write order with their
 * readers and writers. A read starts from a placeholder record and lets `read_struct` replace
 * every member. Nested records go through member adapters that call `read_loader_record` or
 * `read_cache_record`. The queue is read and written as a sequence of 3-tuples. The JSON entry
 * points wrap the whole generator record in a single JSON document.
 */
#include "uniswap_v3/generators/records.hpp"

#include <optional>
#include <utility>

#include "serde/base_types.hpp"
#include "serde/json_reader.hpp"
#include "serde/json_writer.hpp"
#include "sim/request/tx_request_serde.hpp"
#include "sim/shared_state/handles_serde.hpp"
#include "sim/wallet/big_decimal_serde.hpp"
#include "sim/wallet/wallet_serde.hpp"

namespace orv::univ3 {
namespace {

using serde::Status;

// One "_" identifier, built on the first call and shared by every placeholder loader.
const IdentifierOrAddr& placeholder_name() {
    static const IdentifierOrAddr name(*SimpleIdentifier::create("_"));
    return name;
}

// What records without an empty state hold until their members are read (every member is
// required, so a finished read has replaced each of them).
HistoricalLoaderRecord placeholder_loader() {
    // A null source, the "_" name, a default address and three default-constructed factors.
    return HistoricalLoaderRecord{nullptr, placeholder_name(), sim::EthAddr(), {}, {}, {}};
}

// Adapts `read_loader_record` to the member-reader signature that `field_with` takes. A failed
// read returns its status before `out` is assigned, so `out` keeps its previous value.
Status read_loader_member(serde::Reader& r, HistoricalLoaderRecord& out) {
    out = ORV_TRY(read_loader_record(r));
    return {};
}

Status read_cache_member(serde::Reader& r, HistoricalCacheRecord& out) {
    out = ORV_TRY(read_cache_record(r));
    return {};
}

// The queue is read front first, and elements are appended in read order. The request sits in an
// optional because the tuple callback runs once per index. Only index 2 constructs it, through
// `read_new`, so it is unwrapped only after the whole tuple has been read.
Status read_queue(serde::Reader& r, std::deque<QueuedRequest>& out) {
    return serde::read_seq_elements(r, [&](serde::Reader& e) -> Status {
        std::uint64_t block = 0;
        std::uint32_t trace_index = 0;
        std::optional<sim::TxRequest> request;
        ORV_TRY_VOID(serde::read_tuple_elements(e, 3, [&](std::size_t i, serde::Reader& x) -> Status {
            if (i == 0) return read_block_number(x, block);
            if (i == 1) return serde::read_integer(x, serde::IntKind::U32, &trace_index);
            request.emplace(ORV_TRY(serde::Serde<sim::TxRequest>::read_new(x)));
            return {};
        }));
        out.push_back(QueuedRequest{block, trace_index, std::move(*request)});
        return {};
    });
}

// Mirrors `read_queue`. It writes a sequence of `queue.size()` tuples, front to back, each holding
// the block, the trace index and the request.
Status write_queue(serde::Writer& w, const std::deque<QueuedRequest>& queue) {
    ORV_TRY_VOID(w.begin_seq(queue.size()));
    for (const QueuedRequest& q : queue) {
        ORV_TRY_VOID(w.begin_tuple(3));
        ORV_TRY_VOID(write_block_number(w, q.block));
        ORV_TRY_VOID(w.write_u64(q.trace_index));
        ORV_TRY_VOID(serde::Serde<sim::TxRequest>::write(w, q.request));
        ORV_TRY_VOID(w.end_tuple());
    }
    return w.end_seq();
}

// The source member uses the handle codec, so the loader written names "LedraDataSource" rather
// than the source's settings.
const serde::StructDesc& loader_desc() {
    using L = HistoricalLoaderRecord;
    static const serde::StructDesc d{"HistoricalLoader",
                                     {serde::field_with<&L::source, &read_source_handle, &write_source_handle>("source"),
                                      form_field<&L::name>("name"), form_field<&L::pool_address>("pool_address"),
                                      form_field<&L::factor>("factor"), form_field<&L::factor0>("factor0"),
                                      form_field<&L::factor1>("factor1")}};
    return d;
}

// `cached_up_to` uses the block-number codec. `gen` nests a full loader record through the
// adapters above.
const serde::StructDesc& cache_desc() {
    using C = HistoricalCacheRecord;
    static const serde::StructDesc d{
        "Cache",
        {form_field<&C::ignore_past>("ignore_past"), form_field<&C::chunk_size>("chunk_size"),
         form_field<&C::max_cache>("max_cache"),
         serde::field_with<&C::cached_up_to, &read_block_number, &write_block_number>("cached_up_to"),
         serde::field_with<&C::gen, &read_loader_member, &write_loader_record>("gen")}};
    return d;
}

// `values` is the queue of pending requests, and the adapters above read and write it.
const serde::StructDesc& generator_desc() {
    using G = HistoricalGeneratorRecord;
    static const serde::StructDesc d{"LedraHistoricalGenerator",
                                     {form_field<&G::id>("id"),
                                      serde::field_with<&G::cache, &read_cache_member, &write_cache_record>("cache"),
                                      serde::field_with<&G::values, &read_queue, &write_queue>("values")}};
    return d;
}

}  // namespace

serde::Status Form<sim::BigDecimal>::read(serde::Reader& r, sim::BigDecimal& out) {
    return serde::Serde<sim::BigDecimal>::read(r, out);
}

serde::Status Form<sim::BigDecimal>::write(serde::Writer& w, const sim::BigDecimal& v) {
    return serde::Serde<sim::BigDecimal>::write(w, v);
}

serde::Res<HistoricalLoaderRecord> read_loader_record(serde::Reader& r) {
    // The placeholder gives the read a complete object to fill.
    HistoricalLoaderRecord out = placeholder_loader();
    ORV_TRY_VOID(serde::read_struct(r, loader_desc(), &out));
    return out;
}

serde::Status write_loader_record(serde::Writer& w, const HistoricalLoaderRecord& v) {
    return serde::write_struct(w, loader_desc(), &v);
}

serde::Res<HistoricalCacheRecord> read_cache_record(serde::Reader& r) {
    // Zeros and a placeholder loader, all replaced by a finished read.
    HistoricalCacheRecord out{false, 0, 0, 0, placeholder_loader()};
    ORV_TRY_VOID(serde::read_struct(r, cache_desc(), &out));
    return out;
}

serde::Status write_cache_record(serde::Writer& w, const HistoricalCacheRecord& v) {
    return serde::write_struct(w, cache_desc(), &v);
}

serde::Res<HistoricalGeneratorRecord> read_generator_record(serde::Reader& r) {
    // Built once and copied into each record that is read.
    static const SimpleIdentifier placeholder_id = *SimpleIdentifier::create("_");
    HistoricalGeneratorRecord out{placeholder_id, HistoricalCacheRecord{false, 0, 0, 0, placeholder_loader()}, {}};
    ORV_TRY_VOID(serde::read_struct(r, generator_desc(), &out));
    return out;
}

serde::Status write_generator_record(serde::Writer& w, const HistoricalGeneratorRecord& v) {
    return serde::write_struct(w, generator_desc(), &v);
}

serde::Res<std::string> generator_to_json(const HistoricalGeneratorRecord& v, bool pretty) {
    return serde::to_json_text([&](serde::Writer& w) { return write_generator_record(w, v); }, pretty);
}

serde::Res<HistoricalGeneratorRecord> generator_from_json(std::string_view text) {
    // The record is emplaced inside the document callback, since it has no default state to fill.
    // A successful document read has therefore set it.
    std::optional<HistoricalGeneratorRecord> out;
    ORV_TRY_VOID(serde::read_json_document(text, [&](serde::Reader& r) -> serde::Status {
        out.emplace(ORV_TRY(read_generator_record(r)));
        return {};
    }));
    return std::move(*out);
}

}  // namespace orv::univ3
