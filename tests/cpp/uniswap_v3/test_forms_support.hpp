// Helpers of the stored-form tests: a value written in a form as JSON or MessagePack, read back
// from either, or the reading error's text.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "../serde/hex_text.hpp"
#include "serde/json_reader.hpp"
#include "serde/json_writer.hpp"
#include "serde/msgpack_reader.hpp"
#include "serde/msgpack_writer.hpp"
#include "uniswap_v3/pool/forms.hpp"

namespace orv::univ3::forms_test {

using serde::test_bytes::hex;

inline std::string unhex(std::string_view h) {
    std::string out;
    for (std::size_t i = 0; i + 1 < h.size(); i += 2) out.push_back(static_cast<char>(std::stoi(std::string(h.substr(i, 2)), nullptr, 16)));
    return out;
}

// The value written in the form of Codec (Form<T>, Serde<T>, ...).
template <class Codec, class T>
std::string to_json(const T& v, bool pretty = false) {
    auto text = serde::to_json_text([&](serde::Writer& w) { return Codec::write(w, v); }, pretty);
    EXPECT_TRUE(text) << text.error().to_string();
    return text ? *text : std::string();
}

template <class Codec, class T>
std::string to_msgpack(const T& v, bool named = false) {
    std::string out;
    serde::MsgpackOptions opts;
    opts.named = named;
    serde::MsgpackWriter w(out, opts);
    auto st = Codec::write(w, v);
    EXPECT_TRUE(st) << st.error().to_string();
    return out;
}

// Reads one T in the form of Codec; the error's full text (with its position) on failure.
template <class Codec, class T>
serde::Res<T> from_json(std::string_view text, T out = T{}) {
    auto st = serde::read_json_document(text, [&](serde::Reader& r) { return Codec::read(r, out); });
    if (!st) return std::move(st).error();
    return out;
}

template <class Codec, class T>
serde::Res<T> from_msgpack(std::string_view bytes, T out = T{}) {
    serde::MsgpackReader r(bytes);
    auto st = Codec::read(r, out);
    if (!st) return std::move(st).error();
    return out;
}

// "error: <message>" for a refused text, else what `show` makes of the value.
template <class T, class Show>
std::string outcome(const serde::Res<T>& r, Show show) {
    if (!r) return "error: " + r.error().to_string();
    return show(*r);
}

}  // namespace orv::univ3::forms_test
