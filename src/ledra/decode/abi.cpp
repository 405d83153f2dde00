/*
 * Reads a contract's JSON ABI into a ContractAbi and decodes single 32-byte words into serde
 * values. The serde descriptions of ItemText and ParamText drive the JSON reading.
 * parse_contract_abi then converts each item, canonicalizing parameter types and building
 * name(type,...) signatures. It hashes those signatures with keccak256 into function selectors and
 * event topics. decode_word can first check that a word's unused high bytes are canonical for its
 * type. It then renders the word as a 0x hex address, a bool or decimal text.
 */
#include "ledra/decode/abi.hpp"

#include <cstring>

#include "base/hex.hpp"
#include "base/uint/uint.hpp"
#include "serde/codec.hpp"
#include "serde/describe.hpp"
#include "sim/checksum/eth_addr.hpp"

namespace orv::ledra::abi_text {

// ---- the JSON form of an ABI ----------------------------------------------------------------

enum class ItemKind : std::uint8_t { Constructor, Function, Event, Error, Fallback, Receive };

}  // namespace orv::ledra::abi_text

namespace orv::serde {
// Tells serde how each ItemKind is spelled in an item's "type" key; the description is built once,
// on first use.
template <>
struct EnumOf<ledra::abi_text::ItemKind> {
    static const EnumDesc& desc() {
        using K = ledra::abi_text::ItemKind;
        static const EnumDesc d{"ItemKind", &enum_index<K>,
                                {
                                    unit_value<K, K::Constructor>("constructor"),
                                    unit_value<K, K::Function>("function"),
                                    unit_value<K, K::Event>("event"),
                                    unit_value<K, K::Error>("error"),
                                    unit_value<K, K::Fallback>("fallback"),
                                    unit_value<K, K::Receive>("receive"),
                                }};
        return d;
    }
};
}  // namespace orv::serde

namespace orv::ledra::abi_text {

// One entry of inputs, outputs or components; tuple entries nest further ParamText in components.
struct ParamText {
    std::string name;
    std::string type;
    std::optional<std::string> internalType;
    bool indexed = false;
    std::vector<ParamText> components;

    // Keys match the JSON exactly, for example internalType. Fields marked Defaulted take the
    // member's default when the JSON leaves them out.
    static const serde::StructDesc& serde_desc() {
        static const serde::StructDesc d{"Param",
                                         {
                                             serde::field<&ParamText::name>("name", serde::Presence::Defaulted),
                                             serde::field<&ParamText::type>("type"),
                                             serde::field<&ParamText::internalType>("internalType"),
                                             serde::field<&ParamText::indexed>("indexed", serde::Presence::Defaulted),
                                             serde::field<&ParamText::components>("components",
                                                                                  serde::Presence::Defaulted),
                                         }};
        return d;
    }
};

struct ItemText {
    ItemKind type = ItemKind::Function;  // items without a type are functions
    std::optional<std::string> name;
    std::vector<ParamText> inputs;
    std::vector<ParamText> outputs;
    std::optional<std::string> stateMutability;
    // Read only for events.
    bool anonymous = false;

    static const serde::StructDesc& serde_desc() {
        static const serde::StructDesc d{"Item",
                                         {
                                             serde::field<&ItemText::type>("type", serde::Presence::Defaulted),
                                             serde::field<&ItemText::name>("name"),
                                             serde::field<&ItemText::inputs>("inputs", serde::Presence::Defaulted),
                                             serde::field<&ItemText::outputs>("outputs", serde::Presence::Defaulted),
                                             serde::field<&ItemText::stateMutability>("stateMutability"),
                                             serde::field<&ItemText::anonymous>("anonymous", serde::Presence::Defaulted),
                                         }};
        return d;
    }
};

}  // namespace orv::ledra::abi_text

