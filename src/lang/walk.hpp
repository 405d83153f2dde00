// Depth-first walks over expression trees, left operand before right, shared by the checking
// pass (which rewrites identifiers, so it walks mutable trees), field collection and the check
// of custom function bodies (which only read).
//
// A visitor offers `identifier(Id&)`, `call(Call&)` (after the call's arguments were walked)
// and `aggregation(Agg&)` (the aggregation's metric and window are the visitor's business),
// each returning Result<void, LangError>; the first error ends the walk.
#pragma once

#include <type_traits>
#include <variant>

#include "base/result.hpp"
#include "lang/errors.hpp"
#include "lang/tree.hpp"

namespace orv::lang {

template <class V, class Num>
    requires std::is_same_v<std::remove_const_t<Num>, NumExpr>
Result<void, LangError> walk(Num& e, V& v) {
    return std::visit(
        [&](auto& n) -> Result<void, LangError> {
            using T = std::remove_cvref_t<decltype(n)>;
            if constexpr (std::is_same_v<T, NumLiteral>) {
                return {};
            } else if constexpr (std::is_same_v<T, NumIdentifier>) {
                return v.identifier(n.id);
            } else if constexpr (std::is_same_v<T, NumCall>) {
                for (auto& arg : n.args) ORV_TRY_VOID(walk(arg, v));
                return v.call(n);
            } else if constexpr (std::is_same_v<T, NumAggregation>) {
                return v.aggregation(n);
            } else {
                ORV_TRY_VOID(walk(*n.left, v));
                return walk(*n.right, v);
            }
        },
        e.v);
}

template <class V, class Bool>
    requires std::is_same_v<std::remove_const_t<Bool>, BoolExpr>
Result<void, LangError> walk(Bool& e, V& v) {
    return std::visit(
        [&](auto& n) -> Result<void, LangError> {
            using T = std::remove_cvref_t<decltype(n)>;
            if constexpr (std::is_same_v<T, BoolNot>) {
                return walk(*n.operand, v);
            } else if constexpr (std::is_same_v<T, BoolLiteral>) {
                return {};
            } else {
                ORV_TRY_VOID(walk(*n.left, v));
                return walk(*n.right, v);
            }
        },
        e.v);
}

// A statement of a custom function: an assignment's value; a branch's condition, then every
// statement of both branches; a return's value.
template <class V>
Result<void, LangError> walk(const Statement& s, V& v) {
    if (const auto* a = std::get_if<Assign>(&s.v)) return walk(a->value, v);
    if (const auto* r = std::get_if<Return>(&s.v)) return walk(r->value, v);
    const auto& i = std::get<IfElse>(s.v);
    ORV_TRY_VOID(walk(i.condition, v));
    for (const auto& t : i.then_branch) ORV_TRY_VOID(walk(t, v));
    for (const auto& t : i.else_branch) ORV_TRY_VOID(walk(t, v));
    return {};
}

}  // namespace orv::lang
