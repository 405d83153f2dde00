// The call key of a cached query call: its call text, which names it in the call log and on
// the first line of its cache file, and the path of its cache file. The file name is the query
// name, "-" and a 64-bit hash of the argument text (SipHash-1-3, both keys zero, over the
// text's bytes and one byte 0xFF) in 16 upper-case hexadecimal digits, the same in every
// process; the call text kept in the file guards against two argument texts that hash alike.
//
// The argument text is one item per argument, in the order of the query's parameters: the
// name, " = " and the argument's value form; items joined by ", ". ArgumentText builds it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ledra/cache/settings.hpp"
#include "sim/errors/simulator_error.hpp"

namespace orv::ledra::cache {

struct CachedCall {
    std::string call;                            // name(arguments), line feeds as blanks
    std::optional<std::filesystem::path> path;   // absent without a cache directory
};

// Every line feed replaced by one blank; every other byte kept.
std::string collapse_newlines(std::string_view text);

// The hash that names a cache file: SipHash-1-3 with zero keys over `argument_text` + 0xFF.
std::uint64_t argument_hash(std::string_view argument_text);
// "{name}-{hash as 16 upper-case hexadecimal digits}".
std::string cache_file_name(std::string_view name, std::string_view argument_text);

// Builds the call and emits the debug event "CALL {call}" or "CALL {call} -> {path}".
CachedCall prepare_cached_call(const CacheLoggerSettings& settings, std::string_view name,
                               std::string_view argument_text);

// A path as text, parts that are not UTF-8 shown as U+FFFD.
std::string path_display(const std::filesystem::path& path);

// ---- value forms of arguments ----------------------------------------------------------------
// A pool or market address is its record's debug form ("Asset { address: 0x… }", sim::Asset); a
// block number or time "BlockNumber(n)" / "Timestamp(…)" (finance::block_number_or_timestamp_text);
// a token its address in lower case or its symbol (TokenDescriptor::to_string); a blockchain its
// name; a number in decimal.

// A list of pool or market addresses: "[" the asset forms joined by ", " "]".
std::string asset_list_form(const std::vector<sim::Asset>& assets);
// "true" / "false".
inline std::string bool_form(bool value) { return value ? "true" : "false"; }
// "None", or "Some(" + form + ")".
std::string option_form(const std::optional<std::string>& form);
// The form of an optional value through the form of its value.
template <class T, class Form>
std::optional<std::string> optional_form(const std::optional<T>& value, Form form) {
    if (!value) return std::nullopt;
    return form(*value);
}

class ArgumentText {
public:
    ArgumentText& add(std::string_view name, std::string_view form);
    ArgumentText& add_option(std::string_view name, const std::optional<std::string>& form) {
        return add(name, option_form(form));
    }
    const std::string& text() const& { return text_; }
    std::string text() && { return std::move(text_); }

private:
    std::string text_;
};

}  // namespace orv::ledra::cache
