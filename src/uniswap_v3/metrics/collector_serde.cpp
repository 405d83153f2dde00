#include "uniswap_v3/metrics/collector_serde.hpp"

namespace orv::serde {

namespace {
// The collector keeps no bookkeeping yet: the record has no members.
const StructDesc& collector_desc() {
    static const StructDesc d{"UniswapV3MetricsCollector", {}};
    return d;
}
}  // namespace

Status Serde<univ3::UniswapV3MetricsCollector>::read(Reader& r, univ3::UniswapV3MetricsCollector& out) {
    return read_struct(r, collector_desc(), &out);
}

Status Serde<univ3::UniswapV3MetricsCollector>::write(Writer& w, const univ3::UniswapV3MetricsCollector& v) {
    return write_struct(w, collector_desc(), &v);
}

}  // namespace orv::serde
