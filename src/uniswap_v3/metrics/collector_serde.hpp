// Stored form of the pool's metrics collector (the last member of the pool state).
#pragma once

#include "serde/describe.hpp"
#include "uniswap_v3/metrics/collector.hpp"

namespace orv::serde {

template <>
struct Serde<univ3::UniswapV3MetricsCollector> {
    static Status read(Reader& r, univ3::UniswapV3MetricsCollector& out);
    static Status write(Writer& w, const univ3::UniswapV3MetricsCollector& v);
};

}  // namespace orv::serde
