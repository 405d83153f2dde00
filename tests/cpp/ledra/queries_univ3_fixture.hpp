// The Uniswap v3 data set of the query tests, as tables on the MySQL-protocol test server
// (MariaDB standing in for StarRocks), with the few stored functions whose names only the
// analytical database has.
//
//   tokens   USDC (6), WETH (18), DAI (decimals NULL: 18), a token whose symbol holds ' \ ;
//   pools    P1 USDC/WETH 0.05 %, P2 USDC/WETH 0.3 %, P3 with a token the token table lacks,
//            P4 the odd-symbol token and DAI
//   swaps    P1: block 12377000 (one), 12377001 (two: the later one counts), 12377003; P3: one
//            whose price text is empty
//   logs     P1: Initialize at its creation block, then the swaps of blocks 12377000 and 12377001
//   positions of P1: token 1234 (increased, moved, partly decreased), token 5678 (closed), a
//            position held in the pool directly with liquidity above 10^20, one of the position
//            manager itself (listed by token id, not here), and an event after the point asked
#pragma once

#include <string>

#include "access_servers.hpp"

namespace orv::ledra::test {

inline const std::string kUsdc = "0xa0b86991c6218b36c1d19d4a2e9eb0ce3606eb48";
inline const std::string kWeth = "0xc02aaa39b223fe8d0a0e5c4f27ead9083c756cc2";
inline const std::string kDai = "0x6b175474e89094c44da98b954eedeac495271d0f";
inline const std::string kOdd = "0x1111111111111111111111111111111111111111";
inline const std::string kOddSymbol = "it's\\;";  // a quote, a backslash and a semicolon
inline const std::string kP1 = "0x88e6a0c2ddd26feeb64f039a2c41296fcb3f5640";
inline const std::string kP2 = "0x8ad599c3a0ff1de082011efddc58f1908eb6e6d8";
inline const std::string kP3 = "0x2222222222222222222222222222222222222222";
inline const std::string kP4 = "0x4444444444444444444444444444444444444444";
inline const std::string kUnknownToken = "0x3333333333333333333333333333333333333333";
inline const std::string kManager = "0xc36442b4a4522e871399cd717abdd847ab11fe88";
inline const std::string kLp = "0x7777777777777777777777777777777777777777";
inline const std::string kHolder = "0x000000000000000000000000000000000000beef";

// Square-root prices of P1 (Q64.96).
inline const std::string kS0 = "1461446703485210103287273052203988822378723970341";  // Initialize: 160 bits
inline const std::string kS1 = "1506673274302120988651364689808458";
inline const std::string kS2 = "1506010101010101010101010101010101";
inline const std::string kS3 = "1507999999999999999999999999999999";
inline const std::string kS4 = "1505555555555555555555555555555555";

// Swap(address,address,int256,int256,uint160,uint128,int24) and Initialize(uint160,int24).
inline const std::string kSwapTopic = "0xc42079f94a6350d7e6235f29174924f928cc2ac818eb64fed8004e115fbcca67";
inline const std::string kInitializeTopic = "0x98636036cb66a9c19a37435efc1e90142190214e8abeb821bdba3f2990dd4c95";

// A 32-byte word of a decimal number (two's complement when negative), as 64 hex digits.
std::string word(const std::string& decimal);

// Creates the schemas, tables, stored functions and rows (dropping earlier ones).
void create_univ3_fixture(const DBConnectionDescriptor& my);

}  // namespace orv::ledra::test
