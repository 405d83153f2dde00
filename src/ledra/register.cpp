/*
 * Installs the data source's factories and token lookup, then the Uniswap v3 user-action
 * converter.
 */
#include "ledra/register.hpp"

#include "ledra/pool_data/action_conversion.hpp"
#include "ledra/source/ledra_data_source.hpp"

namespace orv::ledra {

void register_ledra_types() {
    install_ledra_data_source();
    univ3::set_user_action_converter(&convert_user_action);
}

}  // namespace orv::ledra
