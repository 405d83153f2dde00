// ArcStr: immutable UTF-8 text shared by reference counting.
//
// A handle is one pointer to a block holding the holder count, the length and the bytes.
// Copying adds one holder with a single atomic add; texts fixed at build time and the empty
// text live in static blocks that are never counted nor freed (see ORV_ARCSTR_LITERAL).
#pragma once

#include <atomic>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace orv {

namespace arc_str_detail {

// The count of a permanent block is never touched; `permanent` is read without atomics.
struct Header {
    std::atomic<std::uint64_t> count;
    std::size_t len;
    bool permanent;
};

template <std::size_t N>
struct StaticBlock {
    Header header;
    char text[N];
    constexpr StaticBlock(const char (&s)[N]) : header{{0}, N - 1, true}, text{} {
        for (std::size_t i = 0; i < N; ++i) text[i] = s[i];
    }
};

template <std::size_t N>
struct FixedText {
    char text[N]{};
    constexpr FixedText(const char (&s)[N]) {
        for (std::size_t i = 0; i < N; ++i) text[i] = s[i];
    }
};

template <FixedText T>
inline constinit StaticBlock<sizeof(T.text)> literal_block{T.text};

template <FixedText T>
inline Header* literal_header() noexcept {
    return &literal_block<T>.header;
}

}  // namespace arc_str_detail

class ArcStr {
public:
    // JSON schema: a referenceable definition, the plain string schema with a description.
    static constexpr std::string_view kSchemaName = "ArcStr";
    static constexpr std::string_view kSchemaId = "micro_language_arcstr::ArcStr";
    static constexpr std::string_view kSchemaDescription =
        "[ArcStr] allows us to have immutable str that can be cheaply cloned and possibly cheaply "
        "compared if they have the same pointer.";
    // Reading: expectation texts of the value, the whole record and the sequence form.
    static constexpr std::string_view kExpecting = "a string";
    static constexpr std::string_view kRecordExpecting = "tuple struct ArcStr";
    static constexpr std::string_view kSequenceLengthExpecting = "tuple struct ArcStr with 1 element";

    // The shared empty text; allocates nothing.
    ArcStr() noexcept;
    // A new counted block holding one copy of `text` (the empty text gives the shared empty one).
    // The bytes must be UTF-8; callers holding unchecked bytes use `from_utf8`.
    explicit ArcStr(std::string_view text);
    explicit ArcStr(const char* text) : ArcStr(std::string_view(text)) {}
    explicit ArcStr(const std::string& text) : ArcStr(std::string_view(text)) {}
    // Copies the bytes once and lets the buffer go (the buffer is not adopted).
    explicit ArcStr(std::string&& text) : ArcStr(std::string_view(text)) { std::string().swap(text); }

    // Checks the bytes first; nothing when they are not UTF-8.
    static std::optional<ArcStr> from_utf8(std::string_view bytes);

    template <arc_str_detail::FixedText T>
    static ArcStr literal() noexcept {
        return ArcStr(arc_str_detail::literal_header<T>(), adopt_tag{});
    }

    ArcStr(const ArcStr& other) noexcept : h_(other.h_) { retain(); }
    ArcStr(ArcStr&& other) noexcept : h_(other.h_) { other.h_ = empty_header(); }
    ArcStr& operator=(const ArcStr& other) noexcept {
        if (h_ != other.h_) {
            other.retain();
            release();
            h_ = other.h_;
        }
        return *this;
    }
    ArcStr& operator=(ArcStr&& other) noexcept {
        if (this != &other) {
            release();
            h_ = other.h_;
            other.h_ = empty_header();
        }
        return *this;
    }
    ~ArcStr() { release(); }

    std::string_view str() const noexcept { return {data(), h_->len}; }
    const char* data() const noexcept { return reinterpret_cast<const char*>(h_ + 1); }
    std::size_t size() const noexcept { return h_->len; }
    bool empty() const noexcept { return h_->len == 0; }
    operator std::string_view() const noexcept { return str(); }
    std::string to_string() const { return std::string(str()); }

    // True when both handles designate one block.
    bool same_block(const ArcStr& other) const noexcept { return h_ == other.h_; }
    bool is_permanent() const noexcept { return h_->permanent; }
    // Number of holders of a counted block (0 for permanent blocks); for tests and diagnostics.
    std::uint64_t use_count() const noexcept {
        return h_->permanent ? 0 : h_->count.load(std::memory_order_relaxed);
    }

    // Tuple-record debug form: ArcStr("...") with quotes, backslashes and controls escaped.
    std::string debug() const;

    friend bool operator==(const ArcStr& a, const ArcStr& b) noexcept {
        if (a.h_ == b.h_) return true;
        return a.h_->len == b.h_->len && std::memcmp(a.data(), b.data(), a.h_->len) == 0;
    }
    friend bool operator==(const ArcStr& a, std::string_view b) noexcept { return a.str() == b; }
    // Byte order (unsigned), shorter prefix first.
    friend std::strong_ordering operator<=>(const ArcStr& a, const ArcStr& b) noexcept {
        if (a.h_ == b.h_) return std::strong_ordering::equal;
        return a.str() <=> b.str();
    }

private:
    struct adopt_tag {};
    ArcStr(arc_str_detail::Header* h, adopt_tag) noexcept : h_(h) {}
    static arc_str_detail::Header* empty_header() noexcept;
    void retain() const noexcept {
        if (!h_->permanent) h_->count.fetch_add(1, std::memory_order_relaxed);
    }
    void release() noexcept {
        if (!h_->permanent && h_->count.fetch_sub(1, std::memory_order_acq_rel) == 1) free_block(h_);
    }
    static void free_block(arc_str_detail::Header* h) noexcept;

    arc_str_detail::Header* h_;
};

// Escapes text in the debug form of a string, without the surrounding quotes.
std::string debug_escape(std::string_view text);

}  // namespace orv

// Permanent text fixed when the system is built: ORV_ARCSTR_LITERAL("uniswap_v3").
#define ORV_ARCSTR_LITERAL(text) (::orv::ArcStr::literal<::orv::arc_str_detail::FixedText(text)>())

template <>
struct std::hash<orv::ArcStr> {
    std::size_t operator()(const orv::ArcStr& s) const noexcept {
        return std::hash<std::string_view>{}(s.str());
    }
};

