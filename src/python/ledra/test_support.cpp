// Test-only entry points (built only for the tests) of the market-data rows, reached from Python
// as orv_sdk.test_common._ledra_*:
//
//   _ledra_row(class_name, json)        the result object of that class made from rows in their
//                                       cached JSON form (one row, or a list for a column store)
//   _ledra_forms(query, json)           (compact JSON, pretty JSON, MessagePack bytes) of the
//                                       query's result read from its cached JSON form
//   _ledra_read_msgpack(query, bytes)   the compact JSON of the result read from MessagePack
//   _ledra_cached_call(query, args, reply, error=None)
//                                       the query's result through the cached call, with the
//                                       cache settings read from the environment at each call
//                                       and a stand-in query that answers `reply` (the result in
//                                       its cached JSON form) or, when `reply` is None, fails
//                                       with `error`; gives (compact JSON of the result or None,
//                                       error text or None, whether the stand-in ran)
//   _ledra_query_texts()                [(name, document, postgres template, StarRocks template)]
//                                       of every query
//   _ledra_render_query(name, json, dialect)
//                                       the query's SQL as the query renders it for a database of
//                                       that dialect ("mysql" or "postgres", the database named
//                                       orv_test) with the context given as a JSON object; its
//                                       member "db_version" names the database's version
//
// A payload that does not read raises ValueError with the reader's text.

#include "python/ledra/rows.hpp"

#ifdef ORV_TEST_SUPPORT

#include <string_view>

#include "ledra/cache/cached_call.hpp"
#include "ledra/queries/catalog.hpp"
#include "ledra/records/row_forms.hpp"
#include "python/pyapi/args.hpp"
#include "python/state/support.hpp"

