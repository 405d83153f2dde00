// Protocol definition documents, in YAML or JSON, and the two built-in definitions.
//
// A document is one `ProtocolParserConfigUnchecked` record (the same keys in both formats):
//
//     name: UniswapV3                # required, any text
//     singleton: compound_v2         # identifier or "0x" address; null or absent: none
//     components: [Whitelist<Token>] # the only component type; absent: none
//     protocol_metrics:              # absent: none
//       - symbol: total_volume       # required, an identifier
//         name: Total Token Volume   # optional
//         doc: ...                   # optional
//         parameters:                # absent: none
//           - {name: token, type: Token, optional_name: true}   # optional_name absent: false
//     agent_metrics: [...]
//
// Unknown keys are skipped at every level, a repeated key is an error, and each record also
// reads from the sequence of its members (members with a default may be left off its end).
// After reading, the symbols are checked (no symbol twice within one list); a failed check is
// an error of the document's reader carrying the check's text, without a position.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "fields/errors.hpp"
#include "fields/protocol_definition.hpp"
#include "serde/describe.hpp"
#include "serde/value.hpp"

namespace orv::serde {

template <>
struct EnumOf<fields::ConfigFieldComponentType> {
    static const EnumDesc& desc();
};

template <>
inline constexpr bool kReadsNew<fields::ProtocolParserFieldParameterConfig> = true;
template <>
struct Serde<fields::ProtocolParserFieldParameterConfig> {
    static Res<fields::ProtocolParserFieldParameterConfig> read_new(Reader& r);
};

template <>
inline constexpr bool kReadsNew<fields::ProtocolParserFieldConfig> = true;
template <>
struct Serde<fields::ProtocolParserFieldConfig> {
    static Res<fields::ProtocolParserFieldConfig> read_new(Reader& r);
};

template <>
struct Serde<fields::ProtocolParserConfigUnchecked> {
    static Status read(Reader& r, fields::ProtocolParserConfigUnchecked& out);
};

}  // namespace orv::serde

namespace orv::fields {

// The whole text is one definition (only blanks may follow it in JSON), then the symbol check.
Result<ProtocolParserConfig, serde::Error> read_protocol_definition_yaml(std::string_view text);
Result<ProtocolParserConfig, serde::Error> read_protocol_definition_json(std::string_view text);

// The built-in definitions as the texts they are read from.
std::string_view uniswap_v3_definition_text();
std::string_view compound_v2_definition_text();

// The built-in definitions, read and checked afresh on each call. A failure is "Failed to parse
// uniswap_v3 metric name config" (or compound_v2) with the reader's error as its cause.
Result<ProtocolParserConfig, FieldError> builtin_uniswap_v3_definition();
Result<ProtocolParserConfig, FieldError> builtin_compound_v2_definition();

// What adding a built-in definition hands to the parameters' `add_protocol_parsers`: the checked
// definition, the name to add it under and the value of its one component, the token whitelist
// (a JSON array of the token texts, in order).
struct BuiltinProtocol {
    ProtocolParserConfig definition;
    std::string name;
    std::vector<serde::Value> components;
};
// Under `name`, with the whitelist [token0, token1].
Result<BuiltinProtocol, FieldError> builtin_uniswap_v3_protocol(std::string_view name, std::string_view token0,
                                                                std::string_view token1);
// Under "compound_v2" (also the definition's singleton), with the whitelist `tokens`.
Result<BuiltinProtocol, FieldError> builtin_compound_v2_protocol(std::vector<std::string> tokens);

}  // namespace orv::fields
