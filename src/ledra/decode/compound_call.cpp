/*
 * Describes the ten Compound v2 call kinds to the serde layer and joins them into one
 * adjacent-tagged enum, then wraps serde's generic writer and reader into the conversions the
 * database rows need. Each struct's description is built once, in a function-local static, on its
 * first use. Amount members are written by write_u256_hex and read by read_u256_member, while
 * address members use the default field codec. Reading assembles {"name", "data"} and lets the
 * enum reader pick the kind by name, and writing runs the same enum writer and splits its object
 * back apart.
 */
#include "ledra/decode/compound_call.hpp"

#include "ledra/decode/call_fields.hpp"
#include "serde/value_reader.hpp"
#include "sim/wallet/wallet_serde.hpp"

namespace orv::ledra {
namespace {

// Builds the field for one U256 member, so every amount is written as hexadecimal text and read by
// the shared 256-bit reader.
template <auto M>
serde::FieldDesc amount(std::string_view key) {
    return serde::field_with<M, &read_u256_member, &write_u256_hex>(key);
}

}  // namespace

// Index i is the selector of variant alternative i, so this table, the variant and the enum
// description below must list the kinds in the same order.
const std::array<std::string_view, 10> kCompoundCallSelectors{
    "a0712d68", "db006a75", "852a12e3", "c5ebeaec", "0e752702",
    "2608f818", "f5e3c462", "1249c58b", "aae40a2a", "e5974619",
};

const serde::StructDesc& MintCerc20::serde_desc() {
    static const serde::StructDesc d{"MintCerc20", {amount<&MintCerc20::mintAmount>("mintAmount")}};
    return d;
}
const serde::StructDesc& RedeemCerc20::serde_desc() {
    static const serde::StructDesc d{"RedeemCerc20", {amount<&RedeemCerc20::redeemTokens>("redeemTokens")}};
    return d;
}
const serde::StructDesc& RedeemUnderlyingCerc20::serde_desc() {
    static const serde::StructDesc d{"RedeemUnderlyingCerc20",
                                     {amount<&RedeemUnderlyingCerc20::redeemAmount>("redeemAmount")}};
    return d;
}
const serde::StructDesc& BorrowCerc20::serde_desc() {
    static const serde::StructDesc d{"BorrowCerc20", {amount<&BorrowCerc20::borrowAmount>("borrowAmount")}};
    return d;
}
const serde::StructDesc& RepayBorrowCerc20::serde_desc() {
    static const serde::StructDesc d{"RepayBorrowCerc20", {amount<&RepayBorrowCerc20::repayAmount>("repayAmount")}};
    return d;
}
const serde::StructDesc& RepayBorrowBehalfCerc20::serde_desc() {
    using T = RepayBorrowBehalfCerc20;
    // The order of the fields is the order the keys are written and the order the members are
    // required when reading.
    static const serde::StructDesc d{"RepayBorrowBehalfCerc20",
                                     {
                                         serde::field<&T::borrower>("borrower"),
                                         amount<&T::repayAmount>("repayAmount"),
                                     }};
    return d;
}
const serde::StructDesc& LiquidateBorrowCerc20::serde_desc() {
    using T = LiquidateBorrowCerc20;
    // The fields follow the struct, not liquidateBorrow(address,uint256,address), so repayAmount
    // is written last, as in {"borrower": …, "cTokenCollateral": …, "repayAmount": "0x1"}.
    static const serde::StructDesc d{"LiquidateBorrowCerc20",
                                     {
                                         serde::field<&T::borrower>("borrower"),
                                         serde::field<&T::cTokenCollateral>("cTokenCollateral"),
                                         amount<&T::repayAmount>("repayAmount"),
                                     }};
    return d;
}
const serde::StructDesc& MintCeth::serde_desc() {
    // With no fields, the call is written as "data": {} and any data object reads as MintCeth,
    // since no member is required.
    static const serde::StructDesc d{"MintCeth", {}};
    return d;
}
const serde::StructDesc& LiquidateBorrowCeth::serde_desc() {
    using T = LiquidateBorrowCeth;
    static const serde::StructDesc d{"LiquidateBorrowCeth",
                                     {
                                         serde::field<&T::borrower>("borrower"),
                                         serde::field<&T::cTokenCollateral>("cTokenCollateral"),
                                     }};
    return d;
}
const serde::StructDesc& RepayBorrowBehalfCeth::serde_desc() {
    static const serde::StructDesc d{"RepayBorrowBehalfCeth", {serde::field<&RepayBorrowBehalfCeth::borrower>("borrower")}};
    return d;
}

serde::Value compound_call_serialize(const CompoundV2MarketCall& call) {
    // Every member is a text, so the in-memory sink has nothing to refuse.
    return *serde::to_value(call);
}

serde::Res<CompoundV2MarketCall> compound_call_deserialize(const serde::Value& v) {
    return serde::from_value<CompoundV2MarketCall>(v);
}

// The names are stored in alternative order, so kind 7 appends "MintCeth" and kind 0 appends
// "MintCerc20".
void compound_call_variant_id(std::size_t kind, std::string& out) {
    out += serde::EnumOf<CompoundV2MarketCall>::desc().names.at(kind);
}

Result<CompoundV2MarketCall, RowError> compound_call_from_json(std::string_view name, serde::Value data) {
    // The object check comes first, so data of any other JSON type gets this fixed message rather
    // than the reader's.
    if (!data.get<serde::Object>()) return RowError::column_decode("data", "data field is not a JSON object");
    serde::Object call;
    // Wraps the data in the adjacent-tagged shape the enum reader expects, so that name "MintCeth"
    // with data {} yields MintCeth{}.
    call.emplace("name", serde::Value(std::string(name)));
    call.emplace("data", std::move(data));
    auto read = compound_call_deserialize(serde::Value(std::move(call)));
    // The reader's display text becomes the cause of a column-decode error for the column "data".
    if (!read) return RowError::column_decode("data", read.error().to_string());
    return std::move(read).value();
}

Result<std::pair<std::string, serde::Object>, RowError> compound_call_to_json(const CompoundV2MarketCall& call) {
    serde::Value written = compound_call_serialize(call);
    serde::Object* object = written.get<serde::Object>();
    if (!object) return RowError::encode("Cannot re-encode data");
    // Each entry is extracted from the written object, so its string and object can be moved out
    // without copying.
    auto name = object->extract("name");
    if (name.empty() || !name.mapped().get<std::string>())
        return RowError::encode("Cannot extract name from encoded object");
    auto data = object->extract("data");
    if (data.empty() || !data.mapped().get<serde::Object>())
        return RowError::encode("Cannot extract data from encoded object");
    return std::pair{std::move(*name.mapped().get<std::string>()), std::move(*data.mapped().get<serde::Object>())};
}

}  // namespace orv::ledra

namespace orv::serde {

// Adjacent tagging puts the kind name under "name" and the members under "data", and struct_<V, i>
// binds alternative i to its name, so the entries must follow the variant's order.
const EnumDesc& EnumOf<ledra::CompoundV2MarketCall>::desc() {
    using V = ledra::CompoundV2MarketCall;
    static const EnumDesc d{"CompoundV2MarketCall", &variant_index<V>,
                            {
                                struct_<V, 0>("MintCerc20"),
                                struct_<V, 1>("RedeemCerc20"),
                                struct_<V, 2>("RedeemUnderlyingCerc20"),
                                struct_<V, 3>("BorrowCerc20"),
                                struct_<V, 4>("RepayBorrowCerc20"),
                                struct_<V, 5>("RepayBorrowBehalfCerc20"),
                                struct_<V, 6>("LiquidateBorrowCerc20"),
                                struct_<V, 7>("MintCeth"),
                                struct_<V, 8>("LiquidateBorrowCeth"),
                                struct_<V, 9>("RepayBorrowBehalfCeth"),
                            },
                            Tagging::Adjacent, "name", "data"};
    return d;
}

}  // namespace orv::serde
