// Protocol factories written in Python, and the Python class ProtocolFactoryAdapter through
// which any factory (Python or built-in) is handed to SimulatorBuilder.add_factory.
//
// Python factory: id() -> str (an identifier); simulation_schema(), backtest_schema(),
// common_schema() -> str (JSON text of a JSON-schema document);
// build(time, builder_state, common_config, is_backtest, config) -> (protocols, generators).
//
// Before `build` is called, the common section is checked against common_schema() and the
// protocol's section against backtest_schema() or simulation_schema(): "Protocol provided an
// invalid config for <id>" with the violations as cause. A schema method that raises, returns no
// str or returns text that is no JSON-schema document is a FactoryError naming the factory
// (already when the adapter is made), never a schema that accepts everything.
#pragma once

#include <memory>
#include <string>

#include "lang/simulation_types.hpp"
#include "python/bindings/any_py.hpp"
#include "python/pyapi/class.hpp"
#include "python/pyapi/errors.hpp"

namespace orv::py::bindings {

class ProtocolFactoryBinding final : public lang::ProtocolFactory {
public:
    ProtocolFactoryBinding(AnyPyClass inner, SimpleIdentifier id) : inner_(std::move(inner)), id_(std::move(id)) {}

    Result<ArcStr, sim::ContextError> id() const override { return id_.arc(); }
    // ProtocolFactoryBinding { inner: Py(0x..), id: Identifier(..) }
    std::string debug() const override;
    Result<serde::Value, sim::ContextError> simulation_schema() const override;
    Result<serde::Value, sim::ContextError> backtest_schema() const override;
    Result<serde::Value, sim::ContextError> common_schema() const override;
    Result<lang::FactoryBuild, sim::ContextError> build(const sim::SimulationTime& time, sim::BuilderSharedState& state,
                                                        const serde::Value& common, bool backtest,
                                                        const serde::Value& section) const override;

    const AnyPyClass& inner() const { return inner_; }

private:
    AnyPyClass inner_;
    SimpleIdentifier id_;
};

// A binding of a Python factory object: the five methods must be callable (BindingError /
// AttrNotCallableError), id() must give a str (StackBindingError when it raises, FactoryError
// otherwise) that is an identifier (FactoryError), and the three schema methods must answer
// JSON-schema documents (FactoryError).
Result<std::shared_ptr<ProtocolFactoryBinding>, Error> from_python_class(Ref object);

extern PyClass factory_adapter_class;

// orv_sdk.implementations.uniswap_v3_native_factory()
extern PyMethodDef uniswap_v3_native_factory_def;

// The factory of a ProtocolFactoryAdapter argument (or of a subclass instance): a new handle on
// it. Another object is the type error naming ProtocolFactoryAdapter.
PyResult<lang::SharedProtocolFactory> extract_factory(PyObject* o, const char* arg_name);

}  // namespace orv::py::bindings
