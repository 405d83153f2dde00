#include "serde/json_text.hpp"

#include <algorithm>
#include <charconv>
#include <limits>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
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

// A text being made: on the heap while it is short, in a mapping of its own once it is long, so
// that growing it never holds it twice.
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
        if (size_ == capacity_) grow(size_ + 1);
        data_[size_++] = c;
    }
    void append(const char* s, std::size_t n) {
        if (n > capacity_ - size_) grow(size_ + n);
        std::memcpy(data_ + size_, s, n);
        size_ += n;
    }
    void append(const char* s, const char* e) { append(s, static_cast<std::size_t>(e - s)); }
    void reserve(std::size_t n) {
        if (n > capacity_) grow(n);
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
        if (n > capacity_) release();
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
        const std::size_t next = std::max({n, 2 * capacity_, std::size_t{256}});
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
// escapes alone (\" \\ \b \f \n \r \t \u00XX), numbers and literals ending at the next comma or
// bracket.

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

// Past the value at `p`, in a text that ends at `end`.
const char* value_end(const char* p, const char* end) {
    if (*p == '"') return string_end(p, end);
    if (*p == '[' || *p == '{') {
        std::size_t depth = 0;
        for (;;) {
            const char c = *p;
            if (c == '"') {
                p = string_end(p, end);
                continue;
            }
            if (c == '[' || c == '{') {
                ++depth;
            } else if ((c == ']' || c == '}') && --depth == 0) {
                return p + 1;
            }
            ++p;
        }
    }
    while (p != end && *p != ',' && *p != ']' && *p != '}') ++p;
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
// tree orders its keys.
int compare_keys(const char* a, const char* b) {
    ++a;
    ++b;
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

// Puts the members of the object whose body (the text after its "{") ends `out` in ascending key
// order, keeping of each key the member that came last: a natural merge sort over the members'
// texts, merging neighbouring runs pass by pass, then the repeated keys dropped.
void put_members_in_order(TextBuffer& out, std::size_t body, TextBuffer& scratch) {
    char* const begin = out.data() + body;
    const char* const end = out.data() + out.size();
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
    char* w = begin;
    for (const char* p = begin; p != end;) {
        const char* e = member_end(p, end);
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

// ---- reading -----------------------------------------------------------------------------------
//
// An object whose keys do not come ascending is put in order when it ends. Sorted inside the
// text, its whole body moves, pass by pass: done again at every level of objects nested out of
// order, that would cost the body's length once per level. So only an object whose body is
// mostly its own members is sorted there (a byte then lies inside a logarithm's worth of such
// objects at most). One that holds mostly nested containers, or an object left as it stands, is
// left as it stands too, the order of its members noted (their starts, sorted by key); once the
// whole value is read, the text is written once more with those objects' members in that order.
// A small object is always sorted in place: noting its order would cost more than the bytes it
// moves.

// The size from which a container counts as large: an object smaller than this is sorted in
// place whatever it holds, and where a larger container is a member's value its extent is noted,
// so that the members of an object left as it stands are found without going through it.
constexpr std::size_t kLarge = 512;

// Where a container stands in the text: its opening bracket, and past its closing one.
struct Extent {
    std::size_t start;
    std::size_t end;
};

// An object left as it stands: where it is, and the starts of its members (after its "{") in key
// order, of a repeated key the last one alone: `count` of them from `first` in
// TextWork::members, or in TextWork::wide_members for a body of 4 GiB or more.
struct Deferred {
    std::size_t open;
    std::size_t close;
    std::size_t first;
    std::size_t count;
    bool wide;
};

// An open container.
struct Frame {
    std::size_t start;            // its opening bracket
    std::size_t nested;           // the bytes of the containers directly inside it
    std::size_t large;            // where the extents of its large members begin in TextWork::large
    bool object;
    bool holds_deferred = false;  // an object left as it stands is inside it
};

// What a read of texts keeps on its thread from one read to the next, so that reading many small
// values (a column of call arguments) makes one allocation for each: the text being made, the
// scratch of objects put in order, the key being read at each depth of objects, and what objects
// left as they stand need. Large ones are not kept past the read that needed them.
struct TextWork {
    TextBuffer text;
    TextBuffer scratch;
    std::vector<std::unique_ptr<std::string>> keys;
    std::vector<Frame> frames;           // the open containers, outermost first
    std::vector<Extent> large;           // the large members' values of the open objects
    std::vector<Extent> kept;            // the same of the objects left as they stand
    std::vector<Deferred> deferred;      // in the order they ended
    std::vector<std::uint32_t> members;  // of the objects left as they stand
    std::vector<std::uint64_t> wide_members;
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

// The starts of the members of the object whose body begins at `body` and ends the text, relative
// to the body, into `members` in key order, keeping of a repeated key the member that came last;
// [large, large_end) are the extents of its large members' values. Gives how many there are.
template <class Offset>
std::size_t note_members(const TextBuffer& text, std::size_t body, const Extent* large, const Extent* large_end,
                         std::vector<Offset>& members) {
    const char* const t = text.data();
    const char* const base = t + body;
    const char* const end = t + text.size();
    const std::size_t first = members.size();
    for (const char* p = base; p != end;) {
        members.push_back(static_cast<Offset>(p - base));
        const char* v = string_end(p, end) + 1;
        const char* e = nullptr;
        if (large != large_end && t + large->start == v) {
            e = t + large->end;
            ++large;
        } else {
            e = value_end(v, end);
        }
        p = e == end ? e : e + 1;
    }
    // Equal keys stay in the order they came, so the last of them ends their run.
    std::sort(members.begin() + static_cast<std::ptrdiff_t>(first), members.end(), [base](Offset x, Offset y) {
        const int c = compare_keys(base + x, base + y);
        return c != 0 ? c < 0 : x < y;
    });
    std::size_t w = first;
    for (std::size_t k = first; k != members.size(); ++k)
        if (k + 1 == members.size() || compare_keys(base + members[k], base + members[k + 1]) != 0)
            members[w++] = members[k];
    members.resize(w);
    return w - first;
}

// The text written again into the scratch, each object left as it stands with its members in
// their noted order, and made the text. Objects are entered through a stack of its own rather
// than by recursion: a source may nest them a thousand deep.
void write_in_order(TextWork& work) {
    std::sort(work.deferred.begin(), work.deferred.end(), [](const Deferred& a, const Deferred& b) { return a.open < b.open; });
    std::sort(work.kept.begin(), work.kept.end(), [](const Extent& a, const Extent& b) { return a.start < b.start; });
    const char* const t = work.text.data();
    const char* const t_end = t + work.text.size();
    TextBuffer& out = work.scratch;
    out.clear();
    if (out.capacity() < work.text.size()) out.release();
    out.reserve(work.text.size());

    // Each byte of the text is copied once, in spans, and the text is dropped after: what is
    // copied of a long span is given back as it goes, so the two are not held whole together.
    auto copy = [&](std::size_t from, std::size_t to) {
        constexpr std::size_t kPiece = 1 << 20;
        for (std::size_t at = from; at != to;) {
            const std::size_t n = std::min(to - at, kPiece);
            out.append(t + at, n);
            at += n;
            work.text.forget(from, at);
        }
    };
    auto member_start = [&](const Deferred& d, std::size_t k) -> std::size_t {
        return d.open + 1 + (d.wide ? work.wide_members[d.first + k] : work.members[d.first + k]);
    };
    // Past the member at `s`; a large value's end is noted.
    auto member_end = [&](std::size_t s) -> std::size_t {
        const char* v = string_end(t + s, t_end) + 1;
        const auto at = static_cast<std::size_t>(v - t);
        if (*v == '{' || *v == '[') {
            auto it = std::lower_bound(work.kept.begin(), work.kept.end(), at,
                                       [](const Extent& e, std::size_t x) { return e.start < x; });
            if (it != work.kept.end() && it->start == at) return it->end;
        }
        return static_cast<std::size_t>(value_end(v, t_end) - t);
    };

    // A span of the text being written: the whole text, or a member of an object left as it
    // stands, the members of which are written from `next` on after it.
    struct Span {
        const Deferred* object;
        std::size_t next;
        std::size_t at;
        std::size_t end;
    };
    std::vector<Span> spans{{nullptr, 0, 0, work.text.size()}};
    while (!spans.empty()) {
        Span& s = spans.back();
        // The next such object in the span is one of its own: an object inside it begins later.
        const auto d = std::lower_bound(work.deferred.begin(), work.deferred.end(), s.at,
                                        [](const Deferred& x, std::size_t at) { return x.open < at; });
        if (d != work.deferred.end() && d->open < s.end) {
            copy(s.at, d->open);
            s.at = d->close;
            out.push_back('{');
            // Its members came out of order, so there are two at least, and one at least is kept.
            const std::size_t m = member_start(*d, 0);
            spans.push_back({&*d, 1, m, member_end(m)});
            continue;
        }
        copy(s.at, s.end);
        if (s.object && s.next != s.object->count) {
            out.push_back(',');
            s.at = member_start(*s.object, s.next++);
            s.end = member_end(s.at);
            continue;
        }
        if (s.object) out.push_back('}');
        spans.pop_back();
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
    void close(std::size_t i, bool deferred) {
        if (i == 0) return;
        const Frame& f = work.frames[i];
        Frame& around = work.frames[i - 1];
        const std::size_t size = work.text.size() - f.start;
        around.nested += size;
        around.holds_deferred = around.holds_deferred || f.holds_deferred || deferred;
        if (around.object && size >= kLarge) work.large.push_back({f.start, work.text.size()});
    }
    // Leaves the object of frame `i`, whose body begins at `body` and ends the text, as it stands,
    // its members' order noted.
    void defer(std::size_t i, std::size_t body) {
        const std::size_t from = work.frames[i].large;
        const Extent* large = work.large.data() + from;
        const Extent* large_end = work.large.data() + work.large.size();
        Deferred d{body - 1, 0, 0, 0, work.text.size() - body > std::numeric_limits<std::uint32_t>::max()};
        if (d.wide) {
            d.first = work.wide_members.size();
            d.count = note_members(work.text, body, large, large_end, work.wide_members);
        } else {
            d.first = work.members.size();
            d.count = note_members(work.text, body, large, large_end, work.members);
        }
        work.deferred.push_back(d);
        work.kept.insert(work.kept.end(), work.large.begin() + static_cast<std::ptrdiff_t>(from), work.large.end());
        work.large.resize(from);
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
            const std::size_t at = text.size();
            append_json_string(text, key());
            if (in_order_ && last_ != kNone) in_order_ = compare_keys(text.data() + last_, text.data() + at) < 0;
            last_ = at;
            text.push_back(':');
            return {};
        }
        Status member_done(ValuePath&) { return {}; }
        void abandon(ValuePath&) {}
        Status end(ValuePath&) {
            TextWork& work = make_.work;
            const Frame& f = work.frames[frame_];
            const std::size_t size = work.text.size() - body_;
            const bool deferred = !in_order_ && (f.holds_deferred || (size >= kLarge && f.nested > size / 2));
            if (deferred) {
                make_.defer(frame_, body_);
            } else {
                if (!in_order_) put_members_in_order(work.text, body_, work.scratch);
                work.large.resize(f.large);
            }
            work.text.push_back('}');
            if (deferred) work.deferred.back().close = work.text.size();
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
    TextMake make{work};
    Status st = read(make);
    if (st && !work.deferred.empty()) write_in_order(work);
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
    clear_small(work.kept);
    clear_small(work.deferred);
    clear_small(work.members);
    clear_small(work.wide_members);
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
