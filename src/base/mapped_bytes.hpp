// Bytes in an anonymous mapping of their own, grown by remapping: a growth moves no bytes (the
// kernel moves the pages), so a large text is never held twice on its way to its full size; the
// pages not yet written take no memory, and all of them go back to the system once it is dropped
// (a freed heap block below the allocator's moving mmap threshold can stay resident).
//
// Defined here, inline, as the JSON text's own buffer was: with these calls out of line, reading
// an object of two million small members out of key order took 3-4 % longer.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <utility>

namespace orv {

class MappedBytes {
public:
    MappedBytes() noexcept = default;
    MappedBytes(MappedBytes&& other) noexcept
        : data_(std::exchange(other.data_, nullptr)), capacity_(std::exchange(other.capacity_, 0)) {}
    MappedBytes& operator=(MappedBytes&& other) noexcept {
        if (this != &other) {
            unmap();
            data_ = std::exchange(other.data_, nullptr);
            capacity_ = std::exchange(other.capacity_, 0);
        }
        return *this;
    }
    MappedBytes(const MappedBytes&) = delete;  // may be as large as a reply: never copied by accident
    MappedBytes& operator=(const MappedBytes&) = delete;
    ~MappedBytes() { unmap(); }

    char* data() const noexcept { return data_; }
    // Whole pages; 0 before the first reserve.
    std::size_t capacity() const noexcept { return capacity_; }

    // Room for `n` bytes at least, what it holds kept; false when no memory can be had, the
    // bytes then left as they were.
    [[nodiscard]] bool reserve(std::size_t n) noexcept {
        if (n <= capacity_) return true;
        n = whole_pages(n);
        void* p = data_ ? ::mremap(data_, capacity_, n, MREMAP_MAYMOVE)
                        : ::mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) return false;
        data_ = static_cast<char*>(p);
        capacity_ = n;
        return true;
    }
    // Gives back the pages that lie wholly in [from, to): they read as zeros after.
    void forget(std::size_t from, std::size_t to) noexcept {
        from = whole_pages(from);
        to = to / page_size() * page_size();
        if (from < to) ::madvise(data_ + from, to - from, MADV_DONTNEED);
    }
    // Keeps the pages of its first `n` bytes (one at least) and gives back the others.
    void shrink_to(std::size_t n) noexcept {
        const std::size_t pages = whole_pages(n == 0 ? 1 : n);
        if (pages < capacity_ && ::mremap(data_, capacity_, pages, 0) != MAP_FAILED) capacity_ = pages;
    }

private:
    static std::size_t page_size() noexcept {
        static const auto size = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
        return size;
    }
    static std::size_t whole_pages(std::size_t n) noexcept { return (n + page_size() - 1) / page_size() * page_size(); }
    void unmap() noexcept {
        if (data_) ::munmap(data_, capacity_);
    }

    char* data_ = nullptr;
    std::size_t capacity_ = 0;
};

}  // namespace orv
