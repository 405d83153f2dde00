/*
 * Gives the address book its stored form through one field description shared by reading and
 * writing, with JSON helpers built on it.
 */
#include "sim/agents/address_book_serde.hpp"

#include "serde/base_types.hpp"
#include "serde/codec.hpp"

namespace orv::serde {

namespace {

const StructDesc& address_book_desc() {
    using sim::AddressBook;
    // Built once on first use; fields are written in the order listed.
    static const StructDesc d{"AddressBook",
                              {
                                  field<&AddressBook::agent_addrs>("agent_addrs"),
                                  field<&AddressBook::wallets>("wallets"),
                              }};
    return d;
}

}  // namespace

Status Serde<sim::AddressBook>::read(Reader& r, sim::AddressBook& out) {
    return read_struct(r, address_book_desc(), &out);
}

Status Serde<sim::AddressBook>::write(Writer& w, const sim::AddressBook& v) {
    return write_struct(w, address_book_desc(), &v);
}

}  // namespace orv::serde

namespace orv::sim {

serde::Res<std::string> address_book_to_json(const AddressBook& book) { return serde::to_json(book); }

// Parses through Serde<AddressBook>::read, so the identifier and address checks apply.
serde::Res<AddressBook> address_book_from_json(std::string_view text) { return serde::from_json<AddressBook>(text); }

}  // namespace orv::sim
