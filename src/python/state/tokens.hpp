// The value classes TokenMetadata, StateERC721 and LPTokenUniv3.
#pragma once

#include <string>

#include "python/pyapi/class.hpp"
#include "sim/wallet/wallet.hpp"
#include "sim/wallet/wallet_serde.hpp"

namespace orv::py::state {

// The record of StateERC721: a position's token id and pool, for Python code only.
struct StateErc721 {
    std::string token_id;
    std::string pool_name;
};

extern PyClass token_metadata_class;
extern PyClass state_erc721_class;
extern PyClass lp_token_univ3_class;

// New Python objects owning the record.
PyResult<PyObject*> token_metadata_to_python(sim::PyTokenMetadata record);
PyResult<PyObject*> lp_token_to_python(sim::LPTokenUniv3 record);

// The record of a Python TokenMetadata made from a wallet's token metadata.
sim::PyTokenMetadata token_metadata_to_binding(const sim::TokenMetadata& meta);

}  // namespace orv::py::state
