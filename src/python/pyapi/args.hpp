// Arguments of Python-visible functions and methods.
//
// FastArgs parses a METH_FASTCALL | METH_KEYWORDS call against the parameter list (positional
// or keyword parameters, the first `required` of them required); the conversions turn one
// Python value into a native value. Every failure leaves a Python exception pending.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <vector>

#include "base/decimal.hpp"
#include "base/identifier.hpp"
#include "python/pyapi/class.hpp"
#include "python/pyapi/errors.hpp"
#include "python/pyapi/object.hpp"

namespace orv::py {

struct FunctionSignature {
    // Named in messages as "<function>()": "from_json" or "SimulatorBuilder.from_json".
    const char* function;
    std::initializer_list<const char*> params;
    std::size_t required;
};

// Fills `out` (one borrowed object or null per parameter, in order). TypeErrors:
//   "<f>() takes 2 positional arguments but 3 were given"
//   "<f>() takes from 1 to 2 positional arguments but 3 were given"
//   "<f>() got an unexpected keyword argument 'x'"
//   "<f>() got multiple values for argument 'x'"
//   "<f>() missing 2 required positional arguments: 'a' and 'b'"
PyResult<void> parse_fast_args(const FunctionSignature& sig, PyObject* const* args,
                               Py_ssize_t nargs, PyObject* kwnames, std::span<PyObject*> out);

// Conversions; a TypeError of a named argument reads "argument '<name>': <message>".
PyResult<std::string> to_text(PyObject* o);                 // str or a subclass
PyResult<std::uint8_t> to_u8(PyObject* o);                  // int 0..255
PyResult<std::int32_t> to_i32(PyObject* o);
PyResult<std::int64_t> to_i64(PyObject* o);
PyResult<std::uint64_t> to_u64(PyObject* o);
PyResult<double> to_f64(PyObject* o);                       // float, int, __float__
// A non-negative int of any size (or an object with __index__), as its decimal digits.
PyResult<std::string> to_big_unsigned(PyObject* o);

// A decimal value: an int that fits a signed 64-bit integer, taken exactly, or else any object
// whose str() text parses as a plain or scientific decimal; ValueError with the parser's
// message otherwise.
PyResult<Decimal> to_decimal(PyObject* o);

// Token symbol and identifier texts given by Python code. A refused text comes back as the
// wallet error of its kind holding the text unchanged; the validation report is dropped.
Result<TokenSymbol, BindingWalletError> py_str_to_token_symbol(std::string_view text);
Result<SimpleIdentifier, BindingWalletError> py_str_to_identifier(std::string_view text);

template <class Convert>
auto convert_arg(PyObject* o, const char* name, Convert convert) -> decltype(convert(o)) {
    auto r = convert(o);
    if (!r) name_argument_error(name);
    return r;
}

// The value of a required keyword of a constructor's keyword dictionary, converted. A missing
// keyword raises TypeError "Missing required argument: <keyword>"; a failing lookup or
// conversion keeps its own error (the argument name is not added). `kwargs` may be null: a
// constructor called without keywords gets none, and then every keyword is missing.
template <class Convert>
auto required_kwarg(PyObject* kwargs, const char* keyword, Convert convert) -> decltype(convert(kwargs)) {
    Ref key = Ref::steal(PyUnicode_FromString(keyword));
    if (!key) return PythonErrorPending{};
    PyObject* value = kwargs ? PyDict_GetItemWithError(kwargs, key.get()) : nullptr;
    if (!value) {
        if (PyErr_Occurred()) return PythonErrorPending{};
        std::string message = std::string("Missing required argument: ") + keyword;
        PyErr_SetString(PyExc_TypeError, message.c_str());
        return PythonErrorPending{};
    }
    return convert(value);
}

}  // namespace orv::py
