// JSON-schema (draft 7) generation from type descriptions.
//
// A type describes its schema by specialising `JsonSchema<T>`:
//
//     template <> struct JsonSchema<Tick> {
//         static std::string name() { return "Tick"; }            // definition name, root title
//         static std::string id() { return "ticks::Tick"; }       // identity, never written
//         static constexpr bool kReferenceable = true;            // placed under "definitions"
//         static Value body(SchemaGenerator& g) {                  // the type's own schema
//             return record_schema(g, Tick::serde_desc(), {
//                 member<std::uint64_t>("gross", "The gross liquidity."),
//                 member<std::optional<std::string>>("label"),
//             });
//         }
//     };
//
// Records take their keys, presence rules, flattened members and unknown-key policy from their
// `StructDesc` (describe.hpp), and only add the member types and documentation texts here.
//
// Documents are in-memory `Value`s, so every object lists its keys in byte order: properties,
// definitions and keywords alike. One generator makes one document; it is consumed by `root`.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "serde/describe.hpp"
#include "serde/value.hpp"

namespace orv::serde {

class SchemaGenerator;

template <class T, class Enable = void>
struct JsonSchema;

// A describable type, seen by the generator.
struct SchemaType {
    std::string name;
    std::string id;
    bool referenceable = false;
    Value (*body)(SchemaGenerator&) = nullptr;
};

template <class T>
SchemaType schema_type() {
    using S = JsonSchema<T>;
    return SchemaType{S::name(), S::id(), S::kReferenceable, &S::body};
}

struct SchemaSettings {
    std::string meta_schema = "http://json-schema.org/draft-07/schema#";
    std::string definitions_path = "#/definitions/";
    bool option_add_null_type = true;  // optional values admit null
    bool option_nullable = false;      // ... or are marked "nullable": true
    bool inline_subschemas = false;    // referenceable types in place instead of definitions

    static SchemaSettings draft07() { return {}; }
};

class SchemaGenerator {
public:
    explicit SchemaGenerator(SchemaSettings s = SchemaSettings::draft07()) : settings_(std::move(s)) {}

    const SchemaSettings& settings() const { return settings_; }

    // The schema a member of type `t` carries: a reference to its definition (built on first
    // use), or the body in place for types that are not referenceable.
    Value subschema(const SchemaType& t);
    template <class T>
    Value subschema() { return subschema(schema_type<T>()); }

    // The type's body, built with its identity marked pending (flattened members, variants).
    Value body_of(const SchemaType& t);
    template <class T>
    Value body_of() { return body_of(schema_type<T>()); }

    // The root document of `t`; consumes the generator's definitions.
    Value root(const SchemaType& t) &&;
    template <class T>
    Value root() && { return std::move(*this).root(schema_type<T>()); }

    const Object& definitions() const { return definitions_; }

private:
    std::string definition_name(const SchemaType& t);

