// The methods of LedraDataProvider, one group per file. A new group adds its line here and its
// declaration to provider.hpp.

#include "python/ledra/provider.hpp"

namespace orv::py::ledra_py {

std::vector<Method> provider_methods() {
    std::vector<Method> methods;
    for (auto group : {uniswap_v3_provider_methods, spot_provider_methods, provider_token_methods,
                       provider_block_methods, provider_compound_methods}) {
        std::vector<Method> more = group();
        methods.insert(methods.end(), more.begin(), more.end());
    }
    return methods;
}

}  // namespace orv::py::ledra_py
