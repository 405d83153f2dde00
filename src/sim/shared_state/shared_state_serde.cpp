/*
 * Converts the shared state to and from its serde form. Reading fills a StoredShared through a
 * field table that gives each of the seven members its own read and write function, then
 * check_protocols tests the two protocol maps against each other, and only then are the members
 * moved into a SharedState. Writing lists the same seven fields by hand, straight from
 * SharedState. The run parameters have no codec here: both directions go through a form reached by
 * a process-wide atomic pointer, which install_run_parameters_form sets once and which must be set
 * before any parameters are read or written.
 */
#include "sim/shared_state/shared_state_serde.hpp"

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>
#include <optional>
#include <utility>

#include "base/gcc_warnings.hpp"
#include "serde/json_reader.hpp"
#include "serde/codec.hpp"
#include "sim/agents/address_book_serde.hpp"
#include "sim/shared_state/handles_serde.hpp"
#include "sim/shared_state/protocol_serde.hpp"
#include "sim/spot/spot_serde.hpp"

namespace orv::sim {

namespace {

using serde::Status;

// Null until install_run_parameters_form publishes the address of its static copy. The release
// store there pairs with the acquire load below, so a thread that sees the pointer also sees the
// function pointers copied into it.
std::atomic<const RunParametersForm*> g_parameters_form{nullptr};

const RunParametersForm* parameters_form() { return g_parameters_form.load(std::memory_order_acquire); }

// When no form is installed this fails without consuming any input; otherwise the form's result
// replaces out, and a read error from the form is returned through ORV_TRY.
Status read_parameters(serde::Reader& r, std::shared_ptr<const RunParameters>& out) {
    const RunParametersForm* form = parameters_form();
    if (!form) return serde::custom("no form of the run parameters is installed");
    out = ORV_TRY(form->read(r));
    return {};
}

// An absent form and an empty pointer are both errors, so a shared state without parameters cannot
// be written.
Status write_parameters(serde::Writer& w, const std::shared_ptr<const RunParameters>& v) {
    const RunParametersForm* form = parameters_form();
    if (!form) return serde::custom("no form of the run parameters is installed");
    if (!v) return serde::custom("the shared state holds no parameters");
    return form->write(w, *v);
}

// The client is an option. A null in the input reaches the callback as a null inner reader and
// leaves out empty; any other value is read as a data-source handle.
Status read_client(serde::Reader& r, SharedDataSource& out) {
    return serde::read_option(r, [&](serde::Reader* inner) -> Status {
        if (!inner) {
            out.reset();
            return {};
        }
        return read_data_source_handle(*inner, out);
    });
}

// Mirrors read_client: an empty handle is written as none, which read_client turns back into an
// empty handle.
Status write_client(serde::Writer& w, const SharedDataSource& v) {
    return v ? write_data_source_handle(w, v) : w.write_none();
}

// The oracle is built whole by read_new and then emplaced; on a read error out keeps its earlier
// contents.
Status read_oracle(serde::Reader& r, std::optional<SpotOracle>& out) {
    out.emplace(ORV_TRY(serde::Serde<SpotOracle>::read_new(r)));
    return {};
}

Status write_oracle(serde::Writer& w, const std::optional<SpotOracle>& v) { return serde::write_value(w, *v); }

// The shared state as it is read: the runtime and the oracle have no stand-in until read.
struct StoredShared {
    AddressBook address_book;
    ProtocolStates protocol_states;
    Protocols protocols;
    // Empty until the runtime field is read; read_new moves out of *runtime once read_value has
    // succeeded.
    std::optional<StateRuntime> runtime;
    // The only field marked Optional in serde_desc, so input that leaves out ledra_client keeps
    // this handle in its default, empty state.
    SharedDataSource ledra_client;
    std::shared_ptr<const RunParameters> parameters;
    std::optional<SpotOracle> spot_oracle;

