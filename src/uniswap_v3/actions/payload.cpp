#include "uniswap_v3/actions/payload.hpp"

#include "serde/json_schema_validate.hpp"
#include "serde/value_reader.hpp"

namespace orv::univ3 {

serde::Value user_or_raw_schema() { return serde::root_schema_for<serde::UserOrRawSchema>(); }

namespace {

const Result<serde::CompiledSchema, std::string>& compiled_payload_schema() {
    static const auto compiled = serde::CompiledSchema::compile(user_or_raw_schema());
    return compiled;
}

}  // namespace

Result<UserOrRaw, Error> deserialize_user_or_raw(serde::Value payload) {
    const auto& schema = compiled_payload_schema();
    if (!schema) return Error(schema.error());
    if (!schema->is_valid(payload)) return Error(serde::violations_text(schema->violations(payload)));

    serde::ValueReader raw_reader(payload);
    RawUniswapV3Action raw;
    if (read_raw_action(raw_reader, raw)) return UserOrRaw(std::move(raw));
    serde::ValueReader user_reader(payload);
    PyUniswapV3Action user;
    if (read_user_action(user_reader, user)) return UserOrRaw(std::move(user));
    return Error(kNoUserOrRaw).context(kInvalidAfterValidation);
}

}  // namespace orv::univ3
