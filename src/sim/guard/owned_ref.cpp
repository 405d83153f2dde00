#include "sim/guard/owned_ref.hpp"

#include <algorithm>
#include <vector>

namespace orv::sim {

std::string GuardError::message() const {
    switch (kind_) {
        case Kind::Poisoned:
            return "Poisonable pointer is poisoned, reference has been accessed after lifetime end";
        case Kind::DroppedInUse:
            return "Guard dropped while reference was in use";
        case Kind::AlreadyAccessed:
            return "Reference is already accessed by this thread in a conflicting mode";
        case Kind::InUse:
            return "Reference is accessed by another thread in a conflicting mode";
    }
    return {};
}

namespace detail {
namespace {

// The accesses held by the current thread, so that a conflicting request from the same thread is
// refused instead of waiting for itself, and so that a lender that still holds an access of its
// own lending does not wait for itself either.
struct Held {
    const OwnedRefCell* cell;
    std::uint32_t shared;
    bool exclusive;
};
thread_local std::vector<Held> t_held;

Held* find_held(const OwnedRefCell* cell) {
    for (auto& h : t_held) {
        if (h.cell == cell) return &h;
    }
    return nullptr;
}

void forget_if_unused(const OwnedRefCell* cell) {
    std::erase_if(t_held, [cell](const Held& h) { return h.cell == cell && h.shared == 0 && !h.exclusive; });
}

}  // namespace

void OwnedRefCell::release_ref() noexcept {
    if (strong_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

bool OwnedRefCell::poisoned() const {
    std::lock_guard lock(mutex_);
    return poisoned_;
}

Result<void, GuardError> OwnedRefCell::acquire_shared(bool wait) {
    Held* held = find_held(this);
    std::unique_lock lock(mutex_);
    if (poisoned_) return GuardError(GuardError::Kind::Poisoned);
    if (held && held->exclusive) return GuardError(GuardError::Kind::AlreadyAccessed);
    if (!(held && held->shared > 0)) {
        // A second shared access by a thread that already holds one never waits.
        if (!wait && writer_) return GuardError(GuardError::Kind::InUse);
        cv_.wait(lock, [this] { return poisoned_ || !writer_; });
    }
    if (poisoned_) return GuardError(GuardError::Kind::Poisoned);
    ++readers_;
    lock.unlock();
    if (held) {
        ++held->shared;
    } else {
        t_held.push_back(Held{this, 1, false});
    }
    return {};
}

Result<void, GuardError> OwnedRefCell::acquire_exclusive(bool wait) {
    std::unique_lock lock(mutex_);
    if (poisoned_) return GuardError(GuardError::Kind::Poisoned);
    if (find_held(this)) return GuardError(GuardError::Kind::AlreadyAccessed);
    if (!wait && (writer_ || readers_ > 0)) return GuardError(GuardError::Kind::InUse);
    cv_.wait(lock, [this] { return poisoned_ || (!writer_ && readers_ == 0); });
    if (poisoned_) return GuardError(GuardError::Kind::Poisoned);
    writer_ = true;
    lock.unlock();
    t_held.push_back(Held{this, 0, true});
    return {};
}

void OwnedRefCell::release_shared() noexcept {
    {
        std::lock_guard lock(mutex_);
        --readers_;
    }
    cv_.notify_all();
    if (Held* h = find_held(this); h && h->shared > 0) {
        --h->shared;
        forget_if_unused(this);
    }
}

void OwnedRefCell::release_exclusive() noexcept {
    {
        std::lock_guard lock(mutex_);
        writer_ = false;
    }
    cv_.notify_all();
    if (Held* h = find_held(this); h && h->exclusive) {
        h->exclusive = false;
        forget_if_unused(this);
    }
}

Result<void, GuardError> OwnedRefCell::end_lending(bool wait) {
    // This thread's own accesses of the cell: they cannot be waited for (they are given back only
    // after this call returns), so they are revoked instead.
    const Held* mine = find_held(this);
    const std::uint32_t own_shared = mine ? mine->shared : 0;
    const bool own_exclusive = mine && mine->exclusive;
    std::unique_lock lock(mutex_);
    const auto others_done = [&] { return readers_ <= own_shared && (!writer_ || own_exclusive); };
    if (!wait && !others_done()) return GuardError(GuardError::Kind::InUse);
    // Refuse every new access at once; accesses waiting for the lock wake up to the refusal.
    poisoned_ = true;
    if (writer_ || readers_ > 0) cv_.notify_all();
    // An access of another thread is one short Python method call: it completes on the value,
    // which is still there, and the lending then ends as if it had come a moment later.
    cv_.wait(lock, others_done);
    if (!mine) return {};
    // The lender itself still holds an access: that access would go on after the value is let
    // go. It yields nothing from now on, and the caller learns of the fault.
    revoked_.store(true, std::memory_order_release);
    return GuardError(GuardError::Kind::DroppedInUse);
}

}  // namespace detail

Result<void, GuardError> RefGuard::release() {
    if (!cell_.get()) return {};
    detail::CellRef cell = std::move(cell_);
    return cell->end_lending(true);
}

Result<void, GuardError> RefGuard::try_release() {
    if (!cell_.get()) return {};
    auto ended = cell_->end_lending(false);
    if (!ended && ended.error().kind() == GuardError::Kind::InUse) return ended;
    cell_ = detail::CellRef();
    return ended;
}

}  // namespace orv::sim
