/*
 * Gives the mem pool its stored form: one descriptor with the single field tx, shared by the Serde
 * read and write, plus JSON helpers that run the generic to_json and from_json codec over that
 * Serde. Each request inside goes through its own Serde.
 */
#include "sim/request/mem_pool_serde.hpp"

#include "serde/codec.hpp"

namespace orv::serde {

namespace {

const StructDesc& mem_pool_desc() {
    static const StructDesc d{"LegacySimulatorMemPool", {field<&sim::LegacySimulatorMemPool::tx>("tx")}};
    return d;
}

}  // namespace

Status Serde<sim::LegacySimulatorMemPool>::read(Reader& r, sim::LegacySimulatorMemPool& out) {
    return read_struct(r, mem_pool_desc(), &out);
}

Status Serde<sim::LegacySimulatorMemPool>::write(Writer& w, const sim::LegacySimulatorMemPool& v) {
    return write_struct(w, mem_pool_desc(), &v);
}

}  // namespace orv::serde

namespace orv::sim {

serde::Res<std::string> mem_pool_to_json(const LegacySimulatorMemPool& pool) { return serde::to_json(pool); }

serde::Res<LegacySimulatorMemPool> mem_pool_from_json(std::string_view text) {
    return serde::from_json<LegacySimulatorMemPool>(text);
}

}  // namespace orv::sim
