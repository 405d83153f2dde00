// The single-record result classes. Each holds its row and gives every field through a
// read-only property, `to_dict()` (the fields in order under their names) and one text for
// str() and repr(). A field table per class serves all three.

#include "python/ledra/rows.hpp"

#include <array>
#include <utility>

#include "ledra/access/conversions.hpp"
#include "python/state/support.hpp"

namespace orv::py::ledra_py {

using state::checked;

namespace {

// The failure of a Python call as text, for an internal fault: the exception's repr.
std::string pending_error_text() {
    // The pending Python exception is taken out of the error state; when none is pending, the text
    // stays "<unknown error>".
    Ref exception = take_pending_exception();
    std::string text = "<unknown error>";
    if (exception) {
        // If repr fails, or its result cannot be read as text, that second error is cleared so
        // nothing is left pending while the caller raises its own fault.
        Ref repr = Ref::steal(PyObject_Repr(exception.get()));
        if (!repr || !str_of(repr.get(), text)) PyErr_Clear();
    }
    return text;
}

// Python values of the row kinds.
PyResult<PyObject*> py_text(const std::string& s) { return checked(new_str(s)); }
// The value is the lower-case hex text, the same text str() shows inside quotes for the field.
PyResult<PyObject*> py_address(const sim::EthAddr& a) { return py_text(a.to_lower_hex()); }
// An absent name or symbol reaches Python as the empty string, never as None.
PyResult<PyObject*> py_optional_text(const std::optional<std::string>& s) { return py_text(s.value_or("")); }
PyResult<PyObject*> py_i64(std::int64_t v) { return checked(PyLong_FromLongLong(v)); }
PyResult<PyObject*> py_u64(std::uint64_t v) { return checked(PyLong_FromUnsignedLongLong(v)); }
PyResult<PyObject*> py_bool(bool v) { return checked(PyBool_FromLong(v)); }
// Only the whole-seconds member secs is given to Python.
PyResult<PyObject*> py_seconds(const UtcTime& t) { return py_i64(t.secs); }
PyResult<PyObject*> py_optional_decimal(const std::optional<ledra::BigDecimal>& d) {
    // Py_RETURN_NONE returns a new reference to None, which converts to a successful PyResult; a
    // present value goes through py_decimal.
    if (!d) Py_RETURN_NONE;
    return py_decimal(*d);
}

// One field of a record class: its name, its Python value and its text in the record's text.
template <class Row>
struct FieldOut {
    // Serves both as the property name and as the key in to_dict().
    const char* name;
    // Gives a new reference, or an error through PyResult with the Python error pending.
    PyResult<PyObject*> (*value)(const Row&);
    // The text placed after "name=" in str() and repr(); each field chooses its own quoting.
    std::string (*text)(const Row&);
};

// Each row type specialises this with kName, cls() and fields(). The getters, to_dict and
// record_text below reach a class only through it, so adding a record needs a specialisation plus
// a PyClass.
template <class Row>
struct RecordClass;  // specialised: static PyClass& cls(); static const std::vector<FieldOut<Row>>& fields();

// Shared<Row>::take checks self against the class and yields the held row. The value comes from
// the i-th table entry, so i must be below fields().size().
template <class Row>
PyObject* get_field_at(PyObject* self, std::size_t i) {
    return call_boundary([&]() -> PyResult<PyObject*> {
        auto row = ORV_TRY(Shared<Row>::take(self, RecordClass<Row>::cls()));
        return RecordClass<Row>::fields()[i].value(*row);
    });
}

// Bakes the index into a separate function per field, because a property getter receives only self
// and a closure pointer, which is unused here.
template <class Row, std::size_t I>
PyObject* get_field(PyObject* self, void*) {
    return get_field_at<Row>(self, I);
}

// Expands one Property per index 0..N-1 in table order, pairing each field's name with the getter
// of the same index. N must equal the length of the class's table.
template <class Row, std::size_t... I>
std::vector<Property> properties(std::index_sequence<I...>) {
    return {Property{RecordClass<Row>::fields()[I].name, &get_field<Row, I>}...};
}

// Builds a new dict in table order, so its keys iterate in field order.
template <class Row>
PyObject* to_dict(PyObject* self, PyObject*) {
    return call_boundary([&]() -> PyResult<PyObject*> {
        auto row = ORV_TRY(Shared<Row>::take(self, RecordClass<Row>::cls()));
        Ref dict = Ref::steal(PyDict_New());
        if (!dict) return PythonErrorPending{};
        for (const FieldOut<Row>& f : RecordClass<Row>::fields()) {
            // Ref owns the new value and PyDict_SetItemString takes its own reference, so this one
            // is dropped at the end of each turn. A failing field stops the build, and Ref frees
            // the partial dict.
            Ref value = Ref::steal(ORV_TRY(f.value(*row)));
            if (PyDict_SetItemString(dict.get(), f.name, value.get()) < 0) return PythonErrorPending{};
        }
        // release hands the dict's reference to the caller without dropping it.
        return dict.release();
    });
}

// "Name(field=value, field=value)".
template <class Row>
PyObject* record_text(PyObject* self) {
    // For a token with no name and 18 decimals, the text reads TokenInfo(address='…', name='',
    // symbol='…', decimals=18, verified=false).
    return call_boundary([&]() -> PyResult<PyObject*> {
        auto row = ORV_TRY(Shared<Row>::take(self, RecordClass<Row>::cls()));
        std::string text = std::string(RecordClass<Row>::kName) + "(";
        // Keeps the ", " separator out before the first field.
        bool first = true;
        for (const FieldOut<Row>& f : RecordClass<Row>::fields()) {
            text += (first ? "" : ", ") + std::string(f.name) + "=" + f.text(*row);
            first = false;
        }
        return py_text(text + ")");
    });
}

// Both repr and str point at record_text, so they give the same text. The instance is sized for
// Instance<Row>, and dealloc_instance<Row> tears it down.
template <class Row, std::size_t N>
ClassSpec record_spec() {
    return ClassSpec{
        .name = RecordClass<Row>::kName,
        .basicsize = sizeof(Instance<Row>),
        .slots = {{Py_tp_dealloc, reinterpret_cast<void*>(dealloc_instance<Row>)},
                  {Py_tp_repr, reinterpret_cast<void*>(record_text<Row>)},
                  {Py_tp_str, reinterpret_cast<void*>(record_text<Row>)}},
        .methods = {{"to_dict", as_cfunction(to_dict<Row>), METH_NOARGS, ""}},
        .properties = properties<Row>(std::make_index_sequence<N>{}),
    };
}

// Field texts.
template <auto M>
std::string text_number(const auto& row) {
    // M is a pointer to a numeric member; std::to_string writes plain decimal digits, so decimals
    // 18 gives "18" and a tick of -60 gives "-60".
    return std::to_string(row.*M);
}
// Whole seconds only, matching what py_seconds gives Python.
std::string text_seconds(const UtcTime& t) { return std::to_string(t.secs); }

// ---- TokenInfo ------------------------------------------------------------------------------------

using ledra::TokenInfo;

template <>
struct RecordClass<TokenInfo> {
    // Serves as the Python class name and as the prefix of the record's text.
    static constexpr const char* kName = "TokenInfo";
    // The PyClass whose instances Shared<Row>::take accepts.
    static PyClass& cls() { return token_info_class; }
    static const std::vector<FieldOut<TokenInfo>>& fields() {
        // Built once on first use as a function-local static and shared by every instance. Its
        // order fixes the order of properties, to_dict keys and text fields.
        static const std::vector<FieldOut<TokenInfo>> f{
            {"address", [](const TokenInfo& r) { return py_address(r.address); },
             [](const TokenInfo& r) { return "'" + r.address.to_lower_hex() + "'"; }},
            {"name", [](const TokenInfo& r) { return py_optional_text(r.name); },
             [](const TokenInfo& r) { return "'" + r.name.value_or("") + "'"; }},
            {"symbol", [](const TokenInfo& r) { return py_optional_text(r.symbol); },
             [](const TokenInfo& r) { return "'" + r.symbol.value_or("") + "'"; }},
            {"decimals", [](const TokenInfo& r) { return py_u64(r.decimals); }, text_number<&TokenInfo::decimals>},
            // Lower case, as the record's own text has it.
            {"verified", [](const TokenInfo& r) { return py_bool(r.verified); },
             [](const TokenInfo& r) { return std::string(r.verified ? "true" : "false"); }},
        };
        // Five entries, matching the 5 given to record_spec.
        return f;
    }
};

// ---- UniswapV3PoolInfo ------------------------------------------------------------------------------

using ledra::UniswapV3PoolInfo;

// "2021-05-05 12:00:00 UTC", a fraction only when there is one.
std::string pool_time_text(const UtcTime& t) { return *ledra::option_time_to_string(sim::BlockNumberOrTimestamp(t)); }

template <>
struct RecordClass<UniswapV3PoolInfo> {
    // The prefix of this record's text.
    static constexpr const char* kName = "UniswapV3PoolInfo";
    // The pool info instances are checked against this class.
    static PyClass& cls() { return uniswap_v3_pool_info_class; }
    // The row's creation block is not part of the Python view.
    static const std::vector<FieldOut<UniswapV3PoolInfo>>& fields() {
        using R = UniswapV3PoolInfo;
        // Nine entries, matching the 9 given to record_spec. The creation time alone is a datetime
        // in Python, and its text is the UTC calendar form.
        static const std::vector<FieldOut<R>> f{
            {"token0", [](const R& r) { return py_address(r.token0); }, [](const R& r) { return "'" + r.token0.to_lower_hex() + "'"; }},
            {"token1", [](const R& r) { return py_address(r.token1); }, [](const R& r) { return "'" + r.token1.to_lower_hex() + "'"; }},
            {"token0_symbol", [](const R& r) { return py_optional_text(r.token0_symbol); },
             [](const R& r) { return "'" + r.token0_symbol.value_or("") + "'"; }},
            // The one text of the record's text without quotes.
            {"token1_symbol", [](const R& r) { return py_optional_text(r.token1_symbol); },
             [](const R& r) { return r.token1_symbol.value_or(""); }},
            {"token0_decimals", [](const R& r) { return py_u64(r.token0_decimals); }, text_number<&R::token0_decimals>},
            {"token1_decimals", [](const R& r) { return py_u64(r.token1_decimals); }, text_number<&R::token1_decimals>},
            {"created_at_timestamp", [](const R& r) { return state::py_datetime(r.created_at_timestamp); },
             [](const R& r) { return pool_time_text(r.created_at_timestamp); }},
            {"fee_tier", [](const R& r) { return py_decimal(r.fee_tier); }, [](const R& r) { return r.fee_tier.to_string(); }},
            {"tick_spacing", [](const R& r) { return py_i64(r.tick_spacing); }, text_number<&R::tick_spacing>},
        };
        // The same static table is returned on every call.
        return f;
    }
};

// ---- CompoundV2MarketSnapshot ------------------------------------------------------------------------

using ledra::CompoundV2MarketSnapshot;

// The member pointer is a template argument so the lambdas stay captureless and still convert to
// FieldOut's plain function pointers. Their text is BigDecimal::to_string.
template <auto M>
FieldOut<CompoundV2MarketSnapshot> snapshot_decimal(const char* name) {
    return {name, [](const CompoundV2MarketSnapshot& r) { return py_decimal(r.*M); },
            [](const CompoundV2MarketSnapshot& r) { return (r.*M).to_string(); }};
}
// Here the text is the debug form, not the plain digits: Some(PyBigDecimal(...)) when set,
// otherwise None.
template <auto M>
FieldOut<CompoundV2MarketSnapshot> snapshot_optional_decimal(const char* name) {
    return {name, [](const CompoundV2MarketSnapshot& r) { return py_optional_decimal(r.*M); },
            [](const CompoundV2MarketSnapshot& r) {
                // An empty optional gives the bare word None.
                return (r.*M) ? "Some(" + py_decimal_debug(*(r.*M)) + ")" : std::string("None");
            }};
}

template <>
struct RecordClass<CompoundV2MarketSnapshot> {
    // The prefix of the snapshot's text.
    static constexpr const char* kName = "CompoundV2MarketSnapshot";
    // Snapshot instances are checked against this class.
    static PyClass& cls() { return compound_v2_market_snapshot_class; }
    static const std::vector<FieldOut<CompoundV2MarketSnapshot>>& fields() {
        using R = CompoundV2MarketSnapshot;
        // Twenty-three entries: four plain numbers, twelve required decimals and seven optional
        // decimals. record_spec is given 23.
        static const std::vector<FieldOut<R>> f{
            {"timestamp", [](const R& r) { return py_seconds(r.timestamp); }, [](const R& r) { return text_seconds(r.timestamp); }},
            {"event_block_number", [](const R& r) { return py_u64(r.event_block_number); }, text_number<&R::event_block_number>},
            {"event_index", [](const R& r) { return py_u64(r.event_index); }, text_number<&R::event_index>},
            {"underlying_decimals", [](const R& r) { return py_u64(r.underlying_decimals); }, text_number<&R::underlying_decimals>},
            snapshot_decimal<&R::underlying_price_eth>("underlying_price_eth"),
            snapshot_decimal<&R::underlying_price_usd>("underlying_price_usd"),
            snapshot_decimal<&R::cash>("cash"),
            snapshot_decimal<&R::exchange_rate>("exchange_rate"),
            snapshot_decimal<&R::collateral_factor>("collateral_factor"),
            snapshot_decimal<&R::reserve_factor>("reserve_factor"),
            snapshot_decimal<&R::reserves>("reserves"),
            snapshot_decimal<&R::total_supply>("total_supply"),
            snapshot_decimal<&R::borrow_rate>("borrow_rate"),
            snapshot_decimal<&R::total_borrow>("total_borrow"),
            snapshot_decimal<&R::supply_rate>("supply_rate"),
            snapshot_decimal<&R::utilization>("utilization"),
            snapshot_optional_decimal<&R::multiplier>("multiplier"),
            snapshot_optional_decimal<&R::base_rate>("base_rate"),
            snapshot_optional_decimal<&R::multiplier_per_block>("multiplier_per_block"),
            snapshot_optional_decimal<&R::jump_multiplier_per_block>("jump_multiplier_per_block"),
            snapshot_optional_decimal<&R::blocks_per_year>("blocks_per_year"),
            snapshot_optional_decimal<&R::kink>("kink"),
            snapshot_optional_decimal<&R::base_rate_per_block>("base_rate_per_block"),
        };
        // The same static table is returned on every call.
        return f;
    }
};

// ---- CompoundV2MarketBorrowIndex ---------------------------------------------------------------------

using ledra::CompoundV2MarketBorrowIndex;

// Sign and magnitude are kept apart; {negative=true, magnitude=42} gives "-42". py_big_int parses
// this same text.
std::string big_int_text(const sim::BigInt& v) {
    return (v.negative ? "-" : "") + v.magnitude.to_string();
}

template <>
struct RecordClass<CompoundV2MarketBorrowIndex> {
    // The prefix of the borrow index's text.
    static constexpr const char* kName = "CompoundV2MarketBorrowIndex";
    static PyClass& cls() { return compound_v2_market_borrow_index_class; }
    static const std::vector<FieldOut<CompoundV2MarketBorrowIndex>>& fields() {
        using R = CompoundV2MarketBorrowIndex;
        // Three entries, matching the 3 given to record_spec.
        static const std::vector<FieldOut<R>> f{
            {"timestamp", [](const R& r) { return py_seconds(r.timestamp); }, [](const R& r) { return text_seconds(r.timestamp); }},
            {"block_number", [](const R& r) { return py_u64(r.block_number); }, text_number<&R::block_number>},
            {"borrow_index", [](const R& r) { return py_big_int(r.borrow_index); },
             [](const R& r) { return big_int_text(r.borrow_index); }},
        };
        return f;
    }
};

// ---- UniswapV3PoolSlot0Data -----------------------------------------------------------------------------

using ledra::UniswapV3PoolSlot0Data;

template <>
struct RecordClass<UniswapV3PoolSlot0Data> {
    // The prefix of the slot0 record's text.
    static constexpr const char* kName = "UniswapV3PoolSlot0Data";
    static PyClass& cls() { return uniswap_v3_pool_slot0_data_class; }
    static const std::vector<FieldOut<UniswapV3PoolSlot0Data>>& fields() {
        using R = UniswapV3PoolSlot0Data;
        // Four entries. The sqrt price is an unsigned magnitude, wrapped as a non-negative BigInt
        // for py_big_int; its text is the magnitude's own digits.
        static const std::vector<FieldOut<R>> f{
            {"timestamp", [](const R& r) { return py_seconds(r.timestamp); }, [](const R& r) { return text_seconds(r.timestamp); }},
            {"block_number", [](const R& r) { return py_u64(r.block_number); }, text_number<&R::block_number>},
            {"tick", [](const R& r) { return py_i64(r.tick); }, text_number<&R::tick>},
            {"sqrt_price_ratio_x96", [](const R& r) { return py_big_int(sim::BigInt{false, r.sqrt_price_ratio_x96}); },
             [](const R& r) { return r.sqrt_price_ratio_x96.to_string(); }},
        };
        return f;
    }
};

// Moves the row into a new instance of the class; the result is a new reference.
template <class Row>
PyResult<PyObject*> record_object(Row row) {
    return new_instance(RecordClass<Row>::cls(), std::move(row));
}

}  // namespace

// Imports decimal on every call and builds Decimal from the text, so the value is exact with no
// float step.
PyResult<PyObject*> py_decimal(const ledra::BigDecimal& d) {
    Ref module = Ref::steal(PyImport_ImportModule("decimal"));
    // If the import failed, type stays empty and the fault below reports the import error.
    Ref type = module ? Ref::steal(PyObject_GetAttrString(module.get(), "Decimal")) : Ref();
    // A zero keeps its scale in Python (0.0000 for scale 4), as every other value does.
    std::string digits = d.to_string();
    // A zero at scale 4 becomes "0.0000". At scale 7 it becomes "0E-7", which Decimal reads as
    // zero with exponent -7, the same scale.
    if (d.digits.magnitude.is_zero() && d.scale > 0)
        digits = d.scale > 5 ? "0E-" + std::to_string(d.scale) : "0." + std::string(static_cast<std::size_t>(d.scale), '0');
    Ref text = Ref::steal(new_str(digits));
    // A missing type or text skips the call and leaves value null, with the earlier error still
    // pending.
    PyObject* value = type && text ? PyObject_CallOneArg(type.get(), text.get()) : nullptr;
    // Thrown as a Fault, not returned through PyResult. The message carries the repr of the
    // pending exception, which pending_error_text removes.
    if (!value) throw Fault("Failed to convert to Python Decimal: " + pending_error_text());
    return value;
}

// Goes through decimal text, so magnitudes wider than 64 bits convert exactly; the base is 10.
PyResult<PyObject*> py_big_int(const sim::BigInt& v) {
    const std::string text = big_int_text(v);
    PyObject* value = PyLong_FromString(text.c_str(), nullptr, 10);
    if (!value) throw Fault("Failed to convert to Python int: " + pending_error_text());
    return value;
}

// Wraps BigDecimal::debug; only snapshot texts use it, for the optional decimals.
std::string py_decimal_debug(const ledra::BigDecimal& d) { return "PyBigDecimal(" + d.debug() + ")"; }

// Each spec is given as a lambda rather than a built value. The second template argument is the
// field count of that class's table.
PyClass token_info_class{[] { return record_spec<TokenInfo, 5>(); }};
PyClass uniswap_v3_pool_info_class{[] { return record_spec<UniswapV3PoolInfo, 9>(); }};
PyClass compound_v2_market_snapshot_class{[] { return record_spec<CompoundV2MarketSnapshot, 23>(); }};
PyClass compound_v2_market_borrow_index_class{[] { return record_spec<CompoundV2MarketBorrowIndex, 3>(); }};
PyClass uniswap_v3_pool_slot0_data_class{[] { return record_spec<UniswapV3PoolSlot0Data, 4>(); }};

// Each of these takes the row by value and moves it into the new instance.
PyResult<PyObject*> token_info_object(ledra::TokenInfo row) { return record_object(std::move(row)); }
PyResult<PyObject*> uniswap_v3_pool_info_object(ledra::UniswapV3PoolInfo row) { return record_object(std::move(row)); }
PyResult<PyObject*> compound_v2_market_snapshot_object(ledra::CompoundV2MarketSnapshot row) {
    return record_object(std::move(row));
}
PyResult<PyObject*> compound_v2_market_borrow_index_object(ledra::CompoundV2MarketBorrowIndex row) {
    return record_object(std::move(row));
}
PyResult<PyObject*> uniswap_v3_pool_slot0_data_object(ledra::UniswapV3PoolSlot0Data row) {
    return record_object(std::move(row));
}

}  // namespace orv::py::ledra_py
