// Whole configuration documents, JSON and YAML: the version tag and the root, then each section
// of the body with tables of good and bad documents. A JSON text is also a YAML document (flow
// style), so every section table runs through both readers; errors below the version tag carry
// no location, so both give the same text unless the found value is shown differently.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/document.hpp"
#include "serde/json_reader.hpp"
#include "serde/value_reader.hpp"
#include "serde/yaml_reader.hpp"

namespace orv::config {
namespace {

// A valid common section in its timestamp form: the end lies 1700086400 - 1700000000 = 86400
// seconds after the start, and the numeraire is a plain symbol without a slash.
const std::string kCommon = R"({"timestamp_start": 1700000000, "timestamp_end": 1700086400, "numeraire": "USDC"})";

// A document with the given body entries besides the version tag.
std::string doc(const std::string& entries) { return R"({"version": "1.0.0", )" + entries + "}"; }
// A document with a valid common section, the given entries and a simulation environment.
std::string with_sim(const std::string& entries) {
    // With empty entries no separating comma is written, so with_sim("") gives {"version":
    // "1.0.0", "common": {...}, "simulation_environment": {}}. A caller's entries must not end
    // with a comma of their own.
    return doc(R"("common": )" + kCommon + ", " + entries + (entries.empty() ? "" : ", ") +
               R"("simulation_environment": {})");
}
// The environment entry is left to the caller, so the same builder serves both the simulation and
// the backtest tables. The env text must carry its own key.
std::string with_env(const std::string& env) { return doc(R"("common": )" + kCommon + ", " + env); }

// One row of a table that run_both feeds to the JSON reader and then to the YAML reader.
struct Case {
    // The YAML text defaults to empty, so most rows are written with two strings and only rows
    // where the readers differ give a third.
    Case(std::string t, std::string e, std::string y = {}) : text(std::move(t)), error(std::move(e)), yaml_error(std::move(y)) {}
    std::string text;
    std::string error;       // empty: the document reads
    // When this is empty, run_both expects the JSON message from the YAML reader too, as in the
    // rows where both readers show null differently ("null" against "unit value").
    std::string yaml_error;  // when the YAML reader shows the found value differently
};

// Turns a read result into the text a table compares: an empty string for success, otherwise the
// error's rendered message. An expected "" therefore means the document must read.
std::string outcome(const serde::Res<ConfigFile>& r) { return r ? std::string() : r.error().to_string(); }

// Every row is read twice, as JSON and as a YAML flow document. A failure names the reader and the
// text, so a row that passes one reader and fails the other is easy to find.
void run_both(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        EXPECT_EQ(outcome(read_config_json(c.text)), c.error) << "JSON: " << c.text;
        // The YAML reader gets the same text. Its expectation falls back to the JSON message
        // unless the row supplies its own.
        EXPECT_EQ(outcome(read_config_yaml(c.text)), c.yaml_error.empty() ? c.error : c.yaml_error)
            << "YAML: " << c.text;
    }
}

// Reads a document that must succeed. A failure is recorded with the error text, but the function
// does not stop the test, so the checks that follow still run.
ConfigFile read_json_ok(const std::string& text) {
    auto r = read_config_json(text);
    EXPECT_TRUE(r.has_value()) << text << "\n" << (r ? "" : r.error().to_string());
    // On failure a default ConfigFile is returned, so the caller's later ASSERT_EQ on sizes or
    // members fails instead of the helper throwing.
    return r ? std::move(*r) : ConfigFile{};
}

// Builds the expected message from SimpleIdentifier itself, so the tables hold no copy of its
// wording and follow it if it changes. The text passed is meant to be one that fails to create.
std::string identifier_error(std::string_view text) { return SimpleIdentifier::create(text).error().to_string(); }
// Same for token symbols, for example "A/B", which the wallet and token address tables expect to
// be refused with the symbol type's own message.
std::string symbol_error(std::string_view text) { return TokenSymbol::create(text).error().to_string(); }

// ---- root and version tag -----------------------------------------------------------------

TEST(ConfigDocument, JsonRootAndVersionTag) {
    // A valid body without the version tag, so rows can put the tag before or after it and show
    // that its position in the object does not matter.
    const std::string body = R"("common": )" + kCommon + R"(, "simulation_environment": {})";
    // JSON rows carry line and column for errors found while the root object is read. In the
    // nesting rows the prefix {"version":"1.0.0","x": is 23 characters long. With 127 brackets
    // plus the root, 128 levels read and only the missing common is reported. With 128 brackets,
    // the 128th opens at column 23 + 128 = 151, one level over the budget, which is the column
    // reported.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"({"version": "1.0.0", )" + body + "}", ""},
        {"{" + body + R"(, "version": "1.0.0"})", ""},
        {"{" + body + R"(, "version": "1.0.0"}   )" "\n", ""},
        {R"({"version": "1.0", "common": 1})", "unknown variant `1.0`, expected `1.0.0` at line 1 column 17"},
        {R"({"version": 1, "common": 1})", "invalid type: integer `1`, expected variant identifier at line 1 column 13"},
        {R"({"version": null})", "invalid type: null, expected variant identifier at line 1 column 16"},
        {R"({"common": {}})", "missing field `version` at line 1 column 14"},
        {R"({"version": "1.0.0", "version": "1.0.0"})", "duplicate field `version` at line 1 column 30"},
        {R"(["1.0.0"])", "invalid type: sequence, expected struct ConfigVersion"},
        {R"(["1.0.0", {}])", "invalid type: sequence, expected struct ConfigVersion"},
        {"[]", "missing field `version` at line 1 column 2"},
        {R"("1.0.0")", "invalid type: string \"1.0.0\", expected internally tagged enum ConfigFile at line 1 column 7"},
        {"true", "invalid type: boolean `true`, expected internally tagged enum ConfigFile at line 1 column 4"},
        {"", "EOF while parsing a value at line 1 column 0"},
        {"x", "expected value at line 1 column 1"},
        {" -1", "invalid type: integer `-1`, expected internally tagged enum ConfigFile at line 1 column 3"},
        {"null", "invalid type: null, expected internally tagged enum ConfigFile at line 1 column 4"},
        {R"({"version": "1.0.0" "common": {}})", "expected `,` or `}` at line 1 column 21"},
        {R"({"version": "1.0.0", )" + body + "} {}", "trailing characters at line 1 column 145"},
        {R"({"version": "1.0.0", "common": {})", "EOF while parsing an object at line 1 column 33"},
        // The root takes one of the 128 levels of the nesting budget, also while the body is buffered.
        {R"({"version":"1.0.0","x":)" + std::string(127, '[') + std::string(127, ']') + "}",
         "missing field `common`"},
        {R"({"version":"1.0.0","x":)" + std::string(128, '[') + std::string(128, ']') + "}",
         "recursion limit exceeded at line 1 column 151"},
        {"[\"1.0.0\"]", "invalid type: sequence, expected struct ConfigVersion"},
        // The body is read before the text after the root is looked at.
        {"{\"version\": \"1.0.0\"} x", "missing field `common`"},
        // Errors of the body come after the whole root was read and are not located.
        {R"({"version": "1.0.0"})", "missing field `common`"},
        {R"({"version": "1.0.0", "common": {}, "simulation_environment": {}})",
         "data did not match any variant of untagged enum CommonConfig"},
    };
    // Only the JSON reader is run here because these messages carry JSON positions. The YAML root
    // has its own table below.
    for (const auto& [text, error] : cases) EXPECT_EQ(outcome(read_config_json(text)), error) << text;
}

