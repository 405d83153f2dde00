// Shortest round-trip layouts of floating-point numbers.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace orv::serde {

// JSON layout: the shortest digits that read back to the same value, always with a decimal point
// or an exponent ("1.0", "0.001", "1e-7", "1.5e300", "-0.0"). Finite values only.
void append_f64_json(std::string& out, double v);
void append_f32_json(std::string& out, float v);
// The same layout written at `p`, which has room for kMaxJsonFloat bytes; returns the end.
inline constexpr std::size_t kMaxJsonFloat = 32;
char* write_f64_json(char* p, double v);
// The same digits with an exponent, after the first digit or after the last, wherever that is
// shorter than the JSON layout ("1e15" rather than "1000000000000000.0", "1e-5" rather than
// "0.00001", "15e299" rather than "1.5e300"), and negative zero as "-0": what a JSON reader reads
// as the same float, never longer than any JSON number that reads as it. `shortened` tells
// whether it differs from the JSON layout.
char* write_f64_json_brief(char* p, double v, bool& shortened);
char* write_f32_json(char* p, float v);

// Generic layout used by non-JSON sources in messages: plain decimal notation, never an exponent,
// a whole number keeps ".0" ("1.0", "10000000000000000.0"); "NaN", "inf", "-inf" as they are.
void append_f64_plain(std::string& out, double v);

// The decimal exponent of the first significant digit of a decimal float text ([sign] digits
// [. digits] [(e|E) [sign] digits]), plus one (saturating): positive for numbers of 1 or more,
// 0 or less for smaller ones (and 0 for zero). Tells an overflow from an underflow when a parse
// is out of range, whichever part of the text (the digits or the exponent) carries the size.
long long decimal_magnitude(std::string_view text);

}  // namespace orv::serde
