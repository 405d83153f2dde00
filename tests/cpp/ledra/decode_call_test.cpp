// The pool ABI, the selectors and the calldata decoder, checked against eth-abi and eth-hash
// (fixture written by scripts/gen_abi_cases.py) and on hand-made words.
#include <gtest/gtest.h>

#include "decode_test_util.hpp"
#include "ledra/decode/compound_call.hpp"
#include "ledra/decode/pool_abi.hpp"
#include "sim/errors/fault.hpp"

namespace orv::ledra {
namespace {

using test::Bytes;
using test::compact;
using test::unhex;

// Parses the embedded pool ABI once, on first use, and every test here shares that copy. The
// result is dereferenced without a check, so each test assumes the embedded text parses.
const ContractAbi& pool_abi() {
    static const ContractAbi abi = *uniswap_v3_pool_abi();
    return abi;
}

// Loads the fixture once per process. Every test reads its lists through section().
const serde::Value& cases() {
    static const serde::Value v = test::load_fixture("abi_cases.json");
    return v;
}

// The named top-level member is dereferenced as an array directly, so it must exist and hold an
// array.
const serde::Array& section(std::string_view name) { return *test::member(cases(), name).get<serde::Array>(); }

// The 4 selector bytes come from hex, then each 32-byte word is appended in order, so n words give
// 4 + 32n bytes. For example, three words make 100 bytes.
Bytes calldata(std::string_view selector, std::initializer_list<Word> words) {
    Bytes out = unhex(selector);
    for (const Word& w : words) test::append(out, w);
    return out;
}

// Turns each decode into one string that can be compared: the function name and the compact JSON
// of its members, or "error: " and the error text.
std::string decoded(const Bytes& data) {
    auto r = decode_pool_call(pool_abi(), data);
    if (!r) return "error: " + r.error().to_string();
    return r->function->name + " " + compact(serde::Value(r->data));
}

TEST(PoolAbi, EmbeddedTextHoldsTheWholeContract) {
    // The byte length of the embedded ABI text is pinned, so any change to the embedded contract
    // fails here first.
    EXPECT_EQ(UNISWAP_V3_POOL_ABI.size(), 25681u);
    const ContractAbi& abi = pool_abi();
    ASSERT_TRUE(abi.constructor.has_value());
    EXPECT_TRUE(abi.constructor->inputs.empty());
    std::string names;
    // functions iterates in key order, so the expected list is alphabetical. Each name appears
    // once, however many overloads it has.
    for (const auto& [name, overloads] : abi.functions) names += name + " ";
    EXPECT_EQ(names,
              "burn collect collectProtocol factory fee feeGrowthGlobal0X128 feeGrowthGlobal1X128 flash "
              "increaseObservationCardinalityNext initialize liquidity maxLiquidityPerTick mint observations observe "
              "positions protocolFees setFeeProtocol slot0 snapshotCumulativesInside swap tickBitmap tickSpacing ticks "
              "token0 token1 ");
    std::string events;
    for (const auto& [name, overloads] : abi.events) events += name + " ";
    EXPECT_EQ(events, "Burn Collect CollectProtocol Flash IncreaseObservationCardinalityNext Initialize Mint "
                      "SetFeeProtocol Swap ");
    // Takes the second input of the first mint overload, to check that the name, type and internal
    // type are all kept from the text.
    const AbiParam& tick_lower = abi.functions.at("mint")[0].inputs[1];
    EXPECT_EQ(tick_lower.name, "tickLower");
    EXPECT_EQ(tick_lower.type, "int24");
    EXPECT_EQ(tick_lower.internal_type, "int24");
    // The first Swap input keeps its indexed flag, the flag that places it among a log's topics.
    EXPECT_TRUE(abi.events.at("Swap")[0].inputs[0].indexed);
}

// Every signature and identifier equals eth-hash's Keccak of the signature eth-abi's users write.
TEST(PoolAbi, IdentifiersAgreeWithKeccakOfTheSignatures) {
    const ContractAbi& abi = pool_abi();
    // Each fixture function is looked up by name, and only its first overload is compared. The
    // comparison is against the fixture's signature text and its lowercase hex selector.
    for (const serde::Value& f : section("functions")) {
        const AbiFunction& fn = abi.functions.at(test::text_member(f, "name")).at(0);
        EXPECT_EQ(fn.signature, test::text_member(f, "signature"));
        EXPECT_EQ(test::hex(fn.selector), test::text_member(f, "selector")) << fn.signature;
    }
    for (const serde::Value& e : section("events")) {
        const AbiEvent& ev = abi.events.at(test::text_member(e, "name")).at(0);
        EXPECT_EQ(ev.signature, test::text_member(e, "signature"));
        EXPECT_EQ(test::hex(ev.topic), test::text_member(e, "topic")) << ev.signature;
    }
    // The compound list has as many entries as kCompoundCallSelectors and in the same order. Index
    // i therefore ties together a signature, its Keccak selector, the table entry and the name
    // compound_call_variant_id gives.
    const serde::Array& compound = section("compound");
    ASSERT_EQ(compound.size(), kCompoundCallSelectors.size());
    for (std::size_t i = 0; i < compound.size(); ++i) {
        EXPECT_EQ(test::hex(function_selector(test::text_member(compound[i], "signature"))),
                  test::text_member(compound[i], "selector"));
        EXPECT_EQ(kCompoundCallSelectors[i], test::text_member(compound[i], "selector"));
        std::string name;
        compound_call_variant_id(i, name);
        EXPECT_EQ(name, test::text_member(compound[i], "name"));
    }
}

TEST(PoolAbi, SelectorsOfThePoolFunctionsInAbiOrder) {
    std::string got;
    // Only the four decodable functions get selectors, in the ABI's key order: burn, collect,
    // mint, swap. The decoding cases below confirm each selector.
    for (const Selector& s : pool_function_selectors(pool_abi())) got += test::hex(s) + " ";
    EXPECT_EQ(got, "a34123a7 4f1eb3d8 3c8a7d8d 128acb08 ");

    // A copy without collect has three of the four functions. pool_function_selectors then stops
    // with an InternalFault whose text compares 3 against 4.
    ContractAbi missing = pool_abi();
    missing.functions.erase("collect");
    try {
        (void)pool_function_selectors(missing);
        FAIL() << "an ABI without collect must stop";
    } catch (const sim::InternalFault& f) {
        EXPECT_STREQ(f.what(), "assertion `left == right` failed\n  left: 3\n right: 4");
    }
}

TEST(PoolAbi, FunctionNames) {
    // Each of the four enum values must survive a round trip through its name.
    for (auto f : {UniswapV3PoolFunction::Mint, UniswapV3PoolFunction::Burn, UniswapV3PoolFunction::Swap,
                   UniswapV3PoolFunction::Collect})
        EXPECT_EQ(pool_function_from_name(pool_function_name(f)), f);
    EXPECT_EQ(pool_function_name(UniswapV3PoolFunction::Collect), "collect");
    // Lookup is case sensitive and covers only the four decodable functions. So "Mint" and
    // collectProtocol, which the ABI does contain, both give no value.
    EXPECT_FALSE(pool_function_from_name("Mint"));
    EXPECT_FALSE(pool_function_from_name("collectProtocol"));
}

TEST(AbiText, CanonicalSignaturesAndReadErrors) {
    // One text covers several kinds of item: a tuple array, a fixed array, an item with no type,
    // an anonymous event, a fallback and an error entry.
    auto abi = parse_contract_abi(R"([
        {"type": "function", "name": "f", "inputs": [
            {"name": "a", "type": "tuple[]", "components": [{"name": "x", "type": "uint"}, {"name": "y", "type": "address"}]},
            {"name": "b", "type": "int[2]"}]},
        {"name": "g", "inputs": []},
        {"type": "event", "name": "E", "anonymous": true, "inputs": [{"name": "v", "type": "bytes32", "indexed": true}]},
        {"type": "fallback"}, {"type": "error", "name": "Oops", "inputs": []}])");
    ASSERT_TRUE(abi.has_value()) << abi.error().to_string();
    // The canonical signature widens uint to uint256 and int to int256. It writes a tuple as its
    // component types in parentheses, followed by the array suffix.
    EXPECT_EQ(abi->functions.at("f")[0].signature, "f((uint256,address)[],int256[2])");
    EXPECT_EQ(abi->functions.at("f")[0].selector, function_selector("f((uint256,address)[],int256[2])"));
    EXPECT_EQ(abi->functions.at("g")[0].signature, "g()");  // an item without a type is a function
    EXPECT_TRUE(abi->events.at("E")[0].anonymous);
    EXPECT_TRUE(abi->has_fallback);

