// Stored forms checked against the bytes Python's json and msgpack modules give for the same
// records (tests/fixtures/fields/field_forms.json, written by scripts/gen_field_forms.py).
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <string_view>

#include "../serde/hex_text.hpp"
#include "serde/codec.hpp"
#include "serde/json_reader.hpp"
#include "serde/msgpack_reader.hpp"
#include "serde/msgpack_writer.hpp"
#include "serde/value.hpp"

namespace orv::fields::testing {

inline std::string unhex(std::string_view hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    return out;
}

inline const serde::Object& field_forms() {
    static const serde::Object forms = [] {
        std::ifstream in(ORV_FIXTURES_DIR "/fields/field_forms.json");
        std::stringstream text;
        text << in.rdbuf();
        auto v = serde::from_json<serde::Value>(text.str());
        EXPECT_TRUE(v && v->get<serde::Object>()) << "field_forms.json";
        return v && v->get<serde::Object>() ? *v->get<serde::Object>() : serde::Object{};
    }();
    return forms;
}

// "json", "msgpack_named" or "msgpack_positional" of a case.
inline std::string python_form(std::string_view name, std::string_view kind) {
    const auto& cases = field_forms();
    auto c = cases.find(name);
    if (c == cases.end() || !c->second.get<serde::Object>()) return "missing case " + std::string(name);
    const auto& forms = *c->second.get<serde::Object>();
    auto f = forms.find(kind);
    return f == forms.end() || !f->second.get<std::string>() ? "missing form" : *f->second.get<std::string>();
}

using WriteForm = std::function<serde::Status(serde::Writer&)>;
// Reads one value and gives its debug text, or "error: " + the reading error.
using ReadForm = std::function<std::string(serde::Reader&)>;

// Our compact JSON and our MessagePack (named, positional) equal Python's bytes for the case, and
// each of Python's three texts reads back to `expected` (the debug text of the written value).
inline void check_python_forms(std::string_view name, const WriteForm& write, const ReadForm& read,
                               const std::string& expected) {
    SCOPED_TRACE(std::string(name));
    auto json = serde::to_json_text([&](serde::Writer& w) { return write(w); });
    ASSERT_TRUE(json) << json.error().to_string();
    EXPECT_EQ(*json, python_form(name, "json"));
    for (bool named : {true, false}) {
        serde::MsgpackOptions opts;
        opts.named = named;
        std::string bytes;
        serde::MsgpackWriter w(bytes, opts);
        ASSERT_TRUE(write(w));
        EXPECT_EQ(serde::test_bytes::hex(bytes), python_form(name, named ? "msgpack_named" : "msgpack_positional"));
    }
    std::string from_json;
    auto st = serde::read_json_document(python_form(name, "json"), [&](serde::Reader& r) -> serde::Status {
        from_json = read(r);
        return {};
    });
    ASSERT_TRUE(st) << st.error().to_string();
    EXPECT_EQ(from_json, expected) << "read from JSON";
    for (const char* kind : {"msgpack_named", "msgpack_positional"}) {
        const std::string bytes = unhex(python_form(name, kind));
        serde::MsgpackReader r(bytes);
        EXPECT_EQ(read(r), expected) << "read from " << kind;
    }
}

}  // namespace orv::fields::testing
