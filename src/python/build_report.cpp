/*
 * Builds the build report from a BuildInfo and serves two static BuildInfo records filled from the
 * generated build constants. channel_line marks the version as release or development by comparing
 * the commit description with the expected tag. build_report puts that line first under a rule of
 * dashes, then one labelled line for each remaining field.
 */
#include "python/build_report.hpp"

#include "python/build_info.hpp"

namespace orv::py {

std::string channel_line(const BuildInfo& info) {
    // Built by appending: g++ 12 warns falsely (-Wrestrict) on "v" + std::string here.
    std::string version_text = "v";
    version_text += info.version;
    std::string expected(info.release_prefix);
    expected += version_text;
    // Exact match only: with version "0.6.8" and prefix "simulator-", only "simulator-v0.6.8"
    // counts as release, and a suffix such as "-3-gabc" makes it development.
    bool release = info.commit_describe == expected;
    std::string out = version_text;
    out += release ? " [release]" : " [development]";
    return out;
}

std::string build_report(const BuildInfo& info) {
    // Each field line begins with a newline, so the report has no trailing newline.
    std::string out(61, '-');
    auto line = [&out](std::string_view label, std::string_view value) {
        out += '\n';
        out += label;
        out += value;
    };
    line("Package semver:     ", channel_line(info));
    line("Build timestamp:    ", info.build_time);
    line("Commit timestamp:   ", info.commit_time);
    line("Commit branch:      ", info.commit_branch);
    line("Commit SHA:         ", info.commit_sha);
    line("Commit description: ", info.commit_describe);
    line("nativec version:    ",
         std::string(info.compiler_version) + " [" + std::string(info.compiler_channel) + "]");
    line("Target:             ", info.target);
    line("Profile:            ", info.profile);
    line("Features:           ", info.features);
    return out;
}

namespace {

// The compiler channel is fixed to "stable" for both records.
BuildInfo from_generated(std::string_view release_prefix, std::string_view features) {
    return BuildInfo{
        build_info::version,        release_prefix,           build_info::build_time,
        build_info::commit_time,    build_info::commit_branch, build_info::commit_sha,
        build_info::commit_describe, build_info::compiler_version, "stable",
        build_info::target,         build_info::profile,      features,
    };
}

}  // namespace

const BuildInfo& library_build_info() {
    // A function-local static, so the record is built once on the first call.
    static const BuildInfo info = from_generated("simulator-", "default,evm");
    return info;
}

// The market-data library is built from the same tree, with the same version and commit.
const BuildInfo& ledra_build_info() {
    // With an empty prefix, a release tag is just "v" plus the version.
    static const BuildInfo info = from_generated("", "default");
    return info;
}

}  // namespace orv::py
