#include "serde/json_text.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "base/mapped_bytes.hpp"
#include "serde/float_format.hpp"
#include "serde/json_reader.hpp"
#include "serde/json_value_read.hpp"
#include "serde/json_writer.hpp"
#include "serde/text_scan.hpp"
#include "serde/value_reader.hpp"

namespace orv::serde {

// A long text, in a mapping of its own.
class detail::MappedText {
public:
    MappedText(MappedBytes bytes, std::size_t size) : bytes_(std::move(bytes)), size_(size) {}
    std::string_view view() const { return {bytes_.data(), size_}; }

private:
    MappedBytes bytes_;
    std::size_t size_;
};

// A text moved from is left empty, whichever kind it held.
std::string_view JsonText::long_text() const { return long_ ? long_->view() : std::string_view(); }

// A column of call arguments holds one text a row, inside each cell of a result's columns: a
// text larger than a string makes every cell of every column larger.
static_assert(sizeof(JsonText) == sizeof(std::string) + 8);

struct JsonTextAccess {
    static JsonText make(std::string text, bool compact) { return JsonText(std::move(text), compact); }
    static JsonText make(detail::MappedText text, bool compact) {
        return JsonText(std::make_shared<const detail::MappedText>(std::move(text)), compact);
    }
};

namespace {

// A text made here is this long before it moves from the heap into a mapping of its own.
constexpr std::size_t kMapped = 1 << 20;

// Room kept past the end of a text being made, so that keys in it are compared sixteen bytes at a
// time without a look at where it ends (see compare_keys).
constexpr std::size_t kSlack = 16;

// A text being made: on the heap while it is short, in a mapping of its own once it is long, so
// that growing it never holds it twice. Past its end there is always room for kSlack bytes more.
class TextBuffer {
public:
    TextBuffer() = default;
    TextBuffer(TextBuffer&& other) noexcept { swap(other); }
    TextBuffer& operator=(TextBuffer&& other) noexcept {
        TextBuffer gone(std::move(other));
        swap(gone);
        return *this;
    }

    char* data() { return data_; }
    const char* data() const { return data_; }
    std::size_t size() const { return size_; }
    std::size_t capacity() const { return capacity_; }
    bool mapped() const { return mapped_.capacity() != 0; }

    void push_back(char c) {
        if (capacity_ - size_ <= kSlack) grow(size_ + 1);
        data_[size_++] = c;
    }
    void append(const char* s, std::size_t n) {
        if (n + kSlack > capacity_ - size_) grow(size_ + n);
        std::memcpy(data_ + size_, s, n);
        size_ += n;
    }
    void append(const char* s, const char* e) { append(s, static_cast<std::size_t>(e - s)); }
    void reserve(std::size_t n) {
        if (n + kSlack > capacity_) grow(n);
    }
    // The bytes added, if any, are not set.
    void resize(std::size_t n) {
        reserve(n);
        size_ = n;
    }
    void clear() { size_ = 0; }
    // `n` bytes from elsewhere. Room is made anew, not grown: what it held is not carried over.
    void assign(const char* s, std::size_t n) {
        clear();
        if (n + kSlack > capacity_) release();
        append(s, n);
    }
    // Its memory given back.
    void release() { TextBuffer().swap(*this); }
    // What lies in [from, to) will not be read again: in a mapping, the pages wholly inside are
    // given back (they read as zeros after).
    void forget(std::size_t from, std::size_t to) {
        if (mapped()) mapped_.forget(from, to);
    }
    // The text in its mapping (mapped() only), the pages past it given back, the buffer left empty.
    detail::MappedText take() {
        mapped_.shrink_to(size_);
        TextBuffer gone(std::move(*this));
        return {std::move(gone.mapped_), gone.size_};
    }
    void swap(TextBuffer& other) noexcept {
        std::swap(heap_, other.heap_);
        std::swap(mapped_, other.mapped_);
        std::swap(data_, other.data_);
        std::swap(size_, other.size_);
        std::swap(capacity_, other.capacity_);
    }

private:
    void grow(std::size_t n) {
        const std::size_t next = std::max({n + kSlack, 2 * capacity_, std::size_t{256}});
        if (!mapped() && next < kMapped) {
            auto heap = std::make_unique_for_overwrite<char[]>(next);
            if (size_) std::memcpy(heap.get(), data_, size_);
            heap_ = std::move(heap);
            data_ = heap_.get();
        } else {
            const bool moves = !mapped();
            if (!mapped_.reserve(next)) throw std::bad_alloc();
            if (moves && size_) std::memcpy(mapped_.data(), data_, size_);
            heap_.reset();
            data_ = mapped_.data();
        }
        capacity_ = mapped() ? mapped_.capacity() : next;
    }

    std::unique_ptr<char[]> heap_;
    MappedBytes mapped_;
    char* data_ = nullptr;  // in one of the two
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

using detail::ValuePath;

// ---- the text, as written -----------------------------------------------------------------------
//
// Only texts this file wrote are scanned here: no blanks, strings with the compact writer's
// escapes alone (\" \\ \b \f \n \r \t \u00XX), numbers and literals ending at the next comma,
// bracket or mark.

// While a value is read, the brackets of an object left as it stands and of its large members'
// values are marks (see "reading"): bytes that no text holds as written (a string writes its
// control characters escaped). Its "{" and "}", and the brackets of its large members' values
// (unless such a value is an object left as it stands itself).
constexpr char kStandingOpen = 0x01;  // the "{" of an object left as it stands
constexpr char kObjectOpen = 0x02;    // the "{" of a large member's value
constexpr char kArrayOpen = 0x03;     // the "[" of a large member's value
constexpr char kObjectClose = 0x04;   // the "}" of either
constexpr char kArrayClose = 0x05;    // the "]" of a large member's value

bool is_mark(char c) { return static_cast<unsigned char>(c) < 0x20; }
bool is_open_mark(char c) { return c == kStandingOpen || c == kObjectOpen || c == kArrayOpen; }

// Past the string whose opening quote is at `p`, in a text that ends at `end`.
const char* string_end(const char* p, const char* end) {
    const auto* u = reinterpret_cast<const unsigned char*>(p) + 1;
    const auto* e = reinterpret_cast<const unsigned char*>(end);
    std::uint64_t high = 0;
    for (;;) {
        // No control character stands in the text as it is: the scan stops at a quote or an escape.
        u = detail::scan_plain_text<false>(u, e, high);
        if (*u == '"') return reinterpret_cast<const char*>(u) + 1;
        u += 2;  // the escape's first two bytes; the digits of \u00XX are plain
    }
}

// Past the container at `p`, in a text that ends at `end`: its brackets and those inside it are
// counted, marks as the brackets they stand for (the two nest alike), and its strings passed
// whole. What holds none of these (a list of numbers) is passed sixteen bytes at a time.
const char* container_end(const char* p, const char* end) {
    std::size_t depth = 0;
    for (;;) {
#if defined(__SSE2__)
        while (end - p >= 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            // "[" and "{" differ by the bit 0x20 alone, and so do "]" and "}".
            const __m128i folded = _mm_or_si128(v, _mm_set1_epi8(0x20));
            const __m128i brackets =
                _mm_or_si128(_mm_cmpeq_epi8(folded, _mm_set1_epi8('{')), _mm_cmpeq_epi8(folded, _mm_set1_epi8('}')));
            const __m128i stops =
                _mm_or_si128(brackets, _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')), detail::bytes_at_most(v, 0x1F)));
            if (const auto m = static_cast<unsigned>(_mm_movemask_epi8(stops))) {
                p += std::countr_zero(m);
                break;
            }
            p += 16;
        }
#endif
        const char c = *p;
        if (c == '"') {
            p = string_end(p, end);
            continue;
        }
        if (c == '[' || c == '{' || is_open_mark(c)) {
            ++depth;
        } else if ((c == ']' || c == '}' || is_mark(c)) && --depth == 0) {
            return p + 1;
        }
        ++p;
    }
}

// Past the value at `p`, in a text that ends at `end`.
const char* value_end(const char* p, const char* end) {
    if (*p == '"') return string_end(p, end);
    if (*p == '[' || *p == '{' || is_open_mark(*p)) return container_end(p, end);
    while (p != end && *p != ',' && *p != ']' && *p != '}' && !is_mark(*p)) ++p;
    return p;
}

// Past the member (key, colon, value) at `p`.
const char* member_end(const char* p, const char* end) { return value_end(string_end(p, end) + 1, end); }

int hex_digit(char c) { return c <= '9' ? c - '0' : c - 'a' + 10; }

// Whether a number of the text is a float written with an exponent or as "-0", which the compact
// layout may write otherwise.
bool is_brief_float(std::string_view number) {
    return number == "-0" || number.find('e') != std::string_view::npos;
}

// The next byte of the text a written string stands for, `p` moved past its written form; -1 at
// the closing quote (where `p` stays).
int next_text_byte(const char*& p) {
    const auto c = static_cast<unsigned char>(*p);
    if (c == '"') return -1;
    if (c != '\\') {
        ++p;
        return c;
    }
    const char e = p[1];
    p += 2;
    switch (e) {
        case 'b': return '\b';
        case 'f': return '\f';
        case 'n': return '\n';
        case 'r': return '\r';
        case 't': return '\t';
        case 'u': {
            const int v = hex_digit(p[2]) << 4 | hex_digit(p[3]);
            p += 4;
            return v;
        }
        default: return static_cast<unsigned char>(e);  // the quote or the backslash
    }
}

// The order of two written keys (at their opening quotes) by the bytes of their texts, as the
// tree orders its keys. Both lie in texts made here (TextBuffer), which have room past their ends:
// the bytes they share are passed sixteen at a time, up to the first that differs, ends either of
// them or begins an escape.
int compare_keys(const char* a, const char* b) {
    ++a;
    ++b;
    // (Most keys that differ do at once, in bytes that stand for themselves.)
    if (const auto x = static_cast<unsigned char>(*a), y = static_cast<unsigned char>(*b);
        x != y && x != '"' && y != '"' && x != '\\' && y != '\\')
        return x < y ? -1 : 1;
#if defined(__SSE2__)
    // (Keys that differ at once, or end, are told apart without it.)
    while (*a == *b && *a != '"' && *a != '\\') {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a));
        const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b));
        const __m128i stops = _mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8('"')), _mm_cmpeq_epi8(x, _mm_set1_epi8('\\')));
        const __m128i differ = _mm_andnot_si128(_mm_cmpeq_epi8(x, y), _mm_set1_epi8(-1));
        const auto m = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(stops, differ)));
        const int k = m != 0 ? std::countr_zero(m) : 16;
        a += k;
        b += k;
    }