// The YAML root: the version tag is compared as text, so an unquoted 1.0.0 is accepted while 1,
// 1.0, ~ and true are all refused as unknown variants rather than as numbers, null or booleans.
TEST(ConfigDocument, YamlRootAndVersionTag) {
    const std::string body = "common:\n  timestamp_start: 1\n  timestamp_end: 2\n  numeraire: USDC\n"
                             "simulation_environment: {}\n";
    // Errors on the tag carry a "version: " path prefix and a location. Below the tag, as in the
    // last four rows, messages have no location whatever line the fault is on. Only the first of
    // several YAML documents may be present.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"version: 1.0.0\n" + body, ""},
        {body + "version: '1.0.0'\n", ""},
        {body + "version: 2.0.0\n", "version: unknown variant `2.0.0`, expected `1.0.0` at line 6 column 10"},
        {"version: 1.0\n", "version: unknown variant `1.0`, expected `1.0.0` at line 1 column 10"},
        {"version: 1\n", "version: unknown variant `1`, expected `1.0.0` at line 1 column 10"},
        {"version: [1]\n", "version: invalid type: sequence, expected variant identifier at line 1 column 10"},
        // Every scalar is a text here, null and booleans included.
        {"version: ~\n", "version: unknown variant `~`, expected `1.0.0` at line 1 column 10"},
        {"version: true\n", "version: unknown variant `true`, expected `1.0.0` at line 1 column 10"},
        {"version: {a: 1}\n", "version: invalid type: map, expected variant identifier at line 1 column 10"},
        {"version: 1.0.0\nversion: 1.0.0\n", "duplicate field `version`"},
        {"a: 1\n", "missing field `version`"},
        {"# a comment first\na: 1\n", "missing field `version` at line 2 column 1"},
        {"", "EOF while parsing a value"},
        {"1.0.0", "invalid type: string \"1.0.0\", expected internally tagged enum ConfigFile"},
        {"- 1.0.0\n- a\n", "invalid type: sequence, expected struct ConfigVersion"},
        {"version: 1.0.0\n" + body + "---\na: 1\n",
         "deserializing from YAML containing more than one document is not supported"},
        {"version: 1.0.0\ncommon: !Foo\n  a: 1\n",
         "common: untagged and internally tagged enums do not support enum input at line 2 column 9"},
        {"version: 1.0.0\ncommon: [\n", "did not find expected node content at line 3 column 1, while parsing a flow node"},
        // Below the tag: unlocated, whatever the line.
        {"version: 1.0.0\n" + body + "spot: {}\n", "missing field `spot_list`"},
        {"version: 1.0.0\n" + body + "1: 2\n", "unexpected map key"},
        {"version: 1.0.0\n" + body + "true: 2\n", "invalid type: boolean `true`, expected field identifier"},
        {"version: 1.0.0\n" + body + "-1: 2\n", "invalid type: integer `-1`, expected field identifier"},
    };
    // YAML only, since these texts are block style and the messages carry YAML positions.
    for (const auto& [text, error] : cases) EXPECT_EQ(outcome(read_config_yaml(text)), error) << text;
}

// ---- body ---------------------------------------------------------------------------------

TEST(ConfigDocument, BodyKeys) {
    // The common entry without a trailing comma, so each row adds its own ", ...".
    const std::string common = R"("common": )" + kCommon;
    // The body accepts exactly one environment, either simulation or backtest; a second one is
    // reported as an unknown field. Key names are case sensitive, and each key may appear once.
    run_both({
        {doc(common + R"(, "simulation_environment": {})"), ""},
        {doc(common + R"(, "spot": null, "simulation_environment": {})"), ""},
        {doc(common + R"(, "backtest_environment": {})"), ""},
        {doc(common), "no variant of enum SimulationOrBacktestEnvironment found in flattened data"},
        {doc(R"("simulation_environment": {})"), "missing field `common`"},
        {doc(R"("agents": [])"), "missing field `common`"},
        {doc(common + R"(, "simulation_environment": {}, "backtest_environment": {})"),
         "unknown field `backtest_environment`"},
        {doc(common + R"(, "backtest_environment": {}, "simulation_environment": {})"),
         "unknown field `simulation_environment`"},
        {doc(common + R"(, "Agents": [], "simulation_environment": {})"), "unknown field `Agents`"},
        {doc(common + R"(, "simulation_environment": {}, "agent": [])"), "unknown field `agent`"},
        {doc(common + ", " + common + R"(, "simulation_environment": {})"), "duplicate field `common`"},
        {doc(common + R"(, "spot": null, "spot": null, "simulation_environment": {})"), "duplicate field `spot`"},
        {doc(common + R"(, "agents": [], "agents": [], "simulation_environment": {})"), "duplicate field `agents`"},
        // Only spot treats null as absent.
        {doc(common + R"(, "agents": null, "simulation_environment": {})"), "invalid type: null, expected a sequence",
         "invalid type: unit value, expected a sequence"},
        {doc(common + R"(, "backtest_environment": null)"), "invalid type: null, expected struct BackTestEnv",
         "invalid type: unit value, expected struct BackTestEnv"},
        {doc(common + R"(, "simulation_environment": [1, {}, {}, 4])"),
         "invalid length 4, expected 3 elements in sequence"},
        // The environment is read after the walk: a bad agent is reported first.
        {doc(common + R"(, "simulation_environment": 1, "agents": 1)"), "invalid type: integer `1`, expected a sequence"},
        {doc(common + R"(, "simulation_environment": 1)"), "invalid type: integer `1`, expected struct SimulationEnv"},
    });

    // The smallest document that reads: no agents and no spot, with a simulation environment.
    ConfigFile f = read_json_ok(with_sim(""));
    EXPECT_TRUE(f.body.agents.empty());
    // Spot is optional and absent here. A JSON null for it, in the second row above, reads the
    // same way.
    EXPECT_FALSE(f.body.spot);
    // Index 0 of the environment variant is the simulation form, the one with_sim writes.
    EXPECT_EQ(f.body.simulation_or_backtest_environment.index(), 0u);
}

