// The rows the serde benchmarks read and write: 200,000 market-data call rows as the cache files
// hold them, generated in-process (deterministic), as one JSON document and as MessagePack.
//
// ORV_SERDE_BENCH_DUMP=<path> writes the JSON document to a file, ORV_SERDE_BENCH_DUMP_MSGPACK=<path>
// the MessagePack bytes, so that bench/serde/throughput.py can run other libraries on the same
// bytes.
#pragma once

#include <cstdlib>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "serde/codec.hpp"
#include "serde/small_values.hpp"
#include "serde/value.hpp"

namespace orv::bench {

using namespace orv::serde;

struct CallRow {
    std::uint64_t timestamp = 0;
    std::uint64_t block_number = 0;
    std::uint32_t trace_index = 0;
    std::string call_name;
    Bytes20 from{};
    Object data;
    std::optional<double> price;
    static const StructDesc& serde_desc() {
        static const StructDesc d{"CallRow",
                                  {
                                      field<&CallRow::timestamp>("timestamp"),
                                      field_with<&CallRow::block_number, read_saturating_u64, write_value<std::uint64_t>>(
                                          "block_number"),
                                      field<&CallRow::trace_index>("trace_index"),
                                      field<&CallRow::call_name>("call_name"),
                                      field_with<&CallRow::from, read_address20, write_address20>("from"),
                                      field_with<&CallRow::data, read_value_map, write_value<Object>>("data"),
                                      field<&CallRow::price>("price"),
                                  }};
        return d;
    }
};

inline const std::vector<CallRow>& call_rows() {
    static const std::vector<CallRow> rows = [] {
        std::mt19937_64 rng(42);
        std::vector<CallRow> out(200000);
        const char* names[] = {"swap", "mint", "burn", "collect", "flash"};
        for (std::size_t i = 0; i < out.size(); ++i) {
            CallRow& r = out[i];
            r.timestamp = 1680000000 + i * 12;
            r.block_number = 17000000 + i;
            r.trace_index = static_cast<std::uint32_t>(rng() % 500);
            r.call_name = names[rng() % 5];
            for (auto& b : r.from) b = static_cast<std::uint8_t>(rng());
            r.data["amount"] = Value(std::to_string(rng()));
            r.data["recipient"] = Value("0x" + std::to_string(rng()));
            r.data["zero_for_one"] = Value(static_cast<bool>(rng() & 1));
            r.data["sqrt_price_limit"] = Value(static_cast<std::uint64_t>(rng()));
            if (i % 3) r.price = static_cast<double>(rng() % 1000000) / 997.0;
        }
        return out;
    }();
    return rows;
}

inline void dump_if_asked(const char* variable, const std::string& bytes) {
    if (const char* path = std::getenv(variable)) std::ofstream(path, std::ios::binary) << bytes;
}

// The rows as one compact JSON document.
inline const std::string& document() {
    static const std::string doc = [] {
        std::string text = *to_json(call_rows());
        dump_if_asked("ORV_SERDE_BENCH_DUMP", text);
        return text;
    }();
    return doc;
}

// The rows as MessagePack in the default form: each row the array of its members, the address
// a 20-byte binary.
inline const std::string& msgpack_document() {
    static const std::string bytes = [] {
        std::string out = *to_msgpack(call_rows());
        dump_if_asked("ORV_SERDE_BENCH_DUMP_MSGPACK", out);
        return out;
    }();
    return bytes;
}

}  // namespace orv::bench
