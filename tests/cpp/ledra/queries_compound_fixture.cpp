/*
 * Builds a MySQL-dialect test database from one JSON data file. The file is parsed once into a
 * cached object, and load_compound_tables turns its sections into one SQL script of CREATE and
 * INSERT statements for tokens, markets, market events, AccrueInterest events and calls, then runs
 * it with a single exec. Small helpers render values as SQL literals and DATETIME texts, infer the
 * scale of each decimal column from its texts, and convert the sign-and-words big integers to
 * decimal. Call inputs are checked by decoding them against their market's ABI before they are
 * inserted.
 */
#include "queries_compound_fixture.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <vector>

#include "access_servers.hpp"
#include "serde/codec.hpp"
#include "serde/small_values.hpp"

namespace orv::ledra::compound_test {
namespace {

// Neither helper checks the type: the value must be an object or a string.
const serde::Object& member_object(const serde::Value& v) { return *v.get<serde::Object>(); }
const std::string& text(const serde::Value& v) { return *v.get<std::string>(); }

// Null becomes NULL. Strings are quoted, with quotes and backslashes doubled, so O'Neil becomes
// 'O''Neil'. Any other value is written as its JSON text, so numbers appear bare.
std::string literal(const serde::Value& v) {
    if (v.is_null()) return "NULL";
    if (const auto* s = v.get<std::string>()) {
        std::string out = "'";
        for (char c : *s) out += c == '\'' ? std::string("''") : c == '\\' ? std::string("\\\\") : std::string(1, c);
        return out + "'";
    }
    return *serde::to_json(v);
}

// "2021-06-01T10:01:05.25Z" as a DATETIME literal.
std::string datetime(const serde::Value& v) {
    // Expects ISO text ending in Z with the date in the first ten characters: the Z is dropped and
    // the T becomes a space, giving '2021-06-01 10:01:05.25'.
    std::string t = text(v);
    t.pop_back();
    t[10] = ' ';
    return "'" + t + "'";
}

std::string hex_digits(std::string_view prefixed) { return std::string(prefixed.substr(2)); }

// The number of digits after the point of a decimal text.
int scale_of(const std::string& decimal) {
    // "12.3400" gives 4, and "5" gives 0.
    const auto point = decimal.find('.');
    return point == std::string::npos ? 0 : static_cast<int>(decimal.size() - point - 1);
}

// This order fixes both the column order in CREATE TABLE and the value order in each INSERT, so
// the two must stay in step.
constexpr const char* kDecimalColumns[] = {
    "underlying_price_eth", "underlying_price_usd", "cash", "exchange_rate", "collateral_factor", "reserve_factor",
    "reserves", "total_supply", "borrow_rate", "total_borrow", "supply_rate", "utilization", "multiplier",
    "base_rate", "multiplier_per_block", "jump_multiplier_per_block", "blocks_per_year", "kink",
    "base_rate_per_block"};

// The decimal text of the rows' [sign, 32-bit digits] form of a big integer.
std::string big_int_text(const serde::Value& v) {
    // pair[0] carries the sign and pair[1] the little-endian 32-bit words. Each pass divides the
    // whole number by 10 from the top word down; the remainder is the next lowest digit, and zero
    // top words are dropped so the loop ends. Words [10] give "0" and leave [1], then "10" and
    // leave nothing.
    const auto& pair = *v.get<serde::Array>();
    const auto& words = *pair[1].get<serde::Array>();
    std::vector<std::uint32_t> digits;
    for (const serde::Value& w : words) digits.push_back(static_cast<std::uint32_t>(*w.get<std::uint64_t>()));
    // Repeated division by 10 of the little-endian words.
    std::string out;
    while (!digits.empty()) {
        std::uint64_t rest = 0;
        for (std::size_t k = digits.size(); k-- > 0;) {
            // `rest` is below 10, so `cur` stays below 10·2^32 and fits in 64 bits.
            const std::uint64_t cur = rest << 32 | digits[k];
            digits[k] = static_cast<std::uint32_t>(cur / 10);
            rest = cur % 10;
        }
        out.insert(out.begin(), static_cast<char>('0' + rest));
        while (!digits.empty() && digits.back() == 0) digits.pop_back();
    }
    // A zero value, or one with no words, never enters the loop and would otherwise give an empty
    // string.
    if (out.empty()) out = "0";
    return (pair[0].get<std::int64_t>() ? "-" : "") + out;  // a negative sign reads as a signed number
}

}  // namespace

// The data is parsed on the first call only, and the function-local static is reused afterwards. A
// parse failure records a non-fatal failure and caches an empty object.
const serde::Object& data() {
    static const serde::Object rows = [] {
        std::ifstream in(kDataFile);
        std::stringstream content;
        content << in.rdbuf();
        auto v = serde::from_json<serde::Value>(content.str());
        EXPECT_TRUE(v) << (v ? "" : v.error().to_string());
        return v ? member_object(*v) : serde::Object{};
    }();
    return rows;
}

const serde::Value& data(const std::string& key) { return data().at(key); }

sim::EthAddr address(std::string_view text) { return *sim::EthAddr::parse(text); }

// Odd length, bad hex, or fewer than 4 bytes give nullopt. The first overload whose 4-byte
// selector matches decides the result: if the length is not 4 plus 32 per input (two inputs need
// 68 bytes), no other overload is tried. Each input is one word, read as an address or otherwise
// as uint256, and keyed by its name.
std::optional<serde::Object> decoded_call_arguments(const ContractAbi& abi, std::string_view input_hex) {
    std::vector<std::uint8_t> input(input_hex.size() / 2);
    if (input_hex.size() % 2 != 0 || !serde::decode_hex_exact(input_hex, input) || input.size() < 4) return std::nullopt;
    for (const auto& [name, overloads] : abi.functions) {
        for (const AbiFunction& f : overloads) {
            if (!std::equal(f.selector.begin(), f.selector.end(), input.begin())) continue;
            if (input.size() != 4 + 32 * f.inputs.size()) return std::nullopt;
            serde::Object arguments;
            for (std::size_t k = 0; k < f.inputs.size(); ++k) {
                Word word;
                std::copy_n(input.begin() + static_cast<std::ptrdiff_t>(4 + 32 * k), 32, word.begin());
                auto value = decode_word(f.inputs[k].type == "address" ? kAddress : kUint256, word, true);
                if (!value) return std::nullopt;
                arguments.emplace(f.inputs[k].name, std::move(*value));
            }
            return arguments;
        }
    }
    return std::nullopt;
}

// Drops and recreates every table, so loading again starts from a clean state. get_json_string
// adds "$." to paths that lack a leading $: 'params.borrowIndex' reads '$.params.borrowIndex'.
void load_compound_tables(const DBConnectionDescriptor& my) {
    using testing::exec;
    std::string sql =
        "CREATE DATABASE IF NOT EXISTS ethereum; CREATE DATABASE IF NOT EXISTS ethereum_compoundv2;"
        "DROP TABLE IF EXISTS ethereum.erc20_tokens, ethereum_compoundv2.markets, ethereum_compoundv2.market_events,"
        " ethereum_compoundv2.parsed_events, compound_calls;"
        "CREATE OR REPLACE FUNCTION get_json_string(j TEXT, p TEXT) RETURNS TEXT DETERMINISTIC"
        " RETURN JSON_UNQUOTE(JSON_EXTRACT(j, IF(LEFT(p, 1) = '$', p, CONCAT('$.', p))));"
        "CREATE TABLE ethereum.erc20_tokens (address VARCHAR(100), name VARCHAR(100), symbol VARCHAR(100),"
        " decimals BIGINT, verified TINYINT, cmc_id BIGINT);"
        "CREATE TABLE ethereum_compoundv2.markets (market_address VARCHAR(100), underlying_address VARCHAR(100),"
        " created_at_block_timestamp DATETIME, abi TEXT);"
        "CREATE TABLE ethereum_compoundv2.parsed_events (address VARCHAR(42), evt_name VARCHAR(64),"
        " evt_block_time DATETIME(6), evt_block_number BIGINT, evt_index INT, event TEXT);"
        "CREATE TABLE compound_calls (id INT, t DATETIME(6), n BIGINT, i INT, f VARBINARY(32), m VARBINARY(32),"
        " input VARBINARY(400), call_data TEXT, v BIGINT);";

    // The market events: each decimal column with the one scale its texts have.
    const auto& events = *data("compound_v2_market_snapshot").get<serde::Array>();
    sql += "CREATE TABLE ethereum_compoundv2.market_events (market_address VARCHAR(42), evt_block_time DATETIME(6),"
           " evt_block_number BIGINT, evt_index INT, underlying_decimals INT";
    for (const char* column : kDecimalColumns) {
        int scale = 0;
        for (const serde::Value& e : events) {
            const serde::Value& v = member_object(member_object(e).at("row")).at(column);
            // The scale comes from the last non-null text; a column with no values gets scale 0.
            if (!v.is_null()) scale = scale_of(text(v));
        }
        sql += std::string(", ") + column + " DECIMAL(65," + std::to_string(scale) + ")";
    }
    sql += ");";
    for (const serde::Value& e : events) {
        const auto& row = member_object(member_object(e).at("row"));
        sql += "INSERT INTO ethereum_compoundv2.market_events VALUES (" + literal(member_object(e).at("market")) + ", " +
               datetime(row.at("timestamp")) + ", " + literal(row.at("event_block_number")) + ", " +
               literal(row.at("event_index")) + ", " + literal(row.at("underlying_decimals"));
        // Decimal texts are inserted unquoted, as numeric literals.
        for (const char* column : kDecimalColumns) sql += ", " + (row.at(column).is_null() ? "NULL" : text(row.at(column)));
        sql += ");";
    }

    for (const serde::Value& e : *data("compound_v2_market_borrow_index").get<serde::Array>()) {
        const auto& row = member_object(member_object(e).at("row"));
        // Each row becomes an AccrueInterest event whose JSON holds a fixed cashPrior of "1" and
        // the borrow index as decimal text.
        sql += "INSERT INTO ethereum_compoundv2.parsed_events VALUES (" + literal(member_object(e).at("market")) +
               ", 'AccrueInterest', " + datetime(row.at("timestamp")) + ", " + literal(row.at("block_number")) + ", " +
               literal(member_object(e).at("index")) + ", '{\"params\": {\"cashPrior\": \"1\", \"borrowIndex\": \"" +
               big_int_text(row.at("borrow_index")) + "\"}}');";
    }

    const auto& abis = member_object(data("compound_v2_market_abis"));
    const auto& kinds = member_object(data("compound_v2_market_kinds"));
    for (const serde::Value& m : *data("compound_v2_market_list").get<serde::Array>()) {
        const auto& o = member_object(m);
        // The abi column holds the JSON text of the ABI picked by the market's kind. The creation
        // time is the same fixed value for every market.
        sql += "INSERT INTO ethereum_compoundv2.markets VALUES (" + literal(o.at("market_address")) + ", " +
               literal(o.at("underlying_address")) + ", '2019-05-07 00:00:00', " +
               literal(serde::Value(*serde::to_json(abis.at(text(kinds.at(text(o.at("market_address")))))))) + ");";
        // A token row is added only when a symbol is present, with a fixed name and 18 decimals.
        if (!o.at("underlying_symbol").is_null())
            sql += "INSERT INTO ethereum.erc20_tokens VALUES (" + literal(o.at("underlying_address")) + ", 'token', " +
                   literal(o.at("underlying_symbol")) + ", 18, 1, NULL);";
    }

    // The calls: what the calls statement would give for the traces of the data set's calldata.
    std::map<std::string, ContractAbi> parsed;
    // Each kind's ABI is parsed once and must parse, because the result is dereferenced.
    for (const auto& [kind, abi] : abis) parsed.emplace(kind, *parse_contract_abi(*serde::to_json(abi)));
    const auto& calls = *data("compound_v2_market_calls").get<serde::Array>();
    const auto& inputs = *data("compound_v2_call_inputs").get<serde::Array>();
    // `calls` and `inputs` are parallel arrays matched by index k, which also becomes the row id.
    for (std::size_t k = 0; k < calls.size(); ++k) {
        const auto& row = member_object(calls[k]);
        const std::string market = text(row.at("market_address"));
        const std::string input = hex_digits(text(inputs[k]));
        auto arguments = decoded_call_arguments(parsed.at(text(kinds.at(market))), input);
        // Inside a void function, ASSERT_TRUE returns early on failure, before exec runs, so none
        // of the script reaches the database.
        ASSERT_TRUE(arguments) << "call " << k << " does not decode: " << input;
        const serde::Value& value = row.at("value");
        // The value is hex text read by stoull in base 16, which accepts a 0x prefix: "0x1f" gives
        // 31. The decoded arguments are stored as their JSON text.
        sql += "INSERT INTO compound_calls VALUES (" + std::to_string(k) + ", " + datetime(row.at("timestamp")) + ", " +
               literal(row.at("block_number")) + ", " + literal(row.at("trace_index")) + ", UNHEX('" +
               hex_digits(text(row.at("from"))) + "'), UNHEX('" + hex_digits(market) + "'), UNHEX('" + input + "'), " +
               literal(serde::Value(*serde::to_json(serde::Value(std::move(*arguments))))) + ", " +
               (value.is_null() ? std::string("NULL") : std::to_string(std::stoull(text(value), nullptr, 16))) + ");";
    }
    // The whole script, with many statements separated by semicolons, goes to the database in this
    // single call.
    exec(my, true, sql);
}

}  // namespace orv::ledra::compound_test
