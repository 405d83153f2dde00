// Decimal's common operations: parsing, same-scale addition, division, a full-width product
// and the float views.
#include <benchmark/benchmark.h>

#include "base/decimal.hpp"

namespace {

void BM_DecimalParse(benchmark::State& state) {
    // A fresh value is parsed each pass; the text has seven integer and six fractional digits, so
    // the result carries a nonzero scale.
    for (auto _ : state) benchmark::DoNotOptimize(orv::Decimal::parse("1234567.891011"));
}
BENCHMARK(BM_DecimalParse);

void BM_DecimalAddSameScale(benchmark::State& state) {
    // Both operands are whole numbers, so they share one scale and the sum needs no alignment; the
    // dereference relies on both literals parsing.
    const orv::Decimal a = *orv::Decimal::parse("1500000000000000000"), b = *orv::Decimal::parse("42");
    for (auto _ : state) benchmark::DoNotOptimize(a + b);
}
BENCHMARK(BM_DecimalAddSameScale);

void BM_DecimalDiv(benchmark::State& state) {
    // The quotient is exactly 500000000000000000, so the result has no fractional part.
    const orv::Decimal a = *orv::Decimal::parse("1500000000000000000"), b = *orv::Decimal::parse("3");
    for (auto _ : state) benchmark::DoNotOptimize(a / b);
}
BENCHMARK(BM_DecimalDiv);

void BM_DecimalMulWide(benchmark::State& state) {
    // Each factor has 28 fractional digits, so the exact product carries 56, the full-width case.
    const orv::Decimal a = *orv::Decimal::parse("2.7182818284590452353602874714"),
                       b = *orv::Decimal::parse("3.1415926535897932384626433833");
    for (auto _ : state) benchmark::DoNotOptimize(a * b);
}
BENCHMARK(BM_DecimalMulWide);

void BM_DecimalToF64(benchmark::State& state) {
    // decimal_to_f64 reads the scale from the value itself; 1234.5678 has four fractional digits.
    const orv::Decimal a = *orv::Decimal::parse("1234.5678");
    for (auto _ : state) benchmark::DoNotOptimize(orv::decimal_to_f64(a));
}
BENCHMARK(BM_DecimalToF64);

void BM_UnscaledToF64(benchmark::State& state) {
    const orv::Decimal a = *orv::Decimal::parse("1500000000000000000");
    // The scale 18 is passed by the caller rather than taken from the value, which here is a whole
    // number with scale zero.
    for (auto _ : state) benchmark::DoNotOptimize(orv::unscaled_to_f64(a, 18));
}
BENCHMARK(BM_UnscaledToF64);

}  // namespace

namespace {

// Integer powers: kept wide and rounded once (a negative exponent inverts the wide power); a
// power the type holds exactly is multiplied out directly.
void BM_DecimalPowPositive(benchmark::State& state) {
    // The exact result of 1.0001 to the 50000th power has 200000 fractional digits (4 per factor),
    // far beyond anything multiplied out directly.
    const orv::Decimal x = *orv::Decimal::parse("1.0001");
    for (auto _ : state) benchmark::DoNotOptimize(x.powi(50000));
}
BENCHMARK(BM_DecimalPowPositive);

void BM_DecimalPowPositiveSquare(benchmark::State& state) {
    // The exact square has only eight fractional digits, the small case the comment above
    // multiplies out directly.
    const orv::Decimal x = *orv::Decimal::parse("1234.5678");
    for (auto _ : state) benchmark::DoNotOptimize(x.powi(2));
}
BENCHMARK(BM_DecimalPowPositiveSquare);

void BM_DecimalPowPositiveSmallRounded(benchmark::State& state) {
    // Sixteen fractional digits cubed give 48 in the exact result, against 8 for the square above,
    // even though the exponent is small.
    const orv::Decimal x = *orv::Decimal::parse("1.2345678901234567");
    for (auto _ : state) benchmark::DoNotOptimize(x.powi(3));
}
BENCHMARK(BM_DecimalPowPositiveSmallRounded);

void BM_DecimalPowNegative(benchmark::State& state) {
    const orv::Decimal x = *orv::Decimal::parse("1.0001");
    // Same base and magnitude as the positive case, so the difference in time is the cost of
    // inverting the wide power.
    for (auto _ : state) benchmark::DoNotOptimize(x.powi(-50000));
}
BENCHMARK(BM_DecimalPowNegative);

void BM_DecimalPowNegativeSmall(benchmark::State& state) {
    // 0.041494 to the 20th is about 2.3e-28, so its inverse is roughly 4.4e27: a small base gives
    // a very large result.
    const orv::Decimal x = *orv::Decimal::parse("0.041494");
    for (auto _ : state) benchmark::DoNotOptimize(x.powi(-20));
}
BENCHMARK(BM_DecimalPowNegativeSmall);

}  // namespace