#endif
    for (;;) {
        while (*a == *b && *a != '"' && *a != '\\') {
            ++a;
            ++b;
        }
        const int x = next_text_byte(a);
        const int y = next_text_byte(b);
        if (x != y) return x < y ? -1 : 1;
        if (x < 0) return 0;
    }
}

// Past the last member of the run of members in ascending (or equal) key order that starts at
// `p`.
char* run_end(char* p, const char* end) {
    for (;;) {
        char* e = const_cast<char*>(member_end(p, end));
        if (e == end || compare_keys(p, e + 1) > 0) return e;
        p = e + 1;
    }
}

// Merges the two adjacent runs [a, a_end) and [b, b_end) (b = a_end + 1, past their comma) into
// one run in their place, equal keys in the order they came. Only the shorter run is copied
// aside, so the scratch never takes more than half of what is merged; when that is the second,
// the first is moved up against the end of the place first. Either way the merged text, written
// from `a`, never reaches what is still to be read of the run left in place.
void merge_runs(char* a, const char* a_end, const char* b, const char* b_end, TextBuffer& scratch) {
    const auto first = static_cast<std::size_t>(a_end - a);
    const auto second = static_cast<std::size_t>(b_end - b);
    const bool second_aside = second < first;
    const char* y = b;  // the run left in place
    if (second_aside) {
        scratch.assign(b, second);
        char* const moved = a + second + 1;
        std::memmove(moved, a, first);
        y = moved;
    } else {
        scratch.assign(a, first);
    }
    const char* x = scratch.data();
    const char* const x_end = x + scratch.size();
    char* w = a;
    while (x != x_end) {
        if (y == b_end) {
            std::memcpy(w, x, static_cast<std::size_t>(x_end - x));
            return;
        }
        // Of equal keys, the first run's member comes first.
        const int order = compare_keys(y, x);
        if (second_aside ? order <= 0 : order < 0) {
            const char* e = member_end(y, b_end);
            std::memmove(w, y, static_cast<std::size_t>(e - y));
            w += e - y;
            y = e == b_end ? e : e + 1;
        } else {
            const char* e = member_end(x, x_end);
            std::memcpy(w, x, static_cast<std::size_t>(e - x));
            w += e - x;
            x = e == x_end ? e : e + 1;
        }
        *w++ = ',';
    }
    // The run set aside is used up: the rest of the other already stands where it belongs.
}

// Merges neighbouring runs of members in ascending (or equal) key order, pass by pass, until the
// members of [begin, end) (members and the commas between them, nothing else) are one such run.
void merge_members(char* begin, const char* end, TextBuffer& scratch) {
    for (bool merged = true; merged;) {
        merged = false;
        char* p = begin;
        while (p != end) {
            char* a_end = run_end(p, end);
            if (a_end == end) break;
            char* b_end = run_end(a_end + 1, end);
            merge_runs(p, a_end, a_end + 1, b_end, scratch);
            merged = true;
            p = b_end == end ? b_end : b_end + 1;
        }
    }
}

// A large member of an open object: where its key begins, and past its value.
struct Extent {
    std::size_t member;
    std::size_t end;
};

// Of the members of the object whose body (the text after its "{") ends `out`, in ascending key
// order, keeps of each key the member that came last (the last of its run of equal keys).
// [large, large_end) are the extents of the large members among them, if known, in the order they
// stand: they are not gone through to find where they end.
void drop_repeated_keys(TextBuffer& out, std::size_t body, const Extent* large = nullptr,
                        const Extent* large_end = nullptr) {
    char* const t = out.data();
    char* const begin = t + body;
    const char* const end = t + out.size();
    char* w = begin;
    for (const char* p = begin; p != end;) {
        const bool is_large = large != large_end && t + large->member == p;
        const char* e = is_large ? t + (large++)->end : member_end(p, end);
        const char* next = e == end ? e : e + 1;
        if (next == end || compare_keys(p, next) != 0) {
            if (w != begin) *w++ = ',';
            std::memmove(w, p, static_cast<std::size_t>(e - p));
            w += e - p;
        }
        p = next;
    }
    out.resize(static_cast<std::size_t>(w - out.data()));
}

// Puts the members of the object whose body (the text after its "{") ends `out` in ascending key
// order, keeping of each key the member that came last: a natural merge sort over the members'
// texts, merging neighbouring runs pass by pass, then the repeated keys dropped.
void put_members_in_order(TextBuffer& out, std::size_t body, TextBuffer& scratch) {
    merge_members(out.data() + body, out.data() + out.size(), scratch);
    drop_repeated_keys(out, body);
}

// Swaps the two adjacent runs [a, a_end) and [b, b_end) (b = a_end + 1, past their comma), the
// shorter one copied aside.
void swap_runs(char* a, const char* a_end, const char* b, const char* b_end, TextBuffer& scratch) {
    const auto first = static_cast<std::size_t>(a_end - a);
    const auto second = static_cast<std::size_t>(b_end - b);
    if (second <= first) {
        scratch.assign(b, second);
        std::memmove(a + second + 1, a, first);
        std::memcpy(a, scratch.data(), second);
    } else {
        scratch.assign(a, first);
        std::memmove(a, b, second);
        std::memcpy(a + second + 1, scratch.data(), first);
    }
    a[second] = ',';
}

