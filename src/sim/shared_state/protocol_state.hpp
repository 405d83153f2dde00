// The state a protocol keeps inside the shared state (registered type family "ProtocolState").
// States are held boxed in the protocol-state map; their changes travel boxed (DynRevertible)
// and each state undoes its own.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <typeinfo>
#include <utility>

#include "serde/writer.hpp"
#include "sim/revertible/dyn_revertible.hpp"

namespace orv::sim {

class ProtocolState : public DynRevertible {
public:
    ~ProtocolState() override = default;

    virtual std::unique_ptr<ProtocolState> clone() const = 0;
    // The concrete state type's identity, used to downcast to it.
    virtual const std::type_info& concrete_type() const noexcept = 0;
    virtual std::string debug() const = 0;
    // The registered type name ("EmptyState", "UniswapV3State").
    virtual std::string_view type_name() const = 0;
    // Writes the state's own stored form (the value under its type name). States without one
    // refuse, so that no snapshot is written that could not be read back.
    virtual serde::Status write_content(serde::Writer& w) const;

    template <class T>
    const T* as() const noexcept {
        return concrete_type() == typeid(T) ? static_cast<const T*>(value_ptr()) : nullptr;
    }
    template <class T>
    T* as() noexcept {
        return concrete_type() == typeid(T) ? static_cast<T*>(const_cast<void*>(value_ptr())) : nullptr;
    }

protected:
    virtual const void* value_ptr() const noexcept = 0;
};

// Makes any revertible state record S a ProtocolState: S provides debug(), kTypeName, and a
// change type with a type path (RevertTraits<S>, ChangeTypePath). A state with a stored form
// declares `serde::Status write_state_content(serde::Writer&, const S&)` beside S.
template <class S>
class StateBox final : public ProtocolState {
public:
    explicit StateBox(S v) : value(std::move(v)) {}

    std::unique_ptr<ProtocolState> clone() const override { return std::make_unique<StateBox>(value); }
    // A change is either a mark of the journal (the records made through `state_mut` since it) or
    // one boxed change of S.
    void revert(BoxedChange change) override {
        if (const auto* mark = dynamic_cast<const typename ChangeJournal<ChangeOf<S>>::Mark*>(change.get())) {
            journal.revert(value, *mark);
            return;
        }
        revert_boxed(value, std::move(change));
    }
    const std::type_info& concrete_type() const noexcept override { return typeid(S); }
    std::string debug() const override { return value.debug(); }
    std::string_view type_name() const override { return S::kTypeName; }
    serde::Status write_content(serde::Writer& w) const override {
        if constexpr (requires { write_state_content(w, value); }) return write_state_content(w, value);
        else return ProtocolState::write_content(w);
    }

    S value;
    // The changes of `value` recorded by type during a request (RevertibleSharedState::state_mut).
    ChangeJournal<ChangeOf<S>> journal;

protected:
    const void* value_ptr() const noexcept override { return &value; }
};

using BoxedProtocolState = std::unique_ptr<ProtocolState>;

// The box of a state of type S, or nothing when the state has another type.
template <class S>
StateBox<S>* state_box(ProtocolState& state) noexcept {
    return typeid(state) == typeid(StateBox<S>) ? static_cast<StateBox<S>*>(&state) : nullptr;
}

template <class S>
BoxedProtocolState box_state(S state) {
    return std::make_unique<StateBox<S>>(std::move(state));
}

}  // namespace orv::sim
