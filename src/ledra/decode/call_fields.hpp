// The integer members of decoded calls, shared with the pool's recorded calls
// (uniswap_v3/actions/call_fields.hpp).
#pragma once

#include "uniswap_v3/actions/call_fields.hpp"

namespace orv::ledra {

using univ3::read_i256_member;
using univ3::read_u128_member;
using univ3::read_u256_member;
using univ3::write_i256_decimal;
using univ3::write_u128_decimal;
using univ3::write_u256_decimal;
using univ3::write_u256_hex;

}  // namespace orv::ledra
