/*
 * Turns the six LEDRA_ environment variables into CacheLoggerSettings. EnvValue::read sorts each
 * variable into absent, not UTF-8 or text. For the second case it builds an escaped rendering of
 * the raw bytes. One reader per variable then maps that result to a value or to its default, and
 * warns on the settings target when a value is unusable. Enum names and enum values convert
 * through fixed tables indexed by the enumerator's number.
 */
#include "ledra/cache/settings.hpp"

#include <array>
#include <cstdlib>

#include <fmt/format.h>

#include "base/utf8.hpp"
#include "ledra/cache/events.hpp"

namespace orv::ledra::cache {

namespace {

// Indexed by the enumerator's number, so each table's order must match its enum's numbering:
// kFormatNames[1] is "MessagePack", and kActionNames[3] is "TryRead".
constexpr std::array<std::string_view, 2> kFormatNames = {"JSON", "MessagePack"};
constexpr std::array<std::string_view, 5> kActionNames = {"Cache", "Write", "Read", "TryRead", "Verify"};

void warn(const std::string& message) { emit_event(log::Level::warn, kSettingsTarget, message); }

}  // namespace

// The enumerator's number is used directly as the index, so the value must be one of the declared
// enumerators.
std::string_view to_string(CacheFormat format) { return kFormatNames[static_cast<std::size_t>(format)]; }
std::string_view to_string(CacheAction action) { return kActionNames[static_cast<std::size_t>(action)]; }

// Linear exact comparison, so "json" or " JSON" gives nothing; the index found is cast back to the
// enum.
std::optional<CacheFormat> cache_format_from_name(std::string_view name) {
    for (std::size_t i = 0; i < kFormatNames.size(); ++i)
        if (name == kFormatNames[i]) return static_cast<CacheFormat>(i);
    return std::nullopt;
}

std::optional<CacheAction> cache_action_from_name(std::string_view name) {
    for (std::size_t i = 0; i < kActionNames.size(); ++i)
        if (name == kActionNames[i]) return static_cast<CacheAction>(i);
    return std::nullopt;
}

// Alternates a valid UTF-8 run, escaped like a string literal, with the invalid bytes after it as
// \xNN. For example, raw a, 0xFF, b gives a valid run "a", one bad byte "\xFF", then the run "b".
EnvValue EnvValue::not_unicode(std::string_view raw) {
    std::string quoted = "\"";
    while (!raw.empty()) {
        const auto bad = check_utf8(raw);
        const std::size_t good = bad ? bad->valid_up_to : raw.size();
        for (char ch : raw.substr(0, good)) {
            const auto c = static_cast<unsigned char>(ch);
            // Quote and backslash are escaped so that the quoted text stays unambiguous.
            if (ch == '"' || ch == '\\') {
                quoted += '\\';
                quoted += ch;
            } else if (ch == '\t' || ch == '\n' || ch == '\r') {
                quoted += ch == '\t' ? "\\t" : ch == '\n' ? "\\n" : "\\r";
            } else if (c < 0x20 || c == 0x7f) {
                quoted += fmt::format("\\u{{{:x}}}", c);
            } else {
                quoted += ch;
            }
        }
        if (!bad) break;
        // With no error length, every byte left after the valid run is escaped and the loop ends.
        const std::size_t n = bad->error_len.value_or(raw.size() - good);
        for (char ch : raw.substr(good, n)) quoted += fmt::format("\\x{:02X}", static_cast<unsigned char>(ch));
        // Drops the run and the bad bytes just handled; the next pass checks what follows them.
        raw.remove_prefix(good + n);
    }
    quoted += '"';
    return {Kind::NotUnicode, "environment variable was not valid unicode: " + quoted};
}

EnvValue EnvValue::read(const char* name) {
    const char* raw = std::getenv(name);
    if (!raw) return absent();
    std::string_view value(raw);
    // Values that are not UTF-8 keep their raw bytes only inside the warning text.
    if (!is_utf8(value)) return not_unicode(value);
    return text(std::string(value));
}

std::optional<std::string> log_file_from_env(const EnvValue& v) {
    switch (v.kind) {
        case EnvValue::Kind::Absent: return std::nullopt;
        case EnvValue::Kind::NotUnicode:
            warn("LEDRA log filename error: " + v.value + "; fallback to no log");
            return std::nullopt;
        // Text is kept even when empty; an empty name is the "log as info events" case.
        case EnvValue::Kind::Text: return v.value;
    }
    return std::nullopt;
}

// Only the exact text "precall" turns the option on; any other text, the empty one included, warns
// and gives false.
bool log_options_from_env(const EnvValue& v) {
    switch (v.kind) {
        case EnvValue::Kind::Absent: return false;
        case EnvValue::Kind::NotUnicode:
            warn("LEDRA log options error: " + v.value + "; fallback to default log options");
            return false;
        case EnvValue::Kind::Text:
            if (v.value == "precall") return true;
            warn("LEDRA log options error: invalid options '" + v.value + "'; fallback to default log options");
            return false;
    }
    return false;
}

std::optional<std::string> cache_dir_from_env(const EnvValue& v) {
    switch (v.kind) {
        case EnvValue::Kind::Absent: return std::nullopt;
        case EnvValue::Kind::NotUnicode:
            warn("LEDRA cache directory error: " + v.value + "; fallback to no cache usage");
            return std::nullopt;
        // Empty text is kept too, and names the current directory for the cache files.
        case EnvValue::Kind::Text: return v.value;
    }
    return std::nullopt;
}

namespace {

// A variable naming one value of an enumeration: the empty text is the fallback without a word,
// an unknown name the fallback with the "Invalid …" warning.
template <class E>
E enum_from_env(const EnvValue& v, E fallback, std::optional<E> (*from_name)(std::string_view), std::string_view what,
                std::string_view fallback_text) {
    switch (v.kind) {
        case EnvValue::Kind::Absent: return fallback;
        case EnvValue::Kind::NotUnicode:
            warn(fmt::format("LEDRA {} error: {}; fallback to {}", what, v.value, fallback_text));
            return fallback;
        case EnvValue::Kind::Text:
            // Set but empty falls back silently, unlike an unknown name.
            if (v.value.empty()) return fallback;
            if (auto e = from_name(v.value)) return *e;
            // For example, "Json" gives "Invalid LEDRA cache format 'Json': Matching variant not
            // found; fallback to MessagePack".
            warn(fmt::format("Invalid LEDRA {} '{}': {}; fallback to {}", what, v.value, kNoMatchingVariant, fallback_text));
            return fallback;
    }
    // Reached only for a kind outside the three enumerators; the same holds for the final return
    // of each reader.
    return fallback;
}

}  // namespace

CacheFormat cache_format_from_env(const EnvValue& v) {
    return enum_from_env(v, CacheFormat::MessagePack, &cache_format_from_name, "cache format", "MessagePack");
}

CacheAction cache_action_from_env(const EnvValue& v) {
    // The action's fallback text reads "default Cache", while the format's reads just
    // "MessagePack".
    return enum_from_env(v, CacheAction::Cache, &cache_action_from_name, "cache action", "default Cache");
}

std::optional<std::string> correlation_id_from_env(const EnvValue& v) {
    switch (v.kind) {
        case EnvValue::Kind::Absent: return std::nullopt;
        case EnvValue::Kind::NotUnicode:
            warn("LEDRA correlation id error: " + v.value + "; fallback to default process id");
            return std::nullopt;
        // Whitespace is trimmed at both ends; an all-whitespace value becomes an empty id, not the
        // absent one.
        case EnvValue::Kind::Text: return std::string(trim_unicode_whitespace(v.value));
    }
    return std::nullopt;
}

// The variables are read in a fixed order, so any warnings come out in that order too.
CacheLoggerSettings CacheLoggerSettings::from_env() {
    CacheLoggerSettings s;
    s.log_file = log_file_from_env(EnvValue::read("LEDRA_LOG"));
    s.precall = log_options_from_env(EnvValue::read("LEDRA_LOG_OPTIONS"));
    s.cache_dir = cache_dir_from_env(EnvValue::read("LEDRA_CACHE_DIR"));
    s.cache_format = cache_format_from_env(EnvValue::read("LEDRA_CACHE_FORMAT"));
    s.cache_action = cache_action_from_env(EnvValue::read("LEDRA_CACHE_ACTION"));
    s.correlation_id = correlation_id_from_env(EnvValue::read("LEDRA_CORRELATION_ID"));
    return s;
}

}  // namespace orv::ledra::cache
