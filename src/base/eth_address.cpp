/*
 * Parses and validates Ethereum-style address texts and identifier-or-address texts, and decodes
 * an address's 40 hex digits into 20 bytes on demand. create admits only texts matching the
 * address pattern. to_bytes depends on that and aborts the process if the stored text cannot be
 * decoded. IdentifierOrAddr::from_str sends every text beginning "0x" down the address path, and
 * from_utf8_bytes adds a UTF-8 check before calling it.
 */
#include "base/eth_address.hpp"

#include <cstdlib>
#include <cstdio>

#include "base/hex.hpp"
#include "base/utf8.hpp"

namespace orv {

std::string EthAddrParseError::to_string() const {
    return "The address " + text.to_string() + " should be a valid crypto address (" +
           std::string(kEthAddressPattern) + ")";
}

Result<EthAddress, EthAddrParseError> EthAddress::create(std::string_view text) {
    if (!matches_eth_address_pattern(text)) return EthAddrParseError{ArcStr(text)};
    return EthAddress(ArcStr(text));
}

EthAddress::Bytes EthAddress::to_bytes() const {
    const std::string_view t = text_.str();
    Bytes out{};
    // Only `create` makes addresses, and it accepts decodable texts only.
    bool decodable = t.size() == 42 && t[0] == '0' && t[1] == 'x';
    // The loop stops once a pair fails. Byte i comes from characters 2+2i and 3+2i, so "0xA1…"
    // gives out[0] = 10*16+1 = 161.
    for (std::size_t i = 0; decodable && i < 20; ++i) {
        const int hi = hex_digit_value(t[2 + 2 * i]);
        const int lo = hex_digit_value(t[3 + 2 * i]);
        decodable = hi >= 0 && lo >= 0;
        out[i] = static_cast<std::uint8_t>(hi * 16 + lo);
    }
    if (!decodable) {
        std::fprintf(stderr, "EthAddress holds an undecodable text\n");
        std::abort();
    }
    return out;
}

void EthAddress::validate(const ValidationPath& path, ValidationReport& report) const {
    if (!matches_eth_address_pattern(text_.str()))
        report.add(path.index(0), pattern_mismatch_message(kEthAddressPattern));
}

std::string IdentifierOrAddrError::to_string() const {
    return kind == Kind::InvalidAddress ? address_error.to_string() : report.to_string();
}

Result<IdentifierOrAddr, IdentifierOrAddrError> IdentifierOrAddr::from_str(std::string_view text) {
    // A text beginning "0x" is never retried as an identifier, so "0xzz" fails with the address
    // message.
    if (text.size() >= 2 && text[0] == '0' && text[1] == 'x') {
        auto a = EthAddress::create(text);
        if (!a)
            return IdentifierOrAddrError{IdentifierOrAddrError::Kind::InvalidAddress,
                                         std::move(a).error(), {}};
        return IdentifierOrAddr(std::move(a).value());
    }
    auto i = SimpleIdentifier::create(text);
    if (!i)
        return IdentifierOrAddrError{IdentifierOrAddrError::Kind::InvalidIdentifier, {},
                                     std::move(i).error()};
    return IdentifierOrAddr(std::move(i).value());
}

Result<IdentifierOrAddr, std::string> IdentifierOrAddr::from_utf8_bytes(std::string_view bytes) {
    // Invalid UTF-8 returns the decoder's message and never reaches from_str.
    if (auto bad = check_utf8(bytes)) return bad->to_string();
    auto v = from_str(bytes);
    if (!v) return v.error().to_string();
    return std::move(v).value();
}

std::string_view IdentifierOrAddr::as_str() const {
    if (const auto* a = address()) return a->as_str();
    return identifier()->as_str();
}

void IdentifierOrAddr::validate(const ValidationPath& path, ValidationReport& report) const {
    // The address's own validate adds a second index(0) below this one.
    if (const auto* a = address())
        a->validate(path.index(0), report);
    else
        identifier()->validate(path.index(0), report);
}

}  // namespace orv
