// Stored form of the shared state, the heart of a simulator snapshot:
//   {"address_book": .., "protocol_states": {id: {type name: state}}, "protocols": {id: {type
//    name: protocol}}, "runtime": "StateRuntime", "ledra_client": "LedraDataSource" | null,
//    "parameters": .., "spot_oracle": ..}
// "ledra_client" may be left out (no client). The runtime and a non-null client are bound to the
// reading process's own objects. The parameters are the metric language's, which sits above the
// core: it installs their form (install_run_parameters_form) when its types are registered.
//
// The two protocol maps must agree, as running relies on it: each protocol filed under its own
// id, with a state of the kind it keeps, and each state the state of a protocol. A state that
// breaks this is refused as read, naming the map and the id ("protocol_states: `x` is the state
// of no protocol").
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "serde/describe.hpp"
#include "sim/shared_state/shared_state.hpp"

namespace orv::sim {

struct RunParametersForm {
    serde::Res<std::shared_ptr<const RunParameters>> (*read)(serde::Reader& r) = nullptr;
    serde::Status (*write)(serde::Writer& w, const RunParameters& parameters) = nullptr;
};

// Installed once, before the first shared state is read or written.
void install_run_parameters_form(RunParametersForm form);

serde::Res<std::string> shared_state_to_json(const SharedState& state);
serde::Res<SharedState> shared_state_from_json(std::string_view text);

}  // namespace orv::sim

namespace orv::serde {

template <>
inline constexpr bool kReadsNew<sim::SharedState> = true;
template <>
struct Serde<sim::SharedState> {
    static Res<sim::SharedState> read_new(Reader& r);
    static Status read(Reader& r, sim::SharedState& out) {
        out = ORV_TRY(read_new(r));
        return {};
    }
    static Status write(Writer& w, const sim::SharedState& v);
};

}  // namespace orv::serde
