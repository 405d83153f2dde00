// One row of a pool's exchange-rate series, as the historical spot source keeps it.
#pragma once

#include <cstdint>

#include "base/time/utc_time.hpp"

namespace orv::sim {

struct UniswapV3PoolExchangeRateRowData {
    UtcTime timestamp;
    std::uint64_t block_number = 0;
    double exchange_rate = 0.0;
    friend bool operator==(const UniswapV3PoolExchangeRateRowData&,
                           const UniswapV3PoolExchangeRateRowData&) = default;
};

}  // namespace orv::sim
