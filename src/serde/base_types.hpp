// Reading and writing the value types of src/base through every source and sink.
//
// - ArcStr: a newtype record "ArcStr" whose content is the text; every sink writes the text
//   alone. Read from a string, or from bytes that are UTF-8.
// - TokenSymbol, SimpleIdentifier, TokenSymbolPair, EthAddress, IdentifierOrAddr: written as
//   their display text, read back from a string only through their constructor; a refused text
//   fails with the constructor's error text. IdentifierOrAddr also takes a byte string (decoded
//   as UTF-8 first, the decoder's text on failure).
// - Decimal: written as its display text in a string ("NaN" for NaN); read from integers,
//   floats (NaN for NaN; a float beyond the range, an infinity included, is an invalid value)
//   and text.
// - SerializedDecimal: internally tagged by "type" ("Scaled" / "Unscaled") with the number
//   under "value"; TypedDecimal<K> is stored as the variant of its kind and refuses the other.
//
// The validated names have no empty state, so they cannot be read into a default-made object:
// their Serde<T> offers `read_new(Reader&) -> Res<T>` besides `read`, which overwrites an
// existing value. The optional, vector and map readers of describe.hpp use it, so records may hold these
// types in such containers; a record member of one of these types needs an initialiser.
#pragma once

#include <map>
#include <optional>
#include <unordered_map>
#include <vector>

#include "base/arc_str.hpp"
#include "base/decimal.hpp"
#include "base/eth_address.hpp"
#include "base/identifier.hpp"
#include "base/typed_decimal.hpp"
#include "serde/describe.hpp"

namespace orv::serde {

// These have no empty state: containers read them through `read_new`.
template <>
inline constexpr bool kReadsNew<TokenSymbol> = true;
template <>
inline constexpr bool kReadsNew<SimpleIdentifier> = true;
template <>
inline constexpr bool kReadsNew<TokenSymbolPair> = true;
template <>
inline constexpr bool kReadsNew<EthAddress> = true;
template <>
inline constexpr bool kReadsNew<IdentifierOrAddr> = true;

template <>
struct Serde<ArcStr> {
    static Status read(Reader& r, ArcStr& out);
    static Status write(Writer& w, const ArcStr& v);
};

namespace detail {
// `read` of the validated names: overwrites `out` with the value `read_new` makes.
template <class T>
struct NamedValueSerde {
    static Status read(Reader& r, T& out) {
        out = ORV_TRY(Serde<T>::read_new(r));
        return {};
    }
};
}  // namespace detail

template <>
struct Serde<TokenSymbol> : detail::NamedValueSerde<TokenSymbol> {
    static Res<TokenSymbol> read_new(Reader& r);
    static Status write(Writer& w, const TokenSymbol& v) { return w.write_str(v.as_str()); }
};

template <>
struct Serde<SimpleIdentifier> : detail::NamedValueSerde<SimpleIdentifier> {
    static Res<SimpleIdentifier> read_new(Reader& r);
    static Status write(Writer& w, const SimpleIdentifier& v) { return w.write_str(v.as_str()); }
};

template <>
struct Serde<TokenSymbolPair> : detail::NamedValueSerde<TokenSymbolPair> {
    static Res<TokenSymbolPair> read_new(Reader& r);
    static Status write(Writer& w, const TokenSymbolPair& v) { return w.write_str(v.to_string()); }
};

template <>
struct Serde<EthAddress> : detail::NamedValueSerde<EthAddress> {
    static Res<EthAddress> read_new(Reader& r);
    static Status write(Writer& w, const EthAddress& v) { return w.write_str(v.as_str()); }
};

template <>
struct Serde<IdentifierOrAddr> : detail::NamedValueSerde<IdentifierOrAddr> {
    static Res<IdentifierOrAddr> read_new(Reader& r);
    static Status write(Writer& w, const IdentifierOrAddr& v) { return w.write_str(v.as_str()); }
};

template <>
struct Serde<Decimal> {
    static Status read(Reader& r, Decimal& out);
    static Status write(Writer& w, const Decimal& v);
};
// The same reading, except that a float beyond the range reads as NaN (for documents whose
// rule checks report such a value better than a read error could).
Status read_decimal_beyond_range_as_nan(Reader& r, Decimal& out);

template <>
struct Serde<SerializedDecimal> {
    static Status read(Reader& r, SerializedDecimal& out);
    static Status write(Writer& w, const SerializedDecimal& v);
};

// An amount of kind K: reads a SerializedDecimal and refuses the other kind with
// "expected Unscaled, found Scaled" (or the converse).
Status read_typed_decimal(Reader& r, TypedDecimal<Scaled>& out);
Status read_typed_decimal(Reader& r, TypedDecimal<Unscaled>& out);

template <class K>
struct Serde<TypedDecimal<K>> {
    static Status read(Reader& r, TypedDecimal<K>& out) { return read_typed_decimal(r, out); }
    static Status write(Writer& w, const TypedDecimal<K>& v) {
        return Serde<SerializedDecimal>::write(w, SerializedDecimal::from(v));
    }
};

}  // namespace orv::serde
