// Stored forms of the simulation's transaction generators: registered-type members of the family
// "TxGenerator", each a one-entry map {type name: the generator's own form}.
//
// The language registers the agents' generator, "CoreObservables":
//   {"agents": [Agent, ...], "histories": [[field, [[block, value], ...]], ...]}
// "agents" is the agents with their pending events. "histories" is every metric value the agents'
// conditions were handed so far (their windows read them), one entry per field, fields in the
// order of their debug text, values as decimal text; absent, it is empty. Keeping them lets a
// simulation read back continue exactly as the one that was written.
//
// Other generator types (the Python bindings) add their registrations before the first read:
// the family's table is built once, at the first look-up.
#pragma once

#include "lang/simulation_types.hpp"
#include "serde/registry.hpp"

namespace orv::lang {

serde::Family<TxGenerator>& tx_generator_family();

serde::Res<BoxedGenerator> read_tx_generator(serde::Reader& r);
serde::Status write_tx_generator(serde::Writer& w, const TxGenerator& generator);

}  // namespace orv::lang

namespace orv::serde {

template <>
struct Serde<lang::BoxedGenerator> {
    static Status read(Reader& r, lang::BoxedGenerator& out) {
        out = ORV_TRY(lang::read_tx_generator(r));
        return {};
    }
    static Status write(Writer& w, const lang::BoxedGenerator& v);
};

}  // namespace orv::serde
