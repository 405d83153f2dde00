// One row of a fetched block list: a block number and its mining time. A list of them is bulk
// data (MappedVector).
#pragma once

#include <cstdint>

#include "base/mapped_bytes.hpp"
#include "base/time/utc_time.hpp"

namespace orv::sim {

struct BlockInfo {
    std::uint64_t number = 0;
    UtcTime timestamp;
    friend bool operator==(const BlockInfo&, const BlockInfo&) = default;
};

}  // namespace orv::sim
