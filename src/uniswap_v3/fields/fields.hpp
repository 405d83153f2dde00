// The metric fields of a Uniswap v3 pool and their two parsers.
//
// - `UniswapV3Parser` / `FieldUniswapV3`: the pool's own metrics, "pool.symbol" (8 symbols; the
//   token of "total_volume" and "total_holdings" is required, that of "total_fees" optional).
// - `AgentUniswapV3Parser` / `FieldAgentUniswapV3`: one agent's metrics in the pool,
//   "agent.pool.symbol" (15 symbols; each takes a `position` label, required for "liquidity",
//   "lower_bound_price" and "upper_bound_price"; "token_amount" requires a token,
//   "fees_not_collected" and "fees_collected" take an optional one).
//
// Both parsers hold the pool's token whitelist; a field keeps a token as its position there.
// Options are matched in a fixed order: the token (at position 0 or by name, not both), then the
// named `position` (never positional; a missing required one fails at once), then whatever is
// left: the named option whose name sorts first, else the first positional value not taken.
//
// The values of these fields are computed by the pool's metric code, which keys its cache by
// `UniswapV3FieldKey` and tells its fields apart with `uniswap_v3_field_view`.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/arc_str.hpp"
#include "fields/field.hpp"
#include "fields/simulation_field.hpp"
#include "fields/whitelist.hpp"

namespace orv::univ3 {

using fields::DynField;
using fields::Field;
using fields::FieldError;
using fields::FieldHasher;
using fields::FieldParser;
using fields::Whitelist;
using fields::WhitelistIndex;

// ---- protocol level ----------------------------------------------------------------------------

class FieldUniswapV3 final : public Field {
public:
    static constexpr std::string_view kTypeName = "FieldUniswapV3";
    // The number is the variant's index in equality, hashing and the stored form.
    enum class Variant : std::uint8_t {
        DexSpot = 0,
        Liquidity = 1,
        TotalVolumeNumeraire = 2,
        TotalVolume = 3,       // token required
        TotalHoldings = 4,     // token required
        TotalFees = 5,         // token optional: none means the total in the numeraire
        TotalValueLocked = 6,
        CurrentTick = 7,
    };
    static constexpr std::size_t kVariants = 8;

    // `token` is kept only by the variants that have one.
    explicit FieldUniswapV3(Variant v, std::optional<WhitelistIndex> t = std::nullopt);
    Variant variant;
    std::optional<WhitelistIndex> token;

    // The symbol of a variant in metric text ("dex_spot", ...) and its name ("DexSpot", ...).
    static std::string_view symbol(Variant v);
    static std::string_view variant_name(Variant v);
    static bool has_token(Variant v) { return v == Variant::TotalVolume || v == Variant::TotalHoldings || v == Variant::TotalFees; }

    std::string_view type_name() const override { return kTypeName; }
    bool dyn_eq(const Field& other) const override;
    void dyn_hash(FieldHasher& h) const override;
    std::unique_ptr<Field> clone() const override { return std::make_unique<FieldUniswapV3>(*this); }
    // DexSpot, TotalVolume { token: WhitelistIndex(..) }, TotalFees { token: Some(..) / None }
    std::string debug() const override;
    serde::Status write_content(serde::Writer& w) const override;

    friend bool operator==(const FieldUniswapV3& a, const FieldUniswapV3& b) { return a.dyn_eq(b); }
};

class UniswapV3Parser final : public FieldParser {
public:
    static constexpr std::string_view kTypeName = "UniswapV3Parser";

    UniswapV3Parser() = default;
    explicit UniswapV3Parser(Whitelist w) : whitelist(std::move(w)) {}
    Whitelist whitelist;

    Result<DynField, FieldError> parse(std::string_view symbol, const ComposedIdentifier& id) const override;
    Result<void, FieldError> write(const Field& field, std::string& out) const override;
    std::string_view type_name() const override { return kTypeName; }
    std::unique_ptr<FieldParser> clone() const override { return std::make_unique<UniswapV3Parser>(*this); }
    // UniswapV3Parser { whitelist: Whitelist([..]) }
    std::string debug() const override;
    serde::Status write_content(serde::Writer& w) const override;
};

// ---- agent level -------------------------------------------------------------------------------

class FieldAgentUniswapV3 final : public Field {
public:
    static constexpr std::string_view kTypeName = "FieldAgentUniswapV3";
    enum class Variant : std::uint8_t {
        ActiveLiquidity = 0,
        Liquidity = 1,  // position required
        TokenAmount = 2,  // token required
        NetPosition = 3,
        TotalFees = 4,
        FeesNotCollected = 5,  // token optional
        FeesCollected = 6,     // token optional
        AbsImpermanentLoss = 7,
        PercImpermanentLoss = 8,
        StaticPtfValue = 9,
        PermanentLoss = 10,
        LossVersusRebalancing = 11,
        TotalFeesRelativeToLvr = 12,
        LowerBoundPrice = 13,  // position required
        UpperBoundPrice = 14,  // position required
    };
    static constexpr std::size_t kVariants = 15;

