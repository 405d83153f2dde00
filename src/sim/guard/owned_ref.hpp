// Guarded references: state lent to callbacks (Python code) for the duration of one call.
//
// The lender keeps a guard while the callback runs; the borrower gets a handle that it may clone
// and keep. Releasing the guard ends the lending: every later access through any handle of it is
// refused with an error value instead of reaching a value that may no longer exist.
//
//   auto [guard, handle] = owned_ref_mut_new(state);
//   call_python(std::move(handle));          // may clone and keep handles
//   guard.release();                         // handles are refused from now on
//
// Accesses are held only briefly (one Python method call) and are given back on the thread that
// took them. An access requested by a thread that
// already holds a conflicting access of the same cell is refused (it would otherwise wait for
// itself); a second shared access by the same thread is granted. An access held by another thread
// in a conflicting mode is waited for; the try forms refuse it instead (InUse), so that a caller
// can let go of a lock the holder may need (the interpreter lock) before it waits.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "base/result.hpp"

namespace orv::sim {

class GuardError {
public:
    enum class Kind {
        // An access after the lending ended.
        Poisoned,
        // The lending ended while the ending thread itself held an access of it.
        DroppedInUse,
        // A thread asked for an access that conflicts with one it already holds.
        AlreadyAccessed,
        // A try form found an access of another thread in a conflicting mode (or, ending a
        // lending, an access of another thread at all).
        InUse,
    };
    GuardError() = default;
    explicit GuardError(Kind k) : kind_(k) {}
    Kind kind() const { return kind_; }
    std::string message() const;
    std::string to_string() const { return message(); }
    bool operator==(const GuardError&) const = default;

private:
    Kind kind_ = Kind::Poisoned;
};

namespace detail {

// One cell per lending, shared by the guard and every handle; reference-counted.
class OwnedRefCell {
public:
    explicit OwnedRefCell(void* target) : target_(target) {}

    void retain() noexcept { strong_.fetch_add(1, std::memory_order_relaxed); }
    void release_ref() noexcept;
    std::uint64_t strong_count() const noexcept { return strong_.load(std::memory_order_acquire); }

    // On success the caller holds the cell's lock in the given mode and may use target().
    // `wait` false: InUse instead of waiting for another thread's access.
    Result<void, GuardError> acquire_shared(bool wait = true);
    Result<void, GuardError> acquire_exclusive(bool wait = true);
    void release_shared() noexcept;
    void release_exclusive() noexcept;

    // Ends the lending (the guard's release): refuses every later access, waits for the accesses
    // other threads hold (`wait` false: InUse instead, and nothing changes) and revokes those of
    // this thread (DroppedInUse).
    Result<void, GuardError> end_lending(bool wait);

    void* target() const noexcept { return target_; }
    // Set when the lending ended while this thread itself held an access of the cell: that
    // access yields nothing from then on.
    bool revoked() const noexcept { return revoked_.load(std::memory_order_acquire); }
    bool poisoned() const;

private:
    std::atomic<std::uint64_t> strong_{1};
    void* target_;
    std::atomic<bool> revoked_{false};
    // Reader-writer lock of the cell, with the poisoned flag it protects.
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::uint32_t readers_ = 0;
    bool writer_ = false;
    bool poisoned_ = false;
};

// Holder of one strong count.
class CellRef {
public:
    CellRef() = default;
    explicit CellRef(OwnedRefCell* c) noexcept : cell_(c) {}  // adopts one count
    CellRef(const CellRef& o) noexcept : cell_(o.cell_) {
        if (cell_) cell_->retain();
    }
    CellRef(CellRef&& o) noexcept : cell_(std::exchange(o.cell_, nullptr)) {}
    CellRef& operator=(CellRef o) noexcept {
        std::swap(cell_, o.cell_);
        return *this;
    }
    ~CellRef() {
        if (cell_) cell_->release_ref();
    }
    OwnedRefCell* get() const noexcept { return cell_; }
    OwnedRefCell* operator->() const noexcept { return cell_; }

private:
    OwnedRefCell* cell_ = nullptr;
};

}  // namespace detail

// A shared access: the lent value may be read while it is held.
template <class T>
class SharedAccess {
public:
    SharedAccess(detail::CellRef cell, const T* ptr) : cell_(std::move(cell)), ptr_(ptr) {}
    SharedAccess(SharedAccess&& o) noexcept : cell_(std::move(o.cell_)), ptr_(std::exchange(o.ptr_, nullptr)) {}
    SharedAccess& operator=(SharedAccess&&) = delete;
    SharedAccess(const SharedAccess&) = delete;
    ~SharedAccess() {
        if (cell_.get() && ptr_) cell_->release_shared();
    }
    // Null only when the lending was ended by this same thread while the access was held.
    const T* get() const noexcept { return cell_->revoked() ? nullptr : ptr_; }
    const T& operator*() const noexcept { return *get(); }
    const T* operator->() const noexcept { return get(); }

