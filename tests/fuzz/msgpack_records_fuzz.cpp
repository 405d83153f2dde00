// MessagePack states of the picklable classes (Wallet, TokenMetadata, LPTokenUniv3) and of the
// Uniswap v3 pool state: any bytes (the first picks the record) are read or refused without a
// crash; a record that reads writes, in both the named and the positional form, bytes that read
// back to a record writing the same bytes.

#include <string>
#include <string_view>

#include "fuzz_target.hpp"
#include "sim/wallet/wallet_serde.hpp"
#include "uniswap_v3/pool/state_serde.hpp"

namespace {

template <class Read, class Write>
void round_trip(std::string_view bytes, Read read, Write write) {
    auto record = read(bytes);
    if (!record) {
        orv::fuzz::note(record.error().to_string());
        return;
    }
    for (const bool named : {true, false}) {
        const std::string first = write(*record, named);
        auto again = read(first);
        ORV_FUZZ_CHECK(again.has_value());
        ORV_FUZZ_CHECK(write(*again, named) == first);
    }
}

template <class T>
std::string value_of(orv::serde::Res<T> r) {
    ORV_FUZZ_CHECK(r.has_value());
    return *r;
}

}  // namespace

ORV_FUZZ_TARGET(msgpack_records) {
    using namespace orv;
    fuzz::register_types();
    if (size == 0) return 0;
    const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 4) {
        case 0: round_trip(bytes, sim::wallet_from_msgpack, sim::wallet_to_msgpack); break;
        case 1: round_trip(bytes, sim::py_token_metadata_from_msgpack, sim::py_token_metadata_to_msgpack); break;
        case 2: round_trip(bytes, sim::lp_token_univ3_from_msgpack, sim::lp_token_univ3_to_msgpack); break;
        default:
            round_trip(bytes, univ3::state_from_msgpack,
                       [](const univ3::UniswapV3State& s, bool named) { return value_of(univ3::state_to_msgpack(s, named)); });
            break;
    }
    return 0;
}
