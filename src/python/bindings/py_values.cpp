#include "python/bindings/py_values.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <type_traits>
#include <vector>

#include "python/pyapi/errors.hpp"
#include "serde/value_reader.hpp"

namespace orv::py::bindings {

namespace {

// The text of the pending Python exception, cleared.
std::string pending_text() { return PythonErrorText::take().text; }

constexpr int kMaxDepth = 128;  // deeper values are refused rather than recursing further

// Makes the Python value of what a source holds, in the order it comes: a tree read through its
// reader (keys in byte order) or a held text read through the text reader (the same order). A
// list is made at its length, which the tree's reader tells and a text's sizes give (each array
// and object in the order they open): a list that grows as it is filled would leave its
// outgrown room behind.
class PyValueVisitor final : public serde::Visitor {
public:
    PyValueVisitor(Ref& out, int depth, const std::uint32_t** sizes) : out_(out), depth_(depth), sizes_(sizes) {}
    void expecting(std::string& out) const override { out += "any valid JSON value"; }

    // The value `r` stands on, at `depth`.
    static serde::Status read(serde::Reader& r, Ref& out, int depth, const std::uint32_t** sizes) {
        if (depth > kMaxDepth) return serde::custom("value nested too deeply");
        PyValueVisitor v(out, depth, sizes);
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
        const std::size_t n = sizes_ ? *(*sizes_)++ : s.size_hint().value_or(0);
        Ref list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(n)));
        if (!list) return failed();
        for (std::size_t i = 0;; ++i) {
            Ref item;
            const bool more = ORV_TRY(s.next([&](serde::Reader& r) { return read(r, item, depth_ + 1, sizes_); }));
            if (!more) break;
            if (i < n) {
                PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), item.release());
            } else if (PyList_Append(list.get(), item.get()) < 0) {
                return failed();
            }
        }
        out_ = std::move(list);
        return {};
    }
    serde::Status visit_map(serde::MapAccess& m) override {
        if (sizes_) ++*sizes_;
        Ref dict = Ref::steal(PyDict_New());
        if (!dict) return failed();
        for (;;) {
            Ref key;
            const bool more = ORV_TRY(m.next_key([&](serde::Reader& r) {
                PyValueVisitor k(key, depth_ + 1, nullptr);
                return r.read_str(k);
            }));
            if (!more) break;
            Ref item;
            ORV_TRY_VOID(m.next_value([&](serde::Reader& r) { return read(r, item, depth_ + 1, sizes_); }));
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
    const std::uint32_t** sizes_;  // a text's sizes, at the next container's
};

Result<Ref, std::string> result_of(serde::Status st, Ref out) {
    if (!st) return Unexpected(std::move(st).error().message);
    return out;
}

}  // namespace

Result<Ref, std::string> pythonize(const serde::Value& value) {
    Ref out;
    serde::ValueReader r(value);
    serde::Status st = PyValueVisitor::read(r, out, 0, nullptr);
    return result_of(std::move(st), std::move(out));
}

Result<Ref, std::string> pythonize(const serde::JsonText& value) {
    Ref out;
    std::vector<std::uint32_t> sizes;
    serde::detail::json_text_sizes(value.text(), sizes);
    const std::uint32_t* next_size = sizes.data();
    serde::Status st = serde::read_from_json_text(
        value, [&](serde::Reader& r) { return PyValueVisitor::read(r, out, 0, &next_size); });
    return result_of(std::move(st), std::move(out));
}

PyObject* compact_json_str(const serde::JsonText& value) {
    const std::string_view text = value.text();
    if (value.is_compact()) return new_str(text);
    // Written straight into the string when its characters are ASCII, which takes every float.
    if (std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; }))
        return new_str(value.compact_text());
    std::size_t length = 0;
    serde::detail::compact_json_spans(value, [&](std::string_view span) { length += span.size(); });
    PyObject* out = PyUnicode_New(static_cast<Py_ssize_t>(length), 127);
    if (!out) return nullptr;
    auto* at = reinterpret_cast<char*>(PyUnicode_1BYTE_DATA(out));
    serde::detail::compact_json_spans(value, [&](std::string_view span) {
        std::memcpy(at, span.data(), span.size());
        at += span.size();
    });
    return out;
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
