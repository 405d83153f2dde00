// User pool actions: mint, burn, swap and collect in human terms (token amounts, ratios, prices,
// price limits or ticks), carried in requests as the payload type "PyUniswapV3Action" and read
// from {"name": "mint" | "burn" | "swap" | "collect", "args": {...}}.
//
// The tick range, the amounts and the swap limit have no key of their own: their keys stand flat
// in "args" and each form is recognised by which keys are present, the alternatives tried in
// declaration order. The forms read from the same entries and do not use them up.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "config/primitives.hpp"
#include "config/wide_int.hpp"
#include "serde/schema.hpp"
#include "sim/request/tx_request.hpp"
#include "uniswap_v3/actions/fields.hpp"
#include "uniswap_v3/actions/raw_action.hpp"

namespace orv::univ3 {

// ---- tick range -------------------------------------------------------------------------------

struct PriceRange {
    config::Amount price_lower;
    config::Amount price_upper;

    static const serde::StructDesc& serde_desc();
    friend bool operator==(const PriceRange&, const PriceRange&) = default;
};

// Tick (the two ticks as written) or Price (two prices of token0 in token1, whole tokens).
using PyUniswapV3Ticks = std::variant<PrefixTick, PriceRange>;

// ---- amounts ----------------------------------------------------------------------------------

// One decimal under one key; Key names the key, Name the variant.
template <const std::string_view* Key, const std::string_view* Name, class V = config::Amount>
struct OneAmount {
    V value;

    static const serde::StructDesc& serde_desc();
    friend bool operator==(const OneAmount&, const OneAmount&) = default;
};

namespace form_keys {
inline constexpr std::string_view amount = "amount", amount0 = "amount0", amount1 = "amount1",
                                  amount_ratio = "amount_ratio", amount0_in = "amount0_in", amount1_in = "amount1_in",
                                  amount0_out = "amount0_out", amount1_out = "amount1_out",
                                  price_limit = "price_limit";
inline constexpr std::string_view Amount = "Amount", Amount0 = "Amount0", Amount1 = "Amount1",
                                  AmountRatio = "AmountRatio", Amount0In = "Amount0In", Amount1In = "Amount1In",
                                  Amount0Out = "Amount0Out", Amount1Out = "Amount1Out", PriceLimit = "PriceLimit";
}  // namespace form_keys

using AmountForm = OneAmount<&form_keys::amount, &form_keys::Amount>;
using Amount0Form = OneAmount<&form_keys::amount0, &form_keys::Amount0>;
using Amount1Form = OneAmount<&form_keys::amount1, &form_keys::Amount1>;
using AmountRatioForm = OneAmount<&form_keys::amount_ratio, &form_keys::AmountRatio, config::AmountRatio>;

struct AmountDesired {
    config::Amount amount0_desired;
    config::Amount amount1_desired;
    config::Amount amount0_min;
    config::Amount amount1_min;

    static const serde::StructDesc& serde_desc();
    friend bool operator==(const AmountDesired&, const AmountDesired&) = default;
};

using PyUniswapV3MintAmount = std::variant<AmountForm, Amount0Form, Amount1Form, AmountDesired>;
using PyUniswapV3BurnAmount = std::variant<AmountForm, Amount0Form, Amount1Form, AmountRatioForm>;

struct CollectNormal {
    config::Amount amount0;
    config::Amount amount1;

    static const serde::StructDesc& serde_desc();
    friend bool operator==(const CollectNormal&, const CollectNormal&) = default;
};
struct CollectRatio {
    config::AmountRatio amount_ratio_0;
    config::AmountRatio amount_ratio_1;

    static const serde::StructDesc& serde_desc();
    friend bool operator==(const CollectRatio&, const CollectRatio&) = default;
};
using PyUniswapV3CollectAmount = std::variant<CollectNormal, CollectRatio>;

// ---- swap ------------------------------------------------------------------------------------

using Amount0In = OneAmount<&form_keys::amount0_in, &form_keys::Amount0In>;
using Amount1In = OneAmount<&form_keys::amount1_in, &form_keys::Amount1In>;
using Amount0Out = OneAmount<&form_keys::amount0_out, &form_keys::Amount0Out>;
using Amount1Out = OneAmount<&form_keys::amount1_out, &form_keys::Amount1Out>;
using PyUniswapV3SwapAmount = std::variant<Amount0In, Amount1In, Amount0Out, Amount1Out>;

using PriceLimit = OneAmount<&form_keys::price_limit, &form_keys::PriceLimit>;
struct SqrtPriceLimitX96 {
    config::SimUint<160> sqrt_price_limit_x96;
    friend bool operator==(const SqrtPriceLimitX96&, const SqrtPriceLimitX96&) = default;
};
struct NoLimit {
    friend bool operator==(const NoLimit&, const NoLimit&) = default;
};
// Read by key: `price_limit` when present (whatever else is), else `sqrt_price_limit_x96`, else none.
using PyUniswapV3SwapLimit = std::variant<PriceLimit, SqrtPriceLimitX96, NoLimit>;

// ---- the actions ------------------------------------------------------------------------------

struct MintArgs {
    std::optional<config::EthAddr> from;
    PyUniswapV3Ticks tick;
    PyUniswapV3MintAmount amount;
    std::optional<ArcStr> token_id;

