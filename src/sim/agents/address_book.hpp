// The address book: agent names to addresses and addresses to wallets. An agent's address is
// derived from its name, the same in every run.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/identifier.hpp"
#include "base/result.hpp"
#include "sim/checksum/eth_addr.hpp"
#include "sim/revertible/revertible.hpp"
#include "sim/wallet/wallet.hpp"

namespace orv::sim {

struct AddressBook {
    std::unordered_map<SimpleIdentifier, EthAddr> agent_addrs;
    std::unordered_map<EthAddr, Wallet> wallets;

    const Wallet* wallet_of(const EthAddr& address) const {
        auto it = wallets.find(address);
        return it == wallets.end() ? nullptr : &it->second;
    }
    std::optional<EthAddr> address_of(const SimpleIdentifier& agent) const {
        auto it = agent_addrs.find(agent);
        return it == agent_addrs.end() ? std::nullopt : std::optional<EthAddr>(it->second);
    }

    friend bool operator==(const AddressBook&, const AddressBook&) = default;
};

namespace address_book_change {
using AddressBookReplaced = Replaced<AddressBook>;
using AgentAddrsChanged = FieldChanged<&AddressBook::agent_addrs>;
using AgentAddrsReplaced = FieldReplaced<&AddressBook::agent_addrs>;
using WalletsChanged = FieldChanged<&AddressBook::wallets>;
using WalletsReplaced = FieldReplaced<&AddressBook::wallets>;
}  // namespace address_book_change

using AddressBookChange =
    RecordChange<AddressBook, address_book_change::AgentAddrsChanged, address_book_change::AgentAddrsReplaced,
                 address_book_change::WalletsChanged, address_book_change::WalletsReplaced>;

template <>
struct RevertTraits<AddressBook> : RecordRevertTraits<AddressBook, AddressBookChange> {};

using AddressBookMut = RevertibleMut<AddressBook>;

// Two agent names that derive the same address (their first 32 bytes agree): the second cannot
// get a wallet of its own there.
struct AddressBookError {
    SimpleIdentifier agent;
    SimpleIdentifier holder;  // the agent already registered at the address
    EthAddr address;

    std::string to_string() const;
};

// Registers the agent's wallet at the agent's address and returns the address. Registering the
// same name again keeps its address and replaces its wallet.
Result<EthAddr, AddressBookError> address_book_register(AddressBook& book, const SimpleIdentifier& name,
                                                        Wallet wallet);

// Deterministic address of a name: xoshiro256++ seeded with the first 32 bytes of the text.
EthAddr address_from_name(std::string_view text);

}  // namespace orv::sim
