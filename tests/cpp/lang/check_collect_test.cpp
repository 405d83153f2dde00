// Checking and promoting identifiers, function checks, and collecting the fields a condition reads.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "../sim/log_capture.hpp"
#include "lang/check.hpp"
#include "lang/collect.hpp"
#include "lang_support.hpp"

namespace orv::lang {
namespace {

using testing::field_of;
using testing::sample_parameters;
using testing::sample_sealed;

// Returns an empty string on success, so valid conditions appear as "" in the expectations.
std::string check_error(std::string_view text, const SealedParameters& params) {
    auto r = parse_and_check_condition(text, params);
    return r ? std::string() : r.error().to_string();
}

TEST(Check, PromotesIdentifiers) {
    const SealedParameters params = sample_sealed();
    // Mixes a base field, an agent field and built-in calls: double with one argument, and pick
    // with a spot reference marked @.
    auto c = parse_and_check_condition("current_time > 0 AND alice.all.net_position < double(2) OR pick(1, @common.market_spot:{pair=\"ETH/USDC\"}) = 1",
                                       params);
    ASSERT_TRUE(c) << c.error().to_string();
    EXPECT_EQ(c->parameter_signature, params.signature());
    // The checked tree is inspected through its debug text: both identifiers must be promoted, and
    // no Unchecked node may remain.
    const std::string text = debug(c->tree);
    EXPECT_NE(text.find("Field(BaseField { field: DynField(CurrentTime) })"), std::string::npos) << text;
    EXPECT_NE(text.find("Field(AgentProtocolField { field: DynField(NetPosition), protocol: Identifier(Identifier(ArcStr(\"all\"))), "
                        "agent: Identifier(ArcStr(\"alice\")) })"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("Unchecked"), std::string::npos) << text;
}

TEST(Check, Faults) {
    const SealedParameters params = sample_sealed();
    struct Case {
        const char* text;
        const char* error;
    } cases[] = {
        {"5 <= foo.price", "Unknown protocol foo in 'foo.price' starting at position 5"},
        {"price > 0", "Error parsing field: Unknown field price in 'price' starting at position 0"},
        // The reference is written back with its options quoted.
        {"common.market_spot:{pair=XRP, \"x y\"} > 1",
         "Error parsing field: Duplicate parameter pair: XRP and x y at position 0 in "
         "'common.market_spot:{pair=\"XRP\", \"x y\"}' starting at position 0"},
        {"bob.all.net_position > 1", "Unknown agent bob in 'bob.all.net_position' starting at position 0"},
        // The first of two faults, left before right.
        {"a.b + c.d > 1", "Unknown protocol a in 'a.b' starting at position 0"},
        // A call's arguments are checked before its name.
        {"nope(a.b) > 1", "Unknown protocol a in 'a.b' starting at position 5"},
        {"min(1) > 0", "Undefined function min (with 1 arguments)"},
        {"pick(1, 2, 3) > 0", "Undefined function pick (with 3 arguments)"},
        {"Pick(1, 2) > 0", "Undefined function Pick (with 2 arguments)"},
        // An aggregation's metric is resolved before its function is looked up.
        {"nope of x.y between t and t > 0", "Unknown protocol x in 'x.y' starting at position 8"},
        {"nope of alice.all.pnl between t and t > 0", "Undefined metric function 'nope'"},
        {"x >", "error at 1:4: expected one of \"(\", composed identifier, expression, float, identifier"},
    };
    // Each case's error text is compared exactly, with the condition attached to the failure.
    for (const Case& c : cases) EXPECT_EQ(check_error(c.text, params), c.error) << c.text;
    // min with two arguments, sqrt and a mean over a day all check, so the min failure above comes
    // from its argument count.
    EXPECT_EQ(check_error("min(1, 2) > sqrt(4) AND mean of alice.all.pnl between t=t-days(1) and t > 0", params), "");
    // Syntax validation only parses, so unknown protocols and functions pass it.
    EXPECT_TRUE(validate_condition_syntax("unknown.thing > nope(1)"));
    EXPECT_EQ(validate_condition_syntax("x >").error().to_string(),
              "error at 1:4: expected one of \"(\", composed identifier, expression, float, identifier");
    // The reference's fault stays reachable as the cause.
    auto r = parse_and_check_condition("5 <= foo.price", params);
    ASSERT_FALSE(r);
    // The checking error wraps the underlying fault, whose own message lacks the position text.
    ASSERT_NE(r.error().cause(), nullptr);
    EXPECT_EQ(r.error().cause()->message(), "Unknown protocol foo");
}

// Local variables: a name in the local set without options; never aggregated.
TEST(Check, LocalVariables) {
    const SealedParameters params = sample_sealed();
    // The check state carries x as a local name.
    CheckState state{params, {"x"}};
    NumExpr plain = num_unchecked("x");
    // A bare x in the local set becomes a LocalName identifier.
    ASSERT_TRUE(check_and_promote(plain, state));
    EXPECT_EQ(plain, num_identifier(Identifier{LocalName{"x"}}));
    NumExpr with_option = num_unchecked("x", 0, {{OptionName::positional(), OptionValue{"1"}}});
    // With an option, x is no longer taken as a local and is looked up as a field, which fails.
    auto r = check_and_promote(with_option, state);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "Error parsing field: Unknown field x in 'x:{\"1\"}' starting at position 0");
    NumExpr aggregated = num_aggregation("mean", VecExpr{VecExpr::OfIdentifier{Identifier{RawIdentifier{"x", {}, 0}}}},
                                         Window{BoundExpr{BoundExpr::CurrentTime{}}, BoundExpr{BoundExpr::CurrentTime{}}});
    auto agg = check_and_promote(aggregated, state);
    ASSERT_FALSE(agg);
    // A local identifier cannot be aggregated, since aggregation needs a series.
    EXPECT_EQ(agg.error().to_string(), "Local identifier not supported; Vec is required for aggregation");
}

// A custom function whose body is a single return of the given expression.
CustomFunction returning(const char* name, std::vector<std::string> args, NumExpr value) {
    return CustomFunction{name, std::move(args), {Statement{Return{std::move(value)}}}};
}
NumExpr x_local() { return num_identifier(Identifier{LocalName{"x"}}); }

// A custom function that calls itself, directly or through others, is refused when a condition
// that calls it is checked; a call that only shares its name with a built-in or another arity
// is not a self-call.
TEST(Check, SelfCallingCustomFunctions) {
    Parameters p = sample_parameters();
    // f calls itself directly.
    p.custom_functions["f"] = returning("f", {"x"}, num_call("f", {x_local()}));
    p.custom_functions["g"] = returning("g", {"x"}, num_call("h", {x_local()}));
    // h calls g only inside the true branch of its if, and that still counts as a cycle g -> h ->
    // g.
    p.custom_functions["h"] = CustomFunction{
        "h",
        {"x"},
        {Statement{IfElse{compare<BoolKind::Gt>(x_local(), num_literal(Decimal::zero())),
                          {Statement{Return{num_call("g", {x_local()})}}},
                          {Statement{Return{x_local()}}}}}}};
    // This sqrt calls sqrt yet is not reported, so that inner call is not taken as a self-call.
    p.custom_functions["sqrt"] = returning("sqrt", {"x"}, num_call("sqrt", {x_local()}));
    // k calls k with two arguments while taking one, a different arity and so not a self-call.
    p.custom_functions["k"] = returning("k", {"x"}, num_call("k", {x_local(), x_local()}));
    // u reads an identifier that stays unresolved in its body, which is refused on its own.
    p.custom_functions["u"] = returning("u", {"x"}, num_unchecked("alice.all.pnl"));
    p.custom_functions["top"] = returning("top", {"x"}, num_binary<NumKind::Add>(num_call("double", {x_local()}), num_call("g", {x_local()})));
    const SealedParameters params = seal(std::move(p));
    EXPECT_EQ(check_error("f(1) > 0", params), "Custom function 'f' (with 1 arguments) calls itself: f -> f");
    EXPECT_EQ(check_error("g(1) > 0", params), "Custom function 'g' (with 1 arguments) calls itself: g -> h -> g");
    // top reaches the cycle through g, and the error names g, the function that calls itself, not
    // top.
    EXPECT_EQ(check_error("top(1) > 0", params), "Custom function 'g' (with 1 arguments) calls itself: g -> h -> g");
    EXPECT_EQ(check_error("sqrt(1) > 0 AND k(1) > 0", params), "");
    EXPECT_EQ(check_error("u(1) > 0", params),
              "Custom function 'u' (with 1 arguments) holds the unresolved identifier 'alice.all.pnl'");
}

// Custom functions calling each other twice at every level: 2^40 call paths, each body
// walked once by checking and by collection.
TEST(Collect, EachBodyOnce) {
    Parameters p = sample_parameters();
    // A separate seal of the plain parameters supplies the pnl field to embed in the last
    // function.
    const SealedParameters fields = seal(sample_parameters());
    const SimulationField pnl = field_of(fields, "alice.all.pnl");
    const int levels = 40;
    auto name_of = [](int i) { return std::string(1, 'f').append(std::to_string(i)); };
    // Each level calls the next twice, so walking every path would visit 2^40 calls; the test only
    // finishes if each body is checked and collected once.
    for (int i = 0; i < levels; ++i) {
        const std::string name = name_of(i), next = name_of(i + 1);
        p.custom_functions[name] =
            returning(name.c_str(), {"x"}, num_binary<NumKind::Add>(num_call(next, {x_local()}), num_call(next, {x_local()})));
    }
    // The deepest function reads pnl, the only field the whole chain reaches.
    p.custom_functions[name_of(levels)] = returning(name_of(levels).c_str(), {"x"}, num_identifier(Identifier{pnl}));
    const SealedParameters params = seal(std::move(p));
    auto c = parse_and_check_condition("f0(1) > 0", params);
    ASSERT_TRUE(c) << c.error().to_string();
    auto collected = collect_condition_fields(*c, params);
    ASSERT_TRUE(collected);
    // Forty levels of calls still collect pnl just once, as an instant read.
    EXPECT_EQ(*collected, (std::vector<CollectedField>{{pnl, std::nullopt}}));
}

TEST(Collect, KindsOfReads) {
    const SealedParameters params = sample_sealed();
    const SimulationField pnl = field_of(params, "alice.all.pnl");
    const SimulationField spot = field_of(params, "common.market_spot:{pair=\"ETH/USDC\"}");
    // The window from one day before the current time up to the current time.
    const Window day{BoundExpr{BoundExpr::DelayedCurrentTime{TimeExpr{TimeExpr::Unit::Days, 1}}}, BoundExpr{BoundExpr::CurrentTime{}}};
    auto collect = [&](std::string_view text) {
        auto c = parse_and_check_condition(text, params);
        EXPECT_TRUE(c) << text << ": " << (c ? "" : c.error().to_string());
        auto r = collect_condition_fields(*c, params);
        EXPECT_TRUE(r);
        auto v = std::move(r).value();
        // Sorting by debug text makes the comparisons independent of collection order.
        std::sort(v.begin(), v.end(), [](const auto& a, const auto& b) { return a.debug() < b.debug(); });
        return v;
    };
    // current_time and last_update are not collected as fields.
    EXPECT_TRUE(collect("current_time > 1 AND last_update < 2").empty());
    const SimulationField now = field_of(params, "current_time");
    // Even aggregated, current_time adds no collected field.
    const Condition aggregated_time{
        compare<BoolKind::Gt>(num_aggregation("mean", VecExpr{VecExpr::OfIdentifier{Identifier{now}}}, day),
                              num_literal(Decimal::zero())),
        params.signature()};
    EXPECT_TRUE(collect_condition_fields(aggregated_time, params)->empty());
    // A direct read only collects the field with no window.
    EXPECT_EQ(collect("alice.all.pnl > 1"), (std::vector<CollectedField>{{pnl, std::nullopt}}));
    // Read directly and aggregated: one series; the same window twice counts once.
    EXPECT_EQ(collect("alice.all.pnl > mean of alice.all.pnl between t=t-1/365 and t AND "
                      "max of alice.all.pnl between t=t-days(1) and t > 0"),
              (std::vector<CollectedField>{{pnl, day}}));
    // Through both branches of a custom function, its locals contributing nothing.
    EXPECT_EQ(collect("pick(alice.all.pnl, common.market_spot:{pair=\"ETH/USDC\"}) > double(1)"),
              (std::vector<CollectedField>{{pnl, std::nullopt}, {spot, std::nullopt}}));
}

TEST(Collect, RefusesOtherParameters) {
    const SealedParameters params = sample_sealed();
    auto c = parse_and_check_condition("alice.all.pnl > 1", params);
    ASSERT_TRUE(c);
    Parameters other = sample_parameters();
    // Another start date changes the parameter signature, so the condition checked against the
    // first parameters is refused.
    other.start_date = UtcTime::from_civil(2025, 1, 1, 0, 0, 0);
    auto r = collect_condition_fields(*c, seal(std::move(other)));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "Invalid parameter signature; parameters could be corrupted");
}

// A tree that did not pass checking may call a custom function that calls itself: collection
// still ends, having walked the body once.
TEST(Collect, EndsOnSelfCallingFunctions) {
    Parameters p = sample_parameters();
    const SealedParameters plain = seal(sample_parameters());
    const SimulationField pnl = field_of(plain, "alice.all.pnl");
    p.custom_functions["f"] =
        returning("f", {"x"}, num_binary<NumKind::Add>(num_call("f", {x_local()}), num_identifier(Identifier{pnl})));
    const SealedParameters params = seal(std::move(p));
    // The condition is built directly, skipping the check that would refuse f.
    const Condition c{compare<BoolKind::Gt>(num_call("f", {num_literal(Decimal::one())}), num_literal(Decimal::zero())),
                      params.signature()};
    auto r = collect_condition_fields(c, params);
    ASSERT_TRUE(r);
    // Collection ends and gathers pnl once, despite the cycle through f.
    EXPECT_EQ(*r, (std::vector<CollectedField>{{pnl, std::nullopt}}));
}

// A field aggregated over two windows keeps one and logs an error; over one window, no log.
TEST(Collect, SeveralWindowsLogOnce) {
    // The threadsafe style runs the death-test child from a fresh start of the test binary.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto run = [] {
        // The log output goes through stdout into the returned capture file, hence the flushes
        // before each read of its position.
        std::FILE* capture = sim::log_test::start_log_capture();
        const SealedParameters params = sample_sealed();
        auto once = parse_and_check_condition("sum of alice.all.pnl between t and t > 1", params);
        auto twice = parse_and_check_condition(
            "sum of alice.all.pnl between t and t > sum of alice.all.pnl between last_update and t", params);
        const auto one = collect_condition_fields(*once, params);
        std::fflush(stdout);
        // The offset after the single-window collection; the warning has to appear only beyond it.
        const long after_one = std::ftell(capture);
        const auto two = collect_condition_fields(*twice, params);
        std::fflush(stdout);
        std::rewind(capture);
        std::string out(4096, '\0');
        out.resize(std::fread(out.data(), 1, out.size(), capture));
        // Both results hold one field, the two-window one keeps a window, and the exact error line
        // is logged once, only after the second collection.
        const bool ok = one->size() == 1 && two->size() == 1 && !two->front().is_instant() &&
                        out.find("Naive implementation") > static_cast<std::size_t>(after_one) &&
                        out.find(" ERROR micro_language::collect: Naive implementation of CollectSimulatorFields::into_vec "
                                 "may need update") != std::string::npos &&
                        out.find("Naive implementation") == out.rfind("Naive implementation");
        // The child reports on stderr and exits 0 only when every check held; the parent matches
        // both the exit code and the text.
        std::fprintf(stderr, "%s", ok ? "logged once" : ("unexpected:\n" + out).c_str());
        std::exit(ok ? 0 : 1);
    };
    EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "logged once");
}

}  // namespace
}  // namespace orv::lang
