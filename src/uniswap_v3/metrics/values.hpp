// The values of the pool's metric fields at one block, computed from its metrics collector and
// the spot oracle: the eight pool metrics and the fifteen metrics of an agent's positions.
//
// One `PoolMetricEvaluator` serves one metrics request. Every value it computes is kept in its
// cache under the field's key (`UniswapV3FieldKey`), including the values computed on the way to
// another (the per-token parts of a numeraire sum, each labeled position of a portfolio sum, the
// fee parts of `total_fees`), so no value is computed twice in a request and the request's result
// can hold them all. A failed value is not kept.
//
// Units: token amounts in whole tokens, prices of token0 in token1, liquidity decimal-adjusted,
// values "in the numeraire" priced by the spot oracle at the block. A non-finite value (a ratio
// over 0, say) is a value like any other here; the request reports it as absent.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>
#include <variant>

#include "base/arc_str.hpp"
#include "base/ordered_map.hpp"
#include "base/result.hpp"
#include "sim/agents/address_book.hpp"
#include "sim/clock/simulation_time.hpp"
#include "sim/errors/simulator_error.hpp"
#include "sim/spot/spot_oracle.hpp"
#include "uniswap_v3/fields/fields.hpp"
#include "uniswap_v3/math/error.hpp"
#include "uniswap_v3/metrics/records.hpp"
#include "uniswap_v3/metrics/units.hpp"

namespace orv::univ3 {

// A label that names none of the agent's positions.
struct UnknownPosition {
    ArcStr label;
};

// Why a metric has no value: an unknown agent or a failed spot query (the simulator's error), an
// unknown position label, or the pool's own error (a token index other than 0 or 1).
class PoolMetricError {
public:
    PoolMetricError() = default;
    PoolMetricError(sim::SimulatorError e) : v_(std::move(e)) {}  // NOLINT: errors convert
    PoolMetricError(UnknownPosition e) : v_(std::move(e)) {}      // NOLINT
    PoolMetricError(Error e) : v_(std::move(e)) {}                // NOLINT

    const UnknownPosition* unknown_position() const { return std::get_if<UnknownPosition>(&v_); }
    const sim::SimulatorError* simulator_error() const { return std::get_if<sim::SimulatorError>(&v_); }
    const Error* pool_error() const { return std::get_if<Error>(&v_); }
    // "Unknown agent: a", "Unknown Position p", "Token must be one of (A,B)", the spot error's text.
    std::string to_string() const;

private:
    std::variant<sim::SimulatorError, UnknownPosition, Error> v_;
};

// The values of one request by key, in the order they were computed (the order the request
// reports them in). Keys are hashed by a plain mix of their parts: a request computes and looks
// up thousands of them (every labeled position of every portfolio sum).
class MetricCache {
public:
    using Entry = std::pair<UniswapV3FieldKey, double>;

    const double* find(const UniswapV3FieldKey& key) const { return values_.find(key); }
    bool contains(const UniswapV3FieldKey& key) const { return values_.contains(key); }
    // Keeps the value unless the key holds one; the value now under the key.
    double try_emplace(const UniswapV3FieldKey& key, double value) { return *values_.emplace_or_find(key, value).first; }
    std::size_t size() const { return values_.size(); }
    void reserve(std::size_t n) { values_.reserve(n); }
    auto begin() const { return values_.begin(); }
    auto end() const { return values_.end(); }

private:
    struct KeyHash {
        std::size_t operator()(const UniswapV3FieldKey& k) const noexcept;
    };
    OrderedMap<UniswapV3FieldKey, double, KeyHash> values_;
};

// What a request reads besides the collector: the block and its clock, the agents' addresses and
// the spot oracle.
struct MetricContext {
    const sim::SimulationTime& time;
    std::uint64_t block = 0;
    const sim::AddressBook& address_book;
    const sim::SpotOracle& spot_oracle;
};

// Keeps the value under the key unless one is there already (the per-token amounts a fee metric
// computes on its way to a numeraire value, kept for the per-token fields of the same position).
void record_fee_side_value(MetricCache& cache, FieldAgentUniswapV3::Variant variant, const ArcStr& agent,
                           const std::optional<ArcStr>& position, std::uint64_t token, double value);

// The tokens the pool holds for its liquidity, from the collector's tick nets and price: the sum
// over each interval between two consecutive ticks of what its liquidity holds at that price.
Pair<double> pool_holdings_from_mirror(const UniswapV3MetricsCollector& collector);

// The values every formula of a request derives from the collector.
struct PreparedValues {
    Decimals decimals;
    double s;       // √P of the collector's square-root price
    double p;       // P = s · s
    double factor;  // 10^(−h), h = (d0 + d1) · 0.5

