/*
 * Implements the helpers the state classes share: loan and core errors mapped to binding errors,
 * debug strings for trace output, and conversions between Python objects and native values. Every
 * conversion that returns null or PythonErrorPending leaves a Python exception set, so callers
 * pass it on without setting another. Integers wider than 64 bits go through Python arithmetic or
 * hexadecimal text, because the C API's integer conversions stop at 64 bits. The datetime helpers
 * import the datetime C API into this translation unit on their first call.
 */
#include "python/state/support.hpp"

#include <datetime.h>

#include <cstdio>
#include <vector>

#include "sim/errors/debug.hpp"

namespace orv::py::state {

Error loan_error(const sim::GuardError& e) {
    // Only AlreadyAccessed becomes MutexLockFailedError; every other guard error kind is reported
    // as a dropped guard.
    if (e.kind() == sim::GuardError::Kind::AlreadyAccessed) return Error::mutex_lock_failed();
    return Error::guard_dropped();
}

Error core_error(const sim::SimulatorError& e) { return Error::simulator(e.to_string()); }

std::string ok_debug(std::string value) { return "Ok(" + value + ")"; }

std::string err_debug(const CallError& error) {
    // A CallError without a native error stands for an exception raised in Python, which is not
    // formatted here because that would run Python code.
    if (!error.error()) return "Err(PyErr)";
    return "Err(" + error.error()->debug() + ")";
}

std::string py_object_debug(PyObject* o) {
    char buffer[32];
    // 32 bytes fit "Py(" plus any pointer printed by %p plus ")" on common platforms.
    std::snprintf(buffer, sizeof buffer, "Py(%p)", static_cast<void*>(o));
    return buffer;
}

PyResult<void> parse_new_args(const FunctionSignature& sig, PyObject* args, PyObject* kwargs,
                              std::span<PyObject*> out) {
    // Rebuilds the vectorcall layout: positional values first, then the keyword values, with a
    // tuple of keyword names in the same order.
    const Py_ssize_t nargs = args ? PyTuple_GET_SIZE(args) : 0;
    std::vector<PyObject*> stack;
    for (Py_ssize_t i = 0; i < nargs; ++i) stack.push_back(PyTuple_GET_ITEM(args, i));
    Ref kwnames;
    if (kwargs && PyDict_GET_SIZE(kwargs) > 0) {
        // The names tuple owns its keys, hence the incref before PyTuple_SET_ITEM steals one. The
        // values stay borrowed and are kept alive by args and kwargs for the call.
        kwnames = Ref::steal(PyTuple_New(PyDict_GET_SIZE(kwargs)));
        if (!kwnames) return PythonErrorPending{};
        Py_ssize_t pos = 0, k = 0;
        PyObject* key = nullptr;
        PyObject* value = nullptr;
        while (PyDict_Next(kwargs, &pos, &key, &value)) {
            Py_INCREF(key);
            PyTuple_SET_ITEM(kwnames.get(), k++, key);
            stack.push_back(value);
        }
    }
    return parse_fast_args(sig, stack.data(), nargs, kwnames.get(), out);
}

PyObject* py_u128(unsigned __int128 v) {
    const auto lo = static_cast<unsigned long long>(v);
    const auto hi = static_cast<unsigned long long>(v >> 64);
    // Values below 2^64 need one call. Wider ones are assembled as (hi << 64) | lo with Python
    // arithmetic, each intermediate freed by its Ref on every return path.
    if (hi == 0) return PyLong_FromUnsignedLongLong(lo);
    Ref high = Ref::steal(PyLong_FromUnsignedLongLong(hi));
    Ref shift = Ref::steal(PyLong_FromLong(64));
    if (!high || !shift) return nullptr;
    Ref shifted = Ref::steal(PyNumber_Lshift(high.get(), shift.get()));
    Ref low = Ref::steal(PyLong_FromUnsignedLongLong(lo));
    if (!shifted || !low) return nullptr;
    return PyNumber_Or(shifted.get(), low.get());
}

PyResult<unsigned __int128> to_u128(PyObject* o) {
    Ref index = Ref::steal(PyNumber_Index(o));
    if (!index) return PythonErrorPending{};
    Ref zero = Ref::steal(PyLong_FromLong(0));
    if (!zero) return PythonErrorPending{};
    // The sign is checked first because PyLong_AsUnsignedLongLongMask would wrap a negative value
    // instead of refusing it.
    const int negative = PyObject_RichCompareBool(index.get(), zero.get(), Py_LT);
    if (negative < 0) return PythonErrorPending{};
    if (negative) {
        PyErr_SetString(PyExc_OverflowError, "can't convert negative int to unsigned");
        return PythonErrorPending{};
    }
    Ref shift = Ref::steal(PyLong_FromLong(64));
    if (!shift) return PythonErrorPending{};
    // For example, 2^64 + 5 gives high 1 and masked low 5. Any value of 2^128 or more leaves a
    // high part above 64 bits, and the error below replaces the C API's own message.
    Ref high = Ref::steal(PyNumber_Rshift(index.get(), shift.get()));
    if (!high) return PythonErrorPending{};
    const unsigned long long hi = PyLong_AsUnsignedLongLong(high.get());
    if (hi == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
        PyErr_Clear();
        PyErr_SetString(PyExc_OverflowError, "int too big to convert");
        return PythonErrorPending{};
    }
    const unsigned long long lo = PyLong_AsUnsignedLongLongMask(index.get());
    if (lo == static_cast<unsigned long long>(-1) && PyErr_Occurred()) return PythonErrorPending{};
    return (static_cast<unsigned __int128>(hi) << 64) | lo;
}

PyObject* py_big_uint(const sim::BigUint& v) {
    const auto& digits = v.digits();
    // Digits are base 2^32, least significant first. Up to two of them fit in 64 bits, and no
    // digits at all gives 0.
    if (digits.size() <= 2) {
        unsigned long long x = 0;
        for (std::size_t i = digits.size(); i-- > 0;) x = (x << 32) | digits[i];
        return PyLong_FromUnsignedLongLong(x);
    }
    // Wider values through their hexadecimal text: linear in the number of digits.
    std::string hex;
    hex.reserve(digits.size() * 8);
    char buffer[9];
    for (std::size_t i = digits.size(); i-- > 0;) {
        // Only the most significant digit is unpadded. For example, digits {1, 0, 2} give "2"
        // "00000000" "00000001", so inner zero digits keep their eight places.
        std::snprintf(buffer, sizeof buffer, i + 1 == digits.size() ? "%x" : "%08x", digits[i]);
        hex += buffer;
    }
    return PyLong_FromString(hex.c_str(), nullptr, 16);
}

PyResult<sim::BigUint> to_big_uint(PyObject* o) {
    const std::string text = ORV_TRY(to_big_unsigned(o));
    // Decimal text to base-2^32 digits, nine decimal digits at a time.
    std::vector<std::uint32_t> digits;
    // The first chunk takes the leftover length so every later chunk has exactly nine digits. For
    // example, "1000000000" is read as "1" and then "000000000".
    std::size_t pos = text.size() % 9 == 0 ? 9 : text.size() % 9;
    for (std::size_t start = 0; start < text.size(); start = pos, pos += 9) {
        std::uint64_t carry = std::stoul(text.substr(start, pos - start));
        // Each chunk does digits = digits * 10^9 + chunk with carries. The factor is 0 for the
        // first chunk, where the digit vector is still empty. For "1000000000", {1} times 10^9
        // plus 0 gives {1000000000}, which still fits one 32-bit digit.
        const std::uint64_t factor = start == 0 ? 0 : 1000000000ULL;
        for (auto& d : digits) {
            const std::uint64_t x = static_cast<std::uint64_t>(d) * factor + carry;
            d = static_cast<std::uint32_t>(x);
            carry = x >> 32;
        }
        if (carry != 0) digits.push_back(static_cast<std::uint32_t>(carry));
    }
    return sim::BigUint::from_digits(std::move(digits));
}

PyResult<std::optional<std::string>> to_optional_text(PyObject* o) {
    // A missing argument (null) and None both mean absent.
    if (o == nullptr || o == Py_None) return std::optional<std::string>();
    return std::optional<std::string>(ORV_TRY(to_text(o)));
}

PyObject* py_optional_u64(std::optional<std::uint64_t> v) {
    if (!v) Py_RETURN_NONE;
    return PyLong_FromUnsignedLongLong(*v);
}

PyObject* py_text_list(const std::vector<std::string>& texts) {
    Ref list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(texts.size())));
    if (!list) return nullptr;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        PyObject* s = new_str(texts[i]);
        // On failure the Ref frees the list, along with the items already stored in it; slots not
        // yet filled are still null.
        if (!s) return nullptr;
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), s);
    }
    return list.release();
}

