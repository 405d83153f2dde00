/*
 * Implements the out-of-line parts of the field interfaces: feeding bytes and words to hashers,
 * the word hasher's final bit mix, a holder's debug text and a parser's write into a fresh string.
 */
#include "fields/field.hpp"

#include <cstring>

namespace orv::fields {

void FieldHasher::write_u64(std::uint64_t v) {
    unsigned char b[8];
    // Byte i holds bits 8i to 8i+7, so the order is little-endian on any host: 0x0102 gives
    // b[0]=0x02, b[1]=0x01.
    for (int i = 0; i < 8; ++i) b[i] = static_cast<unsigned char>(v >> (8 * i));
    write(b, 8);
}

void WordHasher::write(const void* data, std::size_t size) {
    const auto* p = static_cast<const unsigned char*>(data);
    for (; size >= 8; p += 8, size -= 8) {
        std::uint64_t word;
        std::memcpy(&word, p, 8);
        mix(word);
    }
    // The tail's length sits in the top byte, so a tail is mixed even when empty, and "a" and
    // "a\0" mix different words.
    std::uint64_t last = static_cast<std::uint64_t>(size) << 56;
    for (std::size_t i = 0; i < size; ++i) last |= static_cast<std::uint64_t>(p[i]) << (8 * i);
    mix(last);
}

// Works on a copy, so h_ is left as it is and feeding may go on after a finish.
std::uint64_t WordHasher::finish() const {
    std::uint64_t h = h_;
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ULL;
    h ^= h >> 33;
    return h;
}

// An empty holder gives "DynField()".
std::string DynField::debug() const { return "DynField(" + (f_ ? f_->debug() : std::string()) + ")"; }

Result<std::string, FieldError> FieldParser::to_string(const Field& field) const {
    std::string out;
    ORV_TRY_VOID(write(field, out));
    return out;
}

FieldError parser_switched(std::string_view text) { return FieldError::write_error(std::string(text)); }

}  // namespace orv::fields