namespace orv::ledra {
namespace {

using abi_text::ItemKind;
using abi_text::ItemText;
using abi_text::ParamText;

// Appends the canonical spelling of a parameter's type: tuples as "(...)" of their components,
// "uint" and "int" as their 256-bit forms; array suffixes kept.
void append_canonical_type(std::string& out, const ParamText& p) {
    // Everything from the first '[' on is the array suffix. For example, "uint8[3][]" has base
    // "uint8" and suffix "[3][]".
    const std::string_view t = p.type;
    const std::size_t cut = t.find('[');
    const std::string_view base = t.substr(0, cut);
    if (base == "tuple") {
        out.push_back('(');
        for (std::size_t i = 0; i < p.components.size(); ++i) {
            if (i) out.push_back(',');
            // Recursion handles nested tuples: "tuple[2]" with components uint and address gives
            // "(uint256,address)[2]".
            append_canonical_type(out, p.components[i]);
        }
        out.push_back(')');
    } else {
        out.append(base);
        // Only the bare names are widened: "uint" becomes "uint256", while "uint8" stays as it is.
        if (base == "uint" || base == "int") out.append("256");
    }
    if (cut != std::string_view::npos) out.append(t.substr(cut));
}

std::vector<AbiParam> params_of(const std::vector<ParamText>& list) {
    std::vector<AbiParam> out;
    out.reserve(list.size());
    for (const ParamText& p : list) {
        // The tuple's components live on only inside the canonical type text; a missing
        // internalType becomes the empty text.
        AbiParam& a = out.emplace_back();
        a.name = p.name;
        append_canonical_type(a.type, p);
        a.internal_type = p.internalType.value_or("");
        a.indexed = p.indexed;
    }
    return out;
}

// Builds, for example, "transfer(address,uint256)" from the name and the canonical input types;
// parameter names play no part.
std::string signature_of(std::string_view name, const std::vector<AbiParam>& inputs) {
    std::string s(name);
    s += '(';
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        if (i) s += ',';
        s += inputs[i].type;
    }
    s += ')';
    return s;
}

// ---- words -----------------------------------------------------------------------------------

LedraError type_check_failed(const WordType& type, const Word& word) {
    // The message names the type and then all 32 bytes of the word as lower-case hex.
    std::string m = "type check failed for \"";
    m += type.name;
    m += "\" with data: ";
    append_hex_lower(m, word);
    return LedraError(std::move(m));
}

// Whether the bytes above the value's own `bytes` are its canonical filling: zero, or for a
// signed value the copies of its sign bit.
bool high_bytes_canonical(const Word& word, unsigned bytes, bool is_signed) {
    // For an address, bytes is 20 and high is 12, so bytes 0 to 11 must be zero. For int8, high is
    // 31: if word[31] has its top bit set, bytes 0 to 30 must all be 0xff.
    const unsigned high = 32 - bytes;
    std::uint8_t fill = 0;
    // Unsigned values always need zero filling, whatever their top bit.
    if (is_signed && (word[high] & 0x80)) fill = 0xff;
    for (unsigned i = 0; i < high; ++i)
        if (word[i] != fill) return false;
    return true;
}

// The word's last `bytes` bytes as an unsigned or a two's-complement value, in decimal.
std::string decimal_text(const Word& word, unsigned bytes, bool is_signed) {
    Word v{};
    const unsigned high = 32 - bytes;
    // The high bytes of the input are ignored and rebuilt from the value's own sign. For example,
    // an int16 ending in ff fe reads as -2, whatever lies above it.
    if (is_signed && (word[high] & 0x80)) std::memset(v.data(), 0xff, high);
    std::memcpy(v.data() + high, word.data() + high, bytes);
    // The buffer is always 32 bytes, the width a U256 is built from here.
    const U256 u = *U256::from_be_bytes(v);
    if (is_signed) {
        const I256 s = u.as_signed();
        // Values that fit in 64 bits use std::to_string; larger ones use the 256-bit type's own
        // text.
        if (auto small = s.to<std::int64_t>()) return std::to_string(*small);
        return s.to_string();
    }
    if (auto small = u.to<std::uint64_t>()) return std::to_string(*small);
    return u.to_string();
}

}  // namespace