// A member of a piece of members sorted through an index: where it begins in the piece, and its
// length.
struct IndexedMember {
    std::uint32_t at;
    std::uint32_t size;
};

// What one piece sorted through an index may always hold, however short what is sorted.
constexpr std::size_t kPieceMembers = 4096;
constexpr std::size_t kPieceBytes = 64 * 1024;

// Puts the members of [begin, end) (members and the commas between them, nothing else) in
// ascending key order, members of equal keys in the order they came. Merging alone takes a pass
// over them for each halving of their runs, and members that come in descending order are a run
// each: so pieces of them are first put in order through an index (their members sorted by key,
// then copied in that order into the scratch and back), then merged where they are known to end:
// two that follow each other in key order are left so, and one that lies wholly before the one
// before it is swapped with it (as members in descending order are), without going through their
// members. Neighbours are joined as long as they are together no longer than a piece may be,
// then the last two, again and again: so what a join sets aside (the shorter of the two) is never
// more than a piece. The index takes an eighth of what is sorted at most, a piece and the
// scratch a third of it. [large, large_end) are the extents of the large members among them, in
// the text at `t`, in the order they stand: they are not gone through to find where they end.
struct Sorted {
    bool repeated;  // a key may come more than once
    bool moved;     // a member was moved
};
Sorted sort_members(char* begin, char* end, char* t, const Extent* large, const Extent* large_end, TextBuffer& scratch,
                    std::vector<IndexedMember>& index) {
    const auto length = static_cast<std::size_t>(end - begin);
    const std::size_t most_members = std::max(kPieceMembers, length / 8 / sizeof(IndexedMember));
    const std::size_t most_bytes = std::min(std::max(kPieceBytes, length / 3), std::size_t{1} << 31);
    // Where each piece begins, and the length of its last member (a few dozen pieces at most;
    // none noted for one alone, the common case, so that it takes no allocation).
    std::vector<std::pair<char*, std::size_t>> pieces;
    bool repeated = false;
    bool moved = false;
    for (char* piece = begin;;) {
        index.clear();
        bool ascending = true;
        bool descending = true;  // each key before the one before it
        char* piece_end = end;
        for (char* p = piece;;) {
            const bool is_large = large != large_end && t + large->member == p;
            char* e = is_large ? t + large->end : const_cast<char*>(member_end(p, end));
            if (!index.empty() && (index.size() == most_members || static_cast<std::size_t>(e - piece) > most_bytes)) {
                piece_end = p - 1;
                break;
            }
            if (is_large) ++large;
            if ((ascending || descending) && !index.empty()) {
                const int c = compare_keys(piece + index.back().at, p);
                ascending = ascending && c <= 0;
                descending = descending && c > 0;
                repeated = repeated || c == 0;
            }
            // (Grown by doubling no further than it may go.)
            if (index.size() == index.capacity())
                index.reserve(std::min(most_members, std::max<std::size_t>(256, 2 * index.size())));
            // (A piece longer than 4 GiB is one member, which is not sorted.)
            index.push_back({static_cast<std::uint32_t>(p - piece),
                             static_cast<std::uint32_t>(std::min<std::ptrdiff_t>(e - p, UINT32_MAX))});
            if (e == end) break;
            p = e + 1;
        }
        // (Its last member in key order, which it ends with once sorted.)
        std::size_t last = static_cast<std::size_t>(piece_end - (piece + index.back().at));
        if (!ascending) {
            if (descending) {
                std::reverse(index.begin(), index.end());
            } else {
                std::sort(index.begin(), index.end(), [piece](const IndexedMember& x, const IndexedMember& y) {
                    const int c = compare_keys(piece + x.at, piece + y.at);
                    return c != 0 ? c < 0 : x.at < y.at;
                });
                for (std::size_t k = 1; k < index.size() && !repeated; ++k)
                    repeated = compare_keys(piece + index[k - 1].at, piece + index[k].at) == 0;
            }
            scratch.clear();
            scratch.reserve(static_cast<std::size_t>(piece_end - piece));
            for (const IndexedMember& m : index) {
                if (scratch.size()) scratch.push_back(',');
                scratch.append(piece + m.at, m.size);
            }
            std::memcpy(piece, scratch.data(), scratch.size());
            moved = true;
            last = index.back().size;
        }
        if (piece_end == end && pieces.empty()) return {repeated, moved};
        pieces.emplace_back(piece, last);
        if (piece_end == end) break;
        piece = piece_end + 1;
    }
    // Past piece k.
    auto piece_end = [&](std::size_t k) { return k + 1 < pieces.size() ? pieces[k + 1].first - 1 : end; };
    // Makes pieces k and k + 1 one, in key order.
    auto join = [&](std::size_t k) {
        auto& [a, a_last] = pieces[k];
        const auto [b, b_last] = pieces[k + 1];
        char* const a_end = b - 1;
        char* const b_end = piece_end(k + 1);
        const char* const last_a = a_end - a_last;
        const char* const last_b = b_end - b_last;
        if (const int c = compare_keys(last_a, b); c <= 0) {
            repeated = repeated || c == 0;
            a_last = b_last;
        } else if (compare_keys(last_b, a) < 0) {
            swap_runs(a, a_end, b, b_end, scratch);
            moved = true;
        } else {
            // Of equal last keys, the second run's member comes last.
            if (compare_keys(last_a, last_b) <= 0) a_last = b_last;
            merge_runs(a, a_end, b, b_end, scratch);
            moved = true;
            repeated = true;  // (as far as is known here)
        }
    };
    for (bool joined = true; joined;) {
        joined = false;
        std::size_t kept = 0;
        for (std::size_t k = 0; k < pieces.size(); ++k) {
            if (k + 1 < pieces.size() && static_cast<std::size_t>(piece_end(k + 1) - pieces[k].first) <= most_bytes) {
                join(k);
                pieces[k + 1] = pieces[k];
                joined = true;
                continue;  // (the two, now one, stand at k + 1, and may be joined with the next)
            }
            pieces[kept++] = pieces[k];
        }
        pieces.resize(kept);
    }
    for (; pieces.size() > 1; pieces.pop_back()) join(pieces.size() - 2);
    return {repeated, moved};
}

// ---- reading -----------------------------------------------------------------------------------
//
// An object whose keys do not come ascending is put in order when it ends. Sorted inside the
// text, its whole body moves: done again at every level of objects nested out of order, that
// would cost the body's length once per level. So an object is sorted there as a whole only where
// what it holds is at most half of it: mostly its own members (small ones, or long strings), or
// many members none of which is most of it (such as many large lists). A byte then lies inside a
// logarithm's worth of such objects at most: each one around it at least twice as long as the
// one before. An object one large member of which is more than half of it (objects nested
// around a long value, chains of small objects each holding the next) is left as it stands, its
// members before that one and those after it sorted each where they stand, that one never moved:
// the object is marked in the text itself, and once the whole value is read the text is written
// once more with those three runs merged by key (see "writing in order"). Nothing is noted for it
// beside its marks: a chain of small objects, which adds a few bytes of text a level, costs
// nothing more, where a record of each level would cost several times its text. A small object
// is always sorted in place as a whole: leaving it would cost more than the bytes it moves. It is
// sorted through an index of its members, which needs where each one ends: its widest container
// (the extent of which is noted as it closes) is passed by that extent rather than gone through,
// so that a chain of small objects each holding the next is not gone through again at every
// level of it (every other container it holds is at most half of it: a byte is so gone through
// by a logarithm's worth of small objects at most).
//
// A member whose key is that of the member just before it is the one of the two that counts (of a
// repeated key the last does): the one before is dropped as the key is read, which takes nothing
// more than comparing the two keys' texts, so that a key repeated over and over holds one value
// at a time whatever members come before it.
//
// Beside the text, reading takes for this sixteen bytes for each large member of the objects
// still open (they are disjoint: a thirty-second of the text at most), a bit for each 128 bytes
// of the text, and for what is being sorted a scratch of a third of it at most (half for an
// object of small members sorted pass by pass) and an index of an eighth of it at most.

