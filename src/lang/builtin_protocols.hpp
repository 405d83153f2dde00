// Adding the built-in protocol definitions to the parameters, with the tokens their parsers may
// name.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "lang/errors.hpp"
#include "lang/parameters.hpp"

namespace orv::lang {

// The Uniswap v3 definition under `name`, whitelist [token0, token1].
Result<void, LangError> add_builtin_uniswap_v3_protocol(Parameters& params, std::string_view name,
                                                        std::string_view token0, std::string_view token1);
// The Compound v2 definition under "compound_v2", whitelist `tokens`.
Result<void, LangError> add_builtin_compound_v2_protocol(Parameters& params, std::vector<std::string> tokens);

}  // namespace orv::lang
