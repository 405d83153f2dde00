// Internal to evaluation: what the aggregation cache holds per series.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "finance/resample.hpp"
#include "lang/aggregation_cache.hpp"
#include "lang/evaluation.hpp"
#include "lang/functions.hpp"
#include "lang/series_window.hpp"

namespace orv::lang {

struct AggregationCache::Impl {
    // A field's series, or the series of a scalar function applied to each of its values.
    struct Key {
        SimulationField field;
        std::string_view mapped;  // the function's name from the fixed table; empty: none
        friend bool operator==(const Key&, const Key&) = default;
    };
    struct KeyHash {
        std::size_t operator()(const Key& k) const noexcept;
    };

    struct Entry {
        // The history as far as it was read: how many records, and the last of them, by which a
        // history that was replaced rather than extended is told.
        std::size_t consumed = 0;
        HistoryRecord last{};
        std::vector<UtcTime> times;
        std::vector<double> values;
        detail::WindowFolds folds;
        // The daily resampling, fed up to `fed` points of the series above.
        std::optional<finance::Resampler> daily;
        std::size_t fed = 0;
        detail::WindowFolds daily_folds;
    };

    // The series of `field` (mapped through `mapped` when given, resampled daily when `daily`)
    // after reading the records of `history` it has not seen. Fails as building it from scratch
    // fails; what was read before a failure stays, what failed is read again next time.
    Result<detail::SeriesSlice, LangError> series(const SimulationField& field, const ScalarFunctionEntry* mapped,
                                                  bool daily, std::span<const HistoryRecord> history,
                                                  const sim::SimulationTime& time);

    std::unordered_map<Key, Entry, KeyHash> entries;
    const sim::SimulationTime* time = nullptr;

private:
    static Result<void, LangError> extend(Entry& e, const ScalarFunctionEntry* mapped,
                                          std::span<const HistoryRecord> history, const sim::SimulationTime& time);
    static Result<void, LangError> feed_daily(Entry& e);
};

}  // namespace orv::lang
