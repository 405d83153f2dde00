// The metric parameters at the Python boundary: Parameters (lent to a Python observable's
// `register` while a simulation is assembled), SealedParameters (the frozen parameters of a run),
// MetricName (one resolved metric field) and ObservableDescription (what a Python observable's
// `describe` answers), with the conversions the bindings of Python objects need.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "lang/simulation_types.hpp"
#include "python/pyapi/class.hpp"
#include "python/pyapi/errors.hpp"
#include "sim/guard/owned_ref.hpp"

namespace orv::py::simulator {

extern PyClass parameters_class;
extern PyClass sealed_parameters_class;
extern PyClass metric_name_class;
extern PyClass observable_description_class;

// A Parameters object on a loan of the simulation's parameters (for one `register` call).
PyResult<PyObject*> new_parameters(std::unique_ptr<sim::RefMutHandle<lang::Parameters>> handle);
// A SealedParameters object holding the run's sealed parameters.
PyResult<PyObject*> new_sealed_parameters(std::shared_ptr<const sim::RunParameters> parameters);
// A SealedParameters object on a loan of sealed parameters (for one call into Python); its reads
// raise GuardDroppedError once the loan ended.
PyResult<PyObject*> new_sealed_parameters(std::unique_ptr<sim::RefHandle<lang::SealedParameters>> loan);
// Runs `use` on the sealed parameters of a SealedParameters object (its receiver check included).
PyResult<void> with_sealed_parameters(PyObject* o, const char* arg_name,
                                      const std::function<PyResult<void>(const lang::SealedParameters&)>& use);

PyResult<PyObject*> new_metric_name(fields::SimulationField field);
// The field of a MetricName argument (a copy), or the type error naming MetricName.
PyResult<fields::SimulationField> extract_metric_name(PyObject* o, const char* arg_name);

// The three lists of an ObservableDescription.
struct ObservableDescriptionTexts {
    std::vector<std::string> protocol_ids;
    std::vector<std::string> aggregation_targets;
    std::vector<std::string> aggregation_outputs;
};
// The lists of an ObservableDescription object (copy form); any other object is the type
// mismatch naming ObservableDescription.
PyResult<ObservableDescriptionTexts> copy_observable_description(PyObject* o);
// Every text parsed and resolved against the sealed parameters' registry.
Result<lang::ObservableDescription, sim::ContextError> observable_description_from_py(
    const ObservableDescriptionTexts& texts, const lang::SealedParameters& parameters);

// Installs SealedParameters as the class the shared-state handles' get_parameters() returns.
void install_sealed_parameters();

}  // namespace orv::py::simulator
