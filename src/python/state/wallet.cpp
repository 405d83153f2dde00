// The Wallet class (balances, ERC-721 position tokens, pickled state) and WalletState.

#include "python/state/wallet.hpp"

#include <array>
#include <unordered_map>

#include "python/state/support.hpp"
#include "python/state/tokens.hpp"
#include "sim/errors/debug.hpp"
#include "sim/wallet/wallet_serde.hpp"

namespace orv::py::state {

namespace {

// Turns a simulator WalletError into a BindingWalletError of the wallet kind that carries its
// text. The methods return it from their call_boundary lambdas as their failure.
Error wallet_error(const sim::WalletError& e) { return BindingWalletError::wallet(e.to_string()); }

// ---------------------------------------------------------------------------------------------
// Construction

using MetadataRecords = std::vector<std::pair<std::string, sim::PyTokenMetadata>>;
using MetadataObjects = std::vector<std::pair<std::string, Ref>>;

// The constructor's converted arguments, kept until build_native_wallet validates them.
// tokens_metadata and metadata_objects come from the same tokens_metadata mapping: the first holds
// record copies for the native wallet, the second the Python objects themselves, kept for
// get_py_metadata and dump_py_metadata.
struct WalletArgs {
    std::vector<std::pair<std::string, Decimal>> holdings;
    MetadataRecords tokens_metadata;
    MetadataObjects metadata_objects;
    sim::Erc721Tokens erc721_tokens;
    std::string agent_name;
};

// The holdings mapping becomes key and amount pairs, with each value converted by to_decimal.
PyResult<std::vector<std::pair<std::string, Decimal>>> holdings_arg(PyObject* o) { return to_str_map(o, to_decimal); }

// Each metadata value must be an instance of the TokenMetadata class, and its record is copied
// out.
PyResult<MetadataRecords> metadata_records_arg(PyObject* o) {
    return to_str_map(o, [](PyObject* v) { return copy_value<sim::PyTokenMetadata>(v, token_metadata_class); });
}

// The same mapping read again, keeping each value as a Python reference. Because
// metadata_records_arg reads it first, every kept object has already passed the TokenMetadata
// check.
PyResult<MetadataObjects> metadata_objects_arg(PyObject* o) { return to_str_map(o, to_object); }

// The tokens list becomes the wallet's own LPTokenUniv3 records, one per element and in list
// order.
PyResult<sim::Erc721Tokens> erc721_arg(PyObject* o) {
    return to_list(o, [](PyObject* v) { return copy_value<sim::LPTokenUniv3>(v, lp_token_univ3_class); });
}

// The wallet's token-metadata table: keys and symbols become token symbols, names shared
// texts; a later entry for the same symbol replaces an earlier one.
Result<sim::TokensMetadata, BindingWalletError> metadata_table(const MetadataRecords& records) {
    sim::TokensMetadata table;
    for (const auto& [key, record] : records) {
        auto symbol_key = py_str_to_token_symbol(key);
        // The first key or symbol that is not a valid token symbol ends the build with its error,
        // and no partial table is returned.
        if (!symbol_key) return Unexpected(std::move(symbol_key).error());
        auto symbol = py_str_to_token_symbol(record.symbol);
        if (!symbol) return Unexpected(std::move(symbol).error());
        // The table is keyed by the mapping's key, while the record's own symbol is stored in the
        // value. Nothing here requires the two to match.
        table.insert_or_assign(std::move(*symbol_key),
                               sim::TokenMetadata{ArcStr(record.name), std::move(*symbol), record.decimals});
    }
    return table;
}

// Validates every text first (metadata keys and symbols, holdings keys, the agent name), then
// builds the wallet: holdings of tokens without metadata are dropped, the others turned into the
// token's smallest unit.
PyResult<sim::Wallet> build_native_wallet(WalletArgs& a) {
    auto metadata = metadata_table(a.tokens_metadata);
    if (!metadata) return Error(metadata.error());
    // Two keys that name the same symbol leave the later amount in place.
    std::unordered_map<TokenSymbol, sim::ScaledAmount> holdings;
    for (const auto& [key, amount] : a.holdings) {
        TokenSymbol symbol = ORV_TRY(token_symbol_arg(key));
        holdings.insert_or_assign(std::move(symbol), sim::ScaledAmount{amount});
    }
    auto agent = py_str_to_identifier(a.agent_name);
    if (!agent) return Error(agent.error());
    // The token list is moved out of a here. new_wallet afterwards moves only metadata_objects,
    // which build_native_wallet leaves untouched.
    return sim::Wallet::create(holdings, std::move(*metadata), std::move(a.erc721_tokens), std::move(*agent));
}

// The message names only the keyword form, although four positional arguments are also accepted.
constexpr const char* kWalletShapeRefusal =
    "Wallet requires either 0 arguments or the following keyword arguments: holdings, tokens_metadata, "
    "erc721_tokens, and agent_name";

// A wallet made without arguments has no native wallet. The readers then fail through initialised
// with uninitialized_wallet, while drop_token, mint_erc721 and restore_from_state do nothing.
// Unpickling relies on this empty form: pickle makes the object without arguments and __setstate__
// fills it.
PyObject* new_wallet(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    return call_boundary([&]() -> PyResult<PyObject*> {
        const Py_ssize_t nargs = args ? PyTuple_GET_SIZE(args) : 0;
        kwargs = given_keywords(kwargs);  // an empty dictionary counts as none
        if (nargs == 0 && !kwargs) return new_instance(type, PyWallet{});
        WalletArgs a;
        if (nargs == 0) {
            // The order in which the keywords are looked up decides which missing one is named.
            a.holdings = ORV_TRY(required_kwarg(kwargs, "holdings", holdings_arg));
            a.erc721_tokens = ORV_TRY(required_kwarg(kwargs, "erc721_tokens", erc721_arg));
            a.tokens_metadata = ORV_TRY(required_kwarg(kwargs, "tokens_metadata", metadata_records_arg));
            a.agent_name = ORV_TRY(required_kwarg(kwargs, "agent_name", to_text));
            // tokens_metadata is read a second time, now keeping the Python objects. This comes
            // after agent_name, so any error in the mapping has already been reported by the
            // records read.
            a.metadata_objects = ORV_TRY(required_kwarg(kwargs, "tokens_metadata", metadata_objects_arg));
        } else if (nargs == 4 && !kwargs) {
            a.holdings = ORV_TRY(holdings_arg(PyTuple_GET_ITEM(args, 0)));
            a.tokens_metadata = ORV_TRY(metadata_records_arg(PyTuple_GET_ITEM(args, 1)));
            // The same argument object is converted twice: once into records and once into kept
            // references.
            a.metadata_objects = ORV_TRY(metadata_objects_arg(PyTuple_GET_ITEM(args, 1)));
            a.erc721_tokens = ORV_TRY(erc721_arg(PyTuple_GET_ITEM(args, 2)));
            a.agent_name = ORV_TRY(to_text(PyTuple_GET_ITEM(args, 3)));
        } else {
            PyErr_SetString(PyExc_TypeError, kWalletShapeRefusal);
            return PythonErrorPending{};
        }
        // Symbol and name validation runs only after every argument has converted, so a wrong
        // Python type is reported before an invalid token symbol.
        sim::Wallet wallet = ORV_TRY(build_native_wallet(a));
        return new_instance(type, PyWallet{std::move(wallet), std::move(a.metadata_objects)});
    });
}

// ---------------------------------------------------------------------------------------------
// Method frames

using Args = PyObject* const*;

// A method's parsed arguments and its borrow of the receiver.
template <class Borrow, std::size_t N>
struct Call {
    // values starts all null, so an optional parameter that was not given stays null in its slot.
    std::array<PyObject*, N> args{};
    // A Shared or Exclusive borrow, held until the method's lambda returns.
    Borrow wallet;
};

// Arguments are parsed before the receiver is taken, so argument errors are reported first. The
// signature lists N names followed by the count of required ones; for example has_enough_balance
// has 3 names and 2 required, so action_name may be left out.
template <std::size_t N>
PyResult<Call<Shared<PyWallet>, N>> shared_call(const FunctionSignature& sig, PyObject* self, Args args,
                                                 Py_ssize_t nargs, PyObject* kwnames) {
    std::array<PyObject*, N> values{};
    ORV_TRY_VOID(parse_fast_args(sig, args, nargs, kwnames, values));
    auto wallet = ORV_TRY(Shared<PyWallet>::take(self, wallet_class));
    return Call<Shared<PyWallet>, N>{values, std::move(wallet)};
}

// As shared_call, but with an exclusive borrow, for the methods that change the wallet.
template <std::size_t N>
PyResult<Call<Exclusive<PyWallet>, N>> exclusive_call(const FunctionSignature& sig, PyObject* self, Args args,
                                                       Py_ssize_t nargs, PyObject* kwnames) {
    std::array<PyObject*, N> values{};
    ORV_TRY_VOID(parse_fast_args(sig, args, nargs, kwnames, values));
    auto wallet = ORV_TRY(Exclusive<PyWallet>::take(self, wallet_class));
    return Call<Exclusive<PyWallet>, N>{values, std::move(wallet)};
}

// Conversion failures are reported against the given argument name.
PyResult<std::string> text_arg(PyObject* o, const char* name) { return convert_arg(o, name, to_text); }
// The optional action_name, converted to an optional text and passed on to the wallet's checks and
// transfers.
PyResult<std::optional<std::string>> action_arg(PyObject* o) { return convert_arg(o, "action_name", to_optional_text); }

// The list is created at its final size and each slot is filled by stealing a new token object. If
// a conversion fails, dropping the Ref releases the list together with the slots filled so far.
PyResult<PyObject*> lp_token_list(const std::vector<sim::LPTokenUniv3>& tokens) {
    Ref list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(tokens.size())));
    if (!list) return PythonErrorPending{};
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        // lp_token_to_python takes its record by value, so each held token is copied and the
        // Python objects do not share the wallet's records.
        PyObject* t = ORV_TRY(lp_token_to_python(tokens[i]));
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), t);
    }
    return list.release();
}

