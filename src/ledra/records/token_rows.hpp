// The token and block rows of the market-data library. Each row describes itself once to the
// record framework; its fields stand in declaration order in every form.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/mapped_bytes.hpp"
#include "serde/describe.hpp"
#include "sim/checksum/eth_addr.hpp"
#include "sim/market_data/block_info.hpp"
#include "sim/wallet/wallet_serde.hpp"

namespace orv::ledra {

// One block: the simulator core's own record. Its `number` is a plain u64 (a negative one is
// refused, not read as 0).
using BlockInfo = sim::BlockInfo;

// One ERC-20 token.
struct TokenInfo {
    sim::EthAddr address;
    std::optional<std::string> name;
    std::optional<std::string> symbol;
    std::uint8_t decimals = 0;
    bool verified = false;  // marked verified and listed
    static const serde::StructDesc& serde_desc();
    friend bool operator==(const TokenInfo&, const TokenInfo&) = default;
};

using TokenInfoResult = std::optional<TokenInfo>;
using AllTokenInfoResult = MappedVector<TokenInfo>;
using BlocksFromIntervalResult = MappedVector<BlockInfo>;

}  // namespace orv::ledra

namespace orv::serde {

template <>
struct Serde<sim::BlockInfo> {
    static Status read(Reader& r, sim::BlockInfo& out);
    static Status write(Writer& w, const sim::BlockInfo& v);
};

}  // namespace orv::serde
