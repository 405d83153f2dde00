#include "ledra/access/error.hpp"

#include <algorithm>
#include <cstring>
#include <mutex>

namespace orv::ledra {

// A cause, made when the error was or when it is first read. Copies of an error share it, so a
// deferred one is made once for all of them.
struct LedraError::Cause {
    explicit Cause(LedraError made) : made(std::move(made)) {}
    explicit Cause(std::unique_ptr<const CauseMaker> maker) : maker(std::move(maker)), deferred(true) {}

    const LedraError& get() const {
        if (deferred)
            std::call_once(once, [this] {
                made = maker->make();
                // What it was made from (a reply's errors, say) is of no use any more.
                maker.reset();
            });
        return made;
    }

    mutable LedraError made;
    mutable std::unique_ptr<const CauseMaker> maker;
    const bool deferred = false;
    mutable std::once_flag once;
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
