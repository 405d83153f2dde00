// Revertible state: every change to a revertible value records, when it is made, exactly what
// undoes it. The records of one request go to one change log per root container; the log is then
// either committed (records destroyed) or reverted (records undone last first).
//
// Pieces:
//   RevertTraits<T>      change type of T and how to undo one change (plain values: the previous
//                        value; maps, vectors and records: see map.hpp, vec.hpp, record.hpp)
//   Build<C>             a change record not made yet: the sink that stores it makes it in place
//   ChangeSink<C>        boxed receiver of change records (what a log hands out)
//   SinkRef<C>           non-owning, type-erased reference to any sink (two words, no allocation)
//   RevertibleMut<T, S>  mutable access to a T paired with a sink; child accesses for parts of T
//                        carry a sink that wraps each record into the parent's kind, by value
//   ChangeLog<T>         the log of one root container
//
// A record of a part nests in the records of every level above it (a position's field inside its
// owner's entry inside the pool state). Made level by level and handed up, such a record would be
// moved once per level, each move walking every level below; instead each level hands up a Build
// that makes the enclosing record around the Build of the level below, and the log's storage
// makes the whole record in place, once.
//
// Usage:
//   ChangeLog<Book> log(book);
//   RevertibleMut<Book> m(book, log.sink_ref());
//   m.field_mut<&Book::wallets>().insert(addr, wallet);
//   failed ? std::move(log).revert() : std::move(log).commit();
#pragma once

#include <atomic>
#include <concepts>
#include <cstdint>
#include <memory>
#include <mutex>
#include <tuple>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "sim/errors/fault.hpp"

namespace orv::sim {

// ---------------------------------------------------------------------------------------------
// Change types

// Primary template: a plain value, whose change is its previous value.
template <class T>
struct RevertTraits {
    using Change = T;
    static constexpr bool plain = true;
    static void revert(T& target, Change&& previous) { target = std::move(previous); }
};

template <class T>
using ChangeOf = typename RevertTraits<T>::Change;

template <class T>
void revert_change(T& target, ChangeOf<T>&& change) {
    RevertTraits<T>::revert(target, std::move(change));
}

template <class T>
concept PlainRevertible = requires { requires RevertTraits<T>::plain; };

// ---------------------------------------------------------------------------------------------
// Sinks

// A change record to be made by whoever stores it: calling it (or converting it to C) makes the
// record and returns it as a prvalue, so the record is made directly where the caller puts it.
// Refers to a maker that must outlive it; made at most once.
template <class C>
class Build {
public:
    template <class F>
        requires(!std::same_as<std::remove_cvref_t<F>, Build> && std::is_invocable_r_v<C, F&>)
    explicit Build(F& make) noexcept
        : maker_(&make), call_([](void* m) -> C { return (*static_cast<F*>(m))(); }) {}

    C operator()() const { return call_(maker_); }
    operator C() const { return call_(maker_); }  // NOLINT: implicit, so storage makes C in place

private:
    void* maker_;
    C (*call_)(void*);
};

// Hands a record to a sink: made in place by a sink that stores built records (`build`), made
// here for a sink that takes finished ones.
template <class C, class S>
void emit(const S& sink, const Build<C>& change) {
    if constexpr (requires { sink.build(change); }) {
        sink.build(change);
    } else {
        sink(change());
    }
}

template <class C, class S, class F>
void emit_made(const S& sink, F&& make) {
    emit(sink, Build<C>(make));
}

template <class C>
class ChangeSink {
public:
    virtual ~ChangeSink() = default;
    virtual void operator()(C&& change) const = 0;
    // Sinks that store records make them in place; others take them finished.
    virtual void build(const Build<C>& change) const { (*this)(change()); }
};

// Non-owning reference to a sink object; the object must outlive the reference.
template <class C>
class SinkRef {
public:
    template <class S>
        requires(!std::same_as<std::remove_cvref_t<S>, SinkRef> &&
                 (std::invocable<const S&, C &&> || requires(const S& s, const Build<C>& b) { s.build(b); }))
    SinkRef(const S& sink)  // NOLINT: implicit on purpose, a sink converts to a reference to it
        : ctx_(&sink), fn_([](const void* ctx, const Build<C>& b) { emit(*static_cast<const S*>(ctx), b); }) {}
    template <class S>
        requires(!std::same_as<std::remove_cvref_t<S>, SinkRef>)
    SinkRef(const S&& sink) = delete;  // a reference to a temporary would dangle

