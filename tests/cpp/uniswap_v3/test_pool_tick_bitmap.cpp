// The tick bitmap against the published TickBitmap run in an EVM (every sequence of flips, the
// words they leave and the next-initialised-tick queries, reverts included), and its undo.
#include <gtest/gtest.h>

#include <map>

#include "test_math_fixture.hpp"
#include "uniswap_v3/pool/tick_bitmap.hpp"

namespace orv::univ3 {
namespace {

using json = nlohmann::json;
using test::num;

// Error text for a tick that is not a multiple of the spacing, as the fixture's refused flips
// expect.
constexpr const char* UNALIGNED = "Condition failed: `tick % tick_spacing == Signed::ZERO`";

// Zero words stay stored after a second flip, while the fixture lists only non-zero words, so
// zeros are dropped before comparing.
std::map<int16_t, U256> non_zero_words(const TickBitmap& bitmap) {
    std::map<int16_t, U256> out;
    for (const auto& [pos, word] : bitmap)
        if (!word.is_zero()) out.emplace(pos, word);
    return out;
}

TEST(PoolTickBitmapGolden, EverySequence) {
    const json doc = test::load_math_fixture("tick_bitmap.json");
    const auto& sequences = doc.at("functions").at("sequences");
    ASSERT_FALSE(sequences.empty());
    int mismatches = 0;
    for (size_t si = 0; si < sequences.size(); ++si) {
        const auto& seq = sequences[si];
        // Each sequence of the fixture has its own spacing and starts from an empty bitmap.
        const I24 spacing = num<I24>(seq, "tickSpacing");
        TickBitmap bitmap;
        sim::ChangeLog<TickBitmap> log(bitmap);
        // One access for the whole sequence, so every flip lands in the same log and the revert at
        // the end undoes all of them.
        const auto access = log.access();

        for (const auto& flip : seq.at("flips")) {
            const I24 tick = num<I24>(flip, "tick");
            const TickBitmap before = bitmap;
            auto r = flip_tick(access, tick, spacing);
            // The fixture marks flips that the contract refused with a "revert" key.
            if (flip.contains("revert")) {
                ASSERT_FALSE(r) << "sequence " << si << " flip " << flip.dump();
                EXPECT_EQ(r.error().to_string(), UNALIGNED);
                EXPECT_EQ(bitmap, before) << "a refused flip changed the bitmap";
            } else {
                ASSERT_TRUE(r) << "sequence " << si << " flip " << flip.dump() << ": "
                               << r.error().to_string();
            }
        }

        std::map<int16_t, U256> want;
        for (const auto& w : seq.at("words"))
            want.emplace(int16_t(std::stoi(w.at("wordPos").get<std::string>())), num<U256>(w, "word"));
        EXPECT_EQ(non_zero_words(bitmap), want) << "sequence " << si;

        for (const auto& q : seq.at("queries")) {
            const auto& in = q.at("in");
            auto r = next_initialized_tick_within_one_word(bitmap, num<I24>(in, "tick"), spacing,
                                                           in.at("lte").get<bool>());
            ASSERT_TRUE(r);
            const NextTick want_next{num<I24>(q.at("out"), "next"),
                                     q.at("out").at("initialized").get<bool>()};
            // Every mismatch is counted, but only the first ten are reported so the output stays
            // readable.
            if (!(*r == want_next) && ++mismatches <= 10) {
                ADD_FAILURE() << "sequence " << si << " spacing " << spacing.to_string() << " query "
                              << in.dump() << ": got (" << r->next.to_string() << ", "
                              << r->initialized << ")";
            }
        }

        // Every flip of the sequence undone, newest first: the bitmap is empty again.
        std::move(log).revert();
        // Undoing the inserts of the words removes them, zero words included, so the bitmap is
        // empty.
        EXPECT_TRUE(bitmap.empty()) << "sequence " << si;
    }
    EXPECT_EQ(mismatches, 0);
}

TEST(PoolTickBitmap, FlipTouchesWordAndBit) {
    struct Case {
        int tick, spacing;
        int16_t word;
        unsigned bit;
    };
    // The word is tick/spacing shifted right by 8, rounding down for negatives; the bit is its low
    // 8 bits: -60/60 = -1 gives word -1 and bit 255, and 887220/60 = 14787 = 57 × 256 + 195.
    for (const Case& c : {Case{-1, 1, -1, 255}, Case{256, 1, 1, 0}, Case{0, 1, 0, 0},
                          Case{-60, 60, -1, 255}, Case{887220, 60, 57, 195}}) {
        TickBitmap bitmap;
        sim::ChangeLog<TickBitmap> log(bitmap);
        ASSERT_TRUE(flip_tick(log.access(), I24(c.tick), I24(c.spacing)));
        EXPECT_EQ(bitmap, (TickBitmap{{c.word, U256::ONE << c.bit}})) << c.tick;
        // A new word: inserted, then toggled in place.
        EXPECT_EQ(log.size(), 2u);
    }
}

// Flipping a bit twice clears it, but the word stays stored as zero.
TEST(PoolTickBitmap, FlipTwiceLeavesZeroWord) {
    TickBitmap bitmap;
    sim::ChangeLog<TickBitmap> log(bitmap);
    ASSERT_TRUE(flip_tick(log.access(), I24(120), I24(60)));
    ASSERT_TRUE(flip_tick(log.access(), I24(120), I24(60)));
    EXPECT_EQ(bitmap, (TickBitmap{{0, U256{}}}));
    EXPECT_EQ(log.size(), 3u);  // insert, toggle, toggle
}

TEST(PoolTickBitmap, RefusalsChangeNothing) {
    TickBitmap bitmap;
    sim::ChangeLog<TickBitmap> log(bitmap);
    // 5 is not a multiple of 10.
    auto unaligned = flip_tick(log.access(), I24(5), I24(10));
    ASSERT_FALSE(unaligned);
    EXPECT_EQ(unaligned.error().to_string(), UNALIGNED);
    // A zero spacing is refused as a value, not a stop of the process.
    auto zero = flip_tick(log.access(), I24(5), I24(0));
    ASSERT_FALSE(zero);
    EXPECT_EQ(zero.error().to_string(), "division by zero");
    EXPECT_TRUE(bitmap.empty());
    EXPECT_EQ(log.size(), 0u);
    // The search refuses a zero spacing in the same way.
    EXPECT_FALSE(next_initialized_tick_within_one_word(bitmap, I24(5), I24(0), true));
}

TEST(PoolTickBitmap, SearchOnEmptyBitmap) {
    const TickBitmap empty;
    struct Case {
        int tick;
        bool lte;
        int next;
    };
    // With spacing 1 each word covers 256 ticks: searching down from 300 stops at its word's first
    // tick, 256; searching up starts from 301 and ends at 511; from -1 down gives -256; up from -1
    // starts at 0 and ends at 255; up from 255 starts at 256 and ends at 511.
    for (const Case& c : {Case{300, true, 256}, Case{300, false, 511}, Case{-1, true, -256},
                          Case{-1, false, 255}, Case{255, false, 511}}) {
        auto r = next_initialized_tick_within_one_word(empty, I24(c.tick), I24(1), c.lte);
        ASSERT_TRUE(r);
        EXPECT_EQ(*r, (NextTick{I24(c.next), false})) << c.tick << " " << c.lte;
    }
}

TEST(PoolTickBitmap, UndoRestoresEarlierState) {
    TickBitmap bitmap;
    {
        sim::ChangeLog<TickBitmap> setup(bitmap);
        // Setup ticks are -10, -1, 0, 1 and 256 in units of the spacing, over words -1, 0 and 1.
        for (int t : {-600, -60, 0, 60, 15360})
            ASSERT_TRUE(flip_tick(setup.access(), I24(t), I24(60)));
        std::move(setup).commit();
    }
    const TickBitmap before = bitmap;
    sim::ChangeLog<TickBitmap> log(bitmap);
    // Clears -60 and 60, sets 120 and -15360, then sets -60 again; the second flip of -60 shows
    // that each entry of the log is undone, not only the last change of a bit.
    for (int t : {-60, 60, 120, -15360, -60})
        ASSERT_TRUE(flip_tick(log.access(), I24(t), I24(60)));
    ASSERT_NE(bitmap, before);
    // Undoes all five flips newest first, restoring the words as committed.
    std::move(log).revert();
    EXPECT_EQ(bitmap, before);
}

}  // namespace
}  // namespace orv::univ3
