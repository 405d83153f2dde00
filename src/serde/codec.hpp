// One-call entry points: a whole JSON document to a typed value, and a value to compact JSON,
// pretty JSON or MessagePack.
#pragma once

#include <string>
#include <string_view>

#include "serde/describe.hpp"
#include "serde/json_reader.hpp"
#include "serde/json_writer.hpp"
#include "serde/msgpack_writer.hpp"

namespace orv::serde {

template <class T>
Res<T> from_json(std::string_view text) {
    T out{};
    Status st = read_json_document(text, [&](Reader& r) { return Serde<T>::read(r, out); });
    if (!st) return std::move(st).error();
    return out;
}

template <class T>
Res<std::string> to_json(const T& v, bool pretty = false) {
    return to_json_text([&](Writer& w) { return Serde<T>::write(w, v); }, pretty);
}

template <class T>
Res<std::string> to_msgpack(const T& v, MsgpackOptions opts = {}) {
    std::string out;
    MsgpackWriter w(out, opts);
    Status st = Serde<T>::write(w, v);
    if (!st) return std::move(st).error();
    return out;
}

}  // namespace orv::serde