// ---------------------------------------------------------------------------------------------
// Balances

PyObject* get_balance_of(PyObject* self, Args args, Py_ssize_t nargs, PyObject* kwnames) {
    // The balance is handed to Python as an int through a 128-bit unsigned conversion. A balance
    // that does not convert becomes the method's error.
    return call_boundary([&]() -> PyResult<PyObject*> {
        auto c = ORV_TRY(shared_call<1>({"Wallet.get_balance_of", {"token"}, 1}, self, args, nargs, kwnames));
        const std::string token = ORV_TRY(text_arg(c.args[0], "token"));
        TokenSymbol symbol = ORV_TRY(token_symbol_arg(token));
        const sim::Wallet* w = ORV_TRY(initialised(*c.wallet));
        auto amount = decimal_to_u128(w->get_balance_of(symbol));
        if (!amount) return Error(amount.error());
        return checked(py_u128(*amount));
    });
}

// The float value comes from the wallet's own get_balance_of_float, which this method does not
// scale further.
PyObject* get_balance_of_float(PyObject* self, Args args, Py_ssize_t nargs, PyObject* kwnames) {
    return call_boundary([&]() -> PyResult<PyObject*> {
        auto c = ORV_TRY(shared_call<1>({"Wallet.get_balance_of_float", {"token"}, 1}, self, args, nargs, kwnames));
        const std::string token = ORV_TRY(text_arg(c.args[0], "token"));
        TokenSymbol symbol = ORV_TRY(token_symbol_arg(token));
        const sim::Wallet* w = ORV_TRY(initialised(*c.wallet));
        return checked(PyFloat_FromDouble(w->get_balance_of_float(symbol)));
    });
}

