#include "lang/grammar.hpp"

#include <gtest/gtest.h>

#include <string>

namespace orv::lang {
namespace {

std::string parsed(std::string_view text) {
    auto r = parse_metric_expression(text);
    return r ? debug(*r) : r.error().to_string();
}

TEST(Grammar, SmokeVectors) {
    EXPECT_EQ(parsed(""), "error at 1:1: expected one of \"(\", \"NOT\", \"false\", \"not\", \"true\", composed identifier, expression, float, identifier");
    EXPECT_EQ(parsed("a.b > 1"), "Gt(Identifier(Unchecked(RawIdentifier { name: \"a.b\", options: [], position: 0 })), Literal(Normal(1)))");
}

}  // namespace
}  // namespace orv::lang
