// The simulator registry: resolution by component count, writing back, additions, copies, the
// common whitelist, and the round trip of metric text over a generated set of references.
#include <gtest/gtest.h>

#include <random>

#include "fields/builtin_parsers.hpp"
#include "fields/config_parser.hpp"
#include "helpers.hpp"

using namespace orv;
using namespace orv::fields;
using namespace orv::fields::testing;

namespace {

// The registered spelling mixes upper and lower case, so the tests can tell it apart from the
// all-lowercase spelling that Resolution and Additions use for the same address.
const std::string kPoolAddr = "0xAbCdEf0123456789aBcDeF0123456789AbCdEf01";

// Calls value() without a check, so it may only be given names that are valid identifiers; every
// caller passes a fixed literal.
SimpleIdentifier id(std::string_view s) { return SimpleIdentifier::create(s).value(); }

// With tokens: a whitelist component; without: no component (tokens stay symbols).
std::unique_ptr<ConfigFieldParser> pool_parser(std::vector<std::string> tokens) {
    using T = ConfigFieldParameterType;
    // The declarations are stored in this order, and a ConfigField names its field by that
    // position: liquidity is 0, total_volume 1 and position 2, as the debug form in ResolvedFields
    // shows with index 1. Each option is given as its type, its name and whether it may be given
    // without a name.
    std::vector<ConfigFieldParser::FieldDecl> decls = {
        {id("liquidity"), {}},
        {id("total_volume"), {{T::Token, id("token"), true}, {T::OptionalString, id("note"), false}}},
        {id("position"),
         {{T::OptionalTokenPair, id("pair"), true}, {T::OptionalIdentifierOrAddress, id("owner"), true},
          {T::OptionalAddress, id("at"), false}}},
    };
    std::vector<ConfigFieldComponent> components;
    // With no component, the parser has no whitelist to map token options to positions.
    // MetricTextRoundTrip uses this for the agent parser of the address protocol, where tokens
    // stay symbols.
    if (!tokens.empty()) components.push_back(ConfigFieldComponent{whitelist(std::move(tokens))});
    return std::make_unique<ConfigFieldParser>(std::move(components), std::move(decls));
}

// EXPECT_TRUE is used here instead of ASSERT_TRUE because the gtest ASSERT macros can only be used
// in functions that return void. The common whitelist is set on the default entries before any
// protocol or agent is added.
SimulatorRegistry registry() {
    SimulatorRegistry r = SimulatorRegistry::with_defaults();
    // The common parsers get positions WETH 0, USDC 1 and DAI 2. Any pair of these resolves under
    // common, in either order, while BTC is refused.
    EXPECT_TRUE(set_common_whitelist(r, std::vector<std::string>{"WETH", "USDC", "DAI"}));
    // Each protocol takes a parser for protocol-level fields, then one for fields under an agent,
    // in the order that RegistryJson writes as "protocol" and "agent".
    EXPECT_TRUE(r.add_protocol("pool_a", pool_parser({"WETH", "USDC"}), pool_parser({"WETH", "USDC"})));
    EXPECT_TRUE(r.add_protocol(kPoolAddr, pool_parser({"DAI", "USDC"}), pool_parser({"DAI", "USDC"})));
    EXPECT_TRUE(r.add_agent("alice"));
    return r;
}

TEST(SimulatorRegistry, Defaults) {
    // with_defaults gives exactly three entries, in the fixed order all, variables, common, and no
    // agents. The order matters because RegistryJson writes the parsers map in this order.
    const SimulatorRegistry r = SimulatorRegistry::with_defaults();
    EXPECT_TRUE(r.base_parser().is<GlobalFieldParser>());
    ASSERT_EQ(r.entries().size(), 3u);
    EXPECT_EQ(r.entries()[0].name.as_str(), "all");
    EXPECT_TRUE(r.entries()[0].parsers.protocol->is<EmptyFieldParser>());
    EXPECT_TRUE(r.entries()[0].parsers.agent->is<AgentAnyProtocolFieldParser>());
    EXPECT_EQ(r.entries()[1].name.as_str(), "variables");
    EXPECT_TRUE(r.entries()[1].parsers.agent->is<AgentVariableParser>());
    EXPECT_EQ(r.entries()[2].name.as_str(), "common");
    EXPECT_TRUE(r.entries()[2].parsers.protocol->is<CommonFieldParser>());
    EXPECT_TRUE(r.entries()[2].parsers.agent->is<EmptyFieldParser>());
    EXPECT_TRUE(r.agents().empty());
}

TEST(SimulatorRegistry, Resolution) {
    const SimulatorRegistry r = registry();
    std::string lower = kPoolAddr;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Each case pairs a reference with either its canonical text or its error text. Positional
    // options get their names, as in {"DAI/WETH"} becoming {pair="DAI/WETH"}. Errors from a parser
    // carry the "Error parsing field:" prefix, while unknown agents, unknown protocols and bad
    // shapes do not. A reference of four components such as a.b.c.d is an invalid identifier, and
    // its options are echoed in canonical spelling.
    const std::vector<Case> cases = {
        {"current_time", "current_time"},
        {"@last_update", "last_update"},
        {"nope", "Error parsing field: Unknown field nope"},
        {"common.market_spot:{pair=\"WETH/USDC\"}", "common.market_spot:{pair=\"WETH/USDC\"}"},
        {"common.market_spot:{\"DAI/WETH\"}", "common.market_spot:{pair=\"DAI/WETH\"}"},
        {"common.market_spot:{pair=\"WETH/BTC\"}", "Error parsing field: Error in option pair:"},
        {"pool_a.liquidity", "pool_a.liquidity"},
        {"pool_a.total_volume:{USDC, note=\"a b\"}", "pool_a.total_volume:{token=\"USDC\",note=\"a b\"}"},
        {"alice.pool_a.total_volume:{token=WETH}", "alice.pool_a.total_volume:{token=\"WETH\"}"},
        {"alice.all.net_position", "alice.all.net_position"},
        {"alice.all.wallet_holdings:{DAI}", "alice.all.wallet_holdings:{token=\"DAI\"}"},
        {"alice.variables.x", "Error parsing field: Agent alice doesn't possess variable x"},
        {"alice.common.market_spot:{pair=\"WETH/USDC\"}", "Error parsing field: Unknown field market_spot"},
        {"all.net_position", "Error parsing field: Unknown field net_position"},
        {"nope.liquidity", "Unknown protocol nope"},
        {"bob.pool_a.liquidity", "Unknown agent bob"},
        // the agent is checked before the protocol
        {"bob.nope.liquidity", "Unknown agent bob"},
        {"alice.nope.liquidity", "Unknown protocol nope"},
        {"a.b.c.d", "Invalid identifier a.b.c.d"},
        {"a.b.c.d:{x, k=\"v\"}", "Invalid identifier a.b.c.d:{\"x\", k=\"v\"}"},
        // an address key is found by any spelling and written with the registered one
        {lower + ".liquidity", kPoolAddr + ".liquidity"},
        {"alice." + lower + ".total_volume:{DAI}", "alice." + kPoolAddr + ".total_volume:{token=\"DAI\"}"},
    };
    // The reference is streamed on failure so that the failing case can be named.
    for (const auto& c : cases) EXPECT_EQ(resolved(r, c.reference), c.expected) << c.reference;
}

TEST(SimulatorRegistry, ResolutionErrorsCarryTheirCause) {
    const SimulatorRegistry r = registry();
    // This fails two levels down: the parse error wraps the option error, and that wraps the
    // symbol error. Each level is reached through cause().
    auto f = r.resolve(parse_id("common.market_spot:{pair=\"WETH/BTC\"}"));
    ASSERT_FALSE(f);
    EXPECT_EQ(f.error().kind(), RegistryError::Kind::ParseError);
    ASSERT_NE(f.error().cause(), nullptr);
    EXPECT_EQ(f.error().cause()->to_string(), "Error in option pair:");
    EXPECT_EQ(f.error().cause()->cause()->to_string(), "Symbol BTC is not allowed here");
    // An unknown protocol is reported directly and carries no cause.
    auto u = r.resolve(parse_id("nope.x"));
    EXPECT_EQ(u.error().cause(), nullptr);
    EXPECT_EQ(u.error().debug(), "UnknownProtocol(\"nope\")");
    // A first component that is neither an identifier nor an address (made outside the grammar).
    ComposedIdentifier bad;
    // "0x12" is neither a 40-digit address nor an identifier, because it starts with a digit. It
    // is still reported as an unknown protocol, not as an invalid name.
    bad.components = {"0x12", "liquidity"};
    EXPECT_EQ(r.resolve(bad).error().to_string(), "Unknown protocol 0x12");
    // With no components at all, the error text is the prefix followed by the empty identifier.
    EXPECT_EQ(r.resolve(ComposedIdentifier{}).error().to_string(), "Invalid identifier ");
}

TEST(SimulatorRegistry, ResolvedFields) {
    const SimulatorRegistry r = registry();
    // The positional and the named spelling must give equal fields with equal hashes. Without
    // that, the same metric could be held twice as a key in a hashed container.
    auto a = r.resolve(parse_id("alice.pool_a.total_volume:{WETH}"));
    auto b = r.resolve(parse_id("alice.pool_a.total_volume:{token=WETH}"));
    ASSERT_TRUE(a && b);
    EXPECT_EQ(*a, *b);
    EXPECT_EQ(std::hash<SimulationField>{}(*a), std::hash<SimulationField>{}(*b));
    EXPECT_EQ(a->kind(), SimulationField::Kind::AgentProtocolField);
    EXPECT_EQ(a->agent()->as_str(), "alice");
    EXPECT_EQ(a->protocol()->as_str(), "pool_a");
    // index 1 is total_volume. WhitelistIndex(0) is WETH, the first token of pool_a's whitelist,
    // and the missing note option is stored as None.
    EXPECT_EQ(a->debug(),
              "AgentProtocolField { field: DynField(ConfigField { index: 1, options: [TokenId(WhitelistIndex(0, "
              "PhantomData<TokenSymbol>)), None] }), protocol: Identifier(Identifier(ArcStr(\"pool_a\"))), agent: "
              "Identifier(ArcStr(\"alice\")) }");
    // The same field under another protocol or as a protocol-level field is another field.
    auto c = r.resolve(parse_id("pool_a.total_volume:{WETH}"));
    // The field is the same but the level differs: c is a protocol field with no agent, so it
    // compares unequal to a.
    EXPECT_NE(*a, *c);
    EXPECT_EQ(r.resolve(parse_id("current_time"))->debug(), "BaseField { field: DynField(CurrentTime) }");
}

TEST(SimulatorRegistry, WritingFieldsItCannotWrite) {
    const SimulatorRegistry r = registry();
    // Positions 0 and 1 lie inside the common whitelist of three tokens, so the rows below fail
    // for other reasons, unless they replace the pair.
    const DynField spot = DynField::make(CommonField(TokenIdPair{{0}, {1}}));
    struct Row {
        SimulationField field;
        std::string error;
    };
    // Each row fails for a different reason: an unregistered protocol; a field that the base
    // parser (a GlobalFieldParser) cannot write; position 9 or 3 beyond a three-token whitelist,
    // which holds positions 0 to 2; field index 5 beyond pool_a's three fields; and a BaseField
    // holding no field at all.
    const std::vector<Row> rows = {
        {ProtocolField{spot, IdentifierOrAddr(id("gone"))}, "Unknown protocol gone"},
        {BaseField{spot}, "Parser was switched during runtime"},
        {ProtocolField{DynField::make(CommonField(TokenIdPair{{0}, {9}})), IdentifierOrAddr(id("common"))},
         "Token position 9 lies outside the whitelist of CommonFieldParser"},
        {AgentProtocolField{DynField::make(AgentAnyProtocolField::wallet_holdings({3})), IdentifierOrAddr(id("all")),
                            id("alice")},
         "Token position 3 lies outside the whitelist of AgentAnyProtocolFieldParser"},
        {AgentProtocolField{DynField::make(ConfigField(5, {})), IdentifierOrAddr(id("pool_a")), id("alice")},
         "Field index 5 lies outside the fields of ConfigFieldParser"},
        {BaseField{}, "A metric field without field cannot be written"},
    };
    // ASSERT_FALSE stops this row before error() is read on a success.
    for (const auto& row : rows) {
        auto t = r.to_text(row.field);
        ASSERT_FALSE(t) << row.error;
        EXPECT_EQ(t.error().to_string(), row.error);
    }
}

TEST(SimulatorRegistry, Additions) {
    SimulatorRegistry r = registry();
    struct Row {
        std::string name;
        std::string error;
    };
    // Each row must fail. The lowercase address clashes with kPoolAddr, so addresses compare
    // without regard to case. "0x12" is checked as an address and fails on length, and "1abc"
    // fails the identifier pattern.
    const std::vector<Row> protocols = {
        {"pool_a", "Protocol already exists pool_a"},
        {"all", "Protocol already exists all"},
        {"0xabcdef0123456789abcdef0123456789abcdef01", "Protocol already exists 0xabcdef0123456789abcdef0123456789abcdef01"},
        {"0x12", "The address 0x12 should be a valid crypto address (^0x[0-9a-fA-F]{40}$)"},
        {"1abc", "[0]: does not match pattern /^[a-zA-Z_][a-zA-Z0-9_]*$/\n"},
    };
    for (const auto& row : protocols) {
        auto a = r.add_protocol(row.name, std::make_unique<EmptyFieldParser>(), std::make_unique<EmptyFieldParser>());
        ASSERT_FALSE(a) << row.name;
        EXPECT_EQ(a.error().to_string(), row.error);
    }
    // The count of 5 is the three defaults plus pool_a and kPoolAddr. No failed addition left an
    // entry behind.
    EXPECT_EQ(r.entries().size(), 5u);
    auto again = r.add_agent("alice");
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().to_string(), "Agent already exists alice");
    // already_exists() gives a non-null value only for this kind of error. The test asserts it so
    // that a caller can tell a duplicate apart from a bad name.
    ASSERT_NE(again.error().already_exists(), nullptr);
    EXPECT_EQ(r.add_agent("9lives").error().to_string(), "[0]: does not match pattern /^[a-zA-Z_][a-zA-Z0-9_]*$/\n");
    ASSERT_TRUE(r.add_agent("bob"));
    ASSERT_TRUE(r.add_agent("Aaron"));
    std::vector<std::string> names;
    for (const auto& a : r.agents()) names.push_back(a.to_string());
    // The agents were added as alice, bob, Aaron but are listed sorted, not in insertion order.
    EXPECT_EQ(names, (std::vector<std::string>{"Aaron", "alice", "bob"}));
    // "All" is accepted although "all" exists, so identifier names, unlike addresses, are compared
    // with case.
    EXPECT_TRUE(r.add_protocol("All", std::make_unique<EmptyFieldParser>(), std::make_unique<EmptyFieldParser>()));
}