// The amount itself as a float (the token's decimals are not applied), 0.0 for a token
// without metadata.
PyObject* get_float_representation(PyObject* self, Args args, Py_ssize_t nargs, PyObject* kwnames) {
    return call_boundary([&]() -> PyResult<PyObject*> {
        auto c = ORV_TRY(shared_call<2>({"Wallet.get_float_representation", {"amount", "identifier"}, 2}, self, args,
                                        nargs, kwnames));
        const Decimal amount = ORV_TRY(convert_arg(c.args[0], "amount", to_decimal));
        const std::string identifier = ORV_TRY(text_arg(c.args[1], "identifier"));
        TokenSymbol symbol = ORV_TRY(token_symbol_arg(identifier));
        const sim::Wallet* w = ORV_TRY(initialised(*c.wallet));
        // Only the presence of the symbol in the metadata table is tested. Its decimals play no
        // part in the result.
        const double value = w->tokens_metadata.count(symbol) ? decimal_to_f64(amount) : 0.0;
        return checked(PyFloat_FromDouble(value));
    });
}

// The symbols are returned as texts, in the order the wallet's get_list_tokens gives them.
PyObject* get_list_tokens(PyObject* self, PyObject*) {
    return call_boundary([&]() -> PyResult<PyObject*> {
        auto wallet = ORV_TRY(Shared<PyWallet>::take(self, wallet_class));
        const sim::Wallet* w = ORV_TRY(initialised(*wallet));
        std::vector<std::string> texts;
        for (const auto& symbol : w->get_list_tokens()) texts.push_back(symbol.to_string());
        return checked(py_text_list(texts));
    });
}

// The token text is validated even when the wallet is empty. Dropping from a wallet made without
// arguments is a no-op, not an error.
PyObject* drop_token(PyObject* self, Args args, Py_ssize_t nargs, PyObject* kwnames) {
    return call_boundary([&]() -> PyResult<PyObject*> {
        auto c = ORV_TRY(exclusive_call<1>({"Wallet.drop_token", {"token"}, 1}, self, args, nargs, kwnames));
        const std::string token = ORV_TRY(text_arg(c.args[0], "token"));
        TokenSymbol symbol = ORV_TRY(token_symbol_arg(token));
        if (c.wallet->internal) c.wallet->internal->drop_token(symbol);
        Py_RETURN_NONE;
    });
}

// True when the holdings table has no entries. An entry whose amount is zero still counts as an
// entry.
PyObject* is_empty(PyObject* self, PyObject*) {
    return call_boundary([&]() -> PyResult<PyObject*> {
        auto wallet = ORV_TRY(Shared<PyWallet>::take(self, wallet_class));
        const sim::Wallet* w = ORV_TRY(initialised(*wallet));
        return checked(PyBool_FromLong(w->holdings.empty()));
    });
}

// The amount is wrapped as an UnscaledAmount, the same wrapper the transfers use, and is not the
// ScaledAmount of the constructor.
PyObject* has_enough_balance(PyObject* self, Args args, Py_ssize_t nargs, PyObject* kwnames) {
    return call_boundary([&]() -> PyResult<PyObject*> {
        auto c = ORV_TRY(shared_call<3>({"Wallet.has_enough_balance", {"amount", "identifier", "action_name"}, 2},
                                        self, args, nargs, kwnames));
        const Decimal amount = ORV_TRY(convert_arg(c.args[0], "amount", to_decimal));
        const std::string identifier = ORV_TRY(text_arg(c.args[1], "identifier"));
        const auto action = ORV_TRY(action_arg(c.args[2]));
        TokenSymbol symbol = ORV_TRY(token_symbol_arg(identifier));
        const sim::Wallet* w = ORV_TRY(initialised(*c.wallet));
        return checked(PyBool_FromLong(w->has_enough_balance(sim::UnscaledAmount{amount}, symbol, action)));
    });
}