// The size from which a container counts as large: an object smaller than this is sorted in
// place whatever it holds, and where a larger container is a member's value its extent is noted
// while its object is open, so that an object left as it stands can mark it.
constexpr std::size_t kLarge = 512;

// The text is counted in blocks of this many bytes: a bit for each tells whether it holds a mark.
constexpr std::size_t kBlock = 128;

// An open container.
struct Frame {
    std::size_t start;            // its opening bracket
    std::size_t nested;           // the bytes of the containers directly inside it
    std::size_t large;            // where the extents of its large members begin in TextWork::large
    bool object;
    bool holds_deferred = false;  // an object left as it stands is inside it
    // (An object) its widest member whose value is a container, if any: where it begins, counted
    // from `start`, and its length (0: none). Only a small object is sorted by it: it is noted only
    // while the object is under kLarge bytes, which sixteen bits count (in what the bools leave).
    std::uint16_t widest_at = 0;
    std::uint16_t widest_length = 0;
    std::size_t member = 0;       // (an object) where the key of the member being read begins
};

// What a read of texts keeps on its thread from one read to the next, so that reading many small
// values (a column of call arguments) makes one allocation for each: the text being made, the
// scratch of objects put in order, the key being read at each depth of objects, and what putting
// objects in order needs while reading. Large ones are not kept past the read that needed them.
struct TextWork {
    TextBuffer text;
    TextBuffer scratch;
    std::vector<std::unique_ptr<std::string>> keys;
    std::vector<Frame> frames;            // the open containers, outermost first
    std::vector<Extent> large;            // the large members' values of the open objects
    std::vector<IndexedMember> index;     // of a piece of members being sorted
    std::vector<std::uint64_t> marked;    // a bit for each block of the text that holds a mark
    bool deferred = false;                // an object is left as it stands
    bool compact = true;  // no float written shorter than the compact text writes it
    bool busy = false;
};

// A text in a mapping is handed over when it is longer than this, and copied out at its size
// otherwise, as a text on the heap always is (it is shorter than kMapped).
constexpr std::size_t kShortText = 4096;
constexpr std::size_t kKeptRoom = 64 * 1024;

thread_local TextWork t_work;

template <class T>
void clear_small(std::vector<T>& v) {
    v.clear();
    if (v.capacity() * sizeof(T) > kKeptRoom) v = std::vector<T>();
}

// ---- writing in order --------------------------------------------------------------------------
//
// Once the whole value is read, a text that holds objects left as they stand is written again
// into the scratch, then as long as the text, each such object as the merge by key of its three
// runs (each in order already), the objects inside a large member written the same way as it is
// copied. The merge needs where each run begins, so where each large member's value ends: at the
// close mark that matches its open. Counting the marks in between would take, at each level of
// nesting, the marks of every level inside it; so the marks of each block of the text are counted
// once beforehand, and of each group of blocks, and the close is found passing whole blocks and
// groups by their counts.
//
// Beside the text and the one it is written into, this takes two bytes for each block of a group
// of blocks that holds marks (a sixty-fourth of the text at most), and a record of about 150 bytes
// for each level of nesting being written.

constexpr std::size_t kGroup = 128;  // blocks a group
constexpr std::uint32_t kNoMarks = UINT32_MAX;

// The counts of the marks: for each block, the least that the number of containers open since
// its start falls to inside it (at most 0) and its change across it; the same for each group of
// blocks. Blocks are counted only in the groups that hold marks.
struct MarkCounts {
    std::vector<std::uint32_t> group_blocks;  // where a group's blocks begin in block_low and block_net, or kNoMarks
    std::vector<std::int16_t> group_low;
    std::vector<std::int16_t> group_net;
    std::vector<std::int8_t> block_low;  // a block of 128 bytes closes 128 containers at most, and opens fewer
    std::vector<std::int8_t> block_net;
};

#if defined(__SSE2__)
// The bits set in a mask of sixteen (by a table: the build does not assume the processor counts
// them in one instruction).
constexpr auto kBitsOfByte = [] {
    std::array<std::uint8_t, 256> t{};
    for (unsigned b = 0; b != 256; ++b) t[b] = static_cast<std::uint8_t>(std::popcount(b));
    return t;
}();
inline int bits16(unsigned mask) { return kBitsOfByte[mask & 0xFF] + kBitsOfByte[mask >> 8]; }

// One bit per byte of `v` (lowest bit first byte) that is a mark, and of those that open.
inline unsigned marks16(__m128i v) { return static_cast<unsigned>(_mm_movemask_epi8(detail::bytes_at_most(v, 0x1F))); }
inline unsigned opens16(__m128i v) { return static_cast<unsigned>(_mm_movemask_epi8(detail::bytes_at_most(v, kArrayOpen))); }
#endif

// The first mark in [p, end), or `end`.
const char* next_mark(const char* p, const char* end) {
#if defined(__SSE2__)
    for (; end - p >= 16; p += 16)
        if (const unsigned marks = marks16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))))
            return p + std::countr_zero(marks);
#endif
    while (p != end && !is_mark(*p)) ++p;
    return p;
}

// The first close mark in [p, end) that closes more than `open` counts as open (the count carried
// across calls, changed by the marks passed), or `end`.
const char* close_in(const char* p, const char* end, std::ptrdiff_t& open) {
#if defined(__SSE2__)
    // Sixteen bytes at a time: passed whole when they close no more than are open.
    for (; end - p >= 16; p += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const unsigned marks = marks16(v);
        if (marks == 0) continue;
        const unsigned opens = opens16(v);
        const int closes = bits16(marks & ~opens);
        if (closes <= open) {
            open += bits16(opens) - closes;
            continue;
        }
        for (unsigned m = marks; m != 0; m &= m - 1) {
            const int i = std::countr_zero(m);
            if (opens >> i & 1) {
                ++open;
            } else if (open-- == 0) {
                return p + i;
            }
        }
    }
#endif
    for (;; ++p) {
        p = next_mark(p, end);
        if (p == end) return end;
        if (is_open_mark(*p)) {
            ++open;
        } else if (open-- == 0) {
            return p;
        }
    }
}

void count_marks(const TextWork& work, MarkCounts& counts) {
    const char* const t = work.text.data();
    const std::size_t n = work.text.size();
    const std::size_t blocks = (n + kBlock - 1) / kBlock;
    const std::size_t groups = (blocks + kGroup - 1) / kGroup;
    counts.group_blocks.assign(groups, kNoMarks);
    counts.group_low.assign(groups, 0);
    counts.group_net.assign(groups, 0);
    auto marked = [&](std::size_t b) {
        const std::size_t word = b / 64;
        return word < work.marked.size() && (work.marked[word] >> (b % 64) & 1) != 0;
    };
    // (A group is two words of the blocks' bits.)
    static_assert(kGroup == 128);
    auto holds_marks = [&](std::size_t g) {
        return (2 * g < work.marked.size() && work.marked[2 * g]) ||
               (2 * g + 1 < work.marked.size() && work.marked[2 * g + 1]);
    };
    std::size_t counted = 0;
    for (std::size_t g = 0; g != groups; ++g) counted += holds_marks(g);
    counts.block_low.clear();
    counts.block_net.clear();
    counts.block_low.reserve(counted * kGroup);
    counts.block_net.reserve(counted * kGroup);
    for (std::size_t g = 0; g != groups; ++g) {
        if (!holds_marks(g)) continue;
        const std::size_t first = g * kGroup;
        const std::size_t last = std::min(blocks, first + kGroup);
        counts.group_blocks[g] = static_cast<std::uint32_t>(counts.block_low.size());
        int group_low = 0;
        int group_net = 0;
        for (std::size_t b = first; b != last; ++b) {
            int low = 0;
            int net = 0;
            if (marked(b)) {
                const char* const end = t + std::min(n, (b + 1) * kBlock);
                for (const char* p = next_mark(t + b * kBlock, end); p != end; p = next_mark(p + 1, end)) {
                    net += is_open_mark(*p) ? 1 : -1;
                    low = std::min(low, net);
                }
            }
            counts.block_low.push_back(static_cast<std::int8_t>(low));
            counts.block_net.push_back(static_cast<std::int8_t>(net));
            group_low = std::min(group_low, group_net + low);
            group_net += net;
        }
        counts.group_low[g] = static_cast<std::int16_t>(group_low);
        counts.group_net[g] = static_cast<std::int16_t>(group_net);
    }
}

