#include "ledra/access/error.hpp"

namespace orv::ledra {

std::vector<std::string> LedraError::chain() const {
    std::vector<std::string> out;
    for (const LedraError* e = this; e; e = e->cause()) out.push_back(e->message());
    return out;
}

std::string LedraError::chain_text() const {
    std::string out = message_;
    for (const LedraError* e = cause(); e; e = e->cause()) out += "\ncaused by: " + e->message();
    return out;
}

std::string RowError::to_string() const {
    switch (kind) {
        case Kind::ColumnDecode:
            return "error occurred while decoding column " + column + ": " + cause;
        case Kind::Decode:
            return "error occurred while decoding: " + cause;
        case Kind::Encode:
            return "error occurred while encoding a value: " + cause;
    }
    return cause;
}

}  // namespace orv::ledra
