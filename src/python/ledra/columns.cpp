// The column-store result classes and FieldDesc. A column store holds one column per field of
// its rows, all of one length, already in the kinds that become Python values; `move_as_dict()`
// hands them out as lists (leaving the store empty) and the static `describe()` names them.

#include <array>
#include <new>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include <charconv>
#include <cmath>

#include "base/mapped_bytes.hpp"
#include "ledra/access/conversions.hpp"
#include "python/bindings/py_values.hpp"
#include "python/ledra/rows.hpp"
#include "python/state/support.hpp"
#include "serde/codec.hpp"

namespace orv::py::ledra_py {

using state::checked;

namespace {

// ---- FieldDesc ------------------------------------------------------------------------------------

struct FieldDescValue {
    std::string name;
    std::string type;
};

template <std::string FieldDescValue::*M>
PyObject* get_desc_text(PyObject* self, void*) {
    return call_boundary([&]() -> PyResult<PyObject*> {
        auto desc = ORV_TRY(Shared<FieldDescValue>::take(self, field_desc_class));
        return checked(new_str((*desc).*M));
    });
}

PyObject* get_desc_doc(PyObject* self, void*) {
    return call_boundary([&]() -> PyResult<PyObject*> {
        ORV_TRY(Shared<FieldDescValue>::take(self, field_desc_class));
        Py_RETURN_NONE;
    });
}

ClassSpec describe_field_desc() {
    return ClassSpec{
        .name = "FieldDesc",
        .basicsize = sizeof(Instance<FieldDescValue>),
        .slots = {{Py_tp_dealloc, reinterpret_cast<void*>(dealloc_instance<FieldDescValue>)}},
        .properties = {{"name", get_desc_text<&FieldDescValue::name>},
                       {"doc", get_desc_doc},
                       {"type", get_desc_text<&FieldDescValue::type>}},
    };
}

// ---- column stores ----------------------------------------------------------------------------------

// Free-form JSON shown as its compact JSON text.
struct JsonTextCell {
    serde::JsonText value;
};

// A time shown as its UTC text ("2021-05-05 21:42:11 UTC", a fraction only when there is one).
struct TimeTextCell {
    UtcTime time;
};

// One value of a column, in the kind its Python value is made from. An address or a time is kept
// as itself and made a text only for Python: a column of texts would take a block of the heap for
// each of its rows.
using Cell = std::variant<std::monostate, std::string, std::int64_t, std::uint64_t, bool, ledra::BigDecimal, double,
                          serde::JsonText, JsonTextCell, sim::EthAddr, TimeTextCell>;

PyResult<PyObject*> py_cell(const Cell& c) {
    struct V {
        PyResult<PyObject*> operator()(std::monostate) const { Py_RETURN_NONE; }
        PyResult<PyObject*> operator()(const std::string& s) const { return checked(new_str(s)); }
        PyResult<PyObject*> operator()(std::int64_t v) const { return checked(PyLong_FromLongLong(v)); }
        PyResult<PyObject*> operator()(std::uint64_t v) const { return checked(PyLong_FromUnsignedLongLong(v)); }
        PyResult<PyObject*> operator()(bool v) const { return checked(PyBool_FromLong(v)); }
        PyResult<PyObject*> operator()(const ledra::BigDecimal& d) const { return py_decimal(d); }
        PyResult<PyObject*> operator()(double v) const { return checked(PyFloat_FromDouble(v)); }
        PyResult<PyObject*> operator()(const serde::JsonText& map) const {
            // Keys come in the map's (byte) order; numbers keep their integer or float kind.
            auto dict = bindings::pythonize(map);
            if (!dict) throw Fault("called `Result::unwrap()` on an `Err` value");
            return dict->release();
        }
        PyResult<PyObject*> operator()(const JsonTextCell& c) const { return checked(bindings::compact_json_str(c.value)); }
        // "0x" and 40 lower-case digits.
        PyResult<PyObject*> operator()(const sim::EthAddr& a) const {
            static constexpr char kDigits[] = "0123456789abcdef";
            char text[42] = {'0', 'x'};
            for (std::size_t i = 0; i < a.bytes().size(); ++i) {
                text[2 + 2 * i] = kDigits[a.bytes()[i] >> 4];
                text[3 + 2 * i] = kDigits[a.bytes()[i] & 15];
            }
            return checked(PyUnicode_FromStringAndSize(text, sizeof text));
        }
        PyResult<PyObject*> operator()(const TimeTextCell& t) const {
            return checked(new_str(*ledra::option_time_to_string(sim::BlockNumberOrTimestamp(t.time))));
        }
    };
    return std::visit(V{}, c);
}

// The cells of a store, one a row for each column, which can take many times the reply: bulk data,
// in one mapping of its own (huge pages for a large store), column after column, given back to
// the system when the store is dropped or emptied, a column at a time as move_as_dict() hands
// them out.
class ColumnsValue {
public:
    ColumnsValue(std::size_t columns, std::size_t rows) : rows_(rows), dropped_(columns, false) {
        if (columns * rows != 0 && !cells_.reserve(columns * rows * sizeof(Cell), true)) throw std::bad_alloc();
    }
    // The store moved from keeps no column.
    ColumnsValue(ColumnsValue&& other) noexcept
        : cells_(std::move(other.cells_)), rows_(other.rows_), filled_(std::exchange(other.filled_, 0)),
          dropped_(std::exchange(other.dropped_, {})) {}
    ColumnsValue& operator=(ColumnsValue&&) = delete;
    ~ColumnsValue() {
        for (std::size_t i = 0; i < dropped_.size(); ++i) drop(i);
    }

