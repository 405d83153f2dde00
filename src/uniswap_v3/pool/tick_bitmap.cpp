/*
 * Implements the two tick bitmap operations. Both map a tick to the compressed index tick /
 * spacing, and position() turns that index into a word and a bit. flip_tick toggles that one bit
 * through the revertible handle. The search rounds the index toward negative infinity and then
 * masks a single word, so it never reads more than one map entry.
 */
#include "uniswap_v3/pool/tick_bitmap.hpp"

#include "uniswap_v3/math/tick_math.hpp"

namespace orv::univ3 {

namespace {

struct WordBit {
    int16_t word;
    unsigned bit;
};

// Word and bit of a compressed (24-bit) index.
constexpr WordBit position(int64_t compressed) {
    return WordBit{int16_t(compressed >> 8), unsigned(uint64_t(compressed) & 255)};
}

}  // namespace

U256 bitmap_word(const TickBitmap& bitmap, int16_t word_pos) {
    auto it = bitmap.find(word_pos);
    return it == bitmap.end() ? U256{} : it->second;
}

Result<void, Error> flip_tick(const sim::RevertibleMut<TickBitmap>& bitmap, const I24& tick,
                              const I24& tick_spacing) {
    const int64_t t = tick.as<int64_t>();
    const int64_t s = tick_spacing.as<int64_t>();
    // The zero spacing is checked first because t % 0 is undefined in C++. Both checks come before
    // any write.
    if (s == 0) return Error(UniswapV3MathError::division_by_zero());
    if (t % s != 0) return Error("Condition failed: `tick % tick_spacing == Signed::ZERO`");

    const WordBit wb = position(wrap24(t / s));
    // Makes sure the word exists before the in-place toggle, so the change log sees an insertion
    // of a zero word followed by the modification.
    if (bitmap->find(wb.word) == bitmap->end()) bitmap.insert(wb.word, U256{});
    const U256 mask = U256::ONE << wb.bit;
    bitmap.modify_entry(wb.word, [&mask](U256& word) { word ^= mask; });
    return {};
}

Result<NextTick, Error> next_initialized_tick_within_one_word(const TickBitmap& bitmap,
                                                              const I24& tick,
                                                              const I24& tick_spacing, bool lte) {
    const int64_t t = tick.as<int64_t>();
    const int64_t s = tick_spacing.as<int64_t>();
    if (s == 0) return Error(UniswapV3MathError::division_by_zero());

    // Round towards negative infinity.
    int64_t compressed = wrap24(t / s);
    // C++ division truncates toward zero. For example, tick -5 with spacing 10 gives -5 / 10 = 0
    // with a nonzero remainder, so the compressed index becomes -1, which lies in word -1 at bit
    // 255.
    if (t < 0 && t % s != 0) compressed = wrap24(compressed - 1);

    if (lte) {
        const WordBit wb = position(compressed);
        // All the bits at or below the current bit.
        const U256 mask = (U256::ONE << wb.bit) - U256::ONE + (U256::ONE << wb.bit);
        const U256 masked = bitmap_word(bitmap, wb.word) & mask;
        if (!masked.is_zero()) {
            // The highest set bit at or below the current bit is the nearest initialised tick. For
            // example, with compressed 300 (bit 44) and msb 40, the result is (300 - 4) * spacing.
            const unsigned msb = masked.bit_len() - 1;
            return NextTick{I24(wrap24((compressed - int64_t(wb.bit - msb)) * s)), true};
        }
        // With nothing set, the result is the first tick of the word: compressed 300 gives 256 *
        // spacing.
        return NextTick{I24(wrap24((compressed - int64_t(wb.bit)) * s)), false};
    }

    // The search starts one past the current index, so the current tick itself is never returned
    // when searching upward.
    const int64_t above = wrap24(compressed + 1);
    const WordBit wb = position(above);
    // All the bits at or above the bit.
    const U256 mask = ~((U256::ONE << wb.bit) - U256::ONE);
    const U256 masked = bitmap_word(bitmap, wb.word) & mask;
    if (!masked.is_zero()) {
        const unsigned lsb = masked.trailing_zeros();
        return NextTick{I24(wrap24((above + int64_t(lsb - wb.bit)) * s)), true};
    }
    // With nothing set, the result is the last tick of the word, at bit 255.
    return NextTick{I24(wrap24((above + int64_t(255 - wb.bit)) * s)), false};
}

}  // namespace orv::univ3
