#include "python/bindings/py_values.hpp"

#include <atomic>
#include <cmath>
#include <type_traits>

#include "python/pyapi/errors.hpp"
#include "serde/value_reader.hpp"

namespace orv::py::bindings {

namespace {

// The text of the pending Python exception, cleared.
std::string pending_text() { return PythonErrorText::take().text; }

constexpr int kMaxDepth = 128;  // deeper values are refused rather than recursing further

// Makes the Python value of what a source holds, in the order it comes: a tree read through its
// reader (keys in byte order) or a canonical text read through the text reader (the same order).
class PyValueVisitor final : public serde::Visitor {
public:
    PyValueVisitor(Ref& out, int depth) : out_(out), depth_(depth) {}
    void expecting(std::string& out) const override { out += "any valid JSON value"; }

    // The value `r` stands on, at `depth`.
    static serde::Status read(serde::Reader& r, Ref& out, int depth) {
        if (depth > kMaxDepth) return serde::custom("value nested too deeply");
        PyValueVisitor v(out, depth);
        return r.read_any(v);
    }

    serde::Status visit_bool(serde::Flavor, bool v) override { return borrow(v ? Py_True : Py_False); }
    serde::Status visit_i64(serde::Flavor, std::int64_t v) override { return made(PyLong_FromLongLong(v)); }
    serde::Status visit_u64(serde::Flavor, std::uint64_t v) override { return made(PyLong_FromUnsignedLongLong(v)); }
    serde::Status visit_f64(serde::Flavor, double v) override { return made(PyFloat_FromDouble(v)); }
    serde::Status visit_str(serde::Flavor, std::string_view v) override { return made(new_str(v)); }
    serde::Status visit_unit(serde::Flavor) override { return borrow(Py_None); }
    serde::Status visit_none(serde::Flavor) override { return borrow(Py_None); }
    serde::Status visit_seq(serde::SeqAccess& s) override {
        Ref list = Ref::steal(PyList_New(0));
        if (!list) return failed();
        for (;;) {
            Ref item;
            const bool more = ORV_TRY(s.next([&](serde::Reader& r) { return read(r, item, depth_ + 1); }));
            if (!more) break;
            if (PyList_Append(list.get(), item.get()) < 0) return failed();
        }
        out_ = std::move(list);
        return {};
    }
    serde::Status visit_map(serde::MapAccess& m) override {
        Ref dict = Ref::steal(PyDict_New());
        if (!dict) return failed();
        for (;;) {
            Ref key;
            const bool more = ORV_TRY(m.next_key([&](serde::Reader& r) {
                PyValueVisitor k(key, depth_ + 1);
                return r.read_str(k);
            }));
            if (!more) break;
            Ref item;
            ORV_TRY_VOID(m.next_value([&](serde::Reader& r) { return read(r, item, depth_ + 1); }));
            if (PyDict_SetItem(dict.get(), key.get(), item.get()) < 0) return failed();
        }
        out_ = std::move(dict);
        return {};
    }

private:
    // A Python object that could not be made: the text of the pending exception.
    static serde::Status failed() { return serde::custom(pending_text()); }
    serde::Status made(PyObject* o) {
        if (!o) return failed();
        out_ = Ref::steal(o);
        return {};
    }
    serde::Status borrow(PyObject* o) {
        out_ = Ref::borrow(o);
        return {};
    }

    Ref& out_;
    int depth_;
};

Result<Ref, std::string> result_of(serde::Status st, Ref out) {
    if (!st) return Unexpected(std::move(st).error().message);
    return out;
}

}  // namespace

Result<Ref, std::string> pythonize(const serde::Value& value) {
    Ref out;
    serde::ValueReader r(value);
    serde::Status st = PyValueVisitor::read(r, out, 0);
    return result_of(std::move(st), std::move(out));
}

Result<Ref, std::string> pythonize(const serde::JsonText& value) {
    Ref out;
    serde::Status st = serde::read_from_json_text(value, [&](serde::Reader& r) { return PyValueVisitor::read(r, out, 0); });
    return result_of(std::move(st), std::move(out));
}

namespace {

std::atomic<PyObject*> g_decimal_class{nullptr};

}  // namespace

PyObject* py_decimal(const Decimal& value) {
    PyObject* cls = g_decimal_class.load(std::memory_order_acquire);
    if (!cls) {
        Ref module = Ref::steal(PyImport_ImportModule("decimal"));
        if (!module) return nullptr;
        PyObject* made = PyObject_GetAttrString(module.get(), "Decimal");
        if (!made) return nullptr;
        PyObject* expected = nullptr;
        if (g_decimal_class.compare_exchange_strong(expected, made)) {
            cls = made;  // kept for the life of the process
        } else {
            Py_DECREF(made);
            cls = expected;
        }
    }
    Ref text = Ref::steal(new_str(value.to_string()));
    if (!text) return nullptr;
    return PyObject_CallOneArg(cls, text.get());
}

}  // namespace orv::py::bindings