    void build(const Build<C>& change) const { fn_(ctx_, change); }
    void operator()(C&& change) const {
        emit_made<C>(*this, [&]() -> C { return std::move(change); });
    }

private:
    const void* ctx_;
    void (*fn_)(const void*, const Build<C>&);
};

// Files each record of a part as the parent's record kind `Kind` holding it, made in place.
template <class ParentChange, class Kind, class ParentSink>
struct WrappingSink {
    ParentSink parent;

    template <class C>
    void build(const Build<C>& inner) const {
        emit_made<ParentChange>(parent, [&]() -> ParentChange { return ParentChange(std::in_place_type<Kind>, inner); });
    }
    template <class C>
    void operator()(C&& change) const {
        emit_made<std::remove_cvref_t<C>>(*this, [&]() -> std::remove_cvref_t<C> { return std::forward<C>(change); });
    }
};

// ---------------------------------------------------------------------------------------------
// Record kinds shared by every record with revertible fields (the record rule): the whole record
// replaced, one field changed in place (the field's own record) and one field replaced.

template <auto Member>
struct MemberInfo;
template <class R, class F, F R::*Member>
struct MemberInfo<Member> {
    using Record = R;
    using Field = F;
};

template <class T>
struct Replaced {
    T previous;
};

template <auto Member>
struct FieldChanged {
    static constexpr auto member = Member;
    using Field = typename MemberInfo<Member>::Field;
    FieldChanged() = default;
    explicit FieldChanged(ChangeOf<Field> change) : inner(std::move(change)) {}
    explicit FieldChanged(const Build<ChangeOf<Field>>& change) : inner(change()) {}
    ChangeOf<Field> inner;
};

template <auto Member>
struct FieldReplaced {
    static constexpr auto member = Member;
    using Field = typename MemberInfo<Member>::Field;
    Field previous;
};

// Several fields replaced by one update that always moves them together: one record for all of
// them instead of one each.
template <auto... Members>
struct FieldsReplaced {
    std::tuple<typename MemberInfo<Members>::Field...> previous;

    template <class R>
    void restore(R& target) && {
        std::apply([&target](auto&... p) { ((target.*Members = std::move(p)), ...); }, previous);
    }
};

template <class K>
struct IsRecordKind : std::false_type {};
template <class T>
struct IsRecordKind<Replaced<T>> : std::true_type {};
template <auto M>
struct IsRecordKind<FieldChanged<M>> : std::true_type {};
template <auto M>
struct IsRecordKind<FieldReplaced<M>> : std::true_type {};
template <auto... M>
struct IsRecordKind<FieldsReplaced<M...>> : std::true_type {};

// Change type of a record: a variant of its kinds, Replaced<T> first.
template <class T, class... Kinds>
using RecordChange = std::variant<Replaced<T>, Kinds...>;

// Derive RevertTraits<T> from this to make T a revertible record.
template <class T, class Variant>
struct RecordRevertTraits {
    using Change = Variant;
    static constexpr bool plain = false;
    static constexpr bool record = true;
    static void revert(T& target, Change&& change) {
        std::visit(
            [&target](auto&& kind) {
                using K = std::remove_cvref_t<decltype(kind)>;
                if constexpr (std::is_same_v<K, Replaced<T>>) {
                    target = std::move(kind.previous);
                } else if constexpr (requires { std::move(kind).restore(target); }) {
                    std::move(kind).restore(target);
                } else if constexpr (requires { kind.inner; }) {
                    revert_change(target.*K::member, std::move(kind.inner));
                } else {
                    target.*K::member = std::move(kind.previous);
                }
            },
            std::move(change));
    }
};

template <class T>
concept RecordRevertible = requires { requires RevertTraits<T>::record; };

// ---------------------------------------------------------------------------------------------
// Maps (hash maps and ordered maps alike)

template <class M>
concept MapLike = requires(M m, const typename M::key_type& k) {
    typename M::key_type;
    typename M::mapped_type;
    m.find(k);
    m.erase(k);
    m.end();
};

template <class K, class V>
struct MapChange {
    struct EntryChanged {
        EntryChanged() = default;
        EntryChanged(K k, ChangeOf<V> change) : key(std::move(k)), inner(std::move(change)) {}
        EntryChanged(K k, const Build<ChangeOf<V>>& change) : key(std::move(k)), inner(change()) {}
        K key;
        ChangeOf<V> inner;
    };
    struct EntrySet {
        K key;
        std::optional<V> previous;  // absent: the key did not exist before
    };
    using Kind = std::variant<EntryChanged, EntrySet>;
    Kind kind;

