// What aggregations keep between evaluations. A field's history only grows as a run goes on, so
// the series built from it (the history's points on the clock, their daily resampling, a scalar
// function applied to each value) is extended by the new records only, and a reduction over a
// window whose start has not moved carries on from where it stopped. Each result is the one a
// computation from scratch gives, bit for bit.
//
// The simulator keeps one cache for a run and hands it to every evaluation through the
// evaluation context. A history that shrank, or whose last record seen changed, is rebuilt from
// scratch; a cache handed another clock forgets everything.
#pragma once

#include <cstddef>
#include <memory>

namespace orv::lang {

class AggregationCache {
public:
    AggregationCache();
    ~AggregationCache();
    AggregationCache(AggregationCache&&) noexcept;
    AggregationCache& operator=(AggregationCache&&) noexcept;
    AggregationCache(const AggregationCache&) = delete;
    AggregationCache& operator=(const AggregationCache&) = delete;

    void clear();
    // How many series it holds (a field's own, its daily resampling, each mapped variant).
    std::size_t series_count() const;

    struct Impl;
    Impl& impl() { return *impl_; }

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace orv::lang