// The topic is the whole 32-byte keccak256 hash of the signature.
Word event_topic(std::string_view signature) { return sim::keccak256(signature); }

Selector function_selector(std::string_view signature) {
    const Word h = sim::keccak256(signature);
    // The selector is the first four bytes of that hash.
    return {h[0], h[1], h[2], h[3]};
}

// Lower-case hex after "0x": a 20-byte address gives 42 characters.
std::string prefixed_hex(std::span<const std::uint8_t> bytes) {
    std::string s = "0x";
    s.reserve(2 + 2 * bytes.size());
    append_hex_lower(s, bytes);
    return s;
}

Result<ContractAbi, LedraError> parse_contract_abi(std::string_view json) {
    auto items = serde::from_json<std::vector<ItemText>>(json);
    // A JSON or shape error returns serde's own text, and no partial ABI is kept.
    if (!items) return LedraError(items.error().to_string());
    ContractAbi abi;
    for (ItemText& item : *items) {
        switch (item.type) {
            case ItemKind::Constructor:
                // A second constructor item replaces the first.
                abi.constructor = AbiConstructor{params_of(item.inputs), item.stateMutability.value_or("")};
                break;
            case ItemKind::Function: {
                // A function or event item without a name fails the whole parse.
                if (!item.name) return LedraError("missing field `name`");
                AbiFunction f;
                f.name = *item.name;
                f.inputs = params_of(item.inputs);
                f.outputs = params_of(item.outputs);
                f.state_mutability = item.stateMutability.value_or("");
                f.signature = signature_of(f.name, f.inputs);
                f.selector = function_selector(f.signature);
                // Overloads gather under one name, in the ABI's order, each with its own selector.
                abi.functions[f.name].push_back(std::move(f));
                break;
            }
            case ItemKind::Event: {
                if (!item.name) return LedraError("missing field `name`");
                AbiEvent e;
                e.name = *item.name;
                e.inputs = params_of(item.inputs);
                e.anonymous = item.anonymous;
                e.signature = signature_of(e.name, e.inputs);
                e.topic = event_topic(e.signature);
                abi.events[e.name].push_back(std::move(e));
                break;
            }
            // Error items are skipped entirely.
            case ItemKind::Error: break;  // custom errors play no part in decoding calls or logs
            case ItemKind::Fallback: abi.has_fallback = true; break;
            case ItemKind::Receive: abi.has_receive = true; break;
        }
    }
    return abi;
}

Result<serde::Value, LedraError> decode_word(const WordType& type, const Word& word, bool validate) {
    switch (type.kind) {
        case WordType::Kind::Address: {
            if (validate && !high_bytes_canonical(word, 20, false)) return type_check_failed(type, word);
            // The address is the word's last 20 bytes, at offset 12.
            return serde::Value(prefixed_hex(std::span(word).subspan(12)));
        }
        case WordType::Kind::Bool: {
            // Validation requires a last byte of 0 or 1 and zero in all other bytes. Without
            // validation, any nonzero byte anywhere reads as true.
            if (validate && (!high_bytes_canonical(word, 1, false) || word[31] > 1)) return type_check_failed(type, word);
            bool any = false;
            for (std::uint8_t b : word) any |= b != 0;
            return serde::Value(any);
        }
        case WordType::Kind::Uint:
        case WordType::Kind::Int: {
            const bool is_signed = type.kind == WordType::Kind::Int;
            // The value's width in whole bytes: uint64 gives 8, so 24 high bytes are checked.
            const unsigned bytes = type.bits / 8;
            if (validate && !high_bytes_canonical(word, bytes, is_signed)) return type_check_failed(type, word);
            return serde::Value(decimal_text(word, bytes, is_signed));
        }
    }
    // Reached only for a kind outside the three handled cases.
    return type_check_failed(type, word);
}

}  // namespace orv::ledra