    static MapChange changed(K key, ChangeOf<V> inner) {
        return MapChange{Kind(std::in_place_type<EntryChanged>, std::move(key), std::move(inner))};
    }
    // The entry's record made in place from its Build.
    static MapChange changed(K key, const Build<ChangeOf<V>>& inner) {
        return MapChange{Kind(std::in_place_type<EntryChanged>, std::move(key), inner)};
    }
    static MapChange set(K key, std::optional<V> previous) {
        return MapChange{Kind(std::in_place_type<EntrySet>, EntrySet{std::move(key), std::move(previous)})};
    }
};

template <MapLike M>
struct RevertTraits<M> {
    using K = typename M::key_type;
    using V = typename M::mapped_type;
    using Change = MapChange<K, V>;
    static constexpr bool plain = false;
    static constexpr bool map = true;
    static void revert(M& target, Change&& change) {
        if (auto* c = std::get_if<typename Change::EntryChanged>(&change.kind)) {
            auto it = target.find(c->key);
            if (it == target.end()) internal_fault("revert: changed entry is missing");
            revert_change(it->second, std::move(c->inner));
            return;
        }
        auto& s = std::get<typename Change::EntrySet>(change.kind);
        if (s.previous) {
            auto it = target.find(s.key);
            if (it == target.end()) {
                target.emplace(std::move(s.key), std::move(*s.previous));
            } else {
                it->second = std::move(*s.previous);
            }
        } else {
            target.erase(s.key);
        }
    }
};

// ---------------------------------------------------------------------------------------------
// Vectors

template <class V>
concept VecLike = requires(V v) {
    typename V::value_type;
    requires std::same_as<V, std::vector<typename V::value_type, typename V::allocator_type>>;
};

template <class E>
struct VecChange {
    struct ElementChanged {
        ElementChanged() = default;
        ElementChanged(std::uint64_t i, ChangeOf<E> change) : index(i), inner(std::move(change)) {}
        ElementChanged(std::uint64_t i, const Build<ChangeOf<E>>& change) : index(i), inner(change()) {}
        std::uint64_t index = 0;
        ChangeOf<E> inner;
    };
    struct ElementRemoved {
        std::uint64_t index;
        E element;
    };
    struct ElementInserted {
        std::uint64_t index;
    };
    using Kind = std::variant<ElementChanged, ElementRemoved, ElementInserted>;
    Kind kind;
};

template <VecLike Vec>
struct RevertTraits<Vec> {
    using E = typename Vec::value_type;
    using Change = VecChange<E>;
    static constexpr bool plain = false;
    static constexpr bool vec = true;
    static void revert(Vec& target, Change&& change) {
        std::visit(
            [&target](auto&& k) {
                using Kd = std::remove_cvref_t<decltype(k)>;
                if constexpr (std::is_same_v<Kd, typename Change::ElementChanged>) {
                    if (k.index >= target.size()) internal_fault("revert: changed element is out of range");
                    revert_change(target[k.index], std::move(k.inner));
                } else if constexpr (std::is_same_v<Kd, typename Change::ElementRemoved>) {
                    if (k.index > target.size()) internal_fault("revert: removed element index is out of range");
                    target.insert(target.begin() + static_cast<std::ptrdiff_t>(k.index), std::move(k.element));
                } else {
                    if (k.index >= target.size()) internal_fault("revert: inserted element is out of range");
                    target.erase(target.begin() + static_cast<std::ptrdiff_t>(k.index));
                }
            },
            std::move(change.kind));
    }
};

// ---------------------------------------------------------------------------------------------
// Mutable access paired with a sink

namespace detail {
struct NotAContainer {};
template <class T>
struct MapTypes {
    using Key = NotAContainer;
    using Mapped = NotAContainer;
};
template <MapLike T>
struct MapTypes<T> {
    using Key = typename T::key_type;
    using Mapped = typename T::mapped_type;
};
template <class T>
struct VecTypes {
    using Elem = NotAContainer;
};
template <VecLike T>
struct VecTypes<T> {
    using Elem = typename T::value_type;
};
}  // namespace detail

// Files each record of a map's value as EntryChanged {key, record}, made in place.
template <class MapChangeT, class K, class ParentSink>
struct EntrySink {
    ParentSink parent;
    K key;