// Every shape error anywhere in the common section collapses into one untagged message, so these
// rows check only that each bad section fails, not where.
TEST(ConfigDocument, CommonSection) {
    // Wraps a raw common section in a document with a simulation environment, so only the common
    // part can fail.
    auto common_doc = [](const std::string& common) {
        return doc(R"("common": )" + common + R"(, "simulation_environment": {})");
    };
    // The single message for any common section that matches neither the timestamp nor the
    // block-number form.
    const std::string untagged = "data did not match any variant of untagged enum CommonConfig";
    std::vector<Case> cases;
    // Among the bad sections: a quoted or fractional timestamp, a mix of timestamp and
    // block-number fields, a missing numeraire, a pair symbol or empty numeraire, null or mistyped
    // optional fields, a misspelt or repeated key, a timestamp too large, and a negative block.
    // Null, {} and a bare number are also there.
    for (const char* bad : {
             R"({"timestamp_start": "1700000000", "timestamp_end": 1700086400, "numeraire": "USDC"})",
             R"({"timestamp_start": 1700000000.0, "timestamp_end": 1700086400, "numeraire": "USDC"})",
             R"({"timestamp_start": 1, "timestamp_end": 2, "block_number_start": 1, "block_number_end": 2, "numeraire": "USDC"})",
             R"({"timestamp_start": 1, "block_number_end": 2, "numeraire": "USDC"})",
             R"({"timestamp_start": 1, "timestamp_end": 2})",
             R"({"timestamp_start": 1, "timestamp_end": 2, "numeraire": "ETH/USDC"})",
             R"({"timestamp_start": 1, "timestamp_end": 2, "numeraire": ""})",
             R"({"timestamp_start": 1, "timestamp_end": 2, "numeraire": 1})",
             R"({"timestamp_start": 1, "timestamp_end": 2, "numeraire": "USDC", "use_arbitrageur": null})",
             R"({"timestamp_start": 1, "timestamp_end": 2, "numeraire": "USDC", "use_arbitrageur": "true"})",
             R"({"timestamp_start": 1, "timestamp_end": 2, "numeraire": "USDC", "plot_output": 1})",
             R"({"timestamp_start": 1, "timestamp_end": 2, "numeraire": "USDC", "gas_fee": null})",
             R"({"timestamp_start": 1, "timestamp_end": 2, "numeraire": "USDC", "numeriare": "USDC"})",
             R"({"timestamp_start": 1, "timestamp_end": 2, "numeraire": "USDC", "numeraire": "USDC"})",
             R"({"timestamp_start": 1, "timestamp_end": 2, "timestamp_end": 2, "numeraire": "USDC"})",
             R"({"timestamp_start": 99999999999999999, "timestamp_end": 2, "numeraire": "USDC"})",
             R"({"block_number_start": 1.5, "block_number_end": 2, "numeraire": "USDC"})",
             R"({"block_number_start": -1, "block_number_end": 2, "numeraire": "USDC"})",
             R"(["1", "2", "USDC"])", "null", "{}", "7"}) {
        // Each bad common section is wrapped in an otherwise valid document, and all of them
        // expect the same message.
        cases.push_back({common_doc(bad), untagged});
    }
    // The JSON texts run through both readers. None needs a separate YAML message, because the
    // untagged message shows no found value.
    run_both(cases);

    // The default section holds only timestamps and a numeraire. Every other parameter must equal
    // a default CommonConfigParams whose numeraire alone is set to USDC.
    ConfigFile f = read_json_ok(common_doc(kCommon));
    const auto& t = std::get<CommonConfigTimestamp>(f.body.common);
    EXPECT_EQ(t.timestamp_start.secs, 1700000000);
    EXPECT_EQ(t.timestamp_end.secs, 1700086400);
    CommonConfigParams defaults;
    defaults.numeraire = *TokenSymbol::create(std::string_view("USDC"));
    EXPECT_EQ(t.params, defaults);

    // The block-number form takes numbers in several spellings: "18_000_000" drops its
    // underscores, 1.81e7 gives 18100000, "1e2" gives 100 and "1_000" gives 1000. A null
    // block_step_metrics stays absent.
    f = read_json_ok(common_doc(
        R"({"block_number_start": "18_000_000", "block_number_end": 1.81e7, "numeraire": "ETH",
            "mandatory_tokens": ["ETH", "USDC"], "block_step_metrics": null, "collect_all_observables": true,
            "use_arbitrageur": true, "arbitrage_block_frequency": "1e2", "gas_fee_ccy": "ETH", "gas_fee": "1_000"})"));
    // The variant holds the block-number form here because block_number_start and block_number_end
    // were given.
    const auto& b = std::get<CommonConfigBlockNumber>(f.body.common);
    EXPECT_EQ(b.block_number_start, 18000000u);
    EXPECT_EQ(b.block_number_end, 18100000u);
    ASSERT_EQ(b.params.mandatory_tokens.size(), 2u);
    EXPECT_EQ(b.params.mandatory_tokens[1].as_str(), "USDC");
    EXPECT_FALSE(b.params.block_step_metrics);
    // collect_all_observables is optional, so an explicit true is stored as an engaged optional
    // holding true.
    EXPECT_EQ(b.params.collect_all_observables, std::optional<bool>(true));
    EXPECT_EQ(b.params.arbitrage_block_frequency, 100u);
    EXPECT_EQ(b.params.gas_fee.value, Decimal::from_u64(1000));

    // Both spellings of NaN are accepted for the fee. The timestamps in this row are negative or
    // zero, which the common section also accepts.
    for (const char* fee : {R"("nan")", R"("NaN")"}) {
        f = read_json_ok(common_doc(R"({"timestamp_start": -86400, "timestamp_end": 0, "numeraire": "U", "gas_fee": )" +
                                    std::string(fee) + "}"));
        // Alternative 0 is the timestamp form, and a start before the epoch is kept as -86400
        // seconds.
        EXPECT_EQ(std::get<0>(f.body.common).timestamp_start.secs, -86400);
        // common_params reaches the shared parameters whichever form the section took.
        EXPECT_TRUE(common_params(f.body.common).gas_fee.value.is_nan());
    }

    // YAML: an unquoted number is an integer timestamp, a quoted one a text.
    const std::string yaml_head = "version: 1.0.0\nsimulation_environment: {}\ncommon:\n  numeraire: USDC\n  timestamp_end: 2\n";
    // In YAML an unquoted 1 is an integer and fills the timestamp.
    EXPECT_EQ(outcome(read_config_yaml(yaml_head + "  timestamp_start: 1\n")), "");
    // Quoting the same 1 makes it a text, which the timestamp refuses, so the whole section falls
    // to the untagged message.
    EXPECT_EQ(outcome(read_config_yaml(yaml_head + "  timestamp_start: '1'\n")), untagged);
}

