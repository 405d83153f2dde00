// Raw pool actions: the exact arguments of the published pool's mint, burn, swap and collect,
// plus an optional acting address. Carried in requests as the payload type "RawUniswapV3Action"
// and read from {"name": "raw_mint" | "raw_burn" | "raw_swap" | "raw_collect", "args": {...}}.
//
// The tick pair (`PrefixTick`) and the requested amounts (`AmountRequested`) stand flat among
// the keys of "args". Widths are enforced when reading: ticks are signed 24-bit, liquidities and
// requested amounts unsigned 128-bit, the swap amount signed 256-bit, the price limit unsigned
// 160-bit.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "config/wide_int.hpp"
#include "serde/schema.hpp"
#include "sim/request/tx_request.hpp"
#include "uniswap_v3/actions/fields.hpp"

namespace orv::univ3 {

struct PrefixTick {
    config::SimInt<24> tick_lower;
    config::SimInt<24> tick_upper;

    static const serde::StructDesc& serde_desc();
    std::string debug() const;
    friend bool operator==(const PrefixTick&, const PrefixTick&) = default;
};

struct AmountRequested {
    config::SimUint<128> amount_0_requested;
    config::SimUint<128> amount_1_requested;

    static const serde::StructDesc& serde_desc();
    std::string debug() const;
    friend bool operator==(const AmountRequested&, const AmountRequested&) = default;
};

struct RawMint {
    std::optional<config::EthAddr> from;
    PrefixTick tick;
    config::SimUint<128> amount;  // liquidity to add
    std::optional<ArcStr> token_id;

    static const serde::StructDesc& serde_desc();
    std::string debug() const;
    friend bool operator==(const RawMint&, const RawMint&) = default;
};

struct RawBurn {
    std::optional<config::EthAddr> from;
    PrefixTick tick;
    config::SimUint<128> amount;  // liquidity to remove

    static const serde::StructDesc& serde_desc();
    std::string debug() const;
    friend bool operator==(const RawBurn&, const RawBurn&) = default;
};

struct RawSwap {
    std::optional<config::EthAddr> from;
    bool zero_for_one = false;              // true: token0 in, token1 out
    config::SimInt<256> amount_specified;   // > 0 exact input, < 0 exact output
    std::optional<config::SimUint<160>> sqrt_price_limit_x96;

    static const serde::StructDesc& serde_desc();
    std::string debug() const;
    friend bool operator==(const RawSwap&, const RawSwap&) = default;
};

struct RawCollect {
    std::optional<config::EthAddr> from;
    PrefixTick tick;
    AmountRequested amount_requested;

    static const serde::StructDesc& serde_desc();
    std::string debug() const;
    friend bool operator==(const RawCollect&, const RawCollect&) = default;
};

using RawAction = std::variant<RawMint, RawBurn, RawSwap, RawCollect>;

// The payload of a request that carries a raw action.
class RawUniswapV3Action final : public sim::TxRequestPayload {
public:
    static constexpr std::string_view kTypeName = "RawUniswapV3Action";

    RawUniswapV3Action() = default;
    explicit RawUniswapV3Action(RawAction a) : action(std::move(a)) {}

    std::string debug() const override;
    std::unique_ptr<sim::TxRequestPayload> clone() const override {
        return std::make_unique<RawUniswapV3Action>(*this);
    }
    // {"name": tag, "args": {...}} in the written forms of the members.
    serde::Value json_value() const override;
    std::string_view type_name() const override { return kTypeName; }
    serde::Status write_content(serde::Writer& w) const override;

    friend bool operator==(const RawUniswapV3Action& a, const RawUniswapV3Action& b) { return a.action == b.action; }

    RawAction action;
};

// The envelope reader: "name" and "args" in either order (other keys skipped), or [tag, args];
// the tag is one of the four texts or their index 0..3.
serde::Status read_raw_action(serde::Reader& r, RawUniswapV3Action& out);
serde::Status write_raw_action(serde::Writer& w, const RawUniswapV3Action& v);

// The registered reader of the payload type.
serde::Res<std::unique_ptr<sim::TxRequestPayload>> read_raw_action_payload(serde::Reader& r);

}  // namespace orv::univ3

namespace orv::serde {

template <>
struct Serde<univ3::RawUniswapV3Action> {
    static Status read(Reader& r, univ3::RawUniswapV3Action& out) { return univ3::read_raw_action(r, out); }
    static Status write(Writer& w, const univ3::RawUniswapV3Action& v) { return univ3::write_raw_action(w, v); }
};

// The argument records of the variants, and the records flattened into them, stand in place:
// only the action itself is a definition.
#define ORV_UNIV3_RAW_SCHEMA(Type, Referenceable)                                    \
    template <>                                                                      \
    struct JsonSchema<univ3::Type> {                                                 \
        static std::string name() { return #Type; }                                  \
        static std::string id() { return "uniswap_v3_generators::raw_action::" #Type; } \
        static constexpr bool kReferenceable = Referenceable;                        \
        static Value body(SchemaGenerator& g);                                       \
    };
ORV_UNIV3_RAW_SCHEMA(PrefixTick, false)
ORV_UNIV3_RAW_SCHEMA(AmountRequested, false)
ORV_UNIV3_RAW_SCHEMA(RawMint, false)
ORV_UNIV3_RAW_SCHEMA(RawBurn, false)
ORV_UNIV3_RAW_SCHEMA(RawSwap, false)
ORV_UNIV3_RAW_SCHEMA(RawCollect, false)
ORV_UNIV3_RAW_SCHEMA(RawUniswapV3Action, true)
#undef ORV_UNIV3_RAW_SCHEMA

// One variant of an action family: {"type": "object", "properties": {"name": {"type": "string",
// "enum": [tag]}, "args": args}, "required": ["args", "name"]}.
Value action_variant_schema(std::string_view tag, Value args);

}  // namespace orv::serde
