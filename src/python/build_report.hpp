// The build report returned by full_version(): eleven lines of values fixed at build time.
#pragma once

#include <string>
#include <string_view>

namespace orv::py {

struct BuildInfo {
    std::string_view version;          // "0.6.8"
    std::string_view release_prefix;   // the expected release tag is prefix + "v" + version
    std::string_view build_time;       // RFC 3339, nine fraction digits, "Z"
    std::string_view commit_time;
    std::string_view commit_branch;    // "HEAD" for a detached checkout
    std::string_view commit_sha;
    std::string_view commit_describe;  // nearest tag
    std::string_view compiler_version;
    std::string_view compiler_channel;
    std::string_view target;
    std::string_view profile;
    std::string_view features;         // comma-separated, no blanks
};

// "v<version> [release]" when the commit description is the release tag, else "[development]".
std::string channel_line(const BuildInfo& info);
std::string build_report(const BuildInfo& info);

// The library's own build, and the market-data library's.
const BuildInfo& library_build_info();
const BuildInfo& ledra_build_info();

}  // namespace orv::py
