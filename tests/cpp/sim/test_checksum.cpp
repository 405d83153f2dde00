#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "sim/checksum/eth_addr.hpp"

namespace orv::sim {
namespace {

TEST(Checksum, Eip55Vectors) {
    // The published EIP-55 examples, all-caps, all-lower and mixed.
    const char* vectors[] = {
        "0x52908400098527886E0F7030069857D2E4169EE7", "0x8617E340B3D01FA5F11F306F4090FD50E238070D",
        "0xde709f2102306220921060314715629080e2fb77", "0x27b1fdb04752bbc536007a920d24acb045561c26",
        "0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed", "0xfB6916095ca1df60bB79Ce92cE3Ea74c37c5d359",
        "0xdbF03B407c01E7cD3CBea99509d93f8DDDC8C6FB", "0xD1220A0cf47c7B9Be7A2E6BA89F429762e7b9aDb",
    };
    for (const char* v : vectors) {
        SCOPED_TRACE(v);
        std::string lower = v;
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        auto addr = EthAddr::parse(lower);
        ASSERT_TRUE(addr);
        EXPECT_EQ(addr->to_checksum(), v);
        EXPECT_EQ(addr->to_lower_hex(), lower);
        EXPECT_EQ(addr->to_string(), v);
        EXPECT_EQ(*EthAddr::parse(v), *addr);  // the checksummed text reads back to the same bytes
    }
}

TEST(Checksum, AllAbAddressRoundTrip) {
    EthAddr::Bytes b;
    b.fill(0xab);
    const EthAddr a(b);
    const std::string text = a.to_checksum();
    ASSERT_EQ(text.size(), 42u);
    EXPECT_NE(text, a.to_lower_hex());  // some letters are upper case
    EXPECT_EQ(EthAddr::parse(text)->bytes(), b);
    EXPECT_EQ(a.debug(), "EthAddr(0xabababababababababababababababababababab)");
}

TEST(Checksum, KeccakIsNotSha3) {
    // Keccak-256 of the empty input (SHA3-256 would give a7ffc6f8...).
    const auto d = keccak256("");
    EXPECT_EQ(d[0], 0xc5);
    EXPECT_EQ(d[1], 0xd2);
    EXPECT_EQ(d[31], 0x70);
}

TEST(Checksum, ParseRefusesMalformedText) {
    for (const char* bad : {"", "0x", "0X52908400098527886E0F7030069857D2E4169EE7",
                            "0x52908400098527886E0F7030069857D2E4169EE", "0x52908400098527886E0F7030069857D2E4169EE7a",
                            "0x52908400098527886E0F7030069857D2E4169EEg", "x52908400098527886E0F7030069857D2E4169EE7"}) {
        auto r = EthAddr::parse(bad);
        ASSERT_FALSE(r) << bad;
        EXPECT_EQ(r.error(), "field `0` parse failed.");
    }
    // The prefix is optional; no checksum is checked.
    EXPECT_EQ(*EthAddr::parse("52908400098527886e0f7030069857d2e4169ee7"),
              *EthAddr::parse("0x52908400098527886E0F7030069857D2E4169EE7"));
}

// Addresses order as their bytes do, whichever byte first differs (each of the three words the
// comparison reads, their edges included).
TEST(Checksum, AddressesOrderByTheirBytes) {
    std::vector<EthAddr> addresses;
    for (std::size_t at : {0u, 6u, 7u, 8u, 13u, 15u, 16u, 19u}) {
        for (std::uint8_t v : {0x00, 0x01, 0x7f, 0x80, 0xff}) {
            EthAddr::Bytes b{};
            b.fill(0x80);
            b[at] = v;
            addresses.emplace_back(b);
        }
    }
    for (const EthAddr& a : addresses) {
        for (const EthAddr& b : addresses) {
            const int bytes = std::memcmp(a.bytes().data(), b.bytes().data(), 20);
            const auto order = a <=> b;
            EXPECT_EQ(order < 0, bytes < 0) << a.debug() << " " << b.debug();
            EXPECT_EQ(order == 0, bytes == 0) << a.debug() << " " << b.debug();
            EXPECT_EQ(order == 0, a == b);
        }
    }
}

}  // namespace
}  // namespace orv::sim
