// CompoundV2MarketCall: one decoded call to a Compound v2 market (cToken), one of ten kinds,
// and its conversions between the database's decoded arguments, the typed call and the call's
// canonical JSON form.
//
//   No. kind                     selector  cToken function                              members
//   0   MintCerc20               a0712d68  mint(uint256)                                mintAmount
//   1   RedeemCerc20             db006a75  redeem(uint256)                              redeemTokens
//   2   RedeemUnderlyingCerc20   852a12e3  redeemUnderlying(uint256)                    redeemAmount
//   3   BorrowCerc20             c5ebeaec  borrow(uint256)                              borrowAmount
//   4   RepayBorrowCerc20        0e752702  repayBorrow(uint256)                         repayAmount
//   5   RepayBorrowBehalfCerc20  2608f818  repayBorrowBehalf(address,uint256)           borrower, repayAmount
//   6   LiquidateBorrowCerc20    f5e3c462  liquidateBorrow(address,uint256,address)     borrower, cTokenCollateral, repayAmount
//   7   MintCeth                 1249c58b  mint()                                       (none)
//   8   LiquidateBorrowCeth      aae40a2a  liquidateBorrow(address,address)             borrower, cTokenCollateral
//   9   RepayBorrowBehalfCeth    e5974619  repayBorrowBehalf(address)                   borrower
//
// JSON form: {"name": kind name, "data": {members}} ({} for MintCeth). Written amounts are "0x"
// and lower-case digits without leading zeros, addresses "0x" and 40 lower-case digits; the
// members of every kind come out in the order above, which is also their key order. Read: both
// keys in any order and both required, other keys skipped; the name compared exactly; inside
// "data" each member of the kind required and other keys skipped. Amounts read as in
// call_fields.hpp at 256 bits, addresses from 40 hexadecimal digits (optional "0x") or an array
// of 20 byte values.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "base/result.hpp"
#include "base/uint/uint.hpp"
#include "ledra/access/error.hpp"
#include "serde/describe.hpp"
#include "serde/value.hpp"
#include "sim/checksum/eth_addr.hpp"

namespace orv::ledra {

struct MintCerc20 {
    U256 mintAmount;
    static const serde::StructDesc& serde_desc();
    friend bool operator==(const MintCerc20&, const MintCerc20&) = default;
};
struct RedeemCerc20 {
    U256 redeemTokens;
    static const serde::StructDesc& serde_desc();
    friend bool operator==(const RedeemCerc20&, const RedeemCerc20&) = default;
};
struct RedeemUnderlyingCerc20 {
    U256 redeemAmount;
    static const serde::StructDesc& serde_desc();
    friend bool operator==(const RedeemUnderlyingCerc20&, const RedeemUnderlyingCerc20&) = default;
};
struct BorrowCerc20 {
    U256 borrowAmount;
    static const serde::StructDesc& serde_desc();
    friend bool operator==(const BorrowCerc20&, const BorrowCerc20&) = default;
};
struct RepayBorrowCerc20 {
    U256 repayAmount;
    static const serde::StructDesc& serde_desc();
    friend bool operator==(const RepayBorrowCerc20&, const RepayBorrowCerc20&) = default;
};
struct RepayBorrowBehalfCerc20 {
    sim::EthAddr borrower;
    U256 repayAmount;
    static const serde::StructDesc& serde_desc();
    friend bool operator==(const RepayBorrowBehalfCerc20&, const RepayBorrowBehalfCerc20&) = default;
};
// Declared in this order (not the function's argument order), which decides which missing
// member is reported first.
struct LiquidateBorrowCerc20 {
    sim::EthAddr borrower;
    sim::EthAddr cTokenCollateral;
    U256 repayAmount;
    static const serde::StructDesc& serde_desc();
    friend bool operator==(const LiquidateBorrowCerc20&, const LiquidateBorrowCerc20&) = default;
};
struct MintCeth {
    static const serde::StructDesc& serde_desc();
    friend bool operator==(const MintCeth&, const MintCeth&) = default;
};
struct LiquidateBorrowCeth {
    sim::EthAddr borrower;
    sim::EthAddr cTokenCollateral;
    static const serde::StructDesc& serde_desc();
    friend bool operator==(const LiquidateBorrowCeth&, const LiquidateBorrowCeth&) = default;
};
struct RepayBorrowBehalfCeth {
    sim::EthAddr borrower;
    static const serde::StructDesc& serde_desc();
    friend bool operator==(const RepayBorrowBehalfCeth&, const RepayBorrowBehalfCeth&) = default;
};

// The alternative's index is the kind number.
using CompoundV2MarketCall =
    std::variant<MintCerc20, RedeemCerc20, RedeemUnderlyingCerc20, BorrowCerc20, RepayBorrowCerc20,
                 RepayBorrowBehalfCerc20, LiquidateBorrowCerc20, MintCeth, LiquidateBorrowCeth, RepayBorrowBehalfCeth>;

// The kinds' selectors (8 lower-case digits) in kind order: the market-calls query's function
// selection.
extern const std::array<std::string_view, 10> kCompoundCallSelectors;

// The call in its JSON form; cannot fail.
serde::Value compound_call_serialize(const CompoundV2MarketCall& call);
// The call from its JSON form, or the JSON reader's error.
serde::Res<CompoundV2MarketCall> compound_call_deserialize(const serde::Value& v);
// Appends the name of kind `kind` (0..9) to `out`.
void compound_call_variant_id(std::size_t kind, std::string& out);

// A call from its kind name and the database's decoded arguments. Errors are column-decode
// errors for the column "data": "data field is not a JSON object", or the reader's error.
Result<CompoundV2MarketCall, RowError> compound_call_from_json(std::string_view name, serde::Value data);
// The kind name and the canonical data object of a call; the encode errors of the steps
// ("Cannot re-encode data", "Cannot extract name from encoded object", "Cannot extract data from
// encoded object") never happen for a call written by `compound_call_serialize`.
Result<std::pair<std::string, serde::Object>, RowError> compound_call_to_json(const CompoundV2MarketCall& call);

}  // namespace orv::ledra

namespace orv::serde {
template <>
struct EnumOf<ledra::CompoundV2MarketCall> {
    static const EnumDesc& desc();
};
}  // namespace orv::serde