    // The same hold, narrowed to a part of the value.
    template <class U, class Proj>
    SharedAccess<U> map(Proj&& proj) && {
        const U* part = &std::forward<Proj>(proj)(*ptr_);
        ptr_ = nullptr;  // the hold moves to the result
        return SharedAccess<U>(std::move(cell_), part);
    }

private:
    detail::CellRef cell_;
    const T* ptr_;
};

// An exclusive access: the lent value may be read and changed while it is held.
template <class T>
class ExclusiveAccess {
public:
    ExclusiveAccess(detail::CellRef cell, T* ptr) : cell_(std::move(cell)), ptr_(ptr) {}
    ExclusiveAccess(ExclusiveAccess&& o) noexcept : cell_(std::move(o.cell_)), ptr_(std::exchange(o.ptr_, nullptr)) {}
    ExclusiveAccess& operator=(ExclusiveAccess&&) = delete;
    ExclusiveAccess(const ExclusiveAccess&) = delete;
    ~ExclusiveAccess() {
        if (cell_.get() && ptr_) cell_->release_exclusive();
    }
    T* get() const noexcept { return cell_->revoked() ? nullptr : ptr_; }
    T& operator*() const noexcept { return *get(); }
    T* operator->() const noexcept { return get(); }

private:
    detail::CellRef cell_;
    T* ptr_;
};

// Borrower's handle of a shared lending (boxed, polymorphic: one concrete type per target type,
// recovered by dynamic_cast).
template <class T>
class RefHandle {
public:
    virtual ~RefHandle() = default;
    virtual std::unique_ptr<RefHandle<T>> clone() const = 0;
    virtual Result<SharedAccess<T>, GuardError> access() const = 0;
    // As access(), but InUse where it would wait for another thread.
    virtual Result<SharedAccess<T>, GuardError> try_access() const = 0;
};

// Borrower's handle of an exclusive lending; serves wherever a shared handle is asked for.
template <class T>
class RefMutHandle : public RefHandle<T> {
public:
    virtual std::unique_ptr<RefMutHandle<T>> clone_mut() const = 0;
    virtual std::unique_ptr<RefHandle<T>> as_ref() const = 0;
    virtual Result<ExclusiveAccess<T>, GuardError> access_mut() const = 0;
    virtual Result<ExclusiveAccess<T>, GuardError> try_access_mut() const = 0;
};

namespace detail {

template <class T>
Result<SharedAccess<T>, GuardError> shared_access(const CellRef& cell, bool wait) {
    auto r = cell->acquire_shared(wait);
    if (!r) return Unexpected(r.error());
    return SharedAccess<T>(cell, static_cast<const T*>(cell->target()));
}

template <class T>
Result<ExclusiveAccess<T>, GuardError> exclusive_access(const CellRef& cell, bool wait) {
    auto r = cell->acquire_exclusive(wait);
    if (!r) return Unexpected(r.error());
    return ExclusiveAccess<T>(cell, static_cast<T*>(cell->target()));
}

template <class T>
class CellRefHandle final : public RefHandle<T> {
public:
    explicit CellRefHandle(CellRef cell) : cell_(std::move(cell)) {}
    std::unique_ptr<RefHandle<T>> clone() const override { return std::make_unique<CellRefHandle>(cell_); }
    Result<SharedAccess<T>, GuardError> access() const override { return shared_access<T>(cell_, true); }
    Result<SharedAccess<T>, GuardError> try_access() const override { return shared_access<T>(cell_, false); }

private:
    CellRef cell_;
};

template <class T>
class CellRefMutHandle final : public RefMutHandle<T> {
public:
    explicit CellRefMutHandle(CellRef cell) : cell_(std::move(cell)) {}
    std::unique_ptr<RefHandle<T>> clone() const override { return std::make_unique<CellRefMutHandle>(cell_); }
    std::unique_ptr<RefMutHandle<T>> clone_mut() const override {
        return std::make_unique<CellRefMutHandle>(cell_);
    }
    std::unique_ptr<RefHandle<T>> as_ref() const override { return std::make_unique<CellRefHandle<T>>(cell_); }
    Result<SharedAccess<T>, GuardError> access() const override { return shared_access<T>(cell_, true); }
    Result<SharedAccess<T>, GuardError> try_access() const override { return shared_access<T>(cell_, false); }
    Result<ExclusiveAccess<T>, GuardError> access_mut() const override { return exclusive_access<T>(cell_, true); }
    Result<ExclusiveAccess<T>, GuardError> try_access_mut() const override {
        return exclusive_access<T>(cell_, false);
    }

private:
    CellRef cell_;
};

}  // namespace detail

// A handle narrowed to one part of the lent value by a fixed projection; shares its origin's
// cell and is refused with it.
template <class T, class U, const U& (*Proj)(const T&)>
class MappedRefHandle final : public RefHandle<U> {
public:
    explicit MappedRefHandle(std::unique_ptr<RefHandle<T>> inner) : inner_(std::move(inner)) {}
    std::unique_ptr<RefHandle<U>> clone() const override {
        return std::make_unique<MappedRefHandle>(inner_->clone());
    }
    Result<SharedAccess<U>, GuardError> access() const override { return narrowed(inner_->access()); }
    Result<SharedAccess<U>, GuardError> try_access() const override { return narrowed(inner_->try_access()); }

private:
    static Result<SharedAccess<U>, GuardError> narrowed(Result<SharedAccess<T>, GuardError> a) {
        if (!a) return Unexpected(a.error());
        return std::move(*a).template map<U>(Proj);
    }

