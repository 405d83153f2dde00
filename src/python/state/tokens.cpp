// TokenMetadata, StateERC721 and LPTokenUniv3: small value classes whose constructors take
// either only positional arguments in field order or only keyword arguments named after the
// fields. TokenMetadata and LPTokenUniv3 pickle as their positional MessagePack form.

#include "python/state/tokens.hpp"

#include <array>

#include "python/state/support.hpp"

namespace orv::py::state {

namespace {

// ---------------------------------------------------------------------------------------------
// Field conversions

PyObject* to_py(const std::string& v) { return new_str(v); }
// The to_py overloads are picked by field type in get_member and lp_getnewargs, and each gives a
// new Python object for one field value. The uint8 and int32 overloads widen to long, which holds
// every value of either type.
PyObject* to_py(std::uint8_t v) { return PyLong_FromLong(v); }
PyObject* to_py(std::int32_t v) { return PyLong_FromLong(v); }
PyObject* to_py(double v) { return PyFloat_FromDouble(v); }
PyObject* to_py(const sim::BigUint& v) { return py_big_uint(v); }

// One field of a record T: the name used for keyword lookup, paired with the setter that converts
// a Python value into that field. construct walks an array of these in order, so array order is
// also the positional argument order.
template <class T>
struct FieldSpec {
    const char* name;
    PyResult<void> (*set)(T& record, PyObject* value);
};

// Member is a pointer to a data member, and MemberInfo gives the record type it belongs to, so T
// need not be spelled. If Convert fails, ORV_TRY returns before the assignment, leaving the member
// as it was.
template <auto Member, auto Convert, class T = typename sim::MemberInfo<Member>::Record>
PyResult<void> set_member(T& record, PyObject* value) {
    record.*Member = ORV_TRY(Convert(value));
    return {};
}

// The constructors' argument rule: only positional arguments, exactly one per field in field
// order; or only keyword arguments, looked up in field order (an empty keyword dictionary counts
// as none). No arguments at all give the empty record where `empty_allowed`.
template <class T, std::size_t N>
PyResult<T> construct(PyObject* args, PyObject* kwargs, const std::array<FieldSpec<T>, N>& fields,
                      const char* refusal, bool empty_allowed) {
    // A null argument tuple counts as zero positional arguments.
    const Py_ssize_t nargs = args ? PyTuple_GET_SIZE(args) : 0;
    kwargs = given_keywords(kwargs);
    // The record starts value-initialised. It is also the record returned for a call without
    // arguments where that is allowed.
    T out{};
    // In the keyword form every field is required. The first field, in field order, that is
    // missing or fails to convert is the one reported, whatever order the caller wrote the
    // keywords in.
    if (nargs == 0 && kwargs) {
        for (const auto& f : fields)
            ORV_TRY_VOID(required_kwarg(kwargs, f.name, [&](PyObject* v) { return f.set(out, v); }));
        return out;
    }
    // This test comes after the keyword branch and before the count test. Where empty_allowed is
    // false, a call without arguments falls through to the refusal, because none of the field
    // arrays here is empty.
    if (nargs == 0 && empty_allowed) return out;
    // Exactly N positional arguments and no keywords. Fields are set in order and the first
    // failing conversion ends the call. Mixed positional and keyword arguments, or a wrong count
    // (for example 2 positional arguments for TokenMetadata's 3 fields), reach the TypeError
    // below.
    if (nargs == static_cast<Py_ssize_t>(N) && !kwargs) {
        for (std::size_t i = 0; i < N; ++i) ORV_TRY_VOID(fields[i].set(out, PyTuple_GET_ITEM(args, i)));
        return out;
    }
    PyErr_SetString(PyExc_TypeError, refusal);
    return PythonErrorPending{};
}

// Maps a record type to its Python class, which Shared and Exclusive take against when they check
// the receiver. The primary template is only declared, so a record type without a specialisation
// here does not link.
template <class T>
PyClass& class_of();
template <>
PyClass& class_of<sim::PyTokenMetadata>() { return token_metadata_class; }
template <>
PyClass& class_of<StateErc721>() { return state_erc721_class; }
template <>
PyClass& class_of<sim::LPTokenUniv3>() { return lp_token_univ3_class; }

// Getter for a read-only property. It takes a shared borrow of the receiver, converts the field
// with the to_py overload for its type, and lets checked turn a null result into the pending
// error.
template <auto Member, class T = typename sim::MemberInfo<Member>::Record>
PyObject* get_member(PyObject* self, void*) {
    return call_boundary([&]() -> PyResult<PyObject*> {
        auto record = ORV_TRY(Shared<T>::take(self, class_of<T>()));
        return checked(to_py((*record).*Member));
    });
}

// Setting a read-write field: the value is converted first (reported against "value"), then the
// receiver is borrowed exclusively.
template <auto Member, auto Convert, class T = typename sim::MemberInfo<Member>::Record>
int set_member_attr(PyObject* self, PyObject* value, void*) {
    // The attribute-setter protocol wants 0 or -1. On success the None that the lambda returns is
    // released. A null result means an error is already raised, and becomes -1.
    PyObject* done = call_boundary([&]() -> PyResult<PyObject*> {
        auto converted = ORV_TRY(convert_arg(value, "value", Convert));
        auto record = ORV_TRY(Exclusive<T>::take(self, class_of<T>()));
        (*record).*Member = std::move(converted);
        Py_RETURN_NONE;
    });
    if (!done) return -1;
    Py_DECREF(done);
    return 0;
}

// Pickling: the positional MessagePack form out, either form in.
template <class T, std::string (*Write)(const T&, bool)>
PyObject* getstate(PyObject* self, PyObject*) {
    // Serves __getstate__. The Python bytes object is copied from the encoder's string, which is
    // freed on return.
    return call_boundary([&]() -> PyResult<PyObject*> {
        auto record = ORV_TRY(Shared<T>::take(self, class_of<T>()));
        // false asks the encoder for the positional MessagePack form, whereas wallet_getstate
        // passes true for the wallet's named form.
        const std::string bytes = Write(*record, false);
        return checked(PyBytes_FromStringAndSize(bytes.data(), static_cast<Py_ssize_t>(bytes.size())));
    });
}

// Name is a non-type template parameter of type const char*, which is why the function names are
// kept in the constexpr arrays kTokenMetadataSetstate and kLpSetstate. It names the method in
// argument errors.
template <class T, serde::Res<T> (*Read)(std::string_view), const char* Name>
PyObject* setstate(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return call_boundary([&]() -> PyResult<PyObject*> {
        PyObject* values[1];
        // Exactly one argument, state, given either positionally or by keyword.
        ORV_TRY_VOID(parse_fast_args({Name, {"state"}, 1}, args, nargs, kwnames, values));
        // The receiver is borrowed exclusively before the state's type is checked, so a receiver
        // of another class is reported ahead of a wrong state type.
        auto record = ORV_TRY(Exclusive<T>::take(self, class_of<T>()));
        PyObject* state = values[0];
        // A state that is not bytes gets a mismatch error naming PyBytes, which is then tied to
        // the argument name state.
        if (!PyBytes_Check(state)) {
            type_mismatch_error(state, "PyBytes");
            return name_argument_error("state");
        }
        // The view points into the bytes object's own buffer. The buffer stays valid during Read
        // because the argument is held for the length of the call.
        auto read = Read(std::string_view(PyBytes_AS_STRING(state), static_cast<std::size_t>(PyBytes_GET_SIZE(state))));
        // A decode failure becomes a ValueError carrying the reader's message, and the record
        // keeps its previous value.
        if (!read) {
            PyErr_SetString(PyExc_ValueError, read.error().to_string().c_str());
            return PythonErrorPending{};
        }
        *record = std::move(read).value();
        Py_RETURN_NONE;
    });
}

// The same function fills both tp_repr and tp_str, so repr() and str() give the same text.
template <class T, std::string (*Text)(const T&)>
PyObject* repr(PyObject* self) {
    return call_boundary([&]() -> PyResult<PyObject*> {
        auto record = ORV_TRY(Shared<T>::take(self, class_of<T>()));
        return checked(new_str(Text(*record)));
    });
}

// ---------------------------------------------------------------------------------------------
// TokenMetadata

using sim::PyTokenMetadata;

// This order is the positional order of TokenMetadata(name, symbol, decimals) and the keyword
// lookup order.
const std::array<FieldSpec<PyTokenMetadata>, 3> kTokenMetadataFields{{
    {"name", set_member<&PyTokenMetadata::name, to_text>},
    {"symbol", set_member<&PyTokenMetadata::symbol, to_text>},
    {"decimals", set_member<&PyTokenMetadata::decimals, to_u8>},
}};

// type may be a subclass, since the class is subclassable. empty_allowed is true, so
// TokenMetadata() gives the value-initialised record.
PyObject* new_token_metadata(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    return call_boundary([&]() -> PyResult<PyObject*> {
        auto record = ORV_TRY(construct(
            args, kwargs, kTokenMetadataFields,
            "TokenMetadata requires either 3 positional arguments (name, symbol, decimals) or keyword arguments", true));
        return new_instance(type, std::move(record));
    });
}

// Texts are inserted unquoted. TokenMetadata("Ether", "ETH", 18) reads TokenMetadata(name=Ether,
// symbol=ETH, decimals=18), and std::to_string prints the uint8 decimals as a number, not as a
// character.
std::string token_metadata_text(const PyTokenMetadata& m) {
    return "TokenMetadata(name=" + m.name + ", symbol=" + m.symbol + ", decimals=" + std::to_string(m.decimals) + ")";
}

constexpr char kTokenMetadataSetstate[] = "TokenMetadata.__setstate__";

// Only getters are registered for the three fields, so they cannot be assigned after construction.
// Pickling goes through the __getstate__ and __setstate__ pair below.
ClassSpec describe_token_metadata() {
    return ClassSpec{
        .name = "TokenMetadata",
        .signature = "(*args, **kwargs)",
        .subclassable = true,
        .basicsize = sizeof(Instance<PyTokenMetadata>),
        .slots = {{Py_tp_new, reinterpret_cast<void*>(new_token_metadata)},
                  {Py_tp_dealloc, reinterpret_cast<void*>(dealloc_instance<PyTokenMetadata>)},
                  {Py_tp_repr, reinterpret_cast<void*>(repr<PyTokenMetadata, token_metadata_text>)},
                  {Py_tp_str, reinterpret_cast<void*>(repr<PyTokenMetadata, token_metadata_text>)}},
        .methods = {{"__setstate__",
                     as_cfunction(setstate<PyTokenMetadata, sim::py_token_metadata_from_msgpack, kTokenMetadataSetstate>),
                     METH_FASTCALL | METH_KEYWORDS, "state"},
                    {"__getstate__", as_cfunction(getstate<PyTokenMetadata, sim::py_token_metadata_to_msgpack>),
                     METH_NOARGS, ""}},
        .properties = {{"name", get_member<&PyTokenMetadata::name>},
                       {"symbol", get_member<&PyTokenMetadata::symbol>},
                       {"decimals", get_member<&PyTokenMetadata::decimals>}},
    };
}

// ---------------------------------------------------------------------------------------------
// StateERC721

const std::array<FieldSpec<StateErc721>, 2> kStateErc721Fields{{
    {"token_id", set_member<&StateErc721::token_id, to_text>},
    {"pool_name", set_member<&StateErc721::pool_name, to_text>},
}};

// StateERC721 refuses a call without arguments, since empty_allowed is false, so both texts must
// be given.
PyObject* new_state_erc721(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    return call_boundary([&]() -> PyResult<PyObject*> {
        auto record = ORV_TRY(construct(
            args, kwargs, kStateErc721Fields,
            "StateERC721 requires either 2 positional arguments (token_id, pool_name) or keyword arguments", false));
        return new_instance(type, std::move(record));
    });
}

// Both texts are shown unquoted, as in token_metadata_text.
std::string state_erc721_text(const StateErc721& s) {
    return "StateERC721(token_id=" + s.token_id + ", pool_name=" + s.pool_name + ")";
}

// Unlike the other two classes, StateERC721 has no pickling methods and no comparison slot, and
// both of its properties are read-only.
ClassSpec describe_state_erc721() {
    return ClassSpec{
        .name = "StateERC721",
        .signature = "(*args, **kwargs)",
        .subclassable = true,
        .basicsize = sizeof(Instance<StateErc721>),
        .slots = {{Py_tp_new, reinterpret_cast<void*>(new_state_erc721)},
                  {Py_tp_dealloc, reinterpret_cast<void*>(dealloc_instance<StateErc721>)},
                  {Py_tp_repr, reinterpret_cast<void*>(repr<StateErc721, state_erc721_text>)},
                  {Py_tp_str, reinterpret_cast<void*>(repr<StateErc721, state_erc721_text>)}},
        .properties = {{"token_id", get_member<&StateErc721::token_id>},
                       {"pool_name", get_member<&StateErc721::pool_name>}},
    };
}

// ---------------------------------------------------------------------------------------------
// LPTokenUniv3

using sim::LPTokenUniv3;

// The order here is the positional constructor order. lp_getnewargs builds its tuple in the same
// order, so the two must change together.
const std::array<FieldSpec<LPTokenUniv3>, 9> kLpFields{{
    {"token_id", set_member<&LPTokenUniv3::token_id, to_text>},
    {"tick_lower", set_member<&LPTokenUniv3::tick_lower, to_i32>},
    {"tick_upper", set_member<&LPTokenUniv3::tick_upper, to_i32>},
    {"liquidity", set_member<&LPTokenUniv3::liquidity, to_big_uint>},
    {"pool_name", set_member<&LPTokenUniv3::pool_name, to_text>},
    {"fee_growth_inside_0_last_x128", set_member<&LPTokenUniv3::fee_growth_inside_0_last_x128, to_f64>},
    {"fee_growth_inside_1_last_x128", set_member<&LPTokenUniv3::fee_growth_inside_1_last_x128, to_f64>},
    {"tokens_owed_0", set_member<&LPTokenUniv3::tokens_owed_0, to_big_uint>},
    {"tokens_owed_1", set_member<&LPTokenUniv3::tokens_owed_1, to_big_uint>},
}};

// empty_allowed is false, so a call without arguments is refused. Pickling and copying therefore
// supply the nine values through __getnewargs__.
PyObject* new_lp_token(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    return call_boundary([&]() -> PyResult<PyObject*> {
        auto record = ORV_TRY(construct(args, kwargs, kLpFields,
                                        "LPTokenUniv3 requires either 9 positional arguments or keyword arguments",
                                        false));
        return new_instance(type, std::move(record));
    });
}

// Five of the nine fields are shown. The fee growths and the tokens owed are left out of the text.
std::string lp_token_text(const LPTokenUniv3& t) {
    return "LPTokenUniv3(token_id=" + t.token_id + ", pool_name=" + t.pool_name +
           ", tick_lower=" + std::to_string(t.tick_lower) + ", tick_upper=" + std::to_string(t.tick_upper) +
           ", liquidity=" + t.liquidity.to_string() + ")";
}

// Equality of all nine fields in field order (a NaN fee growth is unequal to itself); any other
// comparison, another operand type or a record in use for a change answers NotImplemented.
PyObject* lp_richcompare(PyObject* self, PyObject* other, int op) {
    if (op == Py_NE) {
        // The full comparison, not the identity shortcut: a NaN fee growth makes a token unequal
        // to itself.
        Ref eq = Ref::steal(PyObject_RichCompare(self, other, Py_EQ));
        // A failing equality test comes back as an error, not as an answer.
        if (!eq) return nullptr;
        // For a non-token other, both sides answer NotImplemented to ==, and Python then falls
        // back to identity. eq is therefore False, and token != 5 gives True.
        const int equal = PyObject_IsTrue(eq.get());
        if (equal < 0) return nullptr;
        return PyBool_FromLong(!equal);
    }
    if (op != Py_EQ) Py_RETURN_NOTIMPLEMENTED;
    // take fails for a receiver of another class. Its error is cleared so that NotImplemented lets
    // Python try the other operand's comparison.
    auto a = Shared<LPTokenUniv3>::take(self, lp_token_univ3_class);
    if (!a) {
        PyErr_Clear();
        Py_RETURN_NOTIMPLEMENTED;
    }
    // "other" names the argument in the error that take sets, which is cleared just below.
    auto b = Shared<LPTokenUniv3>::take(other, lp_token_univ3_class, "other");
    if (!b) {
        PyErr_Clear();
        Py_RETURN_NOTIMPLEMENTED;
    }
    return PyBool_FromLong(**a == **b);
}

// The nine field values, so that pickling and copying re-create the token through its
// positional constructor before its state is set; the constructor refuses a call without
// arguments.
PyObject* lp_getnewargs(PyObject* self, PyObject*) {
    return call_boundary([&]() -> PyResult<PyObject*> {
        auto t = ORV_TRY(Shared<LPTokenUniv3>::take(self, lp_token_univ3_class));
        PyObject* items[] = {to_py(t->token_id),
                             to_py(t->tick_lower),
                             to_py(t->tick_upper),
                             to_py(t->liquidity),
                             to_py(t->pool_name),
                             to_py(t->fee_growth_inside_0_last_x128),
                             to_py(t->fee_growth_inside_1_last_x128),
                             to_py(t->tokens_owed_0),
                             to_py(t->tokens_owed_1)};
        // PyTuple_SET_ITEM steals each reference it is given.
        Ref tuple = Ref::steal(PyTuple_New(9));
        bool ok = static_cast<bool>(tuple);
        // After the first failure, whether of PyTuple_New or of an item, the remaining items are
        // released here. Items already placed belong to the tuple and are released with it when
        // the Ref is dropped.
        for (Py_ssize_t i = 0; i < 9; ++i) {
            if (ok && items[i]) {
                PyTuple_SET_ITEM(tuple.get(), i, items[i]);
            } else {
                ok = false;
                Py_XDECREF(items[i]);
            }
        }
        // The failing to_py call or PyTuple_New has already set the Python error.
        if (!ok) return PythonErrorPending{};
        return tuple.release();
    });
}

constexpr char kLpSetstate[] = "LPTokenUniv3.__setstate__";

// Five of the nine fields can be set through set_member_attr: liquidity, the two fee growths and
// the two tokens owed. token_id, the ticks and pool_name can only be read.
ClassSpec describe_lp_token() {
    return ClassSpec{
        .name = "LPTokenUniv3",
        .signature = "(*args, **kwargs)",
        .basicsize = sizeof(Instance<LPTokenUniv3>),
        .slots = {{Py_tp_new, reinterpret_cast<void*>(new_lp_token)},
                  {Py_tp_dealloc, reinterpret_cast<void*>(dealloc_instance<LPTokenUniv3>)},
                  {Py_tp_repr, reinterpret_cast<void*>(repr<LPTokenUniv3, lp_token_text>)},
                  {Py_tp_str, reinterpret_cast<void*>(repr<LPTokenUniv3, lp_token_text>)},
                  {Py_tp_richcompare, reinterpret_cast<void*>(lp_richcompare)}},
        .methods = {{"__setstate__", as_cfunction(setstate<LPTokenUniv3, sim::lp_token_univ3_from_msgpack, kLpSetstate>),
                     METH_FASTCALL | METH_KEYWORDS, "state"},
                    {"__getstate__", as_cfunction(getstate<LPTokenUniv3, sim::lp_token_univ3_to_msgpack>), METH_NOARGS,
                     ""},
                    {"__getnewargs__", as_cfunction(lp_getnewargs), METH_NOARGS, ""}},
        .properties = {{"token_id", get_member<&LPTokenUniv3::token_id>},
                       {"tick_lower", get_member<&LPTokenUniv3::tick_lower>},
                       {"tick_upper", get_member<&LPTokenUniv3::tick_upper>},
                       {"pool_name", get_member<&LPTokenUniv3::pool_name>},
                       {"liquidity", get_member<&LPTokenUniv3::liquidity>,
                        set_member_attr<&LPTokenUniv3::liquidity, to_big_uint>},
                       {"fee_growth_inside_0_last_x128", get_member<&LPTokenUniv3::fee_growth_inside_0_last_x128>,
                        set_member_attr<&LPTokenUniv3::fee_growth_inside_0_last_x128, to_f64>},
                       {"fee_growth_inside_1_last_x128", get_member<&LPTokenUniv3::fee_growth_inside_1_last_x128>,
                        set_member_attr<&LPTokenUniv3::fee_growth_inside_1_last_x128, to_f64>},
                       {"tokens_owed_0", get_member<&LPTokenUniv3::tokens_owed_0>,
                        set_member_attr<&LPTokenUniv3::tokens_owed_0, to_big_uint>},
                       {"tokens_owed_1", get_member<&LPTokenUniv3::tokens_owed_1>,
                        set_member_attr<&LPTokenUniv3::tokens_owed_1, to_big_uint>}},
    };
}

}  // namespace

// Each PyClass is built from its describe function. The header declares all three as extern, and
// class_of, copy_value and new_instance refer to them.
PyClass token_metadata_class{describe_token_metadata};
PyClass state_erc721_class{describe_state_erc721};
PyClass lp_token_univ3_class{describe_lp_token};

// The record is moved into a new instance of the exact TokenMetadata class, never of a subclass.
PyResult<PyObject*> token_metadata_to_python(sim::PyTokenMetadata record) {
    return new_instance(token_metadata_class, std::move(record));
}

PyResult<PyObject*> lp_token_to_python(sim::LPTokenUniv3 record) {
    return new_instance(lp_token_univ3_class, std::move(record));
}

// name and symbol are turned into std::string and decimals is copied, giving the record that
// TokenMetadata's getters and text form read.
sim::PyTokenMetadata token_metadata_to_binding(const sim::TokenMetadata& meta) {
    return {meta.name.to_string(), meta.symbol.to_string(), meta.decimals};
}

}  // namespace orv::py::state
