// Cache files: any bytes (after a first byte that picks one of the fourteen result types) are
// read as a cache file of that type, its own first line taken as the call, or refused without a
// crash; a result that reads writes the same payload again after another round.

#include <string>
#include <string_view>

#include "fuzz_target.hpp"
#include "ledra/records/compound_v2_rows.hpp"
#include "ledra/records/token_rows.hpp"
#include "ledra/records/uniswap_v3_rows.hpp"
#include "round_trip.hpp"

namespace {

template <class T>
void read_as(std::string_view call, std::string file) {
    auto payload = orv::ledra::cache::parse_cache_bytes(call, std::move(file));
    if (!payload) {
        orv::fuzz::note(payload.error().to_string());
        return;
    }
    auto value = orv::ledra::cache::decode_payload<T>(payload->payload(), payload->format);
    if (!value) {
        orv::fuzz::note(value.error().to_string());
        return;
    }
    orv::fuzz::check_cache_round_trip(*value);
}

}  // namespace

ORV_FUZZ_TARGET(cache_file) {
    using namespace orv::ledra;
    if (size == 0) return 0;
    std::string file(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::string call = file.substr(0, file.find('\n'));
    switch (data[0] % 14) {
        case 0: read_as<TokenInfoResult>(call, std::move(file)); break;
        case 1: read_as<AllTokenInfoResult>(call, std::move(file)); break;
        case 2: read_as<BlocksFromIntervalResult>(call, std::move(file)); break;
        case 3: read_as<CompoundV2GlobalsResult>(call, std::move(file)); break;
        case 4: read_as<CompoundV2MarketListResult>(call, std::move(file)); break;
        case 5: read_as<CompoundV2MarketCallsResult>(call, std::move(file)); break;
        case 6: read_as<CompoundV2MarketSnapshotResult>(call, std::move(file)); break;
        case 7: read_as<CompoundV2MarketBorrowIndexResult>(call, std::move(file)); break;
        case 8: read_as<UniswapV3PoolInfoResult>(call, std::move(file)); break;
        case 9: read_as<UniswapV3PoolCallsResult>(call, std::move(file)); break;
        case 10: read_as<UniswapV3PoolSlot0Result>(call, std::move(file)); break;
        case 11: read_as<UniswapV3TokenPairPoolsResult>(call, std::move(file)); break;
        case 12: read_as<UniswapV3PoolExchangeRateResult>(call, std::move(file)); break;
        default: read_as<UniswapV3PoolLiquidityPositionsResult>(call, std::move(file)); break;
    }
    return 0;
}
