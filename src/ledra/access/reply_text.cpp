#include "ledra/access/reply_text.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <utility>

#include "base/utf8.hpp"

namespace orv::ledra {

// ---- decoding ----------------------------------------------------------------------------------

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

constexpr std::string_view kMarks[] = {"\xEF\xBB\xBF", "\xFF\xFE", "\xFE\xFF"};

}  // namespace

// Runs of text long enough go to the sink as they are (a valid UTF-8 body is copied once,
// straight into the text); single characters and short runs gather here first, so that a body
// of bad bytes does not cost a call of the sink per byte.
class ReplyDecoder::Out {
public:
    explicit Out(TextSink& sink) : sink_(sink) {}
    Out(const Out&) = delete;
    Out& operator=(const Out&) = delete;

    void put(std::string_view s) {
        if (s.size() >= kDirect) {
            flush();
            sink_.append(s);
            return;
        }
        if (s.size() > sizeof buf_ - size_) flush();
        std::memcpy(buf_ + size_, s.data(), s.size());
        size_ += s.size();
    }

    // At most U+10FFFF, never a surrogate.
    void put_code_point(std::uint32_t cp) {
        if (sizeof buf_ - size_ < 4) flush();
        size_ += encode_utf8(cp, buf_ + size_);
    }

    void flush() {
        if (size_ == 0) return;
        sink_.append(std::string_view(buf_, size_));
        size_ = 0;
    }

private:
    static constexpr std::size_t kDirect = 256;
    TextSink& sink_;
    char buf_[8192];
    std::size_t size_ = 0;
};

void ReplyDecoder::feed(std::string_view bytes, TextSink& sink) {
    Out out(sink);
    decode(bytes, out);
    out.flush();
}

void ReplyDecoder::finish(TextSink& sink) {
    Out out(sink);
    // A body shorter than the mark it began like: its bytes are text of the charset.
    if (mode_ == Mode::start && held_size_ > 0) start_without_mark(out);
    // A character cut by the end of the body (UTF-8), a high surrogate without its low half or
    // a lone last byte (UTF-16): each is one U+FFFD, in that order.
    if (high_ != 0) {
        out.put(kReplacement);
        high_ = 0;
    }
    if (held_size_ > 0 && mode_ != Mode::start) {
        out.put(kReplacement);
        held_size_ = 0;
    }
    out.flush();
}

void ReplyDecoder::decode(std::string_view bytes, Out& out) {
    // The mark is looked for in the body's first bytes, which may come in more than one chunk.
    while (mode_ == Mode::start && !bytes.empty()) {
        held_[held_size_++] = static_cast<unsigned char>(bytes.front());
        bytes.remove_prefix(1);
        const std::string_view seen(reinterpret_cast<const char*>(held_), held_size_);
        bool maybe = false;
        for (std::size_t m = 0; m < std::size(kMarks); ++m) {
            if (seen == kMarks[m]) {
                mode_ = m == 0 ? Mode::utf8 : m == 1 ? Mode::utf16le : Mode::utf16be;
                held_size_ = 0;  // the mark is not text
                break;
            }
            maybe = maybe || kMarks[m].starts_with(seen);
        }
        // No mark: the bytes looked at are the text's first.
        if (mode_ == Mode::start && !maybe) start_without_mark(out);
    }
    switch (mode_) {
        case Mode::start: break;  // every byte so far may still be part of a mark
        case Mode::utf8: decode_utf8(bytes, out); break;
        case Mode::utf16le:
        case Mode::utf16be: decode_utf16(bytes, out); break;
        case Mode::latin1: {
            std::size_t run = 0;
            for (std::size_t i = 0; i < bytes.size(); ++i) {
                const auto c = static_cast<unsigned char>(bytes[i]);
                if (c < 0x80) continue;
                out.put(bytes.substr(run, i - run));
                out.put_code_point(c);
                run = i + 1;
            }
            out.put(bytes.substr(run));
            break;
        }
    }
}

void ReplyDecoder::start_without_mark(Out& out) {
    mode_ = charset_ == Charset::utf8 ? Mode::utf8 : Mode::latin1;
    unsigned char first[sizeof held_];
    const std::size_t n = held_size_;
    std::memcpy(first, held_, n);
    held_size_ = 0;
    decode(std::string_view(reinterpret_cast<const char*>(first), n), out);
}

