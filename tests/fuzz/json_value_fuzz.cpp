// JSON text: any bytes are read as a JSON value or refused without a crash; a value that reads
// is written compact and pretty, and each text reads back to the same value; its MessagePack
// form reads back to a value with the same MessagePack form. Held as its text (json_text.hpp)
// the value reads or fails alike, with the same message, its text is no longer than the bytes
// read, and it is written in every form as the value is.

#include <string_view>

#include "fuzz_target.hpp"
#include "serde/codec.hpp"
#include "serde/json_reader.hpp"
#include "serde/json_text.hpp"
#include "serde/msgpack_reader.hpp"
#include "serde/value.hpp"

ORV_FUZZ_TARGET(json_value) {
    using orv::serde::Value;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto value = orv::serde::from_json<Value>(text);
    orv::serde::JsonText held;
    auto held_read = orv::serde::read_json_document(
        text, [&](orv::serde::Reader& r) { return orv::serde::read_json_text(r, held); });
    ORV_FUZZ_CHECK(held_read.has_value() == value.has_value());
    if (!value) {
        ORV_FUZZ_CHECK(held_read.error().to_string() == value.error().to_string());
        orv::fuzz::note(value.error().to_string());
        return 0;
    }
    ORV_FUZZ_CHECK(held.text().size() <= text.size());
    ORV_FUZZ_CHECK(held.to_value() == *value);
    for (const bool pretty : {false, true})
        ORV_FUZZ_CHECK(*orv::serde::to_json(held, pretty) == *orv::serde::to_json(*value, pretty));
    ORV_FUZZ_CHECK(*orv::serde::to_msgpack(held) == *orv::serde::to_msgpack(*value));
    for (const bool pretty : {false, true}) {
        auto written = orv::serde::to_json(*value, pretty);
        ORV_FUZZ_CHECK(written.has_value());
        auto back = orv::serde::from_json<Value>(*written);
        ORV_FUZZ_CHECK(back.has_value());
        ORV_FUZZ_CHECK(*back == *value);
    }
    auto packed = orv::serde::to_msgpack(*value);
    ORV_FUZZ_CHECK(packed.has_value());
    auto unpacked = orv::serde::decode_msgpack<Value>(*packed);
    ORV_FUZZ_CHECK(unpacked.has_value());
    auto repacked = orv::serde::to_msgpack(*unpacked);
    ORV_FUZZ_CHECK(repacked.has_value() && *repacked == *packed);
    return 0;
}
