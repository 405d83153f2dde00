/*
 * Builds and frees the heap blocks behind ArcStr handles and renders their debug text. A counted
 * block is one allocation holding the Header and then the bytes, with no terminating zero. Its
 * count starts at 1 for the handle that built it. Empty text always points at a permanent static
 * block, so constructing from an empty view allocates nothing.
 */
#include "base/arc_str.hpp"

#include <cstdio>
#include <new>

#include "base/utf8.hpp"

namespace orv {

namespace {
// Being constinit, this block is initialized at build time, so empty handles made during other
// static initialization already see a valid block.
constinit arc_str_detail::StaticBlock<1> g_empty{""};
}  // namespace

arc_str_detail::Header* ArcStr::empty_header() noexcept { return &g_empty.header; }

ArcStr::ArcStr() noexcept : h_(empty_header()) {}

ArcStr::ArcStr(std::string_view text) : h_(empty_header()) {
    if (text.empty()) return;
    // Header and bytes share one allocation, which is why data() reads from h + 1.
    void* mem = ::operator new(sizeof(arc_str_detail::Header) + text.size());
    auto* h = new (mem) arc_str_detail::Header{{1}, text.size(), false};
    std::memcpy(reinterpret_cast<char*>(h + 1), text.data(), text.size());
    h_ = h;
}

std::optional<ArcStr> ArcStr::from_utf8(std::string_view bytes) {
    if (!is_utf8(bytes)) return std::nullopt;
    return ArcStr(bytes);
}

void ArcStr::free_block(arc_str_detail::Header* h) noexcept {
    // This undoes the placement new in the constructor. release reaches it only for counted
    // blocks, never for permanent ones.
    h->~Header();
    ::operator delete(static_cast<void*>(h));
}

namespace {

void append_unicode_escape(std::string& out, unsigned code) {
    char buf[12];
    std::snprintf(buf, sizeof buf, "\\u{%x}", code);
    out += buf;
}

}  // namespace

std::string debug_escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        // The C1 controls U+0080..U+009F (C2 80..C2 9F) are control characters too.
        if (c == 0xC2 && i + 1 < text.size()) {
            const auto next = static_cast<unsigned char>(text[i + 1]);
            if (next >= 0x80 && next <= 0x9F) {
                append_unicode_escape(out, next);
                ++i;
                continue;
            }
        }
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\0': out += "\\0"; break;
            default:
                // Other bytes pass through unchanged, including the bytes of multibyte UTF-8
                // sequences.
                if (c < 0x20 || c == 0x7F) {
                    append_unicode_escape(out, c);
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out;
}

std::string ArcStr::debug() const { return "ArcStr(\"" + debug_escape(str()) + "\")"; }

}  // namespace orv
