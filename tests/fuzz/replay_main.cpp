// Runs fuzz targets over stored inputs: `fuzz_replay NAME PATH...` feeds every file of each PATH
// (a file, or a folder's files in name order) to the target NAME, each input on its own, as
// libFuzzer would. `fuzz_replay --list` names the targets. A broken property or a sanitizer
// finding stops the process; replaying no input at all is a failure too (a missing corpus).

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "fuzz_target.hpp"

namespace orv::fuzz {

namespace {

std::map<std::string, Target, std::less<>>& targets() {
    static std::map<std::string, Target, std::less<>> table;
    return table;
}

std::vector<std::filesystem::path> inputs_of(const std::filesystem::path& path) {
    std::vector<std::filesystem::path> out;
    if (std::filesystem::is_directory(path)) {
        for (const auto& e : std::filesystem::directory_iterator(path))
            if (e.is_regular_file()) out.push_back(e.path());
        std::sort(out.begin(), out.end());
    } else if (std::filesystem::is_regular_file(path)) {
        out.push_back(path);
    }
    return out;
}

}  // namespace

bool register_target(std::string_view name, Target target) {
    targets().emplace(std::string(name), target);
    return true;
}

}  // namespace orv::fuzz

int main(int argc, char** argv) {
    using orv::fuzz::targets;
    if (argc == 2 && std::string_view(argv[1]) == "--list") {
        for (const auto& [name, target] : targets()) std::printf("%s\n", name.c_str());
        return 0;
    }
    if (argc < 3) {
        std::fprintf(stderr, "usage: fuzz_replay NAME PATH... | fuzz_replay --list\n");
        return 2;
    }
    const auto it = targets().find(std::string_view(argv[1]));
    if (it == targets().end()) {
        std::fprintf(stderr, "fuzz_replay: no target named %s\n", argv[1]);
        return 2;
    }
    std::size_t count = 0;
    for (int i = 2; i < argc; ++i) {
        for (const auto& path : orv::fuzz::inputs_of(argv[i])) {
            std::ifstream in(path, std::ios::binary);
            const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
            // A copy of its own, so that a read past the input is a finding, as under libFuzzer.
            std::vector<std::uint8_t> data(bytes.begin(), bytes.end());
            it->second(data.data(), data.size());
            ++count;
        }
    }
    if (count == 0) {
        std::fprintf(stderr, "fuzz_replay: no input found for %s\n", argv[1]);
        return 1;
    }
    std::printf("%s: %zu inputs replayed\n", argv[1], count);
    return 0;
}
