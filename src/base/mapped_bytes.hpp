// Memory in anonymous mappings of its own: a buffer (MappedBytes) and an allocator of bulk data
// (MappedAllocator).
//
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
#include <cstdint>
#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace orv {

namespace mapped {
inline std::size_t page_size() noexcept {
    static const auto size = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    return size;
}
inline std::size_t whole_pages(std::size_t n) noexcept { return (n + page_size() - 1) / page_size() * page_size(); }
// Huge pages are offered only for memory that is written soon and (nearly) whole: a huge page
// takes one page fault for 2 MiB rather than one for each 4 KiB, but once touched it is taken
// whole. A mapping filled whole, as a result's columns are, is offered them all over; a reply's
// text, which grows by doubling and is kept as long as the reply, is not, since the huge page its
// end is in would hold up to 2 MiB that nothing is written to. (The allocator's blocks, below.)
inline constexpr std::size_t kHugePage = std::size_t{2} << 20;
// The length from a block's start that holds whole huge pages only and lies within its first
// `n` bytes.
inline std::size_t whole_huge_pages(std::size_t n) noexcept { return n / kHugePage * kHugePage; }

// A new mapping of `n` bytes (whole pages) that starts on a huge page's boundary, or MAP_FAILED.
// A huge page lies on such a boundary, whole within its mapping; the kernel places a mapping
// whose length is no multiple of 2 MiB on any page, and a block of 8 MiB and a page placed 4 KiB
// below a boundary has room for three huge pages, not four (placed so, the blocks of the list
// queries took up to 1.3 times the page faults). This maps a huge page more than asked and gives
// back what lies before the boundary and after the `n` bytes.
inline void* map_on_huge_page(std::size_t n) noexcept {
    const std::size_t slack = kHugePage - page_size();
    if (n > std::size_t(-1) - slack) return MAP_FAILED;
    void* p = ::mmap(nullptr, n + slack, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return p;
    char* const mapped = static_cast<char*>(p);
    char* const start = mapped + (kHugePage - reinterpret_cast<std::uintptr_t>(mapped) % kHugePage) % kHugePage;
    if (start != mapped) ::munmap(mapped, static_cast<std::size_t>(start - mapped));
    if (const std::size_t after = static_cast<std::size_t>(mapped + slack - start)) ::munmap(start + n, after);
    return start;
}
}  // namespace mapped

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
    // bytes then left as they were. `filled`: all of them are written soon (huge pages, above).
    [[nodiscard]] bool reserve(std::size_t n, bool filled = false) noexcept {
        if (n <= capacity_) return true;
        n = whole_pages(n);
        void* p = data_ ? ::mremap(data_, capacity_, n, MREMAP_MAYMOVE)
                        : ::mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) return false;
        if (filled && n >= mapped::kHugePage) ::madvise(p, n, MADV_HUGEPAGE);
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
    static std::size_t page_size() noexcept { return mapped::page_size(); }
    static std::size_t whole_pages(std::size_t n) noexcept { return mapped::whole_pages(n); }
    void unmap() noexcept {
        if (data_) ::munmap(data_, capacity_);
    }

    char* data_ = nullptr;
    std::size_t capacity_ = 0;
};

// The allocator of bulk data: the columns and rows of a query's result. A block of kMappedBlock
// bytes or more has an anonymous mapping of its own, which goes back to the system as soon as it
// is freed. The C library's allocator maps a block that size too, at first; but once it has freed
// one, it raises its mmap threshold to that block's size (up to 32 MiB), and from then on blocks
// under it come from the arena of the thread that asks, which keeps what is freed in it for that
// thread. The blocks of a query's result, made on a worker and freed wherever the result is
// dropped, would so keep a result's worth for good. kMappedBlock is the C library's first
// threshold: no block freed here ever moves it. Smaller blocks come from operator new.
//
// A block of 2 MiB or more starts on a huge page's boundary and is offered huge pages in all its
// whole 2 MiB: a call writes its blocks anew each time, soon and nearly whole. A vector made at
// its size (a result's rows) writes all of it at once; one grown by doubling (a column of a
// reply's twin) writes its first half as it moves there and its second up to its end, and the
// huge page that end is in holds up to 2 MiB that nothing is written to while the column lives
// (the twin goes once its rows are made). Measured on the nine list queries at 8 and 21.3 MiB
// replies, beside huge pages in a block's first half only: 1.4 to 3.0 times fewer page faults a
// call (the first half left one for each 4 KiB of a column's second half and of most of a
// result's rows) and 3 to 9 % less time; first calls peak 0.6 to 1.9 MiB higher on 8 MiB replies
// (market list, market calls, pool calls), no higher on 21.3 MiB ones. The whole of a block made
// at its size and the first half of one asked for right after a block half its size (a vector
// growing) peaked as the first half does, for 1.2 to 2.2 times the page faults of the whole block
// and up to 8 % more time. Giving back the tail after a vector's end once it is read would lower
// the resident size, not the memory used: the kernel keeps a huge page taken in part whole until
// memory runs short.
inline constexpr std::size_t kMappedBlock = std::size_t{128} << 10;

template <class T>
struct MappedAllocator {
    using value_type = T;
    static_assert(alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);

    MappedAllocator() noexcept = default;
    template <class U>
    MappedAllocator(const MappedAllocator<U>&) noexcept {}

    T* allocate(std::size_t n) {
        if (n > std::size_t(-1) / sizeof(T)) throw std::bad_array_new_length();
        const std::size_t bytes = n * sizeof(T);
        if (bytes < kMappedBlock) return std::allocator<T>().allocate(n);
        const std::size_t length = mapped::whole_pages(bytes);
        const bool huge = length >= mapped::kHugePage;
        void* p = huge ? mapped::map_on_huge_page(length)
                       : ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) throw std::bad_alloc();
        if (huge) ::madvise(p, mapped::whole_huge_pages(length), MADV_HUGEPAGE);
        return static_cast<T*>(p);
    }
    void deallocate(T* p, std::size_t n) noexcept {
        const std::size_t bytes = n * sizeof(T);
        if (bytes < kMappedBlock)
            std::allocator<T>().deallocate(p, n);
        else
            ::munmap(p, mapped::whole_pages(bytes));
    }

    template <class U>
    friend bool operator==(const MappedAllocator&, const MappedAllocator<U>&) noexcept {
        return true;
    }
};

// A vector of bulk data.
template <class T>
using MappedVector = std::vector<T, MappedAllocator<T>>;

}  // namespace orv