namespace {

// The datetime C API is bound per translation unit.
bool datetime_api() {
    // PyDateTime_IMPORT fills this unit's PyDateTimeAPI pointer. If the import fails, the pointer
    // stays null and its exception is pending.
    if (!PyDateTimeAPI) PyDateTime_IMPORT;
    return PyDateTimeAPI != nullptr;
}

}  // namespace

PyResult<UtcTime> to_utc_datetime(PyObject* o) {
    if (!datetime_api()) return PythonErrorPending{};
    if (!PyDateTime_Check(o)) return type_mismatch_error(o, "PyDateTime");
    PyObject* tz = PyDateTime_DATE_GET_TZINFO(o);
    if (tz == Py_None) {
        PyErr_SetString(PyExc_TypeError, "expected a datetime with non-None tzinfo");
        return PythonErrorPending{};
    }
    // Compared by equality rather than identity, so any tzinfo equal to timezone.utc is accepted.
    const int utc = PyObject_RichCompareBool(tz, PyDateTime_TimeZone_UTC, Py_EQ);
    if (utc < 0) return PythonErrorPending{};
    if (!utc) {
        PyErr_SetString(PyExc_ValueError, "expected datetime.timezone.utc");
        return PythonErrorPending{};
    }
    return UtcTime::from_civil(PyDateTime_GET_YEAR(o), static_cast<unsigned>(PyDateTime_GET_MONTH(o)),
                               static_cast<unsigned>(PyDateTime_GET_DAY(o)),
                               static_cast<unsigned>(PyDateTime_DATE_GET_HOUR(o)),
                               static_cast<unsigned>(PyDateTime_DATE_GET_MINUTE(o)),
                               static_cast<unsigned>(PyDateTime_DATE_GET_SECOND(o)),
                               static_cast<std::uint32_t>(PyDateTime_DATE_GET_MICROSECOND(o)) * 1000);
}

