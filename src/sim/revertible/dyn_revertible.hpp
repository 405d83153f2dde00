// Type-erased revertible values: containers that hold values of different concrete types behind
// one interface (the protocol states) record their changes as boxed values of unknown type.
#pragma once

#include <concepts>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeinfo>
#include <utility>
#include <vector>

#include "sim/errors/fault.hpp"
#include "sim/revertible/revertible.hpp"

namespace orv::sim {

// A change record of unknown type, handed over boxed.
class AnyChange {
public:
    virtual ~AnyChange() = default;
    virtual const std::type_info& type() const noexcept = 0;
    // Ends the record once it is undone or committed: a box of its own is freed; a record whose
    // storage belongs to someone else (a journal's mark) hands it back.
    virtual void dispose() noexcept { delete this; }
};

template <class C>
class AnyChangeOf final : public AnyChange {
public:
    explicit AnyChangeOf(C c) : change(std::move(c)) {}
    const std::type_info& type() const noexcept override { return typeid(C); }
    C change;
};

struct DisposeChange {
    void operator()(AnyChange* change) const noexcept { change->dispose(); }
};
using BoxedChange = std::unique_ptr<AnyChange, DisposeChange>;

// Boxing costs one allocation per change.
template <class C>
BoxedChange box_change(C change) {
    return BoxedChange(new AnyChangeOf<C>(std::move(change)));
}

// Type path of a change type as printed by the fault of a mistyped revert. Specialise
// (or give the change type a static `type_path`) for each change type that travels boxed.
template <class C>
struct ChangeTypePath {
    static constexpr std::string_view value = C::type_path;
};

[[noreturn]] void wrong_change_type_fault(std::string_view expected_type_path);

// The revert of a type-erased value: unbox a change of T's own change type and undo it; a change
// of any other type is an internal fault.
template <class T>
void revert_boxed(T& target, BoxedChange change) {
    using C = ChangeOf<T>;
    if (!change || change->type() != typeid(C)) {
        wrong_change_type_fault(ChangeTypePath<C>::value);
    }
    revert_change(target, std::move(static_cast<AnyChangeOf<C>&>(*change).change));
}

class DynRevertible {
public:
    virtual ~DynRevertible() = default;
    virtual void revert(BoxedChange change) = 0;
};

// A boxed type-erased value held in a container (a protocol state in the protocol-state map):
// its change is a boxed change that the value itself undoes.
template <class D>
    requires std::derived_from<D, DynRevertible>
struct RevertTraits<std::unique_ptr<D>> {
    using Change = BoxedChange;
    static constexpr bool plain = false;
    static void revert(std::unique_ptr<D>& target, BoxedChange&& change) {
        if (!target) internal_fault("revert: boxed value is missing");
        target->revert(std::move(change));
    }
};

// Records of a type-erased value go out boxed: a sink for T's own change type that boxes each
// record and hands it to a sink of boxed changes.
template <class C, class BoxedSink>
struct BoxingSink {
    BoxedSink parent;
    void operator()(C&& change) const { parent(box_change(std::move(change))); }
};

// Records into a boxed value's entry (for instance a protocol state's entry in the protocol-state
// map): each boxed change becomes that entry's change.
template <class Boxed, class S>
struct RecordInto {
    RevertibleMut<Boxed, S> entry;
    void operator()(BoxedChange&& change) const { entry.record(std::move(change)); }
};

// A typed access to the concrete value held in a boxed entry: changes made through it are
// recorded in T's own change type, boxed, as changes of the entry. Empty when the entry holds no
// value or a value of another type.
template <class T, class D, class S>
auto downcast_mut(const RevertibleMut<std::unique_ptr<D>, S>& entry) {
    using Sink = BoxingSink<ChangeOf<T>, RecordInto<std::unique_ptr<D>, S>>;
    using Typed = RevertibleMut<T, Sink>;
    T* typed = entry.get() ? dynamic_cast<T*>(entry.unrecorded().get()) : nullptr;
    if (!typed) return std::optional<Typed>();
    return std::optional<Typed>(Typed(*typed, Sink{RecordInto<std::unique_ptr<D>, S>{entry}}));
}

// The changes of one type-erased value kept by their own type, outside any box, in storage that
// stays from one request to the next. A log of the container holding the value records one mark
// per access instead of one boxed record per change: undoing the mark undoes, last first, every
// record the journal got from the mark on; committing it destroys them, first to last.
//
// The records of one journal are all made on one value and are undone in the exact reverse order
// of their making, whatever marks they follow. The container's own records only move whole
// values between its keys and its log's records (they never write inside a value), so undoing a
// value's records commutes with them, and the log's order between the two kinds is kept anyway
// because the mark is recorded before the access that writes can exist.
//
// A journal is written by the one thread that executes the request (as the log it marks, see
// ChangeLog), and logs that mark it end in the reverse order of their making.
template <class C>
class ChangeJournal {
public:
    class Mark final : public AnyChange {
    public:
        const std::type_info& type() const noexcept override { return typeid(Mark); }
        void dispose() noexcept override { journal_->end(*this); }
        const ChangeJournal* journal() const noexcept { return journal_; }

    private:
        friend class ChangeJournal;
        explicit Mark(ChangeJournal* journal) : journal_(journal) {}
        ChangeJournal* journal_;
        std::size_t begin_ = 0;
        bool in_use_ = false;
    };

    ChangeJournal() = default;
    // A copy of the value starts without records: they belong to the value they were made on.
    ChangeJournal(const ChangeJournal&) : ChangeJournal() {}
    ChangeJournal& operator=(const ChangeJournal&) = delete;

    // A mark of the records that follow, for the container's log.
    BoxedChange mark() {
        Mark* free = nullptr;
        for (auto& m : marks_) {
            if (!m->in_use_) {
                free = m.get();
                break;
            }
        }
        if (!free) free = marks_.emplace_back(new Mark(this)).get();
        free->begin_ = records_.size();
        free->in_use_ = true;
        return BoxedChange(free);
    }

    // `change` is a C, or a Build of one that the journal's storage makes in place.
    template <class R>
    void record(R&& change) {
        records_.emplace_back(std::forward<R>(change));
    }

    // Undoes on `target` the records from the mark on, last first.
    template <class T>
    void revert(T& target, const Mark& mark) {
        if (mark.journal_ != this) internal_fault("revert: a journal mark of another value");
        while (records_.size() > mark.begin_) {
            revert_change(target, std::move(records_.back()));
            records_.pop_back();
        }
    }

    std::size_t size() const noexcept { return records_.size(); }

private:
    // The mark's log ended: records still held from the mark on were committed.
    void end(Mark& mark) noexcept {
        if (records_.size() > mark.begin_) {
            records_.erase(records_.begin() + static_cast<std::ptrdiff_t>(mark.begin_), records_.end());
        }
        if (records_.empty()) release_if_oversized(records_);
        mark.in_use_ = false;
    }

    std::vector<C> records_;
    std::vector<std::unique_ptr<Mark>> marks_;
};

// A sink that files each record of a value in the value's journal.
template <class C>
struct JournalSink {
    ChangeJournal<C>* journal;
    void operator()(C&& change) const { journal->record(std::move(change)); }
    void build(const Build<C>& change) const { journal->record(change); }
};

}  // namespace orv::sim
