// Stored form of exact decimals (market-data rows, pool descriptions, stored loaders): their text
// (see BigDecimal::to_string) in every sink; read from a text, an integer, or a float (the
// float's exact binary value), expecting "a number or formatted decimal string". A float that is
// no number fails with "NaN" or "Infinite"; a text that is no decimal with the parser's message.
#pragma once

#include "serde/describe.hpp"
#include "sim/wallet/big_decimal.hpp"

namespace orv::sim {

// The exact decimal value of a finite double: the digits of its binary value with the smallest
// scale that holds them (2.5 is 25 with scale 1, 100.0 is 100 with scale 0).
BigDecimal decimal_from_f64(double v);

}  // namespace orv::sim

namespace orv::serde {

template <>
struct Serde<sim::BigDecimal> {
    static Status read(Reader& r, sim::BigDecimal& out);
    static Status write(Writer& w, const sim::BigDecimal& v);
};

}  // namespace orv::serde
