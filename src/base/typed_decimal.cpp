/*
 * Maps the two amount kinds to and from their tag texts, unwraps a stored amount into a typed one
 * only when its tag matches the requested kind, converts Scaled amounts to Unscaled through the
 * token's decimals, and checks an amount against optional float bounds for configuration
 * validation.
 */
#include "base/typed_decimal.hpp"

#include <limits>

#include "base/float_text.hpp"

namespace orv {

std::string_view kind_name(DecimalKind k) {
    return k == DecimalKind::Scaled ? Scaled::kName : Unscaled::kName;
}

std::optional<DecimalKind> kind_from_name(std::string_view tag) {
    if (tag == Scaled::kName) return DecimalKind::Scaled;
    if (tag == Unscaled::kName) return DecimalKind::Unscaled;
    return std::nullopt;
}

Result<TypedDecimal<Unscaled>, std::string> to_unscaled(const SerializedDecimal& s) {
    if (s.kind != DecimalKind::Unscaled) return std::string("expected Unscaled, found Scaled");
    return TypedDecimal<Unscaled>{s.value};
}

Result<TypedDecimal<Scaled>, std::string> to_scaled(const SerializedDecimal& s) {
    if (s.kind != DecimalKind::Scaled) return std::string("expected Scaled, found Unscaled");
    return TypedDecimal<Scaled>{s.value};
}

TypedDecimal<Unscaled> to_unscaled(const TypedDecimal<Scaled>& amount, std::uint8_t decimals) {
    return {scaled_to_unscaled(amount.inner, decimals)};
}

std::optional<std::string> amount_range_check(const Decimal& value, std::optional<double> lower,
                                              std::optional<double> upper) {
    const double lo = lower.value_or(std::numeric_limits<double>::lowest());
    const double hi = upper.value_or(std::numeric_limits<double>::max());
    if (value.is_nan()) return std::nullopt;
    const double x = decimal_to_f64(value);
    // Written as lo > x so that a NaN bound compares false and never refuses; with lower 0.5 and x
    // 0.1 this returns the lower message before the upper bound is looked at.
    if (lo > x) return "lower than " + f64_display(lo);
    if (hi < x) return "greater than " + f64_display(hi);
    return std::nullopt;
}

}  // namespace orv
