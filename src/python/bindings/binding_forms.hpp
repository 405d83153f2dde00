// Stored forms of the Python bindings in simulator snapshots, and their registration.
//
//   ProtocolBinding    {"inner": [byte, ...], "id": "<identifier or 0x address>", "is_observable": b}
//   TxGeneratorBinding {"inner": [byte, ...], "id": "<identifier>", "is_observable": b,
//                       "is_observable_consumer": b}
//   the "PyObject" request payload: [byte, ...]
//
// "inner" holds the bytes of dill.dumps(object) and is read back with dill.loads. Readers take
// the members by name in any order (other names skipped with their values) or as a sequence in
// the order above; every member is required.
//
// Loading a snapshot runs dill/pickle on bytes from the file, which can execute arbitrary code:
// snapshots must come from a trusted source.
#pragma once

#include <memory>

#include "lang/simulation_types.hpp"
#include "python/bindings/generator_binding.hpp"
#include "python/bindings/protocol_binding.hpp"
#include "serde/reader.hpp"
#include "serde/writer.hpp"

namespace orv::py::bindings {

serde::Status write_protocol_binding(serde::Writer& w, const ProtocolBinding& binding);
serde::Res<std::unique_ptr<sim::Protocol>> read_protocol_binding(serde::Reader& r);

serde::Status write_tx_generator_binding(serde::Writer& w, const TxGeneratorBinding& binding);
serde::Res<std::unique_ptr<lang::TxGenerator>> read_tx_generator_binding(serde::Reader& r);

// Adds the "PyObject" payload, "ProtocolBinding" and "TxGeneratorBinding" to their families'
// registries; called once at module import
// (and again harmlessly).
void register_python_binding_types();

}  // namespace orv::py::bindings