    template <class C>
    void build(const Build<C>& inner) const {
        emit_made<MapChangeT>(parent, [&]() -> MapChangeT { return MapChangeT::changed(key, inner); });
    }
    template <class C>
    void operator()(C&& change) const {
        emit_made<std::remove_cvref_t<C>>(*this, [&]() -> std::remove_cvref_t<C> { return std::forward<C>(change); });
    }
};

// Files each record of a vector's element as ElementChanged {index, record}, made in place.
template <class VecChangeT, class ParentSink>
struct ElementSink {
    ParentSink parent;
    std::uint64_t index;

    template <class C>
    void build(const Build<C>& inner) const {
        emit_made<VecChangeT>(parent, [&]() -> VecChangeT {
            return VecChangeT{typename VecChangeT::Kind(std::in_place_type<typename VecChangeT::ElementChanged>, index, inner)};
        });
    }
    template <class C>
    void operator()(C&& change) const {
        emit_made<std::remove_cvref_t<C>>(*this, [&]() -> std::remove_cvref_t<C> { return std::forward<C>(change); });
    }
};

template <class T, class S = SinkRef<ChangeOf<T>>>
class RevertibleMut {
public:
    using Change = ChangeOf<T>;
    using Key = typename detail::MapTypes<T>::Key;
    using Mapped = typename detail::MapTypes<T>::Mapped;
    using Elem = typename detail::VecTypes<T>::Elem;

    RevertibleMut(T& target, S sink) : target_(&target), sink_(std::move(sink)) {}

    // Reads record nothing.
    const T& get() const { return *target_; }
    const T& operator*() const { return *target_; }
    const T* operator->() const { return target_; }

    // A type-erased access to the same value through this access's sink; valid while this
    // access lives.
    RevertibleMut<T> erased() const& { return RevertibleMut<T>(*target_, SinkRef<Change>(sink_)); }
    operator RevertibleMut<T>() const&
        requires(!std::same_as<S, SinkRef<Change>>)
    {
        return erased();
    }

    // Record a change that the caller has made itself, bypassing the operations below.
    void record(Change&& change) const {
        put([&]() -> Change { return std::move(change); });
    }
    // The same with the record made in place by the sink that stores it: `make` returns the
    // Change (made from Builds of its nested records, see MapChange::changed).
    template <class F>
        requires std::is_invocable_r_v<Change, F&>
    void record_made(F&& make) const {
        emit(sink_, Build<Change>(make));
    }
    // Unrecorded mutable access, for callers that record their own change right after.
    T& unrecorded() const { return *target_; }

