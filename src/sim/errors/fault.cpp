/*
 * Throws InternalFault with the message, so the call never returns.
 */
#include "sim/errors/fault.hpp"

namespace orv::sim {

void internal_fault(const std::string& message) { throw InternalFault(message); }

}  // namespace orv::sim
