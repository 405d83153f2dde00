// Helpers of the cache tests: a throw-away directory, whole-file reads, settings with a cache
// directory, and the sample result of a query from the rows' fixture.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ledra/cache/settings.hpp"
#include "records_test_util.hpp"

namespace orv::ledra::cache::test {

namespace fs = std::filesystem;

// A new empty directory, removed with everything in it when the object goes.
class TempDir {
public:
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "orv_cache_XXXXXX").string();
        if (!::mkdtemp(pattern.data())) ADD_FAILURE() << "mkdtemp failed";
        path_ = pattern;
    }
    ~TempDir() {
        std::error_code ec;
        // Directories a test made unwritable must be writable again to be emptied.
        fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const fs::path& path() const { return path_; }
    fs::path operator/(const std::string& name) const { return path_ / name; }
    // The names in the directory, sorted.
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(path_)) out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }

private:
    fs::path path_;
};

inline std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void put(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

inline CacheLoggerSettings with_dir(const fs::path& dir, CacheAction action = CacheAction::Cache,
                                    CacheFormat format = CacheFormat::MessagePack) {
    CacheLoggerSettings s;
    s.cache_dir = dir.string();
    s.cache_action = action;
    s.cache_format = format;
    return s;
}

// The sample result of a query (tests/fixtures/ledra/market_rows.json).
template <class T>
T sample(const std::string& query) {
    auto value = read_result_from_json<T>(*serde::to_json(ledra::test::fixture_rows().at(query)));
    EXPECT_TRUE(value) << query << ": " << (value ? "" : value.error().to_string());
    return value ? *value : T{};
}

template <class T>
std::string compact(const T& value) {
    auto text = to_compact_json(value);
    return text ? *text : "unwritable: " + text.error().message();
}

}  // namespace orv::ledra::cache::test