    static const serde::StructDesc& serde_desc() {
        using S = StoredShared;
        // Names and order match what Serde<SharedState>::write emits, so text written there reads
        // back here.
        static const serde::StructDesc d{
            "SharedState",
            {serde::field<&S::address_book>("address_book"),
             serde::field_with<&S::protocol_states, read_protocol_states, write_protocol_states>("protocol_states"),
             serde::field_with<&S::protocols, read_protocols, write_protocols>("protocols"),
             serde::field_with<&S::runtime, read_runtime_handle, write_runtime_member>("runtime"),
             serde::field_with<&S::ledra_client, read_client, write_client>("ledra_client", serde::Presence::Optional),
             serde::field_with<&S::parameters, read_parameters, write_parameters>("parameters"),
             serde::field_with<&S::spot_oracle, read_oracle, write_oracle>("spot_oracle")}};
        return d;
    }
};

// The keys of a protocol map in the order of their text, so that the first fault reported is
// the same on every run.
template <class Map>
std::vector<const typename Map::value_type*> by_name(const Map& map) {
    // Holds pointers into the map rather than copies, so sorting moves no keys or values. The
    // pointers stay valid only while the map is unchanged.
    std::vector<const typename Map::value_type*> out;
    out.reserve(map.size());
    for (const auto& e : map) out.push_back(&e);
    // Compares by as_str, so the order depends only on the keys' text, not on how the map itself
    // iterates.
    std::sort(out.begin(), out.end(), [](const auto* a, const auto* b) { return a->first.as_str() < b->first.as_str(); });
    return out;
}

// g++ 12 takes the literal put in front of the temporary text for an overlapping copy.
ORV_GCC_IGNORE_BEGIN("-Wrestrict")
std::string quoted(const IdentifierOrAddr& id) { return "`" + id.to_string() + "`"; }
ORV_GCC_IGNORE_END

// What running relies on between the two maps: each protocol is filed under its own id with a
// state of the kind it keeps, and each state belongs to a protocol.
Status check_protocols(const ProtocolStates& states, const Protocols& protocols) {
    // Protocols are checked before states. When input has both a misfiled protocol and an orphan
    // state, the protocol fault is the one reported.
    for (const auto* e : by_name(protocols)) {
        const auto& [key, protocol] = *e;
        // For example, a protocol filed under x whose own id is y fails here with "protocols: `x`
        // holds the protocol `y`".
        if (!(protocol->id() == key))
            return serde::custom("protocols: " + quoted(key) + " holds the protocol " + quoted(protocol->id()));
        auto state = states.find(key);
        if (state == states.end()) return serde::custom("protocol_states: no state of protocol " + quoted(key));
        // A fresh initial state is built only to learn the type name that the protocol keeps. The
        // stored state must match it by type name, not by value.
        const BoxedProtocolState fresh = protocol->initial_state();
        if (state->second->type_name() != fresh->type_name())
            return serde::custom("protocol_states: " + quoted(key) + " holds a state of type " +
                                 std::string(state->second->type_name()) + ", where its protocol keeps " +
                                 std::string(fresh->type_name()));
    }
    // The second pass finds states under keys that no protocol has, which the first pass cannot
    // see because it walks only the protocols.
    for (const auto* e : by_name(states))
        if (!protocols.contains(e->first))
            return serde::custom("protocol_states: " + quoted(e->first) + " is the state of no protocol");
    return {};
}

}  // namespace

// Only the first call takes effect: exchange returns true for every later call, which then leaves
// installed untouched. The form is copied into a static so that the published pointer stays valid
// for the rest of the process.
void install_run_parameters_form(RunParametersForm form) {
    static RunParametersForm installed;
    static std::atomic<bool> once{false};
    if (once.exchange(true)) return;  // the first installation holds
    installed = form;
    g_parameters_form.store(&installed, std::memory_order_release);
}

serde::Res<std::string> shared_state_to_json(const SharedState& state) { return serde::to_json(state); }

// The document is read inside read_json_document's callback. out is filled only when the read
// succeeds; an error status becomes the result's error.
serde::Res<SharedState> shared_state_from_json(std::string_view text) {
    std::optional<SharedState> out;
    Status st = serde::read_json_document(text, [&](serde::Reader& r) -> Status {
        out.emplace(ORV_TRY(serde::Serde<SharedState>::read_new(r)));
        return {};
    });
    if (!st) return std::move(st).error();
    return std::move(*out);
}

}  // namespace orv::sim

namespace orv::serde {

// Reads into StoredShared first because SharedState takes its runtime, client, parameters and
// oracle through its constructor, while the three maps are assigned afterwards. The consistency
// check runs before anything is moved, so input that fails it builds no SharedState.
Res<sim::SharedState> Serde<sim::SharedState>::read_new(Reader& r) {
    sim::StoredShared s;
    ORV_TRY_VOID(read_value(r, s));
    ORV_TRY_VOID(sim::check_protocols(s.protocol_states, s.protocols));
    sim::SharedState out(std::move(*s.runtime), std::move(s.ledra_client), std::move(s.parameters),
                         std::move(*s.spot_oracle));
    out.address_book = std::move(s.address_book);
    out.protocol_states = std::move(s.protocol_states);
    out.protocols = std::move(s.protocols);
    return out;
}

// Written from SharedState's own members rather than through StoredShared's table; 7 is the number
// of fields that follow.
Status Serde<sim::SharedState>::write(Writer& w, const sim::SharedState& v) {
    ORV_TRY_VOID(w.begin_struct("SharedState", 7));
    ORV_TRY_VOID(w.field("address_book"));
    ORV_TRY_VOID(write_value(w, v.address_book));
    ORV_TRY_VOID(w.field("protocol_states"));
    ORV_TRY_VOID(sim::write_protocol_states(w, v.protocol_states));
    ORV_TRY_VOID(w.field("protocols"));
    ORV_TRY_VOID(sim::write_protocols(w, v.protocols));
    ORV_TRY_VOID(w.field("runtime"));
    ORV_TRY_VOID(sim::write_runtime_handle(w, v.runtime));
    ORV_TRY_VOID(w.field("ledra_client"));
    ORV_TRY_VOID(sim::write_client(w, v.ledra_client));
    ORV_TRY_VOID(w.field("parameters"));
    ORV_TRY_VOID(sim::write_parameters(w, v.parameters));
    ORV_TRY_VOID(w.field("spot_oracle"));
    ORV_TRY_VOID(write_value(w, v.spot_oracle));
    return w.end_struct();
}

}  // namespace orv::serde
