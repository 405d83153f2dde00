// Members shared by the pool's raw and user actions: the optional acting address `from` and the
// optional position label `token_id`, with their readers, writers, schemas and debug forms.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/arc_str.hpp"
#include "config/primitives.hpp"
#include "config/wide_int.hpp"
#include "serde/base_types.hpp"
#include "serde/describe.hpp"
#include "serde/schema.hpp"

namespace orv::univ3::actions {

inline constexpr std::string_view kFromDescription =
    "override address of sender, useful with agents. if the wallet does not exist it has infinite liquidity";
inline constexpr std::string_view kTokenIdDescription =
    "the label of the position, used to query the position in uniswap_v3_agent_metrics";

using OptAddr = std::optional<config::EthAddr>;
using OptLabel = std::optional<ArcStr>;

// null or absent: none; otherwise 40 hexadecimal digits with an optional "0x".
serde::Status read_opt_addr(serde::Reader& r, OptAddr& out);
serde::Status write_opt_addr(serde::Writer& w, const OptAddr& v);
inline bool is_none_addr(const OptAddr& v) { return !v; }
inline bool is_none_label(const OptLabel& v) { return !v; }

// The member descriptions of the two (left out of written forms when none).
template <auto M>
serde::FieldDesc from_field() {
    return serde::skip_if<M, &is_none_addr>(
        serde::field_with<M, &read_opt_addr, &write_opt_addr>("from", serde::Presence::Optional));
}
// Left out when none (a user mint), or written as null (a raw mint, whose written form always
// names its label).
template <auto M>
serde::FieldDesc token_id_field() {
    return serde::skip_if<M, &is_none_label>(serde::field<M>("token_id"));
}
template <auto M>
serde::FieldDesc token_id_field_or_null() {
    return serde::field<M>("token_id", serde::Presence::Optional);
}

std::string debug_addr(const OptAddr& v);
std::string debug_label(const OptLabel& v);

}  // namespace orv::univ3::actions
