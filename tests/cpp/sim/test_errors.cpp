/*
 * Checks the text forms of the simulator's errors and the helpers that build them. Each kind of
 * SimulatorError is checked for its display text from to_string() and its debug text from debug();
 * wrapped values keep their own texts inside those forms. The debug_* helpers are checked for the
 * shapes they produce, ContextError for how a chain of messages reads in its plain and alternate
 * forms, and decode_payload_with_context for the context it adds when a value fails to decode.
 */
#include <gtest/gtest.h>

#include <string>

#include "sim/errors/context_error.hpp"
#include "sim/errors/debug.hpp"
#include "sim/errors/simulator_error.hpp"
#include "sim/request/payload_decode.hpp"

namespace orv::sim {
namespace {

// Fixed texts let the test check how from_spot embeds a wrapped error: its display text follows
// "Spot error: " and its debug text sits inside Spot(...).
struct FakeSpotError {
    std::string to_string() const { return "No data source found for pair ETH/USDC"; }
    std::string debug() const { return "NoDataSourceForThisPair(ETH/USDC)"; }
};

TEST(SimulatorError, DisplayAndDebugTexts) {
    ValidationReport report;
    report.add(ValidationPath().index(0), "bad");
    // Brace-initialising the byte array sets only the first byte to 0xab and leaves the rest zero,
    // hence the address 0xab followed by zeros.
    const EthAddr addr(EthAddr::Bytes{0xab});
    struct Case {
        SimulatorError error;
        std::string display;
        std::string debug;
    };
    const Case cases[] = {
        {SimulatorError::under_range_block_retrieve(), "Cannot retrieve block info before first known block",
         "UnderRangeBlockRetrieve"},
        {SimulatorError::proxy(), "Proxy error", "Proxy"},
        {SimulatorError::from_spot(FakeSpotError{}), "Spot error: No data source found for pair ETH/USDC",
         "Spot(NoDataSourceForThisPair(ETH/USDC))"},
        {SimulatorError::invalid_timestamp(-5), "Invalid timestamp: -5", "InvalidTimeStamp(-5)"},
        {SimulatorError::generics({SimulatorError::proxy(), SimulatorError::under_range_block_retrieve()}),
         "Generic errors: [Proxy, UnderRangeBlockRetrieve]", "Generics([Proxy, UnderRangeBlockRetrieve])"},
        {SimulatorError::generic("no runtime"), "Generic error: no runtime", "Generic(\"no runtime\")"},
        {SimulatorError::connection("refused"), "Connection error: refused", "Connection(\"refused\")"},
        {SimulatorError::ledra("bad settings"), "Ledra error: bad settings", "Ledra(\"bad settings\")"},
        {SimulatorError::unknown_agent("bob"), "Unknown agent: bob", "UnknownAgent(\"bob\")"},
        {SimulatorError::environment_variable(ForeignError::text("environment variable not found", "NotPresent"),
                                              "LEDRA_CONFIG"),
         "Environment variable LEDRA_CONFIG: environment variable not found",
         "EnvironmentVariable { source: NotPresent, name: \"LEDRA_CONFIG\" }"},
        {SimulatorError::io(ForeignError::text("No such file", "Os { code: 2 }")), "IO: No such file",
         "IO(Os { code: 2 })"},
        {SimulatorError::async(ForeignError::text("task cancelled", "Cancelled")), "Async: task cancelled",
         "Async(Cancelled)"},
        {SimulatorError::json(ForeignError::text("EOF while parsing a value at line 1 column 0", "Error(\"EOF\")")),
         "Serde json error: EOF while parsing a value at line 1 column 0", "Json(Error(\"EOF\"))"},
        {SimulatorError::pool_not_found(Asset{addr}),
         "Pool not found: Asset { address: 0xab00000000000000000000000000000000000000 }",
         "PoolNotFound(Asset { address: 0xab00000000000000000000000000000000000000 })"},
        {SimulatorError::unvalidated_field(report),
         "Unvalidated field in report: ValidationReport { errors: [(\"[0]\", \"bad\")] }",
         "UnvalidatedField(ValidationReport { errors: [(\"[0]\", \"bad\")] })"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.display);
        EXPECT_EQ(c.error.to_string(), c.display);
        EXPECT_EQ(c.error.debug(), c.debug);
    }
    // The wrapped value itself stays reachable.
    auto spot = SimulatorError::from_spot(FakeSpotError{});
    // Beyond its texts, the error also keeps the wrapped FakeSpotError object itself.
    EXPECT_NE(spot.foreign().original, nullptr);
}

// A record with no fields prints as its bare name. debug_text escapes the quote and the newline,
// and debug_f64 keeps a ".0" on whole numbers.
TEST(DebugForm, Shapes) {
    EXPECT_EQ(debug_tuple("Pair", {"1", "2"}), "Pair(1, 2)");
    EXPECT_EQ(debug_record("Empty", {}), "Empty");
    EXPECT_EQ(debug_record("R", {{"a", "1"}, {"b", debug_text("x\"y\n")}}), "R { a: 1, b: \"x\\\"y\\n\" }");
    EXPECT_EQ(debug_optional_text(std::nullopt), "None");
    EXPECT_EQ(debug_optional_text("a"), "Some(\"a\")");
    EXPECT_EQ(debug_list({"A", "B"}), "[A, B]");
    EXPECT_EQ(debug_f64(0.0), "0.0");
    EXPECT_EQ(debug_f64(1.5), "1.5");
    EXPECT_EQ(debug_f64(2000.0), "2000.0");
}

// to_string() shows only the outermost message, while alternate() joins every message in the chain
// with ": ", outermost first.
TEST(ContextError, PlainAndAlternateDisplay) {
    ContextError e("Transaction from X@uni could not be executed. Reverting to the previous block.",
                   ContextError("value: {}", ContextError("missing field `name`")));
    EXPECT_EQ(e.to_string(), "Transaction from X@uni could not be executed. Reverting to the previous block.");
    EXPECT_EQ(e.alternate(),
              "Transaction from X@uni could not be executed. Reverting to the previous block.: value: {}: "
              "missing field `name`");
}

// The keys are inserted zeta before alpha, yet the context prints them sorted, with the quote in
// the value escaped. The alternate text extends the plain one after ": " with the underlying
// decode failure, and a plain number decodes without error.
TEST(PayloadDecode, ContextNamesTheValueWithSortedKeys) {
    serde::Object args;
    args.emplace("zeta", serde::Value(std::string("q\"")));
    args.emplace("alpha", serde::Value(1));
    serde::Object obj;
    obj.emplace("name", serde::Value("swap"));
    obj.emplace("args", serde::Value(args));
    auto r = decode_payload_with_context<std::uint64_t>(serde::Value(obj));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), R"(value: {"args":{"alpha":1,"zeta":"q\""},"name":"swap"})");
    EXPECT_TRUE(r.error().alternate().starts_with(r.error().to_string() + ": "));
    EXPECT_GT(r.error().alternate().size(), r.error().to_string().size() + 2);

    auto ok = decode_payload_with_context<std::uint64_t>(serde::Value(7));
    ASSERT_TRUE(ok);
    EXPECT_EQ(*ok, 7u);
}

}  // namespace
}  // namespace orv::sim
