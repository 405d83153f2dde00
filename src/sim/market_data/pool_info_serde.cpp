/*
 * Reads and writes the pool descriptions through the serde library's struct and enum descriptors.
 * Each field with its own wire form gets a reader and writer pair: addresses as 20 bytes, decimal
 * pairs as two-element tuple structs named "Pair", the fee tier as an exact decimal, and tvl as a
 * float. The descriptors bind those pairs to the field names. Each read_new starts from a
 * placeholder value, and read_struct or read_enum then fills it from the input.
 */
#include "sim/market_data/pool_info_serde.hpp"

#include <string>
#include <utility>

#include "serde/base_types.hpp"
#include "serde/small_values.hpp"
#include "sim/checksum/eth_addr.hpp"
#include "sim/wallet/big_decimal_serde.hpp"

namespace orv::sim {

// A fixed address used only to build placeholder values. It is made once, on first use, and shared
// after that.
const EthAddress& placeholder_address() {
    static const EthAddress a = *EthAddress::create("0x0000000000000000000000000000000000000000");
    return a;
}

// The 20 bytes become an EthAddress by way of EthAddr's lower-case hex text, which is the form
// EthAddress::create takes.
serde::Status read_address(serde::Reader& r, EthAddress& out) {
    serde::Bytes20 bytes{};
    ORV_TRY_VOID(serde::read_address20(r, bytes));
    out = *EthAddress::create(EthAddr(bytes).to_lower_hex());
    return {};
}

// The write side sends to_bytes directly, so writing and then reading gives back the same 20
// bytes.
serde::Status write_address(serde::Writer& w, const EthAddress& v) { return serde::write_address20(w, v.to_bytes()); }

// The symbols "A" and "B" only fill placeholders; a successful read replaces them.
const TokenSymbolPair& placeholder_pair() {
    static const TokenSymbolPair pair(*TokenSymbol::create("A"), *TokenSymbol::create("B"));
    return pair;
}

namespace {

using serde::Status;

// Element 0 goes into first and element 1 into second. The tuple struct must be named "Pair" and
// have two elements.
Status read_address_pair(serde::Reader& r, std::pair<EthAddress, EthAddress>& out) {
    return serde::read_tuple_struct(r, "Pair", 2, [&](std::size_t i, serde::Reader& e) {
        return read_address(e, i == 0 ? out.first : out.second);
    });
}

// Mirrors read_address_pair, so the two functions round-trip.
Status write_address_pair(serde::Writer& w, const std::pair<EthAddress, EthAddress>& v) {
    ORV_TRY_VOID(w.begin_tuple_struct("Pair", 2));
    ORV_TRY_VOID(write_address(w, v.first));
    ORV_TRY_VOID(write_address(w, v.second));
    return w.end_tuple_struct();
}

Status read_decimals_pair(serde::Reader& r, std::pair<std::uint8_t, std::uint8_t>& out) {
    return serde::read_tuple_struct(r, "Pair", 2, [&](std::size_t i, serde::Reader& e) {
        return serde::read_value(e, i == 0 ? out.first : out.second);
    });
}

// Each u8 is widened to u64 on write; read_decimals_pair reads it back into the u8 fields through
// read_value.
Status write_decimals_pair(serde::Writer& w, const std::pair<std::uint8_t, std::uint8_t>& v) {
    ORV_TRY_VOID(w.begin_tuple_struct("Pair", 2));
    ORV_TRY_VOID(w.write_u64(v.first));
    ORV_TRY_VOID(w.write_u64(v.second));
    return w.end_tuple_struct();
}

// The fee tier is kept as the text of its exact decimal.
Status read_fee_tier(serde::Reader& r, std::string& out) {
    // The value is parsed as a BigDecimal and kept as its to_string text, so the stored text is
    // BigDecimal's rendering rather than the exact wire text.
    BigDecimal d;
    ORV_TRY_VOID(serde::read_value(r, d));
    out = d.to_string();
    return {};
}

// Writes the kept text unchanged, as a plain string.
Status write_fee_tier(serde::Writer& w, const std::string& v) { return w.write_str(v); }

// A null on the wire is accepted by read_f64_or_null, but write_float always writes a number.
Status read_float(serde::Reader& r, double& out) { return serde::read_f64_or_null(r, out); }
Status write_float(serde::Writer& w, const double& v) { return w.write_f64(v); }

// Built once. Each entry names the field on the wire and says how that member is read and written.
const serde::StructDesc& historical_desc() {
    using H = HistoricalPoolInfo;
    static const serde::StructDesc d{
        "HistoricalPoolInfo",
        {serde::field<&H::tokens>("tokens"),
         serde::field_with<&H::token_addresses, read_address_pair, write_address_pair>("token_addresses"),
         serde::field_with<&H::token_decimals, read_decimals_pair, write_decimals_pair>("token_decimals"),
         serde::field_with<&H::pool_address, read_address, write_address>("pool_address"),
         serde::field_with<&H::fee_tier, read_fee_tier, write_fee_tier>("fee_tier"),
         serde::field_with<&H::tvl, read_float, write_float>("tvl"),
         serde::field<&H::calibration_param>("calibration_param"),
         serde::field<&H::reversed>("reversed")}};
    return d;
}

const serde::StructDesc& custom_desc() {
    using C = CustomPoolInfo;
    static const serde::StructDesc d{
        "CustomPoolInfo",
        {serde::field<&C::tokens>("tokens"),
         serde::field_with<&C::tokens_decimals, read_decimals_pair, write_decimals_pair>("tokens_decimals")}};
    return d;
}

// Used as the starting value when reading a CustomPoolInfo or a PoolInfoKind.
CustomPoolInfo placeholder_custom() { return CustomPoolInfo{placeholder_pair(), {0, 0}}; }

// The variant order must match PoolInfoKind: Historical is index 0 and Custom is index 1. Each
// variant builds its placeholder before its content is read into it.
const serde::EnumDesc& kind_desc() {
    static const serde::EnumDesc d{
        "PoolInfoKind",
        &serde::variant_index<PoolInfoKind>,
        {serde::newtype_from<PoolInfoKind, 0, placeholder_historical_pool_info>("Historical"),
         serde::newtype_from<PoolInfoKind, 1, placeholder_custom>("Custom")}};
    return d;
}

}  // namespace

// The placeholder fee tier is the text "0" and the placeholder tvl is 0.0.
HistoricalPoolInfo placeholder_historical_pool_info() {
    return HistoricalPoolInfo{placeholder_pair(), {placeholder_address(), placeholder_address()}, {0, 0},
                              placeholder_address(), "0", 0.0, CalibrationParam::MaxTvl, false};
}

}  // namespace orv::sim

