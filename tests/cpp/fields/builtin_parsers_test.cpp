// The parsers whose fields are fixed in code: every reference pinned with its written-back text
// or its error. Rows marked "two faults" fail in two ways at once and pin which check runs first.
#include <gtest/gtest.h>

#include "fields/builtin_parsers.hpp"
#include "helpers.hpp"

using namespace orv;
using namespace orv::fields;
using namespace orv::fields::testing;

namespace {

// This is the report for a token value holding a slash: the value is checked against a pattern
// that allows no '/', and the report names element [0] and ends with a newline.
const std::string kSlashReport = "[0]: does not match pattern /^[^/]+$/\n";

TEST(GlobalFieldParser, References) {
    // Expected texts starting with "= " are successful parses shown as written back; the rest are
    // errors. Among unknown named options, the one reported is the smaller name rather than the
    // first written ("b=1, a=2" reports a), and a repeated name reports its last value, as in
    // "x=1, x=2".
    check_cases(GlobalFieldParser{},
                {
                    {"current_time", "= current_time"},
                    {"last_update", "= last_update"},
                    {"Current_time", "Unknown field Current_time"},
                    {"currenttime", "Unknown field currenttime"},
                    {"current_time:{b=1, a=2}", "Unknown named parameter a: 2"},
                    {"last_update:{x=1, x=2}", "Unknown named parameter x: 2"},
                    {"last_update:{7}", "Unknown positional parameter 0: 7"},
                    // two faults: unknown symbol and an option; the symbol is checked first
                    {"spot:{a=1}", "Unknown field spot"},
                    // two faults: a positional and a named option; the named one is reported
                    {"current_time:{7, b=1}", "Unknown named parameter b: 1"},
                });
}

TEST(GlobalFieldParser, SymbolsOutsideTheGrammar) {
    // A default ComposedIdentifier is passed with each symbol, so the symbol text alone decides
    // the outcome.
    const ComposedIdentifier none;
    // The empty text, a trailing space and upper case all miss: symbols match exactly, with no
    // trimming or case folding.
    for (std::string_view s : {"", "current_time ", "CURRENT_TIME"}) {
        auto f = GlobalFieldParser{}.parse(s, none);
        ASSERT_FALSE(f);
        EXPECT_EQ(f.error().to_string(), "Unknown field " + std::string(s));
        // unknown_field() is non-null for these errors, which lets a caller tell an unknown symbol
        // apart from other failures.
        ASSERT_NE(f.error().unknown_field(), nullptr);
    }
}

TEST(EmptyFieldParser, RefusesEverySymbol) {
    // Even texts that other parsers accept are refused, and with a dotted prefix only the last
    // part is named: "common.market_spot:{...}" reports market_spot.
    check_cases(EmptyFieldParser{}, {
                                        {"market_spot", "Unknown field market_spot"},
                                        {"common.market_spot:{pair=\"A/B\"}", "Unknown field market_spot"},
                                        {"current_time:{1}", "Unknown field current_time"},
                                    });
    // debug gives just the type name, the same text as type_name.
    EXPECT_EQ(EmptyFieldParser{}.type_name(), "EmptyFieldParser");
    EXPECT_EQ(EmptyFieldParser{}.debug(), "EmptyFieldParser");
}

TEST(CommonFieldParser, References) {
    // The whitelist order fixes token positions: WETH is 0 and USDC is 1, as the debug text below
    // shows.
    const CommonFieldParser p(whitelist({"WETH", "USDC"}));
    // The pair may be given by position or as pair=, and both are written back in the named,
    // quoted form. A value given both ways is a duplicate reported at position 0, even when the
    // two values are equal. A pair must hold a slash and two different whitelisted symbols, and
    // the symbols are matched by case.
    check_cases(p, {
                       {"common.market_spot:{pair=\"WETH/USDC\"}", "= market_spot:{pair=\"WETH/USDC\"}"},
                       {"common.market_spot:{\"USDC/WETH\"}", "= market_spot:{pair=\"USDC/WETH\"}"},
                       {"market_spot:{\"WETH/USDC\", pair=\"USDC/WETH\"}",
                        "Duplicate parameter pair: USDC/WETH and WETH/USDC at position 0"},
                       {"market_spot", "Missing named positional parameter pair(0)"},
                       {"market_spot:{pair=\"WETH/USDC\", z=1, k=2}", "Unknown named parameter k: 2"},
                       {"market_spot:{\"WETH/USDC\", \"USDC/WETH\"}", "Unknown positional parameter 1: USDC/WETH"},
                       {"market_spot:{pair=\"WETH/DAI\"}", "Error in option pair:: Symbol DAI is not allowed here"},
                       {"market_spot:{pair=\"DAI/BTC\"}", "Error in option pair:: Symbol DAI is not allowed here"},
                       {"market_spot:{pair=\"weth/USDC\"}", "Error in option pair:: Symbol weth is not allowed here"},
                       {"market_spot:{pair=\"WETH/WETH\"}",
                        "Error in option pair:: Tokens in token pair WETH/WETH cannot be the same"},
                       {"market_spot:{pair=WETH}", "Error in option pair:: WETH is not a valid token pair"},
                       {"spot:{pair=\"WETH/USDC\"}", "Unknown field spot"},
                       // two faults: the pair is looked up before extra options are looked at
                       {"market_spot:{pair=\"WETH/DAI\", x=1}", "Error in option pair:: Symbol DAI is not allowed here"},
                       // two faults: a duplicate before an extra option
                       {"market_spot:{\"WETH/USDC\", pair=\"WETH/USDC\", a=1}",
                        "Duplicate parameter pair: WETH/USDC and WETH/USDC at position 0"},
                       // two faults: missing pair and an unknown option; the missing pair wins
                       {"market_spot:{x=1}", "Missing named positional parameter pair(0)"},
                       // two faults: extra named and extra positional; the named one wins
                       {"market_spot:{\"WETH/USDC\", \"A/B\", y=1}", "Unknown named parameter y: 1"},
                   });
}

// A default parser has an empty whitelist, so every pair fails; the base symbol is looked up
// first, which is why the error names WETH and not USDC.
TEST(CommonFieldParser, EmptyWhitelistRefusesEveryPair) {
    EXPECT_EQ(outcome(CommonFieldParser{}, "market_spot:{pair=\"WETH/USDC\"}"),
              "Error in option pair:: Symbol WETH is not allowed here");
}

TEST(CommonFieldParser, PositionalAndNamedGiveEqualFields) {
    const CommonFieldParser p(whitelist({"WETH", "USDC"}));
    const DynField a = parsed(p, "market_spot:{\"USDC/WETH\"}");
    const DynField b = parsed(p, "market_spot:{pair=\"USDC/WETH\"}");
    // The positional and named forms yield the same field, and equal fields must hash equally to
    // serve as keys.
    EXPECT_EQ(a, b);
    EXPECT_EQ(std::hash<DynField>{}(a), std::hash<DynField>{}(b));
    // The base USDC holds whitelist position 1 and the quote WETH holds position 0.
    EXPECT_EQ(a->debug(),
              "MarketSpot { pair: TokenIdPair { base: WhitelistIndex(1, PhantomData<TokenSymbol>), quote: "
              "WhitelistIndex(0, PhantomData<TokenSymbol>) } }");
    // Order within the pair counts: swapping base and quote gives a different field.
    EXPECT_NE(a, parsed(p, "market_spot:{pair=\"WETH/USDC\"}"));
}

TEST(AgentVariableParser, References) {
    AgentVariableParser::Variables vars;
    // alice holds x and y, carol is known but holds nothing, and bob is absent; the last two fail
    // with the same kind of message.
    AgentVariableParser::VariableSet alice;
    alice.insert(SimpleIdentifier::create("x").value());
    alice.insert(SimpleIdentifier::create("y").value());
    vars.emplace(SimpleIdentifier::create("alice").value(), alice);
    vars.emplace(SimpleIdentifier::create("carol").value(), AgentVariableParser::VariableSet{});
    const AgentVariableParser p(vars);
    // The written-back text keeps only the variable name, dropping the agent and "variables". An
    // unknown agent and a known agent lacking the name both get the same "doesn't possess"
    // message.
    check_cases(p, {
                       {"alice.variables.y", "= y"},
                       {"bob.variables.y", "Agent bob doesn't possess variable y"},
                       {"alice.variables.z", "Agent alice doesn't possess variable z"},
                       {"carol.variables.x", "Agent carol doesn't possess variable x"},
                       {"alice.variables.y:{k2=1, k1=2}", "Unknown named parameter k1: 2"},
                       {"alice.variables.y:{1}", "Unknown positional parameter 0: 1"},
                       {"alice.all.y",
                        "Agent variable parser only supports three-part identifiers: <agent>.variables.<name>"},
                       {"variables.y",
                        "Agent variable parser only supports three-part identifiers: <agent>.variables.<name>"},
                       // two faults: an option and an unknown variable; options are checked first
                       {"bob.variables.z:{1}", "Unknown positional parameter 0: 1"},
                       // two faults: an option and a bad shape
                       {"a.b.c.d:{k=v}", "Unknown named parameter k: v"},
                       // two faults: a bad shape and an agent without the variable
                       {"bob.all.z", "Agent variable parser only supports three-part identifiers: <agent>.variables.<name>"},
                   });
    // A default parser has no agents, so every reference fails with the variable lookup message.
    EXPECT_EQ(outcome(AgentVariableParser{}, "alice.variables.x"), "Agent alice doesn't possess variable x");
}

TEST(AgentVariableParser, EqualNamesAreEqualFieldsWhateverTheAgent) {
    AgentVariableParser::Variables vars;
    for (const char* agent : {"alice", "bob"})
        vars[SimpleIdentifier::create(agent).value()].insert(SimpleIdentifier::create("v").value());
    const AgentVariableParser p(vars);
    const DynField a = parsed(p, "alice.variables.v");
    const DynField b = parsed(p, "bob.variables.v");
    // The field keeps only the variable name, as its debug text shows, so the agent enters neither
    // equality nor the hash.
    EXPECT_EQ(a, b);
    EXPECT_EQ(std::hash<DynField>{}(a), std::hash<DynField>{}(b));
    EXPECT_EQ(a->debug(), "AgentVariable(Identifier(ArcStr(\"v\")))");
}

TEST(AgentAnyProtocolFieldParser, References) {
    // Here USDC is position 0 and WETH is position 1, the reverse of the common parser test above.
    const AgentAnyProtocolFieldParser p(whitelist({"USDC", "WETH"}));
    // Token values are read bare or quoted and are written back quoted, as token="WETH". The four
    // unit fields take no options, and a symbol must match one of them exactly in case and
    // spelling.
    check_cases(p, {
                       {"alice.all.wallet_holdings:{token=WETH}", "= wallet_holdings:{token=\"WETH\"}"},
                       {"alice.all.wallet_holdings:{WETH}", "= wallet_holdings:{token=\"WETH\"}"},
                       {"wallet_holdings:{WETH, token=WETH}", "Duplicate parameter token: WETH and WETH at position 0"},
                       {"wallet_holdings", "Missing named positional parameter token(0)"},
                       {"wallet_holdings:{token=WETH, x=1}", "Unknown named parameter x: 1"},
                       {"wallet_holdings:{WETH, USDC}", "Unknown positional parameter 1: USDC"},
                       {"wallet_holdings:{DAI}", "Error in option token:: Symbol DAI is not allowed here"},
                       {"wallet_holdings:{token=\"A/B\"}", "Error in option token:: " + kSlashReport},
                       {"net_position", "= net_position"},
                       {"total_holding", "= total_holding"},
                       {"pnl", "= pnl"},
                       {"total_fees", "= total_fees"},
                       {"net_position:{1}", "Unknown positional parameter 0: 1"},
                       {"pnl:{b=1, a=2}", "Unknown named parameter a: 2"},
                       {"Pnl", "Unknown field Pnl"},
                       {"PNL", "Unknown field PNL"},
                       {"net_positions", "Unknown field net_positions"},
                       // two faults: the token is missing and an unknown option is given; missing wins
                       {"wallet_holdings:{x=1}", "Missing named positional parameter token(0)"},
                       // two faults: the token is looked up before extra options are looked at
                       {"wallet_holdings:{DAI, x=1}", "Error in option token:: Symbol DAI is not allowed here"},
                       // two faults: an unknown symbol with options
                       {"pnl_total:{x=1}", "Unknown field pnl_total"},
                   });
}

TEST(AgentAnyProtocolFieldParser, EmptyWhitelistStillParsesUnitFields) {
    // A default parser has an empty whitelist: the token field fails, while fields that take no
    // token still parse.
    const AgentAnyProtocolFieldParser p;
    EXPECT_EQ(outcome(p, "wallet_holdings:{WETH}"), "Error in option token:: Symbol WETH is not allowed here");
    EXPECT_EQ(outcome(p, "net_position"), "= net_position");
}

TEST(AgentAnyProtocolFieldParser, FieldEquality) {
    const AgentAnyProtocolFieldParser p(whitelist({"USDC", "WETH"}));
    EXPECT_NE(parsed(p, "wallet_holdings:{USDC}"), parsed(p, "wallet_holdings:{WETH}"));
    // The agent prefix does not enter the field, so a and b give equal fields.
    EXPECT_EQ(parsed(p, "a.all.net_position"), parsed(p, "b.all.net_position"));
    EXPECT_NE(parsed(p, "net_position"), parsed(p, "pnl"));
    // WETH is position 1 in this parser's whitelist.
    EXPECT_EQ(parsed(p, "wallet_holdings:{WETH}")->debug(),
              "WalletHoldings { token: WhitelistIndex(1, PhantomData<TokenSymbol>) }");
}

TEST(Fields, DifferentTypesAreNeverEqual) {
    // Both would be written "current_time"-like texts by their own parsers; types decide.
    const DynField global = DynField::make(GlobalField(GlobalField::Variant::CurrentTime));
    // This WalletHoldings field is made from its bare variant and holds no token.
    const DynField any = DynField::make(AgentAnyProtocolField(AgentAnyProtocolField::Variant::WalletHoldings));
    const DynField common = DynField::make(CommonField(TokenIdPair{}));
    EXPECT_NE(global, any);
    EXPECT_NE(any, common);
    EXPECT_NE(global, DynField::make(GlobalField(GlobalField::Variant::LastUpdate)));
    EXPECT_EQ(global, DynField::make(GlobalField(GlobalField::Variant::CurrentTime)));
    // Two empty DynFields are equal, and an empty one differs from one holding a field.
    EXPECT_EQ(DynField(), DynField());
    EXPECT_NE(DynField(), global);
}

TEST(Parsers, WritingAFieldOfAnotherTypeIsAnError) {
    // to_string on a field of a type the parser does not make fails instead of writing text; the
    // wording varies between parsers, so each one is pinned.
    const DynField global = DynField::make(GlobalField(GlobalField::Variant::CurrentTime));
    const DynField any = DynField::make(AgentAnyProtocolField(AgentAnyProtocolField::Variant::Pnl));
    const CommonFieldParser common;
    EXPECT_EQ(common.to_string(*global).error().to_string(), "Parser was switched during runtime");
    EXPECT_EQ(GlobalFieldParser{}.to_string(*any).error().to_string(), "Parser was switched during runtime");
    EXPECT_EQ(AgentAnyProtocolFieldParser{}.to_string(*global).error().to_string(),
              "Parser was switched during runtime");
    EXPECT_EQ(AgentVariableParser{}.to_string(*global).error().to_string(), "Parser has been changed during runtime");
    // The empty parser can write no field at all, so to_string fails here too.
    EXPECT_FALSE(EmptyFieldParser{}.to_string(*global));
}

TEST(Parsers, PositionsOutsideTheWhitelistAreRefusedWhenWriting) {
    // Fields restored from elsewhere may name positions this parser's whitelist lacks.
    const CommonFieldParser common(whitelist({"WETH"}));
    std::string out = "kept";
    // Position 0 is WETH, but 5 lies past the one-symbol whitelist, so the pair cannot be written.
    auto w = common.write(CommonField(TokenIdPair{{0}, {5}}), out);
    ASSERT_FALSE(w);
    EXPECT_EQ(w.error().to_string(), "Token position 5 lies outside the whitelist of CommonFieldParser");
    // A failed write leaves the output string as it was.
    EXPECT_EQ(out, "kept");
    // A default parser's whitelist is empty, so even position 0 lies outside it.
    const AgentAnyProtocolFieldParser any;
    EXPECT_EQ(any.to_string(AgentAnyProtocolField::wallet_holdings({0})).error().to_string(),
              "Token position 0 lies outside the whitelist of AgentAnyProtocolFieldParser");
}

TEST(Parsers, TypeIdentityAndCopies) {
    const CommonFieldParser p(whitelist({"WETH", "USDC"}));
    // clone returns the parser behind the FieldParser interface, and is<> and as<> recover the
    // concrete type.
    std::unique_ptr<FieldParser> copy = p.clone();
    ASSERT_TRUE(copy->is<CommonFieldParser>());
    EXPECT_FALSE(copy->is<AgentAnyProtocolFieldParser>());
    EXPECT_EQ(copy->as<CommonFieldParser>()->whitelist, p.whitelist);
    // Shared texts are shared, not duplicated.
    EXPECT_TRUE(copy->as<CommonFieldParser>()->whitelist.symbols()[0].arc().same_block(p.whitelist.symbols()[0].arc()));
    // debug lists the whitelist symbols in their order.
    EXPECT_EQ(p.debug(),
              "CommonFieldParser { whitelist: Whitelist([TokenSymbol(ArcStr(\"WETH\")), TokenSymbol(ArcStr(\"USDC\"))]) }");
    EXPECT_EQ(p.type_name(), "CommonFieldParser");
    // Fields report their own type name, separate from the parser's.
    EXPECT_EQ(CommonField(TokenIdPair{}).type_name(), "CommonField");
}

}  // namespace
