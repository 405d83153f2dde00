// Pair: the two-member record of the pool for per-token values (token0 first) and for
// lower/upper values. Kept as a named record rather than std::pair so that its written and
// debug forms ("Pair(a, b)") belong to one type.
#pragma once

namespace orv::univ3 {

template <class T>
struct Pair {
    T first{};
    T second{};

    friend bool operator==(const Pair&, const Pair&) = default;  // constexpr where T's is
};

template <class T>
Pair(T, T) -> Pair<T>;

}  // namespace orv::univ3
