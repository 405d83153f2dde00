// Test-only entry point (built only for the tests and examples of this tree): market data held in
// memory, put in the process-wide slot, so that simulations build and run without a market-data
// service.
//
//   orv_sdk.test_common._use_market_data(json_text)   # or None: back to no market data
//
// The document: {"tokens": {"WETH": {"address": "0x..", "decimals": 18, "name": "..."}, ...},
//                "pools": [{"pair": "WETH/USDC", "token_addresses": ["0x..", "0x.."],
//                           "token_decimals": [18, 6], "address": "0x..", "fee_tier": "3000"}],
//                "blocks": [[number, unix seconds], ...],
//                "rates": {"<pool address>": [[block, unix seconds, rate], ...]},
//                "rates_fail_after": n,  (the pool-rate queries after the first n fail)
//                "uniswap_v3_pools": {"<pool address>": {"token_symbols": ["WETH", "USDC"],
//                                     "token_decimals": [18, 6], "fee_tier": "0.05", "tick_spacing": 10,
//                                     "slot0": [block, tick, "sqrt price x96"],
//                                     "positions": [[tick_lower, tick_upper, "lp amount"], ...],
//                                     "calls": [[block, trace index, "mint", {arguments}], ...]}},
//                "fail": "text"}   (every query fails with this Ledra error when given)
//
//   orv_sdk.test_common._register_parameters(fn)      # fn(Parameters) as an observable's
//                                                     # `register` gets it; returns the sealed
//                                                     # parameters as SealedParameters
//   orv_sdk.test_common._resolve_description(sealed, description)
//                                                     # the resolved description's debug text, or
//                                                     # ValueError with the resolution's error

#include "python/simulator/classes.hpp"

#ifdef ORV_TEST_SUPPORT

#include <atomic>
#include <cstdlib>
#include <memory>
#include <string>

#include "ledra/source/ledra_data_source.hpp"
#include "python/pyapi/args.hpp"
#include "sim/guard/owned_ref.hpp"
#include "serde/codec.hpp"
#include "serde/value.hpp"
#include "sim/market_data/in_memory_source.hpp"

namespace orv::py::simulator {

namespace {

// Raises ValueError with the text after a "market data: " prefix and returns the pending-error
// marker. Functions returning PyResult<void> can return it directly; the others call it and then
// return PythonErrorPending themselves.
PyResult<void> bad(const std::string& text) {
    PyErr_SetString(PyExc_ValueError, ("market data: " + text).c_str());
    return PythonErrorPending{};
}

// Yields nullptr both when `v` is not an object and when the key is absent. Callers therefore
// treat optional sections with a plain pointer test. Looking up inside a non-object fails the same
// way as a missing key.
const serde::Value* member(const serde::Value& v, const char* key) {
    const auto* o = v.get<serde::Object>();
    if (!o) return nullptr;
    auto it = o->find(key);
    return it == o->end() ? nullptr : &it->second;
}

// A missing member (null) and a value that is not a string both give the same "<what> must be a
// text" error.
PyResult<std::string> text(const serde::Value* v, const char* what) {
    if (!v || !v->get<std::string>()) {
        bad(std::string(what) + " must be a text");
        return PythonErrorPending{};
    }
    return *v->get<std::string>();
}

// Only a value held as std::uint64_t passes. Anything else, such as a float, a string or a missing
// member, is reported as not a non-negative integer.
PyResult<std::uint64_t> number(const serde::Value* v, const char* what) {
    if (!v || !v->get<std::uint64_t>()) {
        bad(std::string(what) + " must be a non-negative integer");
        return PythonErrorPending{};
    }
    return *v->get<std::uint64_t>();
}

// The text is read first, so a missing or non-text value gives the text error. Only after that is
// it parsed as an address, and a failed parse echoes the text back in the message.
PyResult<EthAddress> address(const serde::Value* v, const char* what) {
    const std::string t = ORV_TRY(text(v, what));
    auto a = EthAddress::create(t);
    if (!a) {
        bad(std::string(what) + ": " + t + " is no address");
        return PythonErrorPending{};
    }
    return *a;
}

// The in-memory source whose pool-rate queries may start failing after some of them.
class TestSource final : public sim::InMemoryMarketDataSource {
public:
    // Unset means pool-rate queries never fail. With 2, the first two queries succeed and every
    // later one fails.
    std::optional<std::uint64_t> rates_fail_after;

