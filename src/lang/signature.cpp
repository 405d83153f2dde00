/*
 * Shows a signature as padded upper-case hexadecimal and stores it as a newtype record named
 * "Signature" around its one unsigned 64-bit number, read back the same way.
 */
#include "lang/signature.hpp"

#include <fmt/format.h>

namespace orv::lang {

std::string Signature::to_string() const { return fmt::format("{:>16X}", value); }

}  // namespace orv::lang

namespace orv::serde {

Status Serde<lang::Signature>::read(Reader& r, lang::Signature& out) {
    return read_newtype_record(r, "Signature", [&](Reader& ir) { return read_value(ir, out.value); });
}

Status Serde<lang::Signature>::write(Writer& w, const lang::Signature& v) {
    ORV_TRY_VOID(w.write_newtype_struct("Signature"));
    return w.write_u64(v.value);
}

}  // namespace orv::serde