    // --- whole value -------------------------------------------------------------------------
    // Plain values record the previous value; records record Replaced.
    void set(T value) const
        requires(PlainRevertible<T> || RecordRevertible<T>)
    {
        T previous = std::exchange(*target_, std::move(value));
        if constexpr (PlainRevertible<T>) {
            put([&]() -> Change { return std::move(previous); });
        } else {
            put([&]() -> Change { return Change(Replaced<T>{std::move(previous)}); });
        }
    }
    // Plain values: change in place, recording a copy of the value before the change.
    template <class F>
    void modify(F&& fn) const
        requires PlainRevertible<T>
    {
        put([&]() -> Change { return T(*target_); });
        std::forward<F>(fn)(*target_);
    }

    // --- records -----------------------------------------------------------------------------
    template <auto Member>
    void set_field(typename MemberInfo<Member>::Field value) const
        requires RecordRevertible<T>
    {
        auto previous = std::exchange((*target_).*Member, std::move(value));
        put([&]() -> Change { return Change(FieldReplaced<Member>{std::move(previous)}); });
    }

    // Several fields written at once, recorded as one FieldsReplaced (a kind of T's record).
    template <auto... Members>
    void set_fields(typename MemberInfo<Members>::Field... values) const
        requires RecordRevertible<T>
    {
        FieldsReplaced<Members...> replaced{{std::exchange((*target_).*Members, std::move(values))...}};
        put([&]() -> Change { return Change(std::move(replaced)); });
    }

    template <auto Member>
    auto field_mut() const
        requires RecordRevertible<T>
    {
        using F = typename MemberInfo<Member>::Field;
        using Sink = WrappingSink<Change, FieldChanged<Member>, S>;
        return RevertibleMut<F, Sink>((*target_).*Member, Sink{sink_});
    }

    // --- maps --------------------------------------------------------------------------------
    // Insert or overwrite; records EntrySet {key, previous value or absent}.
    void insert(Key key, Mapped value) const
        requires MapLike<T>
    {
        auto it = target_->find(key);
        if (it == target_->end()) {
            target_->emplace(key, std::move(value));
            put([&]() -> Change { return Change::set(std::move(key), std::nullopt); });
        } else {
            overwrite(*it, std::move(key), std::move(value));
        }
    }

    // Overwrite the value of an entry of this map that the caller has already found (through
    // `unrecorded()`); records what insert records over an existing key, EntrySet {key,
    // previous value}.
    template <class Entry>
    void replace_entry(Entry& entry, Mapped value) const
        requires MapLike<T>
    {
        static_assert(std::is_same_v<Entry, typename T::value_type>, "an entry of this map");
        overwrite(entry, entry.first, std::move(value));
    }

    // Remove when present; records EntrySet {key, removed value}. Returns whether it was there.
    bool remove(const Key& key) const
        requires MapLike<T>
    {
        using K = Key;
        auto it = target_->find(key);
        if (it == target_->end()) return false;
        K k = it->first;
        std::optional<Mapped> previous(std::move(it->second));
        target_->erase(it);
        put([&]() -> Change { return Change::set(std::move(k), std::move(previous)); });
        return true;
    }

    // Plain values: change the value at key in place, recording EntryChanged {key, copy before}.
    // Returns false (and records nothing) when the key is absent.
    template <class F>
        requires MapLike<T> && PlainRevertible<Mapped>
    bool modify_entry(const Key& key, F&& fn) const {
        auto it = target_->find(key);
        if (it == target_->end()) return false;
        put([&]() -> Change { return Change::changed(it->first, Mapped(it->second)); });
        std::forward<F>(fn)(it->second);
        return true;
    }

