// The example configurations shipped in examples/ read in both formats, give the same
// configuration, and their protocol sections read as the factory will read them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "config/config_rules.hpp"
#include "config/document.hpp"
#include "config/uniswap_v3.hpp"

namespace orv::config {
namespace {

// The examples are found two directories above the fixtures directory that the build defines, so
// moving either directory breaks this path, and directory_iterator then throws instead of finding
// nothing.
const std::filesystem::path kExamples = std::filesystem::path(ORV_FIXTURES_DIR) / ".." / ".." / "examples";

// Reads the whole file as raw bytes. A file that cannot be opened gives an empty text here rather
// than an error, so any failure shows up later in the reader's result.
std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

ConfigFile read_example(const std::filesystem::path& p) {
    const std::string text = slurp(p);
    // The format follows the extension alone: `.json` goes to the JSON reader and every other
    // extension, `.yaml` included, goes to the YAML reader.
    auto r = p.extension() == ".json" ? read_config_json(text) : read_config_yaml(text);
    // A read failure is a non-fatal expectation that carries the path and error text. The empty
    // ConfigFile returned below lets the test go on, so the comparisons that follow may report
    // further failures.
    EXPECT_TRUE(r.has_value()) << p << ": " << (r ? "" : r.error().to_string());
    return r ? std::move(*r) : ConfigFile{};
}

// The key is dereferenced without a check, so it must be a valid identifier. A missing key is
// recorded as a failure and answered with a static default Value, so the returned reference never
// dangles.
const serde::Value& section(const OrderedMap<SimpleIdentifier, serde::Value>& m, std::string_view key) {
    const serde::Value* v = m.find(*SimpleIdentifier::create(key));
    EXPECT_TRUE(v) << key;
    static const serde::Value none;
    return v ? *v : none;
}

// The whole-configuration check the builder runs, agents included (conditions are left to the
// expression language, which sits above this layer).
void expect_valid(const ConfigFile& f, const std::filesystem::path& p) {
    const ValidationReport report = validate_config_file(f);
    EXPECT_TRUE(report.empty()) << p << ": " << report.to_string();
}

// Only YAML files drive the loop, and each needs a JSON twin. A JSON file with no YAML twin is
// never visited.
TEST(ConfigExamples, EveryExampleReadsInBothFormats) {
    std::size_t pairs = 0;
    for (const auto& e : std::filesystem::directory_iterator(kExamples)) {
        if (e.path().extension() != ".yaml") continue;
        std::filesystem::path json = e.path();
        json.replace_extension(".json");
        ASSERT_TRUE(std::filesystem::exists(json)) << json;
        ConfigFile y = read_example(e.path());
        ConfigFile j = read_example(json);
        EXPECT_EQ(y.body.common, j.body.common) << e.path();
        EXPECT_EQ(y.body.spot, j.body.spot) << e.path();
        EXPECT_EQ(y.body.simulation_or_backtest_environment, j.body.simulation_or_backtest_environment) << e.path();
        // Agents are compared only by count, not field by field.
        EXPECT_EQ(y.body.agents.size(), j.body.agents.size()) << e.path();
        expect_valid(y, e.path());
        expect_valid(j, json);
        ++pairs;
    }
    // Without this bound, an empty or misplaced examples directory would let the loop pass with
    // nothing checked.
    EXPECT_GE(pairs, 2u);
}

TEST(ConfigExamples, SimulationWithCustomPool) {
    ConfigFile f = read_example(kExamples / "simulation_custom_pool.yaml");
    const ConfigVersion& c = f.body;
    ASSERT_TRUE(c.spot);
    ASSERT_EQ(c.spot->spot_list.size(), 3u);
    // These are variant alternative indices, not positions in the file, so the list order (gbm,
    // ou, wgn) maps to alternatives 1, 2, 0.
    EXPECT_EQ(c.spot->spot_list[0].index(), 1u);  // gbm
    EXPECT_EQ(c.spot->spot_list[1].index(), 2u);  // ou
    EXPECT_EQ(c.spot->spot_list[2].index(), 0u);  // wgn
    ASSERT_EQ(c.agents.size(), 1u);
    EXPECT_EQ(c.agents[0].strategy.timed_events.size(), 1u);
    EXPECT_EQ(c.agents[0].strategy.continuous_events.size(), 1u);

    // std::get throws bad_variant_access if the example holds a backtest environment instead.
    const auto& sim = std::get<SimulationEnv>(c.simulation_or_backtest_environment);
    auto protocol = read_uniswap_v3_protocol(section(sim.protocols_to_simulate, "uniswap_v3"));
    // gtest streams the message only when the assertion fails, so error() is read only when there
    // is an error.
    ASSERT_TRUE(protocol.has_value()) << protocol.error().to_string();
    ASSERT_TRUE(protocol->initial_state.custom_state);
    // at(0) throws if the custom state holds no pools.
    EXPECT_EQ(protocol->initial_state.custom_state->pools.at(0).pool_name.as_str(), "univ3_weth_usdc");
    ValidationReport report;
    protocol->validate(ValidationPath{}, report);
    EXPECT_TRUE(report.empty()) << report.to_string();
}

TEST(ConfigExamples, Backtest) {
    ConfigFile f = read_example(kExamples / "backtest_weth_usdc.json");
    EXPECT_EQ(f.body.common.index(), 1u);  // block numbers
    const auto& bt = std::get<BackTestEnv>(f.body.simulation_or_backtest_environment);
    EXPECT_EQ(bt.token_addresses.size(), 2u);
    auto pools = read_historical_pools(section(bt.protocols_to_replay, "uniswap_v3"));
    ASSERT_TRUE(pools.has_value()) << pools.error().to_string();
    // The address is compared in lower-case hex, so the casing used in the file does not matter.
    EXPECT_EQ(pools->pools.at(0).data.address.to_lower_hex(), "0x88e6a0c2ddd26feeb64f039a2c41296fcb3f5640");
}

}  // namespace
}  // namespace orv::config
