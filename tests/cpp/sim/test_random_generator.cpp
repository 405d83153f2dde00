// The noise generator and the ziggurat normal draws against numpy's PCG64 stream.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <nlohmann/json.hpp>

#include "sim/random/normal.hpp"
#include "base/random/pcg64.hpp"

using namespace orv;
using namespace orv::sim;

namespace {

// Reads the reference fixture from the fixtures directory fixed at build time; a missing or
// malformed file makes nlohmann's parse throw, which fails the test.
nlohmann::json load_cases() {
    std::ifstream in(ORV_FIXTURES_DIR "/sim/random_cases.json");
    return nlohmann::json::parse(in);
}

// The fixture stores 64-bit numbers as decimal strings, so no JSON reader rounds them through a
// double; stoull turns them back into the exact integer.
std::uint64_t u64(const nlohmann::json& j) { return std::stoull(j.get<std::string>()); }

// Joins two 64-bit halves into a 128-bit state or increment: the high half is shifted up by 64 and
// ORed with the low half, so hi 1 and lo 2 give 2^64 + 2.
Pcg64::u128 u128_of(const nlohmann::json& hi, const nlohmann::json& lo) {
    return (Pcg64::u128{u64(hi)} << 64) | u64(lo);
}

}  // namespace

TEST(Pcg64, SeedExpansionAndStreamMatchNumpy) {
    const auto doc = load_cases();
    for (const auto& c : doc["streams"]) {
        SCOPED_TRACE(c["seed"].get<std::string>());
        Pcg64 g = Pcg64::seed_from_u64(u64(c["seed"]));
        // State and increment are checked before any draw, so a seed-expansion mismatch is told
        // apart from a mismatch in the output stream.
        EXPECT_TRUE(g.state() == u128_of(c["state_hi"], c["state_lo"]));
        EXPECT_TRUE(g.increment() == u128_of(c["inc_hi"], c["inc_lo"]));
        // ASSERT stops at the first differing raw draw, because every later draw of that stream
        // would differ as well.
        for (const auto& raw : c["raw"]) ASSERT_EQ(g.next_u64(), u64(raw));
    }
}

TEST(Pcg64, EqualSeedsDrawEqualStreams) {
    // c, seeded one higher, checks that the seed reaches the stream at all: at least one of its 16
    // draws must differ from a's.
    Pcg64 a = Pcg64::seed_from_u64(42), b = Pcg64::seed_from_u64(42), c = Pcg64::seed_from_u64(43);
    bool differs = false;
    for (int i = 0; i < 16; ++i) {
        auto x = a.next_u64();
        EXPECT_EQ(x, b.next_u64());
        differs |= x != c.next_u64();
    }
    EXPECT_TRUE(differs);
}

// Covers the plain layer, the wedge test, rejected-and-redrawn draws and the right tail.
TEST(StandardNormal, MatchesReferenceDrawsOnEveryBranch) {
    const auto doc = load_cases();
    Pcg64 g = Pcg64::seed_from_u64(u64(doc["normals_seed"]));
    const auto& picks = doc["normals"];
    std::size_t next = 0;
    int tails = 0;
    const int count = doc["normals_count"].get<int>();
    // Every draw up to count is taken, so the generator stays at the reference's position, but
    // only indices listed in picks are compared; each pick is [index, branch label, value as
    // text].
    for (int k = 0; k < count && next < picks.size(); ++k) {
        const double v = standard_normal(g);
        if (picks[next][0].get<int>() != k) continue;
        const double want = std::strtod(picks[next][2].get<std::string>().c_str(), nullptr);
        ASSERT_EQ(v, want) << "draw " << k << " (" << picks[next][1].get<std::string>() << ")";
        tails += picks[next][1] == "tail";
        ++next;
    }
    EXPECT_EQ(next, picks.size());
    // Requiring at least one pick labelled tail makes sure the right-tail branch was really
    // reached.
    EXPECT_GT(tails, 0);
}

TEST(StandardNormal, MomentsAreThoseOfAStandardNormal) {
    Pcg64 g = Pcg64::seed_from_u64(7);
    const int n = 400000;
    double s = 0, s2 = 0;
    for (int i = 0; i < n; ++i) {
        double x = standard_normal(g);
        s += x;
        s2 += x * x;
    }
    // With n = 400000 the standard error of the mean is about 1/sqrt(400000) ≈ 0.0016 and that of
    // the mean square about sqrt(2/400000) ≈ 0.0022, so 0.01 leaves a wide margin.
    EXPECT_NEAR(s / n, 0.0, 0.01);
    EXPECT_NEAR(s2 / n, 1.0, 0.01);
}

TEST(NormalProcess, AntitheticDrawsAreNegatedAndShifted) {
    // The antithetic flag negates the noise before scaling and shifting: with z = 0.5 the scaled
    // process gives 5 - 2·0.5 = 4.
    NormalProcess plain{Pcg64::seed_from_u64(42), {0.0, 1.0}, false};
    NormalProcess anti = NormalProcess::seeded(42);
    NormalProcess scaled{Pcg64::seed_from_u64(42), {5.0, 2.0}, true};
    for (int i = 0; i < 100; ++i) {
        const double z = plain.sample();
        EXPECT_EQ(anti.sample(), -z);
        EXPECT_EQ(scaled.sample(), 5.0 + -(2.0 * z));
    }
}

TEST(NormalProcess, NonFiniteStdGivesNaN) {
    NormalProcess p{Pcg64::seed_from_u64(1), {0.0, INFINITY}, false};
    Pcg64 mirror = Pcg64::seed_from_u64(1);
    // The mirror generator, moved by exactly one standard_normal, shows that a NaN result still
    // consumes one draw, so later draws stay aligned.
    EXPECT_TRUE(std::isnan(p.sample()));
    (void)standard_normal(mirror);
    EXPECT_TRUE(p.rng == mirror);  // the draw was still taken
}