// Where the close mark that matches the open mark at `open` stands. (Made part of its one caller,
// member_end_at.)
[[gnu::always_inline]] inline std::size_t find_close(const char* t, std::size_t n, const MarkCounts& counts, std::size_t open) {
    std::ptrdiff_t depth = 0;  // the containers open since `open`
    auto in_block = [&](std::size_t b) {
        const char* const end = t + std::min(n, (b + 1) * kBlock);
        return close_in(t + std::max(open + 1, b * kBlock), end, depth);
    };
    // The rest of its block.
    std::size_t b = (open + 1) / kBlock;
    if (const char* c = in_block(b); c != t + std::min(n, (b + 1) * kBlock)) return static_cast<std::size_t>(c - t);
    // The rest of that group's blocks (none to count where the group holds no marks but this one).
    for (++b; b % kGroup != 0;) {
        const std::uint32_t first = counts.group_blocks[b / kGroup];
        if (first == kNoMarks) {
            b = (b / kGroup + 1) * kGroup;
            break;
        }
        const std::size_t k = first + b % kGroup;
        if (depth + counts.block_low[k] < 0) return static_cast<std::size_t>(in_block(b) - t);
        depth += counts.block_net[k];
        ++b;
    }
    // Whole groups, then the blocks of the one it closes in.
    std::size_t g = b / kGroup;
    while (depth + counts.group_low[g] >= 0) depth += counts.group_net[g++];
    for (b = g * kGroup;; ++b) {
        const std::size_t k = counts.group_blocks[g] + b % kGroup;
        if (depth + counts.block_low[k] < 0) return static_cast<std::size_t>(in_block(b) - t);
        depth += counts.block_net[k];
    }
}

// Past the member of an object left as it stands whose value begins at `value`. (One function
// that finds closes, called wherever one is needed, rather than a copy of it at each place.)
[[gnu::noinline]] std::size_t member_end_at(const char* t, std::size_t n, const MarkCounts& counts, std::size_t value) {
    return is_open_mark(t[value]) ? find_close(t, n, counts, value) + 1
                                  : static_cast<std::size_t>(value_end(t + value, t + n) - t);
}

// A run of members of an object being written, in key order.
struct Run {
    std::size_t next;   // its next member
    std::size_t value;  // where that member's value begins
    std::size_t end;    // past that member
    std::size_t last;   // past its last member
    std::size_t from;   // where what has been written of it (or passed over) and not given back begins
};

// What writing in order does at one level: copying a span of the text (the whole text, or the
// value of a large member up to its close mark), objects left as they stand entered as they come;
// or writing such an object, member by member, from its runs: the members before the large one
// that is most of it, that one, and those after it (see TextMake::order).
struct Writing {
    static constexpr std::size_t kNone = SIZE_MAX;
    Writing(std::size_t at, bool object) : at(at), object(object) {}
    std::size_t at;             // a span: where its copy goes on; an object: its "{"
    bool object;
    bool first = true;          // an object: no member written yet
    std::uint8_t runs = 0;      // an object: its runs still to be written, in run[0, runs)
    std::size_t busy = kNone;   // an object: where the large member being written begins
    Run run[3];                 // (set as they are counted in `runs`)
};

// The text written again into the scratch, each object left as it stands with its members in
// order, and made the text. Objects are entered through a stack of its own rather than by
// recursion: a source may nest them a thousand deep.
void write_in_order(TextWork& work) {
    MarkCounts counts;
    count_marks(work, counts);
    const char* const t = work.text.data();
    const std::size_t n = work.text.size();
    TextBuffer& out = work.scratch;
    out.clear();
    if (out.capacity() < n) out.release();
    out.reserve(n);

    // Each byte of the text is copied once at most, in spans, and the text is dropped after. What
    // is copied of a long span is given back as it goes; and each time a MiB more is written,
    // what lies before everything still to be written, and what each run of the objects being
    // written has had written (up to the large member being written, if one of it is): so what
    // is held of the text beside what is written is never more than that MiB and a few pages at
    // each level of nesting, in whatever order the members of an object come.
    constexpr std::size_t kPiece = 1 << 20;
    const std::size_t page = mapped::page_size();
    std::vector<Writing> levels{Writing(0, false)};
    std::size_t given_back = 0;
    std::size_t next_look = kPiece;
    // What lies in [from, to) will not be read again (a call only where a page may lie wholly inside).
    auto release = [&](std::size_t from, std::size_t to) {
        if (to >= from + page) work.text.forget(from, to);
    };
    auto give_back = [&] {
        std::size_t low = n;
        for (Writing& l : levels) {
            if (!l.object || l.runs != 0) low = std::min(low, l.at);
            for (Run& r : std::span(l.run, l.runs)) {
                const std::size_t to = l.busy >= r.from && l.busy < r.next ? l.busy : r.next;
                release(r.from, to);
                r.from = std::max(r.from, to / page * page);
            }
        }
        low = low / kPiece * kPiece;
        if (low > given_back) {
            work.text.forget(given_back, low);
            given_back = low;
        }
        next_look = out.size() + kPiece;
    };
    auto copy = [&](std::size_t from, std::size_t to) {
        for (std::size_t at = from; at != to;) {
            const std::size_t k = std::min(to - at, kPiece);
            out.append(t + at, k);
            at += k;
            work.text.forget(from, at);
        }
    };
    // The first mark at `p` or after it, or the text's end: the blocks without one are passed by
    // their bits.
    auto next_mark_from = [&](std::size_t p) {
        while (p < n) {
            const std::size_t b = p / kBlock;
            const std::size_t word = b / 64;
            if (word >= work.marked.size()) return n;
            const std::uint64_t bits = work.marked[word] >> (b % 64);
            if (bits == 0) {
                p = (word + 1) * 64 * kBlock;
                continue;
            }
            const std::size_t first = b + static_cast<std::size_t>(std::countr_zero(bits));
            if (first * kBlock >= n) return n;
            p = std::max(p, first * kBlock);
            const char* const end = t + std::min(n, (first + 1) * kBlock);
            if (const char* m = next_mark(t + p, end); m != end) return static_cast<std::size_t>(m - t);
            p = static_cast<std::size_t>(end - t);
        }
        return n;
    };
    auto value_of = [&](std::size_t member) { return static_cast<std::size_t>(string_end(t + member, t + n) + 1 - t); };
    auto end_of = [&](std::size_t value) { return member_end_at(t, n, counts, value); };
    // Enters the object left as it stands whose "{" is at `open`, as a new level: its runs are the
    // members before its largest member, that one, and those after it. Gives where its close mark is.
    auto enter = [&](std::size_t open) {
        std::size_t most = 0;  // the largest member: where it begins, its value begins and it ends
        std::size_t most_value = 0;
        std::size_t most_end = 0;
        std::size_t first_value = 0;
        std::size_t first_end = 0;
        std::size_t after_value = 0;  // of the member after it
        std::size_t after_end = 0;
        std::size_t end = 0;
        for (std::size_t p = open + 1;; p = end + 1) {
            const std::size_t value = value_of(p);
            end = end_of(value);
            if (p == open + 1) {
                first_value = value;
                first_end = end;
            }
            if (p == most_end + 1) {
                after_value = value;
                after_end = end;
            }
            if (end - p > most_end - most) {
                most = p;
                most_value = value;
                most_end = end;
            }
            if (t[end] != ',') break;
        }
        Writing& level = levels.emplace_back(open, true);
        if (most != open + 1) level.run[level.runs++] = {open + 1, first_value, first_end, most - 1, open + 1};
        level.run[level.runs++] = {most, most_value, most_end, most_end, most};
        if (most_end != end) level.run[level.runs++] = {most_end + 1, after_value, after_end, end, most_end + 1};
        return end;
    };

    while (!levels.empty()) {
        // (Here what is still to be written is all in the levels.)
        if (out.size() >= next_look) give_back();
        if (!levels.back().object) {
            const std::size_t m = next_mark_from(levels.back().at);
            copy(levels.back().at, m);
            if (m == n) {
                levels.pop_back();
                continue;
            }
            if (t[m] == kStandingOpen) {
                const std::size_t close = enter(m);
                levels[levels.size() - 2].at = close + 1;
                out.push_back('{');
                continue;
            }
            // The close of the large member's value that this span copies.
            out.push_back(t[m] == kObjectClose ? '}' : ']');
            levels.pop_back();
            continue;
        }
        Writing& level = levels.back();
        level.busy = Writing::kNone;
        if (level.runs == 0) {
            out.push_back('}');
            levels.pop_back();
            continue;
        }
        if (!level.first) out.push_back(',');
        level.first = false;
        // The member with the least key, of a repeated key the one that came last: those passed
        // over are dropped, and the next member of a run takes its place.
        std::size_t member = 0;
        std::size_t value = 0;
        std::size_t end = 0;
        std::size_t ended = Writing::kNone;  // where the run of the member to write begins, if it ends with it
        for (;;) {
            std::size_t k = 0;
            for (std::size_t j = 1; j < level.runs; ++j) {
                const int c = compare_keys(t + level.run[k].next, t + level.run[j].next);
                if (c > 0 || (c == 0 && level.run[k].next > level.run[j].next)) k = j;
            }
            const Run r = level.run[k];
            member = r.next;
            value = r.value;
            end = r.end;
            const bool more = end != r.last;
            if (more) {
                const std::size_t next_value = value_of(end + 1);
                level.run[k] = {end + 1, next_value, end_of(next_value), r.last, r.from};
            } else {
                level.run[k] = level.run[--level.runs];
            }
            bool passed = false;
            for (std::size_t j = 0; j < level.runs && !passed; ++j)
                passed = compare_keys(t + level.run[j].next, t + member) == 0;
            if (!passed) {
                if (!more) ended = r.from;
                break;
            }
            // (A run that ends with a member passed over is given back whole.)
            if (!more) release(r.from, end);
        }
        if (!is_open_mark(t[value])) {
            copy(member, end);
            if (ended != Writing::kNone) release(ended, end);
            continue;
        }
        // A run that ends with a large member is given back but for it, which is given back as
        // it is written.
        if (ended != Writing::kNone) release(ended, member);
        copy(member, value);  // its key
        level.busy = member;
        if (t[value] == kStandingOpen) {
            enter(value);
            out.push_back('{');
        } else {
            out.push_back(t[value] == kObjectOpen ? '{' : '[');
            levels.emplace_back(value + 1, false);
        }
    }
    work.text.swap(work.scratch);
}

