#include "base/siphash.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

namespace orv {
namespace {

std::string bytes_of_hex(const std::string& h) {
    std::string out;
    for (std::size_t i = 0; i + 1 < h.size(); i += 2) out += static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16));
    return out;
}

// CPython hashes bytes with SipHash-1-3 under the zero key when PYTHONHASHSEED=0; every tail
// length and multi-word inputs are in the fixture. Feeding the same bytes in pieces of any size
// must give the same result as one write.
TEST(SipHash13, AgreesWithCPythonUnderZeroKey) {
    std::ifstream in(std::string(ORV_FIXTURES_DIR) + "/base/siphash_cases.tsv");
    ASSERT_TRUE(in) << "missing fixture";
    std::string line;
    int checked = 0;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::stringstream ss(line);
        std::string hex;
        std::uint64_t expected = 0;
        ss >> hex >> expected;
        const std::string bytes = bytes_of_hex(hex);
        EXPECT_EQ(siphash13(0, 0, bytes.data(), bytes.size()), expected) << hex;
        for (std::size_t piece : {1u, 3u, 7u, 9u}) {
            SipHasher13 h(0, 0);
            for (std::size_t i = 0; i < bytes.size(); i += piece) h.write(std::string_view(bytes).substr(i, piece));
            EXPECT_EQ(h.finish(), expected) << hex << " in pieces of " << piece;
        }
        ++checked;
    }
    EXPECT_GT(checked, 0);
}

TEST(SipHash13, KeysAndIntegerWritersMatter) {
    const std::string bytes("\x01\x00\x00\x00\x00\x00\x00\x00", 8);
    SipHasher13 a(0, 0);
    a.write_u64(1);
    EXPECT_EQ(a.finish(), siphash13(0, 0, bytes.data(), bytes.size()));
    SipHasher13 b(0, 0);
    b.write_u32(1);
    EXPECT_EQ(b.finish(), siphash13(0, 0, bytes.data(), 4));
    EXPECT_NE(siphash13(1, 0, "x", 1), siphash13(0, 0, "x", 1));
    EXPECT_NE(siphash13(0, 1, "x", 1), siphash13(0, 0, "x", 1));
}

}  // namespace
}  // namespace orv
