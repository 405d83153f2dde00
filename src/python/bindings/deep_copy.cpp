/*
 * Replaces, inside a copied simulator, each Python object held by a protocol binding, a generator
 * binding or a request's Python payload with copy.deepcopy of that object, all sharing the
 * caller's memo. The interpreter lock is held for the whole pass, and copy.deepcopy is looked up
 * once and handed to the local helper. Protocols are visited in identifier order, then generators
 * and requests in their stored order. The first object that cannot be copied returns its Binding
 * error, and objects already replaced by then stay replaced.
 */
#include "python/bindings/deep_copy.hpp"

#include <algorithm>
#include <string>

#include "python/bindings/call.hpp"
#include "python/bindings/generator_binding.hpp"
#include "python/bindings/protocol_binding.hpp"
#include "python/bindings/tx_request.hpp"

namespace orv::py::bindings {

namespace {

// copy.deepcopy(object, memo), or the error naming what could not be copied.
Result<AnyPyClass, Error> deep_copy(PyObject* deepcopy, const AnyPyClass& object, PyObject* memo,
                                    const std::string& what) {
    // The argument list ends with nullptr. Passing the memo lets an object reached from two
    // bindings map to one copy.
    Ref copied = Ref::steal(PyObject_CallFunctionObjArgs(deepcopy, object.get(), memo, nullptr));
    // The pending exception's text is taken here, so the failure leaves Python as a Binding error
    // that names the object, not as a raw exception.
    if (!copied) return Unexpected(Error::binding({what + " cannot be deep-copied: " + PythonErrorText::take().text}));
    return AnyPyClass(std::move(copied));
}

}  // namespace

PyResult<void> deep_copy_python_objects(sim::Protocols& protocols, std::vector<lang::BoxedGenerator>& generators,
                                        std::vector<sim::TxRequest>& requests, PyObject* memo) {
    GilHold gil;
    Ref module = Ref::steal(PyImport_ImportModule("copy"));
    if (!module) return PythonErrorPending{};
    Ref deepcopy = Ref::steal(PyObject_GetAttrString(module.get(), "deepcopy"));
    if (!deepcopy) return PythonErrorPending{};

    // In id order, so that the same simulator always reports the same object first.
    std::vector<ProtocolBinding*> bound;
    // Protocols that are not ProtocolBinding fail the cast and are left untouched.
    for (auto& [id, protocol] : protocols)
        if (auto* b = dynamic_cast<ProtocolBinding*>(protocol.get())) bound.push_back(b);
    std::sort(bound.begin(), bound.end(), [](const ProtocolBinding* a, const ProtocolBinding* b) {
        return a->identifier() < b->identifier();
    });
    for (ProtocolBinding* b : bound) {
        auto copied = deep_copy(deepcopy.get(), b->inner(), memo, "Python protocol " + b->identifier().to_string());
        if (!copied) return copied.error();
        b->replace_inner(std::move(*copied));
    }
    for (auto& g : generators) {
        auto* b = dynamic_cast<TxGeneratorBinding*>(g.get());
        if (!b) continue;
        auto copied = deep_copy(deepcopy.get(), b->inner(), memo, "Python generator " + b->identifier().to_string());
        if (!copied) return copied.error();
        b->replace_inner(std::move(*copied));
    }
    for (auto& r : requests) {
        // A request with no payload, or with a payload that is not a PayloadPyObject, is skipped.
        auto* p = r.payload ? dynamic_cast<PayloadPyObject*>(r.payload.get()) : nullptr;
        if (!p) continue;
        auto copied = deep_copy(deepcopy.get(), p->object(), memo, "Python payload of a request from " + r.source.to_string());
        if (!copied) return copied.error();
        p->replace(std::move(*copied));
    }
    return {};
}

}  // namespace orv::py::bindings
