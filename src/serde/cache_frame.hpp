// Framing of cached query results: a list of rows, an optional row or an optional list, written
// as MessagePack (rows positional, human-readable off, shortest headers), as pretty JSON (two
// spaces per level, from a given depth) or as compact JSON, and read back from MessagePack with
// rows in either form. Bytes after the payload's value are not examined.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "serde/json_writer.hpp"
#include "serde/msgpack_reader.hpp"
#include "serde/msgpack_writer.hpp"

namespace orv::serde {

inline MsgpackOptions cache_msgpack_options() {
    MsgpackOptions o;
    o.named = false;
    o.human_readable = false;
    o.depth_limit = 1024;
    return o;
}

// MessagePack payloads are built in memory first; `out` only grows when encoding succeeded.
template <class T>
Status write_msgpack_payload(std::string& out, const T& result) {
    std::string buf;
    MsgpackWriter w(buf, cache_msgpack_options());
    ORV_TRY_VOID(Serde<T>::write(w, result));
    out += buf;
    return {};
}

template <class T>
Status write_msgpack_rows(std::string& out, const std::vector<T>& rows) {
    return write_msgpack_payload(out, rows);
}

template <class T>
Status write_msgpack_option(std::string& out, const std::optional<T>& result) {
    return write_msgpack_payload(out, result);
}

// "[]" when empty; else "[", each row on its own line at depth + 1, "]" at depth.
template <class T>
Status write_json_rows(std::string& out, const std::vector<T>& rows, bool pretty, unsigned depth = 0) {
    JsonWriter w(out, pretty, depth);
    return Serde<std::vector<T>>::write(w, rows);
}

template <class T>
Res<std::vector<T>> read_msgpack_row_array(std::string_view payload) {
    return decode_msgpack<std::vector<T>>(payload);
}

// nil: no result; anything else is the row (or the list) itself.
template <class T>
Res<std::optional<T>> decode_msgpack_option(std::string_view payload) {
    return decode_msgpack<std::optional<T>>(payload);
}

}  // namespace orv::serde
