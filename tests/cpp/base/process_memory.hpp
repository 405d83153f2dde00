// The process's memory as the kernel counts it, read without allocating, so that reading it maps
// and takes nothing: what a test of the allocators compares before and after.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>

namespace orv::testing {

struct ProcessMemory {
    std::size_t mapped = 0;    // VmSize
    std::size_t resident = 0;  // VmRSS
};

// From /proc/self/statm (in pages: the mapped size, then the resident one); zeros where it cannot
// be read.
inline ProcessMemory process_memory() {
    const int fd = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    char text[128] = {};
    const ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (n <= 0) return {};
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    char* end = nullptr;
    const std::size_t mapped = std::strtoull(text, &end, 10);
    return {mapped * page, std::strtoull(end, nullptr, 10) * page};
}

}  // namespace orv::testing
