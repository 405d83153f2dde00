// Small values of the market-data library used across the system: the chain identifier, the
// text of a point in time that names cached query calls, and saturating block arithmetic.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "base/result.hpp"
#include "base/saturating.hpp"
#include "base/time/utc_time.hpp"

namespace orv::finance {

enum class Blockchain { Ethereum };

// Exactly "Ethereum" (case-sensitive, no trimming); any other text fails with
// "Cannot convert string '<text>' into Blockchain id".
Result<Blockchain, std::string> blockchain_from_str(std::string_view text);
std::string_view to_string(Blockchain chain);

// A block height or a UTC time (the same type as the simulator core's interval ends).
using BlockNumberOrTimestamp = std::variant<std::uint64_t, UtcTime>;

// "BlockNumber(17000000)" or "Timestamp(2023-05-01T12:00:00Z)" (RFC 3339 with "Z").
std::string block_number_or_timestamp_text(const BlockNumberOrTimestamp& point);

// Block steps that never fail: a sum past the range stays at its end, block 0 has no
// predecessor but itself.
constexpr std::uint64_t saturating_add_u64(std::uint64_t block, std::uint64_t k) { return saturating_add(block, k); }
constexpr void saturating_add_assign_u64(std::uint64_t& block, std::uint64_t k) { block = saturating_add(block, k); }
constexpr std::uint64_t saturating_decrement(std::uint64_t block) { return block == 0 ? 0 : block - 1; }

}  // namespace orv::finance
