// The parsers whose fields are fixed in code, and their fields.
//
// - GlobalFieldParser / GlobalField: the one-component references "current_time" and
//   "last_update" (the base parser of every parameter set).
// - CommonFieldParser / CommonField: "common.market_spot" with the option `pair` (base/quote
//   symbols of the parser's whitelist).
// - EmptyFieldParser: accepts nothing (the empty side of the built-in entries).
// - AgentVariableParser / AgentVariable: "agent.variables.name" for the variables an agent
//   possesses.
// - AgentAnyProtocolFieldParser / AgentAnyProtocolField: "agent.all.symbol" for wallet_holdings
//   (option `token`), net_position, total_holding, pnl and total_fees.
//
// A parser that takes no option refuses any: the named option whose name sorts first, else the
// positional option at 0. The symbol is checked before the options.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "base/identifier.hpp"
#include "fields/field.hpp"
#include "fields/whitelist.hpp"

namespace orv::fields {

// ---- global ----------------------------------------------------------------------------------

class GlobalField final : public Field {
public:
    static constexpr std::string_view kTypeName = "GlobalField";
    enum class Variant : std::uint8_t { CurrentTime = 0, LastUpdate = 1 };

    explicit GlobalField(Variant v) : variant(v) {}
    Variant variant;

    std::string_view type_name() const override { return kTypeName; }
    bool dyn_eq(const Field& other) const override;
    void dyn_hash(FieldHasher& h) const override;
    std::unique_ptr<Field> clone() const override { return std::make_unique<GlobalField>(*this); }
    std::string debug() const override;
    serde::Status write_content(serde::Writer& w) const override;
    // "current_time" / "last_update"
    std::string_view symbol() const;
};

class GlobalFieldParser final : public FieldParser {
public:
    static constexpr std::string_view kTypeName = "GlobalFieldParser";

    Result<DynField, FieldError> parse(std::string_view symbol, const ComposedIdentifier& id) const override;
    Result<void, FieldError> write(const Field& field, std::string& out) const override;
    std::string_view type_name() const override { return kTypeName; }
    std::unique_ptr<FieldParser> clone() const override { return std::make_unique<GlobalFieldParser>(*this); }
    std::string debug() const override { return std::string(kTypeName); }
    serde::Status write_content(serde::Writer& w) const override;
};

// ---- empty -----------------------------------------------------------------------------------

class EmptyFieldParser final : public FieldParser {
public:
    static constexpr std::string_view kTypeName = "EmptyFieldParser";

    // Always UnknownField with the symbol.
    Result<DynField, FieldError> parse(std::string_view symbol, const ComposedIdentifier& id) const override;
    // Produces no field, so there is nothing it can write: a Write error.
    Result<void, FieldError> write(const Field& field, std::string& out) const override;
    std::string_view type_name() const override { return kTypeName; }
    std::unique_ptr<FieldParser> clone() const override { return std::make_unique<EmptyFieldParser>(*this); }
    std::string debug() const override { return std::string(kTypeName); }
    serde::Status write_content(serde::Writer& w) const override;
};

// ---- common ----------------------------------------------------------------------------------

// The only variant: MarketSpot { pair }.
class CommonField final : public Field {
public:
    static constexpr std::string_view kTypeName = "CommonField";

    explicit CommonField(TokenIdPair p) : pair(p) {}
    TokenIdPair pair;

    std::string_view type_name() const override { return kTypeName; }
    bool dyn_eq(const Field& other) const override;
    void dyn_hash(FieldHasher& h) const override;
    std::unique_ptr<Field> clone() const override { return std::make_unique<CommonField>(*this); }
    // MarketSpot { pair: TokenIdPair { .. } }
    std::string debug() const override;
    serde::Status write_content(serde::Writer& w) const override;
};

class CommonFieldParser final : public FieldParser {
public:
    static constexpr std::string_view kTypeName = "CommonFieldParser";

    CommonFieldParser() = default;
    explicit CommonFieldParser(Whitelist w) : whitelist(std::move(w)) {}
    Whitelist whitelist;

