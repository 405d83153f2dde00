// Condition records: a checked condition (`Condition`: its tree and the signature of the
// parameters it was checked against), how it reads each field (`RequiredMetric`), an
// initialised condition with its fields (`InitializedCondition`), and the state an agent's
// action holds (`ConditionState`: the raw text, or a shared initialised condition). The state
// is stored as the enumeration "Condition" with the variants "Uninit" and "Init".
#pragma once

#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "base/arc_str.hpp"
#include "lang/signature.hpp"
#include "lang/tree.hpp"
#include "serde/describe.hpp"

namespace orv::lang {

struct Condition {
    BoolExpr tree;
    Signature parameter_signature;

    // Condition { tree: .., parameter_signature: .. }
    std::string debug() const;
    friend bool operator==(const Condition&, const Condition&) = default;
};

struct RawCondition {
    ArcStr text;
    // RawCondition(ArcStr("..."))
    std::string debug() const;
    friend bool operator==(const RawCondition&, const RawCondition&) = default;
};

struct RequiredMetric {
    enum class Kind : std::uint8_t { Instant = 0, Timeseries = 1 };
    Kind kind = Kind::Instant;
    SimulationField field;

    // Instant(..) / Timeseries(..)
    std::string debug() const;
    friend bool operator==(const RequiredMetric&, const RequiredMetric&) = default;
};

struct InitializedCondition {
    Condition condition;
    std::vector<RequiredMetric> fields;

    std::string debug() const;
    friend bool operator==(const InitializedCondition&, const InitializedCondition&) = default;
};

struct ConditionState {
    enum Index : std::size_t { kUninit = 0, kInit = 1 };
    std::variant<RawCondition, std::shared_ptr<const InitializedCondition>> v;

    // A condition as the user wrote it, before the parameters are known (the agent records
    // make their conditions this way).
    static ConditionState uninit(ArcStr text) { return ConditionState{RawCondition{std::move(text)}}; }

    // The raw text while uninitialised; nullptr once initialised.
    const RawCondition* raw() const { return std::get_if<kUninit>(&v); }
    // The initialised condition; nullptr while uninitialised.
    const InitializedCondition* initialized() const {
        const auto* p = std::get_if<kInit>(&v);
        return p ? p->get() : nullptr;
    }
    // Uninit(RawCondition(..)) / Init(InitializedCondition { .. })
    std::string debug() const;
    // Initialised states compare their conditions, not their holders.
    friend bool operator==(const ConditionState& a, const ConditionState& b);
};

}  // namespace orv::lang

namespace orv::serde {

#define ORV_LANG_SERDE(T)                              \
    template <>                                        \
    struct Serde<T> {                                  \
        static Status read(Reader& r, T& out);         \
        static Status write(Writer& w, const T& v);    \
    };

ORV_LANG_SERDE(lang::Condition)
ORV_LANG_SERDE(lang::RawCondition)
ORV_LANG_SERDE(lang::RequiredMetric)
ORV_LANG_SERDE(lang::InitializedCondition)
ORV_LANG_SERDE(lang::ConditionState)

#undef ORV_LANG_SERDE

}  // namespace orv::serde
