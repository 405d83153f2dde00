/*
 * Reads, writes and checks the spot section of the configuration. Struct descriptions for the
 * property and entry records are built once, on first use. read_spot reads an untagged Spot by
 * capturing the value and trying the kinds in order (wgn, gbm, ou, custom, historical); it keeps
 * the first error of a kind whose key the entry spells, so a broken entry is not taken as
 * historical. validate_spot and SpotList::validate check each entry's name and settings at paths
 * under spot_list. spot_skipped_keys and spot_known_keys return the keys an entry ignored and the
 * keys it accepts.
 */
#include "config/spot.hpp"

#include <array>

#include "serde/base_types.hpp"

namespace orv::config {
namespace {

using serde::Presence;
using serde::UnknownKeys;

Status read_decimals(Reader& r, std::vector<Decimal>& out) {
    // Each sequence element is decoded into a new slot appended to `out`, in document order.
    return serde::read_seq_elements(r, [&](Reader& e) { return read_decimal_value(e, out.emplace_back()); });
}
Status write_decimals(Writer& w, const std::vector<Decimal>& v) {
    ORV_TRY_VOID(w.begin_seq(v.size()));
    for (const Decimal& d : v) ORV_TRY_VOID(write_decimal_value(w, d));
    return w.end_seq();
}
Status read_matrix(Reader& r, std::vector<std::vector<Decimal>>& out) {
    // A matrix is a sequence of rows, each a decimal sequence; rows are not compared, so they may
    // differ in length.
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

}  // namespace

const serde::StructDesc& SpotMeanProps::serde_desc() {
    using T = SpotMeanProps;
    // A function-local static, built on the first call. s0, mean and vol may each be absent and
    // then take defaults; unknown keys are refused.
    static const serde::StructDesc d{"SpotMeanProps",
                                     {
                                         serde::field_with<&T::s0, read_decimal_value, write_decimal_value>("s0", Presence::Defaulted),
                                         serde::field_with<&T::mean, read_decimal_value, write_decimal_value>("mean", Presence::Defaulted),
                                         serde::field_with<&T::vol, read_decimal_value, write_decimal_value>("vol", Presence::Defaulted),
                                     },
                                     UnknownKeys::Refuse};
    return d;
}

const serde::StructDesc& SpotMuProps::serde_desc() {
    using T = SpotMuProps;
    static const serde::StructDesc d{"SpotMuProps",
                                     {
                                         serde::field_with<&T::s0, read_decimal_value, write_decimal_value>("s0", Presence::Defaulted),
                                         serde::field_with<&T::mu, read_decimal_value, write_decimal_value>("mu", Presence::Defaulted),
                                         serde::field_with<&T::vol, read_decimal_value, write_decimal_value>("vol", Presence::Defaulted),
                                     },
                                     UnknownKeys::Refuse};
    return d;
}

const serde::StructDesc& Calibrated::serde_desc() {
    // Exactly one required key, `calibrate`; any other key is refused.
    static const serde::StructDesc d{"Calibrated", {serde::field<&Calibrated::calibrate>("calibrate")},
                                     UnknownKeys::Refuse, false};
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
    // process_start_timestamp may be left out, which leaves the record with no start timestamp
    // set.
    static const serde::StructDesc d{
        "HistoricalSpot",
        {serde::field_with<&T::process_start_timestamp, read_opt_timestamp, write_opt_timestamp>(
            "process_start_timestamp", Presence::Defaulted)},
        UnknownKeys::Refuse};
    return d;
}

// Each entry record is `name` plus its kind key. The variadic tail is pasted after the key, so the
// historical line's empty slot and Presence::Optional give ("historical", Presence::Optional),
// while the other lines get the key alone.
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
    // keep_skipped stores unknown keys in `skipped` instead of refusing them; correlation may be
    // absent.
    static const serde::StructDesc d = serde::keep_skipped<&T::skipped>({
        "SpotList",
        {
            serde::field<&T::spot_list>("spot_list"),
            serde::field_with<&T::correlation, read_matrix, write_matrix>("correlation", Presence::Defaulted),
        }});
    return d;
}

void SpotMeanProps::validate(const ValidationPath& path, ValidationReport& report) const {
    // Only s0 and vol are checked here; mean is not.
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
        // E.g. 3 timestamps and 2 prices give "Timestamps length (3) and path length (2) do not
        // match" at custom.path.
        report.add(at.key("path"), "Timestamps length (" + std::to_string(timestamps.size()) + ") and path length (" +
                                       std::to_string(path.size()) + ") do not match");
    }
    const ValidationPath ts = at.key("timestamps");
    // Each timestamp is compared only with its predecessor, and equal instants pass. E.g. [10, 5,
    // 7]: index 1 gets "lower than 10", and index 2 passes because 7 ≥ 5.
    for (std::size_t i = 1; i < timestamps.size(); ++i) {
        if (timestamps[i].secs < timestamps[i - 1].secs)
            report.add(ts.index(i), "lower than " + std::to_string(timestamps[i - 1].secs));
    }
}