    // Each malformed text is paired with its exact error text, including the line and column where
    // the reader reports one.
    const struct {
        const char* text;
        const char* error;
    } bad[] = {
        {"[", "EOF while parsing a list at line 1 column 1"},
        {"[] x", "trailing characters at line 1 column 4"},
        {R"([{"type": "function"}])", "missing field `name`"},
        {R"([{"type": "method", "name": "m"}])",
         "unknown variant `method`, expected one of `constructor`, `function`, `event`, `error`, `fallback`, "
         "`receive` at line 1 column 18"},
        {R"({"name": "m"})", "invalid type: map, expected a sequence at line 1 column 13"},
    };
    for (const auto& c : bad) {
        auto r = parse_contract_abi(c.text);
        ASSERT_FALSE(r.has_value()) << c.text;
        EXPECT_EQ(r.error().to_string(), c.error) << c.text;
    }
}

// Each fixture call holds either an expected error text, or a function name and its decoded
// members. The counter makes sure at least one call really decoded, rather than every entry being
// an error.
TEST(PoolCallDecoding, AgreesWithTheOracleOnEveryCallKind) {
    std::size_t decoded_calls = 0;
    for (const serde::Value& c : section("calls")) {
        const Bytes data = unhex(test::text_member(c, "calldata"));
        auto r = decode_pool_call(pool_abi(), data);
        const serde::Value& error = test::member(c, "error");
        if (const std::string* e = error.get<std::string>()) {
            ASSERT_FALSE(r.has_value()) << *e;
            EXPECT_EQ(r.error().to_string(), *e);
            continue;
        }
        ASSERT_TRUE(r.has_value()) << r.error().to_string();
        EXPECT_EQ(r->function->name, test::text_member(c, "function"));
        EXPECT_EQ(serde::Value(r->data), test::member(c, "data")) << test::text_member(c, "calldata");
        ++decoded_calls;
    }
    EXPECT_GT(decoded_calls, 0u);
}

// Each word carries junk outside the width of the value it holds. The expected results show that
// narrow types are read only from the low bytes of their word.
TEST(PoolCallDecoding, ReadsOnlyTheBytesThatCarryTheValue) {
    const Word tick_low = test::word_of("fffffffffffffffffffffffffffffffffffffffffffffffffffffffffff2764c");  // -887220
    const Word tick_high = test::word_of("0d89b4");                                                            // 887220
    const Word thousand = test::word_of("03e8");
    // The 0xee filler fills the 12 bytes above the 20 address bytes. It must not reach the
    // recipient, which prints as the address ending in ab.
    const Word dirty_address = test::filled_word(0xee, "00000000000000000000000000000000000000ab");
    const Word minus_one_tick = test::word_of("ffffff");  // 29 zero bytes, then FF FF FF
    const Word big_amount = test::filled_word(0x77, "0102");  // only the last 16 bytes count
    // Read as the int256 amountSpecified, this word is -1. Read as the uint160 sqrtPriceLimitX96,
    // it is 2^160 - 1, the long number in the second swap case.
    const Word all_ff = test::filled_word(0xff);
    const Word zero = Word{};
    // The only nonzero byte is the first, the far end from where a bool's byte sits. The swap case
    // still expects zeroForOne true, just as it does for the word 0x02.
    Word first_byte_only{};
    first_byte_only[0] = 1;

    const struct {
        Bytes data;
        const char* expected;
    } cases[] = {
        {calldata("a34123a7", {tick_low, tick_high, thousand}),
         R"(burn {"amount":"1000","tickLower":"-887220","tickUpper":"887220"})"},
        {calldata("a34123a7", {minus_one_tick, zero, big_amount}),
         R"(burn {"amount":"158798437896437949616241483468158468354","tickLower":"-1","tickUpper":"0"})"},
        {calldata("3c8a7d8d", {dirty_address, minus_one_tick, tick_high, thousand}),
         R"(mint {"amount":"1000","recipient":"0x00000000000000000000000000000000000000ab","tickLower":"-1","tickUpper":"887220"})"},
        {calldata("128acb08", {zero, test::word_of("02"), all_ff, zero}),
         R"(swap {"amountSpecified":"-1","recipient":"0x0000000000000000000000000000000000000000","sqrtPriceLimitX96":"0","zeroForOne":true})"},
        {calldata("128acb08", {zero, first_byte_only, thousand, all_ff}),
         R"(swap {"amountSpecified":"1000","recipient":"0x0000000000000000000000000000000000000000","sqrtPriceLimitX96":"1461501637330902918203684832716283019655932542975","zeroForOne":true})"},
        {calldata("128acb08", {zero, zero, zero, zero}),
         R"(swap {"amountSpecified":"0","recipient":"0x0000000000000000000000000000000000000000","sqrtPriceLimitX96":"0","zeroForOne":false})"},
    };
    for (const auto& c : cases) EXPECT_EQ(decoded(c.data), c.expected);
}

TEST(PoolCallDecoding, LengthsAndSelectors) {
    // A word holding 1, used for every member, so each decoded value prints as 1 (or address
    // 0x…01).
    const Word w = test::word_of("01");
    // Collect takes five words, 4 + 5 * 32 = 164 bytes, so the extra 165th byte lies past every
    // member.
    Bytes collect_165 = calldata("4f1eb3d8", {w, w, w, w, w});
    collect_165.push_back(0x99);  // bytes after the last word are ignored
    // Mint decodes from its first four words alone. The case below expects success with no bytes
    // argument present.
    Bytes mint_cut = calldata("3c8a7d8d", {w, w, w, w});  // no `bytes data` at all
    // Copies the input and truncates it to n bytes. Most cuts stop one byte short of what the
    // function needs: 99 of burn's 100, 131 of mint's 132, 163 of collect's 164. The swap cut to 4
    // keeps only the selector.
    auto cut = [](Bytes b, std::size_t n) {
        b.resize(n);
        return b;
    };
    // The length error names the word count of the matched function, so the selector is resolved
    // before the length is checked. Under 4 bytes fails before any lookup. Flash and
    // collectProtocol are known but unsupported, which gives an error different from an unknown
    // selector. Upper-case selector hex is printed in lower case.
    const struct {
        Bytes data;
        const char* expected;
    } cases[] = {
        {collect_165,
         R"(collect {"amount0Requested":"1","amount1Requested":"1","recipient":"0x0000000000000000000000000000000000000001","tickLower":"1","tickUpper":"1"})"},
        {mint_cut, R"(mint {"amount":"1","recipient":"0x0000000000000000000000000000000000000001","tickLower":"1","tickUpper":"1"})"},
        {cut(calldata("a34123a7", {w, w, w}), 99), "error: assertion failed: data.len() >= 4 + 3 * 32"},
        {cut(mint_cut, 131), "error: assertion failed: data.len() >= 4 + 4 * 32"},
        {cut(calldata("128acb08", {w, w, w, w}), 4), "error: assertion failed: data.len() >= 4 + 4 * 32"},
        {cut(collect_165, 163), "error: assertion failed: data.len() >= 4 + 5 * 32"},
        {unhex("3c8a7d"), "error: assertion failed: data.len() >= 4"},
        {Bytes{}, "error: assertion failed: data.len() >= 4"},
        {calldata("490e6cbc", {w, w, w}), "error: Function flash not supported"},
        {calldata("85b66729", {}), "error: Function collectProtocol not supported"},
        {calldata("00000000", {w, w, w, w}), "error: Cannot match function selector 0x00000000"},
        {calldata("128ACB09", {w, w, w, w}), "error: Cannot match function selector 0x128acb09"},
    };
    for (const auto& c : cases) EXPECT_EQ(decoded(c.data), c.expected) << test::hex(c.data);
}

// Every cut of every oracle call, and every byte of it flipped: a cut fails with its length
// message or decodes exactly like the whole call; a flip inside the words still decodes (no
// word is checked); a flip in the selector matches nothing or another function. Each input is
// copied into a buffer of exactly its size, so a read past the end shows under a memory checker.
TEST(PoolCallDecoding, CutsAndFlipsFailCleanly) {
    for (const serde::Value& c : section("calls")) {
        if (!test::member(c, "error").is_null()) continue;
        const Bytes full = unhex(test::text_member(c, "calldata"));
        const auto whole = decode_pool_call(pool_abi(), full);
        ASSERT_TRUE(whole.has_value());
        // need assumes each decoded member fills exactly one 32-byte word. For example, swap's
        // four members need 4 + 128 = 132 bytes.
        const std::size_t need = 4 + 32 * whole->data.size();
        // Every prefix length from 0 to the whole call is tried. At or above need the result must
        // equal the whole decode. Below it, the error must be one of the length assertions, which
        // all begin with the same text.
        for (std::size_t n = 0; n <= full.size(); ++n) {
            // part is a fresh vector of exactly n bytes, so any read past n falls outside its
            // allocation.
            const Bytes part(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(n));
            auto r = decode_pool_call(pool_abi(), part);
            if (n >= need) {
                ASSERT_TRUE(r.has_value()) << n;
                EXPECT_EQ(r->data, whole->data);
            } else {
                ASSERT_FALSE(r.has_value()) << n;
                EXPECT_EQ(r.error().to_string().rfind("assertion failed: data.len() >= 4", 0), 0u)
                    << r.error().to_string();
            }
        }
        for (std::size_t i = 0; i < full.size(); ++i) {
            Bytes flipped = full;
            // Flips one bit in each byte, cycling from bit 0 to bit 7 by position. Across a call,
            // every bit position is tried.
            flipped[i] ^= static_cast<std::uint8_t>(1u << (i % 8));
            auto r = decode_pool_call(pool_abi(), flipped);
            // Past the selector no word is validated, so the call must still decode to the same
            // function. A flip inside the selector may hit another function, which is accepted.
            // Otherwise it must fail with the no-match error.
            if (i >= 4) {
                ASSERT_TRUE(r.has_value()) << i;
                EXPECT_EQ(r->function, whole->function);
            } else if (!r) {
                EXPECT_EQ(r.error().to_string().rfind("Cannot match function selector 0x", 0), 0u);
            }
        }
    }
}

}  // namespace
}  // namespace orv::ledra
