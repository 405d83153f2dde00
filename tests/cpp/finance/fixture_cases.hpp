// Reader of the oracle table tests/fixtures/finance/metric_cases.tsv.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace orv::finance::test_util {

// One row of the oracle table. It holds the metric kind, the sampling and window in seconds, the
// rate for the ratios, the time, value and expected lists, the oracle name, and line, a short
// label that failure messages use.
struct OracleCase {
    std::string kind;
    std::int64_t sampling_secs = 0;
    std::int64_t window_secs = 0;
    double rate = 0;
    std::vector<std::int64_t> times;
    std::vector<double> values;
    std::vector<double> expected;
    std::string oracle;
    std::string line;
};

// Splits a comma list and skips empty pieces, so an empty field gives an empty vector. strtod
// returns 0 for a piece it cannot read, so a typo becomes 0 rather than an error.
inline std::vector<double> parse_floats(const std::string& text) {
    std::vector<double> out;
    std::stringstream ss(text);
    std::string part;
    while (std::getline(ss, part, ','))
        if (!part.empty()) out.push_back(std::strtod(part.c_str(), nullptr));  // reads nan, inf, -inf
    return out;
}

// Reads the table from ORV_FIXTURES_DIR. Blank lines and lines starting with # are skipped. A row
// with any field count other than eight records a failure and is dropped, so the remaining rows
// still run. A "-" in the window or rate column means 0.
inline std::vector<OracleCase> oracle_cases() {
    std::ifstream in(std::string(ORV_FIXTURES_DIR) + "/finance/metric_cases.tsv");
    EXPECT_TRUE(in) << "missing fixture";
    std::vector<OracleCase> out;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::vector<std::string> f;
        std::stringstream ss(line);
        std::string part;
        while (std::getline(ss, part, '\t')) f.push_back(part);
        EXPECT_EQ(f.size(), 8u) << line;
        if (f.size() != 8) continue;
        OracleCase c;
        c.kind = f[0];
        c.sampling_secs = std::stoll(f[1]);
        c.window_secs = f[2] == "-" ? 0 : std::stoll(f[2]);
        c.rate = f[3] == "-" ? 0 : std::strtod(f[3].c_str(), nullptr);
        // Times are read as floats and then truncated to whole seconds.
        for (double t : parse_floats(f[4])) c.times.push_back(static_cast<std::int64_t>(t));
        c.values = parse_floats(f[5]);
        c.expected = parse_floats(f[6]);
        c.oracle = f[7];
        c.line = f[0] + " " + f[1] + " " + f[2] + " " + f[7];
        out.push_back(std::move(c));
    }
    return out;
}

// Equal within a relative 1e-11 (the oracles sum and multiply in other orders); NaN matches NaN
// and infinities match exactly.
inline ::testing::AssertionResult close(double got, double want) {
    // For finite values the tolerance scales with the expected value but never drops below 1e-11
    // absolute. For example, want 1e6 allows 1e-5, while want 0.5 allows only 1e-11.
    if (std::isnan(want) ? std::isnan(got)
                         : (std::isinf(want) ? got == want
                                             : std::fabs(got - want) <= 1e-11 * std::max(1.0, std::fabs(want))))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "got " << got << ", want " << want;
}

}  // namespace orv::finance::test_util
