// Placeholder of the token methods of LedraDataProvider, filled in on their own branch.

#include "python/ledra/provider.hpp"

namespace orv::py::ledra_py {

std::vector<Method> provider_token_methods() { return {}; }

}  // namespace orv::py::ledra_py