// What reading makes of a value here: its text, at the end of the one being made.
struct TextMake {
    struct Slot {};
    using ObjectTarget = Slot;

    TextWork& work;
    std::size_t open_objects = 0;

    Status scalar(Slot, std::nullptr_t) {
        work.text.append("null", 4);
        return {};
    }
    Status scalar(Slot, bool v) {
        if (v) {
            work.text.append("true", 4);
        } else {
            work.text.append("false", 5);
        }
        return {};
    }
    template <class I>
        requires std::is_integral_v<I>
    Status scalar(Slot, I v) {
        char digits[24];
        work.text.append(digits, std::to_chars(digits, digits + sizeof digits, v).ptr);
        return {};
    }
    Status scalar(Slot, double v) {
        char digits[kMaxJsonFloat];
        bool shortened = false;
        work.text.append(digits, write_f64_json_brief(digits, v, shortened));
        work.compact = work.compact && !shortened;
        return {};
    }
    Status text(Slot, std::string_view v, ValuePath&) {
        append_json_string(work.text, v);
        return {};
    }
    Status empty_object(Slot) {
        work.text.append("{}", 2);
        return {};
    }

    // A container opens at the end of the text; its frame is closed by whoever opened it.
    std::size_t open(bool object) {
        work.frames.push_back({work.text.size(), 0, work.large.size(), object});
        return work.frames.size() - 1;
    }
    // The container of frame `i` has ended, left as it stands or not: what the one around it learns.
    [[gnu::always_inline]] void close(std::size_t i, bool deferred) {
        if (i == 0) return;
        const Frame& f = work.frames[i];
        Frame& around = work.frames[i - 1];
        const std::size_t end = work.text.size();
        const std::size_t size = end - f.start;
        around.nested += size;
        around.holds_deferred = around.holds_deferred || f.holds_deferred || deferred;
        if (!around.object) return;
        if (size >= kLarge) {
            work.large.push_back({around.member, end});
        } else if (end - around.start < kLarge && end - around.member > around.widest_length) {
            around.widest_at = static_cast<std::uint16_t>(around.member - around.start);
            around.widest_length = static_cast<std::uint16_t>(end - around.member);
        }
    }
    // Puts the members of the small object of frame `i`, whose body begins at `body` and ends the
    // text, in order where it stands, its repeated keys dropped: through an index, its widest
    // container passed by its extent.
    void sort_small(std::size_t i, std::size_t body) {
        TextBuffer& text = work.text;
        const Frame& f = work.frames[i];
        const Extent widest{f.start + f.widest_at, f.start + f.widest_at + f.widest_length};
        const Extent* const known_end = &widest + (f.widest_length != 0);
        const Sorted sorted =
            sort_members(text.data() + body, text.data() + text.size(), text.data(), &widest, known_end, work.scratch, work.index);
        if (sorted.repeated)
            drop_repeated_keys(text, body, sorted.moved ? nullptr : &widest, sorted.moved ? nullptr : known_end);
    }
    // Drops the member of the object of frame `i` that begins at `member` and ends before the
    // comma at `comma`, past which the key of the next member has been written, the same key
    // (`length` bytes long): the text ends with that key where the member began, and what its
    // value told of the object is forgotten but for an object left as it stands inside it (the
    // object is then put in order as one that holds such an object, which it may not).
    [[gnu::noinline]] void drop_member(std::size_t i, std::size_t member, std::size_t comma, std::size_t length) {
        Frame& f = work.frames[i];
        const std::size_t value = member + length + 1;
        const char c = work.text.data()[value];
        if (c == '{' || c == '[' || c == kStandingOpen) f.nested -= comma - value;
        if (work.large.size() > f.large && work.large.back().member == member) work.large.pop_back();
        if (f.widest_length != 0 && f.start + f.widest_at == member) f.widest_length = 0;
        work.text.resize(member + length);
    }
    // Puts a mark at `at`.
    void mark(std::size_t at, char c) {
        work.text.data()[at] = c;
        const std::size_t word = at / kBlock / 64;
        if (word >= work.marked.size()) work.marked.resize(word + 1);
        work.marked[word] |= std::uint64_t{1} << (at / kBlock % 64);
    }
    // The bits of the blocks that [from, to) touches counted anew from the marks they hold (a sort
    // moves the marks inside what it moves, and dropping repeated keys shortens the text: the
    // blocks past its end hold none).
    void remark(std::size_t from, std::size_t to) {
        const char* const t = work.text.data();
        const std::size_t n = work.text.size();
        for (std::size_t b = from / kBlock; b * kBlock < to; ++b) {
            const char* const start = t + std::min(n, b * kBlock);
            const char* const end = t + std::min(n, (b + 1) * kBlock);
            const std::size_t word = b / 64;
            const std::uint64_t bit = std::uint64_t{1} << (b % 64);
            if (next_mark(start, end) != end) {
                if (word >= work.marked.size()) work.marked.resize(word + 1);
                work.marked[word] |= bit;
            } else if (word < work.marked.size()) {
                work.marked[word] &= ~bit;
            }
        }
    }
    // Puts the members of the object of frame `i` (one that mostly holds containers, or holds an
    // object left as it stands), whose body begins at `body` and ends the text, in order where it
    // stands, its repeated keys dropped (false); unless one large member is more than half of it:
    // then only the members before that one are put in order, each as a whole, and those after
    // it, and the object and its large members' values are marked to be written in order at the
    // end (true). The one that is most of it is so never moved while the object is read, however
    // deep such objects nest; and every other member is moved by the sorts of those objects only
    // around which its object at least doubles, a logarithm's worth of them at most.
    // (Kept out of the loop that reads an object's members, which it would only make longer.)
    [[gnu::noinline]] bool order(std::size_t i, std::size_t body) {
        TextBuffer& text = work.text;
        char* const t = text.data();
        const std::size_t size = text.size() - body;
        const Extent* const first = work.large.data() + work.frames[i].large;
        const Extent* const last = work.large.data() + work.large.size();
        const Extent* const most =
            std::find_if(first, last, [&](const Extent& l) { return l.end - l.member > size / 2; });
        if (most == last) {
            const std::size_t end = text.size();
            const Sorted sorted = sort_members(t + body, t + end, t, first, last, work.scratch, work.index);
            if (sorted.repeated) drop_repeated_keys(text, body, sorted.moved ? nullptr : first, sorted.moved ? nullptr : last);
            if (work.frames[i].holds_deferred && (sorted.moved || sorted.repeated)) remark(body, end);
            return false;
        }
        for (const Extent* l = first; l != last; ++l) {
            const auto value = static_cast<std::size_t>(string_end(t + l->member, t + text.size()) + 1 - t);
            if (t[value] != kStandingOpen) {
                mark(value, t[value] == '{' ? kObjectOpen : kArrayOpen);
                mark(l->end - 1, t[l->end - 1] == '}' ? kObjectClose : kArrayClose);
            }
        }
        // (Their repeated keys are dropped as the object is written.)
        if (most->member > body && sort_members(t + body, t + most->member - 1, t, first, most, work.scratch, work.index).moved)
            remark(body, most->member);
        if (most->end < text.size() &&
            sort_members(t + most->end + 1, t + text.size(), t, most + 1, last, work.scratch, work.index).moved)
            remark(most->end, text.size());
        mark(body - 1, kStandingOpen);
        work.deferred = true;
        return true;
    }