    explicit PreparedValues(const UniswapV3MetricsCollector& c)
        : decimals(c.token_decimals),
          s(decimals.sqrt_price(c.last_sqrt_price_x96)),
          p(s * s),
          factor(pow10f(-(decimals.sum() * 0.5))) {}
};

class PoolMetricEvaluator {
public:
    PoolMetricEvaluator(const UniswapV3MetricsCollector& collector, const MetricContext& context);

    // The value under the key: from the cache, else computed and kept.
    Result<double, PoolMetricError> evaluate(const UniswapV3FieldKey& key);
    Result<double, PoolMetricError> evaluate(const FieldUniswapV3& field) { return evaluate(UniswapV3FieldKey(field)); }
    Result<double, PoolMetricError> evaluate(const ArcStr& agent, const FieldAgentUniswapV3& field) {
        return evaluate(UniswapV3FieldKey(agent, field));
    }

    // The fixed list of every metric: for each agent (in the given order) its labeled positions'
    // liquidity and price bounds, then its portfolio metrics; then the pool's metrics. The first
    // error ends it.
    Result<void, PoolMetricError> evaluate_all(std::span<const ArcStr> agents);

    const MetricCache& cache() const { return cache_; }
    MetricCache& cache() { return cache_; }

private:
    Result<double, PoolMetricError> compute(const UniswapV3FieldKey& key);
    Result<double, PoolMetricError> compute_protocol(const FieldUniswapV3& field);
    Result<double, PoolMetricError> compute_agent(const ArcStr& agent, const FieldAgentUniswapV3& field);

    Result<double, PoolMetricError> spot(unsigned token);
    Result<sim::EthAddr, PoolMetricError> address(const ArcStr& agent);
    // The owner's record that a label names, with its range.
    struct Labeled {
        const PositionMetrics* metrics;
        TickRange range;
    };
    Result<Labeled, PoolMetricError> labeled(const sim::EthAddr& owner, const ArcStr& label) const;
    Result<unsigned, PoolMetricError> token_index(const std::optional<WhitelistIndex>& token) const;

    // A per-token value through the cache: kept there when computed.
    double cached_or(const FieldUniswapV3& field, double computed);

    template <class PerPosition>
    Result<double, PoolMetricError> position_or_portfolio(const ArcStr& agent, const FieldAgentUniswapV3& field,
                                                          PerPosition&& per_position);
    Result<double, PoolMetricError> fees(const ArcStr& agent, const FieldAgentUniswapV3& field, bool collected);
    // The tokens the pool owes a position (amounts burned, fees credited to it) until they are
    // collected, valued as a wallet values its tokens: each at its own spot. They belong to the
    // agent's holdings in the pool, so wealth does not jump at a burn or a collect. A token owed
    // that has no price leaves the value unknown (NaN), as in a wallet.
    double owed_value(const PositionMetrics& m, double t1);
    double integrated_variance();
    const PreparedValues& prepared();

    const UniswapV3MetricsCollector& c_;
    const MetricContext& ctx_;
    MetricCache cache_;
    // Values every formula of one request shares, computed on first use.
    std::optional<Result<double, sim::SimulatorError>> spot_[2];
    std::optional<double> variance_;
    std::optional<PreparedValues> prepared_;
    std::optional<std::pair<ArcStr, Result<sim::EthAddr, PoolMetricError>>> last_agent_;
};

}  // namespace orv::univ3
