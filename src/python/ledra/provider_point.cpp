// BlockNumberOrTimestamp: the point in time that provider methods take, a block number or an
// instant in UTC. Instances come only from its two static methods and never change.

#include <fmt/format.h>

#include "python/ledra/provider.hpp"
#include "python/state/support.hpp"

namespace orv::py::ledra_py {

using state::checked;

namespace {

// Payload of every BlockNumberOrTimestamp instance. It is stored inside Instance<PointValue> and
// read back through Shared<PointValue>::take by the slots and by to_point.
struct PointValue {
    finance::BlockNumberOrTimestamp value;
};

// The instants a timestamp integer may name: -262143-01-01 00:00:00 to 262142-12-31 23:59:59.
constexpr std::int64_t kFirstSecond = -8334601228800;
// Both bounds are inclusive in timestamp's range check, so an integer equal to either one is
// accepted.
constexpr std::int64_t kLastSecond = 8210266876799;

// Both static constructors end here. The variant holds a std::uint64_t for a block and a UtcTime
// for an instant, which is how point_str, point_repr and equality tell the two apart.
PyResult<PyObject*> new_point(finance::BlockNumberOrTimestamp value) {
    return new_instance(block_number_or_timestamp_class, PointValue{value});
}

// Takes n positionally or by keyword. Whatever to_u64 refuses fails the call with the argument
// named n, and no range beyond the u64 range is checked.
PyObject* block_number(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return call_boundary([&]() -> PyResult<PyObject*> {
        PyObject* values[1];
        ORV_TRY_VOID(parse_fast_args({"BlockNumberOrTimestamp.block_number", {"n"}, 1}, args, nargs, kwnames, values));
        const std::uint64_t n = ORV_TRY(convert_arg(values[0], "n", to_u64));
        return new_point(n);
    });
}

// An aware datetime in UTC, or nothing (no error pending) for anything else.
std::optional<UtcTime> utc_datetime_or_nothing(PyObject* o) {
    auto t = state::to_utc_datetime(o);
    if (!t) {
        // to_utc_datetime leaves a Python error set on failure. Clearing it lets timestamp try the
        // integer path with no stale exception pending.
        PyErr_Clear();
        return std::nullopt;
    }
    return *t;
}

PyObject* timestamp(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return call_boundary([&]() -> PyResult<PyObject*> {
        PyObject* values[1];
        ORV_TRY_VOID(parse_fast_args({"BlockNumberOrTimestamp.timestamp", {"t"}, 1}, args, nargs, kwnames, values));
        // The datetime path is tried first; only what it rejects reaches to_i64.
        if (auto t = utc_datetime_or_nothing(values[0])) return new_point(*t);
        auto seconds = to_i64(values[0]);
        if (!seconds) {
            // This replaces any error that to_i64 left pending, so every argument that is neither
            // a datetime nor an integer reports this same TypeError.
            PyErr_SetString(PyExc_TypeError, "Expected datetime.datetime or int");
            return PythonErrorPending{};
        }
        // For example 8210266876800, one past kLastSecond, raises ValueError "Cannot convert
        // 8210266876800 to a datetime".
        if (*seconds < kFirstSecond || *seconds > kLastSecond) {
            PyErr_SetString(PyExc_ValueError, fmt::format("Cannot convert {} to a datetime", *seconds).c_str());
            return PythonErrorPending{};
        }
        return new_point(UtcTime{*seconds, 0});
    });
}

// Years 0 to 9999 are zero-padded to four digits, so 987 gives 0987. Any other year gets an
// explicit sign and at least five characters, so -1 gives -0001 and 10000 gives +10000.
std::string year_text(std::int64_t year) {
    return year >= 0 && year <= 9999 ? fmt::format("{:04}", year) : fmt::format("{:+05}", year);
}

// Used for str(): a block prints as BlockNumber(17000000). An instant prints its civil fields,
// with month through second padded to two digits, followed by UTC.
std::string point_str(const finance::BlockNumberOrTimestamp& p) {
    if (const auto* block = std::get_if<std::uint64_t>(&p)) return fmt::format("BlockNumber({})", *block);
    const CivilDateTime c = std::get<UtcTime>(p).civil();
    return fmt::format("Timestamp({}-{:02}-{:02} {:02}:{:02}:{:02} UTC)", year_text(c.year), c.month, c.day, c.hour,
                       c.minute, c.second);
}

// Used for repr(): spells the point as a call to the static method that matches its kind, with the
// civil fields unpadded and tzinfo set to datetime.timezone.utc.
std::string point_repr(const finance::BlockNumberOrTimestamp& p) {
    if (const auto* block = std::get_if<std::uint64_t>(&p))
        return fmt::format("BlockNumberOrTimestamp.block_number({})", *block);
    const CivilDateTime c = std::get<UtcTime>(p).civil();
    return fmt::format("BlockNumberOrTimestamp.timestamp(datetime.datetime({}, {}, {}, {}, {}, {}, "
                       "tzinfo=datetime.timezone.utc))",
                       c.year, c.month, c.day, c.hour, c.minute, c.second);
}

// One wrapper serves both the str and repr slots; the template argument picks which text is built.
template <std::string (*Text)(const finance::BlockNumberOrTimestamp&)>
PyObject* point_text(PyObject* self) {
    return call_boundary([&]() -> PyResult<PyObject*> {
        // take fails if self is not an instance of the class, and that error is returned as is.
        auto point = ORV_TRY(Shared<PointValue>::take(self, block_number_or_timestamp_class));
        return checked(new_str(Text(point->value)));
    });
}

// Equality only: ordering is refused, and an object of another class is simply not equal.
PyObject* point_compare(PyObject* self, PyObject* other, int op) {
    return call_boundary([&]() -> PyResult<PyObject*> {
        // Returning NotImplemented for ordering lets Python fall back, which for two points ends
        // in TypeError.
        if (op != Py_EQ && op != Py_NE) Py_RETURN_NOTIMPLEMENTED;
        auto point = ORV_TRY(Shared<PointValue>::take(self, block_number_or_timestamp_class));
        bool equal = false;
        // PyObject_TypeCheck also accepts subclasses. Anything else leaves equal false, so ==
        // gives False and != gives True.
        if (PyObject_TypeCheck(other, block_number_or_timestamp_class.type())) {
            auto that = ORV_TRY(Shared<PointValue>::take(other, block_number_or_timestamp_class));
            equal = point->value == that->value;
        }
        // Folds both operators into one test: for Py_NE with equal points, (false == true) yields
        // False.
        return checked(PyBool_FromLong((op == Py_EQ) == equal));
    });
}

// Setting the hash slot to PyObject_HashNotImplemented makes instances unhashable, as Python
// expects of a class that defines equality.
ClassSpec describe_point() {
    return ClassSpec{
        .name = "BlockNumberOrTimestamp",
        .module = "ledra",
        .basicsize = sizeof(Instance<PointValue>),
        .slots = {{Py_tp_dealloc, reinterpret_cast<void*>(dealloc_instance<PointValue>)},
                  {Py_tp_str, reinterpret_cast<void*>(point_text<point_str>)},
                  {Py_tp_repr, reinterpret_cast<void*>(point_text<point_repr>)},
                  {Py_tp_richcompare, reinterpret_cast<void*>(point_compare)},
                  {Py_tp_hash, reinterpret_cast<void*>(PyObject_HashNotImplemented)}},
        .methods = {{"block_number", as_cfunction(block_number), METH_FASTCALL | METH_KEYWORDS | METH_STATIC, "n"},
                    {"timestamp", as_cfunction(timestamp), METH_FASTCALL | METH_KEYWORDS | METH_STATIC, "t"}},
    };
}

}  // namespace

// The class object built from describe_point's spec. new_point, the comparison and to_point all
// check instances against it.
PyClass block_number_or_timestamp_class{describe_point};

PyResult<finance::BlockNumberOrTimestamp> to_point(PyObject* o) {
    // check_instance refuses other objects before take runs, so a provider method given the wrong
    // type fails with that check's error.
    ORV_TRY(check_instance(o, block_number_or_timestamp_class));
    auto point = ORV_TRY(Shared<PointValue>::take(o, block_number_or_timestamp_class));
    return point->value;
}

}  // namespace orv::py::ledra_py