    // The next row's cells, one for each column in order.
    template <std::size_t N>
    void push_row(std::array<Cell, N>&& row) {
        for (std::size_t i = 0; i < N; ++i) new (cell(i, filled_)) Cell(std::move(row[i]));
        ++filled_;
    }
    // Column `i`: no cells once dropped.
    std::span<Cell> column(std::size_t i) { return {cell(i, 0), dropped_[i] ? 0 : filled_}; }
    // Destroys column `i`'s cells and gives back the pages they alone took.
    void drop(std::size_t i) {
        if (dropped_[i]) return;
        for (Cell& c : column(i)) c.~Cell();
        dropped_[i] = true;
        cells_.forget(i * rows_ * sizeof(Cell), (i * rows_ + filled_) * sizeof(Cell));
    }

private:
    Cell* cell(std::size_t column, std::size_t row) {
        return reinterpret_cast<Cell*>(cells_.data()) + column * rows_ + row;
    }

    MappedBytes cells_;
    std::size_t rows_;        // the room of a column
    std::size_t filled_ = 0;  // the rows pushed
    std::vector<bool> dropped_;  // one for each column
};

struct ColumnDef {
    const char* name;
    const char* type;  // as describe() shows it
};

// A column-store class: its Python name, its class object and its columns in order.
struct ColumnsKind {
    const char* name;
    PyClass* cls;
    std::vector<ColumnDef> columns;
};

const ColumnsKind& kind_at(int k);

template <int K>
PyObject* move_as_dict(PyObject* self, PyObject*) {
    return call_boundary([&]() -> PyResult<PyObject*> {
        const ColumnsKind& kind = kind_at(K);
        auto store = ORV_TRY(Exclusive<ColumnsValue>::take(self, *kind.cls));
        Ref dict = Ref::steal(PyDict_New());
        if (!dict) return PythonErrorPending{};
        for (std::size_t i = 0; i < kind.columns.size(); ++i) {
            const std::span<Cell> column = store->column(i);
            Ref list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(column.size())));
            if (!list) return PythonErrorPending{};
            for (std::size_t j = 0; j < column.size(); ++j)
                PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(j), ORV_TRY(py_cell(column[j])));
            // The column is moved out: its storage goes now, whatever happens to the later ones.
            store->drop(i);
            if (PyDict_SetItemString(dict.get(), kind.columns[i].name, list.get()) < 0) return PythonErrorPending{};
        }
        return dict.release();
    });
}

template <int K>
PyObject* describe(PyObject*, PyObject*) {
    return call_boundary([&]() -> PyResult<PyObject*> {
        const ColumnsKind& kind = kind_at(K);
        Ref list = Ref::steal(PyList_New(0));
        if (!list) return PythonErrorPending{};
        for (const ColumnDef& c : kind.columns) {
            Ref desc = Ref::steal(ORV_TRY(new_instance(field_desc_class, FieldDescValue{c.name, c.type})));
            if (PyList_Append(list.get(), desc.get()) < 0) return PythonErrorPending{};
        }
        return list.release();
    });
}

constexpr const char* kMoveAsDictDoc =
    "Move result structure into a Python dictionary, after which, the result structure will be empty.\n"
    "\n"
    "Parameters\n"
    "----------\n"
    "self: pyledra result structure\n"
    "\n"
    "Returns:\n"
    "dict\n"
    "\n"
    "Examples\n"
    "--------\n"
    "\n"
    ">>> result = vizized.token_prices(source, \"UniswapV2\", \"0xdac17f958d2ee523a2206206994597c13d831ec7\", \"1 day\")\n"
    ">>> df = pandas.DataFrame.from_dict(result.move_as_dict())\n"
    "# df can be used as any pandas dataframe";