// One template for both directions. Debit selects the method name used in argument errors and
// chooses transfer_from over transfer_to.
template <bool Debit>
PyObject* transfer(PyObject* self, Args args, Py_ssize_t nargs, PyObject* kwnames) {
    return call_boundary([&]() -> PyResult<PyObject*> {
        auto c = ORV_TRY(exclusive_call<3>(
            {Debit ? "Wallet.transfer_from" : "Wallet.transfer_to", {"token", "amount", "action_name"}, 2}, self, args,
            nargs, kwnames));
        const std::string token = ORV_TRY(text_arg(c.args[0], "token"));
        const Decimal amount = ORV_TRY(convert_arg(c.args[1], "amount", to_decimal));
        const auto action = ORV_TRY(action_arg(c.args[2]));
        TokenSymbol symbol = ORV_TRY(token_symbol_arg(token));
        // This check comes before internal is dereferenced on the next line, so a wallet made
        // without arguments fails here.
        ORV_TRY_VOID(initialised(*c.wallet));
        sim::Wallet& w = *c.wallet->internal;
        auto done = Debit ? w.transfer_from(symbol, sim::UnscaledAmount{amount}, action)
                          : w.transfer_to(symbol, sim::UnscaledAmount{amount}, action);
        // A refused transfer becomes a wallet error.
        if (!done) return wallet_error(done.error());
        Py_RETURN_NONE;
    });
}

// ---------------------------------------------------------------------------------------------
// Snapshots of the balances

struct WalletStateValue {
    // Holdings are held as unsigned 128-bit integers paired with their symbol texts. The metadata
    // copies are filled by get_state, but restore_from_state reads only the holdings.
    std::vector<std::pair<std::string, unsigned __int128>> holdings;
    std::vector<sim::PyTokenMetadata> tokens_metadata;
};

// A holding whose amount does not convert to an unsigned 128-bit integer ends the call, and no
// snapshot is returned.
PyObject* get_state(PyObject* self, PyObject*) {
    return call_boundary([&]() -> PyResult<PyObject*> {
        auto wallet = ORV_TRY(Shared<PyWallet>::take(self, wallet_class));
        const sim::Wallet* w = ORV_TRY(initialised(*wallet));
        WalletStateValue state;
        for (const auto& [symbol, amount] : w->holdings) {
            auto value = decimal_to_u128(amount.inner);
            if (!value) return Error(value.error());
            state.holdings.emplace_back(symbol.to_string(), *value);
        }
        // Metadata records are taken in the order the wallet's table is iterated.
        for (const auto& [symbol, meta] : w->tokens_metadata) state.tokens_metadata.push_back(token_metadata_to_binding(meta));
        return new_instance(wallet_state_class, std::move(state));
    });
}

// Replaces the whole holdings table by the snapshot's; the metadata and the rest stay.
PyObject* restore_from_state(PyObject* self, Args args, Py_ssize_t nargs, PyObject* kwnames) {
    return call_boundary([&]() -> PyResult<PyObject*> {
        auto c = ORV_TRY(exclusive_call<1>({"Wallet.restore_from_state", {"state"}, 1}, self, args, nargs, kwnames));
        // The snapshot's value is copied, so restoring leaves the WalletState object unchanged and
        // able to be used again.
        const auto state = ORV_TRY(copy_arg<WalletStateValue>(c.args[0], wallet_state_class, "state"));
        // A wallet made without arguments ignores the snapshot, but only after the argument has
        // been checked.
        if (!c.wallet->internal) Py_RETURN_NONE;
        sim::Holdings holdings;
        for (const auto& [key, amount] : state.holdings) {
            TokenSymbol symbol = ORV_TRY(token_symbol_arg(key));
            holdings.insert_or_assign(std::move(symbol),
                                      sim::UnscaledAmount{Decimal::from_u128(amount).value_or(Decimal::nan())});
        }
        // The table is assigned only after every key has been validated, so an invalid key leaves
        // the holdings as they were.
        c.wallet->internal->holdings = std::move(holdings);
        Py_RETURN_NONE;
    });
}

// ---------------------------------------------------------------------------------------------
// Python metadata objects

PyObject* get_py_metadata(PyObject* self, Args args, Py_ssize_t nargs, PyObject* kwnames) {
    // This needs no native wallet. The kept pairs are searched in constructor order, the first
    // equal key wins, and a new reference is returned. Without a match the result is None.
    return call_boundary([&]() -> PyResult<PyObject*> {
        auto c = ORV_TRY(shared_call<1>({"Wallet.get_py_metadata", {"symbol"}, 1}, self, args, nargs, kwnames));
        const std::string key = ORV_TRY(text_arg(c.args[0], "symbol"));
        for (const auto& [k, object] : c.wallet->py_metadata_objects) {
            if (k == key) return Ref(object).release();
        }
        Py_RETURN_NONE;
    });
}

// The keys whose metadata object is an instance of a class of the Python package's state module.
PyObject* metadata_keys_of_class(PyObject* self, const char* class_name) {
    return call_boundary([&]() -> PyResult<PyObject*> {
        auto wallet = ORV_TRY(Shared<PyWallet>::take(self, wallet_class));
        // The module and the class are looked up on each call. If either is missing, the call ends
        // with the import or attribute error.
        Ref module = Ref::steal(PyImport_ImportModule("orv_sdk.state"));
        if (!module) return PythonErrorPending{};
        Ref cls = Ref::steal(PyObject_GetAttrString(module.get(), class_name));
        if (!cls) return PythonErrorPending{};
        std::vector<std::string> keys;
        for (const auto& [key, object] : wallet->py_metadata_objects) {
            const int is = PyObject_IsInstance(object.get(), cls.get());
            if (is < 0) PyErr_Clear();  // a failing instance test counts as "not an instance"
            if (is == 1) keys.push_back(key);
        }
        return checked(py_text_list(keys));
    });
}

