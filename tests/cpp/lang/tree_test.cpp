// Trees as values: copies, equality, hashing and debug texts; the small records beside them.
#include <gtest/gtest.h>

#include <unordered_set>

#include "lang/grammar.hpp"
#include "lang/observable_source.hpp"
#include "lang_support.hpp"

namespace orv::lang {
namespace {

using testing::json_of;
using testing::read_error;

// Parses an expression, copies it, then reaches into the copy with std::get. Those calls throw
// unless the parsed tree has Or at its root and a Gt comparison as Or's left operand, so the test
// also fixes how OR, the comparison and the arithmetic group.
TEST(Trees, AreValues) {
    auto parsed = parse_metric_expression("x + 1.50 > max(y, 2) OR NOT z = 1");
    ASSERT_TRUE(parsed);
    BoolExpr copy = *parsed;
    EXPECT_EQ(copy, *parsed);
    // Changing the copy deep inside leaves the original alone.
    auto& left = std::get<Logic<BoolKind::Or>>(copy.v).left;
    auto& gt = std::get<Compare<BoolKind::Gt>>(left->v);
    // Sets the comparison's right operand to 42 in the copy only. The check two lines down expects
    // the text Normal(42) to be absent from the original's debug output, so a Box copy that shared
    // its pointee with the original would fail there.
    gt.right = Box<NumExpr>(num_literal(Decimal::from_u64(42)));
    EXPECT_NE(copy, *parsed);
    EXPECT_EQ(debug(*parsed).find("Normal(42)"), std::string::npos);
    // Equal values (1.50 and 1.5) are equal and hash alike; so do windows in a set.
    auto a = parse_metric_expression("x + 1.50 > 0"), b = parse_metric_expression("x + 1.5 > 0");
    EXPECT_EQ(*a, *b);
    // 1.50 and 1.5 produce equal trees and equal hashes, so decimals are compared and hashed by
    // value. Hashing over the scale or the stored digits would give these two different values.
    EXPECT_EQ(std::hash<BoolExpr>{}(*a), std::hash<BoolExpr>{}(*b));
    const Window day{BoundExpr{BoundExpr::DelayedCurrentTime{TimeExpr{TimeExpr::Unit::Days, 1}}}, BoundExpr{BoundExpr::CurrentTime{}}};
    const Window week{BoundExpr{BoundExpr::DelayedCurrentTime{TimeExpr{TimeExpr::Unit::Weeks, 1}}}, BoundExpr{BoundExpr::CurrentTime{}}};
    // day is listed twice, so a set size of 2 shows that Window equality and hashing collapse the
    // duplicate while the week window stays a separate key.
    std::unordered_set<Window> windows{day, week, day};
    EXPECT_EQ(windows.size(), 2u);
    // Checks that distinct trees do not all hash to one value. Unequal hashes are expected for
    // these two trees, not promised for every pair.
    EXPECT_NE(std::hash<BoolExpr>{}(*a), std::hash<BoolExpr>{}(*parsed));
}

TEST(Trees, DebugTexts) {
    // Each use below takes its own fresh tree, so this is a factory rather than one shared value.
    auto x = [] { return num_identifier(Identifier{LocalName{"x"}}); };
    EXPECT_EQ(debug(num_binary<NumKind::Add>(num_literal(Decimal::one()), num_literal(Decimal::nan()))),
              "Add(Literal(Normal(1)), Literal(NaN))");
    EXPECT_EQ(debug(num_call("f", {})), "Call(\"f\", [])");
    EXPECT_EQ(debug(VecExpr{VecExpr::Call1{"sqrt", Identifier{LocalName{"x"}}}}), "Call1(\"sqrt\", Local(\"x\"))");
    EXPECT_EQ(debug(Window{BoundExpr{BoundExpr::LastUpdate{}}, BoundExpr{BoundExpr::ExactTime{Decimal::nan()}}}),
              "Window { begin: LastUpdate, end: ExactTime(NaN) }");
    EXPECT_EQ(debug(BoundExpr{BoundExpr::DelayedCurrentTime{TimeExpr{TimeExpr::Unit::Days, 1}}}), "DelayedCurrentTime(Days(1))");
    EXPECT_EQ(debug(Statement{IfElse{bool_literal(true), {Statement{Assign{"y", x()}}}, {Statement{Return{x()}}}}}),
              "IfElse(Literal(true), [Assign(\"y\", Identifier(Local(\"x\")))], [Return(Identifier(Local(\"x\")))])");
    EXPECT_EQ(debug(bool_not(compare<BoolKind::Ne>(x(), x()))), "Not(Ne(Identifier(Local(\"x\")), Identifier(Local(\"x\"))))");
    // The expected text escapes the quote in the name and the newline in the option value, so
    // debug output quotes strings with escapes instead of pasting them raw.
    EXPECT_EQ(debug(RawIdentifier{"a\"b", {{OptionName::named("k"), OptionValue{"v\n"}}}, 2}),
              "RawIdentifier { name: \"a\\\"b\", options: [(Named(\"k\"), String(\"v\\n\"))], position: 2 }");
    // A condition that is not yet built shows the raw text it still holds, wrapped in Uninit.
    EXPECT_EQ(ConditionState{RawCondition{ArcStr("x > 1")}}.debug(), "Uninit(RawCondition(ArcStr(\"x > 1\")))");
    const Condition c{bool_literal(true), Signature{0x1F}};
    // The signature is printed as hex right-aligned in a fixed-width field, hence the run of
    // spaces before 1F.
    EXPECT_EQ(c.debug(), "Condition { tree: Literal(true), parameter_signature:               1F }");
}

// Sources serialize as externally tagged JSON: variants with data become single-key objects, and
// BaseField becomes a bare string. A mapping must also survive a round trip through JSON as an
// equal value.
TEST(ObservableSources, FormsAndTexts) {
    const std::string address = "0x" + std::string(40, 'b');
    const ObservableSource generator{ObservableSource::Generator{3}};
    const ObservableSource protocol{ObservableSource::Protocol{*IdentifierOrAddr::from_str(address)}};
    const ObservableSource base{ObservableSource::BaseField{}};
    EXPECT_EQ(json_of(std::vector<ObservableSource>{generator, protocol, base}),
              R"([{"Generator":3},{"Protocol":")" + address + R"("},"BaseField"])");
    EXPECT_EQ(generator.debug(), "Generator(3)");
    EXPECT_EQ(base.debug(), "BaseField");
    EXPECT_EQ(json_of(ObservableMapping{}), "{}");
    const ObservableMapping mapping{{*IdentifierOrAddr::from_str("pool"), {generator, base}}};
    auto back = serde::from_json<ObservableMapping>(json_of(mapping));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, mapping);
    // Read errors carry the parser's message with line and column. A negative generator index is
    // refused as not a usize, and an unknown tag is answered with the three known tags.
    EXPECT_EQ(read_error<ObservableSource>(R"({"Generator":-1})"), "invalid value: integer `-1`, expected usize at line 1 column 15");
    EXPECT_EQ(read_error<ObservableSource>(R"("Other")"),
              "unknown variant `Other`, expected one of `Generator`, `Protocol`, `BaseField` at line 1 column 7");
    // Mapping keys must match an identifier pattern, and 1x starts with a digit. The message is
    // prefixed with [0] and keeps the pattern text.
    EXPECT_EQ(read_error<ObservableMapping>(R"({"1x":[]})"), "[0]: does not match pattern /^[a-zA-Z_][a-zA-Z0-9_]*$/\n at line 1 column 5");
}

}  // namespace
}  // namespace orv::lang
