// The block-value cache's prefetch rules, driven by a fake source that can be held back.
#include <gtest/gtest.h>

#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <stdexcept>

#include "../base/fork_child.hpp"
#include "sim/cache/cache.hpp"

namespace orv::sim {

struct FakeError {
    std::string text;
    friend bool operator==(const FakeError&, const FakeError&) = default;
};

template <>
struct CacheErrorTraits<FakeError> {
    static FakeError async_error(std::string text) { return FakeError{"Async: " + std::move(text)}; }
};

}  // namespace orv::sim

using namespace orv::sim;

namespace {

using Range = std::pair<std::uint64_t, std::uint64_t>;

// Returns one row per block of the range (the block number); each fetch can be held until
// released, to stand for a slow query.
class SlowFetcher : public BlockFetcher<std::uint64_t, FakeError> {
public:
    explicit SlowFetcher(bool held) : held_(held) {}

    orv::Result<std::vector<std::uint64_t>, FakeError> fetch(std::uint64_t start,
                                                             std::uint64_t end) const override {
        std::unique_lock lock(m_);
        calls_.push_back({start, end});
        // Held until released, or until the task is asked to stop (as a query's exchange ends).
        while (held_) {
            if (current_task_cancelled()) {
                ++cancelled_;
                break;
            }
            cv_.wait_for(lock, std::chrono::milliseconds(1));
        }
        ++finished_;
        cv_.notify_all();
        if (fail_) return orv::Unexpected(FakeError{"no rows for you"});
        if (throw_) throw std::runtime_error("boom");
        std::vector<std::uint64_t> rows;
        for (auto b = start; b < end; ++b) rows.push_back(b);
        return rows;
    }

    void release() {
        std::lock_guard lock(m_);
        held_ = false;
        cv_.notify_all();
    }
    void wait_finished(int n) const {
        std::unique_lock lock(m_);
        cv_.wait(lock, [&] { return finished_ >= n; });
    }
    std::vector<Range> calls() const {
        std::lock_guard lock(m_);
        return calls_;
    }
    int cancelled() const {
        std::lock_guard lock(m_);
        return cancelled_;
    }
    void set_fail(bool f) { fail_ = f; }
    void set_throw(bool t) { throw_ = t; }

private:
    mutable std::mutex m_;
    mutable std::condition_variable cv_;
    mutable std::vector<Range> calls_;
    mutable int finished_ = 0;
    mutable int cancelled_ = 0;
    bool held_;
    std::atomic<bool> fail_{false}, throw_{false};
};

StateRuntime runtime() { return StateRuntime::instance().value(); }

// Gives each wait one slice: a wait not over by then is interrupted, as Ctrl-C does it.
class OneSliceHook final : public WaitHook {
public:
    bool wait(const std::function<bool()>& slice) override { return slice(); }
};

using TestCache = Cache<std::uint64_t, FakeError>;

}  // namespace

TEST(Cache, FirstChunkIsFetchedAtCreationAndTakenWhenReached) {
    auto f = std::make_shared<SlowFetcher>(false);
    auto c = TestCache::create(f, 100, 1000, false, 99, std::nullopt, runtime());
    EXPECT_EQ(c.pending_range(), (TestCache::PendingRange{99, 199}));

    auto got = c.cache_next(std::nullopt, 100, runtime());
    ASSERT_TRUE(got.has_value());
    ASSERT_TRUE(got->has_value());
    EXPECT_EQ((*got)->size(), 100u);
    EXPECT_EQ((*got)->front(), 99u);
    EXPECT_EQ(c.cached_up_to, 199u);
    EXPECT_FALSE(c.pending_range());
}

