// Reading the EVM-generated vectors of the pool arithmetic (tests/fixtures/uniswap_v3/*.json):
// every integer is a decimal string, a case holds "in" and either "out" or "revert" (+ "cause").
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "base/uint/uint.hpp"
#include "base/result.hpp"
#include "uniswap_v3/math/error.hpp"

namespace orv::univ3::test {

inline nlohmann::json load_math_fixture(const std::string& name) {
    std::ifstream in(std::string(ORV_FIXTURES_DIR) + "/uniswap_v3/" + name);
    if (!in) throw std::runtime_error("missing fixture " + name);
    return nlohmann::json::parse(in);
}

// Field of a case as a fixed-width integer; a value that does not fit fails the test.
template <class T>
T num(const nlohmann::json& obj, const char* key) {
    const auto& v = obj.at(key);
    auto parsed = T::parse(v.get<std::string>());
    if (!parsed) throw std::runtime_error(std::string("value of ") + key + " out of range: " + v.dump());
    return *parsed;
}

// The expected outcome of a case in one comparable text: "ok <fields>" or "revert <reason> <cause>".
inline std::string expected_outcome(const nlohmann::json& c, std::initializer_list<const char*> out_keys) {
    if (c.contains("revert")) {
        return "revert '" + c["revert"].get<std::string>() + "' " + c.value("cause", std::string());
    }
    std::string s = "ok";
    for (const char* k : out_keys) {
        const auto& v = c["out"].at(k);
        s += " ";
        s += v.is_string() ? v.get<std::string>() : v.dump();
    }
    return s;
}

// How the contract's revert looks for each failure value of the arithmetic.
inline std::string revert_of(const UniswapV3MathError& e) {
    switch (e.kind()) {
        case UniswapV3MathError::Kind::DivisionByZero: return "revert '' DivisionByZero";
        case UniswapV3MathError::Kind::Zero: return "revert '' Zero";
        case UniswapV3MathError::Kind::Overflow: return "revert '' Overflow";
        case UniswapV3MathError::Kind::Custom:
            return std::string("revert '' Custom: ") + e.condition();
    }
    return "?";
}
inline std::string revert_of(const LiquidityMathError& e) { return "revert '" + e.to_string() + "' "; }
inline std::string revert_of(const Error& e) {
    if (auto m = e.math_error()) return revert_of(*m);
    if (auto l = e.liquidity_error()) return revert_of(*l);
    const std::string text = e.cause_text();
    if (text.rfind("Uint conversion error: ", 0) == 0 && text.find("Uint<160>") != std::string::npos)
        return "revert '' Uint160 conversion";
    return "revert '" + text + "' ";
}

// Runs `actual` on every case of functions[fn] and compares with the expected outcome;
// reports the first mismatches with their inputs.
inline void check_cases(const nlohmann::json& doc, const char* fn, std::initializer_list<const char*> out_keys,
                        const std::function<std::string(const nlohmann::json& in)>& actual) {
    const auto& cases = doc.at("functions").at(fn);
    ASSERT_FALSE(cases.empty()) << fn;
    int mismatches = 0;
    for (size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        const std::string want = expected_outcome(c, out_keys);
        const std::string got = actual(c.at("in"));
        if (got != want && ++mismatches <= 10) {
            ADD_FAILURE() << fn << " case " << i << " in " << c["in"].dump() << "\n  expected: " << want
                          << "\n  actual:   " << got;
        }
    }
    EXPECT_EQ(mismatches, 0) << fn << ": " << mismatches << " of " << cases.size() << " cases differ";
}

template <class T, class E>
std::string outcome(const Result<T, E>& r) {
    if (!r) return revert_of(r.error());
    if constexpr (std::is_integral_v<T>) return "ok " + std::to_string(int(*r));
    else return "ok " + r->to_string();
}

}  // namespace orv::univ3::test