    // Child access to the value at key; each change through it is recorded as
    // EntryChanged {key, inner}. Empty when the key is absent.
    auto entry_mut(const Key& key) const
        requires MapLike<T>
    {
        using Child = RevertibleMut<Mapped, EntrySink<Change, Key, S>>;
        auto it = target_->find(key);
        if (it == target_->end()) return std::optional<Child>();
        return std::optional<Child>(Child(it->second, EntrySink<Change, Key, S>{sink_, it->first}));
    }

    // Child access to the value at key, inserting a default value first when absent
    // (recorded as EntrySet {key, absent}).
    auto entry_or_default(const Key& key) const
        requires MapLike<T>
    {
        auto it = target_->find(key);
        if (it == target_->end()) {
            target_->emplace(key, Mapped{});
            put([&]() -> Change { return Change::set(key, std::nullopt); });
        }
        return *entry_mut(key);
    }

    // --- vectors -----------------------------------------------------------------------------
    void insert_at(std::uint64_t index, Elem element) const
        requires VecLike<T>
    {
        if (index > target_->size()) internal_fault("insertion index is out of range");
        target_->insert(target_->begin() + static_cast<std::ptrdiff_t>(index), std::move(element));
        put([&]() -> Change { return Change{typename Change::ElementInserted{index}}; });
    }
    void push(Elem element) const
        requires VecLike<T>
    {
        std::uint64_t index = target_->size();
        target_->push_back(std::move(element));
        put([&]() -> Change { return Change{typename Change::ElementInserted{index}}; });
    }
    // Removes the element at index; the record owns it.
    void remove_at(std::uint64_t index) const
        requires VecLike<T>
    {
        if (index >= target_->size()) internal_fault("removal index is out of range");
        auto pos = target_->begin() + static_cast<std::ptrdiff_t>(index);
        Elem element = std::move(*pos);
        target_->erase(pos);
        put([&]() -> Change { return Change{typename Change::ElementRemoved{index, std::move(element)}}; });
    }
    bool pop() const
        requires VecLike<T>
    {
        if (target_->empty()) return false;
        remove_at(target_->size() - 1);
        return true;
    }
    template <class F>
    void modify_at(std::uint64_t index, F&& fn) const
        requires VecLike<T> && PlainRevertible<Elem>
    {
        if (index >= target_->size()) internal_fault("element index is out of range");
        auto& e = (*target_)[index];
        put([&]() -> Change {
            return Change{typename Change::Kind(std::in_place_type<typename Change::ElementChanged>, index, Elem(e))};
        });
        std::forward<F>(fn)(e);
    }
    auto element_mut(std::uint64_t index) const
        requires VecLike<T>
    {
        if (index >= target_->size()) internal_fault("element index is out of range");
        return RevertibleMut<Elem, ElementSink<Change, S>>((*target_)[index], ElementSink<Change, S>{sink_, index});
    }

private:
    template <class F>
    void put(F&& make) const {
        emit(sink_, Build<Change>(make));
    }

    template <class Entry>
    void overwrite(Entry& entry, Key key, Mapped value) const {
        Mapped previous = std::exchange(entry.second, std::move(value));
        put([&]() -> Change { return Change::set(std::move(key), std::optional<Mapped>(std::move(previous))); });
    }

    T* target_;
    S sink_;
};

// ---------------------------------------------------------------------------------------------
// The change log of one root container

// Record storage a log keeps for the next log after it ends, up to this size: a request that made
// an unusual number of changes does not hold on to their memory.
inline constexpr std::size_t kKeptLogStorageBytes = std::size_t{1} << 20;

template <class C>
void release_if_oversized(std::vector<C>& records) {
    if (records.capacity() * sizeof(C) > kKeptLogStorageBytes) std::vector<C>().swap(records);
}

// A log is written by one thread at a time: the thread executing the request, or code it lends
// the state to while it waits for that code (the guarded references of the Python layer, whose
// exclusive access orders their writes). Its own sink (`sink_ref`, `access`) therefore appends
// without a lock. A boxed sink (`sink`) may be handed to other threads: while one exists, every
// append, from any sink, takes the lock.
template <class T>
class ChangeLog {
public:
    using Change = ChangeOf<T>;
    using Storage = std::vector<Change>;

