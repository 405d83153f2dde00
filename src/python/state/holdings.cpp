// HoldingsMap: the read-only mapping view of a wallet's holdings (amounts as int, in the
// token's smallest unit), and its iterator over the symbols. The view copies nothing: it holds
// the Wallet object and reads its current holdings at every call.

#include <string_view>
#include <vector>

#include "python/state/support.hpp"
#include "python/state/wallet.hpp"
#include "sim/errors/debug.hpp"

namespace orv::py::state {

namespace {

// The view of one wallet object. new_view checks that its argument is a wallet_class instance,
// while new_holdings_map stores its argument unchecked.
struct HoldingsView {
    static constexpr std::string_view kUnsendablePath = "orv_sdk::wallet::holdings_map::HoldingsMap";
    Ref wallet;
};

// A snapshot of the symbols only. The iterator never touches the wallet again, so symbols added or
// removed after iter() are not seen, and a wallet busy with a change does not stop the iteration.
struct HoldingsIterator {
    std::vector<TokenSymbol> symbols;  // taken when the iterator was made
    // Index of the next symbol to yield. It stops at symbols.size(), so every next() after the end
    // keeps reporting the end.
    std::size_t next_index = 0;
};

// Runs `work` on the viewed wallet's holdings, the view and the wallet borrowed shared for the
// call (a wallet in use for a change refuses it), the wallet's state checked.
template <class Work>
auto with_holdings(const Shared<HoldingsView>& view, Work&& work) -> decltype(work(std::declval<const sim::Holdings&>())) {
    auto wallet = ORV_TRY(Shared<PyWallet>::take(view->wallet.get(), wallet_class));
    // An uninitialised wallet returns its error here, so work only ever runs on real holdings.
    const sim::Wallet* w = ORV_TRY(initialised(*wallet));
    // The wallet borrow lives until work returns, so work must not keep the holdings reference
    // past this call.
    return work(w->holdings);
}

// Fails with DecimalU128Error when the amount's decimal can't be taken as an unsigned 128-bit
// integer; every amount this file hands to Python passes through here.
Result<unsigned __int128, DecimalU128Error> amount_of(const sim::UnscaledAmount& amount) {
    return decimal_to_u128(amount.inner);
}

// A conversion failure becomes the binding error before any Python int is made.
PyResult<PyObject*> py_amount(const sim::UnscaledAmount& amount) {
    auto value = amount_of(amount);
    if (!value) return Error(value.error());
    return checked(py_u128(*value));
}

// (symbol, amount) pairs in table order, or the first amount that is no unsigned integer.
Result<std::vector<std::pair<std::string, unsigned __int128>>, DecimalU128Error> converted_items(
    const sim::Holdings& holdings) {
    // Built completely before any Python object is made, so values(), items() and repr see either
    // every amount or the first failing one, never a partial list.
    std::vector<std::pair<std::string, unsigned __int128>> items;
    items.reserve(holdings.size());
    for (const auto& [symbol, amount] : holdings) {
        auto value = amount_of(amount);
        // The first bad amount in table order ends the conversion; later amounts are not examined.
        if (!value) return Unexpected(value.error());
        items.emplace_back(symbol.to_string(), *value);
    }
    return items;
}

// One required argument, wallet, given by position or keyword; anything that is not a wallet fails
// before an instance is allocated.
PyObject* new_view(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    return call_boundary([&]() -> PyResult<PyObject*> {
        PyObject* values[1];
        ORV_TRY_VOID(parse_new_args({"HoldingsMap", {"wallet"}, 1}, args, kwargs, values));
        ORV_TRY_VOID(check_instance(values[0], wallet_class, "wallet"));
        return new_instance(type, HoldingsView{Ref::borrow(values[0])});
    });
}

PyObject* view_get(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return call_boundary([&]() -> PyResult<PyObject*> {
        PyObject* values[2];
        ORV_TRY_VOID(parse_fast_args({"HoldingsMap.get", {"key", "default"}, 1}, args, nargs, kwnames, values));
        auto view = ORV_TRY(Shared<HoldingsView>::take(self, holdings_map_class));
        // The key becomes text before the wallet is borrowed, so a non-str key fails without
        // touching the wallet.
        const std::string key = ORV_TRY(convert_arg(values[0], "key", to_text));
        // An unusable default fails the call even when the key is held.
        std::optional<unsigned __int128> fallback;
        // A null or None default leaves fallback empty, so get("X") and get("X", None) behave
        // alike and give None for an absent symbol.
        if (values[1] && values[1] != Py_None) fallback = ORV_TRY(convert_arg(values[1], "default", to_u128));
        return with_holdings(view, [&](const sim::Holdings& holdings) -> PyResult<PyObject*> {
            // The symbol is validated inside the borrow, before the lookup, so a key that is not a
            // valid symbol raises even when a default was given.
            const TokenSymbol symbol = ORV_TRY(token_symbol_arg(key));
            auto it = holdings.find(symbol);
            if (it != holdings.end()) return py_amount(it->second);
            if (!fallback) Py_RETURN_NONE;
            // For example, get("ETH", 5) on a wallet without ETH returns 5, made into a Python int
            // here.
            return checked(py_u128(*fallback));
        });
    });
}

// Same path as get without a default, but an absent symbol raises the key-not-found error carrying
// the key text as given.
PyObject* view_subscript(PyObject* self, PyObject* key_object) {
    return call_boundary([&]() -> PyResult<PyObject*> {
        auto view = ORV_TRY(Shared<HoldingsView>::take(self, holdings_map_class));
        const std::string key = ORV_TRY(convert_arg(key_object, "key", to_text));
        return with_holdings(view, [&](const sim::Holdings& holdings) -> PyResult<PyObject*> {
            const TokenSymbol symbol = ORV_TRY(token_symbol_arg(key));
            auto it = holdings.find(symbol);
            if (it == holdings.end()) return Error(BindingWalletError::key_not_found(key));
            return py_amount(it->second);
        });
    });
}

// Assignment is refused once its arguments converted; deletion before anything is looked at.
int view_ass_subscript(PyObject* self, PyObject* key_object, PyObject* value) {
    // A null value is Python's del m[k]; it is refused without taking the view or converting the
    // key.
    if (!value) {
        PyErr_SetString(PyExc_NotImplementedError, "can't delete item");
        return -1;
    }
    call_boundary([&]() -> PyResult<PyObject*> {
        // Exclusive take: a view borrowed elsewhere, a non-str key, or a value that to_decimal
        // rejects each raises its own error instead of the read-only one.
        auto view = ORV_TRY(Exclusive<HoldingsView>::take(self, holdings_map_class));
        ORV_TRY_VOID(convert_arg(key_object, "key", to_text));
        ORV_TRY_VOID(convert_arg(value, "value", to_decimal));
        // Reached only after every conversion succeeded; returning PythonErrorPending keeps this
        // AttributeError as the raised exception.
        PyErr_SetString(PyExc_AttributeError, "Holdings map is read-only");
        return PythonErrorPending{};
    });
    // Always -1, because the lambda never succeeds and the slot reports failure as -1 with the
    // exception already set.
    return -1;
}

// A new list of symbol strings in table order, not a live view; later wallet changes don't show in
// it.
PyObject* view_keys(PyObject* self, PyObject*) {
    return call_boundary([&]() -> PyResult<PyObject*> {
        auto view = ORV_TRY(Shared<HoldingsView>::take(self, holdings_map_class));
        return with_holdings(view, [&](const sim::Holdings& holdings) -> PyResult<PyObject*> {
            std::vector<std::string> keys;
            keys.reserve(holdings.size());
            for (const auto& [symbol, amount] : holdings) keys.push_back(symbol.to_string());
            return checked(py_text_list(keys));
        });
    });
}

// Pairs false is values(), a list of ints; Pairs true is items(), a list of (symbol, int) tuples;
// both follow table order.
template <bool Pairs>
PyObject* view_amounts(PyObject* self, PyObject*) {
    return call_boundary([&]() -> PyResult<PyObject*> {
        auto view = ORV_TRY(Shared<HoldingsView>::take(self, holdings_map_class));
        return with_holdings(view, [&](const sim::Holdings& holdings) -> PyResult<PyObject*> {
            // One bad amount fails the whole call with its conversion error, and no list is
            // returned.
            auto items = converted_items(holdings);
            if (!items) return Error(items.error());
            // Ref owns the list, so every early return below drops it together with whatever it
            // already holds.
            Ref list = Ref::steal(PyList_New(0));
            if (!list) return PythonErrorPending{};
            for (const auto& [symbol, amount] : *items) {
                Ref value = Ref::steal(py_u128(amount));
                if (!value) return PythonErrorPending{};
                if constexpr (Pairs) {
                    Ref text = Ref::steal(new_str(symbol));
                    if (!text) return PythonErrorPending{};
                    // The tuple takes its own references, so reassigning value drops only the
                    // int's extra reference and value then names the tuple.
                    value = Ref::steal(PyTuple_Pack(2, text.get(), value.get()));
                    if (!value) return PythonErrorPending{};
                }
                if (PyList_Append(list.get(), value.get()) < 0) return PythonErrorPending{};
            }
            // release hands the list's reference to the caller.
            return list.release();
        });
    });
}

// call_boundary only carries PyObject*, so the size leaves through the captured variable and None
// signals success.
Py_ssize_t view_len(PyObject* self) {
    Py_ssize_t size = -1;
    PyObject* done = call_boundary([&]() -> PyResult<PyObject*> {
        auto view = ORV_TRY(Shared<HoldingsView>::take(self, holdings_map_class));
        return with_holdings(view, [&](const sim::Holdings& holdings) -> PyResult<PyObject*> {
            size = static_cast<Py_ssize_t>(holdings.size());
            Py_RETURN_NONE;
        });
    });
    // A null result means an exception is set; -1 is the length slot's error value.
    if (!done) return -1;
    // The None returned on success is an owned reference and must be dropped.
    Py_DECREF(done);
    return size;
}

// Copies every symbol while the wallet is borrowed; that borrow has ended by the time the iterator
// is used.
PyObject* view_iter(PyObject* self) {
    return call_boundary([&]() -> PyResult<PyObject*> {
        auto view = ORV_TRY(Shared<HoldingsView>::take(self, holdings_map_class));
        return with_holdings(view, [&](const sim::Holdings& holdings) -> PyResult<PyObject*> {
            HoldingsIterator it;
            it.symbols.reserve(holdings.size());
            for (const auto& [symbol, amount] : holdings) it.symbols.push_back(symbol);
            return new_instance(holdings_map_iterator_class, std::move(it));
        });
    });
}

// "HoldingsMap(Ok([(\"USDC\", 1000)]))", or the conversion failure of the first amount that is
// no unsigned integer: "HoldingsMap(Err(ConversionU128(NonInteger)))".
PyObject* view_repr(PyObject* self) {
    return call_boundary([&]() -> PyResult<PyObject*> {
        auto view = ORV_TRY(Shared<HoldingsView>::take(self, holdings_map_class));
        return with_holdings(view, [&](const sim::Holdings& holdings) -> PyResult<PyObject*> {
            auto items = converted_items(holdings);
            std::string text;
            if (items) {
                std::vector<std::string> pairs;
                pairs.reserve(items->size());
                for (const auto& [symbol, amount] : *items)
                    pairs.push_back(sim::debug_tuple("", {sim::debug_text(symbol), u128_to_string(amount)}));
                text = "Ok(" + sim::debug_list(pairs) + ")";
            } else {
                // Only the error's debug name is shown, not the symbol whose amount failed.
                text = "Err(ConversionU128(" + std::string(debug_name(items.error())) + "))";
            }
            // view_repr is also the str slot, so str() and repr() give the same text.
            return checked(new_str("HoldingsMap(" + text + ")"));
        });
    });
}

PyObject* iterator_next(PyObject* self) {
    return call_boundary([&]() -> PyResult<PyObject*> {
        // Exclusive take: a second next() on the same iterator while one is running fails rather
        // than sharing next_index.
        auto it = ORV_TRY(Exclusive<HoldingsIterator>::take(self, holdings_map_iterator_class));
        if (it->next_index >= it->symbols.size()) return nullptr;  // the end: no exception set
        // Reads the current symbol, then advances; with symbols [A, B] the calls return A, then B,
        // then the end.
        return checked(new_str(it->symbols[it->next_index++].as_str()));
    });
}

// Fast-call arguments with keyword names, matching the parse_fast_args call in view_get.
constexpr int kArgs = METH_FASTCALL | METH_KEYWORDS;

// The mapping slots serve m[k], assignment and deletion, and len(); iteration yields symbols the
// way a dict does.
ClassSpec describe_holdings_map() {
    return ClassSpec{
        .name = "HoldingsMap",
        .module = nullptr,
        .doc = "Readonly struct reprensenting the Hashmap of the holding of the wallet",
        .signature = "(wallet)",
        .basicsize = sizeof(Instance<HoldingsView>),
        .slots = {{Py_tp_new, reinterpret_cast<void*>(new_view)},
                  {Py_tp_dealloc, reinterpret_cast<void*>(dealloc_instance<HoldingsView>)},
                  {Py_mp_subscript, reinterpret_cast<void*>(view_subscript)},
                  {Py_mp_ass_subscript, reinterpret_cast<void*>(view_ass_subscript)},
                  {Py_mp_length, reinterpret_cast<void*>(view_len)},
                  {Py_tp_iter, reinterpret_cast<void*>(view_iter)},
                  {Py_tp_repr, reinterpret_cast<void*>(view_repr)},
                  {Py_tp_str, reinterpret_cast<void*>(view_repr)}},
        .methods = {{"get", as_cfunction(view_get), kArgs, "key, default=None"},
                    {"keys", as_cfunction(view_keys), METH_NOARGS, ""},
                    {"values", as_cfunction(view_amounts<false>), METH_NOARGS, ""},
                    {"items", as_cfunction(view_amounts<true>), METH_NOARGS, ""}},
    };
}

// Its __iter__ returns the iterator itself, so it works directly in a for loop while next() walks
// the snapshot.
ClassSpec describe_holdings_map_iterator() {
    return ClassSpec{
        .name = "HoldingsMapIterator",
        .module = nullptr,
        .basicsize = sizeof(Instance<HoldingsIterator>),
        .slots = {{Py_tp_dealloc, reinterpret_cast<void*>(dealloc_instance<HoldingsIterator>)},
                  {Py_tp_iter, reinterpret_cast<void*>(PyObject_SelfIter)},
                  {Py_tp_iternext, reinterpret_cast<void*>(iterator_next)}},
    };
}

}  // namespace

// holdings_map_class is the class every view method checks self against.
PyClass holdings_map_class{describe_holdings_map};
PyClass holdings_map_iterator_class{describe_holdings_map_iterator};

// Wraps a wallet without parsing any arguments; no instance check is made here.
PyResult<PyObject*> new_holdings_map(PyObject* wallet) {
    return new_instance(holdings_map_class, HoldingsView{Ref::borrow(wallet)});
}

}  // namespace orv::py::state
