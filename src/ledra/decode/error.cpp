/*
 * Renders a RowError as the fixed English frame of its kind; only the column-decode frame includes
 * the column.
 */
#include "ledra/decode/error.hpp"

namespace orv::ledra {

std::string RowError::to_string() const {
    switch (kind) {
        case Kind::ColumnDecode: return "error occurred while decoding column " + column + ": " + cause;
        case Kind::Decode: return "error occurred while decoding: " + cause;
        case Kind::Encode: return "error occurred while encoding a value: " + cause;
    }
    return cause;
}

}  // namespace orv::ledra
