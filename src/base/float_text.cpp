/*
 * Turns a double into plain decimal text: std::to_chars gives the shortest round-trip digits in
 * scientific form, the point and exponent are dropped, and the decimal point is placed again from
 * the exponent.
 */
#include "base/float_text.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>
#include <system_error>

namespace orv {

std::string f64_display(double v) {
    if (std::isnan(v)) return "NaN";
    if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
    std::string out;
    if (std::signbit(v)) {
        out += '-';
        v = -v;
    }
    // A zero of either sign has no digits to place, so -0.0 gives "-0".
    if (v == 0) return out + "0";
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    const std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
    // d[.ddd]e[+-]XX
    const auto epos = sci.find('e');
    std::string digits;
    for (char c : sci.substr(0, epos))
        if (c != '.') digits += c;
    const int exp10 = std::atoi(std::string(sci.substr(epos + 1)).c_str());
    // value = 0.d1d2... * 10^(exp10 + 1)
    const int point = exp10 + 1;
    const int n = static_cast<int>(digits.size());
    // For 1e-7, digits is "1" and exp10 is -7, so point is -6 and six zeros follow "0.", giving
    // "0.0000001".
    if (point <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-point), '0');
        out += digits;
    } else if (point >= n) {
        out += digits;
        out.append(static_cast<std::size_t>(point - n), '0');
    } else {
        out.append(digits, 0, static_cast<std::size_t>(point));
        out += '.';
        out.append(digits, static_cast<std::size_t>(point), std::string::npos);
    }
    return out;
}

}  // namespace orv
