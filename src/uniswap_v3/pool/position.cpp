#include "uniswap_v3/pool/position.hpp"

#include "uniswap_v3/math/full_math.hpp"
#include "uniswap_v3/math/liquidity_math.hpp"

namespace orv::univ3 {

template <auto Member>
void PositionHandle::set_field(typename sim::MemberInfo<Member>::Field value) const {
    using OwnerChange = sim::ChangeOf<Positions>;
    using KeyChange = sim::ChangeOf<OwnerPositions>;
    using FieldChange = sim::ChangeOf<Position>;
    auto previous = std::exchange(position_->*Member, std::move(value));
    // The record of the field inside the record of the owner's entry, made where it is stored.
    auto field = [&]() -> FieldChange { return FieldChange(sim::FieldReplaced<Member>{std::move(previous)}); };
    auto in_owner = [&]() -> KeyChange { return KeyChange::changed(key_, sim::Build<FieldChange>(field)); };
    positions_.record_made([&]() -> OwnerChange { return OwnerChange::changed(owner_, sim::Build<KeyChange>(in_owner)); });
}

void PositionHandle::set_liquidity(U128 value) const {
    set_field<&Position::liquidity>(value);
}

void PositionHandle::set_fee_growth_inside_last_x128(Pair<U256> value) const {
    set_field<&Position::fee_growth_inside_last_x128>(value);
}

void PositionHandle::set_tokens_owed(Pair<U128> value) const {
    set_field<&Position::tokens_owed>(value);
}

const Position* find_position(const Positions& positions, const sim::EthAddr& owner,
                              const TickRange& key) {
    auto owner_it = positions.find(owner);
    if (owner_it == positions.end()) return nullptr;
    auto it = owner_it->second.find(key);
    return it == owner_it->second.end() ? nullptr : &it->second;
}

std::optional<PositionHandle> get_or_create_position(const sim::RevertibleMut<Positions>& positions,
                                                     const std::optional<sim::EthAddr>& owner,
                                                     const TickRange& key) {
    using OwnerChange = sim::ChangeOf<Positions>;
    using KeyChange = sim::ChangeOf<OwnerPositions>;
    if (!owner) return std::nullopt;
    // One lookup per level; a level created here is recorded as inserted.
    Positions& all = positions.unrecorded();
    auto owner_it = all.find(*owner);
    if (owner_it == all.end()) {
        owner_it = all.emplace(*owner, OwnerPositions{}).first;
        positions.record(OwnerChange::set(*owner, std::nullopt));
    }
    auto it = owner_it->second.find(key);
    if (it == owner_it->second.end()) {
        it = owner_it->second.emplace(key, Position{}).first;
        positions.record(OwnerChange::changed(owner_it->first, KeyChange::set(key, std::nullopt)));
    }
    return PositionHandle(positions, owner_it->first, key, it->second);
}

std::optional<PositionHandle> position_handle(const sim::RevertibleMut<Positions>& positions,
                                              const std::optional<sim::EthAddr>& owner,
                                              const TickRange& key) {
    if (!owner) return std::nullopt;
    auto owner_it = positions.unrecorded().find(*owner);
    if (owner_it == positions.unrecorded().end()) return std::nullopt;
    auto it = owner_it->second.find(key);
    if (it == owner_it->second.end()) return std::nullopt;
    return PositionHandle(positions, owner_it->first, key, it->second);
}

Result<void, Error> update_position(const PositionHandle& position, const I128& liquidity_delta,
                                    const Pair<U256>& fee_growth_inside_x128) {
    const Position& current = position.get();
    const U256 liquidity = wrapping_cast<U256>(current.liquidity);

    // Fees earned since the last update, at the liquidity before this update.
    auto owed = [&](const U256& inside, const U256& inside_last) -> Result<U128, Error> {
        // A growth that did not move earned nothing (a swap moves the growth of its input token
        // only): 0, as the multiply-divide would give, without it.
        if (inside == inside_last) return U128{};
        const U256 amount = ORV_TRY(mul_div_u256(inside - inside_last, liquidity, Q128));
        // The contract truncates to 128 bits; an amount that large cannot be owed honestly, so
        // it is refused rather than cut.
        auto narrow = checked_cast<U128>(amount);
        if (!narrow) return Error(UniswapV3MathError::overflow());
        return *narrow;
    };
    const U128 owed0 = ORV_TRY(owed(fee_growth_inside_x128.first, current.fee_growth_inside_last_x128.first));
    const U128 owed1 = ORV_TRY(owed(fee_growth_inside_x128.second, current.fee_growth_inside_last_x128.second));
    const U128 liquidity_next = ORV_TRY(add_delta(current.liquidity, liquidity_delta));

    const Pair<U128> tokens_owed{current.tokens_owed.first + owed0, current.tokens_owed.second + owed1};
    // A field that keeps its value is not written: there is nothing to record or undo (a poke of a
    // position whose range earned nothing writes nothing at all).
    if (liquidity_next != current.liquidity) position.set_liquidity(liquidity_next);
    if (fee_growth_inside_x128 != current.fee_growth_inside_last_x128)
        position.set_fee_growth_inside_last_x128(fee_growth_inside_x128);
    if (tokens_owed != current.tokens_owed) position.set_tokens_owed(tokens_owed);
    return {};
}

}  // namespace orv::univ3
