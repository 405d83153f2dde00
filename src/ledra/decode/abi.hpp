// A contract ABI as the decoders use it, and the decoding of single 32-byte words.
//
// The JSON ABI (an array of items) is read into functions and events grouped by name: the names
// in ascending byte order, the overloads of one name in document order. Every function and
// event keeps its canonical signature ("name(type,type)", tuples spelled out as "(...)", "uint"
// and "int" widened to 256 bits) and the Keccak-256 identifiers derived from it, computed once
// when the ABI is read.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "ledra/access/error.hpp"
#include "serde/value.hpp"

namespace orv::ledra {

using Word = std::array<std::uint8_t, 32>;
using Selector = std::array<std::uint8_t, 4>;

struct AbiParam {
    std::string name;
    std::string type;           // canonical ABI type text
    std::string internal_type;  // as the ABI gives it; empty when absent
    bool indexed = false;       // event inputs only
};

struct AbiFunction {
    std::string name;
    std::vector<AbiParam> inputs;
    std::vector<AbiParam> outputs;
    std::string state_mutability;
    std::string signature;  // canonical: name and input types
    Selector selector{};    // first four bytes of the Keccak-256 of the signature
};

struct AbiEvent {
    std::string name;
    std::vector<AbiParam> inputs;
    bool anonymous = false;
    std::string signature;
    Word topic{};  // Keccak-256 of the signature: topic 0 of the event's logs
};

struct AbiConstructor {
    std::vector<AbiParam> inputs;
    std::string state_mutability;
};

struct ContractAbi {
    std::optional<AbiConstructor> constructor;
    std::map<std::string, std::vector<AbiFunction>, std::less<>> functions;
    std::map<std::string, std::vector<AbiEvent>, std::less<>> events;
    bool has_fallback = false;
    bool has_receive = false;
};

// Reads a JSON ABI text: one JSON value followed by nothing but whitespace. A text that does not
// read fails with the JSON reader's message (with its line and column).
Result<ContractAbi, LedraError> parse_contract_abi(std::string_view json);

// Keccak-256 of a canonical signature, whole (an event's topic 0) or its first four bytes (a
// function's selector).
Word event_topic(std::string_view signature);
Selector function_selector(std::string_view signature);

// "0x" and lower-case hexadecimal digits of the bytes.
std::string prefixed_hex(std::span<const std::uint8_t> bytes);

// The elementary types a single word can hold.
struct WordType {
    enum class Kind : std::uint8_t { Address, Bool, Uint, Int };
    Kind kind;
    std::uint16_t bits;     // width of the value: 160 for addresses, 8 for booleans
    std::string_view name;  // the ABI type text

    static constexpr WordType address() { return {Kind::Address, 160, "address"}; }
    static constexpr WordType boolean() { return {Kind::Bool, 8, "bool"}; }
};
inline constexpr WordType kAddress = WordType::address();
inline constexpr WordType kBool = WordType::boolean();
inline constexpr WordType kInt24{WordType::Kind::Int, 24, "int24"};
inline constexpr WordType kInt256{WordType::Kind::Int, 256, "int256"};
inline constexpr WordType kUint128{WordType::Kind::Uint, 128, "uint128"};
inline constexpr WordType kUint160{WordType::Kind::Uint, 160, "uint160"};
inline constexpr WordType kUint256{WordType::Kind::Uint, 256, "uint256"};

// The JSON value of one word read as `type`, from the bytes that carry the value (the last
// bits/8 bytes; a boolean is true when any byte is non-zero):
// - address: "0x" and 40 lower-case digits;
// - uintN / intN: decimal text, "-" before a negative value (intN is two's complement);
// - bool: a JSON boolean.
// With `validate`, a word that is not the canonical encoding of its type (non-zero high bytes of
// an address or uintN, high bytes of an intN that are not its sign extension, a bool other than
// 0 or 1) fails with "type check failed for \"<type>\" with data: <64 lower-case digits>".
Result<serde::Value, LedraError> decode_word(const WordType& type, const Word& word, bool validate);

}  // namespace orv::ledra
