/*
 * Builds the Uniswap v3 data set on the MySQL-protocol test server. `word` renders a decimal as
 * one 64-hex-digit word. The helpers in the anonymous namespace each render one VALUES tuple, in
 * the column order of its table, for raw logs, decoded pool events and position-manager events.
 * `create_univ3_fixture` runs three batches in order: the stored functions, then the schemas and
 * tables, then the rows. The tables are dropped first, so each call starts from the same state,
 * and the rows are built from the constants of queries_univ3_fixture.hpp.
 */
#include "queries_univ3_fixture.hpp"

#include <array>
#include <cstdio>

#include "ledra/access/conversions.hpp"
#include "base/gcc_warnings.hpp"

namespace orv::ledra::test {

using testing::exec;

// The magnitude's digits are copied into eight 32-bit limbs, limbs[0] the lowest, since the print
// loop below writes limbs[7] first. Digits past the eighth are not copied, so the word holds 256
// bits.
std::string word(const std::string& decimal) {
    const sim::BigInt v = *parse_bigint(decimal);
    std::array<std::uint32_t, 8> limbs{};
    const auto& digits = v.magnitude.digits();
    for (std::size_t i = 0; i < digits.size() && i < 8; ++i) limbs[i] = digits[i];
    // Two's complement over all 256 bits: every limb is inverted and 1 is added from the lowest
    // limb up. For "-1" the limbs [1,0,...,0] invert to [0xfffffffe, 0xffffffff, ...], and the +1
    // makes limb 0 0xffffffff with no carry, giving 64 'f' digits. For "-5", limb 0 ends as
    // 0xfffffffb.
    if (v.negative) {
        std::uint64_t carry = 1;
        for (auto& l : limbs) {
            // s is at most 0xffffffff + 1 = 2^32, so the shift leaves a carry of 0 or 1.
            const std::uint64_t s = static_cast<std::uint64_t>(~l) + carry;
            l = static_cast<std::uint32_t>(s);
            carry = s >> 32;
        }
    }
    std::string out;
    // i-- > 0 counts i from 7 down to 0, so the highest limb comes first and the text is
    // big-endian. Each limb takes exactly eight zero-padded digits; buf holds those and the
    // terminator. For example, word("1000") is 56 zeros followed by 000003e8.
    for (std::size_t i = 8; i-- > 0;) {
        char buf[9];
        std::snprintf(buf, sizeof buf, "%08x", limbs[i]);
        out += buf;
    }
    return out;
}

namespace {

// One ethereum.logs tuple. The topics are the Swap topic and the two indexed addresses, both the
// word of 1. The data is five words in the order of Swap's unindexed fields: amount0 -5000000,
// amount1 2000000000000000, the price, liquidity 1000 and the tick, so a tick of "-5" lands in
// two's complement. unhex turns the 320 hex digits into 160 bytes.
std::string swap_log(const std::string& pool, const std::string& time, long long block, int index,
                     const std::string& price, const std::string& tick) {
    const std::string someone = word("1");
    const std::string topics = "[\"" + kSwapTopic + "\",\"0x" + someone + "\",\"0x" + someone + "\"]";
    const std::string data = word("-5000000") + word("2000000000000000") + word(price) + word("1000") + word(tick);
    return "('" + pool + "', '0xc42079f9', '" + time + "', " + std::to_string(block) + ", " + std::to_string(index) +
           ", '" + topics + "', unhex('" + data + "'))";
}

// Initialize has topic0 alone; its data is the price word, then the tick word.
std::string initialize_log(const std::string& pool, const std::string& time, long long block, int index,
                           const std::string& price, const std::string& tick) {
    const std::string topics = "[\"" + kInitializeTopic + "\"]";
    return "('" + pool + "', '0x98636036', '" + time + "', " + std::to_string(block) + ", " + std::to_string(index) +
           ", '" + topics + "', unhex('" + word(price) + word(tick) + "'))";
}

// One events row for a Swap. The price sits in the JSON as the text params.sqrtPriceX96; an empty
// price gives "", as P3's swap uses. month_ts is the month of the time, so "2021-05-06 00:00:01"
// gives "2021-05-01". owner, ticks and liquidity are NULL.
std::string swap_event(const std::string& pool, const std::string& time, long long block, int index,
                       const std::string& price) {
    return "('" + pool + "', 'Swap', '" + time + "', " + std::to_string(block) + ", " + std::to_string(index) +
           ", '{\"params\": {\"sqrtPriceX96\": \"" + price + "\"}}', '" + time.substr(0, 7) +
           "-01', NULL, NULL, NULL, NULL)";
}

// A Mint or Burn row, always on P1, with event index 0 and an empty JSON object. Liquidity goes in
// as quoted text, so 3 * 10^20 is stored digit for digit.
std::string pool_event(const std::string& name, const std::string& owner, int lower, int upper,
                       const std::string& liquidity, const std::string& time, long long block) {
    return "('" + kP1 + "', '" + name + "', '" + time + "', " + std::to_string(block) + ", 0, '{}', '" +
           time.substr(0, 7) + "-01', '" + owner + "', " + std::to_string(lower) + ", " + std::to_string(upper) + ", '" +
           liquidity + "')";
}

// g++ 12 takes a literal joined to a temporary text for an overlapping copy.
ORV_GCC_IGNORE_BEGIN("-Wrestrict")
std::string manager_event(long long token, const std::string& name, const std::string& params, const std::string& time,
                          int index) {
    // params is pasted unquoted into the event JSON, so it must already be a JSON object. Every
    // row gets block 12377100.
    return "(" + std::to_string(token) + ", '" + name + "', '{\"params\": " + params + "}', '" + time + "', " +
           std::to_string(index) + ", 12377100)";
}
ORV_GCC_IGNORE_END

}  // namespace

// The first batch defines functions under analytical-database names. date_trunc ignores its unit
// and keeps the month: "2021-05-06 00:00:01 UTC" gives 2021-05-01. split_part with a positive n
// takes the n-th piece: ('a.b.c', '.', 2) goes through 'a.b' to 'b'; with -1 it takes the last
// piece. max_by keeps v of the first row with the greatest k, since only a strictly larger k
// replaces it.
void create_univ3_fixture(const DBConnectionDescriptor& my) {
    // Symbols compare as the analytical database compares them: byte for byte, case included.
    // Names only the analytical database has. `date_trunc` takes a text: the statements pass
    // times with " UTC" appended, which a DATETIME parameter would refuse.
    exec(my, true,
         "CREATE OR REPLACE FUNCTION get_json_string(j TEXT, p TEXT) RETURNS TEXT DETERMINISTIC "
         "RETURN JSON_UNQUOTE(JSON_EXTRACT(j, CONCAT('$.', p)));"
         "CREATE OR REPLACE FUNCTION date_trunc(u TEXT, t TEXT) RETURNS DATE DETERMINISTIC "
         "RETURN CAST(CONCAT(LEFT(t, 7), '-01') AS DATE);"
         "CREATE OR REPLACE FUNCTION split_part(s TEXT, d TEXT, n INT) RETURNS TEXT DETERMINISTIC "
         "RETURN IF(n < 0, SUBSTRING_INDEX(s, d, n), SUBSTRING_INDEX(SUBSTRING_INDEX(s, d, n), d, -1));"
         "CREATE OR REPLACE AGGREGATE FUNCTION max_by(v TEXT, k DECIMAL(40, 6)) RETURNS TEXT BEGIN "
         "DECLARE best_v TEXT DEFAULT NULL; DECLARE best_k DECIMAL(40, 6) DEFAULT NULL; "
         "DECLARE CONTINUE HANDLER FOR NOT FOUND RETURN best_v; "
         "LOOP FETCH GROUP NEXT ROW; IF best_k IS NULL OR k > best_k THEN SET best_k = k; SET best_v = v; END IF; "
         "END LOOP; END");
    // blocks lives in the connection's default database, the other tables in ethereum and
    // ethereum_uniswapv3_1. logs.data holds up to 512 bytes, room for a Swap's five words.
    exec(my, true,
         "CREATE DATABASE IF NOT EXISTS ethereum; CREATE DATABASE IF NOT EXISTS ethereum_uniswapv3_1;"
         "DROP TABLE IF EXISTS ethereum.erc20_tokens, ethereum.logs, blocks, ethereum_uniswapv3_1.pools,"
         " ethereum_uniswapv3_1.pools_with_metrics, ethereum_uniswapv3_1.events,"
         " ethereum_uniswapv3_1.nft_manager_events, ethereum_uniswapv3_1.token_id_info;"
         "CREATE TABLE ethereum.erc20_tokens (address VARCHAR(42), symbol VARCHAR(40) COLLATE utf8mb4_bin, decimals INT);"
         "CREATE TABLE ethereum_uniswapv3_1.pools (pool VARCHAR(42), token0 VARCHAR(42), token1 VARCHAR(42),"
         " created_at_block_timestamp DATETIME(6), created_at_block_number BIGINT, fee_tier INT, tick_spacing BIGINT,"
         " abi TEXT, token0_decimals INT, token1_decimals INT);"
         "CREATE TABLE ethereum_uniswapv3_1.pools_with_metrics (pool VARCHAR(42), pool_created_at DATETIME(6),"
         " t0 VARCHAR(42), t0_symbol VARCHAR(40) COLLATE utf8mb4_bin, t1 VARCHAR(42),"
         " t1_symbol VARCHAR(40) COLLATE utf8mb4_bin, fee_tier DECIMAL(10, 4),"
         " tvl_usd DECIMAL(30, 2));"
         "CREATE TABLE ethereum_uniswapv3_1.events (contract_address VARCHAR(42), evt_name VARCHAR(20),"
         " evt_block_time DATETIME(6), evt_block_number BIGINT, evt_index INT, event TEXT, month_ts DATE,"
         " owner VARCHAR(42), tick_lower INT, tick_upper INT, liquidity VARCHAR(80));"
         "CREATE TABLE ethereum_uniswapv3_1.nft_manager_events (token_id BIGINT, evt_name VARCHAR(20), event TEXT,"
         " evt_block_time DATETIME(6), evt_index INT, evt_block_number BIGINT);"
         "CREATE TABLE ethereum_uniswapv3_1.token_id_info (token_id BIGINT, contract_address VARCHAR(42),"
         " owner VARCHAR(42), tick_lower INT, tick_upper INT);"
         "CREATE TABLE ethereum.logs (address VARCHAR(42), topic0_signature VARCHAR(10), block_timestamp DATETIME(6),"
         " block_number BIGINT, log_index INT, topics TEXT, data VARBINARY(512));"
         "CREATE TABLE blocks (number BIGINT, timestamp DATETIME(6))");
    // In the C++ literal 'it''s\\\\;' the SQL text holds a doubled quote and two backslashes,
    // which the server reads as it's\; — the bytes of kOddSymbol. DAI's decimals are NULL, and
    // P3's creation time carries .25 s. Block 12377001 has two swaps, at indexes 0 and 5. The logs
    // repeat only the first three swaps, so ethereum.logs holds nothing newer than block 12377001.
    // Block 12376800 has a time but no event.
    exec(my, true,
         "INSERT INTO ethereum.erc20_tokens VALUES ('" + kUsdc + "', 'USDC', 6), ('" + kWeth + "', 'WETH', 18), ('" +
             kDai + "', 'DAI', NULL), ('" + kOdd + "', 'it''s\\\\;', 2);"
             "INSERT INTO ethereum_uniswapv3_1.pools VALUES "
             "('" + kP1 + "', '" + kUsdc + "', '" + kWeth + "', '2021-05-05 21:42:11', 12376729, 500, 10, '[]', 6, 18),"
             "('" + kP2 + "', '" + kUsdc + "', '" + kWeth + "', '2021-05-04 23:10:00', 12370000, 3000, 60, NULL, 6, 18),"
             "('" + kP3 + "', '" + kUnknownToken + "', '" + kWeth + "', '2022-01-01 00:00:00.25', 14000000, 10000, 200, "
             "'x', 18, 18),"
             "('" + kP4 + "', '" + kOdd + "', '" + kDai + "', '2022-02-02 00:00:00', 14200000, 100, 1, '', 2, 18);"
             "INSERT INTO ethereum_uniswapv3_1.pools_with_metrics VALUES "
             "('" + kP1 + "', '2021-05-05 21:42:11', '" + kUsdc + "', 'USDC', '" + kWeth + "', 'WETH', 0.05, 312345678.25),"
             "('" + kP2 + "', '2021-05-04 23:10:00', '" + kUsdc + "', 'USDC', '" + kWeth + "', 'WETH', 0.3, 1000.5),"
             "('" + kP3 + "', '2022-01-01 00:00:00', '" + kUnknownToken + "', 'UNK', '" + kWeth + "', 'WETH', 1, 7),"
             "('" + kP4 + "', '2022-02-02 00:00:00', '" + kOdd + "', 'it''s\\\\;', '" + kDai + "', 'DAI', 0.01, 2);"
             "INSERT INTO ethereum_uniswapv3_1.events VALUES " +
             swap_event(kP1, "2021-05-06 00:00:01", 12377000, 3, kS1) + ", " +
             swap_event(kP1, "2021-05-06 00:00:13", 12377001, 0, kS2) + ", " +
             swap_event(kP1, "2021-05-06 00:00:13", 12377001, 5, kS3) + ", " +
             swap_event(kP1, "2021-05-06 00:00:37.000001", 12377003, 1, kS4) + ", " +
             swap_event(kP3, "2022-01-02 00:00:00", 14000100, 0, "") + ", " +
             pool_event("Mint", kLp, 195000, 196000, "300000000000000000000", "2021-05-07 00:00:01", 12377500) + ", " +
             pool_event("Burn", kLp, 195000, 196000, "200000000000000000000", "2021-05-08 00:00:01", 12378000) + ", " +
             pool_event("Mint", kManager, -887220, 887220, "1000", "2021-05-06 00:00:01", 12377000) + ", " +
             pool_event("Mint", kHolder, 100, 200, "5", "2021-07-01 00:00:00", 12700000) + ";" +
             "INSERT INTO ethereum_uniswapv3_1.token_id_info VALUES (1234, '" + kP1 + "', '" + kManager +
             "', -887220, 887220), (5678, '" + kP1 + "', '" + kLp + "', 0, 60), (9999, '" + kP2 + "', '" + kLp +
             "', 0, 60);"
             "INSERT INTO ethereum_uniswapv3_1.nft_manager_events VALUES " +
             manager_event(1234, "IncreaseLiquidity", "{\"liquidity\": \"1500000250000000\"}", "2021-05-06 00:00:01", 1) +
             ", " + manager_event(1234, "Transfer", "{\"to\": \"" + kHolder + "\"}", "2021-05-20 00:00:00", 2) + ", " +
             manager_event(1234, "DecreaseLiquidity", "{\"liquidity\": \"250000000\"}", "2021-06-06 00:00:01", 3) + ", " +
             manager_event(5678, "IncreaseLiquidity", "{\"liquidity\": \"77\"}", "2021-05-06 00:00:02", 1) + ", " +
             manager_event(5678, "DecreaseLiquidity", "{\"liquidity\": \"77\"}", "2021-05-06 00:00:03", 1) + ", " +
             manager_event(9999, "IncreaseLiquidity", "{\"liquidity\": \"1\"}", "2021-05-06 00:00:03", 1) + ";" +
             "INSERT INTO ethereum.logs VALUES " +
             initialize_log(kP1, "2021-05-05 21:42:11", 12376729, 10, kS0, "887271") + ", " +
             swap_log(kP1, "2021-05-06 00:00:01", 12377000, 3, kS1, "195100") + ", " +
             swap_log(kP1, "2021-05-06 00:00:13", 12377001, 0, kS2, "195000") + ", " +
             swap_log(kP1, "2021-05-06 00:00:13", 12377001, 5, kS3, "-5") + ";" +
             "INSERT INTO blocks VALUES (12376729, '2021-05-05 21:42:11'), (12376800, '2021-05-05 22:00:00'),"
             " (12377000, '2021-05-06 00:00:01'), (12377001, '2021-05-06 00:00:13'), (12377003, '2021-05-06 00:00:37')");
}

}  // namespace orv::ledra::test
