/*
 * Turns the arguments and values of Python calls into native values, and leaves a Python exception
 * pending whenever it returns PythonErrorPending. parse_fast_args sorts a vectorcall's positional
 * array and keyword-name tuple into one slot per parameter, with TypeError texts shaped like
 * Python's own argument binding. The converters then take one slot value at a time. The integer
 * converters first go through PyNumber_Index, so an int subclass or any object with __index__ is
 * accepted, while a float is refused with TypeError.
 */
#include "python/pyapi/args.hpp"

#include <cstring>
#include <limits>

namespace orv::py {

namespace {

PythonErrorPending type_error(const std::string& message) {
    PyErr_SetString(PyExc_TypeError, message.c_str());
    return {};
}

// 'a'; 'a' and 'b'; 'a', 'b', and 'c'
std::string parameter_list(const std::vector<const char*>& names) {
    std::string out;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i != 0) {
            // The comma is added only when there are more than two names, and it goes before the
            // space or " and ", which gives the serial comma of three or more.
            if (names.size() > 2) out += ',';
            out += i == names.size() - 1 ? " and " : " ";
        }
        out += '\'';
        out += names[i];
        out += '\'';
    }
    return out;
}

// PyLong_AsLongLong returns -1 both for a real -1 and on failure, so only PyErr_Occurred tells the
// two apart. An int beyond long long raises OverflowError here.
PyResult<long long> to_long_long(PyObject* o) {
    Ref index = Ref::steal(PyNumber_Index(o));
    if (!index) return PythonErrorPending{};
    long long v = PyLong_AsLongLong(index.get());
    if (v == -1 && PyErr_Occurred()) return PythonErrorPending{};
    return v;
}

// Used by the narrower converters after the value has already fit into long long.
PythonErrorPending out_of_range() {
    PyErr_SetString(PyExc_OverflowError, "out of range integral type conversion attempted");
    return {};
}

}  // namespace

PyResult<void> parse_fast_args(const FunctionSignature& sig, PyObject* const* args,
                               Py_ssize_t nargs, PyObject* kwnames, std::span<PyObject*> out) {
    const std::size_t count = sig.params.size();
    const char* const* names = sig.params.begin();
    const std::string fname = std::string(sig.function) + "()";
    // A null slot means that no positional or keyword argument gave that parameter. The duplicate
    // check and the missing check below both rely on this clearing.
    for (auto& slot : out) slot = nullptr;

    // Example: with params {a, b}, required 1 and nargs 3, this gives "f() takes from 1 to 2
    // positional arguments but 3 were given".
    if (static_cast<std::size_t>(nargs) > count) {
        const char* was = nargs == 1 ? "was" : "were";
        std::string message =
            sig.required != count
                ? fname + " takes from " + std::to_string(sig.required) + " to " +
                      std::to_string(count) + " positional arguments but " +
                      std::to_string(nargs) + " " + was + " given"
                : fname + " takes " + std::to_string(count) + " positional arguments but " +
                      std::to_string(nargs) + " " + was + " given";
        return type_error(message);
    }
    for (Py_ssize_t i = 0; i < nargs; ++i) out[static_cast<std::size_t>(i)] = args[i];

    if (kwnames) {
        Py_ssize_t nkw = PyTuple_GET_SIZE(kwnames);
        for (Py_ssize_t k = 0; k < nkw; ++k) {
            PyObject* key = PyTuple_GET_ITEM(kwnames, k);
            const char* key_text = PyUnicode_AsUTF8(key);
            if (!key_text) return PythonErrorPending{};
            std::size_t index = count;
            // There is no break, so a key is compared against every parameter name.
            for (std::size_t i = 0; i < count; ++i)
                if (std::strcmp(names[i], key_text) == 0) index = i;
            if (index == count)
                return type_error(fname + " got an unexpected keyword argument '" + key_text + "'");
            if (out[index])
                return type_error(fname + " got multiple values for argument '" + key_text + "'");
            // In the vectorcall layout the keyword values follow the positional ones, so the value
            // of keyword k sits at args[nargs + k].
            out[index] = args[nargs + k];
        }
    }

    std::vector<const char*> missing;
    // Only the first `required` slots are checked; a later slot left null means that the optional
    // parameter was not given.
    for (std::size_t i = 0; i < sig.required; ++i)
        if (!out[i]) missing.push_back(names[i]);
    if (!missing.empty()) {
        return type_error(fname + " missing " + std::to_string(missing.size()) +
                          " required positional argument" + (missing.size() > 1 ? "s" : "") +
                          ": " + parameter_list(missing));
    }
    return {};
}

