// Aggregation fields and mappings read from their texts against a registry.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fields/aggregation_fields.hpp"

using namespace orv;
using namespace orv::fields;

namespace {

// "protocol / field / every agent", or "error: " + the alternate text of the error.
std::string read(std::string_view text) {
    // A fresh registry from with_defaults is built on every call, so no case depends on another;
    // it supplies the protocol names and their parsers that the cases below refer to.
    const SimulatorRegistry registry = SimulatorRegistry::with_defaults();
    auto f = read_aggregation_field(text, registry);
    // Failures are rendered with alternate(), the form that every expected error string below is
    // pinned against.
    if (!f) return "error: " + f.error().alternate();
    // The " / every agent" suffix is added only when every_agent is set, as it is for the leading
    // "*." in "*.all.total_fees".
    return f->protocol.to_string() + " / " + f->field.debug() + (f->every_agent ? " / every agent" : "");
}

TEST(AggregationFields, ReadByShape) {
    struct Case {
        const char* text;
        std::string expected;
    };
    // Both shape errors quote this pattern, so the expected texts are built from it rather than
    // spelled out twice.
    const std::string pattern = "(*.)?<protocol>.<metric>(:{<options>})?";
    const std::vector<Case> cases = {
        {"*.all.total_fees", "all / DynField(TotalFees) / every agent"},
        {"all.total_fees", "error: Unknown field total_fees"},  // the protocol-level parser of "all" takes nothing
        {"common.market_spot:{pair=\"ETH/USDC\"}", "error: Error in option pair:: Symbol ETH is not allowed here"},
        {"a.b.c", "error: a.b.c is not a valid aggregation field: should be " + pattern},
        {"x", "error: x is not a valid aggregation field: should be " + pattern},
        {"*.*.m", "error: Unknown protocol *"},
        {"pool.fees", "error: Unknown protocol pool"},
    };
    for (const auto& c : cases) EXPECT_EQ(read(c.text), c.expected) << c.text;

    // Parser detail after "Syntax Error: " is not pinned, so only the prefix is compared: rfind at
    // position 0 returning 0 is a starts-with test. Here a comma precedes "should be", unlike the
    // colon in the shape errors above.
    const std::string syntax = read("a..b");
    EXPECT_EQ(syntax.rfind("error: a..b is not a valid aggregation field, should be " + pattern + ": Syntax Error: ", 0), 0u)
        << syntax;
}

TEST(AggregationFields, MappingsAndDescriptions) {
    const SimulatorRegistry registry = SimulatorRegistry::with_defaults();
    // first and second hold the fields to the left and right of " -> ".
    auto m = read_aggregation_mapping("*.all.net_position -> *.all.total_holding", registry);
    ASSERT_TRUE(m.has_value()) << m.error().alternate();
    EXPECT_EQ(m->first.field.debug(), "DynField(NetPosition)");
    EXPECT_EQ(m->second.field.debug(), "DynField(TotalHolding)");

    // Without an arrow the whole text fails against the mapping pattern, which is the field
    // pattern on both sides of the arrow.
    auto bad = read_aggregation_mapping("*.all.net_position", registry);
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().to_string(),
              "*.all.net_position is not a valid aggregation field mapping, should be "
              "(*.)?<protocol>.<metric>(:{<options>})? -> (*.)?<protocol>.<metric>(:{<options>})?");

    // The protocol ids are read first: a bad id is reported before a bad target.
    auto d = observable_description_from_texts({"0x"}, {"x"}, {}, registry);
    ASSERT_FALSE(d.has_value());
    // find returning npos means the error text holds no trace of the target "x".
    EXPECT_EQ(d.error().to_string().find("x is not a valid aggregation field"), std::string::npos);

    auto ok = observable_description_from_texts({"0x0000000000000000000000000000000000000001", "all"},
                                                {"*.all.total_fees"}, {"*.all.pnl -> *.all.total_fees"}, registry);
    ASSERT_TRUE(ok.has_value()) << ok.error().alternate();
    // Both a hex id and the name "all" are accepted as protocol ids.
    EXPECT_EQ(ok->protocol_ids.size(), 2u);
    EXPECT_EQ(ok->aggregation_outputs.size(), 1u);
    // Three empty lists still make a valid description.
    EXPECT_TRUE(observable_description_from_texts({}, {}, {}, registry).has_value());
}

}  // namespace
