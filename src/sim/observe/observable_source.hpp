// Where the simulator gets the values of a protocol name's metrics (the observable mapping of a
// simulation maps each name to a list of these): a transaction generator (by number), a
// protocol, or the base fields. Stored as the enumeration "ObservableSource": {"Generator":N},
// {"Protocol":"name"}, "BaseField".
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "base/eth_address.hpp"
#include "base/ordered_map.hpp"
#include "serde/base_types.hpp"
#include "serde/describe.hpp"

namespace orv::sim {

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

// Written as an object from the name's text to the list of sources, in the order the names were
// first declared.
using ObservableMapping = OrderedMap<IdentifierOrAddr, std::vector<ObservableSource>>;

}  // namespace orv::sim

namespace orv::serde {

template <>
struct Serde<sim::ObservableSource> {
    static Status read(Reader& r, sim::ObservableSource& out);
    static Status write(Writer& w, const sim::ObservableSource& v);
};

// Insertion-ordered maps are written and read as maps, in their order.
template <class K, class V>
struct Serde<OrderedMap<K, V>> : detail::MapSerde<OrderedMap<K, V>> {};

}  // namespace orv::serde
