// The text of a GraphQL reply, made while the body arrives: its bytes decoded chunk by chunk
// (ReplyDecoder) into memory that grows without ever holding the text twice (ReplyText).
//
// Decoding while the body arrives is what lets the reply cap bound the memory of a reply: the
// raw body is never held, and the text is counted against the cap as it grows, whatever the
// encoding makes of the bytes (a byte 0xFF becomes the three bytes of U+FFFD).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>

#include "base/mapped_bytes.hpp"

namespace orv::ledra {

// Where decoded text goes, a run of bytes at a time.
class TextSink {
public:
    virtual void append(std::string_view text) = 0;

protected:
    ~TextSink() = default;
};

// A body's bytes as UTF-8 text, fed in chunks split anywhere (inside a byte-order mark, a
// character or a UTF-16 surrogate pair): the text written is the same as for the body in one
// chunk. A byte-order mark at the start of the body (UTF-8, UTF-16LE, UTF-16BE) names the
// encoding and is dropped; otherwise `charset` does (the one of the Content-Type). A bad UTF-8
// sequence becomes U+FFFD as utf8_lossy writes it; in UTF-16, so do an unpaired surrogate and
// a lone last byte; Latin-1 maps every byte to its code point.
class ReplyDecoder {
public:
    enum class Charset : std::uint8_t { utf8, latin1 };

    explicit ReplyDecoder(Charset charset) : charset_(charset) {}
    void feed(std::string_view bytes, TextSink& out);
    // The body ended: what was held back for the next chunk (the start of a character or of a
    // mark) is written as the end of a whole body makes it.
    void finish(TextSink& out);

private:
    class Out;  // a small buffer in front of the sink
    enum class Mode : std::uint8_t { start, utf8, latin1, utf16le, utf16be };

    void decode(std::string_view bytes, Out& out);
    // The bytes held while a mark was possible are the first of the charset's text.
    void start_without_mark(Out& out);
    void decode_utf8(std::string_view bytes, Out& out);
    void decode_utf16(std::string_view bytes, Out& out);
    void unit(std::uint32_t u, Out& out);

    Charset charset_;
    Mode mode_ = Mode::start;
    // Bytes held back for the next chunk: a proper prefix of a byte-order mark (start), of a
    // UTF-8 sequence, or the first byte of a UTF-16 unit.
    unsigned char held_[3] = {};
    std::uint8_t held_size_ = 0;
    std::uint16_t high_ = 0;  // a UTF-16 high surrogate waiting for its low half (0: none)
};

// Text in an anonymous mapping of its own (MappedBytes), so that a large text is never held
// twice on its way to its full size, and its memory goes back to the system once it is dropped.
class ReplyText {
public:
    ReplyText() noexcept = default;
    explicit ReplyText(std::string_view text);  // a copy; throws std::bad_alloc without memory
    ReplyText(ReplyText&& other) noexcept
        : bytes_(std::move(other.bytes_)), size_(std::exchange(other.size_, 0)) {}
    ReplyText& operator=(ReplyText&& other) noexcept {
        bytes_ = std::move(other.bytes_);
        size_ = std::exchange(other.size_, 0);
        return *this;
    }

    // False when no memory can be had for them; the text then stays as it was.
    [[nodiscard]] bool append(std::string_view bytes);

    std::string_view view() const noexcept { return {bytes_.data(), size_}; }
    operator std::string_view() const noexcept { return view(); }
    std::size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }

private:
    MappedBytes bytes_;
    std::size_t size_ = 0;
};

}  // namespace orv::ledra