    explicit ChangeLog(T& target) : target_(&target), own_sink_(this), records_(&own_records_) {}
    // A log recording into `storage` (empty), which keeps its capacity for a later log when this
    // one ends: a log created per request then allocates nothing once the storage has grown.
    ChangeLog(T& target, Storage& storage) : target_(&target), own_sink_(this), records_(&storage) {
        if (!storage.empty()) internal_fault("change log storage still holds records");
    }
    ChangeLog(const ChangeLog&) = delete;
    ChangeLog& operator=(const ChangeLog&) = delete;
    // A log that ends without commit or revert keeps the changes (as a commit would).
    ~ChangeLog() {
        if (!records_->empty()) std::move(*this).commit();
    }

    // The log's own sink (no allocation); valid while the log lives.
    const ChangeSink<Change>& sink_ref() const { return own_sink_; }
    // A boxed sink referring to the log, for holders that need ownership and may share it
    // between threads.
    std::unique_ptr<ChangeSink<Change>> sink() const { return std::make_unique<SharedSink>(this); }

    // A mutable access to the root paired with the log's sink.
    RevertibleMut<T> access() const { return RevertibleMut<T>(*target_, SinkRef<Change>(own_sink_)); }

    // Keep every change; the records are destroyed first to last.
    void commit() && {
        Storage records = take();
        records.clear();  // destroys the elements in order, first to last
        give_back(std::move(records));
    }

    // Undo every change, last first.
    void revert() && {
        Storage records = take();
        while (!records.empty()) {
            revert_change(*target_, std::move(records.back()));
            records.pop_back();
        }
        give_back(std::move(records));
    }

    std::size_t size() const {
        const auto lock = lock_if_shared(false);
        return records_->size();
    }
    // Reserve room for n records, so that recording allocates nothing.
    void reserve(std::size_t n) {
        const auto lock = lock_if_shared(false);
        records_->reserve(n);
    }

private:
    class OwnSink final : public ChangeSink<Change> {
    public:
        explicit OwnSink(const ChangeLog* log) : log_(log) {}
        void operator()(Change&& change) const override { log_->append(std::move(change), false); }
        void build(const Build<Change>& change) const override { log_->append(change, false); }

    private:
        const ChangeLog* log_;
    };
    class SharedSink final : public ChangeSink<Change> {
    public:
        explicit SharedSink(const ChangeLog* log) : log_(log) { log_->shared_sinks_.fetch_add(1, std::memory_order_relaxed); }
        ~SharedSink() override { log_->shared_sinks_.fetch_sub(1, std::memory_order_release); }
        void operator()(Change&& change) const override { log_->append(std::move(change), true); }
        void build(const Build<Change>& change) const override { log_->append(change, true); }

    private:
        const ChangeLog* log_;
    };

    std::unique_lock<std::mutex> lock_if_shared(bool shared) const {
        if (shared || shared_sinks_.load(std::memory_order_acquire) > 0) return std::unique_lock(mutex_);
        return {};
    }
    // `change` is a Change, or a Build of one that the storage makes in place.
    template <class R>
    void append(R&& change, bool shared) const {
        const auto lock = lock_if_shared(shared);
        records_->emplace_back(std::forward<R>(change));
    }
    Storage take() {
        const auto lock = lock_if_shared(false);
        return std::exchange(*records_, {});
    }
    void give_back(Storage&& emptied) {
        release_if_oversized(emptied);
        const auto lock = lock_if_shared(false);
        *records_ = std::move(emptied);
    }

    T* target_;
    OwnSink own_sink_;
    mutable std::mutex mutex_;
    mutable std::atomic<int> shared_sinks_{0};
    mutable Storage own_records_;
    Storage* records_;
};

}  // namespace orv::sim
