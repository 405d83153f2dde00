// Stored forms of the values inside the pool's records (pool, state, metrics collector), for
// every sink and source of the record framework.
//
//   Form<U128>::write(w, liquidity);          // "0x..." (text sinks) or 16 bytes (binary sinks)
//   Form<I24>::read(r, tick);                 // "-887272", "+0x10", -60, ...
//   serde::FieldDesc f = form_field<&Tick::liquidity_net>("liquidity_net");
//
// - Unsigned fixed-width integers: written as "0x" and lower-case hex digits without leading
//   zeros ("0x0") to human-readable sinks, as their big-endian bytes of exactly the width to the
//   others. Read from text (0x/0X hex, 0o/0O octal, 0b/0B binary, or decimal; "_" skipped), from
//   a non-negative integer, or from exactly width/8 bytes; a text without digits ("", "0x", "_")
//   is refused like any malformed text. Expectation "a <width/8> byte hex string".
// - Signed fixed-width integers: written as decimal text ("-60") to every sink. Read from text
//   (an optional "+" or "-", then an unsigned magnitude in any of the notations above) or from an
//   integer, within the width's range. Expectation "a <width> bit signed integer".
// - 64-bit floats: a number; JSON writes a non-finite one as null, so null (or nil) reads back as
//   NaN and every written float can be read.
// - Pair<T>: a tuple record "Pair" of two values in their own forms (a JSON array).
// - TickRange: the record "TickRange" {lower, upper}, both signed 24-bit.
// - Maps: keys and values in their own forms, entries written in ascending key order (a stored
//   form does not depend on hash order); a repeated key keeps the later value.
// - Maps keyed by TickRange: a record cannot be a JSON object key, so human-readable sinks get a
//   list of [range, value] pairs; binary sinks get a map whose keys are the range records. Both
//   forms are read from every source.
// - Block numbers: the bare unsigned integer (the "BlockNumber" wrapper adds no nesting); read
//   from any integer, a negative one as 0.
//
// Form<T> is the stored form of T inside these records: the one above where there is one, else
// serde::Serde<T>. (The integer forms are not Serde specialisations: other records of the
// system store the same integer types in other forms.)
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/uint/uint.hpp"
#include "serde/describe.hpp"
#include "uniswap_v3/pool/pair.hpp"
#include "uniswap_v3/pool/tick.hpp"

namespace orv::serde {

template <>
struct Serde<univ3::TickRange> {
    static const StructDesc& desc();
    static Status read(Reader& r, univ3::TickRange& out) { return read_struct(r, desc(), &out); }
    static Status write(Writer& w, const univ3::TickRange& v) { return write_struct(w, desc(), &v); }
};

}  // namespace orv::serde

