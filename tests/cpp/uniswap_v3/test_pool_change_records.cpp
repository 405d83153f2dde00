// The change records each tick, bitmap, observation and position operation leaves in the log:
// which kind (a whole entry set with its previous value or absence, an entry changed in place,
// one field of a record with its previous value) and what it holds. The undo of a failed request
// relies on exactly these, so each operation is a row: its records, in order, as text.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "uniswap_v3/math/full_math.hpp"
#include "uniswap_v3/pool/observation.hpp"
#include "uniswap_v3/pool/position.hpp"
#include "uniswap_v3/pool/tick.hpp"
#include "uniswap_v3/pool/tick_bitmap.hpp"

namespace orv::univ3 {
namespace {

// Collects the records an access makes, without applying or undoing anything.
template <class T>
struct Recorder {
    using Change = sim::ChangeOf<T>;
    // Declared mutable because the sink calls the const operator(); each change the access makes
    // is appended here in the order it was made, and nothing is applied or undone.
    mutable std::vector<Change> records;
    void operator()(Change&& c) const { records.push_back(std::move(c)); }
    // Wraps the target so every change an operation makes through it reaches operator() above;
    // `run` keeps the recorder alive while the operation runs and reads `records` afterwards.
    sim::RevertibleMut<T> access(T& target) const {
        return sim::RevertibleMut<T>(target, sim::SinkRef<Change>(*this));
    }
};

// A whole tick entry shows its previous liquidity_gross or "absent"; for example, setting tick 60
// over a held record with gross 7 reads "tick 60 set, before gross 7". An in-place change shows
// only its key.
std::string describe(const sim::ChangeOf<TicksMap>& c) {
    using C = sim::ChangeOf<TicksMap>;
    if (auto* s = std::get_if<C::EntrySet>(&c.kind)) {
        return "tick " + std::to_string(s->key) + " set, before " +
               (s->previous ? "gross " + s->previous->liquidity_gross.to_string() : std::string("absent"));
    }
    return "tick " + std::to_string(std::get<C::EntryChanged>(c.kind).key) + " field";
}

std::string describe(const sim::ChangeOf<TickBitmap>& c) {
    using C = sim::ChangeOf<TickBitmap>;
    if (auto* s = std::get_if<C::EntrySet>(&c.kind)) {
        return "word " + std::to_string(s->key) + " set, before " +
               (s->previous ? s->previous->to_hex() : std::string("absent"));
    }
    // An in-place word change carries the previous word itself, so a toggle of word 0 holding 6
    // reads "word 0 in place, before 0x6".
    const auto& e = std::get<C::EntryChanged>(c.kind);
    return "word " + std::to_string(e.key) + " in place, before " + e.inner.to_hex();
}

// A slot that is set shows the block_timestamp it held before, which is enough to tell which
// observation the ring overwrote.
std::string describe(const sim::ChangeOf<ObservationArray>& c) {
    using C = sim::ChangeOf<ObservationArray>;
    if (auto* s = std::get_if<C::EntrySet>(&c.kind)) {
        return "slot " + std::to_string(s->key) + " set, before " +
               (s->previous ? "time " + s->previous->block_timestamp.to_string() : std::string("absent"));
    }
    return "slot " + std::to_string(std::get<C::EntryChanged>(c.kind).key) + " field";
}

// The texts assume that alternative 0 of the change variant is the whole record and 1 to 3 are
// liquidity, fee growth and tokens owed; the default branch also catches any later alternative.
std::string describe(const sim::ChangeOf<Position>& c) {
    switch (c.index()) {
        case 0: return "whole position";
        case 1: return "liquidity, before " + std::get<1>(c).previous.to_string();
        case 2: {
            const auto& p = std::get<2>(c).previous;
            return "fee_growth_inside_last_x128, before " + p.first.to_string() + "/" + p.second.to_string();
        }
        default: {
            const auto& p = std::get<3>(c).previous;
            return "tokens_owed, before " + p.first.to_string() + "/" + p.second.to_string();
        }
    }
}

// Records are nested by owner and then by tick range. A set at either level shows only whether an
// entry was there; a change in place at both levels hands the inner change to the Position
// describe above.
std::string describe(const sim::ChangeOf<Positions>& c) {
    using C = sim::ChangeOf<Positions>;
    using Inner = sim::ChangeOf<OwnerPositions>;
    if (auto* s = std::get_if<C::EntrySet>(&c.kind))
        return std::string("owner set, before ") + (s->previous ? "present" : "absent");
    const auto& inner = std::get<C::EntryChanged>(c.kind).inner;
    if (auto* s = std::get_if<Inner::EntrySet>(&inner.kind))
        return std::string("owner in place: key set, before ") + (s->previous ? "present" : "absent");
    return "owner in place: key in place: " + describe(std::get<Inner::EntryChanged>(inner.kind).inner);
}

template <class T>
std::vector<std::string> run(T& target, const std::function<void(const sim::RevertibleMut<T>&)>& op) {
    Recorder<T> rec;
    op(rec.access(target));
    std::vector<std::string> out;
    for (const auto& r : rec.records) out.push_back(describe(r));
    return out;
}

using Texts = std::vector<std::string>;

// Fee growth globals passed to every tick call, with 3, 4 and 5 for the other fields, exactly the
// values `held` stores, so a rewritten record can be compared with the one it replaces.
const Pair<U256> GLOBAL{U256(10), U256(20)};

Result<bool, Error> update(const sim::RevertibleMut<TicksMap>& ticks, int tick, int64_t delta, bool upper,
                           const U128& max = U128::MAX) {
    return update_tick(ticks, I24(tick), I24(0), I128(delta), GLOBAL, U160(3), I56(4), U32(5u), upper, max);
}

TEST(PoolChangeRecords, Ticks) {
    struct Case {
        const char* name;
        TicksMap start;
        std::function<void(const sim::RevertibleMut<TicksMap>&)> op;
        Texts records;
    };
    // A stored tick with gross and net 7, used as the record that updates and crosses overwrite.
    const Tick held{U128(7), I128(7), GLOBAL, I56(4), U160(3), U32(5u), true};
    // LS asks gross 7 to fall by 8; LO raises gross 7 to 8 against a maximum of 7; the last case
    // asks net, which already holds I128::MIN, to change by 1 on an upper tick.
    const Case cases[] = {
        {"update of a new tick stores the whole record", {},
         [](auto& t) { ASSERT_TRUE(update(t, 60, 100, false)); },
         {"tick 60 set, before absent"}},
        {"update of a held tick keeps the previous record", {{60, held}},
         [](auto& t) { ASSERT_TRUE(update(t, 60, -7, true)); },
         {"tick 60 set, before gross 7"}},
        {"a zero delta still stores the record", {{60, held}},
         [](auto& t) { ASSERT_TRUE(update(t, 60, 0, false)); },
         {"tick 60 set, before gross 7"}},
        {"cross of a held tick", {{60, held}},
         [](auto& t) { cross_tick(t, I24(60), GLOBAL, U160(3), I56(4), U32(5u)); },
         {"tick 60 set, before gross 7"}},
        {"cross of a missing tick", {},
         [](auto& t) { cross_tick(t, I24(-60), GLOBAL, U160(3), I56(4), U32(5u)); },
         {"tick -60 set, before absent"}},
        // Failures record nothing.
        {"LS", {{60, held}}, [](auto& t) { ASSERT_FALSE(update(t, 60, -8, false)); }, {}},
        {"LO", {{60, held}}, [](auto& t) { ASSERT_FALSE(update(t, 60, 1, false, U128(7))); }, {}},
        {"net overflow", {{60, Tick{U128(1), I128::MIN, {}, {}, {}, {}, true}}},
         [](auto& t) { ASSERT_FALSE(update(t, 60, 1, true)); }, {}},
    };
    // Each case works on its own copy of `start`, so one case's writes never reach the next.
    for (const Case& c : cases) {
        TicksMap ticks = c.start;
        EXPECT_EQ(run<TicksMap>(ticks, c.op), c.records) << c.name;
    }
}

TEST(PoolChangeRecords, Bitmap) {
    struct Case {
        const char* name;
        TickBitmap start;
        int tick;
        Texts records;
    };
    // With spacing 60, tick 60 compresses to 1 and lives in word 1 >> 8 = 0, while tick -60
    // compresses to -1 and lives in word -1. A new word gives two records, the insert and then the
    // toggle, which an undo must reverse in that order; tick 61 is not a multiple of 60, so
    // flip_tick fails before touching anything.
    const Case cases[] = {
        {"new word: inserted, then toggled in place", {}, 60,
         {"word 0 set, before absent", "word 0 in place, before 0x0"}},
        {"held word: toggled in place with its previous value", {{0, U256(6)}}, 60,
         {"word 0 in place, before 0x6"}},
        {"zero word kept and toggled", {{-1, U256{}}}, -60, {"word -1 in place, before 0x0"}},
        {"unaligned tick records nothing", {{0, U256(6)}}, 61, {}},
    };
    for (const Case& c : cases) {
        TickBitmap bitmap = c.start;
        EXPECT_EQ(run<TickBitmap>(bitmap,
                                  [&](auto& b) { (void)flip_tick(b, I24(c.tick), I24(60)); }),
                  c.records)
            << c.name;
    }
}

TEST(PoolChangeRecords, Observations) {
    struct Case {
        const char* name;
        ObservationArray start;
        uint16_t index, cardinality, next;
        uint32_t time;
        Texts records;
    };
    const Observation at_100{U32(100u), I56(1), U160(1), true};
    // The written slot is (index + 1) % cardinality, where the ring grows to `next` when index is
    // its last slot: (0 + 1) % 3 = 1, (0 + 1) % 2 = 1 over the older time 90, and (0 + 1) % 1 = 0.
    // A time equal to slot 0's 100 writes nothing, and a cardinality of 0 is refused.
    const Case cases[] = {
        {"write into an unwritten slot", {{0, at_100}}, 0, 1, 3, 112, {"slot 1 set, before absent"}},
        {"write over an older slot", {{0, at_100}, {1, Observation{U32(90u), {}, {}, true}}}, 0, 2, 2, 112,
         {"slot 1 set, before time 90"}},
        {"ring of one rewrites slot 0", {{0, at_100}}, 0, 1, 1, 112, {"slot 0 set, before time 100"}},
        {"same block time records nothing", {{0, at_100}}, 0, 1, 1, 100, {}},
        {"empty ring is refused and records nothing", {}, 0, 0, 0, 112, {}},
    };
    for (const Case& c : cases) {
        ObservationArray slots = c.start;
        EXPECT_EQ(run<ObservationArray>(slots,
                                        [&](auto& o) {
                                            (void)write_observation(o, U16(c.index), U32(c.time), I24(1),
                                                                    U128(1), U16(c.cardinality), U16(c.next));
                                        }),
                  c.records)
            << c.name;
    }
    // Initializing an empty array writes slot 0 as one whole record.
    ObservationArray fresh;
    EXPECT_EQ(run<ObservationArray>(fresh, [](auto& o) { initialize_observations(o, U32(100u)); }),
              Texts{"slot 0 set, before absent"});
}

TEST(PoolChangeRecords, Positions) {
    const sim::EthAddr alice = *sim::EthAddr::parse("0xd07554f63fc661351b4976fcc9bf5401f6c388bf");
    const TickRange range{I24(-60), I24(60)};
    const TickRange other{I24(0), I24(60)};
    Positions held;
    // One position of liquidity 1000 with tokens owed 1 and 2, reused as the starting state of
    // several cases.
    held[alice][range] = Position{U128(1000), {U256(0), U256(0)}, {U128(1), U128(2)}};
    // Token0 fee growth of Q128 over a last value of 0 means each unit of liquidity earns one unit
    // of token0, so the update changes the fee growth and the tokens owed as well as the
    // liquidity.
    const Pair<U256> grown{Q128, U256(0)};
    struct Case {
        const char* name;
        Positions start;
        std::function<void(const sim::RevertibleMut<Positions>&)> op;
        Texts records;
    };
    // Creating a position records only the levels it inserts: a new owner gives two sets, a known
    // owner one, and an existing position none. An absent owner is refused before anything is
    // written.
    const Case cases[] = {
        {"new owner and key", {}, [&](auto& p) { ASSERT_TRUE(get_or_create_position(p, alice, range)); },
         {"owner set, before absent", "owner in place: key set, before absent"}},
        {"known owner, new key", held,
         [&](auto& p) { ASSERT_TRUE(get_or_create_position(p, alice, other)); },
         {"owner in place: key set, before absent"}},
        {"existing position", held, [&](auto& p) { ASSERT_TRUE(get_or_create_position(p, alice, range)); }, {}},
        {"no owner", {}, [&](auto& p) { ASSERT_FALSE(get_or_create_position(p, std::nullopt, range)); }, {}},
        // One field at a time, each with its previous value, in this order.
        {"update", held,
         [&](auto& p) { ASSERT_TRUE(update_position(*position_handle(p, alice, range), I128(-400), grown)); },
         {"owner in place: key in place: liquidity, before 1000",
          "owner in place: key in place: fee_growth_inside_last_x128, before 0/0",
          "owner in place: key in place: tokens_owed, before 1/2"}},
        {"failed update records nothing", held,
         [&](auto& p) { ASSERT_FALSE(update_position(*position_handle(p, alice, range), I128(-1001), grown)); },
         {}},
    };
    // Expected texts are compared as whole ordered lists, so an extra, missing or reordered record
    // fails the case.
    for (const Case& c : cases) {
        Positions positions = c.start;
        EXPECT_EQ(run<Positions>(positions, c.op), c.records) << c.name;
    }
}

}  // namespace
}  // namespace orv::univ3
