/*
 * Extends each cached series by the history records it has not yet seen. Entries are keyed by
 * field and mapping name; each holds dated values and an optional daily resampler fed from them.
 * The whole map is dropped when the clock changes. series() checks the clock, extends the entry,
 * then optionally feeds the daily grid.
 */
#include "lang/aggregation_cache.hpp"

#include <functional>

#include "lang/aggregation_cache_impl.hpp"

namespace orv::lang {

AggregationCache::AggregationCache() : impl_(std::make_unique<Impl>()) {}
AggregationCache::~AggregationCache() = default;
AggregationCache::AggregationCache(AggregationCache&&) noexcept = default;
AggregationCache& AggregationCache::operator=(AggregationCache&&) noexcept = default;

void AggregationCache::clear() {
    impl_->entries.clear();
    impl_->time = nullptr;
}

std::size_t AggregationCache::series_count() const {
    std::size_t n = 0;
    // Each entry counts as one series, plus one more once its daily grid exists.
    for (const auto& [key, e] : impl_->entries) n += 1 + (e.daily ? 1 : 0);
    return n;
}

std::size_t AggregationCache::Impl::KeyHash::operator()(const Key& k) const noexcept {
    // Mixes the field's hash, times 31, with the mapping name's; an unmapped key contributes the
    // empty view's hash.
    return std::hash<SimulationField>{}(k.field) * 31 + std::hash<std::string_view>{}(k.mapped);
}

Result<void, LangError> AggregationCache::Impl::extend(Entry& e, const ScalarFunctionEntry* mapped,
                                                       std::span<const HistoryRecord> history,
                                                       const sim::SimulationTime& time) {
    const std::size_t n = history.size();
    // A history shorter than what was consumed, or whose record at the old end differs from the
    // stored one, restarts the entry, e.g. 5 consumed but only 3 now.
    if (e.consumed > n || (e.consumed > 0 && !(history[e.consumed - 1] == e.last))) e = Entry{};
    // With nothing new, the cached series stands as is; this includes an empty history.
    if (e.consumed == n) return {};
    // Every new record is dated before any is checked, as a series built from scratch is.
    std::vector<UtcTime> times;
    times.reserve(n - e.consumed);
    for (std::size_t i = e.consumed; i < n; ++i) times.push_back(ORV_TRY(detail::block_time(time, history[i].first)));
    const UtcTime* prev = e.times.empty() ? nullptr : &e.times.back();
    for (const UtcTime& t : times) {
        // Failing here returns before anything is appended, so the entry keeps the state it had
        // after the restart check.
        if (prev && !(*prev < t)) return LangError("Timestamps should be in increasing order");
        prev = &t;
    }
    e.times.insert(e.times.end(), times.begin(), times.end());
    for (std::size_t i = e.consumed; i < n; ++i) {
        const double v = decimal_to_f64(history[i].second);
        // Each value becomes a double, then passes through the scalar function when the key has
        // one.
        e.values.push_back(mapped ? detail::map_value(*mapped, v) : v);
    }
    e.consumed = n;
    e.last = history[n - 1];
    return {};
}

Result<void, LangError> AggregationCache::Impl::feed_daily(Entry& e) {
    if (!e.daily) {
        auto r = finance::Resampler::create(detail::kDailySampling);
        if (!r) return LangError(std::move(r).error());
        e.daily.emplace(std::move(r).value());
    }
    // e.fed counts the points already pushed, so only new points reach the resampler, and a failed
    // push leaves fed at that point.
    for (; e.fed < e.times.size(); ++e.fed) {
        auto pushed = e.daily->push(e.times[e.fed], e.values[e.fed]);
        if (!pushed) return LangError(std::move(pushed).error());
    }
    return {};
}

Result<detail::SeriesSlice, LangError> AggregationCache::Impl::series(const SimulationField& field,
                                                                      const ScalarFunctionEntry* mapped, bool daily,
                                                                      std::span<const HistoryRecord> history,
                                                                      const sim::SimulationTime& clock) {
    // Cached times were dated against one clock, so a different clock object invalidates every
    // entry.
    if (time != &clock) {
        entries.clear();
        time = &clock;
    }
    Entry& e = entries[Key{field, mapped ? mapped->name : std::string_view()}];
    ORV_TRY_VOID(extend(e, mapped, history, clock));
    // Raw series state no sampling, and each kind of series keeps its own fold state, folds or
    // daily_folds.
    if (!daily) return detail::SeriesSlice{e.times, e.values, std::nullopt, &e.folds};
    ORV_TRY_VOID(feed_daily(e));
    const auto& grid = e.daily->series();
    return detail::SeriesSlice{grid.timestamps(), grid.values(), grid.sampling(), &e.daily_folds};
}

}  // namespace orv::lang