namespace {

using serde::Content;
using CK = Content::Kind;

// The keys that name each kind: lower case, or upper case for the three short ones.
constexpr std::array<std::array<std::string_view, 2>, 5> kKindKeys{{
    {"wgn", "WGN"}, {"gbm", "GBM"}, {"ou", "OU"}, {"custom", ""}, {"historical", ""}}};

// The keys an entry may hold, in the kinds' order, for the refusal of an entry that holds none.
constexpr std::array<std::string_view, 9> kEntryKeys{"name", "wgn", "WGN", "gbm", "GBM", "ou", "OU", "custom", "historical"};

// One kind read from the entry's map: `name` and the kind's key (integer keys 0 and 1 stand for
// them); other keys are left to the other kinds, and the text ones kept as skipped. `named`
// tells whether the entry spells the kind's key as text.
template <std::size_t I>
Status read_spot_kind(const Content& c, serde::Flavor f, Spot& out, bool& named) {
    // A value that is not a map cannot be any kind; it is reported as the wrong type for struct
    // Spot.
    if (c.kind != CK::Map) return serde::invalid_type(serde::found_of(c), "struct Spot", f);
    // emplace<I> replaces whatever an earlier failed attempt left in `out`, so each kind starts
    // from a fresh record.
    auto& entry = out.emplace<I>();
    bool has_name = false, has_kind = false;
    for (std::size_t i = 0; i < c.items.size(); i += 2) {
        const Content& k = c.items[i];
        // 2 marks a key that belongs to neither field of this kind.
        int idx = 2;  // ignored
        if (k.is_text()) {
            if (k.s == "name") idx = 0;
            // Empty slots (custom and historical have no upper-case spelling) never match.
            for (std::string_view key : kKindKeys[I])
                if (!key.empty() && k.s == key) idx = 1;
            // `named` is set as soon as the kind's key is seen, even if its value later fails to
            // read; read_spot relies on this to keep this kind's error.
            if (idx == 1) named = true;
        } else if (k.is_unsigned()) {
            // Integer keys 0 and 1 address name and the kind key by position; larger integers are
            // ignored and not kept as skipped.
            if (k.u < 2) idx = static_cast<int>(k.u);
        } else {
            // A key that is neither text nor an unsigned integer ends this attempt.
            return serde::invalid_type(serde::found_of(k), "field identifier", f);
        }
        serde::ContentReader vr(c.items[i + 1], f);
        // Only unknown text keys are recorded for later reporting; integer keys are not.
        if (idx == 2 && k.is_text()) entry.skipped.add(k.s);
        if (idx == 0) {
            // A second `name`, or a second spelling of the kind key (e.g. both "wgn" and "WGN"),
            // is a duplicate.
            if (has_name) return serde::duplicate_field("name");
            has_name = true;
            ORV_TRY_VOID(read_token_symbol_pair(vr, entry.name));
        } else if (idx == 1) {
            // The duplicate is reported under the lower-case key, whichever spelling repeated.
            if (has_kind) return serde::duplicate_field(kKindKeys[I][0]);
            has_kind = true;
            if constexpr (I == 0) ORV_TRY_VOID(serde::read_value(vr, entry.wgn));
            else if constexpr (I == 1) ORV_TRY_VOID(serde::read_value(vr, entry.gbm));
            else if constexpr (I == 2) ORV_TRY_VOID(serde::read_value(vr, entry.ou));
            else if constexpr (I == 3) ORV_TRY_VOID(serde::read_value(vr, entry.custom));
            else ORV_TRY_VOID(serde::read_value(vr, entry.historical));  // null: no record
        }
    }
    if (!has_name) return serde::missing_field("name");
    // Historical (I == 4) may omit its key entirely; its record then stays unset.
    if (!has_kind && I != 4) return serde::missing_field(kKindKeys[I][0]);
    return {};
}

}  // namespace

