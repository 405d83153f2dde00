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

#include "sim/errors/fault.hpp"
#include "sim/revertible/revertible.hpp"

namespace orv::sim {

// A boxed change record of unknown type. Boxing costs one allocation per change.
class AnyChange {
public:
    virtual ~AnyChange() = default;
    virtual const std::type_info& type() const noexcept = 0;
};

template <class C>
class AnyChangeOf final : public AnyChange {
public:
    explicit AnyChangeOf(C c) : change(std::move(c)) {}
    const std::type_info& type() const noexcept override { return typeid(C); }
    C change;
};

using BoxedChange = std::unique_ptr<AnyChange>;

template <class C>
BoxedChange box_change(C change) {
    return std::make_unique<AnyChangeOf<C>>(std::move(change));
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

}  // namespace orv::sim
