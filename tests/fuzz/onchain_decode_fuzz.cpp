// What the analytical database hands back about the chain: any bytes (the first picks the kind)
// are decoded or refused without a crash.
//   0: Uniswap v3 pool calldata, decoded with the embedded ABI and then read as the recorded
//      call that the transaction generator replays;
//   1: a pool event log: the next byte gives the number of topics (at most 4), the topic words
//      follow, the rest is the data;
//   2: a Compound v2 call, "name\n" then the database's JSON arguments; a call that reads is
//      written in its canonical form, which reads back to the same call.

#include <string>
#include <string_view>
#include <vector>

#include "fuzz_target.hpp"
#include "ledra/decode/compound_call.hpp"
#include "ledra/decode/pool_abi.hpp"
#include "ledra/decode/pool_call_record.hpp"
#include "ledra/decode/pool_event.hpp"
#include "serde/codec.hpp"

ORV_FUZZ_TARGET(onchain_decode) {
    using namespace orv::ledra;
    if (size == 0) return 0;
    static const auto abi = uniswap_v3_pool_abi();
    ORV_FUZZ_CHECK(abi.has_value());
    const std::span<const std::uint8_t> bytes(data + 1, size - 1);
    switch (data[0] % 3) {
        case 0: {
            auto call = decode_pool_call(*abi, bytes);
            if (!call) {
                orv::fuzz::note(call.error().to_string());
                return 0;
            }
            std::string name = call->function->name;
            if (!name.empty()) name[0] = static_cast<char>(name[0] - ('a' <= name[0] && name[0] <= 'z' ? 32 : 0));
            auto record = orv::univ3::pool_call_from_parts(name, orv::serde::JsonText::from_object(call->data));
            if (!record) orv::fuzz::note(record.error().to_string());
            return 0;
        }
        case 1: {
            if (bytes.empty()) return 0;
            const std::size_t count = std::min<std::size_t>(bytes[0] % 5, (bytes.size() - 1) / 32);
            std::vector<Word> topics(count);
            for (std::size_t i = 0; i < count; ++i) std::copy_n(bytes.begin() + 1 + 32 * i, 32, topics[i].begin());
            const auto rest = bytes.subspan(1 + 32 * count);
            for (const bool validate : {false, true}) {
                auto event = decode_pool_event(*abi, topics, rest, validate);
                if (!event) orv::fuzz::note(event.error().to_string());
            }
            return 0;
        }
        default: {
            const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
            const std::size_t cut = text.find('\n');
            if (cut == std::string_view::npos) return 0;
            auto arguments = orv::serde::from_json<orv::serde::Value>(text.substr(cut + 1));
            if (!arguments) {
                orv::fuzz::note(arguments.error().to_string());
                return 0;
            }
            auto call = compound_call_from_json(text.substr(0, cut), std::move(*arguments));
            if (!call) {
                orv::fuzz::note(call.error().to_string());
                return 0;
            }
            auto written = compound_call_to_json(*call);
            ORV_FUZZ_CHECK(written.has_value());
            auto back = compound_call_from_json(written->first, orv::serde::Value(written->second));
            ORV_FUZZ_CHECK(back.has_value() && *back == *call);
            return 0;
        }
    }
}
