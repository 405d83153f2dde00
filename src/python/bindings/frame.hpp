// What every binding of a Python object shares: the method-name lists that define each
// capability, the capability check run when an object is bound, and the one call of `id()`.
//
// Duck typing: any object whose attributes of the listed names are callable is accepted; the
// lookup is Python's own (instance and class attributes, inherited methods, properties and
// computed attributes all count). Each entry's interned name serves both the check and every
// later call of that method.
#pragma once

#include <array>
#include <span>
#include <string>

#include "python/bindings/call.hpp"
#include "python/pyapi/errors.hpp"

namespace orv::py::bindings {

// Required of a protocol object.
struct ProtocolMethods {
    InternedName build_tx_payload{"build_tx_payload"};
    InternedName execute_tx{"execute_tx"};
    InternedName id{"id"};
    std::array<InternedName*, 3> list() { return {&build_tx_payload, &execute_tx, &id}; }
};
// Optional: all three make an observable (the simulator's register_parameters calls `register`).
struct ObservableMethods {
    InternedName register_{"register"};
    InternedName describe{"describe"};
    InternedName observe{"observe"};
    std::array<InternedName*, 3> list() { return {&register_, &describe, &observe}; }
};
// Optional, generators only: both make an observable consumer (required_observables calls
// `consume`).
struct ConsumerMethods {
    InternedName initialize{"initialize"};
    InternedName consume{"consume"};
    std::array<InternedName*, 2> list() { return {&initialize, &consume}; }
};
// Required of a transaction-generator object.
struct GeneratorMethods {
    InternedName next{"next"};
    InternedName id{"id"};
    std::array<InternedName*, 2> list() { return {&next, &id}; }
};
// Required of a protocol-factory object.
struct FactoryMethods {
    InternedName id{"id"};
    InternedName simulation_schema{"simulation_schema"};
    InternedName backtest_schema{"backtest_schema"};
    InternedName common_schema{"common_schema"};
    InternedName build{"build"};
    std::array<InternedName*, 5> list() { return {&id, &simulation_schema, &backtest_schema, &common_schema, &build}; }
};

// The process-wide lists (their names are made on first use and kept).
ProtocolMethods& protocol_methods();
ObservableMethods& observable_methods();
ConsumerMethods& consumer_methods();
GeneratorMethods& generator_methods();
FactoryMethods& factory_methods();

// Every entry, in list order, must be an attribute of `o` and callable. The first failure:
// the Binding error carrying the lookup's exception (AttributeError for a missing method), or
// AttrNotCallable naming the entry.
PyResult<void> check_callable_attrs(PyObject* o, std::span<InternedName* const> list);

// str(o.id()) as text: a raising id() is the StackBinding error, a raising str() or a text that
// cannot be encoded the Binding error.
Result<std::string, Error> call_id_as_text(PyObject* o, InternedName& id);

}  // namespace orv::py::bindings
