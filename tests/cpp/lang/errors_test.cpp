// Texts of the language's errors.
#include <gtest/gtest.h>

#include "lang/errors.hpp"
#include "lang/functions.hpp"

namespace orv::lang {
namespace {

using K = MetricError::Kind;

// Each case pairs one error with its display text and its debug text. The debug form names the
// kind and lists its fields in braces, and the kind that takes no field prints "unused: ()".
TEST(MetricError, Texts) {
    struct Case {
        MetricError error;
        const char* text;
        const char* debug;
    } cases[] = {
        {{K::InvalidSyntax, "m", "bad"}, "Invalid metric syntax while parsing 'm': bad", "InvalidSyntax { metric: \"m\", error: \"bad\" }"},
        {{K::InvalidMetric, "x", "agent"}, "Invalid agent metric 'x'", "InvalidMetric { metric: \"x\", context: \"agent\" }"},
        {{K::InvalidTimeseries}, "Requires a timeseries got a scalar", "InvalidTimeseries { unused: () }"},
        {{K::InvalidTokenPair, "A/B"}, "Invalid token pair 'A/B'", "InvalidTokenPair { token_pair: \"A/B\" }"},
        {{K::InvalidToken, "A"}, "Invalid token 'A'", "InvalidToken { token: \"A\" }"},
        {{K::MissingOption, "x"}, "x", "MissingOption { msg: \"x\" }"},
        {{K::UnusedOptions, "y"}, "y", "UnusedOptions { msg: \"y\" }"},
        {{K::DuplicatedOption, "k"}, "Duplicated option k", "DuplicatedOption { msg: \"k\" }"},
        {{K::NoAgentSupport, "p"}, "Agent doesn't support protocol 'p'", "NoAgentSupport { protocol: \"p\" }"},
        {{K::NotComposedMetric, "v"}, "Undefined local (non-composite) variable v", "NotComposedMetric { metric: \"v\" }"},
        {{K::InvalidAgentMetricFormat, "whatever", "alice"}, "Expected 'alice.(all|variables|<protocol_name>).<metric>' format",
         "InvalidAgentMetricFormat { metric: \"whatever\", agent: \"alice\" }"},
        {{K::UnknownAgentProtocol, "p"}, "Unknown agent protocol 'p'", "UnknownAgentProtocol { protocol: \"p\" }"},
        {{K::UnknownAgentOrProtocol, "n"}, "Unknown agent or protocol 'n'", "UnknownAgentOrProtocol { name: \"n\" }"},
        {{K::UnsupportedAgentVariableOption, "o"}, "Agent variables can't take option 'o'",
         "UnsupportedAgentVariableOption { name: \"o\" }"},
        {{K::InvalidAgentVariable, "v", "alice"}, "Invalid agent variable 'v' for agent 'alice'",
         "InvalidAgentVariable { variable: \"v\", agent: \"alice\" }"},
        {MetricError::bad_identifier(fields::RegistryError::unknown_protocol("foo")), "Unknown protocol foo",
         "BadIdentifier(UnknownProtocol(\"foo\"))"},
    };
    // Every listed error reports no cause. That includes the bad_identifier case, which nests the
    // registry error in its debug text and shows that error's message directly as its own display
    // text.
    for (const Case& c : cases) {
        EXPECT_EQ(c.error.to_string(), c.text);
        EXPECT_EQ(c.error.debug(), c.debug);
        EXPECT_FALSE(c.error.cause());
    }
    // The context puts the quoted reference text and its start offset after the inner message. The
    // offset 5 is printed exactly as it was passed.
    const ContextualFieldParseError contextual{reference_context("foo.price", 5),
                                               MetricError::bad_identifier(fields::RegistryError::unknown_protocol("foo"))};
    EXPECT_EQ(contextual.to_string(), "Unknown protocol foo in 'foo.price' starting at position 5");
    // alternate() appends the inner error's text after a colon, so "Unknown protocol foo" appears
    // twice: once inside the context sentence and once after it.
    EXPECT_EQ(contextual.to_lang_error().alternate(), "Unknown protocol foo in 'foo.price' starting at position 5: Unknown protocol foo");
}

TEST(GeneralErrors, Texts) {
    // The first argument is spliced in verbatim before "with reserved word", and the word itself
    // is quoted.
    EXPECT_EQ(reserved_word_error("UniswapV3 protocol", "all").to_string(), "Cannot add UniswapV3 protocol with reserved word 'all'");
    // undefined_function leaves the name unquoted while undefined_custom_function quotes it. Both
    // print the count as given, even for 1 ("1 arguments").
    EXPECT_EQ(undefined_function("min", 1).to_string(), "Undefined function min (with 1 arguments)");
    EXPECT_EQ(undefined_custom_function("f", 3).to_string(), "Undefined custom scalar function 'f' (with 3 arguments)");
    // A positional parameter prints its index in parentheses after its name, so "token" with 0
    // gives "token(0)".
    EXPECT_EQ(fields::ParameterError::missing_named_pos(ArcStr("token"), 0).to_string(), "Missing named positional parameter token(0)");
    // The function tables match names exactly, together with the argument count.
    EXPECT_TRUE(scalar_function_lookup("min", 2));
    // "max" resolves with 2 arguments but not with 3, so a known name with the wrong count gets
    // the same undefined text as an unknown name.
    EXPECT_EQ(scalar_function_lookup("max", 3).error().to_string(), "Undefined scalar function 'max' (with 3 arguments)");
    // Lookup is case-sensitive, so "Ln" misses even though lower-case ln takes one argument.
    EXPECT_FALSE(scalar_function_lookup("Ln", 1));
    // Names starting with "@" live in the same scalar table and are found the same way.
    EXPECT_TRUE(scalar_function_lookup("@uniswap_v3_tick_to_spot", 1));
    // The metric lookup takes no argument count. Its entry carries a resample flag, which is set
    // for ewma and clear for mean.
    EXPECT_TRUE((*metric_function_lookup("ewma"))->resample);
    EXPECT_FALSE((*metric_function_lookup("mean"))->resample);
    // An unknown metric function's text gives no argument count, unlike the scalar one above.
    EXPECT_EQ(metric_function_lookup("median").error().to_string(), "Undefined metric function 'median'");
}

}  // namespace
}  // namespace orv::lang
