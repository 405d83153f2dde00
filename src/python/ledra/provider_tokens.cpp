// The token methods of LedraDataProvider: one token by address or symbol, and every token of a
// blockchain. Both are the lookups the simulator's wallets make (the same cached entries, so the
// same call texts and cache files), and a failed query reads "Error in <method>: Generic error: "
// and the query's own message.

#include <string>
#include <vector>

#include "finance/chain.hpp"
#include "ledra/queries/token_queries.hpp"
#include "python/ledra/provider.hpp"
#include "python/ledra/rows.hpp"

namespace orv::py::ledra_py {

namespace {

const ProviderMethodSpec kTokenInfo{"token_info", {"blockchain", "token"}, 2};

PyObject* token_info(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return provider_call(self, args, nargs, kwnames, kTokenInfo, [](ProviderCall& call) -> PyResult<PyObject*> {
        const std::string chain_text = ORV_TRY(call.arg(0, to_text));
        const std::string token = ORV_TRY(call.arg(1, to_text));
        // The source knows Ethereum alone, but the name is still checked before anything runs.
        (void)ORV_TRY(call.check(finance::blockchain_from_str(chain_text)));
        // Every text names a token: an address ("0x" and 40 digits, written back in lower case, so
        // that letter cases share one cache entry) or else a symbol, exactly as typed.
        const ledra::TokenDescriptor descriptor = ledra::TokenDescriptor::from_text(token);
        auto row = ORV_TRY(call.run([source = call.source(), descriptor] { return source->token_info(descriptor); }));
        if (!row) return call.source_failure(row.error());
        // The method promises a token: none found is an error, never None.
        if (!*row) return no_record_error(call.method());
        return token_info_object(std::move(**row));
    });
}

const ProviderMethodSpec kAllTokenInfo{"all_token_info", {"blockchain"}, 1};

PyObject* all_token_info(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return provider_call(self, args, nargs, kwnames, kAllTokenInfo, [](ProviderCall& call) -> PyResult<PyObject*> {
        const std::string chain_text = ORV_TRY(call.arg(0, to_text));
        const finance::Blockchain chain = ORV_TRY(call.check(finance::blockchain_from_str(chain_text)));
        auto rows = ORV_TRY(call.run([source = call.source(), chain] {
            return source->all_tokens(chain);
        }));
        if (!rows) return call.source_failure(rows.error());
        return all_token_columns_object(std::move(*rows));
    });
}

}  // namespace

std::vector<Method> provider_token_methods() {
    return {provider_method_entry(kTokenInfo, token_info), provider_method_entry(kAllTokenInfo, all_token_info)};
}

}  // namespace orv::py::ledra_py