    Result<DynField, FieldError> parse(std::string_view symbol, const ComposedIdentifier& id) const override;
    Result<void, FieldError> write(const Field& field, std::string& out) const override;
    std::string_view type_name() const override { return kTypeName; }
    std::unique_ptr<FieldParser> clone() const override { return std::make_unique<CommonFieldParser>(*this); }
    std::string debug() const override;
    serde::Status write_content(serde::Writer& w) const override;
};

// ---- agent variables -------------------------------------------------------------------------

// Orders identifiers by text and finds them by a plain text.
struct IdentifierLess {
    using is_transparent = void;
    bool operator()(const SimpleIdentifier& a, const SimpleIdentifier& b) const { return a.as_str() < b.as_str(); }
    bool operator()(const SimpleIdentifier& a, std::string_view b) const { return a.as_str() < b; }
    bool operator()(std::string_view a, const SimpleIdentifier& b) const { return a < b.as_str(); }
};

class AgentVariable final : public Field {
public:
    static constexpr std::string_view kTypeName = "AgentVariable";

    explicit AgentVariable(SimpleIdentifier n) : name(std::move(n)) {}
    SimpleIdentifier name;

    std::string_view type_name() const override { return kTypeName; }
    bool dyn_eq(const Field& other) const override;
    void dyn_hash(FieldHasher& h) const override;
    std::unique_ptr<Field> clone() const override { return std::make_unique<AgentVariable>(*this); }
    // AgentVariable(Identifier(..))
    std::string debug() const override;
    serde::Status write_content(serde::Writer& w) const override;
};

class AgentVariableParser final : public FieldParser {
public:
    static constexpr std::string_view kTypeName = "AgentVariableParser";
    using VariableSet = std::set<SimpleIdentifier, IdentifierLess>;
    using Variables = std::map<SimpleIdentifier, VariableSet, IdentifierLess>;

    AgentVariableParser() = default;
    explicit AgentVariableParser(Variables v) : variables(std::move(v)) {}
    // Agent name -> the names of the variables it possesses.
    Variables variables;

    // Options first (any option is refused), then the shape agent.variables.name, then
    // possession ("Agent alice doesn't possess variable x").
    Result<DynField, FieldError> parse(std::string_view symbol, const ComposedIdentifier& id) const override;
    // The variable's name alone (the registry puts the agent and "variables" in front).
    Result<void, FieldError> write(const Field& field, std::string& out) const override;
    std::string_view type_name() const override { return kTypeName; }
    std::unique_ptr<FieldParser> clone() const override { return std::make_unique<AgentVariableParser>(*this); }
    std::string debug() const override;
    serde::Status write_content(serde::Writer& w) const override;
};

// ---- agent any-protocol fields ---------------------------------------------------------------

class AgentAnyProtocolField final : public Field {
public:
    static constexpr std::string_view kTypeName = "AgentAnyProtocolField";
    enum class Variant : std::uint8_t { WalletHoldings = 0, NetPosition = 1, TotalHolding = 2, Pnl = 3, TotalFees = 4 };

    explicit AgentAnyProtocolField(Variant v, WhitelistIndex t = {}) : variant(v), token(t) {}
    static AgentAnyProtocolField wallet_holdings(WhitelistIndex t) {
        return AgentAnyProtocolField(Variant::WalletHoldings, t);
    }
    Variant variant;
    WhitelistIndex token;  // WalletHoldings only

    std::string_view type_name() const override { return kTypeName; }
    bool dyn_eq(const Field& other) const override;
    void dyn_hash(FieldHasher& h) const override;
    std::unique_ptr<Field> clone() const override { return std::make_unique<AgentAnyProtocolField>(*this); }
    // WalletHoldings { token: WhitelistIndex(..) }, NetPosition, ...
    std::string debug() const override;
    serde::Status write_content(serde::Writer& w) const override;
    // "wallet_holdings", "net_position", "total_holding", "pnl", "total_fees"
    std::string_view symbol() const;
};

class AgentAnyProtocolFieldParser final : public FieldParser {
public:
    static constexpr std::string_view kTypeName = "AgentAnyProtocolFieldParser";

    AgentAnyProtocolFieldParser() = default;
    explicit AgentAnyProtocolFieldParser(Whitelist w) : whitelist(std::move(w)) {}
    Whitelist whitelist;

    Result<DynField, FieldError> parse(std::string_view symbol, const ComposedIdentifier& id) const override;
    Result<void, FieldError> write(const Field& field, std::string& out) const override;
    std::string_view type_name() const override { return kTypeName; }
    std::unique_ptr<FieldParser> clone() const override {
        return std::make_unique<AgentAnyProtocolFieldParser>(*this);
    }
    std::string debug() const override;
    serde::Status write_content(serde::Writer& w) const override;
};

}  // namespace orv::fields