TEST(SimulatorRegistry, CopiesOwnTheirParsers) {
    SimulatorRegistry original = registry();
    // The copy must own separate parsers: extending its whitelist with BTC must leave the
    // original's common parser unchanged.
    SimulatorRegistry copy = original;
    ASSERT_TRUE(set_common_whitelist(copy, std::vector<std::string>{"BTC"}));
    // The copy keeps WETH, USDC and DAI and adds BTC, so the pair BTC/DAI resolves only in the
    // copy.
    EXPECT_EQ(resolved(copy, "common.market_spot:{pair=\"BTC/DAI\"}"), "common.market_spot:{pair=\"BTC/DAI\"}");
    EXPECT_EQ(resolved(original, "common.market_spot:{pair=\"BTC/DAI\"}"), "Error parsing field: Error in option pair:");
    EXPECT_EQ(resolved(copy, "pool_a.liquidity"), "pool_a.liquidity");
}

TEST(SetCommonWhitelist, ExtendsBothParsers) {
    SimulatorRegistry r = SimulatorRegistry::with_defaults();
    ASSERT_TRUE(r.add_agent("alice"));
    // An empty list succeeds and leaves the whitelist empty.
    ASSERT_TRUE(set_common_whitelist(r, std::vector<std::string>{}));
    EXPECT_TRUE(find_parser<CommonFieldParser>(r)->whitelist.empty());
    // The repeated WETH is stored once, giving 2 entries. Both the common parser and the agent
    // parser of "all" receive them.
    ASSERT_TRUE(set_common_whitelist(r, std::vector<std::string>{"WETH", "USDC", "WETH"}));
    EXPECT_EQ(find_parser<CommonFieldParser>(r)->whitelist.size(), 2u);
    EXPECT_EQ(find_parser<AgentAnyProtocolFieldParser>(r)->whitelist.size(), 2u);
    EXPECT_EQ(resolved(r, "alice.all.wallet_holdings:{USDC}"), "alice.all.wallet_holdings:{token=\"USDC\"}");

    // A symbol holding a double quote makes the whole call fail. DAI, although valid and listed
    // first, is added to neither parser, so both sizes stay at 2.
    auto bad = set_common_whitelist(r, std::vector<std::string>{"DAI", "x\"y"});
    ASSERT_FALSE(bad);
    EXPECT_EQ(find_parser<AgentAnyProtocolFieldParser>(r)->whitelist.size(), 2u);
    EXPECT_EQ(find_parser<CommonFieldParser>(r)->whitelist.size(), 2u);

    // This registry has no default entries. The agent parser of "all" is looked up first, so its
    // absence is the first error reported.
    SimulatorRegistry none(std::make_unique<GlobalFieldParser>());
    EXPECT_EQ(set_common_whitelist(none, std::vector<std::string>{"A"}).error().to_string(),
              "AgentAnyProtocolFieldParser cannot be missing, big bug happened");
    ASSERT_TRUE(none.add_protocol("all", std::make_unique<EmptyFieldParser>(),
                                  std::make_unique<AgentAnyProtocolFieldParser>()));
    // Once "all" exists, the agent whitelist is extended before the common parser is found
    // missing, and that extension is not undone.
    EXPECT_EQ(set_common_whitelist(none, std::vector<std::string>{"A"}).error().to_string(),
              "CommonFieldParser cannot be missing, big bug happened");
    // The first extension stays applied.
    EXPECT_EQ(find_parser<AgentAnyProtocolFieldParser>(none)->whitelist.size(), 1u);
}

