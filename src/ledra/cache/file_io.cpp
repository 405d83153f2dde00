#include "ledra/cache/file_io.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <new>
#include <random>
#include <set>

#include <fmt/format.h>

#include "base/process_fork.hpp"
#include "ledra/access/error.hpp"
#include "ledra/cache/call_key.hpp"
#include "ledra/cache/events.hpp"

namespace orv::ledra::cache {

Result<void, std::string> write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return os_error_text(errno);
        }
        if (n == 0) return std::string("failed to write whole buffer");
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

std::string_view open_failure_kind(int error_number) {
    switch (error_number) {
        case ENOENT: return "entity not found";
        case EACCES:
        case EPERM: return "permission denied";
        case ENOTDIR: return "not a directory";
        case EISDIR: return "is a directory";
        case EROFS: return "read-only filesystem or storage medium";
        case ENOSPC: return "no storage space";
        case EDQUOT: return "filesystem quota exceeded";
        case ENAMETOOLONG: return "invalid filename";
        case EINVAL: return "invalid input parameter";
        case ELOOP: return "filesystem loop or indirection limit (e.g. symlink loop)";
        case EMLINK: return "too many links";
        case EBUSY: return "resource busy";
        case ENOMEM: return "out of memory";
        case EINTR: return "operation interrupted";
        case EOPNOTSUPP: return "unsupported";
        case EEXIST: return "entity already exists";
        case EXDEV: return "cross-device link or rename";
        case EFBIG: return "file too large";
        case ETXTBSY: return "executable file busy";
        case ESTALE: return "stale network file handle";
        case EAGAIN: return "operation would block";
        default: return "uncategorized error";
    }
}

namespace {

// Temporary names never collide with cache or mismatch files: those never begin with a dot.
std::filesystem::path temporary_path(const std::filesystem::path& path) {
    thread_local std::mt19937_64 random{std::random_device{}()};
    const std::string name = fmt::format(".{}.{:016x}.tmp", path.filename().native(), random());
    return path.parent_path() / name;
}

void report_open(std::string_view call, const std::filesystem::path& path, int error_number) {
    emit_event(log::Level::error, kTarget,
               fmt::format("Error opening file for {} in '{}': {}", call, path_display(path),
                           open_failure_kind(error_number)));
}

void report_write(std::string_view call, const std::filesystem::path& path, std::string_view text) {
    emit_event(log::Level::error, kTarget,
               fmt::format("Error serializing data for {} in '{}': {}", call, path_display(path), text));
}

// Opens a new temporary file beside `path`; -1 with errno set when none could be made.
int open_temporary(const std::filesystem::path& path, std::filesystem::path& temporary) {
    for (int attempt = 0; attempt < 16; ++attempt) {
        temporary = temporary_path(path);
        const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

// Moves the finished temporary file to `path` unless something is there already. A hard link
// decides between writers at once; file systems without hard links get the no-replace rename.
FileWrite place_new(std::string_view call, const std::filesystem::path& temporary, const std::filesystem::path& path) {
    if (::link(temporary.c_str(), path.c_str()) == 0) return FileWrite::Written;
    const int link_error = errno;
    if (link_error == EEXIST) return FileWrite::Existed;
    if (link_error == EPERM || link_error == EOPNOTSUPP || link_error == ENOSYS) {
        if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0)
            return FileWrite::Written;
        if (errno == EEXIST) return FileWrite::Existed;
    }
    report_open(call, path, link_error);
    return FileWrite::Failed;
}

}  // namespace

FileWrite place_file(std::string_view call, const std::filesystem::path& path, std::string_view bytes,
                     Placement placement) {
    // A file that exists already stays: no need to write what would be thrown away.
    struct stat st;
    if (placement == Placement::CreateNew && ::lstat(path.c_str(), &st) == 0) return FileWrite::Existed;

    std::filesystem::path temporary;
    const int fd = open_temporary(path, temporary);
    if (fd < 0) {
        report_open(call, path, errno);
        return FileWrite::Failed;
    }
    auto written = write_all(fd, bytes);
    // Flushed before it gets its name, so that even a machine that stops leaves no name on a
    // file whose bytes never reached the device.
    if (written && ::fdatasync(fd) != 0) written = os_error_text(errno);
    if (::close(fd) != 0 && written) written = os_error_text(errno);
    FileWrite result = FileWrite::Failed;
    if (!written) {
        report_write(call, path, written.error());
    } else if (placement == Placement::CreateNew) {
        result = place_new(call, temporary, path);
    } else if (::rename(temporary.c_str(), path.c_str()) == 0) {
        return FileWrite::Written;
    } else {
        report_open(call, path, errno);
    }
    ::unlink(temporary.c_str());
    return result;
}

bool is_temporary_name(std::string_view name) {
    // ".{name}.{16 hex}.tmp", as temporary_path makes it.
    constexpr std::string_view kSuffix = ".tmp";
    constexpr std::size_t kHex = 16;
    if (name.size() < 1 + 1 + 1 + kHex + kSuffix.size() || name[0] != '.' || !name.ends_with(kSuffix)) return false;
    const std::string_view hex = name.substr(name.size() - kSuffix.size() - kHex, kHex);
    for (const char c : hex)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return name[name.size() - kSuffix.size() - kHex - 1] == '.';
}

namespace {

// The folders swept so far; a forked child has them swept as well.
struct Swept {
    std::mutex mutex;  // held across a fork: a worker may be adding a folder then
    std::set<std::string> folders;

