/*
 * Validates and reads pool request payloads, and lists the argument keys each action's readers
 * know so that unknown keys can be reported. deserialize_user_or_raw checks a payload against the
 * compiled schema first, then tries the raw family and the user family, in that order, on separate
 * readers over the same value. action_argument_keys walks record descriptions, descending into
 * flattened members and into every alternative of flattened forms. unread_action_arguments adds
 * those findings to the generic payload check.
 */
#include "uniswap_v3/actions/payload.hpp"

#include <algorithm>

#include "serde/json_schema_validate.hpp"
#include "serde/value_reader.hpp"

namespace orv::univ3 {

serde::Value user_or_raw_schema() { return serde::root_schema_for<serde::UserOrRawSchema>(); }

namespace {

const Result<serde::CompiledSchema, std::string>& compiled_payload_schema() {
    // This is a function-local static, so compilation runs once on first use. A compile failure is
    // kept too and returned on every later call.
    static const auto compiled = serde::CompiledSchema::compile(user_or_raw_schema());
    return compiled;
}

}  // namespace

namespace {

using Keys = std::vector<std::string>;

// A record's own keys and, for its flattened records, theirs.
void add_record_keys(const serde::StructDesc& d, Keys& out) {
    // A flattened member contributes its inner record's keys instead of its own key. A flattened
    // member without flat_desc contributes nothing.
    for (const serde::FieldDesc& f : d.fields) {
        if (!f.flatten) out.emplace_back(f.key);
        else if (f.flat_desc) add_record_keys(*f.flat_desc(), out);
    }
}

// The keys of every alternative of a form.
template <class... Forms>
void add_form_keys(const std::variant<Forms...>*, Keys& out) {
    (add_record_keys(Forms::serde_desc(), out), ...);
}
template <class V>
void add_form_keys(Keys& out) {
    // The null pointer only carries the variant type, so the overload above can deduce its
    // alternatives.
    add_form_keys(static_cast<const V*>(nullptr), out);
}

// The keys of the arguments record Args and of the flattened forms beside its own members.
template <class Args, class... Forms>
Keys argument_keys() {
    Keys out;
    add_record_keys(Args::serde_desc(), out);
    (add_form_keys<Forms>(out), ...);
    return out;
}

}  // namespace

std::optional<std::vector<std::string>> action_argument_keys(std::string_view name) {
    if (name == "raw_mint") return argument_keys<RawMint>();
    if (name == "raw_burn") return argument_keys<RawBurn>();
    if (name == "raw_swap") return argument_keys<RawSwap>();
    if (name == "raw_collect") return argument_keys<RawCollect>();
    if (name == "mint") return argument_keys<MintArgs, PyUniswapV3Ticks, PyUniswapV3MintAmount>();
    if (name == "burn") return argument_keys<BurnArgs, PyUniswapV3Ticks, PyUniswapV3BurnAmount>();
    if (name == "collect") return argument_keys<CollectArgs, PyUniswapV3Ticks, PyUniswapV3CollectAmount>();
    if (name == "swap") {
        // Swap has no ticks form, so only its amount form's keys are added here.
        Keys out = argument_keys<SwapArgs, PyUniswapV3SwapAmount>();
        // The limit is read by its keys (see Serde<PyUniswapV3SwapLimit>).
        out.insert(out.end(), {"price_limit", "sqrt_price_limit_x96"});
        return out;
    }
    return std::nullopt;
}

std::vector<sim::UnreadArgument> unread_action_arguments(const serde::Value& payload) {
    std::vector<sim::UnreadArgument> out = sim::generic_payload_unread_arguments(payload);
    const auto* object = payload.get<serde::Object>();
    if (!object) return out;
    const auto name = object->find(std::string_view("name"));
    const auto args = object->find(std::string_view("args"));
    const std::string* text = name != object->end() ? name->second.get<std::string>() : nullptr;
    const auto* arguments = args != object->end() ? args->second.get<serde::Object>() : nullptr;
    // Without a text "name" and an object "args" there is no per-action check, so only the generic
    // findings are returned.
    if (!text || !arguments) return out;
    const auto known = action_argument_keys(*text);
    if (!known) return out;
    for (const auto& [key, value] : *arguments)
        if (std::find(known->begin(), known->end(), key) == known->end()) out.push_back({"args", key, *known});
    return out;
}

Result<UserOrRaw, Error> deserialize_user_or_raw(serde::Value payload) {
    const auto& schema = compiled_payload_schema();
    if (!schema) return Error(schema.error());
    if (!schema->is_valid(payload)) return Error(serde::violations_text(schema->violations(payload)));

    // Raw is tried first, so a payload both families could read becomes a raw action. The user
    // attempt gets its own reader and starts again from the whole payload.
    serde::ValueReader raw_reader(payload);
    RawUniswapV3Action raw;
    if (read_raw_action(raw_reader, raw)) return UserOrRaw(std::move(raw));
    serde::ValueReader user_reader(payload);
    PyUniswapV3Action user;
    if (read_user_action(user_reader, user)) return UserOrRaw(std::move(user));
    // The schema passed but neither reader accepted the payload.
    return Error(kNoUserOrRaw).context(kInvalidAfterValidation);
}

}  // namespace orv::univ3