std::string describe_doc(const char* class_name) {
    return std::string("Describe the fields with their name, doc, and type.\n"
                       "\n"
                       "Returns\n"
                       "-------\n"
                       "Sequence[FieldDesc]\n"
                       "\n"
                       "Examples\n"
                       "--------\n"
                       "\n"
                       "```python\n"
                       ">>> import pyledra\n"
                       ">>> fields = pyledra.") +
           class_name +
           ".describe()\n"
           ">>> print(\"\\n\".join(f\"{f.name} ({f.type}): {f.doc}\" for f in fields))\n"
           "```";
}

template <int K>
ClassSpec columns_spec() {
    const ColumnsKind& kind = kind_at(K);
    // The class is described once; its doc text lives as long as the class.
    static const std::string doc = describe_doc(kind.name);
    return ClassSpec{
        .name = kind.name,
        .basicsize = sizeof(Instance<ColumnsValue>),
        .slots = {{Py_tp_dealloc, reinterpret_cast<void*>(dealloc_instance<ColumnsValue>)}},
        .methods = {{"describe", as_cfunction(describe<K>), METH_NOARGS | METH_STATIC, "", doc.c_str()},
                    {"move_as_dict", as_cfunction(move_as_dict<K>), METH_NOARGS, "", kMoveAsDictDoc}},
    };
}

enum : int {
    kAllTokens,
    kBlocks,
    kGlobals,
    kMarketList,
    kMarketCalls,
    kPoolCalls,
    kExchangeRate,
    kPositions,
    kTokenPairPools
};

const ColumnsKind& kind_at(int k) {
    static const ColumnsKind kinds[] = {
        {"AllTokenColumns",
         &all_token_columns_class,
         {{"address", "Sequence[str]"}, {"name", "Sequence[str]"}, {"symbol", "Sequence[str]"},
          {"decimals", "Sequence[int]"}, {"verified", "Sequence[bool]"}}},
        {"BlockInfoColumns", &block_info_columns_class, {{"number", "Sequence[int]"}, {"timestamp", "Sequence[int]"}}},
        {"CompoundV2GlobalsRowDataColumns",
         &compound_v2_globals_columns_class,
         {{"timestamp", "Sequence[int]"}, {"close_factor", "Sequence[decimal.Decimal]"},
          {"liquidation_incentive", "Sequence[decimal.Decimal]"}}},
        {"CompoundV2MarketListRowDataColumns",
         &compound_v2_market_list_columns_class,
         {{"symbol", "Sequence[str]"}, {"underlying_symbol", "Sequence[str]"}, {"market_address", "Sequence[str]"},
          {"underlying_address", "Sequence[str]"}}},
        // A call's `from` has no column.
        {"CompoundV2MarketCallsRowDataColumns",
         &compound_v2_market_calls_columns_class,
         {{"timestamp", "Sequence[int]"}, {"block_number", "Sequence[int]"}, {"trace_index", "Sequence[int]"},
          {"market_address", "Sequence[str]"}, {"value", "Sequence[Optional[str]]"}, {"call_name", "Sequence[str]"},
          {"data", "Sequence[str]"}}},
        {"UniswapV3PoolCallsRowDataColumns",
         &uniswap_v3_pool_calls_columns_class,
         {{"timestamp", "Sequence[int]"}, {"block_number", "Sequence[int]"}, {"trace_index", "Sequence[int]"},
          {"call_name", "Sequence[str]"}, {"from", "Sequence[PyWallet]"}, {"data", "Sequence[PyJsonMap]"}}},
        {"UniswapV3PoolExchangeRateRowDataColumns",
         &uniswap_v3_exchange_rate_columns_class,
         {{"timestamp", "Sequence[int]"}, {"block_number", "Sequence[int]"}, {"exchange_rate", "Sequence[float]"}}},
        {"UniswapV3PoolTokenidsRowDataColumns",
         &uniswap_v3_positions_columns_class,
         {{"token_id", "Sequence[Optional[int]]"}, {"owner", "Sequence[PyWallet]"}, {"price_lower", "Sequence[float]"},
          {"price_upper", "Sequence[float]"}, {"tick_lower", "Sequence[int]"}, {"tick_upper", "Sequence[int]"},
          {"lp_amount", "Sequence[decimal.Decimal]"}, {"initial_timestamp", "Sequence[int]"},
          {"latest_timestamp", "Sequence[int]"}, {"nb_event", "Sequence[int]"}}},
        {"UniswapV3TokenPairPoolsRowDataColumns",
         &uniswap_v3_token_pair_pools_columns_class,
         {{"pool_address", "Sequence[str]"}, {"created_at", "Sequence[str]"}, {"token0_address", "Sequence[str]"},
          {"token0_symbol", "Sequence[str]"}, {"token0_decimals", "Sequence[int]"}, {"token1_address", "Sequence[str]"},
          {"token1_symbol", "Sequence[str]"}, {"token1_decimals", "Sequence[int]"},
          {"fee_tier", "Sequence[decimal.Decimal]"}, {"evaluated_at", "Sequence[str]"},
          {"total_value_locked_usd", "Sequence[float]"}, {"volume_usd", "Sequence[float]"},
          {"fees_usd", "Sequence[float]"}}},
    };
    return kinds[k];
}

