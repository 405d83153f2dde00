/*
 * Decodes the calldata of four Uniswap v3 pool functions. It first finds the ABI function whose
 * selector equals the first four bytes, then reads one 32-byte word for each parameter of a fixed
 * table. The ABI supplies only the match and the name; the types and keys come from the tables
 * here, not from the ABI's inputs. Decoded values go into an object keyed by parameter name.
 */
#include "ledra/decode/pool_abi.hpp"

#include <array>
#include <cstring>
#include <string>

#include "sim/errors/fault.hpp"

namespace orv::ledra {
namespace {

// One argument word: the type it is read as and its key in the decoded object.
struct CallParam {
    WordType type;
    std::string_view key;
};

// The decoder's own parameter lists: the leading static words of each function, never the ABI's
// trailing `bytes data`.
constexpr std::array<CallParam, 3> kBurnParams{{
    {kInt24, "tickLower"},
    {kInt24, "tickUpper"},
    {kUint128, "amount"},
}};
constexpr std::array<CallParam, 4> kMintParams{{
    {kAddress, "recipient"},
    {kInt24, "tickLower"},
    {kInt24, "tickUpper"},
    {kUint128, "amount"},
}};
constexpr std::array<CallParam, 4> kSwapParams{{
    {kAddress, "recipient"},
    {kBool, "zeroForOne"},
    {kInt256, "amountSpecified"},
    {kUint160, "sqrtPriceLimitX96"},
}};
constexpr std::array<CallParam, 5> kCollectParams{{
    {kAddress, "recipient"},
    {kInt24, "tickLower"},
    {kInt24, "tickUpper"},
    {kUint128, "amount0Requested"},
    {kUint128, "amount1Requested"},
}};

struct CallLayout {
    std::span<const CallParam> params;
    std::string_view too_short;  // the message for calldata shorter than the words
};

// Each message states its table's word count (mint 4, burn 3, swap 4, collect 5). A value outside
// the enum falls through to an empty layout.
CallLayout layout_of(UniswapV3PoolFunction f) {
    switch (f) {
        case UniswapV3PoolFunction::Mint: return {kMintParams, "assertion failed: data.len() >= 4 + 4 * 32"};
        case UniswapV3PoolFunction::Burn: return {kBurnParams, "assertion failed: data.len() >= 4 + 3 * 32"};
        case UniswapV3PoolFunction::Swap: return {kSwapParams, "assertion failed: data.len() >= 4 + 4 * 32"};
        case UniswapV3PoolFunction::Collect: return {kCollectParams, "assertion failed: data.len() >= 4 + 5 * 32"};
    }
    return {};
}

}  // namespace

Result<ContractAbi, LedraError> uniswap_v3_pool_abi() { return parse_contract_abi(UNISWAP_V3_POOL_ABI); }

std::string_view pool_function_name(UniswapV3PoolFunction f) {
    switch (f) {
        case UniswapV3PoolFunction::Mint: return "mint";
        case UniswapV3PoolFunction::Burn: return "burn";
        case UniswapV3PoolFunction::Swap: return "swap";
        case UniswapV3PoolFunction::Collect: return "collect";
    }
    return {};
}

// Tries the four names in turn and compares bytes exactly, so "Mint" or "swap " gives none.
std::optional<UniswapV3PoolFunction> pool_function_from_name(std::string_view name) {
    for (auto f : {UniswapV3PoolFunction::Mint, UniswapV3PoolFunction::Burn, UniswapV3PoolFunction::Swap,
                   UniswapV3PoolFunction::Collect})
        if (pool_function_name(f) == name) return f;
    return std::nullopt;
}

// The map yields names in ascending order, so the output is sorted by name, not by enum. Every
// overload of a matching name is added, so the count of 4 catches a missing name as well as an
// extra overload.
std::vector<Selector> pool_function_selectors(const ContractAbi& abi) {
    std::vector<Selector> out;
    for (const auto& [name, overloads] : abi.functions) {
        if (!pool_function_from_name(name)) continue;
        for (const AbiFunction& f : overloads) out.push_back(f.selector);
    }
    if (out.size() != 4)
        sim::internal_fault("assertion `left == right` failed\n  left: " + std::to_string(out.size()) + "\n right: 4");
    return out;
}

Result<DecodedPoolCall, LedraError> decode_pool_call(const ContractAbi& abi, std::span<const std::uint8_t> calldata) {
    // This length check must come before the memcmp below, which reads four bytes.
    if (calldata.size() < 4) return LedraError("assertion failed: data.len() >= 4");
    const AbiFunction* matched = nullptr;
    // The first match wins, in name order and then document order; the inner break ends the
    // overload loop and the check after it ends the outer loop.
    for (const auto& [name, overloads] : abi.functions) {
        for (const AbiFunction& f : overloads)
            if (std::memcmp(f.selector.data(), calldata.data(), 4) == 0) {
                matched = &f;
                break;
            }
        if (matched) break;
    }
    if (!matched) return LedraError("Cannot match function selector " + prefixed_hex(calldata.first(4)));
    const auto function = pool_function_from_name(matched->name);
    // A selector of any other ABI function, such as a view function, is matched but refused here.
    if (!function) return LedraError("Function " + matched->name + " not supported");
    const CallLayout layout = layout_of(*function);
    // The check uses the layout's word count; for example, burn needs 4 + 3 * 32 = 100 bytes.
    if (calldata.size() < 4 + 32 * layout.params.size()) return LedraError(std::string(layout.too_short));

    DecodedPoolCall out{matched, {}};
    for (std::size_t i = 0; i < layout.params.size(); ++i) {
        Word word;
        // Word i starts at byte 4 + 32 * i; for example, swap's amountSpecified is word 2, bytes
        // 68 to 99.
        std::memcpy(word.data(), calldata.data() + 4 + 32 * i, 32);
        // Without validation a word always decodes.
        out.data.emplace(layout.params[i].key, *decode_word(layout.params[i].type, word, false));
    }
    return out;
}

}  // namespace orv::ledra