    class Seq {
    public:
        Seq(TextMake& make, Slot) : make_(make), frame_(make.open(false)) { make.work.text.push_back('['); }
        ~Seq() { make_.work.frames.pop_back(); }
        Seq(const Seq&) = delete;
        Seq& operator=(const Seq&) = delete;

        Slot element(std::size_t i) {
            if (i) make_.work.text.push_back(',');
            return {};
        }
        Status element_done(ValuePath&) { return {}; }
        Status end() {
            make_.work.text.push_back(']');
            make_.close(frame_, false);
            return {};
        }

    private:
        TextMake& make_;
        std::size_t frame_;
    };

    // Each key is compared with the one before it as it is written: while they ascend, nothing
    // else is done; the first that does not has the members put in order once the object ends.
    class Map {
    public:
        Map(TextMake& make, Slot) : make_(make), depth_(make.open_objects++), frame_(make.open(true)) {
            auto& keys = make.work.keys;
            if (keys.size() <= depth_) keys.push_back(std::make_unique<std::string>());
            make.work.text.push_back('{');
            body_ = make.work.text.size();
        }
        ~Map() {
            --make_.open_objects;
            make_.work.frames.pop_back();
        }
        Map(const Map&) = delete;
        Map& operator=(const Map&) = delete;

        std::string& key() { return *make_.work.keys[depth_]; }
        Slot member() {
            TextBuffer& text = make_.work.text;
            if (last_ != kNone) text.push_back(',');
            std::size_t at = text.size();
            append_json_string(text, key());
            const std::size_t length = text.size() - at;
            if (last_ != kNone) {
                const char* const t = text.data();
                bool same = false;
                if (in_order_) {
                    const int c = compare_keys(t + last_, t + at);
                    in_order_ = c <= 0;
                    same = c == 0;
                } else {
                    // (A key has one written text: the texts are equal where the keys are, and the
                    // key before is this one where its text begins with this one's, closing quote
                    // and all. Their first bytes tell most keys apart without a call.)
                    same = t[last_ + 1] == t[at + 1] && std::memcmp(t + last_, t + at, length) == 0;
                }
                if (same) {
                    make_.drop_member(frame_, last_, at - 1, length);
                    at = last_;
                }
            }
            last_ = at;
            make_.work.frames[frame_].member = at;
            text.push_back(':');
            return {};
        }
        Status member_done(ValuePath&) { return {}; }
        void abandon(ValuePath&) {}
        Status end(ValuePath&) {
            TextWork& work = make_.work;
            const Frame& f = work.frames[frame_];
            const std::size_t size = work.text.size() - body_;
            bool deferred = false;
            if (!in_order_) {
                if (f.holds_deferred || (size >= kLarge && f.nested > size / 2)) {
                    deferred = make_.order(frame_, body_);
                } else if (size < kLarge) {
                    make_.sort_small(frame_, body_);
                } else {
                    put_members_in_order(work.text, body_, work.scratch);
                }
            }
            work.large.resize(f.large);
            work.text.push_back('}');
            if (deferred) make_.mark(work.text.size() - 1, kObjectClose);
            make_.close(frame_, deferred);
            return {};
        }

    private:
        static constexpr std::size_t kNone = std::string::npos;
        TextMake& make_;
        std::size_t depth_;
        std::size_t frame_;
        std::size_t body_ = 0;
        std::size_t last_ = kNone;  // where the last key written begins
        bool in_order_ = true;
    };
};

// Runs `read` with the thread's work (a fresh one inside a read already under way), and makes
// the text it wrote the value of `out` when it succeeds.
template <class Read>
Status read_text(JsonText& out, Read read) {
    TextWork own;
    TextWork& work = t_work.busy ? own : t_work;
    work.busy = true;
    work.text.clear();
    work.compact = true;
    work.deferred = false;
    TextMake make{work};
    Status st = read(make);
    if (st && work.deferred) {
        // (What reading needed is not held beside what writing needs.)
        clear_small(work.large);
        clear_small(work.index);
        write_in_order(work);
    }
    if (st) {
        if (work.text.mapped() && work.text.size() > kShortText) {
            out = JsonTextAccess::make(work.text.take(), work.compact);
        } else {
            out = JsonTextAccess::make(std::string(work.text.data(), work.text.size()), work.compact);
        }
    }
    if (work.text.capacity() > kKeptRoom) work.text.release();
    if (work.scratch.capacity() > kKeptRoom) work.scratch.release();
    for (auto& key : work.keys)
        if (key->capacity() > kKeptRoom) *key = std::string();
    clear_small(work.frames);
    clear_small(work.large);
    clear_small(work.index);
    clear_small(work.marked);
    work.busy = false;
    return st;
}

