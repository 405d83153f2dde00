#include "config/spot.hpp"

namespace orv::config {
namespace {

using serde::Presence;
using serde::UnknownKeys;

Status read_decimals(Reader& r, std::vector<Decimal>& out) {
    return serde::read_seq_elements(r, [&](Reader& e) { return read_decimal_value(e, out.emplace_back()); });
}
Status write_decimals(Writer& w, const std::vector<Decimal>& v) {
    ORV_TRY_VOID(w.begin_seq(v.size()));
    for (const Decimal& d : v) ORV_TRY_VOID(write_decimal_value(w, d));
    return w.end_seq();
}
Status read_matrix(Reader& r, std::vector<std::vector<Decimal>>& out) {
    return serde::read_seq_elements(r, [&](Reader& e) { return read_decimals(e, out.emplace_back()); });
}
Status write_matrix(Writer& w, const std::vector<std::vector<Decimal>>& v) {
    ORV_TRY_VOID(w.begin_seq(v.size()));
    for (const auto& row : v) ORV_TRY_VOID(write_decimals(w, row));
    return w.end_seq();
}
Status read_timestamps(Reader& r, std::vector<Timestamp>& out) {
    return serde::read_seq_elements(r, [&](Reader& e) { return read_timestamp(e, out.emplace_back()); });
}
Status write_timestamps(Writer& w, const std::vector<Timestamp>& v) {
    ORV_TRY_VOID(w.begin_seq(v.size()));
    for (const Timestamp& t : v) ORV_TRY_VOID(write_timestamp(w, t));
    return w.end_seq();
}

void check_non_negative(const Decimal& v, const ValidationPath& path, ValidationReport& report) {
    check_amount_range(v, 0.0, std::nullopt, path, report);
}

}  // namespace

const serde::StructDesc& SpotMeanProps::serde_desc() {
    using T = SpotMeanProps;
    static const serde::StructDesc d{"SpotMeanProps",
                                     {
                                         serde::field_with<&T::s0, read_decimal_value, write_decimal_value>("s0"),
                                         serde::field_with<&T::mean, read_decimal_value, write_decimal_value>("mean"),
                                         serde::field_with<&T::vol, read_decimal_value, write_decimal_value>("vol"),
                                     },
                                     UnknownKeys::Refuse};
    return d;
}

const serde::StructDesc& SpotMuProps::serde_desc() {
    using T = SpotMuProps;
    static const serde::StructDesc d{"SpotMuProps",
                                     {
                                         serde::field_with<&T::s0, read_decimal_value, write_decimal_value>("s0"),
                                         serde::field_with<&T::mu, read_decimal_value, write_decimal_value>("mu"),
                                         serde::field_with<&T::vol, read_decimal_value, write_decimal_value>("vol"),
                                     },
                                     UnknownKeys::Refuse};
    return d;
}

const serde::StructDesc& Calibrated::serde_desc() {
    static const serde::StructDesc d{"Calibrated", {serde::field<&Calibrated::calibrate>("calibrate")},
                                     UnknownKeys::Refuse};
    return d;
}

const serde::StructDesc& CustomSpot::serde_desc() {
    using T = CustomSpot;
    static const serde::StructDesc d{"CustomSpot",
                                     {
                                         serde::field_with<&T::timestamps, read_timestamps, write_timestamps>("timestamps"),
                                         serde::field_with<&T::path, read_decimals, write_decimals>("path"),
                                     },
                                     UnknownKeys::Refuse};
    return d;
}

const serde::StructDesc& HistoricalSpot::serde_desc() {
    using T = HistoricalSpot;
    static const serde::StructDesc d{
        "HistoricalSpot",
        {serde::field_with<&T::process_start_timestamp, read_opt_timestamp, write_opt_timestamp>(
            "process_start_timestamp", Presence::Optional)},
        UnknownKeys::Refuse};
    return d;
}

#define ORV_SPOT_ENTRY_DESC(Type, Key, Member, ...)                                                      \
    const serde::StructDesc& Type::serde_desc() {                                                        \
        static const serde::StructDesc d{                                                                \
            #Type,                                                                                       \
            {serde::field_with<&Type::name, read_token_symbol_pair, write_token_symbol_pair>("name"),    \
             serde::field<&Type::Member>(Key __VA_ARGS__)}};                                             \
        return d;                                                                                        \
    }
ORV_SPOT_ENTRY_DESC(WgnSpot, "wgn", wgn)
ORV_SPOT_ENTRY_DESC(GbmSpot, "gbm", gbm)
ORV_SPOT_ENTRY_DESC(OuSpot, "ou", ou)
ORV_SPOT_ENTRY_DESC(CustomSpotEntry, "custom", custom)
ORV_SPOT_ENTRY_DESC(HistoricalSpotEntry, "historical", historical, , Presence::Optional)
#undef ORV_SPOT_ENTRY_DESC

const serde::StructDesc& SpotList::serde_desc() {
    using T = SpotList;
    static const serde::StructDesc d{
        "SpotList",
        {
            serde::field<&T::spot_list>("spot_list"),
            serde::field_with<&T::correlation, read_matrix, write_matrix>("correlation", Presence::Defaulted),
        }};
    return d;
}

void SpotMeanProps::validate(const ValidationPath& path, ValidationReport& report) const {
    check_non_negative(s0, path.key("s0"), report);
    check_non_negative(vol, path.key("vol"), report);
}

void SpotMuProps::validate(const ValidationPath& path, ValidationReport& report) const {
    check_non_negative(s0, path.key("s0"), report);
    check_non_negative(vol, path.key("vol"), report);
}

void CustomSpot::validate(const ValidationPath& at, ValidationReport& report) const {
    // The price path is read position by position with the timestamps and interpolated between
    // them, so the two lists must pair up and the instants must not go back in time.
    if (path.size() != timestamps.size()) {
        report.add(at.key("path"), "Timestamps length (" + std::to_string(timestamps.size()) + ") and path length (" +
                                       std::to_string(path.size()) + ") do not match");
    }
    const ValidationPath ts = at.key("timestamps");
    for (std::size_t i = 1; i < timestamps.size(); ++i) {
        if (timestamps[i].secs < timestamps[i - 1].secs)
            report.add(ts.index(i), "lower than " + std::to_string(timestamps[i - 1].secs));
    }
}

const TokenSymbolPair& spot_name(const Spot& s) {
    return std::visit([](const auto& e) -> const TokenSymbolPair& { return e.name; }, s);
}

void validate_spot(const Spot& s, const ValidationPath& path, ValidationReport& report) {
    // Members in the order of their names.
    switch (s.index()) {
        case 0: {
            const WgnSpot& e = std::get<0>(s);
            e.name.validate(path.key("name"), report);
            if (const auto* props = std::get_if<SpotMeanProps>(&e.wgn)) props->validate(path.key("wgn").index(0), report);
            break;
        }
        case 1: {
            const GbmSpot& e = std::get<1>(s);
            e.gbm.validate(path.key("gbm"), report);
            e.name.validate(path.key("name"), report);
            break;
        }
        case 2: {
            const OuSpot& e = std::get<2>(s);
            e.name.validate(path.key("name"), report);
            e.ou.validate(path.key("ou"), report);
            break;
        }
        case 3: {
            const CustomSpotEntry& e = std::get<3>(s);
            e.custom.validate(path.key("custom"), report);
            e.name.validate(path.key("name"), report);
            break;
        }
        case 4: std::get<4>(s).name.validate(path.key("name"), report); break;
    }
}

void SpotList::validate(const ValidationPath& path, ValidationReport& report) const {
    const ValidationPath list = path.key("spot_list");
    for (std::size_t i = 0; i < spot_list.size(); ++i) validate_spot(spot_list[i], list.index(i), report);
}

}  // namespace orv::config

namespace orv::serde {

using namespace config;

const EnumDesc& EnumOf<WhiteGaussianNoise>::desc() {
    using V = WhiteGaussianNoise;
    static const EnumDesc d{"WhiteGaussianNoise",
                            &variant_index<V>,
                            {struct_<V, 0>("Calibrated"), newtype<V, 1>("Props")},
                            Tagging::Untagged};
    return d;
}

const EnumDesc& EnumOf<Spot>::desc() {
    static const EnumDesc d{"Spot",
                            &variant_index<Spot>,
                            {struct_<Spot, 0>("Wgn"), struct_<Spot, 1>("Gbm"), struct_<Spot, 2>("Ou"),
                             struct_<Spot, 3>("Custom"), struct_<Spot, 4>("Historical")},
                            Tagging::Untagged};
    return d;
}

}  // namespace orv::serde
