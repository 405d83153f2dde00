// The Uniswap v3 protocol section, read from its parsed JSON value as the factory does: the
// section records, the pool entries with their settings beside `pool_name`, the transaction
// generation parameters and their distributions.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "config/uniswap_v3.hpp"
#include "serde/codec.hpp"
#include "serde/content.hpp"

namespace orv::config {
namespace {

// A parse failure is recorded but not fatal: a null Value is returned so the case still runs and
// fails on its expected error text.
serde::Value parse(const std::string& text) {
    auto v = serde::from_json<serde::Value>(text);
    EXPECT_TRUE(v.has_value()) << text;
    return v ? std::move(*v) : serde::Value();
}

// An empty string means the read succeeded, so "" in a case table marks input that must be
// accepted.
template <class T>
std::string outcome(const serde::Res<T>& r) {
    return r ? std::string() : r.error().to_string();
}

using Cases = std::vector<std::pair<std::string, std::string>>;

// Each case pairs JSON text with the expected outcome; the text is printed with a failure.
void run_protocol(const Cases& cases) {
    for (const auto& [text, error] : cases) EXPECT_EQ(outcome(read_uniswap_v3_protocol(parse(text))), error) << text;
}

// Lower case, so it can be compared with to_lower_hex directly.
const std::string kAddr = "0x88e6a0c2ddd26feeb64f039a2c41296fcb3f5640";

TEST(UniswapV3Section, ProtocolAndInitialState) {
    // The prefix leaves two objects open; each case adds its historical_state value and the
    // closing braces.
    const std::string hist = R"({"initial_state": {"historical_state": )";
    // The protocol reads from an object or a positional array; [{}] is enough because the second
    // element may be left out. Unknown keys are refused at the protocol and initial_state levels,
    // but the historical_state object and its pool entries accept keys they do not know, such as
    // "other" and "third".
    run_protocol({
        {R"({"initial_state": {}})", ""},
        {R"({"initial_state": {}, "random_generation_params": null})", ""},
        {R"([{}])", ""},
        {R"([[], {"pools": []}])", ""},
        {"[]", "invalid length 0, expected struct UniswapV3Protocol with 2 elements"},
        {"[{}, null, 3]", "invalid length 3, expected fewer elements in array"},
        {"1", "invalid type: integer `1`, expected struct UniswapV3Protocol"},
        {R"({"initial_state": {}, "x": 1})", "unknown field `x`, expected `initial_state` or `random_generation_params`"},
        {R"({"x": 1})", "unknown field `x`, expected `initial_state` or `random_generation_params`"},
        {"{}", "missing field `initial_state`"},
        {R"({"initial_state": null})", "invalid type: null, expected struct Uniswapv3InitialState"},
        {R"({"initial_state": [null, null, 1]})", "invalid length 3, expected fewer elements in array"},
        {R"({"initial_state": {"extra": 1}})", "unknown field `extra`, expected `custom_state` or `historical_state`"},
        {hist + "{}}}", ""},
        {hist + R"({"pools": [], "other": 1}}})", ""},
        {hist + R"({"pools": null}}})", "invalid type: null, expected a sequence"},
        {hist + R"([[], []]}})", "invalid length 2, expected fewer elements in array"},
        {hist + R"({"pools": [{"pool_name": "p", "address": ")" + kAddr + R"(", "third": [1]}]}}})", ""},
        {hist + R"({"pools": [{"pool_name": "p"}]}}})", "missing field `address`"},
        {hist + R"({"pools": [{"other": 1}]}}})", "missing field `pool_name`"},
        {hist + R"({"pools": [{"pool_name": 1, "address": ")" + kAddr + R"("}]}}})",
         "invalid type: integer `1`, expected a string"},
        {hist + R"({"pools": [{"pool_name": "0x12", "address": ")" + kAddr + R"("}]}}})",
         IdentifierOrAddr::from_str("0x12").error().to_string()},
        {hist + R"({"pools": [["p", ")" + kAddr + R"("]]}}})", "invalid type: sequence, expected struct Pool"},
        {hist + R"({"pools": [{"pool_name": "p", "address": "0x1"}]}}})", [] {
             // The expected message is the historical state's own error for the bad address,
             // without the wrapping; "?" appears only if that direct read succeeds, and then the
             // case fails.
             auto r = serde::from_json<UniswapV3HistoricalState>(R"({"address": "0x1"})");
             return r ? std::string("?") : r.error().message;
         }()},
    });

    // read_historical_pools reads the pool list alone, without the protocol and initial_state
    // wrappers.
    auto hp = read_historical_pools(parse(R"({"pools": [{"pool_name": "p", "address": ")" + kAddr + R"("}]})"));
    ASSERT_TRUE(hp.has_value()) << hp.error().to_string();
    ASSERT_EQ(hp->pools.size(), 1u);
    EXPECT_EQ(hp->pools[0].pool_name.as_str(), "p");
    EXPECT_EQ(hp->pools[0].data.address.to_lower_hex(), kAddr);
    // An empty array is accepted as the list section.
    EXPECT_EQ(outcome(read_historical_pools(parse("[]"))), "");
    EXPECT_EQ(outcome(read_historical_pools(parse("3"))), "invalid type: integer `3`, expected struct Pools");
    // The backtest section is the pool list alone: a misspelt key is refused, not read as no pools.
    EXPECT_EQ(outcome(read_historical_pools(parse(R"({"pool": [{"pool_name": "p", "address": ")" + kAddr + R"("}]})"))),
              "unknown field `pool`, expected `pools`");
    EXPECT_EQ(outcome(read_historical_pools(parse(R"({"initial_state": {}})"))),
              "unknown field `initial_state`, expected `pools`");
}

// Pool settings sit beside pool_name; initial_balance may be an object or a two-element array, its
// amount a number or a string such as "1e3", and its unit a name or a single-key map.
TEST(UniswapV3Section, CustomStatePools) {
    auto custom = [](const std::string& pool) {
        return R"({"initial_state": {"custom_state": {"pools": [)" + pool + "]}}}";
    };
    // The shared fields are left without initial_balance, so each case adds its own.
    const std::string base = R"("pool_name": "univ3", "symbol_token0": "WETH", "symbol_token1": "USDC", "fee_tier": 0.003)";
    run_protocol({
        {custom("{" + base + R"(, "initial_balance": {"amount": 1000, "unit": "token0"}, "note": 1})"), ""},
        {custom("{" + base + R"(, "initial_balance": {"amount": "1e3", "unit": {"token1": null}, "x": 1}})"), ""},
        {custom("{" + base + R"(, "initial_balance": [1, "token1"]})"), ""},
        {custom("{" + base + "}"), "missing field `initial_balance`"},
        {custom(R"({"pool_name": "p", "symbol_token0": "WETH"})"), "missing field `symbol_token1`"},
        {custom("{" + base + R"(, "initial_balance": {"amount": 1}})"), "missing field `unit`"},
        {custom("{" + base + R"(, "initial_balance": {"amount": 1, "unit": "token2"}})"),
         "unknown variant `token2`, expected `token0` or `token1`"},
        {custom("{" + base + R"(, "initial_balance": {"amount": 1, "unit": 1}})"),
         "invalid type: integer `1`, expected string or map"},
        {custom(R"({"pool_name": "p", "symbol_token0": "W/E", "symbol_token1": "U", "fee_tier": 1,
                    "initial_balance": [1, "token0"]})"),
         TokenSymbol::create(std::string_view("W/E")).error().to_string()},
    });

