// The pool's two field parsers: every reference pinned with its written-back text or its error.
// Rows marked "two faults" fail in two ways at once and pin which check runs first.
#include <gtest/gtest.h>

#include <unordered_set>

#include "../fields/helpers.hpp"
#include "fields/builtin_parsers.hpp"
#include "uniswap_v3/fields/fields.hpp"

using namespace orv;
using namespace orv::univ3;
using orv::fields::testing::check_cases;
using orv::fields::testing::outcome;
using orv::fields::testing::parsed;
using orv::fields::testing::whitelist;

namespace {

using PV = FieldUniswapV3::Variant;
using AV = FieldAgentUniswapV3::Variant;

// USDC sits at whitelist index 0 and WETH at 1. The debug rows below rely on this, for example
// WETH giving WhitelistIndex(1).
const UniswapV3Parser kPool(whitelist({"USDC", "WETH"}));
// The agent parser gets the same whitelist, so the token indexes match the pool parser's.
const AgentUniswapV3Parser kAgent(whitelist({"USDC", "WETH"}));

// Each reference's text before the first dot names the protocol and is not written back. The
// expected text after "= " is the parser's own writing of the field.
TEST(UniswapV3Parser, References) {
    // A positional token is written back as the named form, and unquoted symbols are accepted. A
    // name given twice keeps its last value, but a positional value plus the same name is a
    // duplicate error naming both. The whitelist lookup is case-sensitive, and the pattern check
    // refuses an empty symbol or one with a slash. The "two faults" rows fix the order of the
    // checks: symbol, then required token, then token lookup, then unknown named options, then
    // extra positional values.
    check_cases(kPool,
                {
                    {"pool.dex_spot", "= dex_spot"},
                    {"pool.liquidity", "= liquidity"},
                    {"pool.total_volume_numeraire", "= total_volume_numeraire"},
                    {"pool.total_value_locked", "= total_value_locked"},
                    {"pool.current_tick", "= current_tick"},
                    {"pool.total_volume:{\"WETH\"}", "= total_volume:{token=\"WETH\"}"},
                    {"pool.total_holdings:{token=\"USDC\"}", "= total_holdings:{token=\"USDC\"}"},
                    {"pool.total_fees", "= total_fees"},
                    {"pool.total_fees:{WETH}", "= total_fees:{token=\"WETH\"}"},
                    // a named option given twice: only the last value is looked up
                    {"pool.total_volume:{token=\"DAI\", token=\"WETH\"}", "= total_volume:{token=\"WETH\"}"},
                    {"pool.dex_spot:{a=\"1\"}", "Unknown named parameter a: 1"},
                    {"pool.dex_spot:{x}", "Unknown positional parameter 0: x"},
                    {"pool.current_tick:{token=\"WETH\"}", "Unknown named parameter token: WETH"},
                    {"pool.total_volume", "Missing named positional parameter token(0)"},
                    {"pool.total_holdings:{}", "Missing named positional parameter token(0)"},
                    {"pool.total_volume:{\"A\", token=\"B\"}", "Duplicate parameter token: B and A at position 0"},
                    {"pool.total_fees:{\"USDC\", token=\"USDC\"}", "Duplicate parameter token: USDC and USDC at position 0"},
                    {"pool.total_holdings:{\"USDC\", \"C\"}", "Unknown positional parameter 1: C"},
                    {"pool.total_volume:{token=\"DAI\"}", "Error in option token:: Symbol DAI is not allowed here"},
                    {"pool.total_volume:{token=\"usdc\"}", "Error in option token:: Symbol usdc is not allowed here"},
                    {"pool.total_fees:{token=\"\"}", "Error in option token:: [0]: does not match pattern /^[^/]+$/\n"},
                    {"pool.total_fees:{token=\"A/B\"}", "Error in option token:: [0]: does not match pattern /^[^/]+$/\n"},
                    {"pool.total_fees:{b=\"1\", a=\"2\"}", "Unknown named parameter a: 2"},
                    {"pool.total_fees:{WETH, position=\"p\"}", "Unknown named parameter position: p"},
                    {"pool.Dex_spot", "Unknown field Dex_spot"},
                    {"pool.active_liquidity", "Unknown field active_liquidity"},
                    // two faults: the symbol is checked before the options
                    {"pool.spot:{a=1}", "Unknown field spot"},
                    // two faults: a missing token before an unknown option
                    {"pool.total_volume:{x=\"1\"}", "Missing named positional parameter token(0)"},
                    // two faults: the token's lookup before an extra positional value
                    {"pool.total_volume:{DAI, x}", "Error in option token:: Symbol DAI is not allowed here"},
                    // two faults: an extra named option before an extra positional value
                    {"pool.total_volume:{WETH, x, z=\"1\"}", "Unknown named parameter z: 1"},
                    {"pool.dex_spot:{x, z=\"1\"}", "Unknown named parameter z: 1"},
                });
}

// position is taken only by name. It is required by liquidity and the two bound prices, and
// optional for total_fees, active_liquidity, fees_collected and net_position. token is required by
// token_amount and optional for the fee symbols. The written text puts position before token.
// Pool-only symbols such as dex_spot are unknown here, and symbols stay case-sensitive.
TEST(AgentUniswapV3Parser, References) {
    check_cases(kAgent,
                {
                    {"a.pool.liquidity:{position=\"p1\"}", "= liquidity:{position=\"p1\"}"},
                    {"a.pool.liquidity", "Missing named parameter position"},
                    // a position is never taken from a positional value
                    {"a.pool.liquidity:{p1}", "Missing named parameter position"},
                    // two faults: the missing position is reported before anything left over
                    {"a.pool.liquidity:{x, y=\"1\"}", "Missing named parameter position"},
                    {"a.pool.upper_bound_price:{token=\"WETH\"}", "Missing named parameter position"},
                    {"a.pool.lower_bound_price:{position=\"\"}", "= lower_bound_price:{position=\"\"}"},
                    {"a.pool.total_fees", "= total_fees"},
                    {"a.pool.total_fees:{position=\"p1\"}", "= total_fees:{position=\"p1\"}"},
                    {"a.pool.active_liquidity:{position=\"a\", position=\"b\"}", "= active_liquidity:{position=\"b\"}"},
                    {"a.pool.token_amount", "Missing named positional parameter token(0)"},
                    // two faults: the token is taken before the position
                    {"a.pool.token_amount:{position=\"p\"}", "Missing named positional parameter token(0)"},
                    {"a.pool.token_amount:{WETH, position=\"p1\"}", "= token_amount:{position=\"p1\", token=\"WETH\"}"},
                    {"a.pool.token_amount:{token=\"USDC\"}", "= token_amount:{token=\"USDC\"}"},
                    {"a.pool.token_amount:{token=\"DAI\"}", "Error in option token:: Symbol DAI is not allowed here"},
                    {"a.pool.token_amount:{WETH, x}", "Unknown positional parameter 1: x"},
                    {"a.pool.fees_collected", "= fees_collected"},
                    {"a.pool.fees_not_collected:{USDC}", "= fees_not_collected:{token=\"USDC\"}"},
                    {"a.pool.fees_collected:{WETH, token=\"USDC\"}", "Duplicate parameter token: USDC and WETH at position 0"},
                    {"a.pool.net_position:{x}", "Unknown positional parameter 0: x"},
                    {"a.pool.net_position:{token=\"WETH\"}", "Unknown named parameter token: WETH"},
                    {"a.pool.static_ptf_value:{position=\"p\", zz=\"1\", b=\"2\"}", "Unknown named parameter b: 2"},
                    {"a.pool.dex_spot", "Unknown field dex_spot"},
                    {"a.pool.Liquidity:{position=\"p\"}", "Unknown field Liquidity"},
                });
}

// An empty symbol is reported as an unknown field, with a trailing space in the text. The error
// also answers unknown_field() non-null, so it can be told apart from other parse failures without
// matching text.
TEST(UniswapV3Parsers, EmptySymbolIsUnknown) {
    const ComposedIdentifier none;
    // Both parsers are checked through the FieldParser base so the same call path is exercised.
    for (const FieldParser* p : {static_cast<const FieldParser*>(&kPool), static_cast<const FieldParser*>(&kAgent)}) {
        auto f = p->parse("", none);
        ASSERT_FALSE(f);
        EXPECT_EQ(f.error().to_string(), "Unknown field ");
        EXPECT_NE(f.error().unknown_field(), nullptr);
    }
}

// Every symbol with every option it takes reads back from its written text to an equal field.
TEST(UniswapV3Parsers, EverySymbolRoundTrips) {
    // Casting each index to the enum assumes the variants are numbered 0 to kVariants-1. The same
    // assumption makes the MessagePack index rows work.
    for (std::size_t i = 0; i < FieldUniswapV3::kVariants; ++i) {
        const auto v = static_cast<PV>(i);
        std::string ref = "pool." + std::string(FieldUniswapV3::symbol(v));
        // Only token-taking variants get a token, so the written text must equal the reference
        // minus "pool.". For example, "pool.total_volume:{token=\"WETH\"}" must write back as "=
        // total_volume:{token=\"WETH\"}".
        if (FieldUniswapV3::has_token(v)) ref += ":{token=\"WETH\"}";
        const DynField f = parsed(kPool, ref);
        ASSERT_TRUE(f.has_value()) << ref;
        EXPECT_EQ(f.as<FieldUniswapV3>()->variant, v);
        EXPECT_EQ(outcome(kPool, ref), "= " + ref.substr(5));
        // to_string omits the protocol name, so it is prefixed again before reparsing. The result
        // must equal the first parse.
        EXPECT_EQ(parsed(kPool, "pool." + kPool.to_string(*f).value()), f);
    }
    for (std::size_t i = 0; i < FieldAgentUniswapV3::kVariants; ++i) {
        const auto v = static_cast<AV>(i);
        // Every agent variant gets a position, and the label "p 1" checks that a space survives
        // the round trip.
        std::string ref = "a.pool." + std::string(FieldAgentUniswapV3::symbol(v)) + ":{position=\"p 1\"";
        // A token is added wherever the rule allows one, whether optional or required. It goes
        // after the position because the writer puts it there and the text is compared exactly.
        if (FieldAgentUniswapV3::token_rule(v) != FieldAgentUniswapV3::Rule::None) ref += ", token=\"USDC\"";
        ref += "}";
        const DynField f = parsed(kAgent, ref);
        ASSERT_TRUE(f.has_value()) << ref;
        EXPECT_EQ(f.as<FieldAgentUniswapV3>()->variant, v);
        // substr(7) drops "a.pool.", so the reference must already be in written form.
        EXPECT_EQ(outcome(kAgent, ref), "= " + ref.substr(7));
        EXPECT_EQ(parsed(kAgent, "a.pool." + kAgent.to_string(*f).value()), f);
    }
}

// The debug text shows how each member is stored: an optional token as Some/None, a required one
// bare, and a required position as a bare ArcStr rather than Some.
TEST(UniswapV3Parsers, ParsedFields) {
    struct Row {
        const FieldParser& parser;
        std::string reference;
        std::string debug;
    };
    const std::vector<Row> rows = {
        {kPool, "pool.total_volume:{WETH}", "TotalVolume { token: WhitelistIndex(1, PhantomData<TokenSymbol>) }"},
        {kPool, "pool.total_fees", "TotalFees { token: None }"},
        {kPool, "pool.total_fees:{USDC}", "TotalFees { token: Some(WhitelistIndex(0, PhantomData<TokenSymbol>)) }"},
        {kPool, "pool.dex_spot", "DexSpot"},
        {kAgent, "a.pool.liquidity:{position=\"p 2\"}", "Liquidity { position: ArcStr(\"p 2\") }"},
        {kAgent, "a.pool.net_position", "NetPosition { position: None }"},
        {kAgent, "a.pool.token_amount:{WETH}",
         "TokenAmount { token: WhitelistIndex(1, PhantomData<TokenSymbol>), position: None }"},
        {kAgent, "a.pool.fees_collected:{position=\"x\"}", "FeesCollected { token: None, position: Some(ArcStr(\"x\")) }"},
    };
    for (const auto& row : rows) {
        const DynField f = parsed(row.parser, row.reference);
        ASSERT_TRUE(f.has_value()) << row.reference;
        EXPECT_EQ(f->debug(), row.debug) << row.reference;
    }
    // A parser's debug text lists its whitelist symbols in index order.
    EXPECT_EQ(kPool.debug(),
              "UniswapV3Parser { whitelist: Whitelist([TokenSymbol(ArcStr(\"USDC\")), TokenSymbol(ArcStr(\"WETH\"))]) }");
    // A default-constructed agent parser has an empty whitelist.
    EXPECT_EQ(AgentUniswapV3Parser{}.debug(), "AgentUniswapV3Parser { whitelist: Whitelist([]) }");
}

// Hashes through the field's own dyn_hash with a WordHasher. This checks that path directly rather
// than std::hash of a DynField.
std::uint64_t hash_of(const Field& f) {
    fields::WordHasher h;
    f.dyn_hash(h);
    return h.finish();
}

// Fields are equal by variant and members (indexes, not symbols; labels by text), whichever
// parser made them, and equal fields hash alike.
TEST(UniswapV3Parsers, EqualityAndHashing) {
    // The order here is WETH 0, USDC 1, DAI 2. So USDC read by kPool and WETH read by this parser
    // both give index 0.
    const UniswapV3Parser other(whitelist({"WETH", "USDC", "DAI"}));
    struct Row {
        DynField a;
        DynField b;
        bool equal;
    };
    // Fields compare by variant and members. The same index under other symbols is equal, but an
    // empty position label is not an absent one. A GlobalField against a pool field checks
    // comparison across types.
    const std::vector<Row> rows = {
        {parsed(kPool, "p.total_fees"), parsed(kPool, "p.total_fees:{USDC}"), false},
        {parsed(kPool, "p.total_fees:{USDC}"), DynField::make(FieldUniswapV3(PV::TotalFees, WhitelistIndex{0})), true},
        // same index, other symbols: equal
        {parsed(kPool, "p.total_volume:{USDC}"), parsed(other, "p.total_volume:{WETH}"), true},
        {parsed(kPool, "p.total_volume:{USDC}"), parsed(kPool, "p.total_holdings:{USDC}"), false},
        {parsed(kPool, "p.liquidity"), parsed(kAgent, "a.p.liquidity:{position=\"p\"}"), false},
        {parsed(kAgent, "a.p.total_fees:{position=\"p1\"}"),
         DynField::make(FieldAgentUniswapV3(AV::TotalFees, std::nullopt, ArcStr(std::string("p1")))), true},
        {parsed(kAgent, "a.p.total_fees:{position=\"p1\"}"), parsed(kAgent, "a.p.net_position:{position=\"p1\"}"), false},
        {parsed(kAgent, "a.p.total_fees:{position=\"\"}"), parsed(kAgent, "a.p.total_fees"), false},
        {parsed(kAgent, "a.p.fees_collected:{WETH}"), parsed(kAgent, "a.p.fees_collected"), false},
        {parsed(kAgent, "a.p.token_amount:{WETH, position=\"q\"}"), parsed(kAgent, "a.p.token_amount:{WETH}"), false},
        {DynField::make(fields::GlobalField(fields::GlobalField::Variant::CurrentTime)), parsed(kPool, "p.dex_spot"), false},
    };
    // Both orders are compared, so equality has to hold in each direction across field types.
    for (const auto& row : rows) {
        EXPECT_EQ(row.a == row.b, row.equal) << row.a->debug() << " / " << row.b->debug();
        EXPECT_EQ(row.b == row.a, row.equal) << row.b->debug() << " / " << row.a->debug();
        if (row.equal) {
            // Hashes are compared only for equal pairs; unequal pairs may still collide.
            EXPECT_EQ(hash_of(*row.a), hash_of(*row.b)) << row.a->debug();
        }
    }
    // Distinct fields of the pool keep distinct hashes (no member is left out of the hash).
    std::unordered_set<std::uint64_t> hashes;
    // n counts the combinations hashed, so a collision shows up as fewer distinct hashes than n.
    std::size_t n = 0;
    for (std::size_t i = 0; i < FieldAgentUniswapV3::kVariants; ++i) {
        const auto v = static_cast<AV>(i);
        // Each variant is tried with no token or index 1, and with no position, an empty label or
        // "p".
        for (const auto& t : {std::optional<WhitelistIndex>(), std::optional<WhitelistIndex>(WhitelistIndex{1})})
            for (const auto& p : {std::optional<ArcStr>(), std::optional<ArcStr>(ArcStr("")), std::optional<ArcStr>(ArcStr("p"))}) {
                // Combinations the token and position rules forbid are skipped, so only fields a
                // parser could produce are hashed.
                if (FieldAgentUniswapV3::token_rule(v) == FieldAgentUniswapV3::Rule::Required && !t) continue;
                if (FieldAgentUniswapV3::token_rule(v) == FieldAgentUniswapV3::Rule::None && t) continue;
                if (FieldAgentUniswapV3::position_rule(v) == FieldAgentUniswapV3::Rule::Required && !p) continue;
                hashes.insert(hash_of(FieldAgentUniswapV3(v, t, p)));
                ++n;
            }
    }
    // Equal counts mean the variant, token and position each reach the hash. Dropping any of them
    // would merge two of these fields.
    EXPECT_EQ(hashes.size(), n);
}

// A parser writes only the fields it makes, and only positions inside its whitelist: anything
// else is an error value, never a stop.
TEST(UniswapV3Parsers, WritingFieldsTheyCannotWrite) {
    struct Row {
        const FieldParser& parser;
        DynField field;
        std::string error;
    };
    const std::vector<Row> rows = {
        {kPool, DynField::make(FieldAgentUniswapV3(AV::NetPosition)), "Parser was switched during runtime"},
        {kAgent, DynField::make(FieldUniswapV3(PV::DexSpot)), "Parser was switched during runtime"},
        {kPool, DynField::make(FieldUniswapV3(PV::TotalVolume, WhitelistIndex{2})),
         "Token position 2 lies outside the whitelist of UniswapV3Parser"},
        {kAgent, DynField::make(FieldAgentUniswapV3(AV::FeesCollected, WhitelistIndex{9}, ArcStr("p"))),
         "Token position 9 lies outside the whitelist of AgentUniswapV3Parser"},
        // a label restored from a stored document that metric text cannot carry
        {kAgent, DynField::make(FieldAgentUniswapV3(AV::Liquidity, std::nullopt, ArcStr("a\"b"))),
         "Option position cannot be written as metric text: its value a\"b holds a double quote"},
    };
    for (const auto& row : rows) {
        // The output is filled in first, so any partial text written before the error would show.
        std::string out = "kept";
        // Writing a field of the other parser's type is refused, and so is a token index past the
        // end of the whitelist (index 2 with two symbols). A label holding a double quote is
        // refused too, since metric text cannot carry it.
        auto w = row.parser.write(*row.field, out);
        ASSERT_FALSE(w) << row.error;
        EXPECT_EQ(w.error().to_string(), row.error);
        EXPECT_EQ(w.error().kind(), FieldError::Kind::Write);
        EXPECT_EQ(out, "kept");
    }
}

// A key is a pool field alone, or an agent name plus an agent field. Names and labels compare by
// text, however the ArcStr was built.
TEST(UniswapV3FieldKey, Equality) {
    const FieldAgentUniswapV3 fees(AV::TotalFees, std::nullopt, ArcStr("p1"));
    const UniswapV3FieldKey alice(ArcStr("alice"), fees);
    // Built from a std::string instead of a literal, so equality and hashing must go by content.
    const UniswapV3FieldKey alice_again(ArcStr(std::string("alice")), FieldAgentUniswapV3(AV::TotalFees, std::nullopt, ArcStr("p1")));
    const UniswapV3FieldKey bob(ArcStr("bob"), fees);
    // The pool key without a token must differ from the one with a token, just as the fields do.
    const UniswapV3FieldKey pool{FieldUniswapV3(PV::TotalFees)};
    const UniswapV3FieldKey pool_with_token(FieldUniswapV3(PV::TotalFees, WhitelistIndex{0}));
    EXPECT_EQ(alice, alice_again);
    EXPECT_EQ(std::hash<UniswapV3FieldKey>{}(alice), std::hash<UniswapV3FieldKey>{}(alice_again));
    EXPECT_NE(alice, bob);
    EXPECT_NE(pool, alice);
    EXPECT_NE(pool, pool_with_token);
    EXPECT_EQ(pool, UniswapV3FieldKey(FieldUniswapV3(PV::TotalFees)));
    // A pool key and an agent key never meet, even with an empty agent name.
    EXPECT_NE(UniswapV3FieldKey(FieldUniswapV3(PV::Liquidity)),
              UniswapV3FieldKey(ArcStr(), FieldAgentUniswapV3(AV::Liquidity, std::nullopt, ArcStr())));
    // All four keys are distinct, so the set keeps four entries. The rebuilt alice key finds the
    // same entry.
    std::unordered_set<UniswapV3FieldKey> cache{alice, bob, pool, pool_with_token};
    EXPECT_EQ(cache.count(alice_again), 1u);
    EXPECT_EQ(cache.size(), 4u);
    // The debug text wraps agent keys as Agent(name, field) and pool keys as Protocol(field).
    EXPECT_EQ(alice.debug(), "Agent(ArcStr(\"alice\"), TotalFees { position: Some(ArcStr(\"p1\")) })");
    EXPECT_EQ(pool.debug(), "Protocol(TotalFees { token: None })");
}

// The view gives a pool view only for a ProtocolField holding a FieldUniswapV3, and an agent view
// only for an AgentProtocolField holding a FieldAgentUniswapV3. Anything else gives
// std::monostate.
TEST(UniswapV3FieldView, TellsThePoolsFieldsApart) {
    const IdentifierOrAddr protocol(SimpleIdentifier::create("pool").value());
    const SimpleIdentifier agent = SimpleIdentifier::create("alice").value();
    const DynField pool_field = DynField::make(FieldUniswapV3(PV::CurrentTick));
    const DynField agent_field = DynField::make(FieldAgentUniswapV3(AV::NetPosition));

    // The view keeps the protocol identifier, and the test checks it by dereferencing.
    const fields::SimulationField resolved_pool = fields::ProtocolField{pool_field, protocol};
    const auto p = uniswap_v3_field_view(resolved_pool);
    ASSERT_TRUE(std::holds_alternative<UniswapV3ProtocolFieldView>(p));
    EXPECT_EQ(std::get<UniswapV3ProtocolFieldView>(p).field->variant, PV::CurrentTick);
    EXPECT_EQ(*std::get<UniswapV3ProtocolFieldView>(p).protocol, protocol);

    // The agent view exposes the agent's identifier next to the field.
    const fields::SimulationField resolved = fields::AgentProtocolField{agent_field, protocol, agent};
    const auto a = uniswap_v3_field_view(resolved);
    ASSERT_TRUE(std::holds_alternative<UniswapV3AgentFieldView>(a));
    EXPECT_EQ(std::get<UniswapV3AgentFieldView>(a).field->variant, AV::NetPosition);
    EXPECT_EQ(*std::get<UniswapV3AgentFieldView>(a).agent, agent);

    // Not the pool's: a base field, a field of another type, a pool field in the wrong slot.
    const std::vector<fields::SimulationField> others = {
        fields::BaseField{pool_field},
        fields::ProtocolField{DynField::make(fields::CommonField(fields::TokenIdPair{})), protocol},
        fields::AgentProtocolField{pool_field, protocol, agent},
        fields::ProtocolField{agent_field, protocol},
    };
    // Each case fails on a different check: the slot kind, the field type, or a field type that
    // does not match its slot.
    for (const auto& f : others) EXPECT_TRUE(std::holds_alternative<std::monostate>(uniswap_v3_field_view(f))) << f.debug();
}

}  // namespace
