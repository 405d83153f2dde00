// Snapshot keys and written forms of the shared state's members.
#include <gtest/gtest.h>

#include "config/snapshot_keys.hpp"
#include "serde/json_writer.hpp"

namespace orv::config {
namespace {

// Each of the seven member names maps to its position, 0 to 6; any other text, including a
// different case, a trailing space, a prefix or the empty string, maps to 7.
TEST(SnapshotKeys, SharedStateKeyIds) {
    const char* keys[] = {"address_book", "protocol_states", "protocols", "runtime",
                          "ledra_client", "parameters",      "spot_oracle"};
    // The bound 7 is the size of keys.
    for (std::size_t i = 0; i < 7; ++i) EXPECT_EQ(shared_state_key_id(keys[i]), i) << keys[i];
    // 7 is one past the last id, the value used here for a name that is not a member.
    for (const char* other : {"comment", "", "Runtime", "spot_oracle ", "protocol"})
        EXPECT_EQ(shared_state_key_id(other), 7u) << other;
}

// Builds an oracle with two tokens, one process and one path, and writes it between two
// data-source entries.
TEST(SnapshotKeys, SpotOracleObjectAndEntries) {
    const std::vector<TokenSymbol> tokens = {*TokenSymbol::create(std::string_view("ETH")),
                                             *TokenSymbol::create(std::string_view("USDC"))};
    // The two empty braces are the process and path tables, filled on the next lines.
    sim::SpotOracle oracle{*TokenSymbol::create(std::string_view("USDC")), sim::ExecutionMode::Backtest, tokens, {}, {}};
    auto eth_usdc = *TokenSymbolPair::from_str("ETH/USDC");
    oracle.processes.emplace(eth_usdc, sim::CustomSpotOracle{eth_usdc, {{1, 2.0}}});
    oracle.paths.emplace(*TokenSymbolPair::from_str("USDC/ETH"), oracle.tokens);

    auto text = serde::to_json_text([&](serde::Writer& w) -> serde::Status {
        // The struct announces three members, matching the three entries written inside it.
        ORV_TRY_VOID(w.begin_struct("SharedState", 3));
        // With false the entry is written as null; with true, as under "again", it is the string
        // "LedraDataSource". The key is whatever the caller passes.
        ORV_TRY_VOID(write_ledra_data_source_entry(w, "ledra_client", false));
        // The callback writes every spot source as "P", so the expected text does not depend on
        // how a source is serialized.
        ORV_TRY_VOID(write_spot_oracle_json(w, "spot_oracle", oracle,
                                            [](serde::Writer& pw, const sim::SpotSource&) { return pw.write_str("P"); }));
        ORV_TRY_VOID(write_ledra_data_source_entry(w, "again", true));
        return w.end_struct();
    });
    ASSERT_TRUE(text.has_value());
    // The expected text fixes the member order of the oracle object and shows the execution mode
    // written by name.
    EXPECT_EQ(*text,
              R"({"ledra_client":null,"spot_oracle":{"numeraire":"USDC","execution_mode":"Backtest",)"
              R"("tokens":["ETH","USDC"],"processes":{"ETH/USDC":"P"},"paths":{"USDC/ETH":["ETH","USDC"]}},)"
              R"("again":"LedraDataSource"})");
    EXPECT_EQ(debug_pair("1", "2"), "Pair(1, 2)");
}

}  // namespace
}  // namespace orv::config
