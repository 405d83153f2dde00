// Cache files: one successful result of one query call, with the call that produced it.
//
//   all_token_info(blockchain = Ethereum)        line 1: the call text
//   count=0, size=123                            line 2: a count (always 0) and the payload's size
//   __DATA(JSON)__                               line 3: the payload's format, JSON or MessagePack
//   [ … ]                                        the payload: pretty JSON or positional MessagePack
//
// The reader checks line 1 against the call, skips line 2, decodes by line 3 whatever the
// process's own format setting says. Generic over the query's result type T: an optional row,
// a list of rows or an optional list of rows, with the forms of the market-data rows.
//
// Verification (the Verify action) compares a cached and a fresh result as compact JSON; when
// they differ both are kept beside the cache file as mismatch files named by a random 32-bit id.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "base/utf8.hpp"
#include "ledra/access/error.hpp"
#include "ledra/cache/file_io.hpp"
#include "ledra/cache/settings.hpp"
#include "ledra/records/row_forms.hpp"

namespace orv::ledra::cache {

// ---- writing ---------------------------------------------------------------------------------

// The payload of a value in a format: pretty JSON (two blanks per level) or MessagePack.
template <class T>
Result<std::string, LedraError> encode_payload(const T& value, CacheFormat format) {
    return format == CacheFormat::JSON ? to_pretty_json(value) : to_cache_msgpack(value);
}

// The file's bytes for an encoded payload: the three header lines, then the payload.
std::string cache_file_bytes(std::string_view call, std::uint64_t count, CacheFormat format, std::string_view payload);

// Whether something (file, directory, link) is at the path.
bool path_taken(const std::filesystem::path& path);

// Writes the cache file of `value`. CreateNew (the cache filling itself, mismatch files) keeps
// a file that exists; Replace (an explicit write) puts the new file in its place. Either way the
// path holds a whole file or none. Failures are reported as error events, never to the caller.
FileWrite write_cache_bytes(std::string_view call, const std::filesystem::path& path, std::uint64_t count,
                            CacheFormat format, const Result<std::string, LedraError>& payload, Placement placement);

template <class T>
FileWrite write_cache_file(std::string_view call, const std::filesystem::path& path, std::uint64_t count,
                           const T& value, CacheFormat format, Placement placement = Placement::CreateNew) {
    if (placement == Placement::CreateNew && path_taken(path)) return FileWrite::Existed;
    return write_cache_bytes(call, path, count, format, encode_payload(value, format), placement);
}

// ---- reading ---------------------------------------------------------------------------------

struct HeaderLine {
    std::string text;        // without its line feed (a carriage return before it stays)
    std::uint64_t consumed;  // the line's length plus one
};

// The first line of `bytes`; nothing when there is no line feed or the line is not UTF-8.
std::optional<HeaderLine> next_line(std::string_view bytes);

// "__DATA(JSON)__" or "__DATA(MessagePack)__"; else "Invalid DATA delimiter" or
// "Invalid DATA format: Matching variant not found".
Result<CacheFormat, LedraError> parse_data_marker(std::string_view line);

// A cache file whose header fits the call: the whole file and where its payload begins.
struct CachePayload {
    std::string bytes;
    std::size_t offset = 0;
    CacheFormat format = CacheFormat::JSON;
    std::string_view payload() const { return std::string_view(bytes).substr(offset); }
};

// Reads the file at `path` and checks its three header lines against `call`.
Result<CachePayload, LedraError> read_cache_payload(std::string_view call, const std::filesystem::path& path);
// The same for a file's bytes already read.
Result<CachePayload, LedraError> parse_cache_bytes(std::string_view call, std::string file);

// The value of a payload, by its format. JSON must be UTF-8 throughout and may be followed by
// blanks only; MessagePack may be followed by anything.
template <class T>
Result<T, LedraError> decode_payload(std::string_view payload, CacheFormat format) {
    if (format == CacheFormat::MessagePack) {
        auto value = read_result_from_msgpack<T>(payload);
        if (!value) return LedraError(value.error().to_string());
        return std::move(*value);
    }
    if (auto bad = check_utf8(payload)) return LedraError(bad->to_string());
    auto value = read_result_from_json<T>(payload);
    if (!value) return LedraError(value.error().to_string());
    return std::move(*value);
}

template <class T>
Result<T, LedraError> read_cache_file(std::string_view call, const std::filesystem::path& path) {
    auto file = read_cache_payload(call, path);
    if (!file) return std::move(file).error();
    return decode_payload<T>(file->payload(), file->format);
}

// ---- verification ----------------------------------------------------------------------------

// The path with `suffix` added to its extension: "a.b" + "s" gives "a.bs", "a" + "s" gives
// "a.s", ".a" + "s" gives ".a.s"; a path without a last name (empty, a root, "..") unchanged.
std::filesystem::path append_to_file_name(const std::filesystem::path& path, std::string_view suffix);

// A uniformly drawn 32-bit id from this thread's generator (seeded by the system).
std::uint32_t next_mismatch_id();

// The paths of the two mismatch files of a cache file and an id:
// "{cache file}.mismatch_{id as 8 upper-case hex digits}.ref.json" and "….call.json".
std::filesystem::path mismatch_path(const std::filesystem::path& cache_path, std::uint32_t id, bool fresh);

// Compares the compact JSON of two results; equal: nothing. Different: an id is drawn and both
// results are written as JSON cache files beside the cache file (cached: ".ref.json", fresh:
// ".call.json"), each kept when its name is taken; the id is returned whatever the writes did.
template <class T>
std::optional<std::uint32_t> record_mismatch(std::string_view call, const std::filesystem::path& path,
                                             const T& cached, const T& fresh,
                                             std::uint32_t (*draw_id)() = &next_mismatch_id) {
    auto cached_text = to_compact_json(cached);
    auto fresh_text = to_compact_json(fresh);
    // The result types always render (short of memory): anything else is a fault of the program.
    if (!cached_text || !fresh_text) throw std::logic_error("to_string should not fail");
    if (*cached_text == *fresh_text) return std::nullopt;
    const std::uint32_t id = draw_id();
    write_cache_file(call, mismatch_path(path, id, false), 0, cached, CacheFormat::JSON);
    write_cache_file(call, mismatch_path(path, id, true), 0, fresh, CacheFormat::JSON);
    return id;
}

}  // namespace orv::ledra::cache
