// Debug forms of the shared state, its views and the spot oracle, for trace output.
//
// Every form that shows the market-data client goes through ledra_client_debug: it is the one
// place that decides what of the client may be shown, and the client's connection settings
// (passwords, API keys) never are. A settings type added to the client renders itself there,
// redacted.
#pragma once

#include <string>

#include "sim/market_data/market_data_source.hpp"

namespace orv::sim {

class SharedState;
class RevertibleSharedState;
struct RefSharedState;
struct BuilderSharedState;
struct AddressBook;
class SpotOracle;
struct SpotOracleBuilder;

std::string ledra_client_debug(const SharedDataSource& source);
std::string address_book_debug(const AddressBook& book);
std::string spot_oracle_debug(const SpotOracle& oracle);
std::string spot_oracle_builder_debug(const SpotOracleBuilder& builder);

// "SharedState { ... }", "SharedStateRef { ... }", "SharedStateCtx { ... }" (the view a request
// executes against) and "BuilderSharedState { ... }".
std::string shared_state_debug(const SharedState& state);
std::string shared_state_debug(const RefSharedState& state);
std::string shared_state_debug(const RevertibleSharedState& state);
std::string shared_state_debug(const BuilderSharedState& state);

}  // namespace orv::sim
