// The state of a protocol that keeps none (a protocol written in Python, for instance).
#pragma once

#include <string>
#include <string_view>

#include "serde/writer.hpp"
#include "sim/revertible/revertible.hpp"

namespace orv::sim {

struct EmptyStateChange {
    static constexpr std::string_view type_path = "simulator::empty_state::EmptyStateChange";
    friend bool operator==(const EmptyStateChange&, const EmptyStateChange&) = default;
};

struct EmptyState {
    static constexpr std::string_view kTypeName = "EmptyState";
    std::string debug() const { return "EmptyState"; }
    friend bool operator==(const EmptyState&, const EmptyState&) = default;
};

// Its stored form: null.
serde::Status write_state_content(serde::Writer& w, const EmptyState& state);

template <>
struct RevertTraits<EmptyState> {
    using Change = EmptyStateChange;
    static constexpr bool plain = false;
    static void revert(EmptyState&, EmptyStateChange&&) {}  // nothing to undo
};

}  // namespace orv::sim