namespace orv::univ3 {

// Implemented for U8, U16, U24, U32, U64, U128, U160, U256, I24, I56, I128 and I256.
template <unsigned B, bool S>
serde::Status read_fixed(serde::Reader& r, FixedInt<B, S>& out);
template <unsigned B, bool S>
serde::Status write_fixed(serde::Writer& w, const FixedInt<B, S>& v);

// Null (a non-finite float written as JSON) reads as NaN; otherwise any number.
serde::Status read_float(serde::Reader& r, double& out);

// A block number: any integer, saturated into 0..2^64-1.
serde::Status read_block_number(serde::Reader& r, std::uint64_t& out);
serde::Status write_block_number(serde::Writer& w, const std::uint64_t& v);

template <class T>
struct Form : serde::Serde<T> {};

template <unsigned B, bool S>
struct Form<FixedInt<B, S>> {
    static serde::Status read(serde::Reader& r, FixedInt<B, S>& out) { return read_fixed(r, out); }
    static serde::Status write(serde::Writer& w, const FixedInt<B, S>& v) { return write_fixed(w, v); }
};

template <>
struct Form<double> {
    static serde::Status read(serde::Reader& r, double& out) { return read_float(r, out); }
    static serde::Status write(serde::Writer& w, const double& v) { return w.write_f64(v); }
};

// A fresh value of T read in its form.
template <class T>
serde::Res<T> read_form(serde::Reader& r) {
    if constexpr (serde::kReadsNew<T>) {
        return Form<T>::read_new(r);
    } else {
        T out{};
        ORV_TRY_VOID(Form<T>::read(r, out));
        return out;
    }
}

template <class T>
struct Form<std::optional<T>> {
    static serde::Status read(serde::Reader& r, std::optional<T>& out) {
        return serde::read_option(r, [&](serde::Reader* inner) -> serde::Status {
            if (!inner) {
                out.reset();
                return {};
            }
            out.emplace(ORV_TRY(read_form<T>(*inner)));
            return {};
        });
    }
    static serde::Status write(serde::Writer& w, const std::optional<T>& v) {
        if (!v) return w.write_none();
        return Form<T>::write(w, *v);
    }
};

template <class T>
struct Form<std::vector<T>> {
    static serde::Status read(serde::Reader& r, std::vector<T>& out) {
        return serde::read_seq_elements(r, [&](serde::Reader& e) -> serde::Status {
            out.push_back(ORV_TRY(read_form<T>(e)));
            return {};
        });
    }
    static serde::Status write(serde::Writer& w, const std::vector<T>& v) {
        ORV_TRY_VOID(w.begin_seq(v.size()));
        for (const T& x : v) ORV_TRY_VOID(Form<T>::write(w, x));
        return w.end_seq();
    }
};

// A member read and written in its form (required unless told otherwise).
template <auto M>
serde::FieldDesc form_field(std::string_view key, serde::Presence p = serde::Presence::Required) {
    using V = typename serde::detail::MemberOf<decltype(M)>::Value;
    return serde::field_with<M, &Form<V>::read, &Form<V>::write>(key, p);
}

// The order in which stored maps list their keys.
bool range_less(const TickRange& a, const TickRange& b);
template <class K>
bool key_less(const K& a, const K& b) {
    if constexpr (std::is_same_v<K, TickRange>) return range_less(a, b);
    else return a < b;
}

// The entries of a map in ascending key order.
template <class M>
std::vector<const typename M::value_type*> sorted_entries(const M& m) {
    std::vector<const typename M::value_type*> out;
    out.reserve(m.size());
    for (const auto& e : m) out.push_back(&e);
    std::sort(out.begin(), out.end(), [](auto* a, auto* b) { return key_less(a->first, b->first); });
    return out;
}

// Any map whose key has a text or number form: {key: value, ...} in ascending key order.
template <class M>
struct MapForm {
    using K = typename M::key_type;
    using V = typename M::mapped_type;
    static serde::Status read(serde::Reader& r, M& out) {
        std::optional<K> k;
        return serde::read_map_entries(
            r,
            [&](serde::Reader& kr) -> serde::Status {
                k.emplace(ORV_TRY(read_form<K>(kr)));
                return {};
            },
            [&](serde::Reader& vr) -> serde::Status {
                V v = ORV_TRY(read_form<V>(vr));
                out.insert_or_assign(std::move(*k), std::move(v));
                return {};
            });
    }
    static serde::Status write(serde::Writer& w, const M& m) {
        ORV_TRY_VOID(w.begin_map(m.size()));
        for (const auto* e : sorted_entries(m)) {
            ORV_TRY_VOID(Form<K>::write(w, e->first));
            ORV_TRY_VOID(Form<V>::write(w, e->second));
        }
        return w.end_map();
    }
};

namespace detail {
// The reading of a TickRange-keyed map in either form; `entry` stores one read entry.
serde::Status read_range_entries(serde::Reader& r, serde::FnRef<serde::Status(serde::Reader&)> key,
                                 serde::FnRef<serde::Status(serde::Reader&)> value);
}  // namespace detail

// A map keyed by TickRange: [[range, value], ...] in human-readable sinks, {range: value, ...}
// in binary ones, entries ascending by (lower, upper).
template <class M>
struct RangeMapForm {
    using V = typename M::mapped_type;
    static serde::Status read(serde::Reader& r, M& out) {
        TickRange k;
        return detail::read_range_entries(
            r, [&](serde::Reader& kr) -> serde::Status { return serde::Serde<TickRange>::read(kr, k); },
            [&](serde::Reader& vr) -> serde::Status {
                V v = ORV_TRY(read_form<V>(vr));
                out.insert_or_assign(k, std::move(v));
                return {};
            });
    }
    static serde::Status write(serde::Writer& w, const M& m) {
        const bool listed = w.human_readable();
        ORV_TRY_VOID(listed ? w.begin_seq(m.size()) : w.begin_map(m.size()));
        for (const auto* e : sorted_entries(m)) {
            if (listed) ORV_TRY_VOID(w.begin_tuple(2));
            ORV_TRY_VOID(serde::Serde<TickRange>::write(w, e->first));
            ORV_TRY_VOID(Form<V>::write(w, e->second));
            if (listed) ORV_TRY_VOID(w.end_tuple());
        }
        return listed ? w.end_seq() : w.end_map();
    }
};

template <class K, class V, class C, class A>
struct Form<std::map<K, V, C, A>> : MapForm<std::map<K, V, C, A>> {};
template <class K, class V, class H, class E, class A>
struct Form<std::unordered_map<K, V, H, E, A>> : MapForm<std::unordered_map<K, V, H, E, A>> {};
template <class V, class H, class E, class A>
struct Form<std::unordered_map<TickRange, V, H, E, A>> : RangeMapForm<std::unordered_map<TickRange, V, H, E, A>> {};

}  // namespace orv::univ3

namespace orv::serde {

template <class T>
struct Serde<univ3::Pair<T>> {
    static Status read(Reader& r, univ3::Pair<T>& out) {
        std::optional<T> first, second;
        ORV_TRY_VOID(read_tuple_struct(r, "Pair", 2, [&](std::size_t i, Reader& e) -> Status {
            (i == 0 ? first : second).emplace(ORV_TRY(univ3::read_form<T>(e)));
            return {};
        }));
        out = univ3::Pair<T>{std::move(*first), std::move(*second)};
        return {};
    }
    static Status write(Writer& w, const univ3::Pair<T>& v) {
        ORV_TRY_VOID(w.begin_tuple_struct("Pair", 2));
        ORV_TRY_VOID(univ3::Form<T>::write(w, v.first));
        ORV_TRY_VOID(univ3::Form<T>::write(w, v.second));
        return w.end_tuple_struct();
    }
};

}  // namespace orv::serde
