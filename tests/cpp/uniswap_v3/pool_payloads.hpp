// Raw action payloads of a pool, as JSON texts for PoolWorld::run.
#pragma once

#include <string>

#include "base/uint/uint.hpp"
#include "sim/checksum/eth_addr.hpp"

namespace orv::univ3::test {

// Builds the JSON by plain concatenation: the ticks go in as bare numbers and `amount` goes inside
// quotes exactly as given. `extra` is spliced in after the amount field, just before `args`
// closes, so it must be empty or begin with a comma, as the fragments from `limit` and `from` do.
inline std::string mint(int lower, int upper, const std::string& amount, const std::string& extra = "") {
    return R"({"name": "raw_mint", "args": {"tick_lower": )" + std::to_string(lower) + R"(, "tick_upper": )" +
           std::to_string(upper) + R"(, "amount": ")" + amount + "\"" + extra + "}}";
}
inline std::string burn(int lower, int upper, const std::string& amount, const std::string& extra = "") {
    return R"({"name": "raw_burn", "args": {"tick_lower": )" + std::to_string(lower) + R"(, "tick_upper": )" +
           std::to_string(upper) + R"(, "amount": ")" + amount + "\"" + extra + "}}";
}
// The two requested amounts are quoted strings. `extra` follows the second one, with the same
// leading-comma rule as `mint`.
inline std::string collect(int lower, int upper, const std::string& a0, const std::string& a1, const std::string& extra = "") {
    return R"({"name": "raw_collect", "args": {"tick_lower": )" + std::to_string(lower) + R"(, "tick_upper": )" +
           std::to_string(upper) + R"(, "amount_0_requested": ")" + a0 + R"(", "amount_1_requested": ")" + a1 + "\"" +
           extra + "}}";
}
// `zero_for_one` is written as a bare JSON boolean. `amount_specified` is quoted, so a negative
// amount such as "-100" is passed as text.
inline std::string swap(bool zero_for_one, const std::string& amount, const std::string& extra = "") {
    return std::string(R"({"name": "raw_swap", "args": {"zero_for_one": )") + (zero_for_one ? "true" : "false") +
           R"(, "amount_specified": ")" + amount + "\"" + extra + "}}";
}
// Each returns a fragment that starts with a comma, ready to pass as `extra`. For example,
// `swap(true, "5", limit(v) + from(a))` yields both extra fields inside `args`.
inline std::string limit(const U160& v) { return R"(, "sqrt_price_limit_x96": ")" + v.to_string() + "\""; }
inline std::string from(const sim::EthAddr& a) { return R"(, "from": ")" + a.to_lower_hex() + "\""; }

}  // namespace orv::univ3::test