// Keys of objects that are instances of StateCERC20.
PyObject* get_cerc20_tokens(PyObject* self, PyObject*) { return metadata_keys_of_class(self, "StateCERC20"); }
// Keys of objects that are instances of StateScaledBalanceToken.
PyObject* get_scaled_tokens(PyObject* self, PyObject*) {
    return metadata_keys_of_class(self, "StateScaledBalanceToken");
}

// ---------------------------------------------------------------------------------------------
// Position tokens

PyObject* get_erc721_token(PyObject* self, Args args, Py_ssize_t nargs, PyObject* kwnames) {
    return call_boundary([&]() -> PyResult<PyObject*> {
        auto c = ORV_TRY(shared_call<2>({"Wallet.get_erc721_token", {"token_id", "action_name"}, 1}, self, args, nargs,
                                        kwnames));
        const std::string token_id = ORV_TRY(text_arg(c.args[0], "token_id"));
        const auto action = ORV_TRY(action_arg(c.args[1]));
        const sim::Wallet* w = ORV_TRY(initialised(*c.wallet));
        // A failed lookup becomes a wallet error.
        auto token = w->get_erc721_token(token_id, action);
        if (!token) return wallet_error(token.error());
        return lp_token_to_python(std::move(*token));
    });
}

PyObject* get_erc721_tokens(PyObject* self, PyObject*) {
    return call_boundary([&]() -> PyResult<PyObject*> {
        auto wallet = ORV_TRY(Shared<PyWallet>::take(self, wallet_class));
        const sim::Wallet* w = ORV_TRY(initialised(*wallet));
        // All held tokens, in the order the wallet stores them.
        return lp_token_list(w->erc721_tokens);
    });
}

PyObject* get_erc721_tokens_for_pool_name(PyObject* self, Args args, Py_ssize_t nargs, PyObject* kwnames) {
    return call_boundary([&]() -> PyResult<PyObject*> {
        auto c = ORV_TRY(shared_call<1>({"Wallet.get_erc721_tokens_for_pool_name", {"pool_name"}, 1}, self, args,
                                        nargs, kwnames));
        const std::string pool_name = ORV_TRY(text_arg(c.args[0], "pool_name"));
        const sim::Wallet* w = ORV_TRY(initialised(*c.wallet));
        return lp_token_list(w->get_erc721_tokens_for_pool_name(pool_name));
    });
}

PyObject* mint_erc721(PyObject* self, Args args, Py_ssize_t nargs, PyObject* kwnames) {
    return call_boundary([&]() -> PyResult<PyObject*> {
        auto c = ORV_TRY(exclusive_call<1>({"Wallet.mint_erc721", {"token"}, 1}, self, args, nargs, kwnames));
        // The token's record is copied out of the argument. It is validated even when the wallet
        // has no native wallet and the mint is skipped.
        auto token = ORV_TRY(copy_arg<sim::LPTokenUniv3>(c.args[0], lp_token_univ3_class, "token"));
        if (c.wallet->internal) c.wallet->internal->mint_erc721(std::move(token));
        Py_RETURN_NONE;
    });
}

// Replaces, in place, the first token with the same token id; nothing when none matches.
PyObject* replace_erc721_token(PyObject* self, Args args, Py_ssize_t nargs, PyObject* kwnames) {
    return call_boundary([&]() -> PyResult<PyObject*> {
        auto c = ORV_TRY(
            exclusive_call<1>({"Wallet.replace_erc721_token", {"erc721_token"}, 1}, self, args, nargs, kwnames));
        auto token = ORV_TRY(copy_arg<sim::LPTokenUniv3>(c.args[0], lp_token_univ3_class, "erc721_token"));
        // Unlike mint_erc721, a wallet made without arguments is an error here.
        ORV_TRY_VOID(initialised(*c.wallet));
        for (auto& held : c.wallet->internal->erc721_tokens) {
            if (held.token_id == token.token_id) {
                held = std::move(token);
                break;
            }
        }
        Py_RETURN_NONE;
    });
}

PyObject* get_token_id_tick_range(PyObject* self, Args args, Py_ssize_t nargs, PyObject* kwnames) {
    return call_boundary([&]() -> PyResult<PyObject*> {
        auto c = ORV_TRY(shared_call<2>({"Wallet.get_token_id_tick_range", {"token_id", "action_name"}, 1}, self, args,
                                        nargs, kwnames));
        const std::string token_id = ORV_TRY(text_arg(c.args[0], "token_id"));
        const auto action = ORV_TRY(action_arg(c.args[1]));
        const sim::Wallet* w = ORV_TRY(initialised(*c.wallet));
        auto range = w->get_token_id_tick_range(token_id, action);
        if (!range) return wallet_error(range.error());
        // The range comes back as a two-item list [lower, upper] of ints.
        return checked(Py_BuildValue("[ii]", range->first, range->second));
    });
}