// A store of `rows`, each row giving its cells in column order (taking what it can from a row
// the caller hands over: a row's texts and decimals move into the store rather than being copied).
template <int K, class Rows, class Cells>
PyResult<PyObject*> columns_object(Rows&& rows, Cells cells) {
    const ColumnsKind& kind = kind_at(K);
    using RowCells = std::invoke_result_t<Cells&, decltype(*std::begin(rows))>;
    if (std::tuple_size_v<RowCells> != kind.columns.size()) throw Fault("a row's cells do not match its columns");
    ColumnsValue value(kind.columns.size(), rows.size());
    for (auto& row : rows) value.push_row(cells(row));
    return new_instance(*kind.cls, std::move(value));
}

Cell text_or_empty(std::optional<std::string> s) { return s ? std::move(*s) : std::string(); }
Cell address(const sim::EthAddr& a) { return a; }
Cell seconds(const UtcTime& t) { return t.secs; }
Cell time_text(const UtcTime& t) { return TimeTextCell{t}; }

// Whole-number text `digits` plus one in its last place ("199" -> "200", "9" -> "10").
std::string increment_digits(std::string digits) {
    for (std::size_t i = digits.size(); i-- > 0;) {
        if (digits[i] != '9') {
            ++digits[i];
            return digits;
        }
        digits[i] = '0';
    }
    return "1" + digits;
}

}  // namespace

Result<ledra::BigDecimal, std::string> fee_tier_decimal(double fee_tier) {
    if (!std::isfinite(fee_tier)) return Unexpected(std::string(std::isnan(fee_tier) ? "NaN" : fee_tier > 0 ? "inf" : "-inf"));
    // The shortest text that reads back as the float: 0.3 is "0.3", not the float's exact value
    // 0.299999999999999988897769753748...; then four places, half away from zero.
    char buffer[400];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, std::fabs(fee_tier), std::chars_format::fixed).ptr;
    const std::string text(buffer, end);
    const std::size_t point = text.find('.');
    std::string whole = text.substr(0, point);
    std::string fraction = point == std::string::npos ? "" : text.substr(point + 1);
    fraction.resize(std::max<std::size_t>(fraction.size(), 5), '0');
    std::string scaled = whole + fraction.substr(0, 4);
    if (fraction[4] >= '5') scaled = increment_digits(scaled);
    const bool negative = std::signbit(fee_tier) && scaled.find_first_not_of('0') != std::string::npos;
    auto digits = sim::parse_bigint((negative ? "-" : "") + scaled);
    return ledra::BigDecimal{*digits, 4};
}

namespace {

}  // namespace

PyClass field_desc_class{describe_field_desc};
PyClass all_token_columns_class{columns_spec<kAllTokens>};
PyClass block_info_columns_class{columns_spec<kBlocks>};
PyClass compound_v2_globals_columns_class{columns_spec<kGlobals>};
PyClass compound_v2_market_list_columns_class{columns_spec<kMarketList>};
PyClass compound_v2_market_calls_columns_class{columns_spec<kMarketCalls>};
PyClass uniswap_v3_pool_calls_columns_class{columns_spec<kPoolCalls>};
PyClass uniswap_v3_exchange_rate_columns_class{columns_spec<kExchangeRate>};
PyClass uniswap_v3_positions_columns_class{columns_spec<kPositions>};
PyClass uniswap_v3_token_pair_pools_columns_class{columns_spec<kTokenPairPools>};

PyResult<PyObject*> all_token_columns_object(MappedVector<ledra::TokenInfo> rows) {
    return columns_object<kAllTokens>(rows, [](ledra::TokenInfo& r) {
        return std::to_array<Cell>({address(r.address), text_or_empty(std::move(r.name)), text_or_empty(std::move(r.symbol)),
                                 std::uint64_t{r.decimals}, r.verified});
    });
}

