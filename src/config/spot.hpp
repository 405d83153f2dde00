// The `spot` section: per token pair, the price process that produces its spot values, and a
// correlation matrix; with the section's rule check.
#pragma once

#include <optional>
#include <variant>
#include <vector>

#include "config/primitives.hpp"
#include "serde/content.hpp"

namespace orv::config {

struct SpotMeanProps {
    Decimal s0;
    Decimal mean;
    Decimal vol;
    static const serde::StructDesc& serde_desc();
    // s0 and vol not below 0 (NaN passes).
    void validate(const ValidationPath& path, ValidationReport& report) const;
    friend bool operator==(const SpotMeanProps&, const SpotMeanProps&) = default;
};

struct SpotMuProps {
    Decimal s0;
    Decimal mu;
    Decimal vol;
    static const serde::StructDesc& serde_desc();
    void validate(const ValidationPath& path, ValidationReport& report) const;
    friend bool operator==(const SpotMuProps&, const SpotMuProps&) = default;
};

struct Calibrated {
    bool calibrate = false;
    static const serde::StructDesc& serde_desc();
    friend bool operator==(const Calibrated&, const Calibrated&) = default;
};

// Untagged, in order: Calibrated, Props.
using WhiteGaussianNoise = std::variant<Calibrated, SpotMeanProps>;

struct CustomSpot {
    std::vector<Timestamp> timestamps;
    std::vector<Decimal> path;
    static const serde::StructDesc& serde_desc();
    // As many values as timestamps, and timestamps in ascending order (ties allowed).
    void validate(const ValidationPath& at, ValidationReport& report) const;
    friend bool operator==(const CustomSpot&, const CustomSpot&) = default;
};

struct HistoricalSpot {
    std::optional<Timestamp> process_start_timestamp;
    static const serde::StructDesc& serde_desc();
    friend bool operator==(const HistoricalSpot&, const HistoricalSpot&) = default;
};

struct WgnSpot {
    TokenSymbolPair name = unset_token_pair();
    WhiteGaussianNoise wgn;
    serde::SkippedKeys skipped{};  // keys of the entry that this kind does not read
    static const serde::StructDesc& serde_desc();
    friend bool operator==(const WgnSpot&, const WgnSpot&) = default;
};
struct GbmSpot {
    TokenSymbolPair name = unset_token_pair();
    SpotMuProps gbm;
    serde::SkippedKeys skipped{};  // keys of the entry that this kind does not read
    static const serde::StructDesc& serde_desc();
    friend bool operator==(const GbmSpot&, const GbmSpot&) = default;
};
struct OuSpot {
    TokenSymbolPair name = unset_token_pair();
    SpotMeanProps ou;
    serde::SkippedKeys skipped{};  // keys of the entry that this kind does not read
    static const serde::StructDesc& serde_desc();
    friend bool operator==(const OuSpot&, const OuSpot&) = default;
};
struct CustomSpotEntry {
    TokenSymbolPair name = unset_token_pair();
    CustomSpot custom;
    serde::SkippedKeys skipped{};  // keys of the entry that this kind does not read
    static const serde::StructDesc& serde_desc();
    friend bool operator==(const CustomSpotEntry&, const CustomSpotEntry&) = default;
};
struct HistoricalSpotEntry {
    TokenSymbolPair name = unset_token_pair();
    std::optional<HistoricalSpot> historical;  // absent is not the same as an empty record
    serde::SkippedKeys skipped{};  // keys of the entry that this kind does not read
    static const serde::StructDesc& serde_desc();
    friend bool operator==(const HistoricalSpotEntry&, const HistoricalSpotEntry&) = default;
};

// Untagged, tried in this order: Wgn, Gbm, Ou, Custom, Historical.
using Spot = std::variant<WgnSpot, GbmSpot, OuSpot, CustomSpotEntry, HistoricalSpotEntry>;

// One entry of `spot_list`: the kinds are tried in order (wgn, gbm, ou, custom, historical); see
// spot.cpp for the case where a kind's own error is reported. An entry without a kind's key is
// historical only when it holds `name` alone: any other key is refused, naming the entry and
// the keys the reader knows, rather than a misspelt kind quietly replaying market data.
Status read_spot(Reader& r, Spot& out);
void validate_spot(const Spot& s, const ValidationPath& path, ValidationReport& report);
// The keys the entry's kind read past.
const serde::SkippedKeys& spot_skipped_keys(const Spot& s);
// The keys an entry of the kind of `s` reads: `name` and the kind's own.
std::vector<std::string> spot_known_keys(const Spot& s);

struct SpotList {
    std::vector<Spot> spot_list;
    std::vector<std::vector<Decimal>> correlation;
    serde::SkippedKeys skipped{};

    static const serde::StructDesc& serde_desc();
    // Entries in list order under "spot_list"; the caller adds "spot".
    void validate(const ValidationPath& path, ValidationReport& report) const;
    friend bool operator==(const SpotList&, const SpotList&) = default;
};

}  // namespace orv::config

namespace orv::serde {

template <>
struct EnumOf<config::WhiteGaussianNoise> {
    static const EnumDesc& desc();
};
// Untagged: the value is buffered and the alternatives are tried on it in order.
template <>
struct Serde<config::WhiteGaussianNoise> {
    static Status read(Reader& r, config::WhiteGaussianNoise& out) { return read_buffered_enum(r, EnumOf<config::WhiteGaussianNoise>::desc(), &out); }
    static Status write(Writer& w, const config::WhiteGaussianNoise& v) { return write_enum(w, EnumOf<config::WhiteGaussianNoise>::desc(), &v); }
};
template <>
struct EnumOf<config::Spot> {
    static const EnumDesc& desc();
};
// Untagged: the value is buffered and the kinds are tried on it in order.
template <>
struct Serde<config::Spot> {
    static Status read(Reader& r, config::Spot& out) { return config::read_spot(r, out); }
    static Status write(Writer& w, const config::Spot& v) { return write_enum(w, EnumOf<config::Spot>::desc(), &v); }
};

}  // namespace orv::serde