PyResult<PyObject*> py_datetime(UtcTime t) {
    if (!datetime_api()) return PythonErrorPending{};
    // Floor division, so the seconds part is never negative. For example, secs = -1 gives days =
    // -1 and seconds = 86399.
    const std::int64_t days = t.secs >= 0 ? t.secs / 86400 : -((-t.secs + 86399) / 86400);
    const std::int64_t seconds = t.secs - days * 86400;
    // The day count is checked before the narrowing casts to int below.
    if (days < -1000000 || days > 3000000) {
        PyErr_SetString(PyExc_OverflowError, "date value out of range");
        return PythonErrorPending{};
    }
    Ref epoch = Ref::steal(PyDateTimeAPI->DateTime_FromDateAndTime(1970, 1, 1, 0, 0, 0, 0, PyDateTime_TimeZone_UTC,
                                                                     PyDateTimeAPI->DateTimeType));
    // nanos / 1000 truncates, so sub-microsecond precision is dropped.
    Ref delta = Ref::steal(PyDelta_FromDSU(static_cast<int>(days), static_cast<int>(seconds),
                                           static_cast<int>(t.nanos / 1000)));
    if (!epoch || !delta) return PythonErrorPending{};
    return checked(PyNumber_Add(epoch.get(), delta.get()));
}

}  // namespace orv::py::state