    // Read back one accepted pool to check values, not just success.
    auto p = read_uniswap_v3_protocol(parse(custom("{" + base + R"(, "initial_balance": {"amount": 1000, "unit": "token1"}})")));
    ASSERT_TRUE(p.has_value()) << p.error().to_string();
    ASSERT_TRUE(p->initial_state.custom_state);
    const auto& pool = p->initial_state.custom_state->pools.at(0);
    EXPECT_EQ(pool.pool_name.as_str(), "univ3");
    EXPECT_EQ(pool.data.symbol_token1.as_str(), "USDC");
    // The fee tier keeps its decimal text, "0.003".
    EXPECT_EQ(pool.data.fee_tier.value.to_string(), "0.003");
    EXPECT_EQ(pool.data.initial_balance.unit, BalanceUnit::Token1);
    // Only custom_state was given, so the other optional parts stay empty.
    EXPECT_FALSE(p->initial_state.historical_state);
    EXPECT_FALSE(p->random_generation_params);
}

// A generation pool: every key beside `pool_name` is an action, its value the parameters.
std::string generation(const std::string& actions) {
    // An empty action list leaves a pool with pool_name alone and no trailing comma.
    return R"({"initial_state": {}, "random_generation_params": {"pools": [{"pool_name": "p")" +
           (actions.empty() ? "" : ", " + actions) + "}]}}";
}
// Wraps a frequency in a "swap" action with no other keys.
std::string with_frequency(const std::string& frequency) { return generation(R"("swap": {"frequency": )" + frequency + "}"); }
// A fixed valid frequency keeps each case's outcome down to the value distribution under "amount".
std::string with_value(const std::string& value) {
    return generation(R"("swap": {"frequency": {"poisson": [1]}, "values": {"amount": )" + value + "}}");
}

// The members' keys as a buffered section gives them: text, bytes or a member's position select
// a member; anything else is refused, never skipped. Each case puts the value of the member it
// should select under the key, beside the other members under their names, so that a key that
// selects the wrong member shows as a failure too.
TEST(UniswapV3Section, GenerationParamKeys) {
    using serde::Content;
    // Builds the buffered form of {"poisson": [1]}: a map's items alternate key and value.
    const auto frequency = [] {
        Content seq = Content::of(Content::Kind::Seq);
        seq.items = {Content::u64(1)};
        Content c = Content::of(Content::Kind::Map);
        c.items = {Content::str("poisson"), seq};
        return c;
    };
    // Kept in field order, so integer keys 0, 1 and 2 select these members.
    const std::vector<std::pair<std::string, Content>> members = {
        {"tick_spacing", Content::u64(60)}, {"frequency", frequency()}, {"values", Content::of(Content::Kind::Map)}};
    // Writes the record with the member at slot keyed by the test key. Success also needs
    // tick_spacing 60 and empty values, so a key selecting the wrong member gives "misread" or a
    // type error; e.g. u64(0) at slot 0 picks tick_spacing, which gets 60.
    const auto read = [&](Content key, std::size_t slot) {
        Content record = Content::of(Content::Kind::Map);
        for (std::size_t i = 0; i < members.size(); ++i) {
            record.items.push_back(i == slot ? key : Content::str(members[i].first));
            record.items.push_back(members[i].second);
        }
        TransactionGenerationParams out;
        // The Generic flavor decides how found values are named in the error messages compared
        // below.
        serde::ContentReader reader(record, serde::Flavor::Generic);
        serde::Status st = serde::read_value(reader, out);
        // A refused key gives the error's text, the form the cases hold.
        if (!st) return st.error().to_string();
        return out.tick_spacing == std::optional<std::uint64_t>(60) && out.values.empty() ? std::string()
                                                                                            : std::string("misread");
    };
    // A one-element sequence, refused as a key like any other non-identifier.
    Content seq_key = Content::of(Content::Kind::Seq);
    seq_key.items = {Content::u64(0)};
    const std::string one_of = "expected one of `tick_spacing`, `frequency`, `values`";
    // Byte keys are read as text; the byte \xff is not valid UTF-8 and appears replaced in the
    // message. Index 3 is past the three fields, and -1 is refused as a type, not read as an
    // index.
    const std::vector<std::tuple<Content, std::size_t, std::string>> cases = {
        {Content::str("tick_spacing"), 0, ""},
        {Content::str("frequency"), 1, ""},
        {Content::str("values"), 2, ""},
        {Content::bytes("frequency"), 1, ""},
        {Content::bytes("values"), 2, ""},
        {Content::u64(0), 0, ""},
        {Content::u64(2), 2, ""},
        {Content::str("Frequency"), 1, "unknown field `Frequency`, " + one_of},
        {Content::bytes("freq\xff" "ency"), 1, "unknown field `freq\xef\xbf\xbd" "ency`, " + one_of},
        {Content::u64(3), 1, "invalid value: integer `3`, expected field index 0 <= i < 3"},
        {Content::boolean(true), 1, "invalid type: boolean `true`, expected field identifier"},
        {Content::i64(-1), 1, "invalid type: integer `-1`, expected field identifier"},
        {Content::f64(1.0), 1, "invalid type: floating point `1.0`, expected field identifier"},
        {Content::unit(), 1, "invalid type: unit value, expected field identifier"},
        {seq_key, 1, "invalid type: sequence, expected field identifier"},
        {Content::of(Content::Kind::Map), 1, "invalid type: map, expected field identifier"},
    };
    // The key's description labels each failing case.
    for (const auto& [key, slot, error] : cases) EXPECT_EQ(read(key, slot), error) << serde::describe(serde::found_of(key), serde::Flavor::Generic);
}

TEST(UniswapV3Section, GenerationParams) {
    // Action names must be simple identifiers, and "swap-in" gets SimpleIdentifier::create's
    // error. A null tick_spacing reads as absent, while -1 is refused with a Decimal message.
    run_protocol({
        {generation(""), ""},
        {generation(R"("swap": {"frequency": {"poisson": [1]}, "tick_spacing": null})"), ""},
        {generation(R"("swap": {"frequency": {"poisson": [1]}, "x": 1})"),
         "unknown field `x`, expected one of `tick_spacing`, `frequency`, `values`"},
        {generation(R"("swap": {"tick_spacing": 60})"), "missing field `frequency`"},
        {generation(R"("swap": {"frequency": {"poisson": [1]}, "tick_spacing": -1})"),
         "invalid value: integer `-1`, expected a Decimal type representing a fixed-point number"},
        {generation(R"("swap-in": {"frequency": {"poisson": [1]}})"),
         SimpleIdentifier::create(std::string_view("swap-in")).error().to_string()},
        {generation(R"("swap": 1)"), "invalid type: integer `1`, expected struct TransactionGenerationParams"},
        {generation(R"("swap": {"frequency": {"poisson": [1]}, "values": []})"), "invalid type: sequence, expected a map"},
        {generation(R"("swap": {"frequency": {"poisson": [1]}, "values": {"a-b": "uniform"}})"),
         SimpleIdentifier::create(std::string_view("a-b")).error().to_string()},
    });

    // tick_spacing given as the string "60" reads as the integer 60; the values are written b
    // before a, yet read in key order.
    auto p = read_uniswap_v3_protocol(parse(generation(
        R"("swap": {"frequency": {"linear": {"nb_of_users_to_simulate": 10}}, "tick_spacing": "60",
                    "values": {"b": {"normal": {"mean": 1, "std": 2}}, "a": {"two_dim_discrete": {"weights": [1]}}}},
           "mint": {"frequency": {"poisson": [3]}})")));
    ASSERT_TRUE(p.has_value()) << p.error().to_string();
    const TransactionGeneration& gen = p->random_generation_params->pools.at(0).data;
    ASSERT_EQ(gen.entries.size(), 2u);
    EXPECT_EQ(gen.entries.begin()->first.as_str(), "mint");  // object members come in key order
    const TransactionGenerationParams& swap = std::next(gen.entries.begin())->second;
    EXPECT_EQ(swap.tick_spacing, std::optional<std::uint64_t>(60));
    // The linear frequency's count is kept as a Decimal inside its value.
    EXPECT_EQ(std::get<LinearDistribution>(swap.frequency).nb_of_users_to_simulate.value, Decimal::from_u64(10));
    ASSERT_EQ(swap.values.size(), 2u);
    EXPECT_EQ(swap.values.begin()->first.as_str(), "a");
    // Index 3 is two_dim_discrete, the fourth alternative in the order the unknown-variant message
    // lists.
    EXPECT_EQ(swap.values.begin()->second.index(), 3u);
    EXPECT_EQ(std::get<3>(swap.values.begin()->second).weights.size(), 1u);
}

TEST(UniswapV3Section, Distributions) {
    // A distribution is a map with exactly one variant key, names matched by case; the body is an
    // object or a positional array of exact length. A bare variant name is refused as a unit
    // variant, and discrete weights may mix numbers and strings.
    Cases cases = {
        {with_frequency(R"({"linear": {"nb_of_users_to_simulate": 10}})"), ""},
        {with_frequency(R"({"linear": [10]})"), ""},
        {with_frequency(R"({"linear": []})"), "invalid length 0, expected struct LinearDistribution with 1 element"},
        {with_frequency(R"({"linear": [1, 2]})"), "invalid length 2, expected 1 element in sequence"},
        {with_frequency(R"("poisson")"), "invalid type: unit variant, expected newtype variant"},
        {with_frequency(R"({"Poisson": [1]})"), "unknown variant `Poisson`, expected `poisson` or `linear`"},
        {with_frequency(R"({"poisson": [1], "linear": [1]})"), "invalid value: map, expected map with a single key"},
        {with_frequency(R"({})"), "invalid value: map, expected map with a single key"},
        {with_frequency("5"), "invalid type: integer `5`, expected string or map"},
        {with_frequency(R"({"poisson": {"nb_of_users_to_simulate": 1, "x": 1}})"),
         "unknown field `x`, expected `nb_of_users_to_simulate`"},
        {with_frequency(R"({"poisson": {}})"), "missing field `nb_of_users_to_simulate`"},
        {with_frequency(R"({"poisson": 1})"), "invalid type: integer `1`, expected struct PoissonDistribution"},
        {with_value(R"({"uniform": {"min": 1, "max": 2}})"), ""},
        {with_value(R"({"uniform": {"min": 1, "max": 2, "x": 3}})"), "unknown field `x`, expected `min` or `max`"},
        {with_value(R"({"uniform": [1]})"), "invalid length 1, expected struct UniformDistribution with 2 elements"},
        {with_value(R"({"uniform": [1, 2, 3]})"), "invalid length 3, expected 2 elements in sequence"},
        {with_value(R"({"normal": {"mean": 1}})"), "missing field `std`"},
        {with_value(R"({"discrete": {"weights": [0.5, "0.5"], "x": 1}})"), ""},
        {with_value(R"({"discrete": {"weights": 1}})"), "invalid type: integer `1`, expected a sequence"},
        {with_value(R"({"discrete": {"weights": [-1]}})"), ""},  // a rule of the check, not of reading
        {with_value(R"({"Uniform": {}})"),
         "unknown variant `Uniform`, expected one of `uniform`, `normal`, `discrete`, `two_dim_discrete`"},
        {with_value(R"("uniform")"), "invalid type: unit variant, expected newtype variant"},
        {with_value("1.5"), "invalid type: floating point `1.5`, expected string or map"},
    };
    // Built as a named vector but run through the same path as the inline tables.
    run_protocol(cases);
}

}  // namespace
}  // namespace orv::config