// Every metric that exists reads back from the text it is written as: generated whitelists
// (symbols with blanks, braces, commas, equals signs, non-ASCII letters) and references over every
// parser, option form and agent.
TEST(SimulatorRegistry, MetricTextRoundTrip) {
    // A fixed seed makes every run generate the same symbols and references, so a failure can be
    // repeated.
    std::mt19937 rng(20240611);
    // The alphabet mixes letters and digits with the characters that have a meaning in metric
    // text, so symbols collide with the syntax. It holds no slash, so a pair "a/b" can only be
    // split at its one slash.
    const std::string alphabet = "AZaz09_ {},=:.@-+\"\\$";
    // These add multi-byte UTF-8 letters and a tab to the symbols.
    const std::vector<std::string> extra = {"é", "€", "\t"};
    auto random_symbol = [&] {
        std::string s;
        // A symbol has 1 to 5 pieces. One piece in eight on average comes from extra, so the byte
        // length can be longer than the count.
        const int n = 1 + static_cast<int>(rng() % 5);
        for (int i = 0; i < n; ++i) {
            if (rng() % 8 == 0) s += extra[rng() % extra.size()];
            else s += alphabet[rng() % alphabet.size()];
        }
        return s;
    };

    for (int round = 0; round < 40; ++round) {
        std::vector<std::string> tokens;
        // The loop collects four distinct accepted symbols. Each candidate is checked against a
        // fresh Whitelist, so the expectation covers exactly that one symbol.
        while (tokens.size() < 4) {
            std::string s = random_symbol();
            if (std::find(tokens.begin(), tokens.end(), s) != tokens.end()) continue;
            // A symbol metric text cannot carry is refused on the way in.
            const bool quote = s.find('"') != std::string::npos;
            Whitelist probe;
            EXPECT_EQ(static_cast<bool>(probe.extend(std::vector<std::string>{s})), !quote) << s;
            if (!quote) tokens.push_back(s);
        }
        SimulatorRegistry r = SimulatorRegistry::with_defaults();
        ASSERT_TRUE(set_common_whitelist(r, tokens));
        ASSERT_TRUE(r.add_protocol("pool", pool_parser(tokens), pool_parser(tokens)));
        // The address protocol's agent parser has no whitelist. References under alice for that
        // protocol therefore keep tokens as symbols, while those under pool use positions.
        ASSERT_TRUE(r.add_protocol(kPoolAddr, pool_parser(tokens), pool_parser({})));
        ASSERT_TRUE(r.add_agent("alice"));

        // q adds quotes but escapes nothing. That is enough because every accepted symbol is free
        // of double quotes.
        auto q = [](const std::string& s) { return "\"" + s + "\""; };
        const std::string& a = tokens[rng() % 4];
        std::string b = tokens[rng() % 4];
        // If b equals a, the token after a is taken, wrapping around. For example, a at index 3
        // gives index (3+1)%4 = 0.
        if (b == a) b = tokens[(std::find(tokens.begin(), tokens.end(), a) - tokens.begin() + 1) % 4];
        const std::string pair = q(a + "/" + b);
        // The references reach every parser and option form. They include positional and named
        // pairs, an address given as an owner and as an "at" option, a bare identifier owner, and
        // position with none of its options, which works because all three of its options are
        // optional.
        const std::vector<std::string> refs = {
            "current_time",
            "last_update",
            "common.market_spot:{pair=" + pair + "}",
            "common.market_spot:{" + pair + "}",
            "alice.all.wallet_holdings:{" + q(a) + "}",
            "alice.all.net_position",
            "alice.all.total_fees",
            "pool.liquidity",
            "alice.pool.total_volume:{" + q(a) + ", note=" + q(b) + "}",
            "pool.total_volume:{token=" + q(b) + "}",
            "pool.position:{" + pair + ", owner=" + q(kPoolAddr) + ", at=" + q(kPoolAddr) + "}",
            "pool.position:{owner=bob}",
            "pool.position",
            "alice." + kPoolAddr + ".total_volume:{" + q(a) + "}",
            "alice." + kPoolAddr + ".position:{" + pair + "}",
        };
        // Each reference is resolved, written, resolved again and written again. The second
        // resolution must equal the first, and the second text must equal the first, so the
        // written text is a fixed point.
        for (const auto& ref : refs) {
            auto first = r.resolve(parse_id(ref));
            ASSERT_TRUE(first) << ref << ": " << first.error().to_string();
            auto text = r.to_text(*first);
            ASSERT_TRUE(text) << ref;
            auto again = r.resolve(parse_id(*text));
            ASSERT_TRUE(again) << *text;
            EXPECT_EQ(*again, *first) << ref << " -> " << *text;
            EXPECT_EQ(*r.to_text(*again), *text);
        }
    }
}

}  // namespace