    SchemaSettings settings_;
    Object definitions_;
    std::set<std::string, std::less<>> pending_;
    std::unordered_map<std::string, std::string> id_names_;
    std::set<std::string, std::less<>> used_names_;
};

// The root document of T with the draft-07 settings, by a fresh generator.
template <class T>
Value root_schema_for() {
    return SchemaGenerator().root<T>();
}

// ---- building blocks -------------------------------------------------------------------------

// The optional form of a schema under the generator's settings: "null" added to its "type",
// false as {"type": "null"}, true kept, anything else as {"anyOf": [schema, {"type": "null"}]}.
Value nullable_schema(const SchemaGenerator& g, Value schema);

// Adds "description" (and "default" when given) beside the schema; an empty text adds nothing.
Value with_metadata(Value schema, std::string_view description, const Value* default_value = nullptr);

// One member of a record schema, in the order of the record's StructDesc fields.
struct SchemaMember {
    std::string_view key;  // for checking against the description; empty for a flattened member
    Value (*schema)(SchemaGenerator&) = nullptr;  // the member's subschema (or, flattened, the body)
    std::string_view description;
    bool has_default = false;  // "default" is written only when set
    Value default_value;
};

template <class T>
SchemaMember member(std::string_view key, std::string_view description = {}) {
    return SchemaMember{key, [](SchemaGenerator& g) { return g.subschema<T>(); }, description, false, Value()};
}
// The same with a "default" written beside the schema.
template <class T>
SchemaMember member_with_default(std::string_view key, std::string_view description, Value default_value) {
    return SchemaMember{key, [](SchemaGenerator& g) { return g.subschema<T>(); }, description, true,
                        std::move(default_value)};
}
// A flattened member: T's body is merged into the record.
template <class T>
SchemaMember flattened() {
    return SchemaMember{{}, [](SchemaGenerator& g) { return g.body_of<T>(); }, {}, false, Value()};
}

// {"type": "object", "properties": ..., "required": ...}, members paired with the StructDesc
// fields by position. A field is required unless it is optional, defaulted or flattened; a
// record that refuses unknown keys gets "additionalProperties": false; a flattened member's
// body is merged in (properties and required names united, missing keywords taken over).
Value record_schema(SchemaGenerator& g, const StructDesc& d, const std::vector<SchemaMember>& members);

// Merges a flattened member's schema into a record schema.
void merge_flattened(Object& record, const Value& flat);

// One alternative of an externally tagged enum: {"type": "object", "required": [name],
// "properties": {name: content}, "additionalProperties": false}, with its description.
Value external_variant_schema(std::string_view name, Value content, std::string_view description = {});
// Unit variants of an externally tagged enum: {"type": "string", "enum": [names...]}.
Value unit_variants_schema(const std::vector<std::string_view>& names);

// The reference-sibling pass: a schema holding "$ref" beside other keywords keeps them and moves
// the reference into "allOf" (appended to one already there). Applied to every nested schema.
void move_refs_beside_keywords(Value& schema);

// ---- built-in kinds --------------------------------------------------------------------------

template <>
struct JsonSchema<bool> {
    static std::string name() { return "Boolean"; }
    static std::string id() { return "Boolean"; }
    static constexpr bool kReferenceable = false;
    static Value body(SchemaGenerator&) { return Object{{"type", "boolean"}}; }
};
template <>
struct JsonSchema<std::string> {
    static std::string name() { return "String"; }
    static std::string id() { return "String"; }
    static constexpr bool kReferenceable = false;
    static Value body(SchemaGenerator&) { return Object{{"type", "string"}}; }
};
template <>
struct JsonSchema<std::int64_t> {
    static std::string name() { return "int64"; }
    static std::string id() { return "int64"; }
    static constexpr bool kReferenceable = false;
    static Value body(SchemaGenerator&) { return Object{{"format", "int64"}, {"type", "integer"}}; }
};
template <>
struct JsonSchema<std::uint64_t> {
    static std::string name() { return "uint64"; }
    static std::string id() { return "uint64"; }
    static constexpr bool kReferenceable = false;
    static Value body(SchemaGenerator&) {
        return Object{{"format", "uint64"}, {"minimum", 0.0}, {"type", "integer"}};
    }
};
template <>
struct JsonSchema<double> {
    static std::string name() { return "double"; }
    static std::string id() { return "double"; }
    static constexpr bool kReferenceable = false;
    static Value body(SchemaGenerator&) { return Object{{"format", "double"}, {"type", "number"}}; }
};

template <class T>
struct JsonSchema<std::optional<T>> {
    static std::string name() { return std::string("Nullable_").append(JsonSchema<T>::name()); }
    static std::string id() { return std::string("Option<").append(JsonSchema<T>::id()).append(">"); }
    static constexpr bool kReferenceable = false;
    static Value body(SchemaGenerator& g) { return nullable_schema(g, g.subschema<T>()); }
};

template <class T, class A>
struct JsonSchema<std::vector<T, A>> {
    static std::string name() { return std::string("Array_of_").append(JsonSchema<T>::name()); }
    static std::string id() { return std::string("[").append(JsonSchema<T>::id()).append("]"); }
    static constexpr bool kReferenceable = false;
    static Value body(SchemaGenerator& g) { return Object{{"items", g.subschema<T>()}, {"type", "array"}}; }
};

// Text-keyed maps: {"type": "object", "additionalProperties": <value schema>}.
template <class V>
struct MapSchema {
    static std::string name() { return std::string("Map_of_").append(JsonSchema<V>::name()); }
    static std::string id() { return std::string("Map<").append(JsonSchema<V>::id()).append(">"); }
    static constexpr bool kReferenceable = false;
    static Value body(SchemaGenerator& g) {
        return Object{{"additionalProperties", g.subschema<V>()}, {"type", "object"}};
    }
};
template <class V, class C, class A>
struct JsonSchema<std::map<std::string, V, C, A>> : MapSchema<V> {};
template <>
struct JsonSchema<Object> : MapSchema<Value> {};

}  // namespace orv::serde