    static Swept& get() {
        static Swept* swept = [] {
            auto* made = new Swept();  // never destroyed: a worker may sweep at exit
            at_fork::install(at_fork::Stage::cache_sweep, {
                [] { get().mutex.lock(); },
                [] { get().mutex.unlock(); },
                [] { get().mutex.unlock(); },
            });
            return made;
        }();
        return *swept;
    }
};

}  // namespace

StaleSweep remove_stale_temporaries_once(const std::string& dir, std::chrono::seconds age) {
    {
        Swept& swept = Swept::get();
        std::lock_guard lock(swept.mutex);
        if (!swept.folders.insert(dir).second) return {};
    }
    StaleSweep out;
    // An empty directory text names the current directory, as it does for the cache files.
    DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
    if (!d) return out;
    const int dfd = ::dirfd(d);
    const auto now = std::chrono::system_clock::now();
    std::vector<std::string> names;
    while (const dirent* e = ::readdir(d)) {
        if (is_temporary_name(e->d_name)) names.emplace_back(e->d_name);
    }
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        struct stat st;
        // Links and folders are never ours: only regular files are looked at, not followed.
        if (::fstatat(dfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
        const auto changed = std::chrono::system_clock::time_point(
            std::chrono::duration_cast<std::chrono::system_clock::duration>(
                std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
        if (now - changed <= age) continue;
        const std::filesystem::path path = std::filesystem::path(dir) / name;
        if (::unlinkat(dfd, name.c_str(), 0) == 0) {
            out.removed.push_back(path);
        } else if (errno != ENOENT) {  // gone already: another process swept it
            out.failures.push_back(path_display(path) + ": " + os_error_text(errno));
        }
    }
    ::closedir(d);
    return out;
}

Result<std::string, ReadFailure> read_whole_file(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return ReadFailure{false, os_error_text(errno)};
    // Room for the whole file and one byte more, so that a file of the size it claims is read
    // without growing the buffer (the last read only confirms the end).
    struct stat st;
    std::size_t room = 64 * 1024;
    if (::fstat(fd, &st) == 0 && st.st_size > 0) room = static_cast<std::size_t>(st.st_size) + 1;
    std::string buffer;
    std::size_t have = 0;
    for (;;) {
        if (have == buffer.size()) {
            try {
                buffer.resize(have == 0 ? room : have * 2);
            } catch (const std::bad_alloc&) {
                ::close(fd);
                return ReadFailure{true, "out of memory"};
            }
        }
        const ssize_t n = ::read(fd, buffer.data() + have, buffer.size() - have);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int error_number = errno;
            ::close(fd);
            return ReadFailure{true, os_error_text(error_number)};
        }
        if (n == 0) break;
        have += static_cast<std::size_t>(n);
    }
    buffer.resize(have);
    ::close(fd);
    return buffer;
}

}  // namespace orv::ledra::cache
