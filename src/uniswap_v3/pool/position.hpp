// Liquidity positions of a pool: one Position per owner and tick range, with its liquidity, the
// fee growth inside its range at its last update and the tokens owed to it (the published
// Position library).
//
//   auto handle = get_or_create_position(positions_mut, owner, TickRange{lower, upper});
//   if (handle) ORV_TRY_VOID(update_position(*handle, liquidity_delta, fee_growth_inside));
//
// Positions is a two-level map, owner address -> tick range -> position. Every write through a
// handle is recorded as an in-place change of the owner's entry holding an in-place change of
// the position that names the field and holds its previous value.
#pragma once

#include <optional>
#include <unordered_map>

#include "base/result.hpp"
#include "base/uint/uint.hpp"
#include "sim/checksum/eth_addr.hpp"
#include "sim/revertible/revertible.hpp"
#include "uniswap_v3/math/error.hpp"
#include "uniswap_v3/pool/pair.hpp"
#include "uniswap_v3/pool/tick.hpp"

namespace orv::univ3 {

struct Position {
    U128 liquidity;
    Pair<U256> fee_growth_inside_last_x128;
    Pair<U128> tokens_owed;

    friend bool operator==(const Position&, const Position&) = default;
};

}  // namespace orv::univ3

template <>
struct orv::sim::RevertTraits<orv::univ3::Position>
    : orv::sim::RecordRevertTraits<
          orv::univ3::Position,
          orv::sim::RecordChange<
              orv::univ3::Position, orv::sim::FieldReplaced<&orv::univ3::Position::liquidity>,
              orv::sim::FieldReplaced<&orv::univ3::Position::fee_growth_inside_last_x128>,
              orv::sim::FieldReplaced<&orv::univ3::Position::tokens_owed>>> {};

namespace orv::univ3 {

// The positions of one owner, by tick range.
struct OwnerPositions : std::unordered_map<TickRange, Position> {
    using unordered_map::unordered_map;
};

// Owner address (the 20 bytes, as a request's sender carries it) to the owner's positions.
struct Positions : std::unordered_map<sim::EthAddr, OwnerPositions> {
    using unordered_map::unordered_map;
};

// A position looked up for change: the position together with its owner and key, so that each
// write through it is recorded against the pool's positions. Valid while the positions access
// it came from lives and the position stays in the map.
class PositionHandle {
public:
    PositionHandle(const sim::RevertibleMut<Positions>& positions, sim::EthAddr owner, TickRange key,
                   Position& position)
        : positions_(positions), owner_(std::move(owner)), key_(key), position_(&position) {}

    const Position& get() const { return *position_; }
    const Position* operator->() const { return position_; }
    const sim::EthAddr& owner() const { return owner_; }
    const TickRange& key() const { return key_; }

    void set_liquidity(U128 value) const;
    void set_fee_growth_inside_last_x128(Pair<U256> value) const;
    void set_tokens_owed(Pair<U128> value) const;

private:
    template <auto Member>
    void set_field(typename sim::MemberInfo<Member>::Field value) const;

    sim::RevertibleMut<Positions> positions_;
    sim::EthAddr owner_;
    TickRange key_;
    Position* position_;
};

// The position of an owner and key, or nothing; reads only.
const Position* find_position(const Positions& positions, const sim::EthAddr& owner,
                              const TickRange& key);

// A handle for the position, creating the owner's entry (recorded as inserted) and a zero
// position (recorded as inserted within the owner's entry) when absent; nothing without owner.
std::optional<PositionHandle> get_or_create_position(const sim::RevertibleMut<Positions>& positions,
                                                     const std::optional<sim::EthAddr>& owner,
                                                     const TickRange& key);

// A handle for an existing position; nothing without owner or for an unknown owner or key.
std::optional<PositionHandle> position_handle(const sim::RevertibleMut<Positions>& positions,
                                              const std::optional<sim::EthAddr>& owner,
                                              const TickRange& key);

// Credits the fees earned since the last update to tokens owed and applies the liquidity
// delta. Fails, writing nothing, with "ovewrflow" when the fees owed exceed 128 bits and with
// "LS"/"LA" for the liquidity. A zero delta is accepted for every position.
Result<void, Error> update_position(const PositionHandle& position, const I128& liquidity_delta,
                                    const Pair<U256>& fee_growth_inside_x128);

}  // namespace orv::univ3
