/*
 * Builds and raises the internal fault for a revert handed a boxed change whose type differs from
 * the value's own change type.
 */
#include "sim/revertible/dyn_revertible.hpp"

namespace orv::sim {

void wrong_change_type_fault(std::string_view expected_type_path) {
    std::string message = "internal error: entered unreachable code: failed to revert, expected change of type ";
    message += expected_type_path;
    message += ", this should be unreachable, there is a big problem somewhere";
    internal_fault(message);
}

}  // namespace orv::sim