TEST(Cache, NextChunkStartsAheadWithoutWaiting) {
    auto f = std::make_shared<SlowFetcher>(false);
    auto c = TestCache::create(f, 100, 1000, false, 99, std::nullopt, runtime());
    ASSERT_TRUE(c.cache_next(std::nullopt, 100, runtime()).has_value());
    // Hold the following chunk: the call must start it and come back without it.
    auto slow = std::make_shared<SlowFetcher>(true);
    c.gen = slow;
    auto got = c.cache_next(std::nullopt, 101, runtime());
    ASSERT_TRUE(got.has_value());
    EXPECT_FALSE(got->has_value());
    EXPECT_EQ(c.pending_range(), (TestCache::PendingRange{199, 299}));
    // Below the pending start and not done: still no wait, and no second fetch.
    EXPECT_FALSE(c.cache_next(std::nullopt, 150, runtime())->has_value());
    slow->release();
    slow->wait_finished(1);
    // Done: taken even though the block is below the pending start (the result is published
    // just after the fetch returns, hence the short poll).
    auto rows = c.cache_next(std::nullopt, 150, runtime());
    for (int i = 0; i < 2000 && rows.has_value() && !rows->has_value(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        rows = c.cache_next(std::nullopt, 150, runtime());
    }
    ASSERT_TRUE(rows->has_value());
    EXPECT_EQ((*rows)->front(), 199u);
    EXPECT_EQ(c.cached_up_to, 299u);
    EXPECT_EQ(slow->calls(), (std::vector<Range>{{199, 299}}));
}

TEST(Cache, WaitsForThePendingChunkOnceTheBlockReachesIt) {
    auto f = std::make_shared<SlowFetcher>(true);
    auto c = TestCache::create(f, 10, 5, false, 0, std::nullopt, runtime());
    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        f->release();
    });
    auto rows = c.cache_next(std::nullopt, 0, runtime());
    releaser.join();
    ASSERT_TRUE(rows->has_value());
    EXPECT_EQ((*rows)->size(), 10u);
}

TEST(Cache, LookAheadDecidesWhenTheNextChunkStarts) {
    auto f = std::make_shared<SlowFetcher>(true);
    TestCache c(f, 100, 10, false, 200);
    // 150 + 10 < 200: nothing to do yet.
    EXPECT_FALSE(c.cache_next(std::nullopt, 150, runtime())->has_value());
    EXPECT_FALSE(c.pending_range());
    // 190 + 10 reaches 200: the chunk [200, 300) starts.
    EXPECT_FALSE(c.cache_next(std::nullopt, 190, runtime())->has_value());
    EXPECT_EQ(c.pending_range(), (TestCache::PendingRange{200, 300}));
    f->release();
}

TEST(Cache, StopBlockCapsTheChunks) {
    auto f = std::make_shared<SlowFetcher>(false);
    auto c = TestCache::create(f, 100, 1000, false, 99, std::uint64_t{150}, runtime());
    EXPECT_EQ(c.pending_range(), (TestCache::PendingRange{99, 151}));
    ASSERT_TRUE(c.cache_next(150, 100, runtime())->has_value());
    EXPECT_EQ(c.cached_up_to, 151u);
    for (std::uint64_t b : {101u, 150u, 151u}) {
        EXPECT_FALSE(c.cache_next(150, b, runtime())->has_value());
        EXPECT_FALSE(c.pending_range());
    }
    EXPECT_EQ(f->calls().size(), 1u);
}

TEST(Cache, IgnorePastSkipsToTheRequestedBlock) {
    auto f = std::make_shared<SlowFetcher>(false);
    TestCache c(f, 100, 0, true, 199);
    // The block lies in the chunk just started, so the call also waits for it.
    auto rows = c.cache_next(std::nullopt, 500, runtime());
    ASSERT_TRUE(rows.has_value() && rows->has_value());
    EXPECT_EQ((*rows)->front(), 500u);
    EXPECT_EQ(c.cached_up_to, 600u);
    EXPECT_EQ(f->calls(), (std::vector<Range>{{500, 600}}));
}

// The retry starts from the same cached end (its end follows the requested block).
TEST(Cache, FetchErrorIsReturnedAndTheRangeRetried) {
    auto f = std::make_shared<SlowFetcher>(false);
    f->set_fail(true);
    auto c = TestCache::create(f, 100, 1000, false, 99, std::nullopt, runtime());
    auto got = c.cache_next(std::nullopt, 100, runtime());
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().text, "no rows for you");
    EXPECT_EQ(c.cached_up_to, 99u);
    f->set_fail(false);
    auto again = c.cache_next(std::nullopt, 100, runtime());
    ASSERT_TRUE(again.has_value() && again->has_value());
    EXPECT_EQ(f->calls(), (std::vector<Range>{{99, 199}, {99, 200}}));
}

