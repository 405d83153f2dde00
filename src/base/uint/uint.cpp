/*
 * Holds the out-of-line text forms of the fixed-width integers: the conversion error message, and
 * stream output emitted only for the widths listed below.
 */
#include "base/uint/uint.hpp"

#include <ostream>

namespace orv {

// For bits 160 and is_signed false this gives "value does not fit in Uint<160>"; a signed target
// writes "Int<" instead.
std::string UintConversionError::to_string() const {
    return std::string("value does not fit in ") + (is_signed ? "Int<" : "Uint<") +
           std::to_string(bits) + ">";
}

// Writes the decimal text of to_string, with a leading "-" for a negative signed value.
template <unsigned B, bool S>
std::ostream& operator<<(std::ostream& os, const FixedInt<B, S>& x) {
    return os << x.to_string();
}

// The printable widths; other widths still have every operation except stream output.
template std::ostream& operator<<(std::ostream&, const U8&);
template std::ostream& operator<<(std::ostream&, const U16&);
template std::ostream& operator<<(std::ostream&, const U24&);
template std::ostream& operator<<(std::ostream&, const U32&);
template std::ostream& operator<<(std::ostream&, const U64&);
template std::ostream& operator<<(std::ostream&, const U128&);
template std::ostream& operator<<(std::ostream&, const U160&);
template std::ostream& operator<<(std::ostream&, const U256&);
template std::ostream& operator<<(std::ostream&, const U512&);
template std::ostream& operator<<(std::ostream&, const I24&);
template std::ostream& operator<<(std::ostream&, const I56&);
template std::ostream& operator<<(std::ostream&, const I128&);
template std::ostream& operator<<(std::ostream&, const I256&);

}  // namespace orv
