// A window over block-indexed market data that fetches it one chunk of blocks at a time in the
// background, ahead of the block the simulation is at, and hands each finished chunk to its
// owner. At most one fetch is pending; the simulation waits only when it reaches the blocks of
// the pending chunk (or the chunk is already done). An interrupted wait (sim/runtime/
// interruption.hpp) leaves the fetch pending, to be waited for by the next call; a cache that
// goes with its fetch pending asks the fetch to stop, since nobody will take its rows. A fetch
// still pending when the process forked ran on a worker of the parent: in the child it never
// ends, so the child fetches the same chunk again.
#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <future>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/process_fork.hpp"
#include "base/result.hpp"
#include "base/saturating.hpp"
#include "sim/runtime/state_runtime.hpp"

namespace orv::sim {

// How a cache reports a background task that died instead of returning (the error type's
// "Async" form). Specialised next to each error type used with a cache.
template <class Error>
struct CacheErrorTraits;

// The source of a cache's rows: the rows of the half-open block range [start, end). Runs on a
// runtime worker, so it must share nothing mutable with the simulation.
template <class Row, class Error>
class BlockFetcher {
public:
    virtual ~BlockFetcher() = default;
    virtual Result<std::vector<Row>, Error> fetch(std::uint64_t start, std::uint64_t end) const = 0;
};

template <class Row, class Error>
class Cache {
public:
    using Fetcher = BlockFetcher<Row, Error>;
    using Rows = std::vector<Row>;
    using FetchResult = Result<Rows, Error>;

    struct PendingRange {
        std::uint64_t start;
        std::uint64_t end;
        friend bool operator==(const PendingRange&, const PendingRange&) = default;
    };

    bool ignore_past = false;
    std::uint64_t chunk_size = 0;
    std::uint64_t max_cache = 0;
    std::uint64_t cached_up_to = 0;  // exclusive end of what was fetched and handed out
    std::shared_ptr<const Fetcher> gen;

    // Read back from a snapshot: no pending fetch.
    Cache(std::shared_ptr<const Fetcher> fetcher, std::uint64_t chunk, std::uint64_t look_ahead,
          bool ignore, std::uint64_t up_to)
        : ignore_past(ignore), chunk_size(chunk), max_cache(look_ahead), cached_up_to(up_to),
          gen(std::move(fetcher)) {}

    // A cache whose first chunk is already being fetched (for the block `up_to`).
    static Cache create(std::shared_ptr<const Fetcher> fetcher, std::uint64_t chunk,
                        std::uint64_t look_ahead, bool ignore, std::uint64_t up_to,
                        std::optional<std::uint64_t> stop_block, const StateRuntime& runtime) {
        Cache c(std::move(fetcher), chunk, look_ahead, ignore, up_to);
        c.start_fetch(stop_block, up_to, runtime);
        return c;
    }

    // Copies carry the settings and position, never the pending task (as a snapshot would).
    Cache(const Cache& o)
        : ignore_past(o.ignore_past), chunk_size(o.chunk_size), max_cache(o.max_cache),
          cached_up_to(o.cached_up_to), gen(o.gen) {}
    Cache& operator=(const Cache& o) {
        if (this != &o) {
            *this = Cache(o);
        }
        return *this;
    }
    Cache(Cache&&) noexcept = default;
    Cache& operator=(Cache&&) noexcept = default;
    // A pending task is asked to stop and left to end on its own; its rows are discarded.
    ~Cache() = default;

    // Brings the cache up to `block`: starts the next chunk once the block comes within
    // `max_cache` of `cached_up_to`, and takes the pending chunk when the block reaches it or
    // it is already done. Returns the rows of a taken chunk, or nothing new; an interrupted
    // wait is an Async error and changes nothing.
    Result<std::optional<Rows>, Error> cache_next(std::optional<std::uint64_t> stop_block,
                                                  std::uint64_t block, const StateRuntime& runtime) {
        if (pending_ && pending_->generation != at_fork::generation() &&
            pending_->task.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
            const PendingRange range = pending_->range;
            pending_.reset();
            fetch(range, runtime);
        }
        if (saturating_add(block, max_cache) >= cached_up_to && !pending_)
            start_fetch(stop_block, block, runtime);
        if (!pending_) return std::optional<Rows>{};
        const bool done = pending_->task.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
        if (block < pending_->range.start && !done) return std::optional<Rows>{};
        if (!done && !wait_ready(pending_->task))
            return Unexpected(CacheErrorTraits<Error>::async_error(kWaitInterrupted));

        Pending taken = std::move(*pending_);
        pending_.reset();
        FetchResult result = wait(taken.task);
        if (!result) return Unexpected(std::move(result).error());
        cached_up_to = taken.range.end;
        return std::optional<Rows>(std::move(result).value());
    }

    std::optional<PendingRange> pending_range() const {
        if (!pending_) return std::nullopt;
        return pending_->range;
    }

    friend bool operator==(const Cache& a, const Cache& b) {
        return a.ignore_past == b.ignore_past && a.chunk_size == b.chunk_size &&
               a.max_cache == b.max_cache && a.cached_up_to == b.cached_up_to && a.gen == b.gen;
    }

private:
    struct Pending {
        std::future<FetchResult> task;
        PendingRange range;
        CancelOnDrop stop;
        std::uint64_t generation;  // at_fork::generation() when it started
    };

    void start_fetch(std::optional<std::uint64_t> stop_block, std::uint64_t block,
                     const StateRuntime& runtime) {
        const std::uint64_t start = ignore_past ? std::max(block, cached_up_to) : cached_up_to;
        std::uint64_t end = saturating_add(std::max(block, cached_up_to), chunk_size);
        if (stop_block) end = std::min(end, saturating_add(*stop_block, 1));
        // A stop block below the cached end leaves nothing to fetch.
        if (end <= start) return;
        fetch(PendingRange{start, end}, runtime);
    }

    void fetch(PendingRange range, const StateRuntime& runtime) {
        auto fetcher = gen;
        const CancelFlag flag;
        pending_.emplace(Pending{runtime.spawn([fetcher, range] { return fetcher->fetch(range.start, range.end); }, flag),
                                 range, CancelOnDrop(flag), at_fork::generation()});
    }

    static FetchResult wait(std::future<FetchResult>& task) {
        try {
            return task.get();
        } catch (const std::exception& e) {
            return Unexpected(CacheErrorTraits<Error>::async_error(std::string("task panicked: ") + e.what()));
        } catch (...) {
            return Unexpected(CacheErrorTraits<Error>::async_error("task panicked"));
        }
    }

    std::optional<Pending> pending_;
};

}  // namespace orv::sim