// Agents may be maps or lists: an agent list has up to four members (name, wallet, strategy,
// benchmarks), a strategy up to three, and a benchmark or custom variable up to two. Too many
// members fails with the expected count, and too few names the struct.
TEST(ConfigDocument, AgentsSection) {
    // Places a raw agents list beside a valid common section and a simulation environment.
    auto agents = [](const std::string& list) { return with_sim(R"("agents": )" + list); };
    // Events are untagged between their timestamp and block-number forms, so any fault inside an
    // event, even in one of its actions, shows only this message.
    const std::string event_mismatch = "data did not match any variant of untagged enum Event";
    // Wraps one timed event in a one-agent strategy.
    auto timed = [&](const std::string& event) {
        return agents(R"([{"name": "a", "strategy": {"timed_events": [)" + event + "]}}]");
    };
    // Same for continuous events, which need a frequency, as the row without one shows.
    auto continuous = [&](const std::string& event) {
        return agents(R"([{"name": "a", "strategy": {"continuous_events": [)" + event + "]}}]");
    };
    // Wraps one benchmark for a single agent named a.
    auto benchmark = [&](const std::string& b) { return agents(R"([{"name": "a", "benchmarks": [)" + b + "]}]"); };
    // A benchmark's strategy_name is either a variant text or a map with exactly one key. Custom
    // variables need name and value but skip keys they do not know, while events and benchmarks
    // refuse them.
    run_both({
        {agents("[]"), ""},
        {agents("{}"), "invalid type: map, expected a sequence"},
        {agents("[[]]"), "invalid length 0, expected struct Agent with 4 elements"},
        {agents(R"([["a", {}, {}, [], 5]])"), "invalid length 5, expected 4 elements in sequence"},
        {agents("[{}]"), "missing field `name`"},
        {agents(R"([{"name": "a", "name": "b"}])"), "duplicate field `name`"},
        {agents(R"([{"name": "a", "wallets": {}}])"),
         "unknown field `wallets`, expected one of `name`, `wallet`, `strategy`, `benchmarks`"},
        {agents(R"([{"name": 1}])"), "invalid type: integer `1`, expected a string"},
        {agents(R"([{"name": "1a"}])"), identifier_error("1a")},
        {agents(R"([{"name": "a", "wallet": []}])"), "invalid type: sequence, expected a map"},
        {agents(R"([{"name": "a", "wallet": {"A/B": 1}}])"), symbol_error("A/B")},
        {agents(R"([{"name": "a", "wallet": {"USDC": true}}])"),
         "invalid type: boolean `true`, expected a Decimal type representing a fixed-point number"},
        {agents(R"([{"name": "a", "strategy": {"timed_events": [], "events": []}}])"),
         "unknown field `events`, expected one of `timed_events`, `continuous_events`, `custom_variables`"},
        {agents(R"([{"name": "a", "strategy": {"timed_events": {}}}])"), "invalid type: map, expected a sequence"},
        {agents(R"([{"name": "a", "strategy": [[], [], [], []]}])"), "invalid length 4, expected 3 elements in sequence"},
        {agents(R"([{"name": "a", "strategy": 1}])"), "invalid type: integer `1`, expected struct Strategy"},
        // Events: whatever fails inside, one message.
        {timed(R"({"timestamp": 1, "name": "e", "actions": []})"), ""},
        {timed(R"({"block_number": "1_000", "name": "e"})"), ""},
        {timed(R"({"timestamp": 1, "block_number": 2, "name": "e"})"), event_mismatch},
        {timed(R"({"timestamp": 1})"), event_mismatch},
        {timed(R"({"timestamp": 1.5, "name": "e"})"), event_mismatch},
        {timed(R"({"timestamp": 1, "name": "e", "frequency": 2})"), event_mismatch},
        {timed(R"({"timestamp": 1, "name": "e", "name": "f"})"), event_mismatch},
        {timed(R"([1, "e"])"), event_mismatch},
        {timed(R"({"timestamp": 1, "name": "e", "actions": [{"action_name": "1swap", "protocol_id": "p"}]})"),
         event_mismatch},
        {timed(R"({"timestamp": 1, "name": "e", "actions": [{"action_name": "swap"}]})"), event_mismatch},
        {continuous(R"({"block_number": 1, "name": "e", "frequency": 10})"), ""},
        {continuous(R"({"block_number": 1, "name": "e"})"), event_mismatch},
        {continuous(R"({"block_number": 1, "name": "e", "frequency": 10, "comment": "x"})"), event_mismatch},
        // Benchmarks.
        {benchmark(R"({"strategy_name": "hodl"})"), ""},
        {benchmark(R"({"strategy_name": {"hodl": null}})"), ""},
        {benchmark(R"({"strategy_name": {"long_token": {}}, "params": {"token": "WETH"}})"), ""},
        {benchmark(R"({"strategy_name": "x"})"), "unknown variant `x`, expected `hodl` or `long_token`"},
        {benchmark(R"({"strategy_name": {"hodl": 1}})"), "invalid type: integer `1`, expected unit"},
        {benchmark(R"({"strategy_name": {"hodl": null, "long_token": null}})"),
         "invalid value: map, expected map with a single key"},
        {benchmark(R"({"strategy_name": 1})"), "invalid type: integer `1`, expected string or map"},
        {benchmark("{}"), "missing field `strategy_name`"},
        {benchmark(R"({"strategy_name": "hodl", "params": null})"), ""},
        {benchmark(R"(["long_token", ["WETH"]])"), ""},
        // Only strategy_name is required, in the list form too.
        {benchmark(R"(["hodl"])"), ""},
        {benchmark(R"(["hodl", null, 1])"), "invalid length 3, expected 2 elements in sequence"},
        {benchmark(R"({"strategy_name": "hodl", "params": {"token": "1x"}})"), identifier_error("1x")},
        {benchmark("[]"), "invalid length 0, expected struct Benchmark with 2 elements"},
        {benchmark(R"({"strategy_name": "hodl", "param": {}})"),
         "unknown field `param`, expected `strategy_name` or `params`"},
        {benchmark(R"({"strategy_name": "hodl", "params": {}})"), "missing field `token`"},
        {benchmark(R"({"strategy_name": "hodl", "params": []})"),
         "invalid length 0, expected struct BenchmarkParams with 1 element"},
        {benchmark(R"({"strategy_name": "hodl", "params": {"tok": 1}})"), "unknown field `tok`, expected `token`"},
        // Custom variables ignore other keys and need both members.
        {agents(R"([{"name": "a", "strategy": {"custom_variables": [{"name": "x", "value": [1], "note": 1}]}}])"), ""},
        {agents(R"([{"name": "a", "strategy": {"custom_variables": [{"name": "x"}]}}])"), "missing field `value`"},
        {agents(R"([{"name": "a", "strategy": {"custom_variables": [["x", null]]}}])"), ""},
        {agents(R"([{"name": "a", "strategy": {"custom_variables": [{"value": 1}]}}])"), "missing field `name`"},
        {agents(R"([{"name": "a", "strategy": {"custom_variables": [["x"]]}}])"),
         "invalid length 1, expected struct CustomVariable with 2 elements"},
        {agents(R"([{"name": "a", "strategy": {"custom_variables": [{"name": 1, "value": 1}]}}])"),
         "invalid type: integer `1`, expected a string"},
    });
}

// Reads one document holding an agent in list form with just a name, and a full agent whose
// wallet, actions and token maps include repeats, extra keys and numbers in text form.
TEST(ConfigDocument, AgentsValues) {
    ConfigFile f = read_json_ok(with_sim(R"("agents": [["solo"], {"name": "trader",
        "wallet": {"USDC": 100, "WETH": "1_000.5", "USDC": 5},
        "strategy": {
          "timed_events": [{"name": "open", "timestamp": 1700000000, "actions": [
            {"zeta": 1, "action_name": "swap", "protocol_id": "pool_a", "alpha": {"b": [true]}, "condition": null}]}],
          "continuous_events": [{"block_number": 1e6, "frequency": 10, "name": "tick", "actions": [
            {"action_name": "mint", "protocol_id": "0x00000000000000000000000000000000000000aa",
             "condition": "a > 1", "custom_variables": [{"name": "v", "value": null}]}]}],
          "custom_variables": [{"name": "n", "value": {"k": 1}}]},
        "benchmarks": [{"strategy_name": "hodl"}, {"strategy_name": "long_token", "params": {"token": "WETH"}}]}])"));
    // Both agents are kept, the list-form one first.
    ASSERT_EQ(f.body.agents.size(), 2u);
    const Agent& solo = f.body.agents[0];
    EXPECT_EQ(solo.name.as_str(), "solo");
    // Everything after the name is optional in the list form, and each defaults to empty.
    EXPECT_TRUE(solo.wallet.empty());
    EXPECT_TRUE(solo.strategy.timed_events.empty());
    EXPECT_TRUE(solo.benchmarks.empty());

    const Agent& a = f.body.agents[1];
    // The wallet text holds USDC twice, yet only two tokens remain because the repeated key does
    // not add an entry.
    ASSERT_EQ(a.wallet.size(), 2u);
    EXPECT_EQ(a.wallet.begin()->first.as_str(), "USDC");
    // The later USDC value, 5, replaced the earlier 100.
    EXPECT_EQ(a.wallet.begin()->second.value, Decimal::from_u64(5));
    // The text "1_000.5" reads as the decimal 1000.5.
    EXPECT_EQ(std::next(a.wallet.begin())->second.value.to_string(), "1000.5");

    ASSERT_EQ(a.strategy.timed_events.size(), 1u);
    // Alternative 0 is the timestamp form of a timed event.
    const auto& open = std::get<0>(a.strategy.timed_events[0]);
    EXPECT_EQ(open.timestamp.secs, 1700000000);
    EXPECT_EQ(open.body.name, std::string_view("open"));
    ASSERT_EQ(open.body.actions.size(), 1u);
    const Action& swap = open.body.actions[0];
    // A null condition is treated as no condition.
    EXPECT_FALSE(swap.condition);
    EXPECT_TRUE(swap.custom_variables.empty());
    // Keys an action does not name itself, here zeta and alpha, are kept as its arguments rather
    // than refused.
    ASSERT_EQ(swap.arguments.size(), 2u);
    EXPECT_EQ(swap.arguments.begin()->first, "alpha");  // ordered by key
    EXPECT_EQ(swap.arguments.rbegin()->first, "zeta");

    // Alternative 1 is the block-number form. 1e6 reads as block 1000000.
    const auto& tick = std::get<1>(a.strategy.continuous_events[0]);
    EXPECT_EQ(tick.block_number, 1000000u);
    EXPECT_EQ(tick.body.frequency, 10u);
    const Action& mint = tick.body.actions[0];
    // A protocol id of address length starting with 0x reads as an address, while the short "0x12"
    // in the action table is refused.
    EXPECT_EQ(mint.protocol_id.is_address(), true);
    EXPECT_EQ(*mint.condition, std::string_view("a > 1"));
    // A custom variable's value may be any value, and null is kept as null.
    EXPECT_TRUE(mint.custom_variables[0].value.is_null());
    EXPECT_EQ(a.strategy.custom_variables[0].name, "n");

    ASSERT_EQ(a.benchmarks.size(), 2u);
    // The plain text "hodl" and the long_token benchmark with a token both read. Params stay
    // absent when not given.
    EXPECT_EQ(a.benchmarks[0].strategy_name, BenchmarkStrategy::Hodl);
    EXPECT_FALSE(a.benchmarks[0].params);
    EXPECT_EQ(a.benchmarks[1].strategy_name, BenchmarkStrategy::LongToken);
    EXPECT_EQ(a.benchmarks[1].params->token.as_str(), "WETH");
}

