// Shared set-up of the language tests: sample parameters and the JSON helpers.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "fields/registry.hpp"
#include "fields/types.hpp"
#include "lang/condition.hpp"
#include "lang/parameters.hpp"
#include "lang/register.hpp"
#include "lang/tree_serde.hpp"
#include "serde/codec.hpp"

namespace orv::lang::testing {

// Start 2024-01-01T00:00:00Z, the agent alice, the common tokens ETH and USDC, and the custom
// functions `double(x) = x * 2` and `pick(a, b) = if a > b then a else b`.
inline Parameters sample_parameters() {
    register_lang_types();
    Parameters p = parameters_new(UtcTime::from_civil(2024, 1, 1, 0, 0, 0));
    EXPECT_TRUE(p.registry.add_agent("alice"));
    const std::string tokens[] = {"ETH", "USDC"};
    EXPECT_TRUE(fields::set_common_whitelist(p.registry, tokens));
    auto local = [](const char* name) { return num_identifier(Identifier{LocalName{name}}); };
    p.custom_functions["double"] = CustomFunction{
        "double", {"x"}, {Statement{Return{num_binary<NumKind::Mul>(local("x"), num_literal(Decimal::from_u64(2)))}}}};
    p.custom_functions["pick"] = CustomFunction{
        "pick",
        {"a", "b"},
        {Statement{IfElse{compare<BoolKind::Gt>(local("a"), local("b")), {Statement{Return{local("a")}}},
                          {Statement{Return{local("b")}}}}}}};
    return p;
}

inline SealedParameters sample_sealed() { return seal(sample_parameters()); }

// The field a metric text names under `params` (a test failure when it names none).
inline SimulationField field_of(const SealedParameters& params, std::string_view text) {
    auto f = params.str_to_metric(text);
    EXPECT_TRUE(f) << text << ": " << (f ? "" : f.error().to_string());
    return f ? std::move(f).value() : SimulationField{};
}

template <class T>
std::string json_of(const T& v) {
    auto j = serde::to_json(v);
    return j ? *j : "write failed: " + j.error().to_string();
}

// The error text of reading `text` as T ("" when it reads).
template <class T>
std::string read_error(std::string_view text) {
    register_lang_types();
    auto r = serde::from_json<T>(text);
    return r ? std::string() : r.error().to_string();
}

}  // namespace orv::lang::testing
