#include "fields/field.hpp"

namespace orv::fields {

void FieldHasher::write_u64(std::uint64_t v) {
    unsigned char b[8];
    for (int i = 0; i < 8; ++i) b[i] = static_cast<unsigned char>(v >> (8 * i));
    write(b, 8);
}

void Fnv1aHasher::write(const void* data, std::size_t size) {
    const auto* p = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < size; ++i) {
        h_ ^= p[i];
        h_ *= 0x100000001b3ULL;
    }
}

std::string DynField::debug() const { return "DynField(" + (f_ ? f_->debug() : std::string()) + ")"; }

Result<std::string, FieldError> FieldParser::to_string(const Field& field) const {
    std::string out;
    ORV_TRY_VOID(write(field, out));
    return out;
}

FieldError parser_switched(std::string_view text) { return FieldError::write_error(std::string(text)); }

}  // namespace orv::fields
