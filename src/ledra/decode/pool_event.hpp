// Decoding of Uniswap v3 pool event logs: Initialize, Swap, Mint, Burn and Collect.
//
// Topic 0 names the event among the ABI's events; which parameters come from topics and which
// from data words, their order and types are the decoder's own layout per event (the ABI's
// indexed marks and names are not consulted). Every value becomes a text in the event's object
// (addresses "0x" and 40 lower-case digits, integers in decimal), keyed by parameter name in
// ascending key order. A well-formed log has 1, 3, 4, 4, 4 topics and 2, 5, 4, 3, 3 data words
// (Initialize, Swap, Mint, Burn, Collect); anything missing or left over is an error, never a
// read past the end of the topics or the data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "ledra/decode/abi.hpp"

namespace orv::ledra {

struct DecodedPoolEvent {
    const AbiEvent* event = nullptr;  // inside the ABI given, which must outlive this
    serde::Object data;
};

// Errors, the first problem in layout order:
// "Missing topic 0"; "Cannot match event topic0 0x<64 digits>"; "Event <name> not supported";
// "Missing topics[<p>] as <key>"; "Missing word[<i>] as <key>"; with `validate`, the type-check
// message of `decode_word`; "While decoding event <name>, topics[<cursor>..<count>] has not
// been consumed"; "While decoding event <name>, data[<32 * cursor>..<length>] has not been
// consumed".
Result<DecodedPoolEvent, LedraError> decode_pool_event(const ContractAbi& abi, std::span<const Word> topics,
                                                       std::span<const std::uint8_t> data, bool validate);

// The two cursors of one log: topics from 1 (topic 0 names the event), data words from 0. Each
// read advances its cursor whether or not the position exists.
class PoolLogCursor {
public:
    PoolLogCursor(std::span<const Word> topics, std::span<const std::uint8_t> data) : topics_(topics), data_(data) {}

    // The topic under the cursor, or "Missing topics[<p>] as <key>".
    Result<Word, LedraError> read_next_topic(std::string_view key);
    // The whole data word under the cursor, or "Missing word[<i>] as <key>" (a partial last word
    // counts as missing).
    Result<Word, LedraError> read_next_word(std::string_view key);

    std::size_t topic_cursor() const { return topic_; }
    std::size_t word_cursor() const { return word_; }

private:
    std::span<const Word> topics_;
    std::span<const std::uint8_t> data_;
    std::size_t topic_ = 1;
    std::size_t word_ = 0;
};

// One parameter of an event as the builders see it.
struct EventParam {
    std::string_view name;
    std::string_view type;
};

// The object builders: key i of `params` takes value i. Each requires exactly its event's
// parameter count (2, 7, 7, 6, 6); another count is an internal fault.
serde::Object initialize_event_to_json(std::span<serde::Value> values, std::span<const EventParam> params);
serde::Object swap_event_to_json(std::span<serde::Value> values, std::span<const EventParam> params);
serde::Object mint_event_to_json(std::span<serde::Value> values, std::span<const EventParam> params);
serde::Object burn_event_to_json(std::span<serde::Value> values, std::span<const EventParam> params);
serde::Object collect_event_to_json(std::span<serde::Value> values, std::span<const EventParam> params);

}  // namespace orv::ledra
