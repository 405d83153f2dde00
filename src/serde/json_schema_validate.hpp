// JSON-Schema (draft 7) validation of in-memory values.
//
// A schema is compiled once into a `CompiledSchema` and then checks any number of values, from
// any thread. Every keyword of draft 7 is applied; "format" is an annotation only (as the draft
// makes it by default), "pattern" and "patternProperties" are matched with RE2. References are
// resolved when the schema is compiled: a reference that resolves nowhere (remote documents are
// never fetched) makes the compilation fail with a "> missing <reference>" line.
//
//   auto schema = CompiledSchema::compile(root_schema_for<Payload>());
//   if (auto checked = validate_json_with(*schema, std::move(payload)); !checked) report(checked.error());
//
// A failed check is reported as one text: per violation
//   "> error <code> <title> <path> <detail>\n  detail: <debug form of the violation>\n".
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "serde/value.hpp"

namespace orv::serde {

// One violation of a schema.
struct SchemaViolation {
    std::string code;    // the rule broken: "required", "wrong_type", "one_of", ...
    std::string title;   // the rule in words
    std::string path;    // JSON pointer of the offending value ("" for the whole value)
    std::string detail;  // what the validator found

    // The multi-line debug form, e.g. "Required {\n    path: \"/args\",\n    detail: \"...\",\n}".
    std::string debug() const;
    friend bool operator==(const SchemaViolation&, const SchemaViolation&) = default;
};

class CompiledSchema {
public:
    // The schema ready for checks, or the reason it cannot be compiled: an unresolved reference
    // ("> missing <reference>\n" per reference), an invalid pattern, a malformed schema.
    static Result<CompiledSchema, std::string> compile(const Value& schema);

    // Every violation of the schema by `instance`, in the validator's order; empty when valid.
    std::vector<SchemaViolation> violations(const Value& instance) const;
    // Whether `instance` is valid; stops at the first failed rule.
    bool is_valid(const Value& instance) const;

private:
    struct Impl;
    explicit CompiledSchema(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}
    std::shared_ptr<const Impl> impl_;
};

// The text of a failed check (see above).
std::string violations_text(const std::vector<SchemaViolation>& violations);

// `value` back, unchanged, when it satisfies the schema; otherwise the violations' text.
Result<Value, std::string> validate_json_with(const CompiledSchema& schema, Value value);

// The same against a schema given as a document: the schema is compiled on its first use in the
// process and kept (keyed by its compact text), so that callers handing in the same schema again
// do not compile it again. A schema that cannot be compiled gives the compile error.
Result<Value, std::string> validate_json_against_schema(Value value, const Value& schema);

}  // namespace orv::serde
