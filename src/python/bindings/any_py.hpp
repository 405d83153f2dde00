// AnyPyClass: the one strong reference to a Python object that a binding holds (a protocol, a
// generator, a factory, a request payload), and its stored form in snapshots.
//
// Copies share the object (a new reference, taken under the interpreter lock). Dropping needs
// the lock too; a copy dropped by a thread that does not hold it parks the reference, and the
// next GilHold releases it.
//
// Stored form: the bytes of dill.dumps(object), written as a sequence of byte values (a JSON
// array of integers 0..255); read back with dill.loads. Loading runs dill/pickle on the stored
// bytes, which can execute arbitrary code: snapshots must come from a trusted source.
#pragma once

#include <string>

#include "python/pyapi/object.hpp"
#include "serde/reader.hpp"
#include "serde/writer.hpp"

namespace orv::py::bindings {

class AnyPyClass {
public:
    AnyPyClass() = default;
    // Takes over a new reference.
    explicit AnyPyClass(Ref object) : object_(object.release()) {}
    AnyPyClass(const AnyPyClass& other);
    AnyPyClass(AnyPyClass&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    AnyPyClass& operator=(AnyPyClass other) noexcept {
        std::swap(object_, other.object_);
        return *this;
    }
    ~AnyPyClass();

    PyObject* get() const { return object_; }
    Ref ref() const { return Ref::borrow(object_); }

    // AnyPyClass { object: Py(0x...) } — the address only, never the object's repr.
    std::string debug() const;

private:
    PyObject* object_ = nullptr;
};

// Releases the references parked by threads that did not hold the lock (needs the lock).
void release_parked_references();

// Stored form through the serialization framework. Python failures become the writer's or the
// reader's custom error: the Python exception's text, or the StackBinding text (with the
// traceback) when dumps or loads raised.
serde::Status write_dill(serde::Writer& w, const AnyPyClass& object);
serde::Res<AnyPyClass> read_dill(serde::Reader& r);

}  // namespace orv::py::bindings