// Returns None when the liquidity is enough. Any failure from the wallet's check, a shortfall
// included, is raised as a wallet error, never returned as False.
PyObject* has_enough_liquidity(PyObject* self, Args args, Py_ssize_t nargs, PyObject* kwnames) {
    return call_boundary([&]() -> PyResult<PyObject*> {
        auto c = ORV_TRY(shared_call<3>({"Wallet.has_enough_liquidity", {"token", "amount", "action_name"}, 2}, self,
                                        args, nargs, kwnames));
        auto token = ORV_TRY(copy_arg<sim::LPTokenUniv3>(c.args[0], lp_token_univ3_class, "token"));
        sim::BigUint amount = ORV_TRY(convert_arg(c.args[1], "amount", to_big_uint));
        const auto action = ORV_TRY(action_arg(c.args[2]));
        const sim::Wallet* w = ORV_TRY(initialised(*c.wallet));
        // The unsigned amount is wrapped in a BigInt whose first member is false, the form the
        // wallet's has_enough_liquidity takes.
        auto enough = w->has_enough_liquidity(token, sim::BigInt{false, std::move(amount)}, action);
        if (!enough) return wallet_error(enough.error());
        Py_RETURN_NONE;
    });
}

// The borrow is exclusive because get_next_token_id is called on the mutable native wallet.
PyObject* get_next_token_id(PyObject* self, Args args, Py_ssize_t nargs, PyObject* kwnames) {
    return call_boundary([&]() -> PyResult<PyObject*> {
        auto c = ORV_TRY(exclusive_call<2>({"Wallet.get_next_token_id", {"token_id", "pool_name"}, 2}, self, args,
                                           nargs, kwnames));
        const std::string token_id = ORV_TRY(text_arg(c.args[0], "token_id"));
        const std::string pool_name = ORV_TRY(text_arg(c.args[1], "pool_name"));
        ORV_TRY_VOID(initialised(*c.wallet));
        auto id = c.wallet->internal->get_next_token_id(token_id, pool_name);
        if (!id) return wallet_error(id.error());
        return checked(new_str(*id));
    });
}

// ---------------------------------------------------------------------------------------------
// Pickled state: the wallet in the named MessagePack form (metadata objects not included)

PyObject* wallet_getstate(PyObject* self, PyObject*) {
    return call_boundary([&]() -> PyResult<PyObject*> {
        auto wallet = ORV_TRY(Shared<PyWallet>::take(self, wallet_class));
        const sim::Wallet* w = ORV_TRY(initialised(*wallet));
        // true selects the named MessagePack form. The token classes pickle in the positional one.
        const std::string bytes = sim::wallet_to_msgpack(*w, true);
        return checked(PyBytes_FromStringAndSize(bytes.data(), static_cast<Py_ssize_t>(bytes.size())));
    });
}

// There is no initialised check here, because this fills the empty wallet that pickle makes. The
// whole native wallet is replaced, and the kept Python metadata objects stay as they were.
PyObject* wallet_setstate(PyObject* self, Args args, Py_ssize_t nargs, PyObject* kwnames) {
    return call_boundary([&]() -> PyResult<PyObject*> {
        auto c = ORV_TRY(exclusive_call<1>({"Wallet.__setstate__", {"state"}, 1}, self, args, nargs, kwnames));
        PyObject* state = c.args[0];
        // A non-bytes state is a serialization error of the wallet binding, not the mismatch error
        // that the token classes raise.
        if (!PyBytes_Check(state)) {
            std::string text = "'";  // appended: g++ 12 warns falsely on "'" + std::string
            text += type_name(Py_TYPE(state));
            text += "' object cannot be converted to 'PyBytes'";
            return Error(BindingWalletError::serialization(std::move(text)));
        }
        auto read = sim::wallet_from_msgpack(
            std::string_view(PyBytes_AS_STRING(state), static_cast<std::size_t>(PyBytes_GET_SIZE(state))));
        // A decode failure leaves the current native wallet in place.
        if (!read) return Error(BindingWalletError::serialization(read.error().to_string()));
        c.wallet->internal = std::move(read).value();
        Py_RETURN_NONE;
    });
}

// ---------------------------------------------------------------------------------------------
// Attributes and text form

PyObject* holdings_get(PyObject* self, void*) {
    // Only the class is checked. new_holdings_map receives self, not a borrowed record, so the
    // result is built from the object itself.
    return call_boundary([&]() -> PyResult<PyObject*> {
        ORV_TRY_VOID(check_instance(self, wallet_class));
        return new_holdings_map(self);
    });
}

// A fresh dict of new TokenMetadata objects made from the native table, not from the kept Python
// objects, so changing the dict does not change the wallet.
PyObject* tokens_metadata_get(PyObject* self, void*) {
    return call_boundary([&]() -> PyResult<PyObject*> {
        auto wallet = ORV_TRY(Shared<PyWallet>::take(self, wallet_class));
        const sim::Wallet* w = ORV_TRY(initialised(*wallet));
        Ref dict = Ref::steal(PyDict_New());
        if (!dict) return PythonErrorPending{};
        for (const auto& [symbol, meta] : w->tokens_metadata) {
            Ref value = Ref::steal(ORV_TRY(token_metadata_to_python(token_metadata_to_binding(meta))));
            Ref key = Ref::steal(new_str(symbol.as_str()));
            // On an early return the Refs release the key, the value and the partly filled dict.
            if (!key || PyDict_SetItem(dict.get(), key.get(), value.get()) < 0) return PythonErrorPending{};
        }
        return dict.release();
    });
}

PyObject* agent_name_get(PyObject* self, void*) {
    return call_boundary([&]() -> PyResult<PyObject*> {
        auto wallet = ORV_TRY(Shared<PyWallet>::take(self, wallet_class));
        const sim::Wallet* w = ORV_TRY(initialised(*wallet));
        return checked(new_str(w->agent_name.as_str()));
    });
}