Status read_spot(Reader& r, Spot& out) {
    Content c;
    // Capturing lets each kind attempt re-read the same value, while the reader itself is consumed
    // only once.
    ORV_TRY_VOID(serde::capture(r, c));
    const serde::Flavor f = r.flavor();
    // The first error of a kind the entry names by its key. Such an entry was meant to be that
    // kind: when its record does not read, the entry must not fall through to a historical
    // source without a record (which replays market data instead of the process the user
    // configured), so that kind's error is reported instead.
    std::optional<serde::Error> named_error;
    // Returns true on success. On failure it keeps only the first error from a kind whose key was
    // spelled, so {"name": …, "gbm": {"s0": "x"}} reports the GBM error rather than a later one.
    auto attempt = [&](auto read) -> bool {
        bool named = false;
        Status st = read(named);
        if (st) return true;
        if (named && !named_error) named_error = std::move(st).error();
        return false;
    };
    // Order decides: the first kind that reads wins, so an entry holding both wgn and gbm keys
    // becomes WGN if its wgn record reads, with "gbm" kept as skipped.
    if (attempt([&](bool& n) { return read_spot_kind<0>(c, f, out, n); })) return {};
    if (attempt([&](bool& n) { return read_spot_kind<1>(c, f, out, n); })) return {};
    if (attempt([&](bool& n) { return read_spot_kind<2>(c, f, out, n); })) return {};
    if (attempt([&](bool& n) { return read_spot_kind<3>(c, f, out, n); })) return {};
    bool historical_named = false;
    // Historical accepts nearly any map with a name, so it is tried last, as the fallback.
    if (read_spot_kind<4>(c, f, out, historical_named)) {
        // An earlier named kind failed, so this fallback success is turned into that kind's error.
        if (named_error) return std::move(*named_error);
        // Without its key, a historical entry is `name` alone: any other key (a kind misspelt,
        // in a letter case not accepted) would otherwise switch the entry to market data.
        if (!historical_named) {
            for (std::size_t i = 0; i < c.items.size(); i += 2) {
                const Content& k = c.items[i];
                // A keyless historical entry may hold only name and integer keys 0 and 1. E.g.
                // {"name": "ETH/USDC", "Gbm": {…}} fails on `Gbm`, a spelling no kind accepts.
                if (k.is_text() ? k.s == "name" : (k.is_unsigned() && k.u < 2)) continue;
                std::string text = "unknown field `" + (k.is_text() ? k.s : std::to_string(k.u)) + "` in spot entry " +
                                   std::get<HistoricalSpotEntry>(out).name.to_string() + ", expected one of ";
                // The message lists all nine accepted keys in kEntryKeys order.
                for (std::size_t n = 0; n < kEntryKeys.size(); ++n) {
                    if (n > 0) text += ", ";
                    text.append("`").append(kEntryKeys[n]).append("`");
                }
                return serde::custom(std::move(text));
            }
        }
        return {};
    }
    // Reached only when even the historical attempt fails, e.g. a map with no name or a value that
    // is not a map.
    return serde::untagged_no_match("Spot");
}

void validate_spot(const Spot& s, const ValidationPath& path, ValidationReport& report) {
    // Members in the order of their names.
    switch (s.index()) {
        // Dispatches by variant index like spot_source does.
        case 0: {
            const WgnSpot& e = std::get<0>(s);
            e.name.validate(path.key("name"), report);
            // Only explicit WGN properties are checked, at wgn[0] as the newtype's first member; a
            // calibrated WGN entry checks its name alone.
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
        // Historical entries have only their name checked.
        case 4: std::get<4>(s).name.validate(path.key("name"), report); break;
    }
}

const serde::SkippedKeys& spot_skipped_keys(const Spot& s) {
    // Every entry record has a `skipped` member, filled by read_spot_kind.
    return std::visit([](const auto& e) -> const serde::SkippedKeys& { return e.skipped; }, s);
}

std::vector<std::string> spot_known_keys(const Spot& s) {
    std::vector<std::string> out{"name"};
    // E.g. a GBM entry gives name, gbm, GBM; a custom entry gives name, custom.
    for (std::string_view key : kKindKeys[s.index()])
        if (!key.empty()) out.emplace_back(key);
    return out;
}

void SpotList::validate(const ValidationPath& path, ValidationReport& report) const {
    const ValidationPath list = path.key("spot_list");
    // Only the entries are checked; correlation has no rule here.
    for (std::size_t i = 0; i < spot_list.size(); ++i) validate_spot(spot_list[i], list.index(i), report);
}

}  // namespace orv::config

namespace orv::serde {

using namespace config;

const EnumDesc& EnumOf<WhiteGaussianNoise>::desc() {
    using V = WhiteGaussianNoise;
    // WGN settings are untagged: the calibration record is listed first, then the plain
    // properties.
    static const EnumDesc d{"WhiteGaussianNoise",
                            &variant_index<V>,
                            {struct_<V, 0>("Calibrated"), newtype<V, 1>("Props")},
                            Tagging::Untagged};
    return d;
}

const EnumDesc& EnumOf<Spot>::desc() {
    // Spot as an untagged enum of five struct variants, in the same index order that spot_source
    // and validate_spot use.
    static const EnumDesc d{"Spot",
                            &variant_index<Spot>,
                            {struct_<Spot, 0>("Wgn"), struct_<Spot, 1>("Gbm"), struct_<Spot, 2>("Ou"),
                             struct_<Spot, 3>("Custom"), struct_<Spot, 4>("Historical")},
                            Tagging::Untagged};
    return d;
}

}  // namespace orv::serde
