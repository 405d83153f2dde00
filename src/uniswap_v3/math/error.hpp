// Failure values of the pool arithmetic.
//
// UniswapV3MathError: multiply-divide, bit positions and square-root price failures.
// LiquidityMathError: add_delta failures ("LA" / "LS").
// Error: the pool-level failure value (a message such as "T", "R", "LO", "AS" or one of the two
// typed errors wrapped unchanged), optionally with context lines above its cause:
//   return Error("T");
//   return Error(UniswapV3MathError::overflow());
//   return std::move(err).context("while minting");
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace orv::univ3 {

class UniswapV3MathError {
public:
    enum class Kind : uint8_t { DivisionByZero, Zero, Overflow, Custom };

    static constexpr UniswapV3MathError division_by_zero() { return UniswapV3MathError(Kind::DivisionByZero); }
    static constexpr UniswapV3MathError zero() { return UniswapV3MathError(Kind::Zero); }
    static constexpr UniswapV3MathError overflow() { return UniswapV3MathError(Kind::Overflow); }
    // `condition` must be a string literal (kept by pointer).
    static constexpr UniswapV3MathError custom(const char* condition) {
        return UniswapV3MathError(Kind::Custom, condition);
    }

    constexpr Kind kind() const { return kind_; }
    // The failed condition of a Custom error ("" otherwise).
    constexpr const char* condition() const { return condition_; }

    // "division by zero", "zero", "ovewrflow" or "failed condition: " + condition.
    std::string to_string() const;
    // The variant name, e.g. "Overflow" or "Custom(\"liquidity > Uint::ZERO\")".
    std::string debug_text() const;

    friend bool operator==(const UniswapV3MathError& a, const UniswapV3MathError& b);

private:
    constexpr explicit UniswapV3MathError(Kind k, const char* c = "") : kind_(k), condition_(c) {}
    Kind kind_;
    const char* condition_;
};

class LiquidityMathError {
public:
    enum class Kind : uint8_t { LiquidityOverflow, LiquidityUnderflow };

    constexpr LiquidityMathError(Kind k) : kind_(k) {}
    constexpr Kind kind() const { return kind_; }
    // "LA" / "LS".
    std::string to_string() const;
    // "LiquidityOverflow" / "LiquidityUnderflow".
    std::string debug_text() const;

    friend constexpr bool operator==(LiquidityMathError a, LiquidityMathError b) { return a.kind_ == b.kind_; }

private:
    Kind kind_;
};

class Error {
public:
    Error() = default;  // an empty message
    explicit Error(std::string message) : cause_(std::move(message)) {}
    explicit Error(const char* message) : cause_(std::string(message)) {}
    Error(UniswapV3MathError e) : cause_(e) {}
    Error(LiquidityMathError e) : cause_(e) {}

    // Puts a context line above what is there; the newest context is the display text.
    Error context(std::string line) && {
        contexts_.push_back(std::move(line));
        return std::move(*this);
    }

    // The outermost text: the newest context, else the message or the wrapped error's text.
    std::string to_string() const;
    // The cause alone, without contexts.
    std::string cause_text() const;
    // Every line from the outermost context down to the cause.
    std::vector<std::string> chain() const;

    // The wrapped typed errors, when that is what the cause is.
    std::optional<UniswapV3MathError> math_error() const;
    std::optional<LiquidityMathError> liquidity_error() const;
    // The message, when the cause is a message.
    const std::string* message() const { return std::get_if<std::string>(&cause_); }
    const std::vector<std::string>& contexts() const { return contexts_; }

private:
    std::variant<std::string, UniswapV3MathError, LiquidityMathError> cause_;
    std::vector<std::string> contexts_;  // innermost first
};

// Text of a conversion the pool's bounds keep in range but that failed all the same.
std::string uint_conversion_error_text(unsigned bits, bool is_signed);

}  // namespace orv::univ3