PyResult<PyObject*> block_info_columns_object(const MappedVector<ledra::BlockInfo>& rows) {
    return columns_object<kBlocks>(rows, [](const ledra::BlockInfo& r) {
        return std::to_array<Cell>({r.number, seconds(r.timestamp)});
    });
}

PyResult<PyObject*> compound_v2_globals_columns_object(MappedVector<ledra::CompoundV2GlobalsRowData> rows) {
    return columns_object<kGlobals>(rows, [](ledra::CompoundV2GlobalsRowData& r) {
        return std::to_array<Cell>({seconds(r.timestamp), std::move(r.close_factor), std::move(r.liquidation_incentive)});
    });
}

PyResult<PyObject*> compound_v2_market_list_columns_object(MappedVector<ledra::CompoundV2MarketListRowData> rows) {
    return columns_object<kMarketList>(rows, [](ledra::CompoundV2MarketListRowData& r) {
        return std::to_array<Cell>({text_or_empty(std::move(r.symbol)), text_or_empty(std::move(r.underlying_symbol)), address(r.market_address),
                                 address(r.underlying_address)});
    });
}

PyResult<PyObject*> compound_v2_market_calls_columns_object(MappedVector<ledra::CompoundV2MarketCallsRowData> rows) {
    return columns_object<kMarketCalls>(rows, [](ledra::CompoundV2MarketCallsRowData& r) {
        Cell value = r.value ? Cell(r.value->to_string()) : Cell(std::monostate{});
        // The decoded arguments as compact JSON.
        return std::to_array<Cell>({seconds(r.timestamp), std::uint64_t{r.block_number}, std::uint64_t{r.trace_index},
                                 address(r.market_address), std::move(value), std::move(r.call_name),
                                 JsonTextCell{std::move(r.data)}});
    });
}

PyResult<PyObject*> uniswap_v3_pool_calls_columns_object(MappedVector<ledra::UniswapV3PoolCallsRowData> rows) {
    return columns_object<kPoolCalls>(rows, [](ledra::UniswapV3PoolCallsRowData& r) {
        return std::to_array<Cell>({seconds(r.timestamp), std::uint64_t{r.block_number}, std::uint64_t{r.trace_index},
                                 std::move(r.call_name), address(r.from), std::move(r.data)});
    });
}

PyResult<PyObject*> uniswap_v3_exchange_rate_columns_object(
    const MappedVector<ledra::UniswapV3PoolExchangeRateRowData>& rows) {
    return columns_object<kExchangeRate>(rows, [](const ledra::UniswapV3PoolExchangeRateRowData& r) {
        return std::to_array<Cell>({seconds(r.timestamp), std::uint64_t{r.block_number}, r.exchange_rate});
    });
}

double tick_price(std::int32_t tick) { return std::pow(1.0001, tick); }

PyResult<PyObject*> uniswap_v3_positions_columns_object(MappedVector<ledra::UniswapV3PoolTokenidsRowData> rows) {
    return columns_object<kPositions>(rows, [](ledra::UniswapV3PoolTokenidsRowData& r) {
        Cell token_id = r.token_id ? Cell(std::uint64_t{*r.token_id}) : Cell(std::monostate{});
        return std::to_array<Cell>({std::move(token_id),        address(r.owner),
                                 tick_price(r.tick_lower),   tick_price(r.tick_upper),
                                 std::int64_t{r.tick_lower}, std::int64_t{r.tick_upper},
                                 std::move(r.lp_amount),     seconds(r.initial_timestamp),
                                 seconds(r.latest_timestamp), std::int64_t{r.nb_event}});
    });
}

PyResult<PyObject*> uniswap_v3_token_pair_pools_columns_object(MappedVector<ledra::UniswapV3TokenPairPoolsRowData> rows) {
    return columns_object<kTokenPairPools>(rows, [](ledra::UniswapV3TokenPairPoolsRowData& r) {
        // The caller has refused rows whose fee tier is not a number.
        auto fee_tier = fee_tier_decimal(r.fee_tier);
        if (!fee_tier) throw Fault("called `Result::unwrap()` on an `Err` value");
        return std::to_array<Cell>({address(r.pool_address), time_text(r.created_at), address(r.token0_address),
                                 text_or_empty(std::move(r.token0_symbol)), std::uint64_t{r.token0_decimals},
                                 address(r.token1_address), text_or_empty(std::move(r.token1_symbol)),
                                 std::uint64_t{r.token1_decimals}, std::move(*fee_tier), time_text(r.evaluated_at),
                                 r.total_value_locked_usd, r.volume_usd, r.fees_usd});
    });
}

}  // namespace orv::py::ledra_py
