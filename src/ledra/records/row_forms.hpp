// The three forms in which query results are written for the query-result cache: compact JSON
// (comparing fresh and cached results), pretty JSON (cache files, mismatch files) and
// MessagePack (cache files). A result is one row or a list of rows.
//
// JSON writes a row as an object of its fields in declaration order; MessagePack as an array of
// its field values in that order (no keys), with addresses and 256-bit integers as bin values.
#pragma once

#include <string>

#include "base/result.hpp"
#include "ledra/access/error.hpp"
#include "serde/codec.hpp"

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

}  // namespace orv::ledra
