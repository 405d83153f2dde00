/*
 * Renders the pool arithmetic's failure values as text and compares them. An Error shows its
 * newest context line if it has one, and otherwise its cause. The cause is either a plain message
 * or one of the two typed errors, and a typed error supplies its own wording through to_string.
 * chain lists the contexts newest first and ends with the cause. The optional accessors copy a
 * typed error out only when the variant holds that alternative.
 */
#include "uniswap_v3/math/error.hpp"

#include <cstring>

#include "base/uint/uint.hpp"

namespace orv::univ3 {

std::string UniswapV3MathError::to_string() const {
    switch (kind_) {
        case Kind::DivisionByZero: return "division by zero";
        case Kind::Zero: return "zero";
        case Kind::Overflow: return "ovewrflow";
        case Kind::Custom: return std::string("failed condition: ") + condition_;
    }
    // The switch returns for all four enumerators, so this line is reached only when kind_ holds
    // some other value, and it yields an empty string.
    return {};
}

std::string UniswapV3MathError::debug_text() const {
    switch (kind_) {
        case Kind::DivisionByZero: return "DivisionByZero";
        case Kind::Zero: return "Zero";
        case Kind::Overflow: return "Overflow";
        case Kind::Custom: return std::string("Custom(\"") + condition_ + "\")";
    }
    return {};
}

bool operator==(const UniswapV3MathError& a, const UniswapV3MathError& b) {
    if (a.kind_ != b.kind_) return false;
    // Conditions are compared by content with strcmp, not by pointer, so equal literals stored at
    // different addresses still match. For the other kinds condition_ is ignored.
    return a.kind_ != UniswapV3MathError::Kind::Custom || std::strcmp(a.condition_, b.condition_) == 0;
}

std::string LiquidityMathError::to_string() const {
    return kind_ == Kind::LiquidityOverflow ? "LA" : "LS";
}

std::string LiquidityMathError::debug_text() const {
    return kind_ == Kind::LiquidityOverflow ? "LiquidityOverflow" : "LiquidityUnderflow";
}

std::string Error::cause_text() const {
    if (auto* m = std::get_if<std::string>(&cause_)) return *m;
    if (auto* e = std::get_if<UniswapV3MathError>(&cause_)) return e->to_string();
    // A cause that is neither a message nor a math error can only be the third variant
    // alternative.
    return std::get<LiquidityMathError>(cause_).to_string();
}

std::string Error::to_string() const {
    // contexts_ is stored innermost first, so back() is the newest line. The older lines and the
    // cause are only reachable through chain.
    return contexts_.empty() ? cause_text() : contexts_.back();
}

std::vector<std::string> Error::chain() const {
    // Reverse iteration puts the newest context first. For example, contexts {"a", "b"} over the
    // cause "T" give {"b", "a", "T"}.
    std::vector<std::string> out(contexts_.rbegin(), contexts_.rend());
    out.push_back(cause_text());
    return out;
}

std::optional<UniswapV3MathError> Error::math_error() const {
    if (auto* e = std::get_if<UniswapV3MathError>(&cause_)) return *e;
    return std::nullopt;
}

std::optional<LiquidityMathError> Error::liquidity_error() const {
    if (auto* e = std::get_if<LiquidityMathError>(&cause_)) return *e;
    return std::nullopt;
}

std::string uint_conversion_error_text(unsigned bits, bool is_signed) {
    // Prefixes the UintConversionError text for the given width and signedness.
    return "Uint conversion error: " + UintConversionError{bits, is_signed}.to_string();
}

}  // namespace orv::univ3
