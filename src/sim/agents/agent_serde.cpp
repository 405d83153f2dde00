/*
 * Reads and writes the agent record members that need a form other than their type's default:
 * shared-string names, block numbers and repeat intervals.
 */
#include "sim/agents/agent_serde.hpp"

#include <string>

#include "serde/small_values.hpp"

namespace orv::sim {

serde::Status read_text_member(serde::Reader& r, ArcStr& out) {
    std::string text;
    ORV_TRY_VOID(serde::read_string(r, text));
    // Set only after the read succeeds, so a failed read leaves `out` as it was.
    out = ArcStr(text);
    return {};
}

serde::Status write_text_member(serde::Writer& w, const ArcStr& v) { return w.write_str(v.str()); }

serde::Status read_block_number(serde::Reader& r, std::uint64_t& out) { return serde::read_saturating_u64(r, out); }

serde::Status write_block_number(serde::Writer& w, const std::uint64_t& v) {
    ORV_TRY_VOID(w.write_newtype_struct("BlockNumber"));
    return w.write_u64(v);
}

serde::Status read_repeat_interval(serde::Reader& r, std::optional<std::uint64_t>& out) {
    ORV_TRY_VOID(serde::read_value(r, out));
    // An absent or null interval passes; only an explicit 0 is refused.
    if (out && *out == 0)
        return serde::invalid_value(serde::Found::unsigned_(0), "a repeat interval of at least 1 block", r.flavor());
    return {};
}

serde::Status write_repeat_interval(serde::Writer& w, const std::optional<std::uint64_t>& v) {
    return serde::write_value(w, v);
}

}  // namespace orv::sim
