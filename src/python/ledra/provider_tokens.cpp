// The token methods of LedraDataProvider: one token by address or symbol, and every token of a
// blockchain. Both go through the source's cached lookups, shared with the simulator's wallets,
// so a failed query reads "Error in <method>: Generic error: " and the query's own message.

#include <string>
#include <vector>

#include "finance/chain.hpp"
#include "ledra/queries/token_queries.hpp"
#include "python/ledra/provider.hpp"
#include "python/ledra/rows.hpp"
#include "python/pyapi/args.hpp"

namespace orv::py::ledra_py {

namespace {

const FunctionSignature kTokenInfo{"LedraDataProvider.token_info", {"blockchain", "token"}, 2};

PyObject* token_info(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return provider_method(self, args, nargs, kwnames, kTokenInfo, [](ProviderCall& call) -> PyResult<PyObject*> {
        const std::string chain = ORV_TRY(call.arg(0, to_text));
        const std::string token = ORV_TRY(call.arg(1, to_text));
        // The source knows Ethereum alone, but the name is still checked before anything runs.
        if (auto blockchain = finance::blockchain_from_str(chain); !blockchain)
            return provider_error("Error in token_info: " + blockchain.error());
        // Every text names a token: an address ("0x" and 40 digits, written back in lower case, so
        // that letter cases share one cache entry) or else a symbol, as typed.
        const auto descriptor = ledra::TokenDescriptor::from_text(token);
        auto row = call.run([&](const ledra::LedraDataSource& source) { return source.token_info(descriptor); });
        if (!row) return provider_error("Error in token_info: " + sim::error_text(row.error()));
        // The method promises a token: none found is an error, never None.
        if (!*row) return provider_error("Error in token_info()");
        return token_info_object(std::move(**row));
    });
}

const FunctionSignature kAllTokenInfo{"LedraDataProvider.all_token_info", {"blockchain"}, 1};

PyObject* all_token_info(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return provider_method(self, args, nargs, kwnames, kAllTokenInfo, [](ProviderCall& call) -> PyResult<PyObject*> {
        const std::string chain = ORV_TRY(call.arg(0, to_text));
        auto blockchain = finance::blockchain_from_str(chain);
        if (!blockchain) return provider_error("Error in all_token_info: " + blockchain.error());
        auto rows = call.run([&](const ledra::LedraDataSource& source) { return source.all_tokens(*blockchain); });
        if (!rows) return provider_error("Error in all_token_info: " + sim::error_text(rows.error()));
        return all_token_columns_object(*rows);
    });
}

}  // namespace

std::vector<Method> provider_token_methods() {
    return {
        {"token_info", as_cfunction(token_info), METH_FASTCALL | METH_KEYWORDS, "blockchain, token"},
        {"all_token_info", as_cfunction(all_token_info), METH_FASTCALL | METH_KEYWORDS, "blockchain"},
    };
}

}  // namespace orv::py::ledra_py