// In YAML, integer keys stand for a field's position. In {0: a, 1: {USDC: 1}}, 0 is name and 1 is
// wallet. Index 7 is beyond the four agent fields, and {name: a, 0: b} repeats name.
TEST(ConfigDocument, AgentsYamlKeys) {
    // A compact document up to an open agents list; each row adds one agent line.
    const std::string head = "version: 1.0.0\ncommon: {timestamp_start: 1, timestamp_end: 2, numeraire: USDC}\n"
                             "simulation_environment: {}\nagents:\n";
    // The variant map {1: null} chooses long_token by index. Index 2 is refused because a
    // benchmark has two variants. A custom variable skips the unknown key 5, but an event refuses
    // 0.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"  - {0: a, 1: {USDC: 1}}\n", ""},
        {"  - {name: a, 7: 1}\n", "invalid value: integer `7`, expected field index 0 <= i < 4"},
        {"  - {name: a, benchmarks: [{strategy_name: {1: null}}]}\n", ""},
        {"  - {name: a, benchmarks: [{strategy_name: {2: null}}]}\n",
         "invalid value: integer `2`, expected variant index 0 <= i < 2"},
        {"  - {name: a, strategy: {custom_variables: [{name: x, value: 1, 5: 1}]}}\n", ""},
        {"  - {name: a, strategy: {timed_events: [{timestamp: 1, name: e, 0: x}]}}\n",
         "data did not match any variant of untagged enum Event"},
        {"  - {name: a, strategy: {custom_variables: [{name: x, value: ~}]}}\n", ""},
        {"  - {name: a, 0: b}\n", "duplicate field `name`"},
        {"  - {name: a, strategy: {3: []}}\n", "invalid value: integer `3`, expected field index 0 <= i < 3"},
        {"  - {name: a, strategy: {2: [{0: x, 1: 1}]}}\n", ""},
        {"  - {name: a, benchmarks: [{0: hodl, 2: 1}]}\n", "invalid value: integer `2`, expected field index 0 <= i < 2"},
        {"  - {name: a, benchmarks: [{0: hodl, 1: {1: WETH}}]}\n",
         "invalid value: integer `1`, expected field index 0 <= i < 1"},
    };
    // Each row's agent line is appended to the same head.
    for (const auto& [agents, error] : cases) EXPECT_EQ(outcome(read_config_yaml(head + agents)), error) << agents;
}

// Calls read_action through the document readers directly, so action messages appear without the
// event wrapper that would hide them.
TEST(ConfigDocument, ActionReader) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"({"action_name": "a", "protocol_id": "p"})", ""},
        {R"({"protocol_id": "p"})", "missing field `action_name`"},
        {R"({"action_name": "a"})", "missing field `protocol_id`"},
        {R"({"action_name": "a", "protocol_id": "p", "action_name": "b"})", "duplicate field `action_name`"},
        {R"({"action_name": "a", "protocol_id": "0x12"})", IdentifierOrAddr::from_str("0x12").error().to_string()},
        {R"({"action_name": "a", "protocol_id": 5})", "invalid type: integer `5`, expected a string"},
        {R"({"action_name": "a", "protocol_id": "p", "condition": 1})", "invalid type: integer `1`, expected a string"},
        {R"(["a", "p"])", "invalid type: sequence, expected struct Action"},
    };
    // A fresh Action per row, so fields read by one row cannot carry into the next.
    for (const auto& [text, error] : cases) {
        Action a;
        // The callback reads the whole document as one action. The returned Status is empty on
        // success.
        Status st = serde::read_json_document(text, [&](Reader& r) { return read_action(r, a); });
        EXPECT_EQ(st ? std::string() : st.error().to_string(), error) << text;
    }
    // In YAML an action's extra key must be a text, because arguments are keyed by string. The
    // integer key 1 is refused, unlike the field indices other structs accept.
    Action a;
    Status st = serde::read_yaml_document("{action_name: a, protocol_id: p, 1: 2}",
                                          [&](Reader& r) { return read_action(r, a); });
    EXPECT_EQ(st ? std::string() : st.error().to_string(), "invalid type: integer `1`, expected a string");
}

// The spot section: null or an empty list reads. Keys other than spot_list and correlation are
// skipped, and correlation rows must be lists of decimals. Entries that match no kind end in the
// untagged Spot message.
TEST(ConfigDocument, SpotSection) {
    // Puts a raw spot value into a document that is valid otherwise.
    auto spot = [](const std::string& s) { return with_sim(R"("spot": )" + s); };
    // Puts one or more entries into spot_list.
    auto entry = [&](const std::string& e) { return spot(R"({"spot_list": [)" + e + "]}"); };
    const std::string untagged = "data did not match any variant of untagged enum Spot";
    // [[]] is a list-form section with one member, an empty spot_list. Zero members or three fail,
    // so correlation is the optional second member.
    run_both({
        {spot("null"), ""},
        {spot(R"({"spot_list": []})"), ""},
        {spot(R"({"spot_list": [], "other": 1, "7": 1})"), ""},
        {spot(R"([[]])"), ""},
        {spot(R"({"correlation": []})"), "missing field `spot_list`"},
        {spot("[]"), "invalid length 0, expected struct SpotList with 2 elements"},
        {spot("[[], [], []]"), "invalid length 3, expected 2 elements in sequence"},
        {spot("5"), "invalid type: integer `5`, expected struct SpotList"},
        {spot(R"({"spot_list": {}})"), "invalid type: map, expected a sequence"},
        {spot(R"({"spot_list": [], "spot_list": []})"), "duplicate field `spot_list`"},
        {spot(R"({"spot_list": [], "correlation": [[true]]})"),
         "invalid type: boolean `true`, expected a Decimal type representing a fixed-point number"},
        {spot(R"({"spot_list": [], "correlation": [1]})"), "invalid type: integer `1`, expected a sequence"},
        {spot(R"({"spot_list": [], "correlation": null})"), "invalid type: null, expected a sequence",
         "invalid type: unit value, expected a sequence"},
        {spot(R"({"spot_list": [], "correlation": [["x"]]})"),
         "invalid value: string \"x\", expected a Decimal type representing a fixed-point number"},
        // Entries that no kind reads.
        {entry(R"({"gbm": {}})"), untagged},
        {entry(R"({"name": "ETHUSDC"})"), untagged},
        {entry(R"({"name": "ETH/ETH"})"), untagged},
        {entry(R"({"name": 1})"), untagged},
        {entry(R"({"name": "A/B", "name": "A/B"})"), untagged},
        {entry(R"(["A/B", {}])"), untagged},
        {entry(R"({"name": "A/B", "historical": {"x": 1}})"), untagged},
        {entry(R"({"name": "A/B", "historical": {}, "historical": {}})"), untagged},
        {entry(R"({"name": "A/B", "HISTORICAL": {}, "historical": 1})"), untagged},
        {entry(R"({"name": "ETHUSDC", "gbm": {"mean": 1}})"), untagged},
    });
}

