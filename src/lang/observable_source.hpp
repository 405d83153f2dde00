// Where the simulator gets the values of a protocol name's metrics (the observable mapping of a
// simulation maps each name to a list of these): a transaction generator (by number), a
// protocol, or the base fields. Stored as the enumeration "ObservableSource": {"Generator":N},
// {"Protocol":"name"}, "BaseField".
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "base/eth_address.hpp"
#include "serde/base_types.hpp"

namespace orv::lang {

struct ObservableSource {
    struct Generator {
        std::uint64_t index;
        friend bool operator==(const Generator&, const Generator&) = default;
    };
    struct Protocol {
        IdentifierOrAddr id;
        friend bool operator==(const Protocol&, const Protocol&) = default;
    };
    struct BaseField {
        friend bool operator==(const BaseField&, const BaseField&) = default;
    };
    std::variant<Generator, Protocol, BaseField> v;

    // Generator(3), Protocol(Identifier(..)), BaseField
    std::string debug() const;
    friend bool operator==(const ObservableSource&, const ObservableSource&) = default;
};

// Written as an object from the name's text to the list of sources, in the map's order.
using ObservableMapping = std::unordered_map<IdentifierOrAddr, std::vector<ObservableSource>>;

}  // namespace orv::lang

namespace orv::serde {

template <>
struct Serde<lang::ObservableSource> {
    static Status read(Reader& r, lang::ObservableSource& out);
    static Status write(Writer& w, const lang::ObservableSource& v);
};

}  // namespace orv::serde
