/*
 * Decodes a raw Uniswap v3 pool log, given as its topics and data bytes, into a named JSON object.
 * decode_pool_event finds the ABI event whose topic equals topics[0] and picks a fixed layout by
 * that event's name. It then walks the layout's rows in order, and each row pulls its next value
 * through PoolLogCursor from either the topic list or the 32-byte data words. decode_word turns
 * each value into a serde value, and the layout's builder keys the values by parameter name. Only
 * Initialize, Swap, Mint, Burn and Collect have layouts, and a log is accepted only if every topic
 * and every data byte has been read.
 */
#include "ledra/decode/pool_event.hpp"

#include <array>
#include <cstring>
#include <string>

#include "sim/errors/fault.hpp"

namespace orv::ledra {
namespace {

// Chooses the source of a row's value: Topic takes the next log topic and Word takes the next
// 32-byte data word, each through its own cursor.
enum class From : std::uint8_t { Topic, Word };

// One decoded parameter: key becomes the JSON key and the label in missing-value errors, and type
// is passed to decode_word.
struct LayoutRow {
    std::string_view key;
    WordType type;
    From from;
};

// Rows in reading order, which interleaves topics and data words.
constexpr std::array<LayoutRow, 2> kInitialize{{
    {"sqrtPriceX96", kUint160, From::Word},
    {"tick", kInt24, From::Word},
}};
// Two topics followed by five data words, so a valid Swap log carries exactly 160 bytes of data.
constexpr std::array<LayoutRow, 7> kSwap{{
    {"sender", kAddress, From::Topic},
    {"recipient", kAddress, From::Topic},
    {"amount0", kInt256, From::Word},
    {"amount1", kInt256, From::Word},
    {"sqrtPriceX96", kUint160, From::Word},
    {"liquidity", kUint128, From::Word},
    {"tick", kInt24, From::Word},
}};
// sender is the first row but comes from data word 0. The topic and word cursors advance
// independently, so the three topic rows that follow do not shift the word index, and amount is
// word 1. That gives four words, or 128 bytes of data.
constexpr std::array<LayoutRow, 7> kMint{{
    {"sender", kAddress, From::Word},
    {"owner", kAddress, From::Topic},
    {"tickLower", kInt24, From::Topic},
    {"tickUpper", kInt24, From::Topic},
    {"amount", kUint128, From::Word},
    {"amount0", kUint256, From::Word},
    {"amount1", kUint256, From::Word},
}};
// Three topics and three words, so the data must be exactly 96 bytes long.
constexpr std::array<LayoutRow, 6> kBurn{{
    {"owner", kAddress, From::Topic},
    {"tickLower", kInt24, From::Topic},
    {"tickUpper", kInt24, From::Topic},
    {"amount", kUint128, From::Word},
    {"amount0", kUint256, From::Word},
    {"amount1", kUint256, From::Word},
}};
// recipient sits between topic rows but reads data word 0, so amount0 and amount1 are words 1 and
// 2, which gives 96 bytes of data.
constexpr std::array<LayoutRow, 6> kCollect{{
    {"owner", kAddress, From::Topic},
    {"recipient", kAddress, From::Word},
    {"tickLower", kInt24, From::Topic},
    {"tickUpper", kInt24, From::Topic},
    {"amount0", kUint128, From::Word},
    {"amount1", kUint128, From::Word},
}};

using Builder = serde::Object (*)(std::span<serde::Value>, std::span<const EventParam>);

// Ties an ABI event name to its rows and to the builder that checks the count and assembles the
// object.
struct EventLayout {
    std::string_view name;
    std::span<const LayoutRow> rows;
    Builder build;
};

// Linear search over the five layouts, built once on the first call. Events present in the ABI but
// absent here, such as Flash or CollectProtocol, get nullptr, which the caller reports as not
// supported.
const EventLayout* layout_named(std::string_view name) {
    static const std::array<EventLayout, 5> kLayouts{{
        {"Initialize", kInitialize, &initialize_event_to_json},
        {"Swap", kSwap, &swap_event_to_json},
        {"Mint", kMint, &mint_event_to_json},
        {"Burn", kBurn, &burn_event_to_json},
        {"Collect", kCollect, &collect_event_to_json},
    }};
    for (const EventLayout& l : kLayouts)
        if (l.name == name) return &l;
    return nullptr;
}

serde::Object build_event(std::string_view event, std::size_t count, std::span<serde::Value> values,
                          std::span<const EventParam> params) {
    // The count passed in by each wrapper must equal the size of the matching layout array. A
    // mismatch goes to sim::internal_fault rather than being returned as a LedraError.
    if (params.size() != count || values.size() != count)
        sim::internal_fault("the " + std::string(event) + " event takes " + std::to_string(count) + " parameters, got " +
                            std::to_string(params.size()));
    serde::Object out;
    // Values are moved out of the caller's array. Keys within each layout are distinct, so
    // insert_or_assign never overwrites an entry.
    for (std::size_t i = 0; i < count; ++i) out.insert_or_assign(std::string(params[i].name), std::move(values[i]));
    return out;
}

}  // namespace

Result<Word, LedraError> PoolLogCursor::read_next_topic(std::string_view key) {
    // The index is post-incremented even when the read fails, so the error names the index that
    // was missing.
    const std::size_t p = topic_++;
    if (p >= topics_.size()) return LedraError("Missing topics[" + std::to_string(p) + "] as " + std::string(key));
    return topics_[p];
}

// Word i covers bytes 32*i through 32*i+31. With 100 bytes of data only words 0 to 2 can be read,
// and the 4 trailing bytes are caught later by the consumption check.
Result<Word, LedraError> PoolLogCursor::read_next_word(std::string_view key) {
    const std::size_t i = word_++;
    // Compared as i < length / 32 so that no product can wrap around.
    if (i >= data_.size() / 32) return LedraError("Missing word[" + std::to_string(i) + "] as " + std::string(key));
    Word w;
    std::memcpy(w.data(), data_.data() + 32 * i, 32);
    return w;
}

// Each thin wrapper fixes the expected parameter count for one event, and that count must match
// the length of the corresponding k-array above.
serde::Object initialize_event_to_json(std::span<serde::Value> values, std::span<const EventParam> params) {
    return build_event("Initialize", 2, values, params);
}
serde::Object swap_event_to_json(std::span<serde::Value> values, std::span<const EventParam> params) {
    return build_event("Swap", 7, values, params);
}
serde::Object mint_event_to_json(std::span<serde::Value> values, std::span<const EventParam> params) {
    return build_event("Mint", 7, values, params);
}
serde::Object burn_event_to_json(std::span<serde::Value> values, std::span<const EventParam> params) {
    return build_event("Burn", 6, values, params);
}
serde::Object collect_event_to_json(std::span<serde::Value> values, std::span<const EventParam> params) {
    return build_event("Collect", 6, values, params);
}

Result<DecodedPoolEvent, LedraError> decode_pool_event(const ContractAbi& abi, std::span<const Word> topics,
                                                       std::span<const std::uint8_t> data, bool validate) {
    // Topic 0 is required because it is the only key used to identify the event.
    if (topics.empty()) return LedraError("Missing topic 0");
    const AbiEvent* matched = nullptr;
    // Scans every name's overloads and stops both loops at the first event whose topic matches.
    for (const auto& [name, overloads] : abi.events) {
        for (const AbiEvent& e : overloads)
            if (e.topic == topics[0]) {
                matched = &e;
                break;
            }
        if (matched) break;
    }
    if (!matched) return LedraError("Cannot match event topic0 " + prefixed_hex(topics[0]));
    // The layout is chosen by name alone, so overloads that share a name would share one layout.
    const EventLayout* layout = layout_named(matched->name);
    if (!layout) return LedraError("Event " + matched->name + " not supported");

    // 7 is the length of the longest layouts, Swap and Mint; a longer layout would overrun both
    // arrays.
    constexpr std::size_t kMaxRows = 7;
    std::array<EventParam, kMaxRows> params;
    std::array<serde::Value, kMaxRows> values;
    const std::size_t n = layout->rows.size();
    PoolLogCursor cursor(topics, data);
    for (std::size_t i = 0; i < n; ++i) {
        const LayoutRow& row = layout->rows[i];
        params[i] = {row.key, row.type.name};
        const Word word = row.from == From::Topic ? ORV_TRY(cursor.read_next_topic(row.key))
                                                  : ORV_TRY(cursor.read_next_word(row.key));
        values[i] = ORV_TRY(decode_word(row.type, word, validate));
    }
    // Only the first n entries are passed, so unused slots of the fixed arrays are never read.
    serde::Object object = layout->build(std::span(values).first(n), std::span(params).first(n));

    if (cursor.topic_cursor() != topics.size())
        return LedraError("While decoding event " + matched->name + ", topics[" + std::to_string(cursor.topic_cursor()) +
                          ".." + std::to_string(topics.size()) + "] has not been consumed");
    // Catches trailing bytes and short word counts alike. For example, a Burn log with 100 bytes
    // reads 3 words, and since 96 does not equal 100 it fails, naming data[96..100].
    if (32 * cursor.word_cursor() != data.size())
        return LedraError("While decoding event " + matched->name + ", data[" +
                          std::to_string(32 * cursor.word_cursor()) + ".." + std::to_string(data.size()) +
                          "] has not been consumed");
    // matched points into abi.events, so the result is only valid while abi is alive.
    return DecodedPoolEvent{matched, std::move(object)};
}

}  // namespace orv::ledra
