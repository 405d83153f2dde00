// Display text of a 64-bit float as this system writes floats in messages: the shortest digits
// that read back to the same float, never in exponent form ("0", "1.5", "-0", "1e21" as
// "1000000000000000000000", "0.0000001"), "NaN", "inf", "-inf".
#pragma once

#include <string>

namespace orv {

std::string f64_display(double v);

}  // namespace orv
