// A market-data source over rows held in memory, for tests and examples that run without a
// market-data service. Every call is recorded; an optional delay stands for query latency.
#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "sim/market_data/market_data_source.hpp"

namespace orv::sim {

// Answers every query by filtering its public members, which a test fills before its first call.
// Each override first records the call, sleeping for delay, and only then returns fail_with when
// it is set, so even a failing query leaves an entry in calls().
class InMemoryMarketDataSource : public MarketDataSource {
public:
    // blocks_from_interval scans this vector in full and keeps its order, so an unsorted vector
    // gives unsorted blocks.
    MappedVector<BlockInfo> blocks;                       // ascending by number
    // pool_info returns the first pool whose pair equals the request. A later pool with the same
    // pair is never returned.
    std::vector<HistoricalPoolInfo> pools;               // found by their token pair
    // A key must be exactly the text pool.as_str() produces, or that pool gets no rows.
    std::map<std::string, std::vector<UniswapV3PoolExchangeRateRowData>> rates;  // by pool address text
    std::map<std::string, TokenInfoRow> tokens;                                  // by symbol
    // Uniswap v3 pools built from market data and replayed, by pool address.
    std::map<EthAddr, UniswapV3PoolDescription> pool_descriptions;
    // uniswap_v3_slot0 takes the last row, in stored order, whose block is at or before the asked
    // block. That row is the latest only when rows are ascending.
    std::map<EthAddr, std::vector<UniswapV3Slot0>> slot0;              // ascending by block
    // Returned whole, whatever `at` is asked.
    std::map<EthAddr, std::vector<UniswapV3PositionRow>> positions;   // open whatever the time asked
    std::map<EthAddr, std::vector<UniswapV3PoolCallRow>> pool_calls;  // in block and trace order
    // Checked after the call is recorded, so failing queries still show up in calls().
    std::optional<CoreError> fail_with;                  // every query fails with this when set
    // Slept before the mutex is taken, so concurrent callers wait side by side, not one after
    // another.
    std::chrono::milliseconds delay{0};

    // The query name and its arguments as text. A query with one argument records "" as last, for
    // example ("pool_info", pair text, "").
    struct Call {
        std::string query;
        std::string first;
        std::string last;
        friend bool operator==(const Call&, const Call&) = default;
    };
    // Returns a copy taken under the mutex, so a test can read it while other threads are still
    // querying.
    std::vector<Call> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }

    // Both ends are inclusive, and each end is compared by its own kind. For example, first =
    // block 5 and last = time T keeps blocks with number >= 5 and timestamp <= T.
    Result<MappedVector<BlockInfo>, CoreError> blocks_from_interval(BlockNumberOrTimestamp first,
                                                                   BlockNumberOrTimestamp last) const override {
        record("blocks_from_interval", text(first), text(last));
        if (fail_with) return Unexpected(*fail_with);
        MappedVector<BlockInfo> out;
        for (const auto& b : blocks)
            if (at_or_after(b, first) && at_or_before(b, last)) out.push_back(b);
        return out;
    }

    Result<HistoricalPoolInfo, CoreError> pool_info(const PoolInfoRequest& request) const override {
        record("pool_info", request.tokens.to_string(), "");
        if (fail_with) return Unexpected(*fail_with);
        for (const auto& p : pools)
            if (p.tokens == request.tokens) return p;
        // A pair with no stored pool is an error here, not an empty answer.
        return Unexpected(make_ledra_error("no pool for " + request.tokens.to_string()));
    }

    // Keeps the rows with first <= block <= last. An unknown pool, or first > last, gives an empty
    // vector rather than an error.
    Result<std::vector<UniswapV3PoolExchangeRateRowData>, CoreError> pool_exchange_rate(
        const EthAddress& pool, std::uint64_t first, std::uint64_t last) const override {
        record("pool_exchange_rate", std::to_string(first), std::to_string(last));
        if (fail_with) return Unexpected(*fail_with);
        std::vector<UniswapV3PoolExchangeRateRowData> out;
        auto it = rates.find(std::string(pool.as_str()));
        if (it != rates.end())
            for (const auto& r : it->second)
                if (r.block_number >= first && r.block_number <= last) out.push_back(r);
        return out;
    }

    // An unknown symbol is a successful empty optional, unlike the base class, which answers with
    // an error.
    Result<std::optional<TokenInfoRow>, CoreError> token_info(const TokenSymbol& symbol) const override {
        record("token_info", symbol.to_string(), "");
        if (fail_with) return Unexpected(*fail_with);
        auto it = tokens.find(symbol.to_string());
        if (it == tokens.end()) return std::optional<TokenInfoRow>();
        return std::optional<TokenInfoRow>(it->second);
    }

