// Bitmap of initialised ticks: one bit per tick that is a multiple of the spacing, 256 ticks a
// word, so that a swap finds the next initialised tick without scanning the tick map.
//
// A tick t with compressed index c = t / spacing lives in word c >> 8 (arithmetic shift), bit
// c & 255. Words whose bits all return to zero stay in the map as zero words; a missing word
// reads as zero.
#pragma once

#include <cstdint>
#include <unordered_map>

#include "base/result.hpp"
#include "base/uint/uint.hpp"
#include "sim/revertible/revertible.hpp"
#include "uniswap_v3/math/error.hpp"

namespace orv::univ3 {

// Word position (signed 16-bit) to its 256-bit word.
struct TickBitmap : std::unordered_map<int16_t, U256> {
    using unordered_map::unordered_map;
};

// The word at a position, zero when absent.
U256 bitmap_word(const TickBitmap& bitmap, int16_t word_pos);

// Toggles the bit of an initialised tick. An unaligned tick fails with
// "Condition failed: `tick % tick_spacing == Signed::ZERO`" and a zero spacing with
// DivisionByZero, changing nothing. A new word is recorded as inserted (absent before), then the
// toggle as an in-place change holding the previous word.
Result<void, Error> flip_tick(const sim::RevertibleMut<TickBitmap>& bitmap, const I24& tick,
                              const I24& tick_spacing);

struct NextTick {
    I24 next;
    bool initialized = false;

    friend bool operator==(const NextTick&, const NextTick&) = default;
};

// The next initialised tick at or below (lte) or above the tick within the same word, or the
// word's last (first) tick when none is initialised there. The result may lie beyond
// MIN_TICK..MAX_TICK; the caller clamps it. A zero spacing fails with DivisionByZero.
Result<NextTick, Error> next_initialized_tick_within_one_word(const TickBitmap& bitmap,
                                                              const I24& tick,
                                                              const I24& tick_spacing, bool lte);

}  // namespace orv::univ3
