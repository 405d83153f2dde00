// The built-in Uniswap v3 definition and the pool's own parsers describe the same metrics: every
// reference the definition allows resolves through the parsers, and every option the definition
// declares required (or positional) is required (or positional) in the parsers too.
#include <gtest/gtest.h>

#include "../fields/helpers.hpp"
#include "fields/config_parser.hpp"
#include "fields/protocol_documents.hpp"
#include "uniswap_v3/fields/fields.hpp"

using namespace orv;
using namespace orv::univ3;
using orv::fields::testing::outcome;
using orv::fields::testing::whitelist;

namespace {

// Level pairs one tier of metrics, pool or agent, with its hand-written parser and the parser
// built from the definition, plus the text every reference at that tier starts with.
struct Level {
    std::string prefix;  // what stands before the symbol in a reference
    const FieldParser& native;
    const FieldParser& configured;
    const std::vector<fields::ProtocolParserFieldConfig>& metrics;
};

// A parameter named token gets "WETH", which the whitelists below accept, and any other gets "p1".
// In positional form only the quoted value is written; otherwise name="value" is written, e.g.
// position="p1".
std::string option_text(const fields::ProtocolParserFieldParameterConfig& p, bool positional) {
    const std::string value = p.name.as_str() == "token" ? "WETH" : "p1";
    if (positional) return "\"" + value + "\"";
    return p.name.to_string() + "=\"" + value + "\"";
}

// The reference of a metric with the given options (positional ones first), or the bare symbol.
std::string reference(const std::string& prefix, const fields::ProtocolParserFieldConfig& m,
                      const std::vector<std::string>& options) {
    // A metric given no options ends at its bare symbol. Otherwise the options are joined inside
    // :{...}; e.g. prefix "pool.", symbol total_volume and option "\"WETH\"" give
    // pool.total_volume:{"WETH"}.
    std::string out = prefix + m.symbol.to_string();
    if (options.empty()) return out;
    out += ":{";
    for (std::size_t i = 0; i < options.size(); ++i) out += (i ? ", " : "") + options[i];
    return out + "}";
}

// For each metric: the reference with every option (the positional ones by position), then one
// row per option left out, then one row per named-only option given by position. Each row holds
// the native parser's outcome; the configured parser built from the definition must accept and
// refuse the same references.
std::vector<std::string> agreement_rows(const Level& level) {
    std::vector<std::string> rows;
    for (const auto& m : level.metrics) {
        std::vector<std::string> all;
        // A parameter whose optional_name is set is written by position and any other by name, so
        // this first row is the fullest reference the metric allows.
        for (const auto& p : m.parameters) all.push_back(option_text(p, p.optional_name));
        std::vector<std::string> refs = {reference(level.prefix, m, all)};
        // Dropping option i shows whether it is required. The extra positional row is added only
        // when the metric's single parameter is written by name, so metrics with two options never
        // get it.
        for (std::size_t i = 0; i < m.parameters.size(); ++i) {
            std::vector<std::string> without = all;
            without.erase(without.begin() + static_cast<std::ptrdiff_t>(i));
            refs.push_back(reference(level.prefix, m, without));
            if (!m.parameters[i].optional_name && m.parameters.size() == 1)
                refs.push_back(reference(level.prefix, m, {option_text(m.parameters[i], true)}));
        }
        for (const auto& ref : refs) {
            const std::string native = outcome(level.native, ref);
            const std::string configured = outcome(level.configured, ref);
            // Only success versus failure has to match, a success being text that starts with "=
            // ". Error texts may differ between the two parsers, which is why each row records
            // only the native outcome.
            EXPECT_EQ(native.rfind("= ", 0) == 0, configured.rfind("= ", 0) == 0)
                << ref << "\n  native: " << native << "\n  configured: " << configured;
            rows.push_back(ref + " -> " + native);
        }
    }
    return rows;
}

TEST(UniswapV3Definition, AgreesWithTheParsers) {
    // The pool is called "pool" and its tokens are USDC and WETH, matching the whitelists given to
    // the hand-written parsers. Without that match, option_text's "WETH" would resolve in one
    // parser and not the other.
    auto added = fields::builtin_uniswap_v3_protocol("pool", "USDC", "WETH");
    ASSERT_TRUE(added) << added.error().alternate();
    auto configured = fields::build_protocol_parsers(added->definition, added->components);
    ASSERT_TRUE(configured) << configured.error().alternate();
    const UniswapV3Parser pool(whitelist({"USDC", "WETH"}));
    const AgentUniswapV3Parser agent(whitelist({"USDC", "WETH"}));
    const auto& d = added->definition.definition();

    // The same symbols, in the same order.
    ASSERT_EQ(d.protocol_metrics.size(), FieldUniswapV3::kVariants);
    for (std::size_t i = 0; i < FieldUniswapV3::kVariants; ++i)
        EXPECT_EQ(d.protocol_metrics[i].symbol.as_str(), FieldUniswapV3::symbol(static_cast<FieldUniswapV3::Variant>(i)));
    ASSERT_EQ(d.agent_metrics.size(), FieldAgentUniswapV3::kVariants);
    for (std::size_t i = 0; i < FieldAgentUniswapV3::kVariants; ++i)
        EXPECT_EQ(d.agent_metrics[i].symbol.as_str(),
                  FieldAgentUniswapV3::symbol(static_cast<FieldAgentUniswapV3::Variant>(i)));

    // Protocol rows are compared in order: metrics without options give one row each, and a
    // positional token option gives a row with it and a bare row.
    const std::vector<std::string> protocol_rows = agreement_rows({"pool.", pool, configured->protocol, d.protocol_metrics});
    const std::vector<std::string> expected_protocol = {
        "pool.dex_spot -> = dex_spot",
        "pool.liquidity -> = liquidity",
        "pool.total_volume_numeraire -> = total_volume_numeraire",
        "pool.total_volume:{\"WETH\"} -> = total_volume:{token=\"WETH\"}",
        "pool.total_volume -> Missing named positional parameter token(0)",
        "pool.total_holdings:{\"WETH\"} -> = total_holdings:{token=\"WETH\"}",
        "pool.total_holdings -> Missing named positional parameter token(0)",
        "pool.total_fees:{\"WETH\"} -> = total_fees:{token=\"WETH\"}",
        "pool.total_fees -> = total_fees",
        "pool.total_value_locked -> = total_value_locked",
        "pool.current_tick -> = current_tick",
    };
    EXPECT_EQ(protocol_rows, expected_protocol);

    const std::vector<std::string> agent_rows = agreement_rows({"a.pool.", agent, configured->agent, d.agent_metrics});
    std::vector<std::string> expected_agent;
    // Each symbol here yields three rows: the named option, no option (accepted, so the option is
    // optional), and the option by position (refused as unknown).
    for (const char* s : {"active_liquidity", "net_position", "total_fees", "abs_impermanent_loss", "perc_impermanent_loss",
                          "static_ptf_value", "permanent_loss", "loss_versus_rebalancing", "total_fees_relative_to_lvr"}) {
        // an optional, named-only position
        const std::string sym(s);
        expected_agent.push_back("a.pool." + sym + ":{position=\"p1\"} -> = " + sym + ":{position=\"p1\"}");
        expected_agent.push_back("a.pool." + sym + " -> = " + sym);
        expected_agent.push_back("a.pool." + sym + ":{\"p1\"} -> Unknown positional parameter 0: p1");
    }
    // Leaving a required named-only option out fails, and giving it by position fails the same
    // way, because the name is still missing.
    for (const char* s : {"liquidity", "lower_bound_price", "upper_bound_price"}) {
        // a required, named-only position
        const std::string sym(s);
        expected_agent.push_back("a.pool." + sym + ":{position=\"p1\"} -> = " + sym + ":{position=\"p1\"}");
        expected_agent.push_back("a.pool." + sym + " -> Missing named parameter position");
        expected_agent.push_back("a.pool." + sym + ":{\"p1\"} -> Missing named parameter position");
    }
    // These metrics take two options, a positional token and a named position, so they get three
    // rows each and no extra positional row.
    expected_agent.insert(expected_agent.end(), {
        "a.pool.token_amount:{\"WETH\", position=\"p1\"} -> = token_amount:{position=\"p1\", token=\"WETH\"}",
        "a.pool.token_amount:{position=\"p1\"} -> Missing named positional parameter token(0)",
        "a.pool.token_amount:{\"WETH\"} -> = token_amount:{token=\"WETH\"}",
        "a.pool.fees_not_collected:{\"WETH\", position=\"p1\"} -> = fees_not_collected:{position=\"p1\", token=\"WETH\"}",
        "a.pool.fees_not_collected:{position=\"p1\"} -> = fees_not_collected:{position=\"p1\"}",
        "a.pool.fees_not_collected:{\"WETH\"} -> = fees_not_collected:{token=\"WETH\"}",
        "a.pool.fees_collected:{\"WETH\", position=\"p1\"} -> = fees_collected:{position=\"p1\", token=\"WETH\"}",
        "a.pool.fees_collected:{position=\"p1\"} -> = fees_collected:{position=\"p1\"}",
        "a.pool.fees_collected:{\"WETH\"} -> = fees_collected:{token=\"WETH\"}",
    });
    // Both agent lists are sorted before comparing, so the expected rows can be grouped by the
    // kind of option rather than follow the definition's order.
    std::vector<std::string> sorted_rows = agent_rows;
    std::sort(sorted_rows.begin(), sorted_rows.end());
    std::sort(expected_agent.begin(), expected_agent.end());
    EXPECT_EQ(sorted_rows, expected_agent);
}

}  // namespace
