// The integer kit against Python's unbounded integers: tests/fixtures/uint/cases.json, written
// by scripts/gen_uint_cases.py, holds random and edge operands per type and operation.
#include <gtest/gtest.h>

#include <bit>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <tuple>

#include "base/uint/uint.hpp"

namespace orv {
namespace {

using json = nlohmann::json;
using Types = std::tuple<U8, U16, U24, U32, U64, U128, U160, U256, U512, I24, I56, I128, I256>;
constexpr const char* TYPE_NAMES[] = {"U8",   "U16",  "U24",  "U32", "U64",  "U128", "U160",
                                      "U256", "U512", "I24",  "I56", "I128", "I256"};

// Calls f(T{}) for the type named `name`; false when no type has that name.
template <class F, size_t I = 0>
bool with_type(const std::string& name, F&& f) {
    // Past the last index no name matched. The caller's result then keeps its "no such type"
    // default, which never equals a fixture result.
    if constexpr (I == std::tuple_size_v<Types>) {
        return false;
    } else {
        if (name == TYPE_NAMES[I]) {
            // The value-initialised argument serves only to carry the type; callers recover it
            // with decltype.
            f(std::tuple_element_t<I, Types>{});
            return true;
        }
        // The recursion is unrolled at compile time, with one name comparison per type in the
        // tuple.
        return with_type<F, I + 1>(name, std::forward<F>(f));
    }
}

template <class T>
T val(const json& c, const char* key) {
    // An operand the type cannot parse throws rather than yielding a comparable string. gtest
    // reports the exception as a failure of the whole test.
    auto v = T::parse(c.at(key).get<std::string>());
    if (!v) throw std::runtime_error(std::string("bad operand ") + c.dump());
    return *v;
}

template <class T>
std::string opt(const std::optional<T>& v) {
    // An empty optional becomes "null", the same text the fixture's JSON null result is turned
    // into when the test compares them.
    return v ? v->to_string() : "null";
}

// Two lowercase digits per byte, high nibble first, so {0x0a, 0xff} gives "0aff".
std::string hex_bytes(std::span<const uint8_t> b) {
    static constexpr char D[] = "0123456789abcdef";
    std::string s;
    for (uint8_t x : b) {
        s += D[x >> 4];
        s += D[x & 15];
    }
    return s;
}

// Reads the hex text two digits at a time; a lone final digit is skipped by the `i + 1 < h.size()`
// bound.
std::vector<uint8_t> from_hex(const std::string& h) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < h.size(); i += 2) out.push_back(uint8_t(std::stoul(h.substr(i, 2), nullptr, 16)));
    return out;
}

// The order of the checks matters. The parsing ops read "a" as raw input. Only then is "a" parsed,
// and only binary ops go on to read "b", because `c.at("b")` throws when a unary case has no "b"
// key.
template <class T>
std::string run(const json& c) {
    const std::string op = c.at("op");
    if (op == "parse") return opt(T::parse(c.at("a").get<std::string>()));
    if (op == "from_be_bytes") {
        const auto bytes = from_hex(c.at("a"));
        return opt(T::from_be_bytes(bytes));
    }
    if (op == "from_f64") {
        // "a" is the decimal text of the double's bit pattern, so every double, including NaN,
        // infinities and -0.0, reaches the type unchanged.
        const double x = std::bit_cast<double>(uint64_t(std::stoull(c.at("a").get<std::string>())));
        return opt(T::from_f64(x));
    }
    const T a = val<T>(c, "a");
    if (op == "neg") return (-a).to_string();
    if (op == "checked_neg") return opt(a.checked_neg());
    if (op == "not") return (~a).to_string();
    if (op == "shl") return (a << c.at("n").get<unsigned>()).to_string();
    if (op == "shr") return (a >> c.at("n").get<unsigned>()).to_string();
    if (op == "to_string") return a.to_string();
    if (op == "to_hex") return a.to_hex();
    if (op == "bit_len") return std::to_string(a.bit_len());
    if (op == "trailing_zeros") return std::to_string(a.trailing_zeros());
    if (op == "to_be_bytes") return hex_bytes(a.to_be_bytes());
    // The double is compared through its bit pattern, so the test demands exact rounding.
    if (op == "to_f64") return std::to_string(std::bit_cast<uint64_t>(a.to_f64()));
    if (op == "wrapping_cast" || op == "checked_cast") {
        std::string out = "no such type";
        // "to" names the target type. An unknown name leaves `out` as "no such type".
        with_type(c.at("to"), [&](auto target) {
            using To = decltype(target);
            out = op == "wrapping_cast" ? wrapping_cast<To>(a).to_string() : opt(checked_cast<To>(a));
        });
        return out;
    }
    const T b = val<T>(c, "b");
    if (op == "add") return (a + b).to_string();
    if (op == "sub") return (a - b).to_string();
    if (op == "mul") return (a * b).to_string();
    if (op == "div") return (a / b).to_string();
    if (op == "rem") return (a % b).to_string();
    if (op == "and") return (a & b).to_string();
    if (op == "or") return (a | b).to_string();
    if (op == "xor") return (a ^ b).to_string();
    if (op == "cmp") {
        const auto o = a <=> b;
        // The ordering is reduced to -1, 0 or 1, the form the fixture uses.
        return std::to_string(o < 0 ? -1 : (o > 0 ? 1 : 0));
    }
    if (op == "checked_add") return opt(a.checked_add(b));
    if (op == "checked_sub") return opt(a.checked_sub(b));
    if (op == "checked_mul") return opt(a.checked_mul(b));
    if (op == "checked_div") return opt(a.checked_div(b));
    if (op == "widening_mul") {
        // widening_mul is instantiated only for unsigned types of at most 256 bits. For other
        // types the branch is empty and control falls through to "unknown op".
        if constexpr (!T::SIGNED && T::BITS <= 256) return widening_mul(a, b).to_string();
    }
    return "unknown op " + op;
}

TEST(UintCases, AgreeWithPythonIntegers) {
    std::ifstream in(std::string(ORV_FIXTURES_DIR) + "/uint/cases.json");
    ASSERT_TRUE(in) << "missing fixture uint/cases.json";
    const json doc = json::parse(in);
    const auto& cases = doc.at("cases");
    ASSERT_FALSE(cases.empty());
    // The failure count is kept per "type op", so a broken operation shows up as one summary line.
    std::map<std::string, int> failures_by_op;
    int failures = 0;
    for (size_t i = 0; i < cases.size(); ++i) {
        const json& c = cases[i];
        std::string got = "no such type";
        with_type(c.at("t"), [&](auto t) { got = run<decltype(t)>(c); });
        const std::string want = c.at("r").is_null() ? "null" : c.at("r").get<std::string>();
        if (got != want) {
            ++failures_by_op[c.at("t").get<std::string>() + " " + c.at("op").get<std::string>()];
            // Only the first 15 mismatches are printed in full, to keep output bounded; the
            // per-operation totals follow.
            if (++failures <= 15)
                ADD_FAILURE() << "case " << i << ": " << c.dump() << "\n  actual: " << got;
        }
    }
    for (const auto& [k, n] : failures_by_op) ADD_FAILURE() << k << ": " << n << " failures";
    EXPECT_EQ(failures, 0);
}

}  // namespace
}  // namespace orv
