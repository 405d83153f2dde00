// EthAddress ("0x" + 40 hex digits, kept as given, compared by its 20 bytes) and
// IdentifierOrAddr (an address or a SimpleIdentifier).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <variant>

#include "base/arc_str.hpp"
#include "base/identifier.hpp"
#include "base/result.hpp"
#include "base/validation.hpp"

namespace orv {

struct EthAddrParseError {
    ArcStr text;  // the refused text as given
    // "The address " + text + " should be a valid crypto address (^0x[0-9a-fA-F]{40}$)"
    std::string to_string() const;
    // EthAddrParseError(ArcStr("0x12"))
    std::string debug() const { return "EthAddrParseError(" + text.debug() + ")"; }
};

class EthAddress {
public:
    using Bytes = std::array<std::uint8_t, 20>;
    static constexpr std::string_view kSchemaName = "EthAddress";
    static constexpr std::string_view kSchemaId = "simulator_types::eth_address::EthAddress";

    static Result<EthAddress, EthAddrParseError> create(std::string_view text);

    std::string_view as_str() const { return text_.str(); }
    std::string to_string() const { return text_.to_string(); }
    // EthAddress(ArcStr("0x.."))
    std::string debug() const { return "EthAddress(" + text_.debug() + ")"; }
    // The 20 bytes in text order; decoded on every call, nothing is cached.
    Bytes to_bytes() const;
    void validate(const ValidationPath& path, ValidationReport& report) const;

    friend bool operator==(const EthAddress& a, const EthAddress& b) {
        return a.text_.same_block(b.text_) || a.to_bytes() == b.to_bytes();
    }
    // By bytes, consistent with equality.
    friend std::strong_ordering operator<=>(const EthAddress& a, const EthAddress& b) {
        return a.to_bytes() <=> b.to_bytes();
    }

private:
    explicit EthAddress(ArcStr t) : text_(std::move(t)) {}
    ArcStr text_;
};

struct IdentifierOrAddrError {
    enum class Kind { InvalidAddress, InvalidIdentifier };
    Kind kind;
    EthAddrParseError address_error;  // InvalidAddress
    ValidationReport report;          // InvalidIdentifier
    std::string to_string() const;
};

class IdentifierOrAddr {
public:
    static constexpr std::string_view kSchemaName = "IdentifierOrAddr";
    static constexpr std::string_view kSchemaId = "simulator_types::identifier_or_address::IdentifierOrAddr";

    IdentifierOrAddr(EthAddress a) : v_(std::move(a)) {}
    IdentifierOrAddr(SimpleIdentifier i) : v_(std::move(i)) {}

    // Texts beginning "0x" are addresses, anything else an identifier.
    static Result<IdentifierOrAddr, IdentifierOrAddrError> from_str(std::string_view text);
    // Bytes decoded as UTF-8 first; the error is the reading message (decoder or from_str text).
    static Result<IdentifierOrAddr, std::string> from_utf8_bytes(std::string_view bytes);

    bool is_address() const { return v_.index() == 0; }
    bool is_identifier() const { return v_.index() == 1; }
    const EthAddress* address() const { return std::get_if<0>(&v_); }
    const SimpleIdentifier* identifier() const { return std::get_if<1>(&v_); }
    std::string_view as_str() const;
    std::string to_string() const { return std::string(as_str()); }
    // Address(EthAddress(..)) / Identifier(Identifier(..))
    std::string debug() const {
        if (const auto* a = address()) return "Address(" + a->debug() + ")";
        return "Identifier(" + identifier()->debug() + ")";
    }
    // The held value's hook at path.index(0).
    void validate(const ValidationPath& path, ValidationReport& report) const;

    friend bool operator==(const IdentifierOrAddr&, const IdentifierOrAddr&) = default;
    // Addresses (by bytes) before identifiers (by text).
    friend std::strong_ordering operator<=>(const IdentifierOrAddr& a, const IdentifierOrAddr& b) {
        if (a.v_.index() != b.v_.index()) return a.v_.index() <=> b.v_.index();
        if (a.is_address()) return *a.address() <=> *b.address();
        return *a.identifier() <=> *b.identifier();
    }

private:
    std::variant<EthAddress, SimpleIdentifier> v_;
};

}  // namespace orv

template <>
struct std::hash<orv::EthAddress> {
    std::size_t operator()(const orv::EthAddress& a) const noexcept {
        const auto b = a.to_bytes();
        return std::hash<std::string_view>{}(
            std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
    }
};
template <>
struct std::hash<orv::IdentifierOrAddr> {
    std::size_t operator()(const orv::IdentifierOrAddr& v) const noexcept {
        if (const auto* a = v.address()) return std::hash<orv::EthAddress>{}(*a);
        return std::hash<orv::SimpleIdentifier>{}(*v.identifier()) ^ 0x5bd1e9955bd1e995ULL;
    }
};