    Result<std::optional<UniswapV3PoolDescription>, CoreError> uniswap_v3_pool_description(
        const EthAddr& pool) const override {
        record("uniswap_v3_pool_description", pool.to_lower_hex(), "");
        if (fail_with) return Unexpected(*fail_with);
        auto it = pool_descriptions.find(pool);
        if (it == pool_descriptions.end()) return std::optional<UniswapV3PoolDescription>();
        return std::optional<UniswapV3PoolDescription>(it->second);
    }

    // The last row at or before the asked block (a time is not looked up: no row then).
    Result<std::optional<UniswapV3Slot0>, CoreError> uniswap_v3_slot0(const EthAddr& pool,
                                                                     BlockNumberOrTimestamp at) const override {
        record("uniswap_v3_slot0", pool.to_lower_hex(), text(at));
        if (fail_with) return Unexpected(*fail_with);
        std::optional<UniswapV3Slot0> out;
        const auto* block = std::get_if<std::uint64_t>(&at);
        if (auto it = slot0.find(pool); it != slot0.end() && block)
            for (const auto& row : it->second)
                if (row.block_number <= *block) out = row;
        return out;
    }

    Result<std::vector<UniswapV3PositionRow>, CoreError> uniswap_v3_liquidity_positions(
        const EthAddr& pool, BlockNumberOrTimestamp at) const override {
        record("uniswap_v3_liquidity_positions", pool.to_lower_hex(), text(at));
        if (fail_with) return Unexpected(*fail_with);
        auto it = positions.find(pool);
        if (it == positions.end()) return std::vector<UniswapV3PositionRow>();
        return it->second;
    }

    // Calls between two block numbers (a time bound is not looked up: no calls then).
    Result<std::vector<UniswapV3PoolCallRow>, CoreError> uniswap_v3_pool_calls(
        const EthAddr& pool, BlockNumberOrTimestamp begin, std::optional<BlockNumberOrTimestamp> end,
        std::optional<std::uint32_t> limit, std::optional<std::uint32_t> offset) const override {
        // The pool address is not recorded, so calls to this query are told apart only by their
        // bounds.
        record("uniswap_v3_pool_calls", text(begin), end ? text(*end) : "");
        if (fail_with) return Unexpected(*fail_with);
        std::vector<UniswapV3PoolCallRow> out;
        const auto* first = std::get_if<std::uint64_t>(&begin);
        // When no end is given, last stays null and the range has no upper bound. An end given as
        // a time also gives null, which the next check turns into an empty answer.
        const std::uint64_t* last = end ? std::get_if<std::uint64_t>(&*end) : nullptr;
        if (!first || (end && !last)) return out;
        std::uint32_t skipped = 0;
        if (auto it = pool_calls.find(pool); it != pool_calls.end())
            for (const auto& row : it->second) {
                if (row.block_number < *first || (last && row.block_number > *last)) continue;
                // The offset counts only rows inside the range, and they are skipped before limit
                // applies. With five rows in range, offset 2 and limit 2, the third and fourth
                // rows are returned.
                if (offset && skipped < *offset) {
                    ++skipped;
                    continue;
                }
                // The check runs before the push, so a limit of 0 returns nothing.
                if (limit && out.size() >= *limit) break;
                out.push_back(row);
            }
        return out;
    }

private:
    // A block number is recorded in decimal and a time in RFC 3339; this is the text stored in
    // Call.
    static std::string text(const BlockNumberOrTimestamp& v) {
        if (const auto* b = std::get_if<std::uint64_t>(&v)) return std::to_string(*b);
        return std::get<UtcTime>(v).to_rfc3339();
    }
    // The block is compared by number or by timestamp, whichever the bound holds.
    static bool at_or_after(const BlockInfo& b, const BlockNumberOrTimestamp& v) {
        if (const auto* n = std::get_if<std::uint64_t>(&v)) return b.number >= *n;
        return b.timestamp >= std::get<UtcTime>(v);
    }
    static bool at_or_before(const BlockInfo& b, const BlockNumberOrTimestamp& v) {
        if (const auto* n = std::get_if<std::uint64_t>(&v)) return b.number <= *n;
        return b.timestamp <= std::get<UtcTime>(v);
    }
    // Shared by every query, so every query pays the delay and is logged in call order.
    void record(std::string query, std::string first, std::string last) const {
        if (delay.count() > 0) std::this_thread::sleep_for(delay);
        std::lock_guard lock(mutex_);
        calls_.push_back({std::move(query), std::move(first), std::move(last)});
    }

    // Mutable because the queries are const yet record appends to calls_.
    mutable std::mutex mutex_;
    mutable std::vector<Call> calls_;
};

}  // namespace orv::sim
