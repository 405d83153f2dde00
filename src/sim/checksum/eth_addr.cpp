/*
 * Parses 20-byte addresses from hexadecimal text, prints them back, and hashes text with
 * Keccak-256 using Crypto++. parse turns each pair of digits into one byte. to_lower_hex writes
 * each byte as two digits from kHex. to_checksum hashes those lower-case digits without the "0x"
 * and upper-cases a letter wherever its matching digest nibble is 8 or more.
 */
#include "sim/checksum/eth_addr.hpp"

#include <cryptopp/keccak.h>

#include "base/hex.hpp"

namespace orv::sim {

namespace {

constexpr char kHex[] = "0123456789abcdef";

// EIP-55 casing of 40 lower-case hexadecimal digits: Keccak-256 of the digits decides, digit by
// digit, whether a letter is upper case.
std::string eip55_checksum_digits(std::string_view lower_hex40) {
    const auto digest = keccak256(lower_hex40);
    std::string out(lower_hex40);
    for (std::size_t i = 0; i < out.size(); ++i) {
        // Digit i is matched with nibble i of the digest. Even digits take the high half of byte
        // i/2 and odd digits the low half, so digit 3 reads the low nibble of digest[1].
        const std::uint8_t nibble = (i % 2 == 0) ? (digest[i / 2] >> 4) : (digest[i / 2] & 0xf);
        // Digits 0-9 keep their form whatever the nibble says; only a-f can change case.
        if (out[i] >= 'a' && out[i] <= 'f' && nibble >= 8) out[i] = static_cast<char>(out[i] - 'a' + 'A');
    }
    return out;
}

}  // namespace

std::array<std::uint8_t, 32> keccak256(std::string_view data) {
    std::array<std::uint8_t, 32> out{};
    CryptoPP::Keccak_256 hash;
    hash.Update(reinterpret_cast<const CryptoPP::byte*>(data.data()), data.size());
    hash.Final(out.data());
    return out;
}

Result<EthAddr, std::string> EthAddr::parse(std::string_view text) {
    static constexpr std::string_view kRefused = "field `0` parse failed.";
    if (text.size() >= 2 && text[0] == '0' && text[1] == 'x') text.remove_prefix(2);
    // The length is checked after the prefix is removed, so 40 bare digits and "0x" plus 40 digits
    // both pass, while 41 digits fail.
    if (text.size() != 40) return std::string(kRefused);
    Bytes bytes{};
    for (std::size_t i = 0; i < 20; ++i) {
        const int hi = hex_digit_value(text[2 * i]);
        const int lo = hex_digit_value(text[2 * i + 1]);
        if (hi < 0 || lo < 0) return std::string(kRefused);
        bytes[i] = static_cast<std::uint8_t>(hi * 16 + lo);
    }
    return EthAddr(bytes);
}

std::string EthAddr::to_lower_hex() const {
    std::string out = "0x";
    out.reserve(42);
    for (std::uint8_t b : bytes_) {
        out += kHex[b >> 4];
        out += kHex[b & 0xf];
    }
    return out;
}

std::string EthAddr::to_checksum() const {
    return "0x" + eip55_checksum_digits(std::string_view(to_lower_hex()).substr(2));
}

}  // namespace orv::sim