// Works on a wallet made without arguments too, giving PyWallet(agent_name=).
PyObject* wallet_repr(PyObject* self) {
    return call_boundary([&]() -> PyResult<PyObject*> {
        auto wallet = ORV_TRY(Shared<PyWallet>::take(self, wallet_class));
        std::string text = "PyWallet(agent_name=";
        if (wallet->internal) text += wallet->internal->agent_name.as_str();
        text += ")";
        return checked(new_str(text));
    });
}

// The calling convention of the methods that take arguments: a vector of arguments plus their
// keyword names.
constexpr int kArgs = METH_FASTCALL | METH_KEYWORDS;

ClassSpec describe_wallet() {
    return ClassSpec{
        .name = "Wallet",
        .signature = "(*args, **kwargs)",
        .subclassable = true,
        .basicsize = sizeof(Instance<PyWallet>),
        .slots = {{Py_tp_new, reinterpret_cast<void*>(new_wallet)},
                  {Py_tp_dealloc, reinterpret_cast<void*>(dealloc_instance<PyWallet>)},
                  {Py_tp_repr, reinterpret_cast<void*>(wallet_repr)},
                  {Py_tp_str, reinterpret_cast<void*>(wallet_repr)}},
        .methods =
            {
                {"get_balance_of", as_cfunction(get_balance_of), kArgs, "token"},
                {"get_balance_of_float", as_cfunction(get_balance_of_float), kArgs, "token"},
                {"get_float_representation", as_cfunction(get_float_representation), kArgs, "amount, identifier"},
                {"get_list_tokens", as_cfunction(get_list_tokens), METH_NOARGS, ""},
                {"drop_token", as_cfunction(drop_token), kArgs, "token"},
                {"get_state", as_cfunction(get_state), METH_NOARGS, ""},
                {"restore_from_state", as_cfunction(restore_from_state), kArgs, "state"},
                {"has_enough_balance", as_cfunction(has_enough_balance), kArgs,
                 "amount, identifier, action_name=None"},
                {"transfer_from", as_cfunction(transfer<true>), kArgs, "token, amount, action_name=None"},
                {"transfer_to", as_cfunction(transfer<false>), kArgs, "token, amount, action_name=None"},
                {"get_erc721_token", as_cfunction(get_erc721_token), kArgs, "token_id, action_name=None"},
                {"get_erc721_tokens", as_cfunction(get_erc721_tokens), METH_NOARGS, ""},
                {"get_erc721_tokens_for_pool_name", as_cfunction(get_erc721_tokens_for_pool_name), kArgs, "pool_name"},
                {"mint_erc721", as_cfunction(mint_erc721), kArgs, "token"},
                {"get_token_id_tick_range", as_cfunction(get_token_id_tick_range), kArgs, "token_id, action_name=None"},
                {"has_enough_liquidity", as_cfunction(has_enough_liquidity), kArgs, "token, amount, action_name=None"},
                {"get_next_token_id", as_cfunction(get_next_token_id), kArgs, "token_id, pool_name"},
                {"is_empty", as_cfunction(is_empty), METH_NOARGS, "",
                 "Check if the holdings is empty\nthis method could be counterintuitive we add it for backward "
                 "compatibility with python"},
                {"__getstate__", as_cfunction(wallet_getstate), METH_NOARGS, ""},
                {"__setstate__", as_cfunction(wallet_setstate), kArgs, "state"},
                {"get_cerc20_tokens", as_cfunction(get_cerc20_tokens), METH_NOARGS, ""},
                {"get_scaled_tokens", as_cfunction(get_scaled_tokens), METH_NOARGS, ""},
                {"get_py_metadata", as_cfunction(get_py_metadata), kArgs, "symbol"},
                {"replace_erc721_token", as_cfunction(replace_erc721_token), kArgs, "erc721_token"},
            },
        .properties = {{"holdings", holdings_get}, {"tokens_metadata", tokens_metadata_get}, {"agent_name", agent_name_get}},
    };
}

// WalletState has no slot or method beyond deallocation. get_state makes its instances and
// restore_from_state copies their value back out.
ClassSpec describe_wallet_state() {
    return ClassSpec{
        .name = "WalletState",
        .subclassable = true,
        .basicsize = sizeof(Instance<WalletStateValue>),
        .slots = {{Py_tp_dealloc, reinterpret_cast<void*>(dealloc_instance<WalletStateValue>)}},
    };
}

// ---------------------------------------------------------------------------------------------
// Metadata objects across the shared state

// The warning of a metadata object left out; fails only when warnings are errors.
PyResult<void> warn_left_out(const std::string& key, std::string_view what, const std::string& reason) {
    // sim::debug_text formats the key. The warning is issued at stack level 1.
    const std::string text = "token metadata " + sim::debug_text(key) + " was left out of the wallet: " +
                             std::string(what) + ": " + reason;
    // PyErr_WarnEx returns a negative value only when the warning is raised as an exception, which
    // then ends the caller.
    if (PyErr_WarnEx(PyExc_RuntimeWarning, text.c_str(), 1) < 0) return PythonErrorPending{};
    return {};
}

