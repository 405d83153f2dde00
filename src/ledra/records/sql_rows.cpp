/*
 * Turns database rows into token, borrow-index, market-snapshot and slot0 records, reading columns
 * by position. Each record type has a RowDesc, built once as a function-local static, that maps a
 * column index and name to a member. Where the stored type differs from the member's, the entry
 * carries a getter that converts and range-checks; decode_row walks that description. Slot0 rows
 * take another path: DbSlot0LogRow exposes the log columns to decode_swap_tick_price, which builds
 * the record. decimal_integer_part turns the borrow index decimal into an integer.
 */
#include "ledra/records/sql_rows.hpp"

namespace orv::ledra {
namespace {

GetResult<bool> get_verified(const DbRow& row, std::size_t i) {
    // ORV_TRY returns the column's error at once; only a readable value reaches value_or.
    auto v = ORV_TRY(get_opt_bool(row, i));
    return v.value_or(false);
}

GetResult<sim::BigInt> get_integer_part(const DbRow& row, std::size_t i) {
    // A decimal that cannot be read is returned as its column error; otherwise the fractional
    // digits are dropped.
    return decimal_integer_part(ORV_TRY(get_decimal(row, i)));
}

GetResult<std::uint8_t> get_u8_from_i32(const DbRow& row, std::size_t i) {
    // Read as i32 first and range-checked before narrowing; e.g. 256 or -1 becomes a column_decode
    // error for index i, not a wrapped byte.
    const std::int32_t v = ORV_TRY(get_i32(row, i));
    if (v < 0 || v > 255) return Unexpected(RowError::column_decode(i, "out of range integral type conversion attempted"));
    return static_cast<std::uint8_t>(v);
}

}  // namespace

// Works on the digit string of the magnitude, whose value is magnitude × 10^-scale. Positive scale
// cuts that many trailing digits: 123456 with scale 3 gives "123" (123.456 → 123). When the scale
// reaches the digit count the result is 0: 45 with scale 2 is 0.45, giving 0. Negative scale
// appends zeros: 12 with scale -2 gives "1200".
sim::BigInt decimal_integer_part(const BigDecimal& d) {
    std::string digits = d.digits.magnitude.to_string();
    if (d.scale > 0) {
        const auto cut = static_cast<std::uint64_t>(d.scale);
        digits = cut >= digits.size() ? "0" : digits.substr(0, digits.size() - cut);
    } else if (d.scale < 0 && digits != "0") {
        // The scale is widened to __int128 before negation, so negating its most negative value
        // cannot overflow.
        digits.append(static_cast<std::size_t>(-static_cast<__int128>(d.scale)), '0');
    }
    sim::BigInt out;
    out.magnitude = *parse_biguint(digits);
    // The sign follows the decimal only when the integer part is nonzero, so -0.5 yields 0, not a
    // negative zero.
    out.negative = d.digits.negative && !out.magnitude.is_zero();
    return out;
}

const RowDesc<TokenInfo>& token_info_row() {
    using R = TokenInfo;
    // Each entry pairs a column position and name with a member; address, decimals and verified
    // name a converting getter, while name and symbol leave the choice to column.
    static const RowDesc<R> d{{
        column<&R::address, get_address>(0, "address"),
        column<&R::name>(1, "name"),
        column<&R::symbol>(2, "symbol"),
        column<&R::decimals, get_token_decimals>(3, "decimals"),
        column<&R::verified, get_verified>(4, "cmc_verified"),
    }};
    return d;
}

const RowDesc<CompoundV2MarketBorrowIndex>& borrow_index_row() {
    using R = CompoundV2MarketBorrowIndex;
    // The block number goes through the signed-to-unsigned getter; borrow_index keeps only its
    // integer part through get_integer_part.
    static const RowDesc<R> d{{
        column<&R::timestamp>(0, "evt_block_time"),
        column<&R::block_number, get_u64_from_i64>(1, "evt_block_number"),
        column<&R::borrow_index, get_integer_part>(2, "borrow_index"),
    }};
    return d;
}

const RowDesc<CompoundV2MarketSnapshot>& market_snapshot_row() {
    using R = CompoundV2MarketSnapshot;
    // Positions 0 to 22 must match the query's column order. Only the first four columns have
    // converting getters, with index 3 narrowed through get_u8_from_i32; the decimals use column's
    // own getter.
    static const RowDesc<R> d{{
        column<&R::timestamp>(0, "evt_block_time"),
        column<&R::event_block_number, get_u64_from_i64>(1, "evt_block_number"),
        column<&R::event_index, get_u32_from_i32>(2, "evt_index"),
        column<&R::underlying_decimals, get_u8_from_i32>(3, "underlying_decimals"),
        column<&R::underlying_price_eth>(4, "underlying_price_eth"),
        column<&R::underlying_price_usd>(5, "underlying_price_usd"),
        column<&R::cash>(6, "cash"),
        column<&R::exchange_rate>(7, "exchange_rate"),
        column<&R::collateral_factor>(8, "collateral_factor"),
        column<&R::reserve_factor>(9, "reserve_factor"),
        column<&R::reserves>(10, "reserves"),
        column<&R::total_supply>(11, "total_supply"),
        column<&R::borrow_rate>(12, "borrow_rate"),
        column<&R::total_borrow>(13, "total_borrow"),
        column<&R::supply_rate>(14, "supply_rate"),
        column<&R::utilization>(15, "utilization"),
        column<&R::multiplier>(16, "multiplier"),
        column<&R::base_rate>(17, "base_rate"),
        column<&R::multiplier_per_block>(18, "multiplier_per_block"),
        column<&R::jump_multiplier_per_block>(19, "jump_multiplier_per_block"),
        column<&R::blocks_per_year>(20, "blocks_per_year"),
        column<&R::kink>(21, "kink"),
        column<&R::base_rate_per_block>(22, "base_rate_per_block"),
    }};
    return d;
}

GetResult<TokenInfo> token_info_from_row(const DbRow& row) { return decode_row(row, token_info_row()); }
GetResult<CompoundV2MarketBorrowIndex> borrow_index_from_row(const DbRow& row) {
    return decode_row(row, borrow_index_row());
}
GetResult<CompoundV2MarketSnapshot> market_snapshot_from_row(const DbRow& row) {
    return decode_row(row, market_snapshot_row());
}

// Positions 0 to 3 follow the column order of the slot0 query.
Result<UtcTime, RowError> DbSlot0LogRow::block_timestamp() { return get_datetime(row_, 0); }
Result<std::uint64_t, RowError> DbSlot0LogRow::block_number() { return get_u64_from_i64(row_, 1); }
Result<std::string, RowError> DbSlot0LogRow::topics() { return get_string(row_, 2); }
Result<std::string, RowError> DbSlot0LogRow::data() {
    // get_bytes_view may return a view into scratch, so the bytes are copied into a std::string
    // before scratch goes out of scope.
    std::string scratch;
    return std::string(ORV_TRY(get_bytes_view(row_, 3, scratch)));
}

GetResult<UniswapV3PoolSlot0Data> slot0_from_row(const DbRow& row) {
    // log holds row by reference, so it must not outlive row; here it lives only for the decode
    // call.
    DbSlot0LogRow log(row);
    return decode_swap_tick_price(log);
}

}  // namespace orv::ledra
