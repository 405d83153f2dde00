// Values of market spot, wallet holding and net position, against hand-computed wallets and
// prices.
#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "fields/builtin_parsers.hpp"
#include "fields/values.hpp"
#include "helpers.hpp"

using namespace orv;
using namespace orv::fields;
using namespace orv::fields::testing;

namespace {

// Unwraps the result directly; the tests only pass identifiers they know are valid, so no failure
// path is handled here.
SimpleIdentifier id(std::string_view s) { return SimpleIdentifier::create(s).value(); }
Decimal dec(std::string_view s) { return Decimal::parse(s).value(); }

// Prices by (base, quote); anything else is the oracle's failure.
class Prices final : public SpotSource {
public:
    explicit Prices(std::map<std::pair<std::string, std::string>, double> p) : p_(std::move(p)) {}
    // Looks up the exact (base, quote) text pair, so the direction matters: a WETH/USDC entry does
    // not price USDC/WETH. The query is recorded before the lookup, so failed lookups appear in
    // asked too.
    Result<double, FieldError> spot(const TokenSymbol& base, const TokenSymbol& quote) const override {
        asked.emplace_back(base.to_string(), quote.to_string());
        auto it = p_.find({base.to_string(), quote.to_string()});
        if (it == p_.end()) return FieldError::value_error("no price for " + base.to_string() + "/" + quote.to_string());
        return it->second;
    }
    const TokenSymbol& numeraire() const override { return numeraire_; }
    // mutable so that spot, a const override, can record each query. MarketSpotAsksBaseInQuote
    // reads it to check which pair was asked and in which order.
    mutable std::vector<std::pair<std::string, std::string>> asked;

private:
    std::map<std::pair<std::string, std::string>, double> p_;
    // The numeraire stays USDC whatever prices the table holds.
    TokenSymbol numeraire_ = sym("USDC");
};

// Every wallet belongs to alice, the agent that net and the fixture ask about. Metadata is added
// only for non-negative decimals, so -1 leaves a holding whose token has no metadata.
sim::Wallet wallet(std::vector<std::tuple<std::string, std::string, int>> holdings) {
    // (symbol, raw amount or "NaN", decimals; -1 = no metadata)
    sim::Wallet w(id("alice"));
    for (const auto& [s, amount, decimals] : holdings) {
        // The text "NaN" becomes Decimal::nan(), which stands for a holding with no known amount.
        w.holdings.emplace(sym(s), sim::UnscaledAmount{amount == "NaN" ? Decimal::nan() : dec(amount)});
        if (decimals >= 0)
            w.tokens_metadata.emplace(sym(s), sim::TokenMetadata{ArcStr(s), sym(s), static_cast<std::uint8_t>(decimals)});
    }
    return w;
}

// Shared table with WETH at 2000, USDC at 1 and DAI at 0.5, all in USDC. BTC has no entry, so the
// BTC rows exercise a failed price lookup.
const Prices kPrices({{{"WETH", "USDC"}, 2000.0}, {{"USDC", "USDC"}, 1.0}, {{"DAI", "USDC"}, 0.5}});

// Turns both outcomes into text so that success rows and error rows compare the same way.
// normalize drops trailing zeros, which gives "1.5" rather than a scaled form.
std::string net(const sim::Wallet& w, const SpotSource& spot = kPrices) {
    auto v = net_position(w, id("alice"), spot);
    return v ? v->normalize().to_string() : "error: " + v.error().to_string();
}

TEST(Values, NetPosition) {
    struct Row {
        sim::Wallet w;
        std::string expected;
    };
    // Raw amounts are divided by 10^decimals and then priced. In the 3004 row: 1.5e18 WETH at 18
    // decimals is 1.5 × 2000 = 3000, 2500000 USDC at 6 decimals is 2.5 × 1 = 2.5, and 3 DAI at 0
    // decimals is 3 × 0.5 = 1.5, for a total of 3004.
    const std::vector<Row> rows = {
        {wallet({}), "0"},
        {wallet({{"USDC", "1500000", 6}}), "1.5"},
        {wallet({{"WETH", "1500000", 6}}), "3000"},
        {wallet({{"WETH", "1500000000000000000", 18}, {"USDC", "2500000", 6}, {"DAI", "3", 0}}), "3004"},
        {wallet({{"WETH", "0", 18}}), "0"},
        // an entry without amount makes the total absent
        {wallet({{"USDC", "1", 0}, {"WETH", "NaN", 18}}), "NaN"},
        // a priced, held token without metadata is an error, even after the total became absent
        {wallet({{"DAI", "5", -1}}), "error: Token DAI metadata not initialized in agent alice wallet [cf issue #555]"},
        {wallet({{"WETH", "NaN", 18}, {"DAI", "5", -1}}),
         "error: Token DAI metadata not initialized in agent alice wallet [cf issue #555]"},
        // a holding the oracle cannot price leaves the total unknown, not smaller
        {wallet({{"USDC", "1000000", 6}, {"BTC", "5", 8}}), "NaN"},
        {wallet({{"BTC", "5", -1}}), "NaN"},
        // unless nothing of it is held
        {wallet({{"USDC", "1000000", 6}, {"BTC", "0", 8}}), "1"},
    };
    // On failure the wallet's debug text is printed, so the failing row can be identified.
    for (const auto& row : rows) EXPECT_EQ(net(row.w), row.expected) << row.w.debug();
}

TEST(Values, NetPositionOverflowIsAbsent) {
    // The raw amount at 0 decimals times a price of 1e28 overflows Decimal. The expected outcome
    // is an absent total (NaN), not an error.
    const Prices huge({{{"WETH", "USDC"}, 1e28}});
    EXPECT_EQ(net(wallet({{"WETH", "79228162514264337593543950335", 0}}), huge), "NaN");
}

TEST(Values, WalletHolding) {
    // DAI is held without metadata, WETH has no amount, and ZERO is held at 0 without metadata.
    // Together with BTC, which is absent, this covers each path of wallet_holding.
    const sim::Wallet w = wallet({{"USDC", "1500000", 6}, {"DAI", "7", -1}, {"WETH", "NaN", 18}, {"ZERO", "0", -1}});
    struct Row {
        std::string token;
        std::string expected;
    };
    const std::vector<Row> rows = {
        {"USDC", "1.5"},
        {"WETH", "NaN"},  // no amount
        {"DAI", "NaN"},   // held, but without metadata its size in tokens is unknown
        {"ZERO", "0"},    // nothing held
        {"BTC", "0"},     // neither held nor known
    };
    // A token that is not in the wallet at all gives 0, not NaN, even without metadata.
    for (const auto& row : rows) EXPECT_EQ(wallet_holding(w, sym(row.token)).normalize().to_string(), row.expected) << row.token;
}

// The two whitelists order tokens differently. In common, WETH is 0 and USDC is 1. In any, USDC is
// 0, WETH is 1 and DAI is 2. A position therefore means a different token depending on the field
// kind. Alice holds 1.5 USDC and 2 WETH.
struct Fixture {
    Whitelist common = whitelist({"WETH", "USDC"});
    Whitelist any = whitelist({"USDC", "WETH", "DAI"});
    sim::AddressBook book;
    Fixture() {
        EXPECT_TRUE(sim::address_book_register(book, id("alice"),
                                               wallet({{"USDC", "1500000", 6}, {"WETH", "2000000000000000000", 18}})));
    }
    // Builds the context from the fixture's whitelists and address book plus the given spot
    // source. Any result variant other than the three named ones prints as "not built in".
    std::string eval(const SimulationField& f, const SpotSource& spot = kPrices) const {
        auto r = evaluate_core_field(f, CoreFieldContext{common, any, book, spot});
        if (!r) return "error: " + r.error().to_string();
        return std::visit(
            [](const auto& v) -> std::string {
                using V = std::decay_t<decltype(v)>;
                if constexpr (std::is_same_v<V, Decimal>) return v.normalize().to_string();
                else if constexpr (std::is_same_v<V, NoWallet>) return "no wallet";
                else if constexpr (std::is_same_v<V, NotComputedHere>) return "not computed here";
                else return "not built in";
            },
            *r);
    }
};

// Wraps an any-protocol field for one agent under the protocol named "all".
SimulationField agent_field(std::string_view agent, AgentAnyProtocolField f) {
    return AgentProtocolField{DynField::make(f), IdentifierOrAddr(id("all")), id(agent)};
}
// Builds a market-spot field from base and quote positions in the common whitelist, under the
// protocol named "common".
SimulationField spot_field(std::uint64_t base, std::uint64_t quote) {
    return ProtocolField{DynField::make(CommonField(TokenIdPair{{base}, {quote}})), IdentifierOrAddr(id("common"))};
}

TEST(Values, EvaluateCoreField) {
    const Fixture fx;
    using V = AgentAnyProtocolField::Variant;
    struct Row {
        SimulationField field;
        std::string expected;
    };
    // Positions resolve through each field's own whitelist. spot_field(0, 1) is WETH/USDC, which
    // gives 2000. Holdings position 1 is WETH in the any list, so alice's 2 WETH; position 2 is
    // DAI, which she does not hold, so 0. Alice's net position is 1.5 + 2 × 2000 = 4001.5. For
    // bob, who has no wallet, holdings report "no wallet" but the net position is 0.
    const std::vector<Row> rows = {
        {spot_field(0, 1), "2000"},
        {spot_field(1, 0), "error: no price for USDC/WETH"},
        {spot_field(0, 7), "error: Token position 7 of market_spot lies outside the whitelist"},
        {agent_field("alice", AgentAnyProtocolField::wallet_holdings({1})), "2"},
        {agent_field("alice", AgentAnyProtocolField::wallet_holdings({2})), "0"},
        {agent_field("alice", AgentAnyProtocolField::wallet_holdings({9})),
         "error: Token position 9 of wallet_holdings lies outside the whitelist"},
        {agent_field("bob", AgentAnyProtocolField::wallet_holdings({1})), "no wallet"},
        {agent_field("alice", AgentAnyProtocolField(V::NetPosition)), "4001.5"},
        {agent_field("bob", AgentAnyProtocolField(V::NetPosition)), "0"},
        {agent_field("alice", AgentAnyProtocolField(V::Pnl)), "not computed here"},
        {agent_field("alice", AgentAnyProtocolField(V::TotalHolding)), "not computed here"},
        {agent_field("alice", AgentAnyProtocolField(V::TotalFees)), "not computed here"},
        {BaseField{DynField::make(GlobalField(GlobalField::Variant::CurrentTime))}, "not built in"},
        // a common field under an agent, an any-protocol field under a protocol: not these fields
        {AgentProtocolField{DynField::make(CommonField(TokenIdPair{{0}, {1}})), IdentifierOrAddr(id("common")),
                            id("alice")},
         "not built in"},
        {ProtocolField{DynField::make(AgentAnyProtocolField(V::NetPosition)), IdentifierOrAddr(id("all"))},
         "not built in"},
    };
    for (const auto& row : rows) EXPECT_EQ(fx.eval(row.field), row.expected) << row.field.debug();
}

// Evaluating WETH/USDC must ask the source exactly once, with the base first and the quote second.
TEST(Values, MarketSpotAsksBaseInQuote) {
    const Fixture fx;
    const Prices prices({{{"WETH", "USDC"}, 1234.5}});
    EXPECT_EQ(fx.eval(spot_field(0, 1), prices), "1234.5");
    ASSERT_EQ(prices.asked.size(), 1u);
    EXPECT_EQ(prices.asked[0], (std::pair<std::string, std::string>{"WETH", "USDC"}));
    // A NaN price passes through as a NaN value, not as an error.
    const Prices nan({{{"WETH", "USDC"}, std::nan("")}});
    EXPECT_EQ(fx.eval(spot_field(0, 1), nan), "NaN");
}

TEST(Values, TheSpotOracleAsSource) {
    const Fixture fx;
    // The oracle has USDC as numeraire, runs in simulation mode and has one custom WETH/USDC
    // series holding 1800 at time 0.
    auto oracle = sim::SpotOracle::build(sim::SpotOracleBuilder{
        sym("USDC"), sim::ExecutionMode::Simulation, {},
        {sim::CustomSpotOracle{TokenSymbolPair(sym("WETH"), sym("USDC")), {{0, 1800.0}}}}});
    ASSERT_TRUE(oracle) << oracle.error().to_string();
    const sim::SimulationTime time{0, std::nullopt, sim::SimulationBlockProvider{}};
    // Adapts the oracle, read at the given simulation time, to the SpotSource interface that
    // evaluate_core_field uses.
    const OracleSpotSource source(*oracle, time, 0);
    EXPECT_EQ(fx.eval(spot_field(0, 1), source), "1800");
    // 2 WETH × 1800 + 1.5 USDC = 3601.5. The USDC counts at face value.
    EXPECT_EQ(fx.eval(agent_field("alice", AgentAnyProtocolField(AgentAnyProtocolField::Variant::NetPosition)), source),
              "3601.5");
    EXPECT_EQ(source.numeraire().as_str(), "USDC");
}

TEST(Values, CoreWhitelistsComeFromTheRegistry) {
    // After the common whitelist is set to WETH alone, both the common and the any-protocol
    // whitelists hold one symbol.
    SimulatorRegistry r = SimulatorRegistry::with_defaults();
    ASSERT_TRUE(set_common_whitelist(r, std::vector<std::string>{"WETH"}));
    auto w = core_whitelists(r);
    ASSERT_TRUE(w);
    EXPECT_EQ(w->common->size(), 1u);
    EXPECT_EQ(w->any_protocol->size(), 1u);
    // A registry without the required parsers makes core_whitelists fail and name the first parser
    // missing. After the "all" protocol is added with AgentAnyProtocolFieldParser, the error moves
    // on to CommonFieldParser.
    SimulatorRegistry bare(std::make_unique<GlobalFieldParser>());
    EXPECT_EQ(core_whitelists(bare).error().to_string(),
              "AgentAnyProtocolField can only exist if AgentAnyProtocolFieldParser exists");
    ASSERT_TRUE(bare.add_protocol("all", std::make_unique<EmptyFieldParser>(),
                                  std::make_unique<AgentAnyProtocolFieldParser>()));
    EXPECT_EQ(core_whitelists(bare).error().to_string(), "CommonField can only exist if CommonFieldParser exists");
}

}  // namespace