namespace orv::py::ledra_py {

namespace {

using state::checked;

// Sets ValueError and returns the pending-error marker, so a caller can ORV_TRY_VOID it and leave
// at once.
PyResult<void> value_error(const std::string& text) {
    PyErr_SetString(PyExc_ValueError, text.c_str());
    return PythonErrorPending{};
}

// Reads a result of type T from its cached JSON form. A payload that does not read raises
// ValueError with the reader's error text.
template <class T>
PyResult<T> read_json(const std::string& json) {
    auto r = ledra::read_result_from_json<T>(json);
    if (!r) {
        // ORV_TRY_VOID returns the pending error here, so the dereference below runs only on
        // success.
        ORV_TRY_VOID(value_error(r.error().to_string()));
    }
    return std::move(*r);
}

// make is one of the *_object functions of rows.hpp; it receives the parsed value and gives the
// new Python object.
template <class T, class Make>
PyResult<PyObject*> row_object(const std::string& json, Make make) {
    return make(ORV_TRY(read_json<T>(json)));
}

// Class names match exactly, case included. Single-record classes read one row, and column-store
// classes read the whole list result type.
PyResult<PyObject*> make_row(std::string_view cls, const std::string& json) {
    if (cls == "TokenInfo") return row_object<ledra::TokenInfo>(json, token_info_object);
    if (cls == "UniswapV3PoolInfo") return row_object<ledra::UniswapV3PoolInfo>(json, uniswap_v3_pool_info_object);
    if (cls == "CompoundV2MarketSnapshot")
        return row_object<ledra::CompoundV2MarketSnapshot>(json, compound_v2_market_snapshot_object);
    if (cls == "CompoundV2MarketBorrowIndex")
        return row_object<ledra::CompoundV2MarketBorrowIndex>(json, compound_v2_market_borrow_index_object);
    if (cls == "AllTokenColumns") return row_object<ledra::AllTokenInfoResult>(json, all_token_columns_object);
    if (cls == "BlockInfoColumns") return row_object<ledra::BlocksFromIntervalResult>(json, block_info_columns_object);
    if (cls == "CompoundV2GlobalsRowDataColumns")
        return row_object<ledra::CompoundV2GlobalsResult>(json, compound_v2_globals_columns_object);
    if (cls == "CompoundV2MarketListRowDataColumns")
        return row_object<ledra::CompoundV2MarketListResult>(json, compound_v2_market_list_columns_object);
    if (cls == "CompoundV2MarketCallsRowDataColumns")
        return row_object<ledra::CompoundV2MarketCallsResult>(json, compound_v2_market_calls_columns_object);
    if (cls == "UniswapV3PoolCallsRowDataColumns")
        return row_object<ledra::UniswapV3PoolCallsResult>(json, uniswap_v3_pool_calls_columns_object);
    // An unknown class raises ValueError naming it.
    ORV_TRY_VOID(value_error("no result class " + std::string(cls)));
    return PythonErrorPending{};
}

// Runs `use` with the query's result type.
template <class Use>
PyResult<PyObject*> with_result_type(std::string_view query, Use use) {
    // A default-built value of the result type is passed only so the generic lambda can recover
    // the type with decltype; its contents are never read. Query names match exactly.
    if (query == "token_info") return use(ledra::TokenInfoResult{});
    if (query == "all_token_info") return use(ledra::AllTokenInfoResult{});
    if (query == "blocks_from_interval") return use(ledra::BlocksFromIntervalResult{});
    if (query == "compound_v2_globals") return use(ledra::CompoundV2GlobalsResult{});
    if (query == "compound_v2_market_list") return use(ledra::CompoundV2MarketListResult{});
    if (query == "compound_v2_market_calls") return use(ledra::CompoundV2MarketCallsResult{});
    if (query == "compound_v2_market_snapshot") return use(ledra::CompoundV2MarketSnapshotResult{});
    if (query == "compound_v2_market_borrow_index") return use(ledra::CompoundV2MarketBorrowIndexResult{});
    if (query == "uniswap_v3_pool_info") return use(ledra::UniswapV3PoolInfoResult{});
    if (query == "uniswap_v3_pool_calls") return use(ledra::UniswapV3PoolCallsResult{});
    if (query == "uniswap_v3_pool_slot0_data") return use(ledra::UniswapV3PoolSlot0Result{});
    if (query == "uniswap_v3_token_pair_pools") return use(ledra::UniswapV3TokenPairPoolsResult{});
    if (query == "uniswap_v3_pool_exchange_rate") return use(ledra::UniswapV3PoolExchangeRateResult{});
    if (query == "uniswap_v3_pool_liquidity_positions") return use(ledra::UniswapV3PoolLiquidityPositionsResult{});
    // An unknown query raises ValueError naming it.
    ORV_TRY_VOID(value_error("no query " + std::string(query)));
    return PythonErrorPending{};
}

// Both arguments are required, may be given by keyword, and must convert to text.
PyObject* fn_row(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return call_boundary([&]() -> PyResult<PyObject*> {
        PyObject* values[2];
        // The trailing 2 is the number of required parameters.
        ORV_TRY_VOID(parse_fast_args({"_ledra_row", {"class_name", "json"}, 2}, args, nargs, kwnames, values));
        const std::string cls = ORV_TRY(to_text(values[0]));
        return make_row(cls, ORV_TRY(to_text(values[1])));
    });
}

// Reads the cached JSON and writes it back in three forms, so a test can compare round trips
// between them.
PyObject* fn_forms(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return call_boundary([&]() -> PyResult<PyObject*> {
        PyObject* values[2];
        ORV_TRY_VOID(parse_fast_args({"_ledra_forms", {"query", "json"}, 2}, args, nargs, kwnames, values));
        const std::string query = ORV_TRY(to_text(values[0]));
        const std::string json = ORV_TRY(to_text(values[1]));
        return with_result_type(query, [&](auto empty) -> PyResult<PyObject*> {
            // A JSON payload that does not read raises ValueError before any output is made.
            const auto result = ORV_TRY(read_json<decltype(empty)>(json));
            const std::string compact = *ledra::to_compact_json(result);
            const std::string pretty = *ledra::to_pretty_json(result);
            const std::string packed = *ledra::to_cache_msgpack(result);
            // s# makes str objects of the two JSON texts and y# makes bytes of the MessagePack.
            // The explicit sizes keep any zero bytes in the payload.
            return checked(Py_BuildValue("(s#s#y#)", compact.data(), static_cast<Py_ssize_t>(compact.size()), pretty.data(),
                                         static_cast<Py_ssize_t>(pretty.size()), packed.data(),
                                         static_cast<Py_ssize_t>(packed.size())));
        });
    });
}

// Reads MessagePack bytes as the query's result type and answers with its compact JSON, the
// reverse direction of fn_forms.
PyObject* fn_read_msgpack(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return call_boundary([&]() -> PyResult<PyObject*> {
        PyObject* values[2];
        ORV_TRY_VOID(parse_fast_args({"_ledra_read_msgpack", {"query", "payload"}, 2}, args, nargs, kwnames, values));
        const std::string query = ORV_TRY(to_text(values[0]));
        // Only an exact bytes object passes this check. Anything else, bytearray and memoryview
        // included, raises TypeError.
        if (!PyBytes_Check(values[1])) {
            PyErr_SetString(PyExc_TypeError, "payload must be bytes");
            return PythonErrorPending{};
        }
        // The view borrows the bytes object's buffer, which the caller's argument keeps alive for
        // the whole call.
        const std::string_view payload(PyBytes_AS_STRING(values[1]), static_cast<std::size_t>(PyBytes_GET_SIZE(values[1])));
        return with_result_type(query, [&](auto empty) -> PyResult<PyObject*> {
            auto result = ledra::read_result_from_msgpack<decltype(empty)>(payload);
            // A payload that does not read raises ValueError with the reader's text.
            if (!result) {
                ORV_TRY_VOID(value_error(result.error().to_string()));
            }
            return checked(new_str(*ledra::to_compact_json(*result)));
        });
    });
}

PyObject* fn_cached_call(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return call_boundary([&]() -> PyResult<PyObject*> {
        PyObject* values[4];
        // Three of the four parameters are required; an omitted error leaves its slot null, which
        // the check below handles.
        ORV_TRY_VOID(parse_fast_args({"_ledra_cached_call", {"query", "args", "reply", "error"}, 3}, args, nargs, kwnames,
                                     values));
        const std::string query = ORV_TRY(to_text(values[0]));
        const std::string arguments = ORV_TRY(to_text(values[1]));
        const std::optional<std::string> reply =
            values[2] == Py_None ? std::nullopt : std::optional<std::string>(ORV_TRY(to_text(values[2])));
        // A missing or None error becomes the empty string.
        const std::string error = !values[3] || values[3] == Py_None ? std::string() : ORV_TRY(to_text(values[3]));
        return with_result_type(query, [&](auto empty) -> PyResult<PyObject*> {
            using T = decltype(empty);
            T answer{};
            // The reply is read before cached_call, so a reply that does not read raises
            // ValueError without touching the cache.
            if (reply) answer = ORV_TRY(read_json<T>(*reply));
            bool ran = false;
            // Read from the environment on each call, so a test can change the cache variables
            // between calls.
            const auto settings = ledra::cache::CacheLoggerSettings::from_env();
            auto result = ledra::cache::cached_call<T>(settings, query, arguments, [&]() -> Result<T, ledra::LedraError> {
                ran = true;
                if (!reply) return ledra::LedraError(error);
                return answer;
            });
            // Exactly one of out and failure is text; the other holds a borrowed None.
            Ref out = result ? Ref::steal(new_str(*ledra::to_compact_json(*result))) : Ref::borrow(Py_None);
            Ref failure = result ? Ref::borrow(Py_None) : Ref::steal(new_str(result.error().to_string()));
            // A failed new_str leaves its error pending.
            if (!out || !failure) return PythonErrorPending{};
            // The O format adds its own references, so the Refs can still drop theirs afterwards.
            return checked(Py_BuildValue("(OOO)", out.get(), failure.get(), ran ? Py_True : Py_False));
        });
    });
}

// Answers with one 4-tuple per catalog entry, in catalog order.
PyObject* fn_query_texts(PyObject*, PyObject*) {
    return call_boundary([&]() -> PyResult<PyObject*> {
        // The list starts empty and grows with PyList_Append.
        Ref list = Ref::steal(ORV_TRY(checked(PyList_New(0))));
        for (const ledra::QueryTexts& q : ledra::query_texts()) {
            const std::string_view parts[] = {q.name, q.document, q.request->postgres_template,
                                              q.request->starrocks_template};
            Ref item = Ref::steal(ORV_TRY(checked(PyTuple_New(4))));
            // PyTuple_SET_ITEM takes over the new string's reference, so no Ref wraps it.
            for (Py_ssize_t i = 0; i < 4; ++i) PyTuple_SET_ITEM(item.get(), i, ORV_TRY(checked(new_str(parts[i]))));
            // PyList_Append adds its own reference, and Ref drops item's at the end of the turn.
            if (PyList_Append(list.get(), item.get()) < 0) return PythonErrorPending{};
        }
        return list.release();
    });
}

// Renders a catalog query's SQL for a named dialect, with the render context given as JSON text.
PyObject* fn_render_query(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return call_boundary([&]() -> PyResult<PyObject*> {
        PyObject* values[3];
        ORV_TRY_VOID(parse_fast_args({"_ledra_render_query", {"name", "json", "dialect"}, 3}, args, nargs, kwnames, values));
        const std::string name = ORV_TRY(to_text(values[0]));
        const std::string json = ORV_TRY(to_text(values[1]));
        const std::string dialect = ORV_TRY(to_text(values[2]));
        const ledra::QueryTexts* texts = nullptr;
        // A linear search over the catalog; if names repeat, the last match wins.
        for (const ledra::QueryTexts& q : ledra::query_texts())
            if (q.name == name) texts = &q;
        // A name missing from the catalog raises ValueError.
        if (!texts) {
            ORV_TRY_VOID(value_error("no query " + name));
        }
        // The context must read as a JSON object; anything else raises ValueError with the
        // reader's text.
        auto context = serde::from_json<serde::Object>(json);
        if (!context) {
            ORV_TRY_VOID(value_error(context.error().to_string()));
        }
        // The database is only named: rendering opens no connection.
        ledra::DbPool pool;
        pool.descriptor.database = "orv_test";
        // Only "mysql" selects StarRocks; any other text, "postgres" included, renders for
        // PostgreSQL.
        pool.is_starrocks = dialect == "mysql";
        // The context may name the database's version ({"provider", "id"}), which the
        // rendering puts in as `db_version`; without one it is empty.
        if (auto v = context->find("db_version"); v != context->end()) {
            // Only members provider and id that are strings are copied; any other member or type
            // is ignored.
            if (const auto* version = v->second.get<serde::Object>()) {
                for (auto [key, member] : {std::pair{"provider", &pool.version.provider}, std::pair{"id", &pool.version.id}})
                    if (auto m = version->find(key); m != version->end() && m->second.get<std::string>())
                        *member = *m->second.get<std::string>();
            }
        }
        // A copy, so the catalog's request stays unchanged when its template is replaced below.
        ledra::SqlRequest request = *texts->request;
        ledra::SqlConnection connection;
        if (pool.is_starrocks) {
            // The StarRocks branch keeps the request's own templates.
            connection.starrocks = pool;
        } else {
            // The StarRocks text, rendered as PostgreSQL would get it.
            request.postgres_template = request.starrocks_template;
            connection.postgres = pool;
        }
        // The context is moved into the rendering and is not used again.
        auto sql = ledra::render_sql_request(connection, request, std::move(*context));
        if (!sql) {
            // chain_text gives the whole chain of the rendering error as the ValueError text.
            ORV_TRY_VOID(value_error(sql.error().chain_text()));
        }
        return checked(new_str(sql->sql));
    });
}

// The test entry points; each ml_name becomes the attribute set on test_common. _ledra_query_texts
// takes no arguments, and the rest use the fastcall form through as_cfunction.
PyMethodDef g_functions[] = {
    {"_ledra_row", as_cfunction(fn_row), METH_FASTCALL | METH_KEYWORDS, nullptr},
    {"_ledra_forms", as_cfunction(fn_forms), METH_FASTCALL | METH_KEYWORDS, nullptr},
    {"_ledra_read_msgpack", as_cfunction(fn_read_msgpack), METH_FASTCALL | METH_KEYWORDS, nullptr},
    {"_ledra_cached_call", as_cfunction(fn_cached_call), METH_FASTCALL | METH_KEYWORDS, nullptr},
    {"_ledra_query_texts", fn_query_texts, METH_NOARGS, nullptr},
    {"_ledra_render_query", as_cfunction(fn_render_query), METH_FASTCALL | METH_KEYWORDS, nullptr},
};

}  // namespace

// Each function is bound with test_common as its self. The first failure stops the loop with the
// error pending, and functions already set stay on the module.
PyResult<void> add_test_support(PyObject* test_common) {
    for (PyMethodDef& def : g_functions) {
        Ref fn = Ref::steal(PyCFunction_NewEx(&def, test_common, nullptr));
        if (!fn || PyObject_SetAttrString(test_common, def.ml_name, fn.get()) < 0) return PythonErrorPending{};
    }
    return {};
}

}  // namespace orv::py::ledra_py

#else

namespace orv::py::ledra_py {

// Without ORV_TEST_SUPPORT, nothing is added and the call always succeeds.
PyResult<void> add_test_support(PyObject*) { return {}; }

}  // namespace orv::py::ledra_py

#endif
