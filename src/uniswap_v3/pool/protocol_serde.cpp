#include "uniswap_v3/pool/protocol_serde.hpp"

#include <cstdint>
#include <utility>

#include "serde/base_types.hpp"

namespace orv::univ3 {
namespace {

// A value that breaks a rule of every pool, refused where it stands, naming its member.
serde::Status kept(const Result<void, Error>& rule, std::string_view member) {
    if (!rule) return serde::custom(std::string(member) + ": " + rule.error().to_string());
    return {};
}

// The fee is held as a plain number and stored as an unsigned 24-bit value.
serde::Status read_fee(serde::Reader& r, std::uint32_t& out) {
    U24 fee;
    ORV_TRY_VOID(read_fixed(r, fee));
    out = fee.as<std::uint32_t>();
    return kept(check_pool_fee(out), "fee");
}

serde::Status read_tick_spacing(serde::Reader& r, I24& out) {
    ORV_TRY_VOID(Form<I24>::read(r, out));
    return kept(check_tick_spacing(out), "tick_spacing");
}

serde::Status write_fee(serde::Writer& w, const std::uint32_t& fee) {
    auto v = checked_cast<U24>(fee);
    if (!v) return serde::custom("fee " + std::to_string(fee) + " does not fit 24 bits");
    return write_fixed(w, *v);
}

// What a pool read from its stored form holds until its members are read (all are required, so
// a finished read has replaced each of them).
UniswapV3 placeholder_pool() {
    static const SimpleIdentifier id = *SimpleIdentifier::create("_");
    static const TokenSymbol symbol = *TokenSymbol::create("_");
    return UniswapV3(IdentifierOrAddr(id), Pair<TokenSymbol>{symbol, symbol}, Pair<std::uint8_t>{}, 0, I24(),
                     U128(), UniswapV3State{});
}

}  // namespace

const serde::StructDesc& UniswapV3Forms::desc() {
    static const serde::StructDesc d{
        "UniswapV3",
        {form_field<&UniswapV3::id_>("id"), form_field<&UniswapV3::token_>("token"),
         form_field<&UniswapV3::token_decimals_>("token_decimals"),
         serde::field_with<&UniswapV3::fee_, &read_fee, &write_fee>("fee"),
         serde::field_with<&UniswapV3::tick_spacing_, &read_tick_spacing, &Form<I24>::write>("tick_spacing"),
         form_field<&UniswapV3::max_liquidity_per_tick_>("max_liquidity_per_tick"),
         form_field<&UniswapV3::initial_state_>("initial_state")}};
    return d;
}

serde::Res<UniswapV3> UniswapV3Forms::read(serde::Reader& r) {
    UniswapV3 pool = placeholder_pool();
    ORV_TRY_VOID(serde::read_struct(r, desc(), &pool));
    return pool;
}

serde::Status UniswapV3Forms::write(serde::Writer& w, const UniswapV3& pool) {
    return serde::write_struct(w, desc(), &pool);
}

serde::Status UniswapV3::write_content(serde::Writer& w) const { return UniswapV3Forms::write(w, *this); }

serde::Res<std::unique_ptr<sim::Protocol>> read_protocol_entry(serde::Reader& r) {
    auto pool = ORV_TRY(UniswapV3Forms::read(r));
    return std::unique_ptr<sim::Protocol>(std::make_unique<UniswapV3>(std::move(pool)));
}

}  // namespace orv::univ3
