// Internal faults: broken invariants that no input can cause. They stop the current operation
// by throwing; the Python layer turns them into an exception carrying the same message.
// Bad input never goes this way: it is always an error value.
#pragma once

#include <stdexcept>
#include <string>

namespace orv::sim {

class InternalFault : public std::logic_error {
public:
    explicit InternalFault(const std::string& message) : std::logic_error(message) {}
};

[[noreturn]] void internal_fault(const std::string& message);

}  // namespace orv::sim
