// Stored form of the address book: {"agent_addrs": {agent name: address}, "wallets": {address:
// wallet}}. Agent names are checked as identifiers, addresses read from hexadecimal text (with or
// without "0x") or an array of 20 byte values and written as "0x" + 40 lower-case digits; a
// repeated key keeps the last value. Entries are written in the maps' own order.
#pragma once

#include <string>
#include <string_view>

#include "serde/describe.hpp"
#include "sim/agents/address_book.hpp"
#include "sim/wallet/wallet_serde.hpp"

namespace orv::serde {

template <>
struct Serde<sim::AddressBook> {
    static Status read(Reader& r, sim::AddressBook& out);
    static Status write(Writer& w, const sim::AddressBook& v);
};

}  // namespace orv::serde

namespace orv::sim {

serde::Res<std::string> address_book_to_json(const AddressBook& book);
serde::Res<AddressBook> address_book_from_json(std::string_view text);

}  // namespace orv::sim
