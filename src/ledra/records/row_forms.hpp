// The forms in which query results are written for the query-result cache, and read back:
// compact JSON (comparing fresh and cached results), pretty JSON (cache files, mismatch files)
// and MessagePack (cache files). A result is an optional row, a list of rows or an optional
// list of rows (the result types beside the rows).
//
// JSON writes a row as an object of its fields in declaration order; MessagePack as an array of
// its field values in that order (no keys), with addresses and 256-bit integers as bin values.
// The readers take what the writers wrote and more: any JSON layout, each row as an object
// (any key order, unknown keys skipped) or as an array; MessagePack rows as arrays or maps.
// A JSON read error shows " at line L column C" (counted from the payload's first byte); a
// MessagePack one carries no position, and bytes after the payload's value are ignored.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "ledra/access/error.hpp"
#include "serde/codec.hpp"
#include "serde/msgpack_reader.hpp"

namespace orv::ledra {

template <class T>
Result<std::string, LedraError> to_compact_json(const T& result) {
    auto out = serde::to_json(result, false);
    if (!out) return LedraError(out.error().to_string());
    return std::move(*out);
}

template <class T>
Result<std::string, LedraError> to_pretty_json(const T& result) {
    auto out = serde::to_json(result, true);
    if (!out) return LedraError(out.error().to_string());
    return std::move(*out);
}

template <class T>
Result<std::string, LedraError> to_cache_msgpack(const T& result) {
    serde::MsgpackOptions opts;
    opts.named = false;
    opts.human_readable = false;
    auto out = serde::to_msgpack(result, opts);
    if (!out) return LedraError(out.error().to_string());
    return std::move(*out);
}

// Cached payloads allow 127 nested arrays and objects (the simulator's own documents 128).
inline constexpr std::uint8_t kPayloadDepthBudget = 127;

// The result held by a JSON payload (already checked as UTF-8 by the cache).
template <class T>
serde::Res<T> read_result_from_json(std::string_view payload) {
    T out{};
    serde::Status st = serde::read_json_document(payload, kPayloadDepthBudget,
                                                 [&](serde::Reader& r) { return serde::Serde<T>::read(r, out); });
    if (!st) return std::move(st).error();
    return out;
}

// The result held by a MessagePack payload.
template <class T>
serde::Res<T> read_result_from_msgpack(std::string_view payload) {
    return serde::decode_msgpack<T>(payload);
}

}  // namespace orv::ledra
