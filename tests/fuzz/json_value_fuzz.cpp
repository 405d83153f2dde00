// JSON text: any bytes are read as a JSON value or refused without a crash; a value that reads
// is written compact and pretty, and each text reads back to the same value; its MessagePack
// form reads back to a value with the same MessagePack form.

#include <string_view>

#include "fuzz_target.hpp"
#include "serde/codec.hpp"
#include "serde/msgpack_reader.hpp"
#include "serde/value.hpp"

ORV_FUZZ_TARGET(json_value) {
    using orv::serde::Value;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto value = orv::serde::from_json<Value>(text);
    if (!value) {
        orv::fuzz::note(value.error().to_string());
        return 0;
    }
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
