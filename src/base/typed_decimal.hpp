// Amount kinds (Scaled: whole tokens; Unscaled: the token's smallest unit), TypedDecimal and
// its stored form SerializedDecimal, and the range rule of configuration validation.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "base/decimal.hpp"
#include "base/result.hpp"

namespace orv {

struct Scaled {
    static constexpr std::string_view kName = "Scaled";
    static constexpr std::string_view kTypePath = "simulator::wallet::holdings_decimals::Scaled";
};
struct Unscaled {
    static constexpr std::string_view kName = "Unscaled";
    static constexpr std::string_view kTypePath = "simulator::wallet::holdings_decimals::Unscaled";
};

enum class DecimalKind { Scaled, Unscaled };

// "Scaled" / "Unscaled"
std::string_view kind_name(DecimalKind k);
// The tag read back; nothing for any other text.
std::optional<DecimalKind> kind_from_name(std::string_view tag);

template <class Kind>
struct TypedDecimal {
    Decimal inner;

    static constexpr DecimalKind kind() {
        if constexpr (std::is_same_v<Kind, Scaled>) return DecimalKind::Scaled;
        else return DecimalKind::Unscaled;
    }
    // TypedDecimal { inner: <debug>, _marker: PhantomData<path> }
    std::string debug() const {
        return "TypedDecimal { inner: " + inner.debug() + ", _marker: PhantomData<" +
               std::string(Kind::kTypePath) + "> }";
    }
    friend bool operator==(const TypedDecimal&, const TypedDecimal&) = default;
};

// Stored form of a typed amount: internally tagged by "type" ("Scaled" / "Unscaled") with the
// number's display text under "value" ("NaN" for NaN).
struct SerializedDecimal {
    static constexpr std::string_view kTagKey = "type";
    static constexpr std::string_view kValueKey = "value";

    DecimalKind kind = DecimalKind::Unscaled;
    Decimal value;

    template <class Kind>
    static SerializedDecimal from(const TypedDecimal<Kind>& t) {
        return {TypedDecimal<Kind>::kind(), t.inner};
    }
    std::string_view tag() const { return kind_name(kind); }
    std::string value_text() const { return value.to_string(); }
    friend bool operator==(const SerializedDecimal&, const SerializedDecimal&) = default;
};

// An Unscaled amount out of its stored form; a Scaled one is refused with
// "expected Unscaled, found Scaled".
Result<TypedDecimal<Unscaled>, std::string> to_unscaled(const SerializedDecimal& s);
Result<TypedDecimal<Scaled>, std::string> to_scaled(const SerializedDecimal& s);

// Scaled -> Unscaled: amount * 10^decimals (NaN when NaN or a step overflows).
TypedDecimal<Unscaled> to_unscaled(const TypedDecimal<Scaled>& amount, std::uint8_t decimals);

// Range rule: NaN passes; otherwise the float view is checked against the bounds (absent
// bounds are the most negative and the largest finite floats): "lower than <lower>" or
// "greater than <upper>", bounds written as floats. A NaN bound never fails.
std::optional<std::string> amount_range_check(const Decimal& value, std::optional<double> lower,
                                              std::optional<double> upper);

// JSON schema of Decimal: {"oneOf": [{"type": "number"}, {"type": "string", "pattern": ...}]}.
inline constexpr std::string_view kDecimalSchemaName = "Decimal";
inline constexpr std::string_view kDecimalStringPattern =
    "^-?[0-9][0-9_]*(\\.[0-9][0-9_]*)?((e|E)-?[0-9][0-9_]*)?";
// Expectation text of every refused Decimal input.
inline constexpr std::string_view kDecimalExpecting = "a Decimal type representing a fixed-point number";

}  // namespace orv
