// The signature of sealed parameters: a 64-bit hash of what a checked expression depends on
// (start date and custom functions). A condition keeps the signature it was checked against;
// using it with parameters of another signature is refused.
#pragma once

#include <cstdint>
#include <string>

#include "serde/describe.hpp"

namespace orv::lang {

struct Signature {
    std::uint64_t value = 0;

    // Upper-case hexadecimal right-aligned in 16 characters, padded with spaces: 0x1F shows as
    // fourteen spaces and "1F". Display and debug alike.
    std::string to_string() const;
    friend bool operator==(const Signature&, const Signature&) = default;
};

}  // namespace orv::lang

namespace orv::serde {

// A record around one unsigned 64-bit number ("tuple struct Signature"); in JSON the bare number.
template <>
struct Serde<lang::Signature> {
    static Status read(Reader& r, lang::Signature& out);
    static Status write(Writer& w, const lang::Signature& v);
};

}  // namespace orv::serde
