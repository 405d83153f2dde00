/*
 * Turns a query name and its argument text into the call text and cache-file path that identify a
 * cached call, and supplies the builders of argument text. prepare_cached_call joins the two: it
 * forms the call text from name and arguments, and the path from the cache directory and a hashed
 * file name.
 */
#include "ledra/cache/call_key.hpp"

#include <fmt/format.h>

#include "base/siphash.hpp"
#include "base/utf8.hpp"
#include "ledra/cache/events.hpp"

namespace orv::ledra::cache {

std::string collapse_newlines(std::string_view text) {
    std::string out(text);
    for (char& ch : out)
        if (ch == '\n') ch = ' ';
    return out;
}

std::uint64_t argument_hash(std::string_view argument_text) {
    // Fixed keys make the hash, and so the file name, stable across runs.
    SipHasher13 h(0, 0);
    h.write(argument_text);
    // A byte written after the text; changing it changes every cache file name.
    h.write_u8(0xFF);
    return h.finish();
}

std::string cache_file_name(std::string_view name, std::string_view argument_text) {
    // Upper-case hex padded to 16 digits: a hash of 0xAB gives "name-00000000000000AB".
    return fmt::format("{}-{:016X}", name, argument_hash(argument_text));
}

std::string path_display(const std::filesystem::path& path) { return utf8_lossy(path.native()); }

CachedCall prepare_cached_call(const CacheLoggerSettings& settings, std::string_view name,
                               std::string_view argument_text) {
    CachedCall out;
    // Line feeds become blanks so the call text stays on one log line.
    out.call = collapse_newlines(fmt::format("{}({})", name, argument_text));
    if (!settings.cache_dir) {
        if (event_wanted(log::Level::debug, kTarget)) emit_event(log::Level::debug, kTarget, "CALL " + out.call);
        return out;
    }
    // The platform's join: a separator only where the directory text lacks one; an empty
    // directory leaves the bare name, relative to the current directory.
    out.path = std::filesystem::path(*settings.cache_dir) / cache_file_name(name, argument_text);
    if (event_wanted(log::Level::debug, kTarget))
        emit_event(log::Level::debug, kTarget, "CALL " + out.call + " -> " + path_display(*out.path));
    return out;
}

std::string asset_list_form(const std::vector<sim::Asset>& assets) {
    std::string out = "[";
    for (std::size_t i = 0; i < assets.size(); ++i) {
        if (i) out += ", ";
        out += assets[i].debug();
    }
    return out + "]";
}

std::string option_form(const std::optional<std::string>& form) { return form ? "Some(" + *form + ")" : "None"; }

ArgumentText& ArgumentText::add(std::string_view name, std::string_view form) {
    if (!text_.empty()) text_ += ", ";
    text_ += name;
    text_ += " = ";
    text_ += form;
    return *this;
}

}  // namespace orv::ledra::cache
