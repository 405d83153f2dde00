// The descriptions of the token and block rows.
#include "ledra/records/token_rows.hpp"

#include "serde/small_values.hpp"

namespace orv::ledra {

using serde::field;

// The fields are address, name, symbol, decimals, verified in declaration order, which fixes the
// JSON key order and the positions in MessagePack arrays.
const serde::StructDesc& TokenInfo::serde_desc() {
    using R = TokenInfo;
    static const serde::StructDesc d{"TokenInfo",
                                     {field<&R::address>("address"), field<&R::name>("name"), field<&R::symbol>("symbol"),
                                      field<&R::decimals>("decimals"), field<&R::verified>("verified")}};
    return d;
}

namespace {

// Uses the ledra alias BlockInfo for sim::BlockInfo; number precedes timestamp in every written
// form.
const serde::StructDesc& block_info_desc() {
    using R = BlockInfo;
    static const serde::StructDesc d{"BlockInfo", {field<&R::number>("number"), field<&R::timestamp>("timestamp")}};
    return d;
}

}  // namespace

}  // namespace orv::ledra

namespace orv::serde {

// Both directions share the description above, so reading accepts what writing produces.
Status Serde<sim::BlockInfo>::read(Reader& r, sim::BlockInfo& out) { return read_struct(r, ledra::block_info_desc(), &out); }
Status Serde<sim::BlockInfo>::write(Writer& w, const sim::BlockInfo& v) {
    return write_struct(w, ledra::block_info_desc(), &v);
}

}  // namespace orv::serde