// Reads fourteen entries in one list and checks which kind each became and what it holds.
TEST(ConfigDocument, SpotEntries) {
    // Returns the spot list, or an empty list when spot is absent, so the size assertion below
    // catches a document that read without spot.
    auto read = [](const std::string& entries) {
        ConfigFile f = read_json_ok(with_sim(R"("spot": {"spot_list": [)" + entries + "]}"));
        return f.body.spot ? f.body.spot->spot_list : std::vector<Spot>{};
    };
    const Decimal zero = Decimal::zero();
    // Kinds are chosen by key, in lower or upper case. A record may be a map or a three-member
    // list, and extra keys in a historical entry are skipped.
    auto s = read(R"({"name": "ETH/USDC", "gbm": {"s0": 1800, "mu": 0.1, "vol": "0.6"}},
                     {"name": "ETH/USDC", "GBM": [1, 2, 3]},
                     {"name": "ETH/USDC", "historical": {}, "note": 1},
                     {"name": "A/B", "ou": {}},
                     {"name": "A/B"},
                     {"name": "A/B", "wgn": {"calibrate": true}},
                     {"name": "A/B", "WGN": {"s0": 1, "mean": 2, "vol": 3}},
                     {"name": "A/B", "wgn": [1, 2, 3], "historical": {}},
                     {"name": "A/B", "custom": {"timestamps": [1, 2, 3], "path": [1, "2.5"]}},
                     {"name": "A/B", "historical": {}},
                     {"name": "A/B", "historical": {"process_start_timestamp": null}},
                     {"name": "A/B", "historical": null},
                     {"name": "A/B", "historical": {"process_start_timestamp": 5}},
                     {"name": "A/B", "gbm": {"s0": 1}, "ou": {"s0": 2}})");
    // Every entry read, none merged or dropped.
    ASSERT_EQ(s.size(), 14u);
    const auto& gbm = std::get<GbmSpot>(s[0]);
    EXPECT_EQ(gbm.name.to_string(), "ETH/USDC");
    EXPECT_EQ(gbm.gbm.s0, Decimal::from_u64(1800));
    EXPECT_EQ(gbm.gbm.vol.to_string(), "0.6");
    // The list form [1, 2, 3] fills s0, mu and vol in order, so vol is 3.
    EXPECT_EQ(std::get<GbmSpot>(s[1]).gbm.vol, Decimal::from_u64(3));
    // The historical entry keeps the key it did not read, note, for the build's notes.
    EXPECT_EQ(std::get<HistoricalSpotEntry>(s[2]).skipped.keys, std::vector<std::string>{"note"});
    // An empty ou record reads with all three fields zero.
    EXPECT_EQ(std::get<OuSpot>(s[3]).ou, (SpotMeanProps{zero, zero, zero}));
    // An entry with a name alone is historical with no record.
    EXPECT_FALSE(std::get<HistoricalSpotEntry>(s[4]).historical);
    EXPECT_TRUE(std::get<Calibrated>(std::get<WgnSpot>(s[5]).wgn).calibrate);
    EXPECT_EQ(std::get<SpotMeanProps>(std::get<WgnSpot>(s[6]).wgn).mean, Decimal::from_u64(2));
    // With both wgn and historical present, the wgn kind reads, and its list form gives vol 3.
    EXPECT_EQ(std::get<SpotMeanProps>(std::get<WgnSpot>(s[7]).wgn).vol, Decimal::from_u64(3));
    EXPECT_EQ(std::get<CustomSpotEntry>(s[8]).custom.timestamps.size(), 3u);  // lengths are a rule, not a read check
    EXPECT_EQ(std::get<CustomSpotEntry>(s[8]).custom.path[1].to_string(), "2.5");
    // An empty record and one whose start is null both read as a default HistoricalSpot.
    EXPECT_EQ(std::get<HistoricalSpotEntry>(s[9]).historical, HistoricalSpot{});
    EXPECT_EQ(std::get<HistoricalSpotEntry>(s[10]).historical, HistoricalSpot{});
    // A null historical record means no record, as with the name-only entry.
    EXPECT_FALSE(std::get<HistoricalSpotEntry>(s[11]).historical);
    EXPECT_EQ(std::get<HistoricalSpotEntry>(s[12]).historical->process_start_timestamp->secs, 5);
    // Both gbm and ou records read here, and the entry takes index 1, the gbm kind, while the ou
    // key it passed over is listed as skipped.
    EXPECT_EQ(s[13].index(), 1u);  // the earliest kind in order that reads
    // The keys a kind reads past are kept for the build's notes.
    EXPECT_EQ(spot_skipped_keys(s[13]).keys, std::vector<std::string>{"ou"});
    EXPECT_TRUE(spot_skipped_keys(s[0]).empty());

    // An invalid gbm record beside a valid ou record: the ou kind reads.
    s = read(R"({"name": "A/B", "gbm": {"mean": 1}, "ou": {"mean": 1}})");
    ASSERT_EQ(s.size(), 1u);
    // With gbm invalid, the gbm kind fails and the ou kind at index 2 reads. A bad record does not
    // fail the entry while another named kind reads.
    EXPECT_EQ(s[0].index(), 2u);

    // Correlation rows may differ in length and may be empty. Entries take the same spellings as
    // other decimals: "nan", "1_000", 0.5 and "-1e-3".
    ConfigFile f = read_json_ok(
        with_sim(R"("spot": {"spot_list": [], "correlation": [["nan", "1_000", 0.5], [], ["-1e-3"]]})"));
    const auto& m = f.body.spot->correlation;
    ASSERT_EQ(m.size(), 3u);
    EXPECT_TRUE(m[0][0].is_nan());
    EXPECT_EQ(m[0][1], Decimal::from_u64(1000));
    EXPECT_TRUE(m[1].empty());
    // "-1e-3" is stored as -0.001.
    EXPECT_EQ(m[2][0].to_string(), "-0.001");
}