    static const serde::StructDesc& serde_desc();
    friend bool operator==(const MintArgs&, const MintArgs&) = default;
};
struct BurnArgs {
    std::optional<config::EthAddr> from;
    PyUniswapV3Ticks tick;
    PyUniswapV3BurnAmount amount;

    static const serde::StructDesc& serde_desc();
    friend bool operator==(const BurnArgs&, const BurnArgs&) = default;
};
struct SwapArgs {
    std::optional<config::EthAddr> from;
    PyUniswapV3SwapLimit limit;
    PyUniswapV3SwapAmount amount;

    static const serde::StructDesc& serde_desc();
    friend bool operator==(const SwapArgs&, const SwapArgs&) = default;
};
struct CollectArgs {
    std::optional<config::EthAddr> from;
    PyUniswapV3Ticks tick;
    PyUniswapV3CollectAmount amount;

    static const serde::StructDesc& serde_desc();
    friend bool operator==(const CollectArgs&, const CollectArgs&) = default;
};

using UserAction = std::variant<MintArgs, BurnArgs, SwapArgs, CollectArgs>;

class PyUniswapV3Action final : public sim::TxRequestPayload {
public:
    static constexpr std::string_view kTypeName = "PyUniswapV3Action";

    PyUniswapV3Action() = default;
    explicit PyUniswapV3Action(UserAction a) : action(std::move(a)) {}

    // Mint { from: None, tick: Tick(PrefixTick { .. }), amount: Amount { amount: .. }, token_id: None }
    std::string debug() const override;
    std::unique_ptr<sim::TxRequestPayload> clone() const override {
        return std::make_unique<PyUniswapV3Action>(*this);
    }
    serde::Value json_value() const override;
    std::string_view type_name() const override { return kTypeName; }
    serde::Status write_content(serde::Writer& w) const override;

    friend bool operator==(const PyUniswapV3Action& a, const PyUniswapV3Action& b) { return a.action == b.action; }

    UserAction action;
};

serde::Status read_user_action(serde::Reader& r, PyUniswapV3Action& out);
// {"name": tag, "args": {from?, tick or limit keys, amount keys, token_id?}}, every value as text.
serde::Status write_user_action(serde::Writer& w, const PyUniswapV3Action& v);

serde::Res<std::unique_ptr<sim::TxRequestPayload>> read_user_action_payload(serde::Reader& r);

// The "args" object of each action (keys in declaration order, none-valued ones left out).
serde::Status write_user_args(serde::Writer& w, const MintArgs& a);
serde::Status write_user_args(serde::Writer& w, const BurnArgs& a);
serde::Status write_user_args(serde::Writer& w, const SwapArgs& a);
serde::Status write_user_args(serde::Writer& w, const CollectArgs& a);

}  // namespace orv::univ3

namespace orv::serde {

// The untagged forms: the alternatives are tried in declaration order on the buffered entries.
template <>
struct EnumOf<univ3::PyUniswapV3Ticks> {
    static const EnumDesc& desc();
};
template <>
struct EnumOf<univ3::PyUniswapV3MintAmount> {
    static const EnumDesc& desc();
};
template <>
struct EnumOf<univ3::PyUniswapV3BurnAmount> {
    static const EnumDesc& desc();
};
template <>
struct EnumOf<univ3::PyUniswapV3CollectAmount> {
    static const EnumDesc& desc();
};
template <>
struct EnumOf<univ3::PyUniswapV3SwapAmount> {
    static const EnumDesc& desc();
};
template <>
struct Serde<univ3::PyUniswapV3SwapLimit> {
    static Status read(Reader& r, univ3::PyUniswapV3SwapLimit& out);
    // Written only as keys of its action's "args".
    static Status write(Writer&, const univ3::PyUniswapV3SwapLimit&) { return custom("written with its action"); }
};

#define ORV_UNIV3_USER_ARGS(Type)                                                                 \
    template <>                                                                                   \
    struct Serde<univ3::Type> {                                                                   \
        static Status read(Reader& r, univ3::Type& out) { return read_struct(r, univ3::Type::serde_desc(), &out); } \
        static Status write(Writer& w, const univ3::Type& v) { return univ3::write_user_args(w, v); } \
    };
ORV_UNIV3_USER_ARGS(MintArgs)
ORV_UNIV3_USER_ARGS(BurnArgs)
ORV_UNIV3_USER_ARGS(SwapArgs)
ORV_UNIV3_USER_ARGS(CollectArgs)
#undef ORV_UNIV3_USER_ARGS

template <>
struct Serde<univ3::PyUniswapV3Action> {
    static Status read(Reader& r, univ3::PyUniswapV3Action& out) { return univ3::read_user_action(r, out); }
    static Status write(Writer& w, const univ3::PyUniswapV3Action& v) { return univ3::write_user_action(w, v); }
};

template <>
struct JsonSchema<univ3::PyUniswapV3Action> {
    static std::string name() { return "PyUniswapV3Action"; }
    static std::string id() { return "uniswap_v3_generators::py_action::PyUniswapV3Action"; }
    static constexpr bool kReferenceable = true;
    static Value body(SchemaGenerator& g);
};

}  // namespace orv::serde