    std::unique_ptr<RefHandle<T>> inner_;
};

// The lender's side of a lending. Releasing it (explicitly, or when it is destroyed) ends the
// lending, and every handle of it is refused from then on. An access that another thread holds at
// that moment is waited for: it completes on the lender's value, which is still there, and the
// release then succeeds. An access that the releasing thread itself holds cannot be waited for:
// it yields nothing afterwards, and the release reports DroppedInUse.
class RefGuard {
public:
    RefGuard() = default;
    explicit RefGuard(detail::CellRef cell) : cell_(std::move(cell)) {}
    RefGuard(RefGuard&&) noexcept = default;
    RefGuard& operator=(RefGuard&& o) noexcept {
        if (this != &o) {
            (void)release();
            cell_ = std::move(o.cell_);
        }
        return *this;
    }
    RefGuard(const RefGuard&) = delete;
    ~RefGuard() { (void)release(); }

    Result<void, GuardError> release();
    // As release(), but InUse where it would wait for another thread; the guard then stays
    // active (so that the caller can let go of a lock that thread needs and release it then).
    Result<void, GuardError> try_release();
    bool active() const { return cell_.get() != nullptr; }

private:
    detail::CellRef cell_;
};

class RefMutGuard : public RefGuard {
    using RefGuard::RefGuard;
};

template <class T>
std::pair<RefGuard, std::unique_ptr<RefHandle<T>>> owned_ref_new(const T& target) {
    detail::CellRef cell(new detail::OwnedRefCell(const_cast<T*>(&target)));
    auto handle = std::make_unique<detail::CellRefHandle<T>>(cell);
    return {RefGuard(std::move(cell)), std::move(handle)};
}

template <class T>
std::pair<RefMutGuard, std::unique_ptr<RefMutHandle<T>>> owned_ref_mut_new(T& target) {
    detail::CellRef cell(new detail::OwnedRefCell(&target));
    auto handle = std::make_unique<detail::CellRefMutHandle<T>>(cell);
    return {RefMutGuard(std::move(cell)), std::move(handle)};
}

inline Result<void, GuardError> ref_guard_release(RefGuard& guard) { return guard.release(); }
inline Result<void, GuardError> ref_mut_guard_release(RefMutGuard& guard) { return guard.release(); }

}  // namespace orv::sim