// An entry that names a process kind but whose record does not read used to become a historical
// source without a record, silently replacing the configured random process by market data. It
// now fails with the error of the kind it names.
TEST(ConfigDocument, SpotEntryNamingAKindFailsWithThatKindsError) {
    // Builds a document with the given spot entries inside spot_list.
    auto entry = [](const std::string& e) { return with_sim(R"("spot": {"spot_list": [)" + e + "]}"); };
    // When no named kind reads, the message is the named kind's own, such as gbm's allowed fields.
    // Repeating a kind across cases, as gbm and GBM, is a duplicate. If the name itself is bad,
    // the untagged Spot message wins.
    run_both({
        {entry(R"({"name": "ETH/USDC", "gbm": {"s0": 1, "mean": 2}})"),
         "unknown field `mean`, expected one of `s0`, `mu`, `vol`"},
        {entry(R"({"name": "ETH/USDC", "GBM": {"s0": null}})"),
         "invalid type: null, expected a Decimal type representing a fixed-point number",
         "invalid type: unit value, expected a Decimal type representing a fixed-point number"},
        {entry(R"({"name": "ETH/USDC", "ou": {"s0": 1, "mu": 2}})"),
         "unknown field `mu`, expected one of `s0`, `mean`, `vol`"},
        {entry(R"({"name": "ETH/USDC", "ou": [1, 2, 3, 4]})"), "invalid length 4, expected 3 elements in sequence"},
        {entry(R"({"name": "ETH/USDC", "wgn": {"calibrate": "true"}})"),
         "data did not match any variant of untagged enum WhiteGaussianNoise"},
        {entry(R"({"name": "ETH/USDC", "custom": {"timestamps": ["1"], "path": [1]}})"),
         "invalid type: string \"1\", expected a unix timestamp in seconds"},
        {entry(R"({"name": "ETH/USDC", "custom": {"timestamps": [1]}})"), "missing field `path`"},
        {entry(R"({"name": "ETH/USDC", "gbm": {}, "GBM": {}})"), "duplicate field `gbm`"},
        // The first named kind that failed is reported.
        {entry(R"({"name": "ETH/USDC", "custom": 1, "gbm": 1})"), "invalid type: integer `1`, expected struct SpotMuProps"},
        // An entry that fails as a whole still gives the entry's message.
        {entry(R"({"name": "ETHUSDC", "gbm": {"mean": 2}})"), "data did not match any variant of untagged enum Spot"},
    });
}

// An entry without a process key is historical only when it holds `name` alone: a misspelt
// kind used to switch the entry silently to recorded market data.
TEST(ConfigDocument, SpotEntryWithoutAKindHoldsNameAlone) {
    // Same wrapper. Each entry here has a valid pair name, so only the keys beside it are judged.
    auto entry = [](const std::string& e) { return with_sim(R"("spot": {"spot_list": [)" + e + "]}"); };
    // The tail of every message: the keys an entry may hold, listed with both cases of each kind.
    const std::string known = ", expected one of `name`, `wgn`, `WGN`, `gbm`, `GBM`, `ou`, `OU`, `custom`, `historical`";
    // A misspelt or unknown key is named with the entry's pair. With a historical key present,
    // extra keys like note are skipped instead.
    run_both({
        {entry(R"({"name": "WETH/USDC", "Gbm": {"s0": 1, "mu": 0, "vol": 0.5}})"),
         "unknown field `Gbm` in spot entry WETH/USDC" + known},
        {entry(R"({"name": "WETH/USDC", "HISTORICAL": {}})"), "unknown field `HISTORICAL` in spot entry WETH/USDC" + known},
        {entry(R"({"name": "WETH/USDC", "note": "x"})"), "unknown field `note` in spot entry WETH/USDC" + known},
        {entry(R"({"name": "WETH/USDC", "2": 1})"), "unknown field `2` in spot entry WETH/USDC" + known},
        // name alone, the historical key, and the integer keys of the two members read.
        {entry(R"({"name": "WETH/USDC"})"), ""},
        {entry(R"({"name": "WETH/USDC", "historical": null, "note": 1})"), ""},
    });
}

// The simulation environment: seed is an unsigned 64-bit integer, tokens_info maps symbols to
// one-field details, and protocols_to_simulate maps identifiers to free values.
TEST(ConfigDocument, SimulationEnvironment) {
    // Puts the given environment after the common section.
    auto env = [](const std::string& e) { return with_env(R"("simulation_environment": )" + e); };
    // The seed row uses 18446744073709551615, the largest u64, which still reads. -1, "7" and 1.0
    // are refused, as are decimals of -6.
    run_both({
        {env("{}"), ""},
        {env("[]"), ""},
        {env(R"([1, {"USDC": [6]}, {"uniswap_v3": 1}])"), ""},
        {env(R"({"seed": 18446744073709551615})"), ""},
        {env(R"({"seed": 1, "extra": 2})"), "unknown field `extra`, expected one of `seed`, `tokens_info`, `protocols_to_simulate`"},
        {env(R"({"seed": 1, "seed": 2})"), "duplicate field `seed`"},
        {env(R"({"seed": -1})"), "invalid value: integer `-1`, expected u64"},
        {env(R"({"seed": "7"})"), "invalid type: string \"7\", expected u64"},
        {env(R"({"seed": 1.0})"), "invalid type: floating point `1.0`, expected u64"},
        {env("[0, {}, {}, 4]"), "invalid length 4, expected 3 elements in sequence"},
        {env("5"), "invalid type: integer `5`, expected struct SimulationEnv"},
        {env(R"({"tokens_info": []})"), "invalid type: sequence, expected a map"},
        {env(R"({"tokens_info": {"USDC": {"decimals": 6, "symbol": "USDC"}}})"),
         "unknown field `symbol`, expected `decimals`"},
        {env(R"({"tokens_info": {"USDC": {}}})"), "missing field `decimals`"},
        {env(R"({"tokens_info": {"USDC": {"decimals": 6, "decimals": 6}}})"), "duplicate field `decimals`"},
        {env(R"({"tokens_info": {"USDC": []}})"), "invalid length 0, expected struct TokenDetail with 1 element"},
        {env(R"({"tokens_info": {"USDC": [6, 7]}})"), "invalid length 2, expected 1 element in sequence"},
        {env(R"({"tokens_info": {"USDC": 6}})"), "invalid type: integer `6`, expected struct TokenDetail"},
        {env(R"({"tokens_info": {"USDC": {"decimals": -6}}})"),
         "invalid value: integer `-6`, expected a Decimal type representing a fixed-point number"},
        {env(R"({"protocols_to_simulate": {"uniswap-v3": {}}})"), identifier_error("uniswap-v3")},
        {env(R"({"protocols_to_simulate": []})"), "invalid type: sequence, expected a map"},
    });

    // tokens_info repeats USDC, once as a map and once as the list [8], and WETH's decimals come
    // as the text "18".
    ConfigFile f = read_json_ok(with_env(R"("simulation_environment": {"seed": 7,
        "tokens_info": {"USDC": {"decimals": 6}, "WETH": {"decimals": "18"}, "USDC": [8]},
        "protocols_to_simulate": {"uniswap_v3": {"initial_state": {"x": [1, null]}}, "other": null}})"));
    // The variant holds the simulation form because simulation_environment was the key given.
    const auto& sim = std::get<SimulationEnv>(f.body.simulation_or_backtest_environment);
    EXPECT_EQ(sim.seed, 7u);
    // The repeated USDC key gives no third entry.
    ASSERT_EQ(sim.tokens_info.size(), 2u);
    EXPECT_EQ(sim.tokens_info.begin()->first, std::string_view("USDC"));
    // The later list form [8] replaced the earlier decimals of 6.
    EXPECT_EQ(sim.tokens_info.begin()->second.decimals, 8u);
    EXPECT_EQ(std::next(sim.tokens_info.begin())->second.decimals, 18u);
    ASSERT_EQ(sim.protocols_to_simulate.size(), 2u);
    // Looked up by identifier, the protocol's value is kept as given, nested null included.
    const serde::Value* uni = sim.protocols_to_simulate.find(*SimpleIdentifier::create(std::string_view("uniswap_v3")));
    ASSERT_TRUE(uni);
    EXPECT_EQ(*uni, serde::Value(serde::Object{
                        {"initial_state", serde::Object{{"x", serde::Array{serde::Value(1), serde::Value()}}}}}));
    // The second entry is the null one, other, although other sorts before uniswap_v3. This map
    // keeps the document's order rather than ordering by key.
    EXPECT_TRUE(std::next(sim.protocols_to_simulate.begin())->second.is_null());

    // Head for the YAML checks of integer field indices in an environment.
    const std::string head = "version: 1.0.0\ncommon: {timestamp_start: 1, timestamp_end: 2, numeraire: USDC}\n";
    // Keys 0 and 2 are seed and protocols_to_simulate by position.
    EXPECT_EQ(outcome(read_config_yaml(head + "simulation_environment: {0: 1, 2: {}}\n")), "");
    // 3 is past the three fields of the simulation environment.
    EXPECT_EQ(outcome(read_config_yaml(head + "simulation_environment: {3: 1}\n")),
              "invalid value: integer `3`, expected field index 0 <= i < 3");
}

