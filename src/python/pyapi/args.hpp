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
#include <utility>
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
// Any object, kept as given (a new reference).
inline PyResult<Ref> to_object(PyObject* o) { return Ref::borrow(o); }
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

// TypeError "'<type of o>' object cannot be converted to '<target>'", and that text alone.
PythonErrorPending type_mismatch_error(PyObject* o, const char* target);
std::string type_mismatch_text(PyObject* o, const char* target);

// A dict (or a subclass) with str keys, each value converted, in the dict's order. A value that
// is not a dict, or a key that is not a str, is a TypeError; a value's conversion error is kept.
template <class Convert>
auto to_str_map(PyObject* o, Convert convert)
    -> PyResult<std::vector<std::pair<std::string, typename decltype(convert(o))::value_type>>> {
    using Value = typename decltype(convert(o))::value_type;
    if (!PyDict_Check(o)) {
        return type_mismatch_error(o, "dict");
    }
    std::vector<std::pair<std::string, Value>> out;
    out.reserve(static_cast<std::size_t>(PyDict_Size(o)));
    Py_ssize_t pos = 0;
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    while (PyDict_Next(o, &pos, &key, &value)) {
        // The conversions may run Python code that changes the dict: hold both for the step.
        Ref key_ref = Ref::borrow(key);
        Ref value_ref = Ref::borrow(value);
        std::string text = ORV_TRY(to_text(key_ref.get()));
        Value converted = ORV_TRY(convert(value_ref.get()));
        out.emplace_back(std::move(text), std::move(converted));
    }
    return out;
}

// The refusal of a str where a sequence is expected, the one text every list argument gives.
inline constexpr const char* kStrNotAList = "Can't extract `str` to `Vec`";

// A sequence other than a str (a str is refused, never split into its characters), each
// element converted, in order. A value that is not a sequence is a TypeError.
template <class Convert>
auto to_list(PyObject* o, Convert convert)
    -> PyResult<std::vector<typename decltype(convert(o))::value_type>> {
    using Value = typename decltype(convert(o))::value_type;
    if (PyUnicode_Check(o)) {
        PyErr_SetString(PyExc_TypeError, kStrNotAList);
        return PythonErrorPending{};
    }
    if (!PySequence_Check(o)) {
        return type_mismatch_error(o, "Sequence");
    }
    std::vector<Value> out;
    Py_ssize_t size = PySequence_Size(o);
    if (size < 0)
        PyErr_Clear();  // only a capacity hint
    else
        out.reserve(static_cast<std::size_t>(size));
    Ref iter = Ref::steal(PyObject_GetIter(o));
    if (!iter) return PythonErrorPending{};
    while (Ref item = Ref::steal(PyIter_Next(iter.get()))) out.push_back(ORV_TRY(convert(item.get())));
    if (PyErr_Occurred()) return PythonErrorPending{};
    return out;
}

template <class Convert>
auto convert_arg(PyObject* o, const char* name, Convert convert) -> decltype(convert(o)) {
    auto r = convert(o);
    if (!r) name_argument_error(name);
    return r;
}

// A constructor's keyword dictionary as its argument rule reads it: null when there is none.
// An absent dictionary, None and an empty dictionary all count as none: `**{}`, and a subclass
// whose `__new__(cls, *a, **k)` forwards to its base, pass an empty one with positional arguments.
inline PyObject* given_keywords(PyObject* kwargs) {
    if (!kwargs || kwargs == Py_None) return nullptr;
    if (PyDict_Check(kwargs) && PyDict_GET_SIZE(kwargs) == 0) return nullptr;
    return kwargs;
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
