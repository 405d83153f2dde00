#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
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

// The lending ends while another thread holds an access: that access completes on a live value,
// the release reports it, and the cell is refused afterwards.
TEST(Guard, ReleaseWhileAnotherThreadHoldsAccessWaitsForIt) {
    auto owned = std::make_unique<State>();
    auto [guard, handle] = owned_ref_mut_new(*owned);
    std::promise<void> holding;
    std::atomic<bool> finished{false};
    std::thread user([&, h = handle->clone_mut()] {
        auto a = h->access_mut();
        ASSERT_TRUE(a);
        holding.set_value();
        std::this_thread::sleep_for(30ms);
        (*a)->value = 99;  // the value is still alive here
        finished = true;
    });
    holding.get_future().wait();
    auto r = guard.release();
    EXPECT_TRUE(finished);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "Guard dropped while reference was in use");
    EXPECT_EQ(owned->value, 99);
    owned.reset();  // the lender lets its value go
    user.join();
    EXPECT_EQ(handle->access().error().message(), kPoisoned);
}

// The lender itself still holds an access when it ends the lending: the release does not wait for
// itself, and the held access yields nothing afterwards.
TEST(Guard, ReleaseWhileSameThreadHoldsAccessRevokesIt) {
    State s;
    auto [guard, handle] = owned_ref_mut_new(s);
    auto a = handle->access_mut();
    ASSERT_TRUE(a);
    auto r = guard.release();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), GuardError::Kind::DroppedInUse);
    EXPECT_EQ(a->get(), nullptr);
    EXPECT_EQ(handle->access().error().message(), kPoisoned);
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
