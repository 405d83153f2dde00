// Shared set-up of the evaluation tests: a synthetic clock from block 0, recorded histories, and
// conditions checked against the sample parameters and evaluated with or without a cache.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "lang/aggregation_cache.hpp"
#include "lang/check.hpp"
#include "lang/evaluation.hpp"
#include "lang_support.hpp"

namespace orv::lang::testing {

inline Decimal dec(std::string_view text) {
    auto d = Decimal::parse(text);
    EXPECT_TRUE(d) << text;
    return d ? *d : Decimal::nan();
}

// Blocks 12 s apart from 2015-07-30 15:26:13 UTC; the run starts at block 0.
struct EvalFixture {
    SealedParameters params = sample_sealed();
    sim::SimulationTime time{0, std::nullopt, sim::SimulationBlockProvider{}};
    FieldHistories histories;
    SimulationField pnl = field_of(params, "alice.all.pnl");
    SimulationField spot = field_of(params, "common.market_spot:{pair=\"ETH/USDC\"}");

    EvaluationContext context(std::uint64_t block, AggregationCache* cache = nullptr) const {
        return EvaluationContext{time, block, params, histories, cache};
    }
    Condition check(std::string_view text) const {
        auto c = parse_and_check_condition(text, params);
        EXPECT_TRUE(c) << text << ": " << (c ? "" : c.error().to_string());
        return c ? std::move(c).value() : Condition{};
    }
    // The condition's value, or its error text prefixed with "error: ".
    std::string eval(std::string_view text, std::uint64_t block, AggregationCache* cache = nullptr) const {
        LocalVariables locals;
        auto r = evaluate_bool_expression(check(text).tree, params, context(block, cache), locals);
        if (!r) return "error: " + r.error().to_string();
        return *r ? "true" : "false";
    }
    // The numeric expression `text` (written as `text = 0` to go through the grammar).
    Result<Decimal, LangError> number(std::string_view text, std::uint64_t block, AggregationCache* cache = nullptr) const {
        const Condition c = check(std::string(text) + " = 0");
        const auto& eq = std::get<Compare<BoolKind::Eq>>(c.tree.v);
        LocalVariables locals;
        return evaluate_expression(*eq.left, params, context(block, cache), locals);
    }
};

}  // namespace orv::lang::testing
