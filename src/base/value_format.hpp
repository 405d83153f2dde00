// fmt formatters of the value types: the display text, with width, precision and alignment
// applied as for plain text. Kept apart so the value headers stay light.
#pragma once

#include <string_view>

#include <fmt/format.h>

#include "base/arc_str.hpp"
#include "base/decimal.hpp"
#include "base/eth_address.hpp"
#include "base/identifier.hpp"

// Each specialization inherits the string_view formatter, so its parse handles width, precision
// and alignment. format only turns the value into text and passes that on.
template <>
struct fmt::formatter<orv::ArcStr> : fmt::formatter<std::string_view> {
    template <class Ctx>
    auto format(const orv::ArcStr& s, Ctx& ctx) const {
        return fmt::formatter<std::string_view>::format(s.str(), ctx);
    }
};

template <>
struct fmt::formatter<orv::TokenSymbol> : fmt::formatter<std::string_view> {
    template <class Ctx>
    auto format(const orv::TokenSymbol& s, Ctx& ctx) const {
        // Precision cuts the symbol text short, as it would any string.
        return fmt::formatter<std::string_view>::format(s.as_str(), ctx);
    }
};

template <>
struct fmt::formatter<orv::TokenSymbolPair> : fmt::formatter<std::string_view> {
    template <class Ctx>
    auto format(const orv::TokenSymbolPair& p, Ctx& ctx) const {
        // to_string builds a temporary string; the view passed on is used only during this call.
        return fmt::formatter<std::string_view>::format(p.to_string(), ctx);
    }
};

template <>
struct fmt::formatter<orv::EthAddress> : fmt::formatter<std::string_view> {
    template <class Ctx>
    auto format(const orv::EthAddress& a, Ctx& ctx) const {
        // The address is written exactly as as_str returns it, with no prefix or case change here.
        return fmt::formatter<std::string_view>::format(a.as_str(), ctx);
    }
};

template <>
struct fmt::formatter<orv::Decimal> : fmt::formatter<std::string_view> {
    template <class Ctx>
    auto format(const orv::Decimal& d, Ctx& ctx) const {
        // Decimal also goes through to_string, so padding applies to the whole rendered number;
        // {:>8}, for example, right-aligns its digits in eight columns.
        return fmt::formatter<std::string_view>::format(d.to_string(), ctx);
    }
};

template <>
struct fmt::formatter<orv::SimpleIdentifier> : fmt::formatter<std::string_view> {
    template <class Ctx>
    auto format(const orv::SimpleIdentifier& s, Ctx& ctx) const {
        return fmt::formatter<std::string_view>::format(s.as_str(), ctx);
    }
};

template <>
struct fmt::formatter<orv::IdentifierOrAddr> : fmt::formatter<std::string_view> {
    template <class Ctx>
    auto format(const orv::IdentifierOrAddr& v, Ctx& ctx) const {
        return fmt::formatter<std::string_view>::format(v.as_str(), ctx);
    }
};
