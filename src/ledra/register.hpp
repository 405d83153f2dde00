// What the market-data layer installs in the simulator, once, before anything is read or run:
// the factory of the process-wide market-data source and the wallets' token lookup (both over
// the cached queries), and the conversion of user-level Uniswap v3 actions into raw actions.
// Made at module import and in the test mains; never by a static initialiser.
#pragma once

namespace orv::ledra {

void register_ledra_types();

}  // namespace orv::ledra
