// Condition texts (the metric language's grammar): any bytes parse or are refused without a
// crash; an accepted condition's tree is written in its stored form (JSON, as in snapshots) and
// read back equal, so that every condition that is accepted can be kept.

#include <string_view>

#include "fuzz_target.hpp"
#include "lang/grammar.hpp"
#include "lang/tree_serde.hpp"
#include "serde/codec.hpp"

ORV_FUZZ_TARGET(condition) {
    orv::fuzz::register_types();
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto tree = orv::lang::parse_metric_expression(text);
    if (!tree) {
        orv::fuzz::note(tree.error().to_string());
        return 0;
    }
    auto json = orv::serde::to_json(*tree);
    ORV_FUZZ_CHECK(json.has_value());
    auto from_json = orv::serde::from_json<orv::lang::BoolExpr>(*json);
    ORV_FUZZ_CHECK(from_json.has_value());
    ORV_FUZZ_CHECK(*from_json == *tree);
    return 0;
}