std::string type_mismatch_text(PyObject* o, const char* target) {
    // Built by appending: g++ 12 warns falsely (-Wrestrict) on "'" + std::string.
    std::string message = "'";
    message += type_name(Py_TYPE(o));
    message += "' object cannot be converted to '";
    message += target;
    message += "'";
    return message;
}

PythonErrorPending type_mismatch_error(PyObject* o, const char* target) { return type_error(type_mismatch_text(o, target)); }

PyResult<std::string> to_text(PyObject* o) {
    if (!PyUnicode_Check(o)) return type_mismatch_error(o, "str");
    Py_ssize_t size = 0;
    const char* text = PyUnicode_AsUTF8AndSize(o, &size);
    if (!text) return PythonErrorPending{};
    return std::string(text, static_cast<std::size_t>(size));
}

PyResult<std::uint8_t> to_u8(PyObject* o) {
    long long v = ORV_TRY(to_long_long(o));
    // Example: 256 and -1 both pass to_long_long but raise OverflowError here.
    if (v < 0 || v > 255) return out_of_range();
    return static_cast<std::uint8_t>(v);
}

PyResult<std::int32_t> to_i32(PyObject* o) {
    long long v = ORV_TRY(to_long_long(o));
    if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max())
        return out_of_range();
    return static_cast<std::int32_t>(v);
}

// Range errors were already raised by to_long_long, so the cast never narrows.
PyResult<std::int64_t> to_i64(PyObject* o) {
    long long v = ORV_TRY(to_long_long(o));
    return static_cast<std::int64_t>(v);
}

PyResult<std::uint64_t> to_u64(PyObject* o) {
    Ref index = Ref::steal(PyNumber_Index(o));
    if (!index) return PythonErrorPending{};
    // A negative int raises OverflowError here. All ones is also a valid result, so PyErr_Occurred
    // decides whether this is a failure.
    unsigned long long v = PyLong_AsUnsignedLongLong(index.get());
    if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) return PythonErrorPending{};
    return static_cast<std::uint64_t>(v);
}

PyResult<double> to_f64(PyObject* o) {
    double v = PyFloat_AsDouble(o);
    if (v == -1.0 && PyErr_Occurred()) return PythonErrorPending{};
    return v;
}

PyResult<Decimal> to_decimal(PyObject* o) {
    // Fast path that takes an int exactly. For 10**30 the overflow flag is set, no exception is
    // raised, and the value falls through to its str() text "1000…0" and the parser.
    if (PyLong_Check(o)) {
        int overflow = 0;
        long long v = PyLong_AsLongLongAndOverflow(o, &overflow);
        if (v == -1 && PyErr_Occurred()) return PythonErrorPending{};
        if (overflow == 0) return Decimal::from_i64(static_cast<std::int64_t>(v));
    }
    // Every other object goes through str(), so a float 0.1 is parsed from the text "0.1".
    std::string text;
    {
        Ref s = Ref::steal(PyObject_Str(o));
        if (!s) return PythonErrorPending{};
        text = ORV_TRY(to_text(s.get()));
    }
    auto parsed = decimal_from_str(text);
    if (!parsed) {
        PyErr_SetString(PyExc_ValueError, parsed.error().to_string().c_str());
        return PythonErrorPending{};
    }
    return *parsed;
}

Result<TokenSymbol, BindingWalletError> py_str_to_token_symbol(std::string_view text) {
    auto symbol = TokenSymbol::create(text);
    if (!symbol) return Unexpected(BindingWalletError::token_symbol_conversion(std::string(text)));
    return std::move(symbol).value();
}

Result<SimpleIdentifier, BindingWalletError> py_str_to_identifier(std::string_view text) {
    auto ident = SimpleIdentifier::create(text);
    if (!ident) return Unexpected(BindingWalletError::identifier_conversion(std::string(text)));
    return std::move(ident).value();
}

PyResult<std::string> to_big_unsigned(PyObject* o) {
    Ref index = Ref::steal(PyNumber_Index(o));
    if (!index) return PythonErrorPending{};
    Ref zero = Ref::steal(PyLong_FromLong(0));
    if (!zero) return PythonErrorPending{};
    // The sign is found by comparing with 0 instead of converting, so an int of any size works.
    // For example 2**70 gives "1180591620717411303424".
    int negative = PyObject_RichCompareBool(index.get(), zero.get(), Py_LT);
    if (negative < 0) return PythonErrorPending{};
    if (negative) {
        PyErr_SetString(PyExc_OverflowError, "can't convert negative int to unsigned");
        return PythonErrorPending{};
    }
    Ref text = Ref::steal(PyObject_Str(index.get()));
    if (!text) return PythonErrorPending{};
    return to_text(text.get());
}

}  // namespace orv::py
