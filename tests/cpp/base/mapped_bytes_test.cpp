// Memory in mappings of its own: which of it is offered huge pages. A huge page is taken whole
// once touched, so only memory that is written soon and nearly whole may have them: a buffer
// filled whole all of it, one grown by doubling none, and a bulk allocator's block of 2 MiB or
// more all its whole huge pages, which it starts on the boundary of, so that none is lost to
// where the kernel placed it.
#include <gtest/gtest.h>

#include <sys/mman.h>

#include <array>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "base/mapped_bytes.hpp"

#include "process_memory.hpp"

namespace orv {
namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;

// The address ranges of this process's mappings that are offered huge pages ("hg" among the
// flags of /proc/self/smaps).
std::vector<std::pair<std::uintptr_t, std::uintptr_t>> advised_ranges() {
    std::vector<std::pair<std::uintptr_t, std::uintptr_t>> out;
    std::ifstream smaps("/proc/self/smaps");
    std::string line;
    std::pair<std::uintptr_t, std::uintptr_t> range{0, 0};
    while (std::getline(smaps, line)) {
        if (line.rfind("VmFlags:", 0) == 0) {
            std::istringstream flags(line.substr(8));
            for (std::string flag; flags >> flag;)
                if (flag == "hg") out.push_back(range);
        } else if (const auto dash = line.find('-'); dash != std::string::npos && line.find(' ') > dash) {
            // A mapping's first line: "start-end perms offset ...", in hexadecimal.
            try {
                range = {std::stoull(line.substr(0, dash), nullptr, 16), std::stoull(line.substr(dash + 1), nullptr, 16)};
            } catch (const std::exception&) {
            }
        }
    }
    return out;
}

// The part of [p, p + n) offered huge pages, as offsets from p: empty, or one range.
std::pair<std::size_t, std::size_t> advised_part(const void* p, std::size_t n) {
    const auto begin = reinterpret_cast<std::uintptr_t>(p), end = begin + n;
    std::uintptr_t lo = end, hi = begin;
    for (const auto& [a, b] : advised_ranges())
        if (a < end && b > begin) {
            lo = std::min(lo, std::max(a, begin));
            hi = std::max(hi, std::min(b, end));
        }
    return lo < hi ? std::pair<std::size_t, std::size_t>{lo - begin, hi - begin} : std::pair<std::size_t, std::size_t>{0, 0};
}

std::size_t mapped_size() { return orv::testing::process_memory().mapped; }

// Whether this system lets a mapping be offered huge pages at all.
bool huge_pages_can_be_advised() {
    void* p = ::mmap(nullptr, 4 * kMiB, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return false;
    const bool ok = ::madvise(p, 4 * kMiB, MADV_HUGEPAGE) == 0 && advised_part(p, 4 * kMiB).second != 0;
    ::munmap(p, 4 * kMiB);
    return ok;
}

TEST(MappedMemory, HugePagesOnlyForWhatIsWrittenSoon) {
    if (!huge_pages_can_be_advised()) GTEST_SKIP() << "this kernel offers no transparent huge pages";
    using Part = std::pair<std::size_t, std::size_t>;

    // A bulk block: all its whole huge pages from a boundary on; none below 2 MiB. A length that
    // is not a multiple of 2 MiB is the one the kernel places anywhere.
    struct Case {
        std::size_t bytes;
        Part advised;
    };
    const Case blocks[] = {
        {kMappedBlock, {0, 0}},
        {2 * kMiB - 4096, {0, 0}},
        {2 * kMiB, {0, 2 * kMiB}},
        {4 * kMiB - 4096, {0, 2 * kMiB}},
        {5 * kMiB + 100, {0, 4 * kMiB}},
        {8 * kMiB + 4096, {0, 8 * kMiB}},
        {13 * kMiB, {0, 12 * kMiB}},
    };
    for (const Case& c : blocks) {
        MappedAllocator<char> allocator;
        const std::size_t before = mapped_size();
        char* p = allocator.allocate(c.bytes);
        // Its own pages and no more: what was mapped to find the boundary is given back.
        EXPECT_EQ(mapped_size() - before, mapped::whole_pages(c.bytes)) << c.bytes << " bytes";
        if (c.advised.second != 0) {
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % (2 * kMiB), 0u) << c.bytes << " bytes";
        }
        EXPECT_EQ(advised_part(p, c.bytes), c.advised) << c.bytes << " bytes";
        const std::size_t held = mapped_size();
        allocator.deallocate(p, c.bytes);
        EXPECT_EQ(held - mapped_size(), mapped::whole_pages(c.bytes)) << c.bytes << " bytes";
    }
    // A vector grown by doubling past 8 MiB: the second half of its block too, where its end is.
    MappedVector<std::uint64_t> grown;
    for (std::uint64_t i = 0; i < (5 * kMiB + 8) / 8; ++i) grown.push_back(i);
    ASSERT_EQ(grown.capacity() * 8, 8 * kMiB);
    EXPECT_EQ(advised_part(grown.data(), 8 * kMiB), (Part{0, 8 * kMiB}));
    // One made at its size, which is no multiple of 2 MiB.
    const MappedVector<std::array<char, 24>> made(350'000);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(made.data()) % (2 * kMiB), 0u);
    EXPECT_EQ(advised_part(made.data(), 350'000 * 24), (Part{0, 8 * kMiB}));

    // A buffer: all of it when it is to be filled whole, none when it grows.
    MappedBytes filled, growing;
    ASSERT_TRUE(filled.reserve(6 * kMiB, /*filled=*/true));
    EXPECT_EQ(advised_part(filled.data(), filled.capacity()), (Part{0, 6 * kMiB}));
    ASSERT_TRUE(growing.reserve(3 * kMiB));
    ASSERT_TRUE(growing.reserve(6 * kMiB));
    EXPECT_EQ(advised_part(growing.data(), growing.capacity()), (Part{0, 0}));
}

}  // namespace
}  // namespace orv
