// The Compound v2 data set of the market query tests (tests/fixtures/ledra/compound_v2_markets.json,
// written by scripts/gen_compound_market_rows.py): the GraphQL test service answers from it, and
// `load_compound_tables` puts the same data into the MySQL-protocol test server, which stands in
// for the analytical database.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "access_servers.hpp"
#include "ledra/access/settings.hpp"
#include "ledra/decode/abi.hpp"
#include "serde/value.hpp"
#include "sim/checksum/eth_addr.hpp"

namespace orv::ledra::compound_test {

// The file, relative to the source tree (the tests' working directory), for the test service.
inline constexpr const char* kDataFile = "tests/fixtures/ledra/compound_v2_markets.json";

const serde::Object& data();
const serde::Value& data(const std::string& key);
sim::EthAddr address(std::string_view text);

// The markets' addresses in the data set.
inline constexpr std::string_view kCUsdc = "0x39aa39c021dfbae8fac545936693ac917d5e7563";
inline constexpr std::string_view kCEth = "0x4ddc2d193948926d02f9b1fe9e1daa0718270ed5";
inline constexpr std::string_view kCDai = "0x5d3a536e4d6dbd6114cc1ead35777bab948e3643";

// What the analytical database's call decoding gives for a call's input (lower-case hexadecimal
// without "0x") against a market's ABI: the arguments by their ABI names (integers as decimal
// text, addresses "0x" and 40 lower-case digits), or nothing for input that matches no function
// of the ABI or is not its canonical encoding. Decoded with the library's own ABI reader.
std::optional<serde::Object> decoded_call_arguments(const ContractAbi& abi, std::string_view input_hex);

// Creates (dropping what was there) and fills, from the data set:
//   ethereum.erc20_tokens, ethereum_compoundv2.markets        the market list's tables
//   ethereum_compoundv2.market_events                          the market events
//   ethereum_compoundv2.parsed_events                          the AccrueInterest events
//   compound_calls (the connection's database)                 the calls with their calldata, and
//       the arguments decoded by `decoded_call_arguments`: the calls statement's columns come from
//       kCallsSelect
// and the analytical database's function `get_json_string` (a path with or without "$.").
void load_compound_tables(const DBConnectionDescriptor& my);

// The calls statement's eight columns from the calls table, in chain order.
inline constexpr std::string_view kCallsSelect =
    "SELECT t, n, i, LOWER(LEFT(HEX(input), 8)), f, m, call_data, v FROM compound_calls ORDER BY id";

// A suite with the test service answering from the data set, started once for the suite.
class ServiceSuite : public ::testing::Test {
protected:
    static void SetUpTestSuite() { server_ = new testing::GraphqlServer(kDataFile); }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    static ConnectionDescriptor proxy(const std::string& path = "/graphql") {
        return EndpointDescriptor{server_->url(path), std::nullopt};
    }
    static inline testing::GraphqlServer* server_ = nullptr;
};

}  // namespace orv::ledra::compound_test