    // The counter only advances while `rates_fail_after` is set, because `&&` short-circuits. With
    // 2: calls 0 and 1 pass (0 >= 2 and 1 >= 2 are false), and call 2 fails because 2 >= 2.
    Result<std::vector<sim::UniswapV3PoolExchangeRateRowData>, sim::CoreError> pool_exchange_rate(
        const EthAddress& pool, std::uint64_t first, std::uint64_t last) const override {
        if (rates_fail_after && rate_calls_++ >= *rates_fail_after)
            return Unexpected(sim::make_ledra_error("pool rates are unavailable"));
        return InMemoryMarketDataSource::pool_exchange_rate(pool, first, last);
    }

private:
    // It is mutable so the const override can count calls, and atomic so that queries from several
    // threads each take a distinct count.
    mutable std::atomic<std::uint64_t> rate_calls_{0};
};

// A value held as int64 is taken as is. Otherwise it falls back to `number`, so a value held as
// uint64 is cast, and any other kind reports the non-negative-integer error.
PyResult<std::int64_t> signed_number(const serde::Value* v, const char* what) {
    if (v && v->get<std::int64_t>()) return *v->get<std::int64_t>();
    return static_cast<std::int64_t>(ORV_TRY(number(v, what)));
}

// Null for a null input, a non-array, or an array whose length is not exactly two.
const serde::Array* pair_of(const serde::Value* v) {
    const auto* a = v ? v->get<serde::Array>() : nullptr;
    return a && a->size() == 2 ? a : nullptr;
}

// A Uniswap v3 pool built from market data and replayed: description, slot0, positions, calls.
PyResult<void> read_uniswap_v3_pool(TestSource& source, const std::string& text_address, const serde::Value& p) {
    // The address is the object key of the "uniswap_v3_pools" section, so a malformed key fails
    // here before any field is read.
    const auto address = sim::EthAddr::parse(text_address);
    if (!address) return bad("uniswap_v3_pools: " + text_address + " is no address");
    const auto* symbols = pair_of(member(p, "token_symbols"));
    const auto* decimals = pair_of(member(p, "token_decimals"));
    if (!symbols || !decimals) return bad("uniswap_v3_pools need two token_symbols and two token_decimals");
    // The fee tier is decimal text such as "0.05". The parser's own error text is appended when it
    // fails.
    auto fee = sim::parse_decimal(ORV_TRY(text(member(p, "fee_tier"), "uniswap_v3_pools.fee_tier")));
    if (!fee) return bad("uniswap_v3_pools.fee_tier: " + fee.error());
    // Braced initializer lists evaluate left to right, so the first bad field is the one reported.
    // A failure leaves the description unassigned.
    source.pool_descriptions[*address] = sim::UniswapV3PoolDescription{
        ORV_TRY(text(&(*symbols)[0], "uniswap_v3_pools.token_symbols")),
        ORV_TRY(text(&(*symbols)[1], "uniswap_v3_pools.token_symbols")),
        static_cast<std::uint8_t>(ORV_TRY(number(&(*decimals)[0], "uniswap_v3_pools.token_decimals"))),
        static_cast<std::uint8_t>(ORV_TRY(number(&(*decimals)[1], "uniswap_v3_pools.token_decimals"))),
        std::move(*fee), ORV_TRY(signed_number(member(p, "tick_spacing"), "uniswap_v3_pools.tick_spacing"))};
    // slot0 is required and must be an array of exactly three entries. Each pool gets one slot0
    // row appended.
    const auto* slot0 = member(p, "slot0") ? member(p, "slot0")->get<serde::Array>() : nullptr;
    if (!slot0 || slot0->size() != 3) return bad("uniswap_v3_pools.slot0 is [block, tick, sqrt price]");
    // The sqrt price is kept as text in the document and parsed as a big unsigned integer.
    auto sqrt = sim::parse_biguint(ORV_TRY(text(&(*slot0)[2], "uniswap_v3_pools.slot0")));
    if (!sqrt) return bad("uniswap_v3_pools.slot0: " + sqrt.error());
    source.slot0[*address].push_back(
        {ORV_TRY(number(&(*slot0)[0], "uniswap_v3_pools.slot0")),
         static_cast<std::int32_t>(ORV_TRY(signed_number(&(*slot0)[1], "uniswap_v3_pools.slot0"))), std::move(*sqrt)});
    // "positions" is optional, and a missing or non-array value is skipped. Each row is stored
    // with an empty first field, followed by the lower tick, the upper tick and the LP amount.
    if (const auto* positions = member(p, "positions"); positions && positions->get<serde::Array>()) {
        for (const auto& row : *positions->get<serde::Array>()) {
            const auto* r = row.get<serde::Array>();
            if (!r || r->size() != 3) return bad("uniswap_v3_pools.positions are [tick_lower, tick_upper, lp amount]");
            auto lp = sim::parse_decimal(ORV_TRY(text(&(*r)[2], "uniswap_v3_pools.positions")));
            if (!lp) return bad("uniswap_v3_pools.positions: " + lp.error());
            source.positions[*address].push_back(
                {std::nullopt, static_cast<std::int32_t>(ORV_TRY(signed_number(&(*r)[0], "uniswap_v3_pools.positions"))),
                 static_cast<std::int32_t>(ORV_TRY(signed_number(&(*r)[1], "uniswap_v3_pools.positions"))),
                 std::move(*lp)});
        }
    }
    // "calls" is optional. A row needs exactly four entries and an object in the last slot. That
    // object is re-encoded as JSON text for the stored call.
    if (const auto* calls = member(p, "calls"); calls && calls->get<serde::Array>()) {
        for (const auto& row : *calls->get<serde::Array>()) {
            const auto* r = row.get<serde::Array>();
            if (!r || r->size() != 4 || !(*r)[3].get<serde::Object>())
                return bad("uniswap_v3_pools.calls are [block, trace index, name, {arguments}]");
            source.pool_calls[*address].push_back(
                {ORV_TRY(number(&(*r)[0], "uniswap_v3_pools.calls")),
                 static_cast<std::uint32_t>(ORV_TRY(number(&(*r)[1], "uniswap_v3_pools.calls"))),
                 ORV_TRY(text(&(*r)[2], "uniswap_v3_pools.calls")),
                 serde::JsonText::from_object(*(*r)[3].get<serde::Object>())});
        }
    }
    // On any earlier failure, the partly filled source is dropped by read_document, which
    // propagates the error.
    return {};
}

// Every section is optional, and an absent one leaves that part of the source empty. The result is
// shared so the factory installed by _use_market_data can hand out the same instance.
PyResult<std::shared_ptr<TestSource>> read_document(const std::string& json) {
    auto doc = serde::from_json<serde::Value>(json);
    if (!doc) {
        bad(doc.error().to_string());
        return PythonErrorPending{};
    }
    auto source = std::make_shared<TestSource>();
    // Each key is the token symbol. The name is optional and every row is marked verified.
    if (const auto* tokens = member(*doc, "tokens"); tokens && tokens->get<serde::Object>()) {
        for (const auto& [symbol, info] : *tokens->get<serde::Object>()) {
            sim::TokenInfoRow row;
            row.address = ORV_TRY(text(member(info, "address"), "tokens.address"));
            row.decimals = static_cast<std::uint8_t>(ORV_TRY(number(member(info, "decimals"), "tokens.decimals")));
            row.symbol = symbol;
            if (const auto* name = member(info, "name"); name && name->get<std::string>()) row.name = *name->get<std::string>();
            row.verified = true;
            source->tokens[symbol] = std::move(row);
        }
    }
    if (const auto* pools = member(*doc, "pools"); pools && pools->get<serde::Array>()) {
        for (const auto& p : *pools->get<serde::Array>()) {
            // The pair text, for example "WETH/USDC", must parse as a token pair or the document
            // is rejected.
            const std::string pair = ORV_TRY(text(member(p, "pair"), "pools.pair"));
            auto tokens = TokenSymbolPair::from_str(pair);
            if (!tokens) {
                bad("pools.pair: " + pair + " is no token pair");
                return PythonErrorPending{};
            }
            const auto* addresses = member(p, "token_addresses");
            const auto* decimals = member(p, "token_decimals");
            // Both lists must be arrays of exactly two entries, in the same token order as the
            // pair.
            if (!addresses || !addresses->get<serde::Array>() || addresses->get<serde::Array>()->size() != 2 || !decimals ||
                !decimals->get<serde::Array>() || decimals->get<serde::Array>()->size() != 2) {
                bad("pools need two token_addresses and two token_decimals");
                return PythonErrorPending{};
            }
            const auto& a = *addresses->get<serde::Array>();
            const auto& d = *decimals->get<serde::Array>();
            // The fields are filled left to right, so the first invalid address or decimal in that
            // order is the one reported.
            sim::HistoricalPoolInfo info{*tokens,
                                         {ORV_TRY(address(&a[0], "pools.token_addresses")),
                                          ORV_TRY(address(&a[1], "pools.token_addresses"))},
                                         {static_cast<std::uint8_t>(ORV_TRY(number(&d[0], "pools.token_decimals"))),
                                          static_cast<std::uint8_t>(ORV_TRY(number(&d[1], "pools.token_decimals")))},
                                         ORV_TRY(address(member(p, "address"), "pools.address")),
                                         ORV_TRY(text(member(p, "fee_tier"), "pools.fee_tier"))};
            source->pools.push_back(std::move(info));
        }
    }
    if (const auto* blocks = member(*doc, "blocks"); blocks && blocks->get<serde::Array>()) {
        for (const auto& b : *blocks->get<serde::Array>()) {
            const auto* row = b.get<serde::Array>();
            if (!row || row->size() != 2) {
                bad("blocks are [number, unix seconds] pairs");
                return PythonErrorPending{};
            }
            const std::uint64_t n = ORV_TRY(number(&(*row)[0], "blocks.number"));
            const std::uint64_t t = ORV_TRY(number(&(*row)[1], "blocks.timestamp"));
            // Blocks are appended in document order, with zero nanoseconds.
            source->blocks.push_back({n, UtcTime{static_cast<std::int64_t>(t), 0}});
        }
    }
    if (const auto* rates = member(*doc, "rates"); rates && rates->get<serde::Object>()) {
        for (const auto& [pool, rows] : *rates->get<serde::Object>()) {
            const auto* list = rows.get<serde::Array>();
            if (!list) {
                bad("rates are lists of [block, unix seconds, rate]");
                return PythonErrorPending{};
            }
            // Rows are keyed by the pool address text exactly as written. It is not parsed, unlike
            // the keys of "uniswap_v3_pools".
            auto& out = source->rates[pool];
            for (const auto& r : *list) {
                const auto* row = r.get<serde::Array>();
                if (!row || row->size() != 3) {
                    bad("rates are lists of [block, unix seconds, rate]");
                    return PythonErrorPending{};
                }
                const std::uint64_t block = ORV_TRY(number(&(*row)[0], "rates.block"));
                const std::uint64_t t = ORV_TRY(number(&(*row)[1], "rates.timestamp"));
                const auto& v = (*row)[2];
                // A float or an unsigned integer is accepted. Anything else, for example the text
                // "1.5" or a negative integer, becomes 0.0 without an error.
                const double rate = v.get<double>() ? *v.get<double>() : v.get<std::uint64_t>() ? static_cast<double>(*v.get<std::uint64_t>()) : 0.0;
                out.push_back({UtcTime{static_cast<std::int64_t>(t), 0}, block, rate});
            }
        }
    }
    if (const auto* pools = member(*doc, "uniswap_v3_pools"); pools && pools->get<serde::Object>())
        for (const auto& [pool, p] : *pools->get<serde::Object>()) ORV_TRY_VOID(read_uniswap_v3_pool(*source, pool, p));
    // Must be a non-negative integer when present. With 0, every pool-rate query fails.
    if (const auto* after = member(*doc, "rates_fail_after")) source->rates_fail_after = ORV_TRY(number(after, "rates_fail_after"));
    // Turned into a Ledra error stored on the source, which the source uses to fail every query.
    if (const auto* fail = member(*doc, "fail")) source->fail_with = sim::make_ledra_error(ORV_TRY(text(fail, "fail")));
    return source;
}

PyObject* use_market_data(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return call_boundary([&]() -> PyResult<PyObject*> {
        PyObject* values[1];
        ORV_TRY_VOID(parse_fast_args({"_use_market_data", {"document"}, 1}, args, nargs, kwnames, values));
        // The reset runs before the argument is inspected, so it happens for None and for
        // documents, including malformed ones.
        sim::MarketDataTesting::reset();
        if (values[0] == Py_None) {
            // Back to the market-data library.
            ::orv::ledra::install_ledra_data_source();
            Py_RETURN_NONE;
        }
        // The document is read completely before the factory is replaced. A bad document raises
        // ValueError and leaves the factory untouched, although the reset above has already run.
        const std::string json = ORV_TRY(convert_arg(values[0], "document", to_text));
        std::shared_ptr<TestSource> source = ORV_TRY(read_document(json));
        // The factory ignores its argument and returns the same source every time. All simulations
        // built afterwards therefore share one source, including its rate-call counter.
        sim::set_market_data_source_factory(
            [source](const std::string&) -> Result<sim::SharedDataSource, sim::SimulatorError> { return source; });
        // The process-wide source is made from the settings file that LEDRA_CONFIG names; the
        // in-memory source reads none, but the variable must be there.
        if (!std::getenv("LEDRA_CONFIG")) setenv("LEDRA_CONFIG", "in-memory", 0);
        Py_RETURN_NONE;
    });
}

PyObject* register_parameters(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return call_boundary([&]() -> PyResult<PyObject*> {
        PyObject* values[1];
        ORV_TRY_VOID(parse_fast_args({"_register_parameters", {"fn"}, 1}, args, nargs, kwnames, values));
        // The parameters start at time zero. `fn` fills them through a Python Parameters object
        // lent mutable access.
        lang::Parameters parameters = lang::parameters_new(UtcTime{0, 0});
        Ref result;
        {
            // The guard and the Python wrapper live only inside this block. Both are gone before
            // `parameters` is moved into `seal` below.
            auto [guard, handle] = sim::owned_ref_mut_new(parameters);
            Ref object = Ref::steal(ORV_TRY(new_parameters(std::move(handle))));
            result = Ref::steal(PyObject_CallOneArg(values[0], object.get()));
            (void)guard.release();
        }
        // The value that `fn` returns is ignored. Only a null result, meaning `fn` raised, stops
        // the sealing.
        if (!result) return PythonErrorPending{};
        return new_sealed_parameters(lang::run_parameters(lang::seal(std::move(parameters))));
    });
}

PyObject* resolve_description(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return call_boundary([&]() -> PyResult<PyObject*> {
        PyObject* values[2];
        ORV_TRY_VOID(parse_fast_args({"_resolve_description", {"sealed", "description"}, 2}, args, nargs, kwnames, values));
        // The description texts are copied before the sealed parameters are entered, so the
        // callback only resolves them.
        const ObservableDescriptionTexts texts = ORV_TRY(copy_observable_description(values[1]));
        std::string text;
        ORV_TRY_VOID(with_sealed_parameters(values[0], "sealed", [&](const lang::SealedParameters& p) -> PyResult<void> {
            auto resolved = observable_description_from_py(texts, p);
            if (!resolved) {
                // The resolution error's alternate text becomes the ValueError message.
                PyErr_SetString(PyExc_ValueError, resolved.error().alternate().c_str());
                return PythonErrorPending{};
            }
            text = resolved->debug();
            return {};
        }));
        return new_str(text);
    });
}

// METH_FASTCALL | METH_KEYWORDS tells CPython the real signature, so the cast through `void (*)()`
// only satisfies the PyMethodDef field type. The "name(args)\n--\n\n" docstring gives Python its
// text signature.
PyMethodDef g_register_parameters_def{"_register_parameters", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(register_parameters)),
                                      METH_FASTCALL | METH_KEYWORDS, "_register_parameters(fn)\n--\n\n"};
PyMethodDef g_resolve_description_def{"_resolve_description", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(resolve_description)),
                                      METH_FASTCALL | METH_KEYWORDS, "_resolve_description(sealed, description)\n--\n\n"};

PyMethodDef g_use_market_data_def{"_use_market_data", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(use_market_data)),
                                  METH_FASTCALL | METH_KEYWORDS, "_use_market_data(document)\n--\n\n"};

}  // namespace

// The functions are attached as attributes of `test_common`, in the order listed. The first
// failure stops the loop and leaves the earlier attributes in place.
PyResult<void> add_test_support(PyObject* test_common) {
    for (PyMethodDef* def : {&g_use_market_data_def, &g_register_parameters_def, &g_resolve_description_def}) {
        Ref fn = Ref::steal(PyCFunction_NewEx(def, nullptr, nullptr));
        if (!fn || PyObject_SetAttrString(test_common, def->ml_name, fn.get()) < 0) return PythonErrorPending{};
    }
    return {};
}

}  // namespace orv::py::simulator

#else

namespace orv::py::simulator {

// In builds without test support, nothing is added and the call succeeds.
PyResult<void> add_test_support(PyObject*) { return {}; }

}  // namespace orv::py::simulator

#endif
