/*
 * Reads, writes and debug-prints the optional address and label members shared by the actions.
 */
#include "uniswap_v3/actions/fields.hpp"

namespace orv::univ3::actions {

serde::Status read_opt_addr(serde::Reader& r, OptAddr& out) {
    return serde::read_option(r, [&](serde::Reader* inner) -> serde::Status {
        // A null inner reader means none. The address goes into a temporary, so a failed read
        // leaves `out` unassigned.
        if (!inner) {
            out.reset();
            return {};
        }
        config::EthAddr addr;
        ORV_TRY_VOID(config::read_eth_addr(*inner, addr));
        out = addr;
        return {};
    });
}

serde::Status write_opt_addr(serde::Writer& w, const OptAddr& v) {
    if (!v) return w.write_none();
    return config::write_eth_addr(w, *v);
}

std::string debug_addr(const OptAddr& v) { return v ? "Some(" + v->debug() + ")" : "None"; }
std::string debug_label(const OptLabel& v) { return v ? "Some(" + v->debug() + ")" : "None"; }

}  // namespace orv::univ3::actions
