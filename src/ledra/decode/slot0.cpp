/*
 * Turns one slot0 row into a tick and a square-root price. The row's columns are read in order,
 * and the topics column is parsed as a JSON array of hex words through the local Serde
 * specialization. The log is then decoded with the pool ABI, and the two text members are pulled
 * out of the decoded object and parsed. Each stage's failure becomes a RowError: a column-decode
 * error for the topics and for each member, and a plain decode error for the ABI and the event.
 */
#include "ledra/decode/slot0.hpp"

#include <span>
#include <vector>

#include "ledra/access/conversions.hpp"
#include "ledra/decode/pool_abi.hpp"
#include "ledra/decode/pool_event.hpp"
#include "serde/codec.hpp"
#include "serde/small_values.hpp"

namespace orv::ledra {
namespace {

// One topic of the topics column: 64 hexadecimal digits, "0x" optional.
struct TopicWord {
    // Value-initialized, then filled by the Serde read below.
    Word word{};
};

}  // namespace
}  // namespace orv::ledra

namespace orv::serde {
// Lets from_json read a vector of TopicWord: the visitor handles string input, and `expecting`
// supplies the description the reader uses when it meets anything else.
template <>
struct Serde<ledra::TopicWord> {
    class V final : public Visitor {
    public:
        explicit V(ledra::Word& out) : out_(out) {}
        void expecting(std::string& out) const override { out += "a hex string of 32 bytes"; }
        // The digits are decoded straight into the referenced word, which is the TopicWord being
        // read.
        Status visit_str(Flavor, std::string_view v) override { return decode_hex_exact(v, out_); }

    private:
        ledra::Word& out_;
    };
    static Status read(Reader& r, ledra::TopicWord& out) {
        V v(out.word);
        return r.read_str(v);
    }
    // Writes with the "0x" prefix, which the read accepts, so a written topic reads back to the
    // same word.
    static Status write(Writer& w, const ledra::TopicWord& v) { return w.write_str(ledra::prefixed_hex(v.word)); }
};
}  // namespace orv::serde

namespace orv::ledra {
namespace {

// The event's tick: a signed decimal of 32 bits.
Result<std::int32_t, std::string> parse_tick(std::string_view s) {
    // Parsed as 64 bits first so that an out-of-range tick gets a specific message: "2147483648"
    // passes parse_i64 and is then refused as too large.
    const std::int64_t v = ORV_TRY(parse_i64(s));
    if (v < INT32_MIN) return Unexpected(std::string("number too small to fit in target type"));
    if (v > INT32_MAX) return Unexpected(std::string("number too large to fit in target type"));
    return static_cast<std::int32_t>(v);
}

// The text member `key` of the event object, or the inner error "missing <key> field".
Result<std::string_view, std::string> text_member(const serde::Object& object, const std::string& key) {
    auto it = object.find(key);
    // A member that is present but not a string gives null here, so it gets the same "missing"
    // message as an absent one.
    const std::string* text = it == object.end() ? nullptr : it->second.get<std::string>();
    if (!text) return Unexpected("missing " + key + " field");
    return std::string_view(*text);
}

template <class T>
Result<T, RowError> member_value(const serde::Object& object, const std::string& key,
                                 Result<T, std::string> (*parse)(std::string_view)) {
    // Both kinds of failure, missing and unparsable, become a column-decode error named after the
    // key. With key "tick" and inner text E, the message is "Failed to decode tick: E".
    auto fail = [&](const std::string& inner) {
        return RowError::column_decode(key, "Failed to decode " + key + ": " + inner);
    };
    auto text = text_member(object, key);
    if (!text) return fail(text.error());
    auto value = parse(*text);
    if (!value) return fail(value.error());
    return std::move(*value);
}

}  // namespace

Result<UniswapV3PoolSlot0Data, RowError> decode_swap_tick_price(Slot0LogRow& row) {
    // The ABI is obtained on each call, and its error is reported as a decode error before any
    // column is read.
    auto abi = uniswap_v3_pool_abi();
    if (!abi) return RowError::decode(abi.error().to_string());

    UniswapV3PoolSlot0Data out;
    out.timestamp = ORV_TRY(row.block_timestamp());
    out.block_number = ORV_TRY(row.block_number());
    const std::string topics_text = ORV_TRY(row.topics());
    // The topics are parsed before the data column is read, so a bad topics column returns without
    // reading the data.
    auto topics = serde::from_json<std::vector<TopicWord>>(topics_text);
    if (!topics) return RowError::column_decode("topics", topics.error().to_string());
    const std::string data = ORV_TRY(row.data());

    // decode_pool_event takes plain Words, so the wrappers are unwrapped into a separate vector of
    // the same length.
    std::vector<Word> words;
    words.reserve(topics->size());
    for (const TopicWord& t : *topics) words.push_back(t.word);
    // The data string's bytes are viewed in place without copying. `data` stays alive until
    // decode_pool_event returns.
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(data.data());
    // `true` turns on type checks of the decoded words.
    auto event = decode_pool_event(*abi, words, std::span(bytes, data.size()), true);
    if (!event) return RowError::decode(event.error().to_string());

    // tick is read before sqrtPriceX96, so a decoded log with neither reports the tick failure.
    out.tick = ORV_TRY(member_value<std::int32_t>(event->data, "tick", &parse_tick));
    out.sqrt_price_ratio_x96 = ORV_TRY(member_value<sim::BigUint>(event->data, "sqrtPriceX96", &parse_biguint));
    return out;
}

}  // namespace orv::ledra
