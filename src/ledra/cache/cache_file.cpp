/*
 * Builds, writes and parses cache files, and names the mismatch files kept beside them. Writing
 * puts the call, a count-and-size line and a format marker in front of the payload, then hands the
 * bytes to place_file. Reading splits lines with next_line, checks the first against the call,
 * skips the second and parses the third as the marker, keeping the whole file plus the payload's
 * offset. Mismatch paths add a hex id and a suffix to the cache file's name.
 */
#include "ledra/cache/cache_file.hpp"

#include <sys/stat.h>

#include <random>

#include <fmt/format.h>

#include "ledra/cache/call_key.hpp"
#include "ledra/cache/events.hpp"

namespace orv::ledra::cache {

std::string cache_file_bytes(std::string_view call, std::uint64_t count, CacheFormat format, std::string_view payload) {
    // The size is that of the encoded payload: a 42-byte JSON payload for call "f(x = 1)" gives
    // "f(x = 1)\ncount=0, size=42\n__DATA(JSON)__\n" before it.
    std::string out = fmt::format("{}\ncount={}, size={}\n__DATA({})__\n", call, count, payload.size(), to_string(format));
    out += payload;
    return out;
}

bool path_taken(const std::filesystem::path& path) {
    struct stat st;
    // lstat does not follow symbolic links, so a dangling link still counts as taken.
    return ::lstat(path.c_str(), &st) == 0;
}

FileWrite write_cache_bytes(std::string_view call, const std::filesystem::path& path, std::uint64_t count,
                            CacheFormat format, const Result<std::string, LedraError>& payload, Placement placement) {
    // A failed serialization writes nothing: it becomes an error event and Failed, never an error
    // for the caller.
    if (!payload) {
        emit_event(log::Level::error, kTarget,
                   fmt::format("Error serializing data for {} in '{}': {}", call, path_display(path),
                               payload.error().to_string()));
        return FileWrite::Failed;
    }
    return place_file(call, path, cache_file_bytes(call, count, format, *payload), placement);
}

std::optional<HeaderLine> next_line(std::string_view bytes) {
    const std::size_t end = bytes.find('\n');
    if (end == std::string_view::npos) return std::nullopt;
    const std::string_view line = bytes.substr(0, end);
    // A line that is not UTF-8 counts as a missing line, so callers report an invalid header.
    if (!is_utf8(line)) return std::nullopt;
    return HeaderLine{std::string(line), end + 1};
}

Result<CacheFormat, LedraError> parse_data_marker(std::string_view line) {
    constexpr std::string_view kOpen = "__DATA(";
    constexpr std::string_view kClose = ")__";
    if (line.size() < kOpen.size() || !line.starts_with(kOpen)) return LedraError("Invalid DATA delimiter");
    // The length check keeps opening and closing from overlapping; "__DATA()__" passes with an
    // empty name, left to cache_format_from_name.
    if (line.size() < kOpen.size() + kClose.size() || !line.ends_with(kClose)) return LedraError("Invalid DATA delimiter");
    const std::string_view name = line.substr(kOpen.size(), line.size() - kOpen.size() - kClose.size());
    if (auto format = cache_format_from_name(name)) return *format;
    return LedraError("Invalid DATA format: " + std::string(kNoMatchingVariant));
}

Result<CachePayload, LedraError> read_cache_payload(std::string_view call, const std::filesystem::path& path) {
    auto read = read_whole_file(path);
    if (!read) {
        const ReadFailure& failure = read.error();
        // When the file was opened, its failure text is returned bare; otherwise the path and call
        // are added.
        if (failure.opened) return LedraError(failure.text);
        return LedraError(fmt::format("Error reading cache file '{}': {} {}", path_display(path), failure.text, call));
    }
    return parse_cache_bytes(call, std::move(*read));
}

Result<CachePayload, LedraError> parse_cache_bytes(std::string_view call, std::string file) {
    CachePayload out;
    out.bytes = std::move(file);
    const std::string_view bytes = out.bytes;
    const auto first = next_line(bytes);
    if (!first) return LedraError("Invalid header from cache file");
    // The comparison is exact, so a carriage return left before the line feed fails it.
    if (first->text != call) return LedraError("Inconsistent function call from cache file");
    std::size_t at = first->consumed;
    // The count-and-size line is not looked at; when it is missing the marker is too.
    if (const auto second = next_line(bytes.substr(at))) at += second->consumed;
    const auto third = next_line(bytes.substr(at));
    if (!third) return LedraError("Invalid header from cache file");
    auto format = parse_data_marker(third->text);
    if (!format) return std::move(format).error();
    out.format = *format;
    // The offset counts from the start of the whole file, so payload() slices bytes directly.
    out.offset = at + third->consumed;
    return out;
}

std::filesystem::path append_to_file_name(const std::filesystem::path& path, std::string_view suffix) {
    std::filesystem::path base = path;
    // A trailing separator does not hide the last name ("dir/a/" names "a").
    if (!base.has_filename() && base.has_relative_path()) base = base.parent_path();
    const std::string name = base.filename().native();
    if (name.empty() || name == "." || name == ".." || !base.has_relative_path()) return path;
    const std::size_t dot = name.rfind('.');
    // A dot at position 0 marks a hidden name, not an extension: ".a" with "s" becomes ".a.s".
    const bool has_extension = dot != std::string::npos && dot != 0;
    return base.parent_path() / (name + (has_extension ? "" : ".") + std::string(suffix));
}

std::uint32_t next_mismatch_id() {
    // Each thread has its own generator, seeded once on its first draw.
    thread_local std::mt19937 random{std::random_device{}()};
    return static_cast<std::uint32_t>(random());
}

std::filesystem::path mismatch_path(const std::filesystem::path& cache_path, std::uint32_t id, bool fresh) {
    // For cache file "q" and id 255: "q.mismatch_000000FF", then "q.mismatch_000000FF.ref.json"
    // for the cached result.
    const auto base = append_to_file_name(cache_path, fmt::format("mismatch_{:08X}", id));
    return append_to_file_name(base, fresh ? ".call.json" : ".ref.json");
}

}  // namespace orv::ledra::cache
