#include "python/bindings/metrics.hpp"

#include <optional>

#include "python/bindings/py_values.hpp"
#include "python/pyapi/args.hpp"
#include "python/simulator/parameters.hpp"
#include "python/state/support.hpp"

namespace orv::py::bindings {

namespace {

struct MetricsValue {
    std::unique_ptr<sim::RefHandle<lang::ObserverOutputs>> outputs;
};

// The latest entry of the metric's series: None when the metric was never observed, its series
// is empty or its last entry holds no value (earlier entries are never looked at).
PyObject* metrics_get(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return call_boundary([&]() -> PyResult<PyObject*> {
        PyObject* values[1];
        ORV_TRY_VOID(parse_fast_args({"Metrics.get", {"name"}, 1}, args, nargs, kwnames, values));
        auto metrics = ORV_TRY(Shared<MetricsValue>::take(self, metrics_class));
        const fields::SimulationField field = ORV_TRY(simulator::extract_metric_name(values[0], "name"));
        std::optional<Decimal> latest;
        {
            auto outputs = ORV_TRY(state::read_loan(*metrics->outputs));
            if (const sim::ObservationValue* v = outputs->latest(field); v && !v->is_nan()) latest = *v;
        }  // the read access is given back before any Python object is made
        if (!latest) Py_RETURN_NONE;
        return state::checked(py_decimal(*latest));
    });
}

ClassSpec describe_metrics() {
    return ClassSpec{
        .name = "Metrics",
        .doc = "mirror of [`simulator::ObserverOutputs`]",
        .basicsize = sizeof(Instance<MetricsValue>),
        .slots = {{Py_tp_dealloc, reinterpret_cast<void*>(dealloc_instance<MetricsValue>)}},
        .methods = {{"get", as_cfunction(metrics_get), METH_FASTCALL | METH_KEYWORDS, "name"}},
    };
}

}  // namespace

PyClass metrics_class{describe_metrics};

PyResult<PyObject*> new_metrics(std::unique_ptr<sim::RefHandle<lang::ObserverOutputs>> handle) {
    return new_instance(metrics_class, MetricsValue{std::move(handle)});
}

}  // namespace orv::py::bindings