    enum class Rule : std::uint8_t { None, Optional, Required };
    static Rule token_rule(Variant v);
    static Rule position_rule(Variant v);
    static std::string_view symbol(Variant v);
    static std::string_view variant_name(Variant v);

    // `token` is kept only by the variants that have one. A position label is kept exactly as
    // given (the empty label is a label); none means the agent's whole portfolio in the pool.
    explicit FieldAgentUniswapV3(Variant v, std::optional<WhitelistIndex> t = std::nullopt,
                                 std::optional<ArcStr> p = std::nullopt);
    Variant variant;
    std::optional<WhitelistIndex> token;
    std::optional<ArcStr> position;

    std::string_view type_name() const override { return kTypeName; }
    bool dyn_eq(const Field& other) const override;
    void dyn_hash(FieldHasher& h) const override;
    std::unique_ptr<Field> clone() const override { return std::make_unique<FieldAgentUniswapV3>(*this); }
    // TokenAmount { token: WhitelistIndex(..), position: Some(ArcStr("p1")) }, Liquidity { position: ArcStr("p1") }
    std::string debug() const override;
    serde::Status write_content(serde::Writer& w) const override;

    friend bool operator==(const FieldAgentUniswapV3& a, const FieldAgentUniswapV3& b) { return a.dyn_eq(b); }
};

class AgentUniswapV3Parser final : public FieldParser {
public:
    static constexpr std::string_view kTypeName = "AgentUniswapV3Parser";

    AgentUniswapV3Parser() = default;
    explicit AgentUniswapV3Parser(Whitelist w) : whitelist(std::move(w)) {}
    Whitelist whitelist;

    Result<DynField, FieldError> parse(std::string_view symbol, const ComposedIdentifier& id) const override;
    Result<void, FieldError> write(const Field& field, std::string& out) const override;
    std::string_view type_name() const override { return kTypeName; }
    std::unique_ptr<FieldParser> clone() const override { return std::make_unique<AgentUniswapV3Parser>(*this); }
    // AgentUniswapV3Parser { whitelist: Whitelist([..]) }
    std::string debug() const override;
    serde::Status write_content(serde::Writer& w) const override;
};

// ---- the pool's cache key and the typed view of a resolved field -------------------------------

// A pool metric: the pool's own (`Protocol`) or one agent's (`Agent`). Keys are equal when both
// are of the same kind, with equal fields and, for agents, equal agent names (by text).
class UniswapV3FieldKey {
public:
    struct Agent {
        ArcStr agent;
        FieldAgentUniswapV3 field;
    };

    explicit UniswapV3FieldKey(FieldUniswapV3 f) : v_(std::move(f)) {}
    UniswapV3FieldKey(ArcStr agent, FieldAgentUniswapV3 f) : v_(Agent{std::move(agent), std::move(f)}) {}

    const FieldUniswapV3* protocol() const { return std::get_if<FieldUniswapV3>(&v_); }
    const Agent* agent() const { return std::get_if<Agent>(&v_); }

    // The kind (0 protocol, 1 agent), then the agent's name, then the field.
    void hash(FieldHasher& h) const;
    std::string debug() const;
    friend bool operator==(const UniswapV3FieldKey& a, const UniswapV3FieldKey& b);

private:
    std::variant<FieldUniswapV3, Agent> v_;
};

// What a resolved field is to the pool's metric code: a pool metric with its protocol, an agent
// metric with its protocol and agent, or none of its fields (every base field, every field of
// another type). The references point into the resolved field.
struct UniswapV3ProtocolFieldView {
    const FieldUniswapV3* field;
    const IdentifierOrAddr* protocol;
};
struct UniswapV3AgentFieldView {
    const FieldAgentUniswapV3* field;
    const IdentifierOrAddr* protocol;
    const SimpleIdentifier* agent;
};
using UniswapV3FieldView = std::variant<std::monostate, UniswapV3ProtocolFieldView, UniswapV3AgentFieldView>;

UniswapV3FieldView uniswap_v3_field_view(const fields::SimulationField& field);
// The view points into the field: it cannot be taken of a temporary.
UniswapV3FieldView uniswap_v3_field_view(fields::SimulationField&&) = delete;

}  // namespace orv::univ3

template <>
struct std::hash<orv::univ3::UniswapV3FieldKey> {
    std::size_t operator()(const orv::univ3::UniswapV3FieldKey& k) const noexcept {
        orv::fields::WordHasher h;
        k.hash(h);
        return static_cast<std::size_t>(h.finish());
    }
};
