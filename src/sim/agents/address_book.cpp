/*
 * Derives each agent's address from its name and registers its wallet there, refusing a new name
 * whose derived address another agent already holds.
 */
#include "sim/agents/address_book.hpp"

#include <cstring>

#include "base/random/xoshiro.hpp"
#include "log/log.hpp"

namespace orv::sim {

EthAddr address_from_name(std::string_view text) {
    std::uint8_t seed[32] = {};
    // Only the first 32 bytes seed the generator; shorter names leave the rest zero, so names that
    // agree in those bytes get one address.
    std::memcpy(seed, text.data(), text.size() < 32 ? text.size() : 32);
    auto rng = Xoshiro256PlusPlus::from_seed(seed);
    EthAddr::Bytes bytes{};
    // Each address byte is bits 32 to 39 of one draw.
    for (auto& byte : bytes) byte = static_cast<std::uint8_t>((rng.next_u64() >> 32) & 0xff);
    return EthAddr(bytes);
}

std::string AddressBookError::to_string() const {
    return "Agent " + agent.to_string() + " derives the address " + address.to_checksum() +
           " already used by agent " + holder.to_string();
}

Result<EthAddr, AddressBookError> address_book_register(AddressBook& book, const SimpleIdentifier& name,
                                                        Wallet wallet) {
    EthAddr address;
    // A known name keeps its stored address and skips the collision check.
    if (auto it = book.agent_addrs.find(name); it != book.agent_addrs.end()) {
        address = it->second;
    } else {
        address = address_from_name(name.as_str());
        // Another agent at the derived address would silently lose its wallet.
        for (const auto& [other, addr] : book.agent_addrs) {
            // Returning here leaves the book unchanged.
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
