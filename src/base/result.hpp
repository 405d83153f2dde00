// Result<T, E>: the value-or-error type used at every boundary that can fail on input.
//
// A small subset of C++23 std::expected (which g++ 12 in C++20 mode does not offer):
//   Result<int, Err> f() { if (bad) return Err{...}; return 42; }
//   Result<void, Err> g() { return {}; }
// An error converts implicitly only when E differs from T; otherwise spell `Unexpected{e}`.
#pragma once

#include <cassert>
#include <type_traits>
#include <utility>
#include <variant>

namespace orv {

template <class E>
class Unexpected {
public:
    explicit Unexpected(E e) : error_(std::move(e)) {}
    E& error() & { return error_; }
    const E& error() const& { return error_; }
    E&& error() && { return std::move(error_); }

private:
    E error_;
};

template <class E>
Unexpected(E) -> Unexpected<E>;

template <class T, class E>
class [[nodiscard]] Result {
public:
    using value_type = T;
    using error_type = E;

    Result()
        requires std::is_default_constructible_v<T>
        : v_(std::in_place_index<0>) {}
    Result(const T& v) : v_(std::in_place_index<0>, v) {}
    Result(T&& v) : v_(std::in_place_index<0>, std::move(v)) {}
    template <class U>
        requires(!std::is_same_v<std::remove_cvref_t<U>, T> &&
                 !std::is_same_v<std::remove_cvref_t<U>, Result> &&
                 !std::is_same_v<std::remove_cvref_t<U>, E> &&
                 !std::is_convertible_v<U, E> && std::is_constructible_v<T, U>)
    Result(U&& v) : v_(std::in_place_index<0>, std::forward<U>(v)) {}
    Result(const E& e)
        requires(!std::is_same_v<T, E>)
        : v_(std::in_place_index<1>, e) {}
    Result(E&& e)
        requires(!std::is_same_v<T, E>)
        : v_(std::in_place_index<1>, std::move(e)) {}
    template <class G>
    Result(Unexpected<G> u) : v_(std::in_place_index<1>, std::move(u).error()) {}

    bool has_value() const noexcept { return v_.index() == 0; }
    explicit operator bool() const noexcept { return has_value(); }

    T& value() & { assert(has_value()); return *std::get_if<0>(&v_); }
    const T& value() const& { assert(has_value()); return *std::get_if<0>(&v_); }
    T&& value() && { assert(has_value()); return std::move(*std::get_if<0>(&v_)); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T&& operator*() && { return std::move(*this).value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    E& error() & { assert(!has_value()); return *std::get_if<1>(&v_); }
    const E& error() const& { assert(!has_value()); return *std::get_if<1>(&v_); }
    E&& error() && { assert(!has_value()); return std::move(*std::get_if<1>(&v_)); }

    template <class U>
    T value_or(U&& fallback) const& {
        return has_value() ? value() : static_cast<T>(std::forward<U>(fallback));
    }

private:
    std::variant<T, E> v_;
};

template <class E>
class [[nodiscard]] Result<void, E> {
public:
    using value_type = void;
    using error_type = E;

    Result() = default;
    Result(const E& e) : err_(e), ok_(false) {}
    Result(E&& e) : err_(std::move(e)), ok_(false) {}
    template <class G>
    Result(Unexpected<G> u) : err_(std::move(u).error()), ok_(false) {}

    bool has_value() const noexcept { return ok_; }
    explicit operator bool() const noexcept { return ok_; }
    void value() const { assert(ok_); }

    E& error() & { assert(!ok_); return err_; }
    const E& error() const& { assert(!ok_); return err_; }
    E&& error() && { assert(!ok_); return std::move(err_); }

private:
    E err_{};
    bool ok_ = true;
};

}  // namespace orv

// Propagates the error of a Result-valued expression out of the enclosing function, which must
// return a Result whose error type is constructible from it. Evaluates to the value.
#define ORV_TRY(expr)                                                 \
    ({                                                                \
        auto&& orv_try_result_ = (expr);                              \
        if (!orv_try_result_.has_value())                             \
            return ::orv::Unexpected(std::move(orv_try_result_).error()); \
        std::move(orv_try_result_).value();                           \
    })

// Same for Result<void, E>.
#define ORV_TRY_VOID(expr)                                            \
    do {                                                              \
        auto&& orv_try_result_ = (expr);                              \
        if (!orv_try_result_.has_value())                             \
            return ::orv::Unexpected(std::move(orv_try_result_).error()); \
    } while (0)
