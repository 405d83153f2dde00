// Memory that the C library's allocator holds free, given back to the system.
//
// glibc's malloc hands each thread its memory from an arena of its own (up to eight for each
// core), and a block freed goes back to the arena it came from, whichever thread frees it. An
// arena other than the main one gives the system back only the top of its heap; what is freed
// below a block still in use stays resident, free, for that arena's next blocks. Small blocks
// freed are not even merged until the arena next needs a large one. A thread that makes one call
// after another reuses what its last call freed; calls made at once on several threads leave it
// in as many arenas, and a thread that runs a call while the result of its last is still held
// needs room for both: round after round, each arena climbs towards the most it ever held at
// once, and nothing of it goes back. malloc_trim() merges the free blocks of every arena and gives
// back the whole pages among them.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

namespace orv::sim {

// Gives back the free memory of every arena (malloc_trim), unless the process has taken no page
// since it last did (then there is nothing new: one getrusage() call). Returns whether it did.
// It takes each arena's lock in turn, for about a millisecond for each 2-3 MiB it gives back, and
// what it gives back is faulted in again when next used: not for a caller's path. A no-op
// outside glibc.
bool give_back_free_heap() noexcept;

// Gives back the free top of the calling thread's own arena. malloc_trim() leaves the top of an
// arena other than the main one (the free memory above its last block in use) where it is;
// freeing a block of 64 KiB or more there merges the arena's free blocks and gives back its top,
// when that is larger than the allocator's trim threshold (128 KiB, or twice the largest block
// freed from a mapping of its own below 32 MiB). Only the arena's own thread takes a block there.
void give_back_own_arena_top() noexcept;

// A thread of its own that gives back free heap memory once asked, when it has not been asked
// again for `quiet` (the results of the calls that asked are dropped by then, and calls that
// keep asking are given back once, when they pause), or at the latest `longest` after the first
// ask it has not yet answered. Started on the first ask, with every signal blocked; never joined.
// A forked child starts afresh (start_afresh()), with no thread until its first ask. An asker
// may count work that begins while an ask is pending() as part of what it asked about.
class HeapGiveBack {
public:
    HeapGiveBack(std::chrono::milliseconds quiet, std::chrono::milliseconds longest,
                 std::function<void()> give_back = [] { give_back_free_heap(); });
    ~HeapGiveBack();  // the thread ends once it is idle
    HeapGiveBack(const HeapGiveBack&) = delete;
    HeapGiveBack& operator=(const HeapGiveBack&) = delete;

    // Cheap (a lock and a wake-up). When no thread can be started, nothing is given back.
    void ask() noexcept;
    // Whether an ask waits for its answer: from the ask until the memory is being given back.
    bool pending() const noexcept;
    // In a forked child, where only the forking thread runs: the parent's thread is not there,
    // and its state (whose lock it may have held) is left behind.
    void start_afresh();

    struct State;

private:
    std::shared_ptr<State> state_;
};

// Calls counted from their start to their end on the threads that make them (a Span each): once
// calls whose spans met have all ended, `give_back` is asked. A call that begins while an ask is
// pending meets the calls that asked (the last of several threads, say, whose call began just
// after the others had all ended). Calls one after another never meet.
class CallSpans {
public:
    explicit CallSpans(HeapGiveBack& give_back) : give_back_(give_back) {}

    class Span {
    public:
        explicit Span(CallSpans& spans) noexcept;
        ~Span();
        Span(const Span&) = delete;
        Span& operator=(const Span&) = delete;

    private:
        CallSpans& spans_;
        std::uint64_t generation_;  // a span begun before a fork does not end in the child
    };

    // In a forked child: the parent's calls on other threads never end there.
    void start_afresh() noexcept;

private:
    // The calls in their span (the low bits), and whether one began while another was in its
    // span, or while an ask was pending, since they last all ended (kMet).
    static constexpr std::uint64_t kMet = std::uint64_t{1} << 63;
    std::atomic<std::uint64_t> state_{0};
    HeapGiveBack& give_back_;
};

}  // namespace orv::sim
