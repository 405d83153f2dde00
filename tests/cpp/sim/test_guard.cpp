#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <thread>

#include "sim/guard/owned_ref.hpp"

namespace orv::sim {
namespace {

using namespace std::chrono_literals;

const char* const kPoisoned = "Poisonable pointer is poisoned, reference has been accessed after lifetime end";

struct State {
    int value = 1;
    std::string name = "pool";
};

const std::string& state_name(const State& s) { return s.name; }
using NameHandle = MappedRefHandle<State, std::string, &state_name>;

TEST(Guard, AccessDuringLendingAndRefusalAfter) {
    State s;
    auto [guard, handle] = owned_ref_mut_new(s);
    auto clone = handle->clone_mut();
    auto shared_view = handle->as_ref();
    auto narrowed = std::make_unique<NameHandle>(handle->as_ref());
    {
        auto a = clone->access_mut();
        ASSERT_TRUE(a);
        (*a)->value = 7;
    }
    EXPECT_EQ((*shared_view->access())->value, 7);
    EXPECT_EQ(**narrowed->access(), "pool");
    ASSERT_TRUE(guard.release());

    // Every kind of handle of the lending is refused from now on, shared or exclusive, and keeps
    // being refused.
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(handle->access().error().message(), kPoisoned);
        EXPECT_EQ(handle->access_mut().error().message(), kPoisoned);
        EXPECT_EQ(clone->access_mut().error().message(), kPoisoned);
        EXPECT_EQ(shared_view->access().error().message(), kPoisoned);
        EXPECT_EQ(narrowed->access().error().message(), kPoisoned);
        EXPECT_EQ(narrowed->clone()->access().error().message(), kPoisoned);
    }
}

TEST(Guard, SharedLendingCellFreedWithLastHolder) {
    State s;
    std::unique_ptr<RefHandle<State>> kept;
    {
        auto [guard, handle] = owned_ref_new(s);
        kept = handle->clone();
        EXPECT_EQ((*kept->access())->value, 1);
    }  // guard released at scope end; the original handle too
    EXPECT_EQ(kept->access().error().message(), kPoisoned);
    kept.reset();  // the last holder frees the cell (checked by sanitizer builds)
}

TEST(Guard, ReleaseAfterEveryHandleIsGone) {
    State s;
    auto [guard, handle] = owned_ref_new(s);
    handle.reset();
    EXPECT_TRUE(guard.release());
    EXPECT_FALSE(guard.active());
    EXPECT_TRUE(guard.release());  // a second release does nothing
}

TEST(Guard, SameThreadConflictsAreRefusedNotDeadlocked) {
    State s;
    auto [guard, handle] = owned_ref_mut_new(s);
    {
        auto x = handle->access_mut();
        ASSERT_TRUE(x);
        EXPECT_EQ(handle->access().error().kind(), GuardError::Kind::AlreadyAccessed);
        EXPECT_EQ(handle->access_mut().error().kind(), GuardError::Kind::AlreadyAccessed);
    }
    {
        auto r1 = handle->access();
        auto r2 = handle->access();  // nested shared access is fine
        EXPECT_TRUE(r1 && r2);
        EXPECT_EQ(handle->access_mut().error().kind(), GuardError::Kind::AlreadyAccessed);
    }
    EXPECT_TRUE(handle->access_mut());  // everything given back: exclusive works again
}

TEST(Guard, TwoSharedAccessesAcrossThreadsAndWaitingExclusive) {
    State s;
    auto [guard, handle] = owned_ref_mut_new(s);
    auto a1 = handle->access();
    std::promise<void> second_taken;
    std::promise<void> release_second;
    std::thread reader([&, h = handle->clone()] {
        auto a2 = h->access();
        EXPECT_TRUE(a2);
        second_taken.set_value();
        release_second.get_future().wait();
    });
    second_taken.get_future().wait();

    std::atomic<bool> got_exclusive{false};
    std::thread writer([&, h = handle->clone_mut()] {
        auto w = h->access_mut();
        EXPECT_TRUE(w);
        got_exclusive = true;
    });
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(got_exclusive);  // waits for both shared accesses
    { auto drop = std::move(a1); }
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(got_exclusive);
    release_second.set_value();
    reader.join();
    writer.join();
    EXPECT_TRUE(got_exclusive);
}

// The try forms never wait: an access of another thread in a conflicting mode is InUse (the
// caller may then let go of what that thread needs before it waits), every other answer is the
// waiting form's.
TEST(Guard, TryFormsReportAnotherThreadsAccessInsteadOfWaiting) {
    State s;
    auto lent = owned_ref_mut_new(s);
    RefMutGuard& guard = lent.first;
    const std::unique_ptr<RefMutHandle<State>>& handle = lent.second;
    auto narrowed = std::make_unique<NameHandle>(handle->as_ref());
    // Runs `check` while another thread holds an access of the lending.
    auto held_by_other = [&](bool exclusive, auto&& check) {
        std::promise<void> taken, done;
        std::thread other([&, h = handle->clone_mut()] {
            auto hold = [&](auto access) {
                EXPECT_TRUE(access);
                taken.set_value();
                done.get_future().wait();
            };
            if (exclusive)
                hold(h->access_mut());
            else
                hold(h->access());
        });
        taken.get_future().wait();
        check();
        done.set_value();
        other.join();
    };
    held_by_other(true, [&] {
        EXPECT_EQ(handle->try_access().error().kind(), GuardError::Kind::InUse);
        EXPECT_EQ(handle->try_access_mut().error().kind(), GuardError::Kind::InUse);
        EXPECT_EQ(narrowed->try_access().error().kind(), GuardError::Kind::InUse);
    });
    held_by_other(false, [&] {
        EXPECT_TRUE(handle->try_access());  // shared beside shared
        EXPECT_EQ(handle->try_access_mut().error().kind(), GuardError::Kind::InUse);
    });
    {
        auto mine = handle->access_mut();
        ASSERT_TRUE(mine);
        EXPECT_EQ(handle->try_access().error().kind(), GuardError::Kind::AlreadyAccessed);
    }
    ASSERT_TRUE(handle->try_access_mut());
    ASSERT_TRUE(guard.release());
    EXPECT_EQ(handle->try_access().error().message(), kPoisoned);
    EXPECT_EQ(handle->try_access_mut().error().message(), kPoisoned);
}

// The lending ends while another thread holds an access, shared or exclusive: the release waits
// for it (that access completes on a live value), then succeeds; the cell is refused afterwards.
// The try form reports the access instead of waiting and changes nothing.
TEST(Guard, ReleaseWhileAnotherThreadHoldsAccessWaitsForItThenSucceeds) {
    for (const bool exclusive : {false, true}) {
        SCOPED_TRACE(exclusive ? "exclusive" : "shared");
        auto owned = std::make_unique<State>();
        auto [guard, handle] = owned_ref_mut_new(*owned);
        std::promise<void> holding, go_on;
        std::atomic<bool> finished{false};
        std::thread user([&, h = handle->clone_mut()] {
            auto hold = [&](auto access, auto&& use) {
                ASSERT_TRUE(access);
                holding.set_value();
                go_on.get_future().wait();
                std::this_thread::sleep_for(30ms);
                use(*access);  // the value is still alive here
                finished = true;
            };
            if (exclusive)
                hold(h->access_mut(), [](auto& a) { a->value = 99; });
            else
                hold(h->access(), [](auto& a) { EXPECT_EQ(a->value, 1); });
        });
        holding.get_future().wait();

        auto tried = guard.try_release();
        ASSERT_FALSE(tried);
        EXPECT_EQ(tried.error().kind(), GuardError::Kind::InUse);
        EXPECT_TRUE(guard.active());
        if (!exclusive) {
            EXPECT_TRUE(handle->try_access());  // still open: nothing changed
        }

        go_on.set_value();
        auto r = guard.release();
        EXPECT_TRUE(finished);
        EXPECT_TRUE(r) << r.error().message();
        EXPECT_FALSE(guard.active());
        EXPECT_EQ(owned->value, exclusive ? 99 : 1);
        owned.reset();  // the lender lets its value go
        user.join();
        EXPECT_EQ(handle->access().error().kind(), GuardError::Kind::Poisoned);
        EXPECT_EQ(handle->access_mut().error().message(), kPoisoned);
    }
}

// An access that starts waiting for the cell's lock just before the lending ends (another
// thread's exclusive access holds it) is refused when it wakes, never handed the value.
TEST(Guard, AnAccessWaitingWhileTheLendingEndsIsRefused) {
    for (const bool waiter_exclusive : {false, true}) {
        SCOPED_TRACE(waiter_exclusive ? "exclusive waiter" : "shared waiter");
        auto owned = std::make_unique<State>();
        auto lent = owned_ref_mut_new(*owned);
        RefMutGuard& guard = lent.first;
        const auto& handle = lent.second;
        std::promise<void> holding, go_on;
        std::thread holder([&, h = handle->clone_mut()] {
            auto a = h->access_mut();
            ASSERT_TRUE(a);
            holding.set_value();
            go_on.get_future().wait();
        });
        holding.get_future().wait();
        std::promise<std::optional<GuardError>> refused;  // empty: the access was granted
        std::thread waiter([&, h = handle->clone_mut()] {
            if (waiter_exclusive) {
                auto a = h->access_mut();
                refused.set_value(a ? std::nullopt : std::optional(a.error()));
            } else {
                auto a = h->access();
                refused.set_value(a ? std::nullopt : std::optional(a.error()));
            }
        });
        std::this_thread::sleep_for(20ms);  // the waiter is waiting for the holder
        std::thread releaser([&] { EXPECT_TRUE(guard.release()); });
        // The waiter is refused while the holder still holds its access.
        EXPECT_EQ(refused.get_future().get(), GuardError(GuardError::Kind::Poisoned));
        go_on.set_value();
        holder.join();
        releaser.join();
        waiter.join();
    }
}

// The lender itself still holds an access when it ends the lending: the release does not wait for
// itself, the held access yields nothing afterwards, and the release reports the fault. An access
// of another thread at the same time is still waited for, and one waiting for the lender's own
// exclusive access is refused.
TEST(Guard, ReleaseWhileSameThreadHoldsAccessRevokesIt) {
    {
        State s;
        auto [guard, handle] = owned_ref_mut_new(s);
        auto a = handle->access_mut();
        ASSERT_TRUE(a);
        std::promise<std::optional<GuardError>> refused;  // empty: the access was granted
        std::thread waiter([&, h = handle->clone()] {
            auto w = h->access();
            refused.set_value(w ? std::nullopt : std::optional(w.error()));
        });
        std::this_thread::sleep_for(20ms);
        auto r = guard.try_release();  // never InUse for this thread's own access
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind(), GuardError::Kind::DroppedInUse);
        EXPECT_EQ(r.error().message(), "Guard dropped while reference was in use");
        EXPECT_FALSE(guard.active());
        EXPECT_EQ(a->get(), nullptr);
        EXPECT_EQ(refused.get_future().get(), GuardError(GuardError::Kind::Poisoned));
        waiter.join();
        EXPECT_EQ(handle->access().error().message(), kPoisoned);
    }
    {
        auto owned = std::make_unique<State>();
        auto [guard, handle] = owned_ref_mut_new(*owned);
        auto mine = handle->access();
        std::promise<void> holding;
        std::atomic<bool> finished{false};
        std::thread other([&, h = handle->clone()] {
            auto a = h->access();
            ASSERT_TRUE(a);
            holding.set_value();
            std::this_thread::sleep_for(30ms);
            EXPECT_EQ((*a)->value, 1);
            finished = true;
        });
        holding.get_future().wait();
        auto r = guard.release();
        EXPECT_TRUE(finished);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind(), GuardError::Kind::DroppedInUse);
        EXPECT_EQ(mine->get(), nullptr);
        other.join();
    }
}

TEST(Guard, HandlesUsedFromManyThreads) {
    State s;
    s.value = 0;
    auto [guard, handle] = owned_ref_mut_new(s);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([h = handle->clone_mut()] {
            for (int i = 0; i < 1000; ++i) {
                auto a = h->access_mut();
                ASSERT_TRUE(a);
                (*a)->value += 1;
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(s.value, 4000);
}

}  // namespace
}  // namespace orv::sim
