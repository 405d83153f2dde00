/*
 * Builds JSON Schema documents from type descriptions. SchemaGenerator::subschema either inlines a
 * type's body or stores it once in `definitions_` under a unique name and returns a $ref.
 * `pending_` holds the types whose body is being built, so a type that contains itself ends in a
 * reference instead of recursing forever. root builds the top document, attaches title, $schema
 * and definitions, and then moves any $ref that has sibling keywords into allOf. The free
 * functions shape single schemas: nullability, description and default, records with flattened
 * members, and enumeration variants.
 */
#include "serde/schema.hpp"

#include <algorithm>
#include <cassert>

namespace orv::serde {
namespace {

// Marks an identity pending for the time of one body build; an identity that is already
// pending (a type inside itself) stays pending until the outer build ends.
class PendingGuard {
public:
    // `inserted_` records whether this guard added the id, so a nested guard for an id that is
    // already pending erases nothing. `id_` is a reference, so the string must outlive the guard.
    PendingGuard(std::set<std::string, std::less<>>& set, const std::string& id) : set_(set), id_(id) {
        inserted_ = set_.insert(id).second;
    }
    ~PendingGuard() {
        if (inserted_) set_.erase(id_);
    }
    PendingGuard(const PendingGuard&) = delete;
    PendingGuard& operator=(const PendingGuard&) = delete;

private:
    std::set<std::string, std::less<>>& set_;
    const std::string& id_;
    bool inserted_ = false;
};

// Every element must hold a string. Sorting then dropping adjacent equals removes all duplicates,
// for example ["b","a","b"] becomes ["a","b"].
void sort_names(Array& names) {
    std::sort(names.begin(), names.end(), [](const Value& a, const Value& b) {
        return *a.get<std::string>() < *b.get<std::string>();
    });
    names.erase(std::unique(names.begin(), names.end()), names.end());
}

// The "required" array is created on first use and is re-sorted and deduplicated on each add, so
// adding a key twice leaves one copy.
void add_required(Object& record, const std::string& key) {
    auto it = record.find("required");
    if (it == record.end()) it = record.emplace("required", Array{}).first;
    Array* req = it->second.get<Array>();
    assert(req);
    req->push_back(key);
    sort_names(*req);
}

}  // namespace

// Each id keeps one name for the whole generation. A name already taken by another id gets the
// first free numeric suffix from 2, so three distinct types named Point become Point, Point2 and
// Point3.
std::string SchemaGenerator::definition_name(const SchemaType& t) {
    if (auto it = id_names_.find(t.id); it != id_names_.end()) return it->second;
    std::string name = t.name;
    if (used_names_.count(name)) {
        for (unsigned n = 2;; ++n) {
            std::string candidate = t.name + std::to_string(n);
            if (!used_names_.count(candidate)) {
                name = std::move(candidate);
                break;
            }
        }
    }
    used_names_.insert(name);
    id_names_.emplace(t.id, name);
    return name;
}

Value SchemaGenerator::body_of(const SchemaType& t) {
    PendingGuard guard(pending_, t.id);
    return t.body(*this);
}

// A non-referenceable type is always inlined. With inline_subschemas, a type is inlined unless it
// is pending, meaning it is met inside its own body; that case falls through to a reference.
Value SchemaGenerator::subschema(const SchemaType& t) {
    if (!t.referenceable) return body_of(t);
    if (settings_.inline_subschemas && !pending_.count(t.id)) return body_of(t);
    const std::string name = definition_name(t);
    if (!definitions_.count(name)) {
        // A placeholder first, so that a type met again while its body is built ends in a
        // reference to itself.
        definitions_.insert_or_assign(name, Value(false));
        Value body = body_of(t);
        definitions_.insert_or_assign(name, std::move(body));
    }
    return Object{{"$ref", settings_.definitions_path + name}};
}

// Rvalue-qualified because it moves `definitions_` out. A false body becomes {"not": {}}. Any
// other non-object body, including true, becomes an empty document. A title set by the body is
// kept.
Value SchemaGenerator::root(const SchemaType& t) && {
    Value body = body_of(t);
    Object doc;
    if (Object* o = body.get<Object>()) {
        doc = std::move(*o);
    } else if (const bool* b = body.get<bool>(); b && !*b) {
        doc.emplace("not", Object{});
    }
    if (!doc.count("title")) doc.emplace("title", t.name);
    doc.insert_or_assign("$schema", settings_.meta_schema);
    if (!definitions_.empty()) doc.insert_or_assign("definitions", Value(std::move(definitions_)));
    definitions_.clear();
    Value out(std::move(doc));
    move_refs_beside_keywords(out);
    return out;
}

// With option_add_null_type, false becomes {"type": "null"} and true stays as it is. {"type":
// "integer"} becomes {"type": ["integer", "null"]}, and a type list gets "null" appended only if
// it is absent. An object without "type", such as a $ref, is wrapped in anyOf with a null schema.
// option_nullable then marks any object result with nullable: true.
Value nullable_schema(const SchemaGenerator& g, Value schema) {
    if (g.settings().option_add_null_type) {
        if (const bool* b = schema.get<bool>()) {
            if (!*b) schema = Object{{"type", "null"}};
        } else if (Object* o = schema.get<Object>()) {
            auto it = o->find("type");
            if (it != o->end()) {
                if (std::string* single = it->second.get<std::string>()) {
                    if (*single != "null") it->second = Array{Value(*single), Value("null")};
                } else if (Array* list = it->second.get<Array>()) {
                    if (std::find(list->begin(), list->end(), Value("null")) == list->end()) list->push_back("null");
                }
            } else {
                schema = Object{{"anyOf", Array{std::move(schema), Object{{"type", "null"}}}}};
            }
        }
    }
    if (g.settings().option_nullable) {
        if (Object* o = schema.get<Object>()) o->insert_or_assign("nullable", true);
    }
    return schema;
}

// With neither a description nor a default, the schema is returned untouched, even if it is a
// bool. Otherwise false becomes {"not": {}}, and any other non-object becomes {} before the
// keywords are added.
Value with_metadata(Value schema, std::string_view description, const Value* default_value) {
    if (description.empty() && !default_value) return schema;
    Object* o = schema.get<Object>();
    if (!o) {
        // true/false schemas cannot carry keywords; true is the empty object.
        const bool* b = schema.get<bool>();
        schema = (b && !*b) ? Value(Object{{"not", Object{}}}) : Value(Object{});
        o = schema.get<Object>();
    }
    if (!description.empty()) o->insert_or_assign("description", std::string(description));
    if (default_value) o->insert_or_assign("default", *default_value);
    return schema;
}

// The properties of the flattened schema are added to the record's and replace same-named ones.
// Its required names are merged, and any other keyword is copied only if the record lacks it, so
// the record's own additionalProperties wins. A flattened schema that is not an object is ignored.
void merge_flattened(Object& record, const Value& flat) {
    const Object* f = flat.get<Object>();
    if (!f) return;
    for (const auto& [key, value] : *f) {
        if (key == "properties") {
            auto it = record.find("properties");
            if (it == record.end()) it = record.emplace("properties", Object{}).first;
            Object* props = it->second.get<Object>();
            if (const Object* fp = value.get<Object>()) {
                for (const auto& [k, v] : *fp) props->insert_or_assign(k, v);
            }
        } else if (key == "required") {
            if (const Array* fr = value.get<Array>()) {
                for (const Value& name : *fr) {
                    if (const std::string* s = name.get<std::string>()) add_required(record, *s);
                }
            }
        } else if (!record.count(key)) {
            record.emplace(key, value);
        }
    }
}

// Members line up with d.fields by index, and the loop stops at the shorter of the two. Flattened
// members carry no key. They are merged only after every direct property and additionalProperties
// are in place, so their properties override direct ones that share a name.
Value record_schema(SchemaGenerator& g, const StructDesc& d, const std::vector<SchemaMember>& members) {
    assert(members.size() == d.fields.size());
    Object record{{"type", "object"}};
    record.emplace("properties", Object{});
    std::vector<Value> flats;
    for (std::size_t i = 0; i < members.size() && i < d.fields.size(); ++i) {
        const FieldDesc& f = d.fields[i];
        const SchemaMember& m = members[i];
        assert(f.flatten ? m.key.empty() : m.key == f.key);
        if (f.flatten) {
            flats.push_back(m.schema(g));
            continue;
        }
        Value s = with_metadata(m.schema(g), m.description, m.has_default ? &m.default_value : nullptr);
        record["properties"].get<Object>()->insert_or_assign(std::string(f.key), std::move(s));
        if (f.presence == Presence::Required) add_required(record, std::string(f.key));
    }
    if (d.unknown == UnknownKeys::Refuse) record.insert_or_assign("additionalProperties", false);
    for (const Value& flat : flats) merge_flattened(record, flat);
    return record;
}

// Accepts exactly one key, the variant name, which is required; no other key is allowed.
Value external_variant_schema(std::string_view name, Value content, std::string_view description) {
    Object v{{"type", "object"}};
    v.emplace("required", Array{Value(std::string(name))});
    v.emplace("properties", Object{{std::string(name), std::move(content)}});
    v.emplace("additionalProperties", false);
    return with_metadata(Value(std::move(v)), description);
}

Value unit_variants_schema(const std::vector<std::string_view>& names) {
    Array list;
    for (std::string_view n : names) list.emplace_back(std::string(n));
    return Object{{"enum", std::move(list)}, {"type", "string"}};
}

// Recurses first into every keyword that holds subschemas, then fixes this level. A lone $ref is
// left as it is. {"$ref": R, "description": "x"} becomes {"description": "x", "allOf": [{"$ref":
// R}]}, and the reference is appended if allOf is already an array.
void move_refs_beside_keywords(Value& schema) {
    Object* o = schema.get<Object>();
    if (!o) return;
    for (auto& [key, value] : *o) {
        if (key == "properties" || key == "definitions" || key == "patternProperties") {
            if (Object* named = value.get<Object>()) {
                for (auto& [name, sub] : *named) move_refs_beside_keywords(sub);
            }
        } else if (key == "anyOf" || key == "allOf" || key == "oneOf" || key == "items") {
            if (Array* list = value.get<Array>()) {
                for (Value& sub : *list) move_refs_beside_keywords(sub);
            } else {
                move_refs_beside_keywords(value);
            }
        } else if (key == "additionalProperties" || key == "additionalItems" || key == "not" ||
                   key == "contains" || key == "propertyNames" || key == "if" || key == "then" ||
                   key == "else") {
            move_refs_beside_keywords(value);
        }
    }
    auto ref = o->find("$ref");
    if (ref == o->end() || o->size() == 1) return;
    Value target = Object{{"$ref", std::move(ref->second)}};
    o->erase(ref);
    auto all = o->find("allOf");
    if (all != o->end() && all->second.get<Array>()) {
        all->second.get<Array>()->push_back(std::move(target));
    } else {
        o->insert_or_assign("allOf", Array{std::move(target)});
    }
}

}  // namespace orv::serde
