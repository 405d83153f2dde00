/*
 * Adds the built-in protocol definitions to the parameters. Each entry point builds its definition
 * in the fields layer and passes the outcome to add_builtin, which stops on a build failure.
 */
#include "lang/builtin_protocols.hpp"

#include <utility>

#include "fields/protocol_documents.hpp"

namespace orv::lang {

namespace {

Result<void, LangError> add_builtin(Parameters& params, Result<fields::BuiltinProtocol, fields::FieldError> builtin) {
    if (!builtin) return lang_error_of(builtin.error());
    // Registers the definition's parsers under its name. The components are moved out of the
    // by-value result.
    return add_protocol_parsers(params, builtin->definition, builtin->name, std::move(builtin->components));
}

}  // namespace

Result<void, LangError> add_builtin_uniswap_v3_protocol(Parameters& params, std::string_view name,
                                                        std::string_view token0, std::string_view token1) {
    return add_builtin(params, fields::builtin_uniswap_v3_protocol(name, token0, token1));
}

Result<void, LangError> add_builtin_compound_v2_protocol(Parameters& params, std::vector<std::string> tokens) {
    return add_builtin(params, fields::builtin_compound_v2_protocol(std::move(tokens)));
}

}  // namespace orv::lang
