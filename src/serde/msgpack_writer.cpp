/*
 * Encodes values as MessagePack into an output string, always choosing the smallest header or
 * integer form the size allows. Containers must announce their length up front, because the header
 * comes before the elements. Each begin_* call that opens a container goes through enter(), and
 * its matching end_* call must follow with leave() so that depth_ stays in step with what was
 * opened. Options decide whether records become named maps or positional arrays, and whether byte
 * strings become binaries or arrays of integers.
 */
#include "serde/msgpack_writer.hpp"

#include <bit>
#include <cstring>

namespace orv::serde {

// bytes must be 1 to 8 and bits of v above them are dropped: v = 0x0102 with bytes = 2 is stored
// as 01 02.
void MsgpackWriter::be(std::uint64_t v, int bytes) {
    // The value's bytes, most significant first, in one append.
    char b[8];
    if constexpr (std::endian::native == std::endian::little) {
        // Shifting moves the wanted low bytes to the top, so after the swap they come first in
        // memory.
        const std::uint64_t big = __builtin_bswap64(v << (64 - 8 * bytes));
        std::memcpy(b, &big, sizeof big);
    } else {
        for (int i = 0; i < bytes; ++i) b[i] = static_cast<char>(v >> (8 * (bytes - 1 - i)));
    }
    out_.append(b, static_cast<std::size_t>(bytes));
}

Status MsgpackWriter::enter() {
    // Fails once depth_ + 1 would reach depth_limit; each successful call must be matched by one
    // leave().
    if (depth_ + 1 >= opts_.depth_limit) return Error{"depth limit exceeded"};
    ++depth_;
    return {};
}

void MsgpackWriter::array_header(std::size_t n) {
    // Fixarray holds a count of up to 15 in its low four bits, so three elements give 0x93; larger
    // counts take 16- or 32-bit fields.
    if (n <= 15) {
        put(static_cast<std::uint8_t>(0x90 | n));
    } else if (n <= 0xFFFF) {
        put(0xdc);
        be(n, 2);
    } else {
        put(0xdd);
        be(n, 4);
    }
}

void MsgpackWriter::map_header(std::size_t n) {
    if (n <= 15) {
        put(static_cast<std::uint8_t>(0x80 | n));
    } else if (n <= 0xFFFF) {
        put(0xde);
        be(n, 2);
    } else {
        put(0xdf);
        be(n, 4);
    }
}

void MsgpackWriter::str_header(std::size_t n) {
    // Fixstr holds up to 31 bytes, so five bytes give 0xa5; longer texts take 0xd9, 0xda or 0xdb
    // with 1-, 2- or 4-byte lengths.
    if (n <= 31) {
        put(static_cast<std::uint8_t>(0xa0 | n));
    } else if (n <= 0xFF) {
        put(0xd9);
        be(n, 1);
    } else if (n <= 0xFFFF) {
        put(0xda);
        be(n, 2);
    } else {
        put(0xdb);
        be(n, 4);
    }
}

Status MsgpackWriter::write_bool(bool v) {
    put(v ? 0xc3 : 0xc2);
    return {};
}

Status MsgpackWriter::write_u64(std::uint64_t v) {
    // Smallest form: 127 is a single byte, 200 becomes 0xcc 0xc8, and 300 becomes 0xcd 0x01 0x2c.
    if (v < 128) {
        put(static_cast<std::uint8_t>(v));
    } else if (v <= 0xFF) {
        put(0xcc);
        be(v, 1);
    } else if (v <= 0xFFFF) {
        put(0xcd);
        be(v, 2);
    } else if (v <= 0xFFFFFFFFull) {
        put(0xce);
        be(v, 4);
    } else {
        put(0xcf);
        be(v, 8);
    }
    return {};
}

Status MsgpackWriter::write_i64(std::int64_t v) {
    // Nonnegative values take the unsigned forms, so a reader sees 200 as an unsigned byte.
    if (v >= 0) return write_u64(static_cast<std::uint64_t>(v));
    // -32 to -1 fit one byte, their two's complement (-1 is 0xff); below that the low bytes of the
    // two's complement follow a marker, so -200 is 0xd1 0xff 0x38.
    if (v >= -32) {
        put(static_cast<std::uint8_t>(v));
    } else if (v >= -128) {
        put(0xd0);
        be(static_cast<std::uint64_t>(v), 1);
    } else if (v >= -32768) {
        put(0xd1);
        be(static_cast<std::uint64_t>(v), 2);
    } else if (v >= INT32_MIN) {
        put(0xd2);
        be(static_cast<std::uint64_t>(v), 4);
    } else {
        put(0xd3);
        be(static_cast<std::uint64_t>(v), 8);
    }
    return {};
}

Status MsgpackWriter::write_f64(double v) {
    put(0xcb);
    be(std::bit_cast<std::uint64_t>(v), 8);
    return {};
}

Status MsgpackWriter::write_f32(float v) {
    // A float stays four bytes rather than being widened to a double.
    put(0xca);
    be(std::bit_cast<std::uint32_t>(v), 4);
    return {};
}

Status MsgpackWriter::write_str(std::string_view v) {
    // The text is written exactly as given, without a UTF-8 check.
    str_header(v.size());
    out_.append(v);
    return {};
}

Status MsgpackWriter::write_bytes(std::span<const std::uint8_t> v) {
    // Without bytes_as_bin a byte string becomes an array of integers, counted as a container for
    // depth; bytes of 128 and above take two bytes each, 0xcc followed by the byte.
    if (!opts_.bytes_as_bin) {
        ORV_TRY_VOID(enter());
        array_header(v.size());
        for (std::uint8_t b : v) ORV_TRY_VOID(write_u64(b));
        leave();
        return {};
    }
    if (v.size() <= 0xFF) {
        put(0xc4);
        be(v.size(), 1);
    } else if (v.size() <= 0xFFFF) {
        put(0xc5);
        be(v.size(), 2);
    } else {
        put(0xc6);
        be(v.size(), 4);
    }
    out_.append(reinterpret_cast<const char*>(v.data()), v.size());
    return {};
}

Status MsgpackWriter::write_none() {
    put(0xc0);
    return {};
}

Status MsgpackWriter::write_unit() {
    put(0xc0);
    return {};
}

Status MsgpackWriter::write_unit_struct(std::string_view) {
    // An empty array (0x90), which MsgpackReader::read_unit_struct accepts along with nil.
    array_header(0);
    return {};
}

Status MsgpackWriter::begin_seq(std::optional<std::size_t> n) {
    // The header precedes the elements, so a sequence of unknown length cannot be encoded.
    if (!n) return Error{"sequence must have a known length"};
    ORV_TRY_VOID(enter());
    array_header(*n);
    return {};
}

Status MsgpackWriter::end_seq() {
    leave();
    return {};
}

Status MsgpackWriter::begin_map(std::optional<std::size_t> n) {
    if (!n) return Error{"map must have a known length"};
    ORV_TRY_VOID(enter());
    map_header(*n);
    return {};
}

Status MsgpackWriter::end_map() {
    leave();
    return {};
}

Status MsgpackWriter::begin_struct(std::string_view, std::size_t n) {
    ORV_TRY_VOID(enter());
    // Named records are maps whose keys come from field(); positional ones are arrays of the
    // values in declaration order.
    if (opts_.named)
        map_header(n);
    else
        array_header(n);
    return {};
}

Status MsgpackWriter::field(std::string_view key) {
    if (opts_.named) return write_str(key);
    return {};
}

Status MsgpackWriter::end_struct() {
    leave();
    return {};
}

Status MsgpackWriter::unit_variant(std::string_view, std::uint32_t, std::string_view variant) {
    return write_str(variant);
}

Status MsgpackWriter::begin_newtype_variant(std::string_view, std::uint32_t, std::string_view variant) {
    // {variant: content}: a one-entry map, entered as a container just as the reader's read_enum
    // enters it.
    ORV_TRY_VOID(enter());
    map_header(1);
    return write_str(variant);
}

Status MsgpackWriter::end_newtype_variant() {
    leave();
    return {};
}

Status MsgpackWriter::begin_tuple_variant(std::string_view, std::uint32_t, std::string_view variant, std::size_t n) {
    ORV_TRY_VOID(enter());
    map_header(1);
    ORV_TRY_VOID(write_str(variant));
    // The variant map and the sequence each take a level, which is why end_tuple_variant leaves
    // twice.
    return begin_seq(n);
}

Status MsgpackWriter::end_tuple_variant() {
    leave();
    leave();
    return {};
}

Status MsgpackWriter::begin_struct_variant(std::string_view, std::uint32_t, std::string_view variant, std::size_t n) {
    ORV_TRY_VOID(enter());
    map_header(1);
    ORV_TRY_VOID(write_str(variant));
    // begin_struct enters a second level, and end_struct_variant gives both back.
    return begin_struct("", n);
}

Status MsgpackWriter::end_struct_variant() {
    leave();
    leave();
    return {};
}

}  // namespace orv::serde