Status read_object_text(Reader& r, JsonText& out, bool unit_is_empty) {
    return read_text(out, [&](TextMake& make) {
        detail::JsonObjectVisitor<TextMake> v(make, {}, unit_is_empty, r.human_readable());
        return r.read_map(v);
    });
}

// ---- writing -----------------------------------------------------------------------------------

// What writing texts keeps on its thread from one text to the next: the sizes of the one being
// written and the containers open while they are counted.
thread_local std::vector<std::uint32_t> t_sizes;
thread_local std::vector<std::uint32_t> t_open;

template <class T>
void keep_small(std::vector<T>& kept, std::vector<T>& used) {
    if (used.capacity() * sizeof(T) <= kKeptRoom) kept = std::move(used);
}

}  // namespace

void detail::json_text_sizes(std::string_view text, std::vector<std::uint32_t>& sizes) {
    sizes.clear();
    std::vector<std::uint32_t> open = std::move(t_open);
    open.clear();
    const char* p = text.data();
    const char* const end = p + text.size();
    while (p != end) {
        const char c = *p;
        if (c == '"') {
            p = string_end(p, end);
            continue;
        }
        if (c == '[' || c == '{') {
            open.push_back(static_cast<std::uint32_t>(sizes.size()));
            sizes.push_back(p[1] == ']' || p[1] == '}' ? 0 : 1);
        } else if (c == ']' || c == '}') {
            open.pop_back();
        } else if (c == ',') {
            ++sizes[open.back()];
        }
        ++p;
    }
    keep_small(t_open, open);
}

void detail::compact_json_spans(const JsonText& t, FnRef<void(std::string_view)> put) {
    const std::string_view text = t.text();
    if (t.is_compact()) {
        put(text);
        return;
    }
    const char* const end = text.data() + text.size();
    const char* from = text.data();  // the start of what is not handed over yet
    for (const char* p = from; p != end;) {
        if (*p == '"') {
            p = string_end(p, end);
        } else if (*p == '-' || (*p >= '0' && *p <= '9')) {
            const char* e = value_end(p, end);
            if (is_brief_float(std::string_view(p, static_cast<std::size_t>(e - p)))) {
                double v = 0;
                std::from_chars(p, e, v);
                char layout[kMaxJsonFloat];
                put(std::string_view(from, static_cast<std::size_t>(p - from)));
                put(std::string_view(layout, static_cast<std::size_t>(write_f64_json(layout, v) - layout)));
                from = e;
            }
            p = e;
        } else {
            ++p;
        }
    }
    put(std::string_view(from, static_cast<std::size_t>(end - from)));
}

namespace {

template <class W>
class TextWalk {
public:
    TextWalk(W& w, std::string_view text, const std::uint32_t* sizes)
        : w_(w), p_(text.data()), end_(text.data() + text.size()), sizes_(sizes) {}

    Status value() {
        switch (*p_) {
            case 'n': p_ += 4; return w_.write_unit();
            case 't': p_ += 4; return w_.write_bool(true);
            case 'f': p_ += 5; return w_.write_bool(false);
            case '"': return w_.write_str(string());
            case '[': {
                ORV_TRY_VOID(w_.begin_seq(size()));
                if (*++p_ == ']') {
                    ++p_;
                    return w_.end_seq();
                }
                do ORV_TRY_VOID(value());
                while (*p_++ == ',');
                return w_.end_seq();
            }
            case '{': {
                ORV_TRY_VOID(w_.begin_map(size()));
                if (*++p_ == '}') {
                    ++p_;
                    return w_.end_map();
                }
                do {
                    ORV_TRY_VOID(w_.write_str(string()));
                    ++p_;  // the colon
                    ORV_TRY_VOID(value());
                } while (*p_++ == ',');
                return w_.end_map();
            }
            default: return number();
        }
    }

private:
    std::optional<std::size_t> size() {
        if (!sizes_) return std::nullopt;
        return *sizes_++;
    }
    // The text of the string at the cursor, which moves past it.
    std::string_view string() {
        const char* start = p_ + 1;
        std::uint64_t high = 0;
        const auto* stop = detail::scan_plain_text<false>(reinterpret_cast<const unsigned char*>(start),
                                                          reinterpret_cast<const unsigned char*>(end_), high);
        if (*stop == '"') {  // no escape: the text as it stands
            p_ = reinterpret_cast<const char*>(stop) + 1;
            return std::string_view(start, static_cast<std::size_t>(p_ - 1 - start));
        }
        p_ = string_end(p_, end_);
        text_.assign(start, reinterpret_cast<const char*>(stop));
        for (const char* q = reinterpret_cast<const char*>(stop);;) {
            const int b = next_text_byte(q);
            if (b < 0) return text_;
            text_.push_back(static_cast<char>(b));
        }
    }
    // A number in the class its text gives: a fraction, an exponent or "-0" makes a float, a sign
    // a signed integer.
    Status number() {
        const char* e = value_end(p_, end_);
        const std::string_view digits(p_, static_cast<std::size_t>(e - p_));
        const char* first = p_;
        p_ = e;
        if (digits.find('.') != std::string_view::npos || is_brief_float(digits)) {
            double v = 0;
            std::from_chars(first, e, v);
            return w_.write_f64(v);
        }
        if (digits[0] == '-') {
            std::int64_t v = 0;
            std::from_chars(first, e, v);
            return w_.write_i64(v);
        }
        std::uint64_t v = 0;
        std::from_chars(first, e, v);
        return w_.write_u64(v);
    }

    W& w_;
    const char* p_;
    const char* end_;
    const std::uint32_t* sizes_;
    std::string text_;
};

}  // namespace

template <class W>
Status detail::write_text_nodes(W& w, std::string_view text, const std::uint32_t* sizes) {
    return TextWalk<W>(w, text, sizes).value();
}
template Status detail::write_text_nodes<Writer>(Writer&, std::string_view, const std::uint32_t*);
template Status detail::write_text_nodes<JsonWriter>(JsonWriter&, std::string_view, const std::uint32_t*);

Status Writer::write_json_text(const JsonText& t) {
    std::vector<std::uint32_t> sizes = std::move(t_sizes);
    detail::json_text_sizes(t.text(), sizes);
    Status st = detail::write_text_nodes(*this, t.text(), sizes.data());
    keep_small(t_sizes, sizes);
    return st;
}

// The tree read as any source is; a float that is not finite is null, as JSON writes it.
JsonText JsonText::from_value(const Value& v) {
    JsonText out;
    (void)read_text(out, [&](TextMake& make) {
        ValuePath path{false, false, false, {}};
        ValueReader r(v);
        return detail::read_json_at(make, r, TextMake::Slot{}, path);
    });
    return out;
}

JsonText JsonText::from_object(Object o) { return from_value(Value(std::move(o))); }

std::string JsonText::compact_text() const {
    std::string out;
    detail::compact_json_spans(*this, [&](std::string_view span) { out += span; });
    return out;
}

Value JsonText::to_value() const {
    Value out;
    (void)read_from_json_text(*this, [&](Reader& r) { return read_json_value(r, out); });
    return out;
}

Status read_json_text(Reader& r, JsonText& out) {
    return read_text(out, [&](TextMake& make) {
        ValuePath path{r.human_readable(), false, false, {}};
        return detail::read_json_at(make, r, TextMake::Slot{}, path);
    });
}

Status read_json_object_text(Reader& r, JsonText& out) { return read_object_text(r, out, false); }

Status read_json_object_text_nil_is_empty(Reader& r, JsonText& out) { return read_object_text(r, out, true); }

Status read_from_json_text(const JsonText& t, ReadFn read) {
    // A text is as deep as its source allowed (MessagePack: up to 1023 levels); the
    // text reader takes 255, far more than any reader of free-form arguments goes into.
    JsonReader r(t.text(), 255);
    Status st = read(r);
    if (st) return {};
    Error e = std::move(st).error();
    e.line = 0;
    e.column = 0;
    return e;
}

}  // namespace orv::serde
