// Small pieces the Uniswap v3 queries share.
#pragma once

#include <string>

#include "sim/checksum/eth_addr.hpp"

namespace orv::ledra {

// An address as the templates take it: 40 lower-case hexadecimal digits without "0x" (the
// templates write the prefix themselves).
inline std::string address_digits(const sim::EthAddr& a) { return a.to_lower_hex().substr(2); }

}  // namespace orv::ledra
