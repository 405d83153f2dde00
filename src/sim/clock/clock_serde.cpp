/*
 * Describes SimulationTime, its block providers and the fetched block rows to the serde layer, and
 * routes each Serde specialisation through those descriptions. Each description is a
 * function-local static built on first use. Block numbers go through read_block_u64 and
 * write_block_u64, and the optional stop block goes through read_option or write_none. The
 * provider variant uses an enum description whose index function maps the variant's order onto the
 * stored order.
 */
#include "sim/clock/clock_serde.hpp"

#include <optional>

#include "serde/codec.hpp"
#include "serde/small_values.hpp"

namespace orv::sim {

serde::Status read_block_u64(serde::Reader& r, std::uint64_t& out) { return serde::read_saturating_u64(r, out); }
serde::Status write_block_u64(serde::Writer& w, const std::uint64_t& v) { return w.write_u64(v); }

namespace {

serde::Status read_stop_block(serde::Reader& r, std::optional<std::uint64_t>& out) {
    // read_option calls back with a null reader for a stored none, which clears the stop block;
    // otherwise a value is emplaced and read into it.
    return serde::read_option(r, [&](serde::Reader* inner) -> serde::Status {
        if (!inner) {
            out.reset();
            return {};
        }
        return read_block_u64(*inner, out.emplace());
    });
}

serde::Status write_stop_block(serde::Writer& w, const std::optional<std::uint64_t>& v) {
    // An absent stop block is written as an explicit none value.
    return v ? w.write_u64(*v) : w.write_none();
}

// One fetched block: [number, time].
serde::Status read_block_rows(serde::Reader& r, MappedVector<BlockInfo>& out) {
    // Each sequence element appends a new row to out, and its two-tuple is read straight into it:
    // index 0 is the block number, index 1 the time.
    return serde::read_seq_elements(r, [&](serde::Reader& e) -> serde::Status {
        BlockInfo& row = out.emplace_back();
        return serde::read_tuple_elements(e, 2, [&](std::size_t i, serde::Reader& er) {
            return i == 0 ? read_block_u64(er, row.number) : serde::read_utc_time(er, row.timestamp);
        });
    });
}

serde::Status write_block_rows(serde::Writer& w, const MappedVector<BlockInfo>& rows) {
    // Written as a sequence sized to the row count, each row a two-element tuple; ORV_TRY_VOID
    // returns at the first failing status.
    ORV_TRY_VOID(w.begin_seq(rows.size()));
    for (const BlockInfo& row : rows) {
        ORV_TRY_VOID(w.begin_tuple(2));
        ORV_TRY_VOID(w.write_u64(row.number));
        ORV_TRY_VOID(serde::write_utc_time(w, row.timestamp));
        ORV_TRY_VOID(w.end_tuple());
    }
    return w.end_seq();
}

const serde::StructDesc& ledra_provider_desc() {
    static const serde::StructDesc d{
        "LedraBlockProvider",
        {serde::field_with<&LedraBlockProvider::cache, read_block_rows, write_block_rows>("cache")}};
    return d;
}

const serde::StructDesc& simulation_time_desc() {
    static const serde::StructDesc d{
        "SimulationTime",
        {serde::field_with<&SimulationTime::start_block, read_block_u64, write_block_u64>("start_block"),
         serde::field_with<&SimulationTime::stop_block, read_stop_block, write_stop_block>("stop_block",
                                                                                           serde::Presence::Optional),
         serde::field<&SimulationTime::block_provider>("block_provider")}};
    return d;
}

// Variants in their stored order, Ledra then Simulation (the variant type holds them the other
// way round).
std::size_t provider_index(const void* obj) { return 1 - static_cast<const BlockProvider*>(obj)->index(); }

const serde::EnumDesc& provider_desc() {
    // The index function's result picks an entry in this list. A LedraBlockProvider sits at
    // variant index 1, so provider_index gives 1 - 1 = 0 and selects "Ledra"; a
    // SimulationBlockProvider gives 1 and selects "Simulation". Each newtype's template argument
    // is the variant slot it fills on read.
    static const serde::EnumDesc d{"SimulationBlockProvider",
                                   &provider_index,
                                   {serde::newtype<BlockProvider, 1>("Ledra"), serde::newtype<BlockProvider, 0>("Simulation")}};
    return d;
}

}  // namespace

serde::Res<std::string> simulation_time_to_json(const SimulationTime& time) { return serde::to_json(time); }
serde::Res<SimulationTime> simulation_time_from_json(std::string_view text) {
    return serde::from_json<SimulationTime>(text);
}

}  // namespace orv::sim

namespace orv::serde {

Status Serde<sim::SimulationBlockProvider>::read(Reader& r, sim::SimulationBlockProvider&) {
    // The provider holds no data, so reading only checks the unit-struct form and leaves the
    // object as it is.
    return read_unit_struct(r, "SimulationBlockProvider");
}
Status Serde<sim::SimulationBlockProvider>::write(Writer& w, const sim::SimulationBlockProvider&) {
    return w.write_unit_struct("SimulationBlockProvider");
}

Status Serde<sim::LedraBlockProvider>::read(Reader& r, sim::LedraBlockProvider& out) {
    return read_struct(r, sim::ledra_provider_desc(), &out);
}
Status Serde<sim::LedraBlockProvider>::write(Writer& w, const sim::LedraBlockProvider& v) {
    return write_struct(w, sim::ledra_provider_desc(), &v);
}

Status Serde<sim::BlockProvider>::read(Reader& r, sim::BlockProvider& out) {
    return read_enum(r, sim::provider_desc(), &out);
}
Status Serde<sim::BlockProvider>::write(Writer& w, const sim::BlockProvider& v) {
    return write_enum(w, sim::provider_desc(), &v);
}

Status Serde<sim::SimulationTime>::read(Reader& r, sim::SimulationTime& out) {
    return read_struct(r, sim::simulation_time_desc(), &out);
}
Status Serde<sim::SimulationTime>::write(Writer& w, const sim::SimulationTime& v) {
    return write_struct(w, sim::simulation_time_desc(), &v);
}

}  // namespace orv::serde