namespace orv::serde {

// MaxTvl is the only variant, and it is written as a unit value.
const EnumDesc& EnumOf<sim::CalibrationParam>::desc() {
    using C = sim::CalibrationParam;
    static const EnumDesc d{"CalibrationParam", &enum_index<C>, {unit_value<C, C::MaxTvl>("MaxTvl")}};
    return d;
}

Res<sim::HistoricalPoolInfo> Serde<sim::HistoricalPoolInfo>::read_new(Reader& r) {
    // Starts from the placeholder so that read_struct has a whole value to fill.
    sim::HistoricalPoolInfo out = sim::placeholder_historical_pool_info();
    ORV_TRY_VOID(read_struct(r, sim::historical_desc(), &out));
    return out;
}
Status Serde<sim::HistoricalPoolInfo>::read(Reader& r, sim::HistoricalPoolInfo& out) {
    return read_struct(r, sim::historical_desc(), &out);
}
Status Serde<sim::HistoricalPoolInfo>::write(Writer& w, const sim::HistoricalPoolInfo& v) {
    return write_struct(w, sim::historical_desc(), &v);
}

Res<sim::CustomPoolInfo> Serde<sim::CustomPoolInfo>::read_new(Reader& r) {
    sim::CustomPoolInfo out = sim::placeholder_custom();
    ORV_TRY_VOID(read_struct(r, sim::custom_desc(), &out));
    return out;
}
Status Serde<sim::CustomPoolInfo>::read(Reader& r, sim::CustomPoolInfo& out) {
    return read_struct(r, sim::custom_desc(), &out);
}
Status Serde<sim::CustomPoolInfo>::write(Writer& w, const sim::CustomPoolInfo& v) {
    return write_struct(w, sim::custom_desc(), &v);
}

Res<sim::PoolInfoKind> Serde<sim::PoolInfoKind>::read_new(Reader& r) {
    // Starts as a Custom placeholder; read_enum replaces it with whichever variant the input
    // names.
    sim::PoolInfoKind out = sim::placeholder_custom();
    ORV_TRY_VOID(read_enum(r, sim::kind_desc(), &out));
    return out;
}
Status Serde<sim::PoolInfoKind>::read(Reader& r, sim::PoolInfoKind& out) { return read_enum(r, sim::kind_desc(), &out); }
Status Serde<sim::PoolInfoKind>::write(Writer& w, const sim::PoolInfoKind& v) {
    return write_enum(w, sim::kind_desc(), &v);
}

}  // namespace orv::serde