void ReplyDecoder::decode_utf8(std::string_view bytes, Out& out) {
    if (held_size_ > 0) {
        // The start of a character ended the last chunk: this one completes it, or shows it bad,
        // or (a chunk of a byte or two) still leaves it open.
        const unsigned char lead = held_[0];
        const std::size_t width = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
        const std::size_t take = std::min(width - held_size_, bytes.size());
        char seq[4];
        std::memcpy(seq, held_, held_size_);
        std::memcpy(seq + held_size_, bytes.data(), take);
        const std::string_view s(seq, held_size_ + take);
        const auto bad = check_utf8(s);
        if (!bad) {
            out.put(s);
            bytes.remove_prefix(take);
        } else if (!bad->error_len) {
            std::memcpy(held_, seq, s.size());
            held_size_ = static_cast<std::uint8_t>(s.size());
            return;  // the chunk was all taken
        } else {
            // The bad sequence's length counts the held bytes, all of which fit it.
            out.put(kReplacement);
            bytes.remove_prefix(*bad->error_len - held_size_);
        }
        held_size_ = 0;
    }
    while (!bytes.empty()) {
        const auto bad = check_utf8(bytes);
        if (!bad) {
            out.put(bytes);
            return;
        }
        out.put(bytes.substr(0, bad->valid_up_to));
        if (!bad->error_len) {
            // The chunk ends inside a character (1 to 3 bytes of it): the rest may follow.
            const std::string_view rest = bytes.substr(bad->valid_up_to);
            std::memcpy(held_, rest.data(), rest.size());
            held_size_ = static_cast<std::uint8_t>(rest.size());
            return;
        }
        out.put(kReplacement);
        bytes.remove_prefix(bad->valid_up_to + *bad->error_len);
    }
}

void ReplyDecoder::decode_utf16(std::string_view bytes, Out& out) {
    const bool big = mode_ == Mode::utf16be;
    auto unit_of = [big](char first, char second) -> std::uint32_t {
        const auto a = static_cast<unsigned char>(first), b = static_cast<unsigned char>(second);
        return big ? static_cast<std::uint32_t>(a << 8 | b) : static_cast<std::uint32_t>(b << 8 | a);
    };
    std::size_t i = 0;
    if (held_size_ > 0 && !bytes.empty()) {
        unit(unit_of(static_cast<char>(held_[0]), bytes[0]), out);
        held_size_ = 0;
        i = 1;
    }
    for (; i + 1 < bytes.size(); i += 2) unit(unit_of(bytes[i], bytes[i + 1]), out);
    if (i < bytes.size()) {
        held_[0] = static_cast<unsigned char>(bytes[i]);
        held_size_ = 1;
    }
}

void ReplyDecoder::unit(std::uint32_t u, Out& out) {
    if (high_ != 0) {
        if (u >= 0xDC00 && u <= 0xDFFF) {
            out.put_code_point(0x10000 + ((high_ - 0xD800u) << 10) + (u - 0xDC00));
            high_ = 0;
            return;
        }
        out.put(kReplacement);  // a high surrogate without its low half; `u` stands on its own
        high_ = 0;
    }
    if (u >= 0xD800 && u <= 0xDBFF) {
        high_ = static_cast<std::uint16_t>(u);
        return;
    }
    if (u >= 0xDC00 && u <= 0xDFFF)
        out.put(kReplacement);
    else
        out.put_code_point(u);
}

// ---- holding -----------------------------------------------------------------------------------

namespace {

// The first mapping: most replies fit it (only the pages written take memory).
constexpr std::size_t kFirstMapping = std::size_t{64} << 10;

}  // namespace

ReplyText::ReplyText(std::string_view text) {
    if (!append(text)) throw std::bad_alloc();
}

bool ReplyText::append(std::string_view bytes) {
    if (bytes.size() > bytes_.capacity() - size_) {
        if (bytes.size() > std::numeric_limits<std::size_t>::max() / 4 - size_) return false;
        // Doubling keeps the number of growths small; the pages not yet written take no memory.
        if (!bytes_.reserve(std::max({size_ + bytes.size(), 2 * bytes_.capacity(), kFirstMapping}))) return false;
    }
    if (!bytes.empty()) std::memcpy(bytes_.data() + size_, bytes.data(), bytes.size());
    size_ += bytes.size();
    return true;
}

}  // namespace orv::ledra