// The backtest environment: token_addresses maps symbols to addresses, and protocols_to_replay
// maps identifiers to free values. Its list form has two members.
TEST(ConfigDocument, BacktestEnvironment) {
    auto env = [](const std::string& e) { return with_env(R"("backtest_environment": )" + e); };
    // A symbol and address pair used by several rows.
    const std::string weth = R"("WETH": "0xc02aaa39b223fe8d0a0e5c4f27ead9083c756cc2")";
    // An address must be a text. The integer 1 is refused as an EthAddr, and unknown or repeated
    // keys fail like elsewhere.
    run_both({
        {env("{}"), ""},
        {env("[]"), ""},
        {env("[{" + weth + "}]"), ""},
        {env(R"({"protocols_to_replay": {"uniswap_v3": null}})"), ""},
        {env("[{}, {}, {}]"), "invalid length 3, expected 2 elements in sequence"},
        {env(R"({"pools": []})"), "unknown field `pools`, expected `token_addresses` or `protocols_to_replay`"},
        {env(R"({"token_addresses": {}, "token_addresses": {}})"), "duplicate field `token_addresses`"},
        {env("1"), "invalid type: integer `1`, expected struct BackTestEnv"},
        {env(R"({"token_addresses": []})"), "invalid type: sequence, expected a map"},
        {env(R"({"protocols_to_replay": 1})"), "invalid type: integer `1`, expected a map"},
        {env(R"({"token_addresses": {"A/B": "0xc02aaa39b223fe8d0a0e5c4f27ead9083c756cc2"}})"), symbol_error("A/B")},
        {env(R"({"protocols_to_replay": {"1pool": {}}})"), identifier_error("1pool")},
        {env(R"({"token_addresses": {"WETH": 1}})"), "invalid type: integer `1`, expected tuple struct EthAddr"},
    });

    // WETH appears twice, first with the shared address and last with one ending in 01, with USDC
    // between them.
    ConfigFile f = read_json_ok(env("{\"token_addresses\": {" + weth +
                                    R"(, "USDC": "0xa0b86991c6218b36c1d19d4a2e9eb0ce3606eb48", "WETH": "0x0000000000000000000000000000000000000001"}})"));
    const auto& bt = std::get<BackTestEnv>(f.body.simulation_or_backtest_environment);
    // The repeated WETH gives two entries in all.
    ASSERT_EQ(bt.token_addresses.size(), 2u);
    // WETH comes first although USDC sorts before it, so it keeps its first place while taking the
    // later address, 0x...01.
    EXPECT_EQ(bt.token_addresses.begin()->first.as_str(), "WETH");
    EXPECT_EQ(bt.token_addresses.begin()->second.to_lower_hex(), "0x0000000000000000000000000000000000000001");
    // protocols_to_replay defaults to empty when absent.
    EXPECT_TRUE(bt.protocols_to_replay.empty());

    // Head for the YAML checks of the backtest environment's field indices.
    const std::string head = "version: 1.0.0\ncommon: {timestamp_start: 1, timestamp_end: 2, numeraire: USDC}\n";
    // 2 is past the two backtest fields.
    EXPECT_EQ(outcome(read_config_yaml(head + "backtest_environment: {2: {}}\n")),
              "invalid value: integer `2`, expected field index 0 <= i < 2");
    // A boolean key is refused outright rather than taken as a field index.
    EXPECT_EQ(outcome(read_config_yaml(head + "backtest_environment: {true: {}}\n")),
              "invalid type: boolean `true`, expected field identifier");
}

}  // namespace
}  // namespace orv::config

namespace orv::config {
namespace {

// The common section as handed to protocol factories.
TEST(ConfigDocument, CommonSectionAsValue) {
    // Reads a common section and returns its generic value, the form this section takes as a
    // serde::Value.
    auto value_of = [](const std::string& common) {
        ConfigFile f = read_json_ok(doc(R"("common": )" + common + R"(, "simulation_environment": {})"));
        return common_config_to_value(f.body.common);
    };
    using serde::Array;
    using serde::Object;
    using serde::Value;
    // In this case false flags, a zero fee, a zero frequency and empty mandatory_tokens are all
    // left out of the value. gas_fee_ccy is kept as null, the start is an unsigned integer and the
    // negative end a signed one.
    EXPECT_EQ(value_of(R"({"timestamp_start": 1609459200, "timestamp_end": -5, "numeraire": "USDC", "gas_fee": 0,
                           "use_arbitrageur": false, "plot_output": false, "save_metrics": false,
                           "arbitrage_block_frequency": 0, "mandatory_tokens": []})"),
              Value(Object{{"timestamp_start", Value(std::uint64_t{1609459200})},
                           {"timestamp_end", Value(std::int64_t{-5})},
                           {"numeraire", "USDC"},
                           {"gas_fee_ccy", Value()}}));
    // In the block-number form every field given is kept, including block_step_metrics 0 and an
    // explicit false. The block number given as the text "2" comes out as the integer 2, and the
    // fee comes out as the text "0.5".
    EXPECT_EQ(value_of(R"({"block_number_start": 1, "block_number_end": "2", "numeraire": "ETH", "block_step_metrics": 0,
                           "collect_all_observables": false, "use_arbitrageur": true, "arbitrage_block_frequency": 3,
                           "mandatory_tokens": ["ETH"], "plot_output": true, "save_metrics": true,
                           "gas_fee_ccy": "ETH", "gas_fee": 0.5})"),
              Value(Object{{"block_number_start", Value(std::uint64_t{1})},
                           {"block_number_end", Value(std::uint64_t{2})},
                           {"numeraire", "ETH"},
                           {"block_step_metrics", Value(std::uint64_t{0})},
                           {"collect_all_observables", false},
                           {"use_arbitrageur", true},
                           {"arbitrage_block_frequency", Value(std::uint64_t{3})},
                           {"mandatory_tokens", Array{Value("ETH")}},
                           {"plot_output", true},
                           {"save_metrics", true},
                           {"gas_fee_ccy", "ETH"},
                           {"gas_fee", "0.5"}}));
    // A NaN fee is written out as the text "NaN".
    const Value nan = value_of(R"({"block_number_start": 1, "block_number_end": 2, "numeraire": "ETH", "gas_fee": "nan"})");
    EXPECT_EQ(nan.get<Object>()->at("gas_fee"), Value("NaN"));
    // The value reads back as the same section.
    ConfigFile f = read_json_ok(doc(R"("common": {"timestamp_start": 1, "timestamp_end": 2, "numeraire": "U", "gas_fee": "1.25"},
                                      "simulation_environment": {})"));
    // Converting the section to a value and reading it back as a CommonConfig must give back an
    // equal section, fee 1.25 included.
    auto back = serde::from_value<CommonConfig>(common_config_to_value(f.body.common));
    ASSERT_TRUE(back.has_value()) << back.error().to_string();
    EXPECT_EQ(*back, f.body.common);
}

}  // namespace
}  // namespace orv::config
