// The Wallet and WalletState classes, the holdings view, and the conversions by which the
// shared-state handles take wallets in from Python and hand them out.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "python/pyapi/class.hpp"
#include "sim/wallet/wallet.hpp"

namespace orv::py::state {

// The native record of a Python Wallet: the simulator wallet (absent in a wallet made without
// arguments, which exists to be filled by unpickling) and the Python objects given as token
// metadata, in the order they were given.
struct PyWallet {
    std::optional<sim::Wallet> internal;
    std::vector<std::pair<std::string, Ref>> py_metadata_objects;

    std::string debug() const;
};

extern PyClass wallet_class;
extern PyClass wallet_state_class;
extern PyClass holdings_map_class;
extern PyClass holdings_map_iterator_class;

// A token text given to a wallet or its view, validated as a symbol; a refused one is the
// wallet error "TokenSymbol conversion error: " + the text.
PyResult<TokenSymbol> token_symbol_arg(std::string_view text);

// The simulator wallet, or the UninitializedWallet error.
PyResult<const sim::Wallet*> initialised(const PyWallet& wallet);

// Taking a wallet into the shared state: the simulator wallet with its user_metadata_store
// rebuilt from the bytes of every metadata object's dumps(). An object without dumps is left
// out; one whose dumps() fails or returns no byte string is left out with a RuntimeWarning
// naming it (an error only when warnings are turned into errors). Takes the interpreter lock
// itself.
PyResult<sim::Wallet> dump_py_metadata(PyWallet wallet);
// Handing a wallet out to Python: its metadata objects rebuilt by pickle.loads from the stored
// bytes; bytes that do not unpickle are left out with a RuntimeWarning naming them. Takes the
// interpreter lock itself.
PyResult<PyWallet> restore_py_metadata(sim::Wallet wallet);
// A new Python Wallet around the record.
PyResult<PyObject*> wallet_into_py_object(PyWallet wallet);
// The copy form of a Wallet argument (metadata objects shared with the given wallet).
PyResult<PyWallet> extract_wallet(PyObject* o, const char* arg_name);

// A new HoldingsMap view of a Wallet object (defined with the view).
PyResult<PyObject*> new_holdings_map(PyObject* wallet);

}  // namespace orv::py::state
