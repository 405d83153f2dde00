// Stored forms of the wallet-side records: JSON text (snapshots) and MessagePack (pickled state),
// all through the record framework, so the same description serves every source and sink.
//
// - BigUint: an array of its 32-bit digits, least significant first, zero as [].
// - TokenMetadata {name, symbol, decimals}; LPTokenUniv3 (nine members); Wallet (six members).
//   Each reads from its object (named) form and from its array (positional) form.
// - Wallet holdings are tagged decimal amounts whose "type" must be "Unscaled".
// - mapping_token_ids is keyed by (token id, pool name) pairs, which JSON cannot hold as keys:
//   JSON carries it as a list of [[token id, pool name], [ids...]] entries (an empty object still
//   reads as the empty map), MessagePack as a map with the pairs as two-element arrays.
//
// Reading the records that have no empty state (TokenMetadata, Wallet) goes through
// `Serde<T>::read_new`, which also lets maps and lists hold them.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "serde/base_types.hpp"
#include "serde/describe.hpp"
#include "sim/checksum/eth_addr.hpp"
#include "sim/wallet/wallet.hpp"

namespace orv::sim {

// The record behind the Python `TokenMetadata` class: the wallet's token metadata with a plain
// text symbol (no symbol rule), pickled on its own in the positional form.
struct PyTokenMetadata {
    std::string name;
    std::string symbol;
    std::uint8_t decimals = 0;
    friend bool operator==(const PyTokenMetadata&, const PyTokenMetadata&) = default;
};

}  // namespace orv::sim

namespace orv::serde {

template <>
inline constexpr bool kReadsNew<sim::TokenMetadata> = true;
template <>
inline constexpr bool kReadsNew<sim::Wallet> = true;

template <>
struct Serde<sim::BigUint> {
    static Status read(Reader& r, sim::BigUint& out);
    static Status write(Writer& w, const sim::BigUint& v);
};

// A 20-byte address: written as "0x" and 40 lower-case digits to human-readable sinks and as its
// 20 bytes to the others; read from hexadecimal text (optional "0x"), from an array of 20 byte
// values, or from 20 raw bytes.
template <>
struct Serde<sim::EthAddr> {
    static Status read(Reader& r, sim::EthAddr& out);
    static Status write(Writer& w, const sim::EthAddr& v);
};

template <>
struct Serde<sim::TokenMetadata> {
    static Res<sim::TokenMetadata> read_new(Reader& r);
    static Status read(Reader& r, sim::TokenMetadata& out) {
        out = ORV_TRY(read_new(r));
        return {};
    }
    static Status write(Writer& w, const sim::TokenMetadata& v);
};

template <>
struct Serde<sim::PyTokenMetadata> {
    static Status read(Reader& r, sim::PyTokenMetadata& out);
    static Status write(Writer& w, const sim::PyTokenMetadata& v);
};

template <>
struct Serde<sim::LPTokenUniv3> {
    static Status read(Reader& r, sim::LPTokenUniv3& out);
    static Status write(Writer& w, const sim::LPTokenUniv3& v);
};

// A key of mapping_token_ids: a tuple of two texts.
template <>
struct Serde<sim::TokenIdKey> {
    static Status read(Reader& r, sim::TokenIdKey& out);
    static Status write(Writer& w, const sim::TokenIdKey& v);
};

template <>
struct Serde<sim::Wallet> {
    static Res<sim::Wallet> read_new(Reader& r);
    static Status read(Reader& r, sim::Wallet& out) {
        out = ORV_TRY(read_new(r));
        return {};
    }
    static Status write(Writer& w, const sim::Wallet& v);
};

}  // namespace orv::serde

namespace orv::sim {

// Hexadecimal text of a 20-byte address: an optional "0x" (lower-case x only), then exactly 40
// digits of either case. Errors: "odd number of digits", "invalid string length",
// "invalid character 'c' at position i" (position counted after the prefix).
Result<EthAddr, std::string> parse_address_hex(std::string_view text);

// One-call forms. JSON text is compact; `named` picks the MessagePack record form (a map of
// member names) over the positional one (an array in member order). Readers take the whole text
// (only whitespace may follow in JSON) or the first MessagePack value of the bytes.
serde::Res<std::string> wallet_to_json(const Wallet& wallet);
serde::Res<Wallet> wallet_from_json(std::string_view text);
std::string wallet_to_msgpack(const Wallet& wallet, bool named = true);
serde::Res<Wallet> wallet_from_msgpack(std::string_view bytes);

std::string token_metadata_to_json(const TokenMetadata& meta);
serde::Res<TokenMetadata> token_metadata_from_json(std::string_view text);
std::string token_metadata_to_msgpack(const TokenMetadata& meta, bool named = false);
serde::Res<TokenMetadata> token_metadata_from_msgpack(std::string_view bytes);
// The pickled state of the Python TokenMetadata class: written positionally, read from either
// form, errors naming "struct PyTokenMetadata".
std::string py_token_metadata_to_msgpack(const PyTokenMetadata& meta, bool named = false);
serde::Res<PyTokenMetadata> py_token_metadata_from_msgpack(std::string_view bytes);

std::string lp_token_univ3_to_json(const LPTokenUniv3& token);
serde::Res<LPTokenUniv3> lp_token_univ3_from_json(std::string_view text);
std::string lp_token_univ3_to_msgpack(const LPTokenUniv3& token, bool named = false);
serde::Res<LPTokenUniv3> lp_token_univ3_from_msgpack(std::string_view bytes);

// Member positions of the record descriptions, for readers that identify keys on their own:
// the position of the member a key names, or the member count ("ignore") for any other key.
std::size_t wallet_field_index(std::string_view key);
std::size_t lp_token_univ3_field_index(std::string_view key);
std::size_t token_metadata_field_index(std::string_view key);

}  // namespace orv::sim
