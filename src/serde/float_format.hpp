// Shortest round-trip layouts of floating-point numbers.
#pragma once

#include <string>

namespace orv::serde {

// JSON layout: the shortest digits that read back to the same value, always with a decimal point
// or an exponent ("1.0", "0.001", "1e-7", "1.5e300", "-0.0"). Finite values only.
void append_f64_json(std::string& out, double v);
void append_f32_json(std::string& out, float v);

// Generic layout used by non-JSON sources in messages: plain decimal notation, never an exponent,
// a whole number keeps ".0" ("1.0", "10000000000000000.0"); "NaN", "inf", "-inf" as they are.
void append_f64_plain(std::string& out, double v);

}  // namespace orv::serde
