// A query result read from outside (a GraphQL reply, a cache file) must survive the cache: its
// payload in either format reads back to a value that writes the same payload again.
#pragma once

#include "fuzz_target.hpp"
#include "ledra/cache/cache_file.hpp"

namespace orv::fuzz {

template <class T>
void check_cache_round_trip(const T& value) {
    using ledra::cache::CacheFormat;
    for (const CacheFormat format : {CacheFormat::JSON, CacheFormat::MessagePack}) {
        auto payload = ledra::cache::encode_payload(value, format);
        ORV_FUZZ_CHECK(payload.has_value());
        auto back = ledra::cache::decode_payload<T>(*payload, format);
        ORV_FUZZ_CHECK(back.has_value());
        auto again = ledra::cache::encode_payload(*back, format);
        ORV_FUZZ_CHECK(again.has_value() && *again == *payload);
    }
}

}  // namespace orv::fuzz
