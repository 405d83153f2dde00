// Reading and writing the value types of src/base through every source and sink.
//
// - ArcStr: a newtype record "ArcStr" whose content is the text; every sink writes the text
//   alone. Read from a string, or from bytes that are UTF-8.
// - TokenSymbol, SimpleIdentifier, TokenSymbolPair, EthAddress, IdentifierOrAddr: written as
//   their display text, read back from a string only through their constructor; a refused text
//   fails with the constructor's error text. IdentifierOrAddr also takes a byte string (decoded
//   as UTF-8 first, the decoder's text on failure).
// - Decimal: written as its display text in a string ("NaN" for NaN); read from integers,
//   floats (NaN when the float cannot be held) and text.
// - SerializedDecimal: internally tagged by "type" ("Scaled" / "Unscaled") with the number
//   under "value"; TypedDecimal<K> is stored as the variant of its kind and refuses the other.
//
// The validated names have no empty state, so they cannot be read into a default-made object:
// their Serde<T> offers `read_new(Reader&) -> Res<T>` besides `read`, which overwrites an
// existing value. The optional, vector and map readers below use it, so records may hold these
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

// True for the types whose Serde<T> makes a fresh value with `read_new`.
template <class T>
inline constexpr bool kReadsNew = false;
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

// A fresh value of T read from `r`, whether or not T has an empty state.
template <class T>
Res<T> read_fresh(Reader& r) {
    if constexpr (kReadsNew<T>) {
        return Serde<T>::read_new(r);
    } else {
        T out{};
        ORV_TRY_VOID(Serde<T>::read(r, out));
        return out;
    }
}

template <>
struct Serde<ArcStr> {
    static Status read(Reader& r, ArcStr& out);
    static Status write(Writer& w, const ArcStr& v);
};

namespace detail {
// Reads a value made by `make` from a string; the reading side of the validated names.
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

// ---- containers of values without an empty state ---------------------------------------------

template <class T>
    requires kReadsNew<T>
struct Serde<std::optional<T>> {
    static Status read(Reader& r, std::optional<T>& out) {
        return read_option(r, [&](Reader* inner) -> Status {
            if (!inner) {
                out.reset();
                return {};
            }
            out = ORV_TRY(Serde<T>::read_new(*inner));
            return {};
        });
    }
    static Status write(Writer& w, const std::optional<T>& v) {
        if (!v) return w.write_none();
        return Serde<T>::write(w, *v);
    }
};

template <class T, class A>
    requires kReadsNew<T>
struct Serde<std::vector<T, A>> {
    static Status read(Reader& r, std::vector<T, A>& out) {
        return read_seq_elements(r, [&](Reader& e) -> Status {
            out.push_back(ORV_TRY(Serde<T>::read_new(e)));
            return {};
        });
    }
    static Status write(Writer& w, const std::vector<T, A>& v) {
        ORV_TRY_VOID(w.begin_seq(v.size()));
        for (const T& x : v) ORV_TRY_VOID(Serde<T>::write(w, x));
        return w.end_seq();
    }
};

namespace detail {
// As the generic map reader (a repeated key replaces the earlier value), for keys or values
// that have no empty state.
template <class M>
struct FreshMapSerde {
    using K = typename M::key_type;
    using V = typename M::mapped_type;
    static Status read(Reader& r, M& out) {
        std::optional<K> k;
        return read_map_entries(
            r,
            [&](Reader& kr) -> Status {
                k.emplace(ORV_TRY(read_fresh<K>(kr)));
                return {};
            },
            [&](Reader& vr) -> Status {
                V v = ORV_TRY(read_fresh<V>(vr));
                out.insert_or_assign(std::move(*k), std::move(v));
                return {};
            });
    }
    static Status write(Writer& w, const M& m) {
        ORV_TRY_VOID(w.begin_map(m.size()));
        for (const auto& [k, v] : m) {
            ORV_TRY_VOID(Serde<K>::write(w, k));
            ORV_TRY_VOID(Serde<V>::write(w, v));
        }
        return w.end_map();
    }
};
}  // namespace detail

template <class K, class V, class C, class A>
    requires(kReadsNew<K> || kReadsNew<V>)
struct Serde<std::map<K, V, C, A>> : detail::FreshMapSerde<std::map<K, V, C, A>> {};
template <class K, class V, class H, class E, class A>
    requires(kReadsNew<K> || kReadsNew<V>)
struct Serde<std::unordered_map<K, V, H, E, A>> : detail::FreshMapSerde<std::unordered_map<K, V, H, E, A>> {};

}  // namespace orv::serde
