// Positions: lookup and creation with the changes they record, the fee accounting of an update,
// its failures and the undo of every write.
#include <gtest/gtest.h>

#include "uniswap_v3/math/full_math.hpp"
#include "uniswap_v3/pool/position.hpp"

namespace orv::univ3 {
namespace {

// Dereferences the parse result, so only valid address texts may be passed.
sim::EthAddr addr(const char* text) { return *sim::EthAddr::parse(text); }

const sim::EthAddr ALICE = addr("0xd07554f63fc661351b4976fcc9bf5401f6c388bf");
const sim::EthAddr BOB = addr("0xa3c4d47cc7e994ec7b8ae9ad409cc7a0e58350c4");
// RANGE spans -60 to 60, and OTHER spans 0 to 600; both are lower/upper tick pairs.
const TickRange RANGE{I24(-60), I24(60)};
const TickRange OTHER{I24(0), I24(600)};

// Owners are the 20 bytes a request's sender carries: any spelling of those bytes finds them.
TEST(PoolPosition, OwnerIsTheTwentyByteAddress) {
    Positions positions;
    // Positions nest owner to range to Position, so indexing creates both levels directly, with no
    // change log.
    positions[ALICE][RANGE] = Position{U128(5), {}, {}};
    const sim::EthAddr upper = addr("0xD07554F63FC661351B4976FCC9BF5401F6C388BF");
    const sim::EthAddr from_bytes(ALICE.bytes());
    ASSERT_NE(find_position(positions, upper, RANGE), nullptr);
    // The mixed-case spelling and the address built from raw bytes find the same entry as ALICE.
    EXPECT_EQ(find_position(positions, from_bytes, RANGE)->liquidity, U128(5));
}

TEST(PoolPosition, CreateRecordsOwnerAndPosition) {
    Positions positions;
    sim::ChangeLog<Positions> log(positions);
    // With no owner there is no position to create, and nothing is logged.
    EXPECT_FALSE(get_or_create_position(log.access(), std::nullopt, RANGE));
    EXPECT_EQ(log.size(), 0u);

    // New owner and key: the owner's map and the position.
    ASSERT_TRUE(get_or_create_position(log.access(), ALICE, RANGE));
    // A new owner logs two changes: the owner's map and the position inside it.
    EXPECT_EQ(log.size(), 2u);
    // Known owner, new key: the position only.
    ASSERT_TRUE(get_or_create_position(log.access(), ALICE, OTHER));
    EXPECT_EQ(log.size(), 3u);
    // Existing position: nothing.
    auto again = get_or_create_position(log.access(), ALICE, RANGE);
    ASSERT_TRUE(again);
    EXPECT_EQ(log.size(), 3u);
    // A freshly created position is the default Position, with zero liquidity, snapshot and owed
    // amounts.
    EXPECT_EQ(again->get(), Position{});
    EXPECT_EQ(again->owner(), ALICE);
    EXPECT_EQ(again->key(), RANGE);

    // The revert undoes all three logged changes, including the owner's map, so the container is
    // empty again.
    std::move(log).revert();
    EXPECT_TRUE(positions.empty());
}

TEST(PoolPosition, LookupsCreateNothing) {
    Positions positions;
    {
        sim::ChangeLog<Positions> setup(positions);
        ASSERT_TRUE(get_or_create_position(setup.access(), ALICE, RANGE));
        // Committed, so the lookups below run against an existing position.
        std::move(setup).commit();
    }
    EXPECT_NE(find_position(positions, ALICE, RANGE), nullptr);
    EXPECT_EQ(find_position(positions, ALICE, OTHER), nullptr);
    EXPECT_EQ(find_position(positions, BOB, RANGE), nullptr);

    sim::ChangeLog<Positions> log(positions);
    EXPECT_TRUE(position_handle(log.access(), ALICE, RANGE));
    EXPECT_FALSE(position_handle(log.access(), ALICE, OTHER));
    EXPECT_FALSE(position_handle(log.access(), BOB, RANGE));
    EXPECT_FALSE(position_handle(log.access(), std::nullopt, RANGE));
    // Failed lookups log nothing and add no entries, so the map still holds one position.
    EXPECT_EQ(log.size(), 0u);
    EXPECT_EQ(positions.size(), 1u);
}

TEST(PoolPosition, ZeroDeltaOnFreshPositionStoresSnapshot) {
    Positions positions;
    sim::ChangeLog<Positions> log(positions);
    auto handle = get_or_create_position(log.access(), ALICE, RANGE);
    const Pair<U256> inside{U256(123), U256::MAX};
    // A zero delta still stores the fee-growth snapshot; with zero liquidity no fees are credited.
    ASSERT_TRUE(update_position(*handle, I128(0), inside));
    EXPECT_EQ(handle->get(), (Position{U128(0), inside, {}}));
}

TEST(PoolPosition, UpdateCreditsFeesAtPreviousLiquidity) {
    Positions positions;
    sim::ChangeLog<Positions> log(positions);
    auto handle = get_or_create_position(log.access(), ALICE, RANGE);
    // The snapshot sits 5 below 2^256, so `later.first` wraps around. The growth difference must
    // still come out as 2.5 per unit when taken modulo 2^256.
    const Pair<U256> start{U256::MAX - U256(5), U256(0)};  // growth wraps past 2^256 below
    ASSERT_TRUE(update_position(*handle, I128(1000), start));

    // 2.5 and 0.75 tokens per unit of liquidity (Q128.128) since the snapshot.
    const Pair<U256> later{start.first + (Q128 * U256(5)) / U256(2), (Q128 * U256(3)) / U256(4)};
    ASSERT_TRUE(update_position(*handle, I128(-400), later));
    // Fees are credited at the liquidity held before this update: 1000 × 2.5 = 2500 and 1000 ×
    // 0.75 = 750. Liquidity then becomes 1000 - 400 = 600.
    EXPECT_EQ(handle->get(), (Position{U128(600), later, {U128(2500), U128(750)}}));

    // Owed amounts are added to what is already owed and rounded down.
    const Pair<U256> last{later.first + Q128 / U256(1000) + U256(1), later.second};
    ASSERT_TRUE(update_position(*handle, I128(0), last));
    EXPECT_EQ(handle->get().tokens_owed, (Pair<U128>{U128(2500), U128(750)}));
    EXPECT_EQ(handle->get().fee_growth_inside_last_x128, last);
}

TEST(PoolPosition, FailuresWriteNothing) {
    struct Case {
        const char* name;
        U128 liquidity;
        I128 delta;
        Pair<U256> inside;
        const char* text;
    };
    // The third case: growth near 2^256 times liquidity near 2^128, divided by 2^128, exceeds 128
    // bits.
    const Case cases[] = {
        {"burn more than held", U128(10), I128(-11), {}, "LS"},
        {"liquidity beyond 128 bits", U128::MAX, I128(1), {}, "LA"},
        // Fees owed beyond 128 bits are refused, not truncated.
        {"fees beyond 128 bits", U128::MAX, I128(0), {U256::MAX, U256(0)}, "ovewrflow"},
    };
    for (const Case& c : cases) {
        Positions positions;
        positions[ALICE][RANGE] = Position{c.liquidity, {}, {}};
        const Positions before = positions;
        sim::ChangeLog<Positions> log(positions);
        auto handle = position_handle(log.access(), ALICE, RANGE);
        ASSERT_TRUE(handle);
        auto r = update_position(*handle, c.delta, c.inside);
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error().to_string(), c.text) << c.name;
        // A failed update must leave the positions equal to the copy taken before it, with no
        // logged change.
        EXPECT_EQ(positions, before) << c.name;
        EXPECT_EQ(log.size(), 0u) << c.name;
    }
}

TEST(PoolPosition, TokensOwedWrapModulo128Bits) {
    Positions positions;
    positions[ALICE][RANGE] = Position{U128(1), {}, {U128::MAX, U128(0)}};
    sim::ChangeLog<Positions> log(positions);
    auto handle = position_handle(log.access(), ALICE, RANGE);
    // A growth of 2 × Q128 at liquidity 1 owes 2 more of token 0. Added to U128::MAX, this wraps
    // to 1, because only the fee amount of one update is range-checked.
    ASSERT_TRUE(update_position(*handle, I128(0), {Q128 * U256(2), U256(0)}));
    EXPECT_EQ(handle->get().tokens_owed, (Pair<U128>{U128(1), U128(0)}));
}

TEST(PoolPosition, UndoRestoresEveryField) {
    Positions positions;
    // Mixes updates of an existing position, a new range for the known owner BOB, and a new owner.
    // One revert must restore the whole map.
    positions[ALICE][RANGE] = Position{U128(500), {U256(1), U256(2)}, {U128(3), U128(4)}};
    positions[BOB][OTHER] = Position{U128(7), {}, {}};
    const Positions before = positions;
    sim::ChangeLog<Positions> log(positions);
    auto alice = position_handle(log.access(), ALICE, RANGE);
    ASSERT_TRUE(update_position(*alice, I128(-200), {Q128, Q128 * U256(2)}));
    ASSERT_TRUE(update_position(*alice, I128(50), {Q128 * U256(3), Q128 * U256(2)}));
    auto bob_new = get_or_create_position(log.access(), BOB, RANGE);
    ASSERT_TRUE(update_position(*bob_new, I128(9), {}));
    auto carol = get_or_create_position(log.access(), addr("0x927c118a5e7dd32b8fb32d8be0e80b254de682e7"), RANGE);
    ASSERT_TRUE(update_position(*carol, I128(1), {}));
    ASSERT_NE(positions, before);
    std::move(log).revert();
    EXPECT_EQ(positions, before);
}

}  // namespace
}  // namespace orv::univ3