TEST(Cache, AFetchThatDiesBecomesAnAsyncError) {
    auto f = std::make_shared<SlowFetcher>(false);
    f->set_throw(true);
    auto c = TestCache::create(f, 10, 10, false, 0, std::nullopt, runtime());
    auto got = c.cache_next(std::nullopt, 0, runtime());
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().text.rfind("Async: ", 0), 0u);
    EXPECT_EQ(c.cached_up_to, 0u);
}

TEST(Cache, DroppingACacheAsksItsFetchToStop) {
    auto f = std::make_shared<SlowFetcher>(true);
    {
        auto c = TestCache::create(f, 10, 10, false, 0, std::nullopt, runtime());
        auto copy = c;  // copies carry no pending task
        EXPECT_FALSE(copy.pending_range());
        EXPECT_TRUE(copy == c);
    }
    // Nobody will take its rows: the held fetch ends without being released.
    f->wait_finished(1);
    EXPECT_EQ(f->cancelled(), 1);
}

TEST(Cache, AnInterruptedWaitKeepsThePendingChunkForTheNextCall) {
    auto f = std::make_shared<SlowFetcher>(true);
    auto c = TestCache::create(f, 10, 5, false, 0, std::nullopt, runtime());
    {
        OneSliceHook hook;
        const ScopedWaitHook installed(hook);
        auto got = c.cache_next(std::nullopt, 0, runtime());
        ASSERT_FALSE(got.has_value());
        EXPECT_EQ(got.error().text, std::string("Async: ") + kWaitInterrupted);
    }
    EXPECT_EQ(c.pending_range(), (TestCache::PendingRange{0, 10}));
    EXPECT_EQ(c.cached_up_to, 0u);
    f->release();
    auto rows = c.cache_next(std::nullopt, 0, runtime());
    ASSERT_TRUE(rows.has_value() && rows->has_value());
    EXPECT_EQ((*rows)->size(), 10u);
    // The same fetch, never asked to stop and never made twice.
    EXPECT_EQ(f->calls(), (std::vector<Range>{{0, 10}}));
    EXPECT_EQ(f->cancelled(), 0);
}

namespace {

// One row per block of the range; a fetch in the process that made the fetcher is held until
// released (a query a worker of the parent was running at a fork), one in a forked child is not.
class ParentHeldFetcher : public BlockFetcher<std::uint64_t, FakeError> {
public:
    orv::Result<std::vector<std::uint64_t>, FakeError> fetch(std::uint64_t start,
                                                             std::uint64_t end) const override {
        ++started;
        while (::getpid() == parent_ && !released && !current_task_cancelled())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::vector<std::uint64_t> rows;
        for (auto b = start; b < end; ++b) rows.push_back(b);
        return rows;
    }

    mutable std::atomic<int> started{0};
    std::atomic<bool> released{false};

private:
    const pid_t parent_ = ::getpid();
};

// Lets waits go on for a while, then ends them, so that a wait that never ends fails a check.
class BoundedHook final : public WaitHook {
public:
    bool wait(const std::function<bool()>& slice) override {
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!slice())
            if (std::chrono::steady_clock::now() >= give_up) return false;
        return true;
    }
};

}  // namespace

// A chunk that a worker of the parent was fetching at the fork never comes in the child: the
// child fetches it again and takes its rows, and the parent takes its own fetch's.
TEST(Cache, AForkedChildFetchesAgainTheChunkItsParentWasFetching) {
    auto f = std::make_shared<ParentHeldFetcher>();
    auto c = TestCache::create(f, 10, 5, false, 0, std::nullopt, runtime());
    while (f->started == 0) std::this_thread::yield();
    const int child = orv::testing::in_forked_child([&] {
        BoundedHook hook;
        const ScopedWaitHook installed(hook);
        auto rows = c.cache_next(std::nullopt, 0, runtime());
        if (!rows) return 1;
        if (!rows->has_value() || **rows != std::vector<std::uint64_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}) return 2;
        return c.cached_up_to == 10 ? 0 : 3;
    });
    EXPECT_EQ(child, 0);
    f->released = true;
    auto rows = c.cache_next(std::nullopt, 0, runtime());
    ASSERT_TRUE(rows.has_value() && rows->has_value());
    EXPECT_EQ((*rows)->size(), 10u);
    EXPECT_EQ(f->started, 1);
}
