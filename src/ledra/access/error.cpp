#include "ledra/access/error.hpp"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>

#include "base/process_fork.hpp"

namespace orv::ledra {

// A cause, made when the error was or when it is first read. Copies of an error share it, so a
// deferred one is made once for all of them.
//
// A deferred cause is made by one thread while the others that read it wait, as with
// std::call_once, but on a claim of our own: a child forked while a thread of its parent makes the
// cause does not have that thread, and whether a call_once left in progress by it starts again
// there is up to the library under it (the GNU C library's does; the thread sanitizer's and
// libc++'s wait for ever). The claim names the fork generation of the claiming thread's process:
// a reader that finds the cause claimed in an earlier generation, by a thread its process does not
// have, makes it itself. A maker only reads what it was given, so making a cause again is
// harmless. A made cause is published by its address, so a child never finds one half-stored;
// once made, a read is one load.
struct LedraError::Cause {
    explicit Cause(LedraError given) : given(std::move(given)), ready(&this->given) {}
    explicit Cause(std::unique_ptr<const CauseMaker> maker) : maker(std::move(maker)) {}
    Cause(const Cause&) = delete;
    Cause& operator=(const Cause&) = delete;
    ~Cause() {
        const LedraError* made = ready.load(std::memory_order_acquire);
        if (made != &given) delete made;
    }

    const LedraError& get() const {
        if (const LedraError* made = ready.load(std::memory_order_acquire)) [[likely]]
            return *made;
        return make();
    }

    const LedraError& make() const {
        at_fork::count_forks();
        const std::uint64_t mine = at_fork::generation() + 1;
        for (;;) {
            if (const LedraError* made = ready.load(std::memory_order_acquire)) return *made;
            std::uint64_t claim = claimed.load(std::memory_order_acquire);
            if (claim == mine) {  // another thread of this process makes it
                claimed.wait(mine, std::memory_order_acquire);
                continue;
            }
            // Nobody makes it, or a thread of a process this one was forked from began to and is
            // not here to end: this thread makes it.
            if (!claimed.compare_exchange_weak(claim, mine, std::memory_order_acq_rel)) continue;
            struct Release {  // lets the waiting threads go, whether the making ends or throws
                std::atomic<std::uint64_t>& claimed;
                ~Release() {
                    claimed.store(0, std::memory_order_release);
                    claimed.notify_all();
                }
            } release{claimed};
            const LedraError* made = new LedraError(maker->make());
            ready.store(made, std::memory_order_release);
            // What it was made from (a reply's errors, say) is of no use any more.
            maker.reset();
            return *made;
        }
    }

    const LedraError given;  // a cause made with the error
    mutable std::unique_ptr<const CauseMaker> maker;
    // The cause once made: `given`, or a deferred cause made on the heap.
    mutable std::atomic<const LedraError*> ready{nullptr};
    // 0, or the generation (plus one) of the process whose thread makes a deferred cause.
    mutable std::atomic<std::uint64_t> claimed{0};
};

LedraError::LedraError(std::string message, LedraError cause)
    : message_(std::move(message)), cause_(std::make_shared<const Cause>(std::move(cause))) {}

LedraError::LedraError(std::string message, std::unique_ptr<const CauseMaker> maker) : message_(std::move(message)) {
    if (maker) cause_ = std::make_shared<const Cause>(std::move(maker));
}

const LedraError* LedraError::cause() const { return cause_ ? &cause_->get() : nullptr; }

std::vector<std::string> LedraError::chain() const {
    std::vector<std::string> out;
    for (const LedraError* e = this; e; e = e->cause()) out.push_back(e->message());
    return out;
}

std::string LedraError::chain_text() const {
    std::string out = message_;
    for (const LedraError* e = cause(); e; e = e->cause()) out += "\ncaused by: " + e->message();
    return out;
}

std::string RowError::to_string() const {
    switch (kind) {
        case Kind::ColumnDecode:
            return "error occurred while decoding column " + column + ": " + cause;
        case Kind::Decode:
            return "error occurred while decoding: " + cause;
        case Kind::Encode:
            return "error occurred while encoding a value: " + cause;
    }
    return cause;
}

std::string os_error_text(int code) {
    char buf[256];
    // The GNU variant returns the text, which may or may not live in `buf`.
    const char* text = strerror_r(code, buf, sizeof buf);
    return std::string(text) + " (os error " + std::to_string(code) + ")";
}

std::optional<std::pair<std::size_t, std::size_t>> url_password_span(std::string_view text, std::size_t scheme_end) {
    const std::size_t start = scheme_end + 3;
    const std::size_t end = std::min(text.find_first_of(kUrlAuthorityEnds, start), text.size());
    const std::string_view authority = text.substr(start, end - start);
    const auto at = authority.rfind('@');
    if (at == std::string_view::npos) return std::nullopt;
    const auto colon = authority.substr(0, at).find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    return std::pair{start + colon + 1, start + at};
}

std::string mask_url_passwords(std::string_view text) {
    std::string out;
    std::size_t done = 0;  // bytes of `text` already copied to `out`
    for (std::size_t scheme_end = text.find("://"); scheme_end != std::string_view::npos;
         scheme_end = text.find("://", scheme_end + 3)) {
        const auto span = url_password_span(text, scheme_end);
        if (!span) continue;
        out.append(text.substr(done, span->first - done));
        out += "***";
        done = span->second;
    }
    out.append(text.substr(done));
    return out;
}

}  // namespace orv::ledra
