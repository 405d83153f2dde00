#include "sim/agents/address_book.hpp"

#include <cstring>

#include "log/log.hpp"

namespace orv::sim {

namespace {

std::uint64_t rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }

std::uint64_t splitmix64_next(std::uint64_t& state) {
    std::uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

}  // namespace

EthAddr address_from_name(std::string_view text) {
    std::uint8_t seed[32] = {};
    std::memcpy(seed, text.data(), text.size() < 32 ? text.size() : 32);
    std::uint64_t s[4];
    bool all_zero = true;
    for (int w = 0; w < 4; ++w) {
        std::uint64_t v = 0;
        for (int b = 7; b >= 0; --b) v = (v << 8) | seed[w * 8 + b];  // little-endian words
        s[w] = v;
        if (v != 0) all_zero = false;
    }
    if (all_zero) {
        // An all-zero state would only ever draw zeros.
        std::uint64_t sm = 0;
        for (auto& w : s) w = splitmix64_next(sm);
    }
    EthAddr::Bytes bytes{};
    for (std::size_t i = 0; i < 20; ++i) {
        const std::uint64_t out = rotl(s[0] + s[3], 23) + s[0];
        const std::uint64_t t = s[1] << 17;
        s[2] ^= s[0];
        s[3] ^= s[1];
        s[1] ^= s[2];
        s[0] ^= s[3];
        s[2] ^= t;
        s[3] = rotl(s[3], 45);
        bytes[i] = static_cast<std::uint8_t>((out >> 32) & 0xff);
    }
    return EthAddr(bytes);
}

std::string AddressBookError::to_string() const {
    return "Agent " + agent.to_string() + " derives the address " + address.to_checksum() +
           " already used by agent " + holder.to_string();
}

Result<EthAddr, AddressBookError> address_book_register(AddressBook& book, const SimpleIdentifier& name,
                                                        Wallet wallet) {
    EthAddr address;
    if (auto it = book.agent_addrs.find(name); it != book.agent_addrs.end()) {
        address = it->second;
    } else {
        address = address_from_name(name.as_str());
        // Another agent at the derived address would silently lose its wallet.
        for (const auto& [other, addr] : book.agent_addrs) {
            if (addr == address) return AddressBookError{name, other, address};
        }
        book.agent_addrs.emplace(name, address);
    }
    book.wallets.insert_or_assign(address, std::move(wallet));
    ORV_EVENT(log::Level::info, "simulator::address_book",
              "create wallet: agent:" + name.to_string() + " address:" + address.to_checksum());
    return address;
}

}  // namespace orv::sim
