#include "sim/spot/spot_oracle.hpp"

#include <algorithm>
#include <numeric>
#include <set>

#include "sim/market_data/source_query.hpp"

namespace orv::sim {
namespace {

// Union-find over token indices.
struct DisjointSets {
    std::vector<std::size_t> parent;
    explicit DisjointSets(std::size_t n) : parent(n) { std::iota(parent.begin(), parent.end(), 0); }
    std::size_t find(std::size_t x) {
        while (parent[x] != x) x = parent[x] = parent[parent[x]];
        return x;
    }
    // False when both were already joined: the edge closes a cycle.
    bool unite(std::size_t a, std::size_t b) {
        a = find(a);
        b = find(b);
        if (a == b) return false;
        parent[a] = b;
        return true;
    }
};

std::size_t index_of(const std::vector<TokenSymbol>& tokens, const TokenSymbol& t) {
    return static_cast<std::size_t>(std::lower_bound(tokens.begin(), tokens.end(), t) - tokens.begin());
}

double custom_price(const CustomSpotOracle& src, std::int64_t t) {
    const auto& pts = src.spots_data;
    auto it = std::lower_bound(pts.begin(), pts.end(), t,
                               [](const auto& p, std::int64_t v) { return p.first < v; });
    if (it != pts.end() && it->first == t) return it->second;
    std::size_t i = it == pts.begin() ? 0 : static_cast<std::size_t>(it - pts.begin()) - 1;
    if (i + 1 == pts.size() || pts[i].first == t) return pts[i].second;
    const auto [t0, p0] = pts[i];
    const auto [t1, p1] = pts[i + 1];
    if (t0 == t1) return p0;
    // Before the first point this extrapolates along the first two points.
    const double r = static_cast<double>(t - t0) / static_cast<double>(t1 - t0);
    return (1.0 - r) * p0 + r * p1;
}

}  // namespace

const TokenSymbolPair& source_pair(const SpotSource& source) {
    struct {
        const TokenSymbolPair& operator()(const CustomSpotOracle& s) const { return s.tokens; }
        const TokenSymbolPair& operator()(const HistoricalSpotOracle& s) const { return s.info.tokens; }
        // A random process prices the pair it was configured for. The pool that market data
        // names for that pair may list its tokens the other way round (WETH/USDC is USDC/WETH on
        // chain): filed under the pool's pair, the configured price would be taken as its inverse.
        const TokenSymbolPair& operator()(const StochasticSpotOracle& s) const { return process_pair(s.process); }
    } visitor;
    return std::visit(visitor, source);
}

Result<StochasticSpotOracle, CoreError> StochasticSpotOracle::create(RandomProcess process, PoolInfoKind info,
                                                                     std::uint64_t seed) {
    auto runtime = StateRuntime::instance();
    if (!runtime) return Unexpected(make_generic_error(runtime.error()));
    return StochasticSpotOracle{std::move(info), *runtime, std::move(process), NormalProcess::seeded(seed)};
}

Result<SpotOracle, SpotOracleError> SpotOracle::build(SpotOracleBuilder builder) {
    // 1. Every mandatory token must be known.
    std::set<TokenSymbol> known{builder.numeraire};
    for (const auto& s : builder.processes) {
        known.insert(source_pair(s).base());
        known.insert(source_pair(s).quote());
    }
    for (const auto& t : builder.mandatory_tokens)
        if (!known.count(t)) return Unexpected(SpotOracleError::missing_mandatory_token(t));

    // 2. One source per pair.
    std::map<TokenSymbolPair, SpotSource> filed;
    std::vector<TokenSymbolPair> duplicates;
    std::vector<TokenSymbolPair> edges;
    for (auto& s : builder.processes) {
        TokenSymbolPair pair = source_pair(s);
        edges.push_back(pair);
        if (filed.count(pair)) {
            if (std::find(duplicates.begin(), duplicates.end(), pair) == duplicates.end())
                duplicates.push_back(pair);
            continue;
        }
        filed.emplace(std::move(pair), std::move(s));
    }
    if (!duplicates.empty()) return Unexpected(SpotOracleError::duplicate_processes(std::move(duplicates)));

    // 3. Tokens in byte order of their text.
    std::vector<TokenSymbol> tokens(known.begin(), known.end());

    // 4. The pairs must form one tree over all tokens.
    DisjointSets sets(tokens.size());
    std::vector<std::vector<std::size_t>> adjacent(tokens.size());
    for (const auto& e : edges) {
        auto a = index_of(tokens, e.base()), b = index_of(tokens, e.quote());
        if (a == tokens.size() || !(tokens[a] == e.base())) return Unexpected(SpotOracleError::missing_token_symbol(e.base()));
        if (b == tokens.size() || !(tokens[b] == e.quote())) return Unexpected(SpotOracleError::missing_token_symbol(e.quote()));
        if (!sets.unite(a, b)) return Unexpected(SpotOracleError::of(SpotOracleError::Kind::BadGraph));
        adjacent[a].push_back(b);
        adjacent[b].push_back(a);
    }
    for (std::size_t i = 1; i < tokens.size(); ++i)
        if (sets.find(i) != sets.find(0)) return Unexpected(SpotOracleError::of(SpotOracleError::Kind::BadGraph));

    // 5. Paths for every ordered pair without a source either way; in a tree they are unique,
    //    found once here so that no graph search happens during a run.
    std::map<TokenSymbolPair, std::vector<TokenSymbol>> paths;
    const std::size_t n = tokens.size();
    std::vector<std::size_t> prev(n);
    for (std::size_t a = 0; a < n; ++a) {
        // Breadth-first tree from a: prev[x] is the step towards a.
        std::fill(prev.begin(), prev.end(), n);
        prev[a] = a;
        std::vector<std::size_t> queue{a};
        for (std::size_t q = 0; q < queue.size(); ++q)
            for (auto y : adjacent[queue[q]])
                if (prev[y] == n) {
                    prev[y] = queue[q];
                    queue.push_back(y);
                }
        for (std::size_t b = 0; b < n; ++b) {
            if (a == b) continue;
            if (filed.count(TokenSymbolPair(tokens[a], tokens[b])) || filed.count(TokenSymbolPair(tokens[b], tokens[a])))
                continue;
            std::vector<TokenSymbol> path;
            for (std::size_t x = b; x != a; x = prev[x]) path.push_back(tokens[x]);
            path.push_back(tokens[a]);
            std::reverse(path.begin(), path.end());
            paths.emplace(TokenSymbolPair(tokens[a], tokens[b]), std::move(path));
        }
    }

    return SpotOracle{std::move(builder.numeraire), builder.execution_mode, std::move(tokens), std::move(filed),
                      std::move(paths)};
}

Result<double, SpotOracleError> source_price(const SpotSource& source, const SimulationTime& time,
                                             std::uint64_t block) {
    if (const auto* c = std::get_if<CustomSpotOracle>(&source)) {
        if (c->spots_data.empty()) return Unexpected(SpotOracleError::of(SpotOracleError::Kind::TimestampOutOfBounds));
        return custom_price(*c, time.timestamp_at_block(block).secs);
    }
    if (const auto* h = std::get_if<HistoricalSpotOracle>(&source)) {
        const auto& rows = h->rates;
        if (rows.empty())
            return Unexpected(SpotOracleError::no_data_source(h->info.tokens.base(), h->info.tokens.quote()));
        auto it = std::upper_bound(rows.begin(), rows.end(), block,
                                   [](std::uint64_t b, const auto& row) { return b < row.block_number; });
        return it == rows.begin() ? rows.front().exchange_rate : (it - 1)->exchange_rate;
    }
    return process_value(std::get<StochasticSpotOracle>(source).process);
}

Result<double, SpotOracleError> SpotOracle::direct(const TokenSymbol& base, const TokenSymbol& quote,
                                                   const SimulationTime& time, std::uint64_t block) const {
    if (base.as_str() == quote.as_str()) return 1.0;
    if (auto it = processes.find(TokenSymbolPair(base, quote)); it != processes.end())
        return source_price(it->second, time, block);
    if (auto it = processes.find(TokenSymbolPair(quote, base)); it != processes.end()) {
        auto p = ORV_TRY(source_price(it->second, time, block));
        return 1.0 / p;
    }
    return Unexpected(SpotOracleError::no_data_source(base, quote));
}

Result<double, CoreError> SpotOracle::get_spot(const TokenSymbol& base, const TokenSymbol& quote,
                                               const SimulationTime& time, std::uint64_t block) const {
    if (auto d = direct(base, quote, time, block)) return *d;
    auto walk = [&](const std::vector<TokenSymbol>& path, bool backwards) -> Result<double, CoreError> {
        double price = 1.0;
        const std::size_t n = path.size();
        for (std::size_t k = 0; k + 1 < n; ++k) {
            const auto& from = backwards ? path[n - 1 - k] : path[k];
            const auto& to = backwards ? path[n - 2 - k] : path[k + 1];
            auto step = direct(from, to, time, block);
            if (!step) return Unexpected(make_spot_error(std::move(step).error()));
            price *= *step;
        }
        return price;
    };
    if (auto it = paths.find(TokenSymbolPair(base, quote)); it != paths.end()) return walk(it->second, false);
    if (auto it = paths.find(TokenSymbolPair(quote, base)); it != paths.end()) return walk(it->second, true);
    return Unexpected(make_spot_error(SpotOracleError::no_data_source(base, quote)));
}

void merge_rate_chunk(std::vector<UniswapV3PoolExchangeRateRowData>& rates,
                      std::vector<UniswapV3PoolExchangeRateRowData> chunk) {
    if (chunk.empty()) return;
    const auto by_block = [](const auto& a, const auto& b) { return a.block_number < b.block_number; };
    const auto same_block = [](const auto& a, const auto& b) { return a.block_number == b.block_number; };
    if (!std::is_sorted(chunk.begin(), chunk.end(), by_block)) std::stable_sort(chunk.begin(), chunk.end(), by_block);
    // A chunk starts at most one entry before the end of what came before (the rate in force at
    // its begin), so only the tail from there on is merged, not the whole history re-sorted.
    const auto from = static_cast<std::size_t>(
        std::lower_bound(rates.begin(), rates.end(), chunk.front(), by_block) - rates.begin());
    const auto old_end = static_cast<std::ptrdiff_t>(rates.size());
    rates.insert(rates.end(), std::make_move_iterator(chunk.begin()), std::make_move_iterator(chunk.end()));
    // Stable: of two entries for one block, the one already held comes first and stays.
    std::inplace_merge(rates.begin() + static_cast<std::ptrdiff_t>(from), rates.begin() + old_end, rates.end(),
                       by_block);
    rates.erase(std::unique(rates.begin() + static_cast<std::ptrdiff_t>(from), rates.end(), same_block), rates.end());
}

Result<void, CoreError> SpotOracle::prefetch(const SimulationTime& time, std::uint64_t block) {
    for (auto& [pair, source] : processes) {
        if (auto* h = std::get_if<HistoricalSpotOracle>(&source)) {
            // Every chunk up to the one that covers the block: after a jump past the chunk in
            // flight, the spot at the block must not be read from rates that end chunks before it.
            for (;;) {
                auto got = h->cache.cache_next(time.stop_block, block, h->runtime);
                if (!got) return Unexpected(std::move(got).error());
                if (!got->has_value()) break;
                merge_rate_chunk(h->rates, std::move(**got));
                if (block < h->cache.cached_up_to) break;
            }
        } else if (auto* s = std::get_if<StochasticSpotOracle>(&source)) {
            advance(s->process, s->normal_process, SimulationClock(time, block));
        }
    }
    return {};
}

Result<HistoricalPoolInfo, CoreError> fetch_pool_info(const PoolInfoRequest& request) {
    return run_source_query([request](const MarketDataSource& src) { return src.pool_info(request); });
}

}  // namespace orv::sim
