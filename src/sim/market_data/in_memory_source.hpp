// A market-data source over rows held in memory, for tests and examples that run without a
// market-data service. Every call is recorded; an optional delay stands for query latency.
#pragma once

#include <cctype>
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "sim/market_data/market_data_source.hpp"

namespace orv::sim {

class InMemoryMarketDataSource : public MarketDataSource {
public:
    std::vector<BlockInfo> blocks;                       // ascending by number
    std::vector<HistoricalPoolInfo> pools;               // found by their token pair
    std::map<std::string, std::vector<UniswapV3PoolExchangeRateRowData>> rates;  // by pool address text
    std::map<std::string, TokenInfoRow> tokens;                                  // by symbol
    std::map<std::string, UniswapV3PoolData> pool_data;                         // by pool address text, lower case
    std::optional<CoreError> fail_with;                  // every query fails with this when set
    std::chrono::milliseconds delay{0};

    struct Call {
        std::string query;
        std::string first;
        std::string last;
        friend bool operator==(const Call&, const Call&) = default;
    };
    std::vector<Call> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }

    Result<std::vector<BlockInfo>, CoreError> blocks_from_interval(BlockNumberOrTimestamp first,
                                                                   BlockNumberOrTimestamp last) const override {
        record("blocks_from_interval", text(first), text(last));
        if (fail_with) return Unexpected(*fail_with);
        std::vector<BlockInfo> out;
        for (const auto& b : blocks)
            if (at_or_after(b, first) && at_or_before(b, last)) out.push_back(b);
        return out;
    }

    Result<HistoricalPoolInfo, CoreError> pool_info(const PoolInfoRequest& request) const override {
        record("pool_info", request.tokens.to_string(), "");
        if (fail_with) return Unexpected(*fail_with);
        for (const auto& p : pools)
            if (p.tokens == request.tokens) return p;
        return Unexpected(make_ledra_error("no pool for " + request.tokens.to_string()));
    }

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

    Result<std::optional<TokenInfoRow>, CoreError> token_info(const TokenSymbol& symbol) const override {
        record("token_info", symbol.to_string(), "");
        if (fail_with) return Unexpected(*fail_with);
        auto it = tokens.find(symbol.to_string());
        if (it == tokens.end()) return std::optional<TokenInfoRow>();
        return std::optional<TokenInfoRow>(it->second);
    }

    // The pool's data whatever the block (the block is recorded).
    Result<UniswapV3PoolData, CoreError> uniswap_v3_pool_data(const EthAddress& pool,
                                                              std::uint64_t block) const override {
        std::string address(pool.as_str());
        for (char& c : address) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        record("uniswap_v3_pool_data", address, std::to_string(block));
        if (fail_with) return Unexpected(*fail_with);
        auto it = pool_data.find(address);
        if (it == pool_data.end()) return Unexpected(make_ledra_error("no pool data for " + address));
        return it->second;
    }

private:
    static std::string text(const BlockNumberOrTimestamp& v) {
        if (const auto* b = std::get_if<std::uint64_t>(&v)) return std::to_string(*b);
        return std::get<UtcTime>(v).to_rfc3339();
    }
    static bool at_or_after(const BlockInfo& b, const BlockNumberOrTimestamp& v) {
        if (const auto* n = std::get_if<std::uint64_t>(&v)) return b.number >= *n;
        return b.timestamp >= std::get<UtcTime>(v);
    }
    static bool at_or_before(const BlockInfo& b, const BlockNumberOrTimestamp& v) {
        if (const auto* n = std::get_if<std::uint64_t>(&v)) return b.number <= *n;
        return b.timestamp <= std::get<UtcTime>(v);
    }
    void record(std::string query, std::string first, std::string last) const {
        if (delay.count() > 0) std::this_thread::sleep_for(delay);
        std::lock_guard lock(mutex_);
        calls_.push_back({std::move(query), std::move(first), std::move(last)});
    }

    mutable std::mutex mutex_;
    mutable std::vector<Call> calls_;
};

}  // namespace orv::sim