// dumps() results: bytes, a bytearray or any other sequence of integers 0 to 255 but a str.
PyResult<std::vector<std::uint8_t>> byte_string(PyObject* o) {
    if (PyBytes_Check(o)) {
        const auto* p = reinterpret_cast<const std::uint8_t*>(PyBytes_AS_STRING(o));
        return std::vector<std::uint8_t>(p, p + PyBytes_GET_SIZE(o));
    }
    if (PyByteArray_Check(o)) {
        const auto* p = reinterpret_cast<const std::uint8_t*>(PyByteArray_AS_STRING(o));
        return std::vector<std::uint8_t>(p, p + PyByteArray_GET_SIZE(o));
    }
    // Other objects go through to_list element by element with to_u8, so an element outside 0 to
    // 255 fails the conversion.
    return to_list(o, to_u8);
}

}  // namespace

PyClass wallet_class{describe_wallet};
PyClass wallet_state_class{describe_wallet_state};

// Debug text in record form. The native wallet is shown as Some(...) or None, and the kept objects
// as a map from keys to their Python debug texts.
std::string PyWallet::debug() const {
    return sim::debug_record(
        "PyWallet",
        {{"internal", internal ? "Some(" + internal->debug() + ")" : std::string("None")},
         {"py_metadata_objects",
          sim::debug_map(
              py_metadata_objects, [](const std::string& k) { return sim::debug_text(k); },
              [](const Ref& o) { return py_object_debug(o.get()); })}});
}

// Converts text into a TokenSymbol, turning an invalid text into the call's error.
PyResult<TokenSymbol> token_symbol_arg(std::string_view text) {
    auto symbol = py_str_to_token_symbol(text);
    if (!symbol) return Error(symbol.error());
    return std::move(symbol).value();
}

// The native wallet of an initialised object. A wallet made without arguments and never given
// state fails with uninitialized_wallet.
PyResult<const sim::Wallet*> initialised(const PyWallet& wallet) {
    if (!wallet.internal) return Error(BindingWalletError::uninitialized_wallet());
    return &*wallet.internal;
}

// Consumes the PyWallet and returns its native wallet with user_metadata_store rebuilt from the
// kept objects' dumps() results. The store is cleared first, so only the current objects are
// stored. A failed dumps() or a non-byte result gives a warning and skips that key. A warning
// raised as an error ends the call.
PyResult<sim::Wallet> dump_py_metadata(PyWallet wallet) {
    if (!wallet.internal) return Error(BindingWalletError::uninitialized_wallet());
    // The lock is held for the Python calls. The scope is declared first, so it is released last,
    // after objects has dropped its references.
    GilScope gil;
    const MetadataObjects objects = std::move(wallet.py_metadata_objects);  // released under the lock
    sim::Wallet out = std::move(*wallet.internal);
    out.user_metadata_store.clear();
    for (const auto& [key, object] : objects) {
        // An object without dumps (a plain TokenMetadata) has nothing to store beyond the
        // wallet's own token metadata: it is left out without a word.
        Ref dumps = Ref::steal(PyObject_GetAttrString(object.get(), "dumps"));
        // An error other than AttributeError is kept. dumped then stays null, and the warning
        // below carries that error's text.
        if (!dumps && PyErr_ExceptionMatches(PyExc_AttributeError)) {
            PyErr_Clear();
            continue;
        }
        Ref dumped = dumps ? Ref::steal(PyObject_CallNoArgs(dumps.get())) : Ref();
        if (!dumped) {
            ORV_TRY_VOID(warn_left_out(key, "its dumps() failed", PythonErrorText::take().text));
            continue;
        }
        auto bytes = byte_string(dumped.get());
        if (!bytes) {
            ORV_TRY_VOID(warn_left_out(key, "its dumps() gave no byte string", PythonErrorText::take().text));
            continue;
        }
        // A repeated key keeps the later bytes.
        out.user_metadata_store.insert_or_assign(key, std::move(*bytes));
    }
    return out;
}

// The reverse of dump_py_metadata. Each stored entry is read back with pickle.loads and kept under
// its key, in the store's order. An entry that does not unpickle gives a warning and is skipped.
// The store itself stays in the native wallet.
PyResult<PyWallet> restore_py_metadata(sim::Wallet wallet) {
    GilScope gil;
    PyWallet out;
    for (const auto& [key, bytes] : wallet.user_metadata_store) {
        Ref data = Ref::steal(PyBytes_FromStringAndSize(reinterpret_cast<const char*>(bytes.data()),
                                                        static_cast<Py_ssize_t>(bytes.size())));
        // A failed bytes allocation ends the call with that error.
        if (!data) return PythonErrorPending{};
        // The pickle module is imported on each entry. If the import fails, object stays null and
        // the entry is skipped with a warning.
        Ref pickle = Ref::steal(PyImport_ImportModule("pickle"));
        Ref object = pickle ? Ref::steal(PyObject_CallMethod(pickle.get(), "loads", "O", data.get())) : Ref();
        if (!object) {
            ORV_TRY_VOID(warn_left_out(key, "its stored bytes did not unpickle", PythonErrorText::take().text));
            continue;
        }
        out.py_metadata_objects.emplace_back(key, std::move(object));
    }
    out.internal = std::move(wallet);
    return out;
}

// The PyWallet is moved into a new instance of the exact Wallet class.
PyResult<PyObject*> wallet_into_py_object(PyWallet wallet) { return new_instance(wallet_class, std::move(wallet)); }

// Copies the PyWallet out of a Wallet argument. Failures are reported under arg_name.
PyResult<PyWallet> extract_wallet(PyObject* o, const char* arg_name) {
    return copy_arg<PyWallet>(o, wallet_class, arg_name);
}

}  // namespace orv::py::state
