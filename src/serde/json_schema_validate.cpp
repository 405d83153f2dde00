// g++ 12 sees a string copy of the validator's JSON-pointer code, inlined here, as overlapping
// (a known false positive of -Wrestrict).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wrestrict"
#endif

#include "serde/json_schema_validate.hpp"

// The validator throws on malformed schemas; without this it would abort the process instead.
#define VALIJSON_USE_EXCEPTIONS 1

#include <re2/re2.h>

#include <cctype>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string_view>
#include <unordered_map>

#include <valijson/adapters/std_string_adapter.hpp>
#include <valijson/internal/adapter.hpp>
#include <valijson/internal/basic_adapter.hpp>
#include <valijson/internal/frozen_value.hpp>
#include <valijson/schema.hpp>
#include <valijson/schema_parser.hpp>
#include <valijson/validation_results.hpp>
#include <valijson/validation_visitor.hpp>

#include "serde/json_reader.hpp"
#include "serde/json_writer.hpp"

namespace orv::serde::schema_detail {

// ---- the validator's view of an in-memory value -----------------------------------------------

class VAdapter;
// Declared ahead because VArray and VObject return these iterators by value, and their begin, end
// and find are defined only after both iterator classes are complete.
class VArrayIterator;
class VObjectIterator;
using VMember = std::pair<std::string, VAdapter>;

// Function-local statics that default-built views point at, so a VArray or VObject made with
// nothing still answers size 0 and an empty range instead of holding a null pointer; each is built
// once, on first call, and lives until the program exits.
const Array& empty_array() {
    static const Array a;
    return a;
}
const Object& empty_object() {
    static const Object o;
    return o;
}
// The target of a default VValue, so a default-built VAdapter reads as an empty object.
const Value& empty_object_value() {
    static const Value v{Object{}};
    return v;
}

// A non-owning view of one Array for the validator: it keeps only a pointer, so the Array must
// outlive the view and every iterator and adapter taken from it.
class VArray {
public:
    using const_iterator = VArrayIterator;
    using iterator = VArrayIterator;
    VArray() : a_(&empty_array()) {}
    explicit VArray(const Array& a) : a_(&a) {}
    VArrayIterator begin() const;
    VArrayIterator end() const;
    std::size_t size() const { return a_->size(); }

private:
    const Array* a_;
};

// A non-owning view of one Object, kept as a pointer like VArray; the Object must outlive it and
// everything taken from it.
class VObject {
public:
    using const_iterator = VObjectIterator;
    using iterator = VObjectIterator;
    VObject() : o_(&empty_object()) {}
    explicit VObject(const Object& o) : o_(&o) {}
    VObjectIterator begin() const;
    VObjectIterator end() const;
    // Compares equal to end() when no member has that name, because it wraps the Object's own find
    // and end.
    VObjectIterator find(const std::string& name) const;
    std::size_t size() const { return o_->size(); }

private:
    const Object* o_;
};

// 2^63, the first double past the signed 64-bit range; -2^63 is in range and exactly
// representable, which is why getInteger bounds a double with >= below and < above.
constexpr double kTwo63 = 9223372036854775808.0;

// Draft 7 counts a float without a fractional part as an integer; an unsigned integer above the
// signed range is an integer too, but it is handed to the validator as a double.
bool integral_double(double d) { return std::isfinite(d) && std::floor(d) == d; }

// The validator's read-only view of one Value, held as a pointer. Each getX copies into `out` and
// returns true only when the Value is of that kind. Numbers are split so that a uint64 up to
// INT64_MAX and an int64 answer as integers, a uint64 above INT64_MAX answers as a double, and a
// double with no fractional part answers both as an integer and as a double.
class VValue {
public:
    VValue() : v_(&empty_object_value()) {}
    explicit VValue(const Value& v) : v_(&v) {}

    // Hands the validator a new heap copy of the Value wrapped in VFrozen; the caller owns the
    // returned object.
    valijson::adapters::FrozenValue* freeze() const;

    opt::optional<VArray> getArrayOptional() const {
        if (const auto* a = v_->get<Array>()) return opt::make_optional(VArray(*a));
        return {};
    }
    bool getArraySize(std::size_t& out) const {
        if (const auto* a = v_->get<Array>()) {
            out = a->size();
            return true;
        }
        return false;
    }
    bool getBool(bool& out) const {
        if (const auto* b = v_->get<bool>()) {
            out = *b;
            return true;
        }
        return false;
    }
    // Example: the uint64 18446744073709551615 is above INT64_MAX, so it comes back as the double
    // 1.8446744073709552e19, while the uint64 5 returns false here and is read through getInteger
    // instead.
    bool getDouble(double& out) const {
        if (const auto* d = v_->get<double>()) {
            out = *d;
            return true;
        }
        if (const auto* u = v_->get<std::uint64_t>(); u && *u > std::uint64_t(std::numeric_limits<std::int64_t>::max())) {
            out = static_cast<double>(*u);
            return true;
        }
        return false;
    }
    // Tried in order: a uint64 (refused above INT64_MAX), an int64, then a whole double within
    // [-2^63, 2^63). Example: 3.0 gives 3, 2.5 and 1e19 give false, so the static_cast never sees
    // a value outside the signed range.
    bool getInteger(std::int64_t& out) const {
        if (const auto* u = v_->get<std::uint64_t>()) {
            if (*u > std::uint64_t(std::numeric_limits<std::int64_t>::max())) return false;
            out = static_cast<std::int64_t>(*u);
            return true;
        }
        if (const auto* i = v_->get<std::int64_t>()) {
            out = *i;
            return true;
        }
        if (const auto* d = v_->get<double>(); d && integral_double(*d) && *d >= -kTwo63 && *d < kTwo63) {
            out = static_cast<std::int64_t>(*d);
            return true;
        }
        return false;
    }
    opt::optional<VObject> getObjectOptional() const {
        if (const auto* o = v_->get<Object>()) return opt::make_optional(VObject(*o));
        return {};
    }
    bool getObjectSize(std::size_t& out) const {
        if (const auto* o = v_->get<Object>()) {
            out = o->size();
            return true;
        }
        return false;
    }
    // Copies the whole text into `out` on every call.
    bool getString(std::string& out) const {
        if (const auto* s = v_->get<std::string>()) {
            out = *s;
            return true;
        }
        return false;
    }
    // Reports that values keep their own kind, so the validator does not try to read one kind of
    // value as another through this adapter.
    static bool hasStrictTypes() { return true; }
    bool isArray() const { return v_->get<Array>() != nullptr; }
    bool isBool() const { return v_->get<bool>() != nullptr; }
    // Doubles are asked for first when a number is compared, so every value that is not an exact
    // signed 64-bit integer answers as a double.
    bool isDouble() const {
        if (v_->get<double>()) return true;
        // Example: 2^63 stored as a uint64 is a double here, while 2^63 - 1 stored the same way is
        // not.
        const auto* u = v_->get<std::uint64_t>();
        return u && *u > std::uint64_t(std::numeric_limits<std::int64_t>::max());
    }
    // A uint64 above INT64_MAX counts as an integer here even though getInteger refuses it,
    // matching the rule stated above integral_double; 4.0 answers true both here and in isDouble.
    bool isInteger() const {
        if (v_->get<std::uint64_t>() || v_->get<std::int64_t>()) return true;
        const auto* d = v_->get<double>();
        return d && integral_double(*d);
    }
    bool isNull() const { return v_->is_null(); }
    // True for any of the three numeric kinds, whatever their range.
    bool isNumber() const { return v_->get<std::uint64_t>() || v_->get<std::int64_t>() || v_->get<double>(); }
    bool isObject() const { return v_->get<Object>() != nullptr; }
    bool isString() const { return v_->get<std::string>() != nullptr; }

private:
    const Value* v_;
};

// Plugs the four views into the validator's BasicAdapter, which builds its generic Adapter
// interface on them; a default-built one points at the shared empty object value.
class VAdapter : public valijson::adapters::BasicAdapter<VAdapter, VArray, VMember, VObject, VValue> {
public:
    VAdapter() = default;
    explicit VAdapter(const Value& v) : BasicAdapter(VValue(v)) {}
};

// Owns its own copy of a Value (taken by value and moved in), so it stays valid after the instance
// it came from is gone; the validator keeps these for values it compares later.
class VFrozen final : public valijson::adapters::FrozenValue {
public:
    explicit VFrozen(Value v) : v_(std::move(v)) {}
    // A new heap copy holding a fresh copy of the Value; the caller owns it.
    FrozenValue* clone() const override { return new VFrozen(v_); }
    // Compares by wrapping the owned copy in a VAdapter, so the comparison rules are those of the
    // adapter above.
    bool equalTo(const valijson::adapters::Adapter& other, bool strict) const override {
        return VAdapter(v_).equalTo(other, strict);
    }

private:
    Value v_;
};

// Defined here because VFrozen must be complete before VValue can build one.
valijson::adapters::FrozenValue* VValue::freeze() const { return new VFrozen(*v_); }

// Wraps an Array iterator. Dereferencing builds a new VAdapter by value each time, so there is no
// stored element to point at; operator-> therefore returns a DerefProxy that holds that temporary
// adapter.
class VArrayIterator {
public:
    using iterator_category = std::bidirectional_iterator_tag;
    using value_type = VAdapter;
    using difference_type = VAdapter;
    using pointer = VAdapter*;
    using reference = VAdapter&;

    explicit VArrayIterator(Array::const_iterator it) : it_(it) {}
    VAdapter operator*() const { return VAdapter(*it_); }
    valijson::adapters::DerefProxy<VAdapter> operator->() const { return valijson::adapters::DerefProxy<VAdapter>(**this); }
    bool operator==(const VArrayIterator& o) const { return it_ == o.it_; }
    bool operator!=(const VArrayIterator& o) const { return it_ != o.it_; }
    // Pre-increment moves the wrapped iterator and returns this same iterator.
    const VArrayIterator& operator++() {
        ++it_;
        return *this;
    }
    // Post-increment returns a copy taken before the step.
    VArrayIterator operator++(int) {
        VArrayIterator pre(it_);
        ++it_;
        return pre;
    }
    const VArrayIterator& operator--() {
        --it_;
        return *this;
    }
    // Moves by `n` positions, which may be negative; keeping the result within the Array is up to
    // the caller.
    void advance(std::ptrdiff_t n) { it_ += n; }

private:
    Array::const_iterator it_;
};

// Wraps an Object iterator; each dereference yields a pair of the member's name and an adapter
// over its value, built anew.
class VObjectIterator {
public:
    using iterator_category = std::bidirectional_iterator_tag;
    using value_type = VMember;
    using difference_type = VMember;
    using pointer = VMember*;
    using reference = VMember&;

    explicit VObjectIterator(Object::const_iterator it) : it_(it) {}
    // Copies the member's name into the pair on every dereference.
    VMember operator*() const { return VMember(it_->first, VAdapter(it_->second)); }
    valijson::adapters::DerefProxy<VMember> operator->() const { return valijson::adapters::DerefProxy<VMember>(**this); }
    bool operator==(const VObjectIterator& o) const { return it_ == o.it_; }
    bool operator!=(const VObjectIterator& o) const { return it_ != o.it_; }
    const VObjectIterator& operator++() {
        ++it_;
        return *this;
    }
    VObjectIterator operator++(int) {
        VObjectIterator pre(it_);
        ++it_;
        return pre;
    }
    const VObjectIterator& operator--() {
        --it_;
        return *this;
    }

private:
    Object::const_iterator it_;
};

// The view members that need the iterator types, defined once both iterators are complete.
VArrayIterator VArray::begin() const { return VArrayIterator(a_->begin()); }
VArrayIterator VArray::end() const { return VArrayIterator(a_->end()); }
VObjectIterator VObject::begin() const { return VObjectIterator(o_->begin()); }
VObjectIterator VObject::end() const { return VObjectIterator(o_->end()); }
VObjectIterator VObject::find(const std::string& name) const { return VObjectIterator(o_->find(name)); }

// ---- patterns ---------------------------------------------------------------------------------

// The compiled patterns of one schema. Patterns met while the schema is compiled are compiled
// then; a pattern reached only through an unusual reference is compiled on first use.
class Patterns {
public:
    // Nothing when the pattern does not compile; the error text in `error`.
    const re2::RE2* get(const std::string& pattern, std::string* error = nullptr) const {
        // One Patterns can be read from several threads at once (each thread sets its own
        // t_patterns to it), so the lookup and insert happen under the lock; both members are
        // mutable so that get can stay const.
        std::lock_guard lock(mutex_);
        auto it = compiled_.find(pattern);
        // A pattern that fails to compile is stored too, so it is compiled only once and every
        // later call returns nothing with the same error text.
        if (it == compiled_.end()) {
            re2::RE2::Options options;
            // Keeps RE2 from writing its own compile errors to the log; the text is reported
            // through `error` instead.
            options.set_log_errors(false);
            auto re = std::make_unique<re2::RE2>(pattern, options);
            it = compiled_.emplace(pattern, std::move(re)).first;
        }
        if (!it->second->ok()) {
            if (error) *error = it->second->error();
            return nullptr;
        }
        // The pointer stays valid as long as this Patterns lives: entries are never erased, and
        // the unique_ptr keeps each RE2 at one address even when the map rehashes.
        return it->second.get();
    }

private:
    mutable std::mutex mutex_;
    mutable std::unordered_map<std::string, std::unique_ptr<re2::RE2>> compiled_;
};

// The patterns of the schema being checked on this thread (set for the time of one check).
thread_local const Patterns* t_patterns = nullptr;

// Sets the thread's current patterns for its lifetime and puts back the previous ones on exit, so
// a check begun inside another check on the same thread restores the outer one; copying is deleted
// so only one object restores the saved value.
struct PatternScope {
    explicit PatternScope(const Patterns& p) : previous(t_patterns) { t_patterns = &p; }
    ~PatternScope() { t_patterns = previous; }
    PatternScope(const PatternScope&) = delete;
    PatternScope& operator=(const PatternScope&) = delete;
    const Patterns* previous;
};

// Whether `text` holds a match of `pattern` anywhere (ECMA-262 `search` semantics). A pattern
// that does not compile matches nothing.
bool pattern_search(const std::string& pattern, const std::string& text) {
    // With no scope set on this thread there are no patterns to look in, so nothing matches.
    if (!t_patterns) return false;
    // Compiles on first use a pattern that preparation did not meet.
    const re2::RE2* re = t_patterns->get(pattern);
    // PartialMatch is unanchored: the pattern "b" matches "abc", and "^b" does not.
    return re && re2::RE2::PartialMatch(text, *re);
}

}  // namespace orv::serde::schema_detail

// ---- the validator's pattern rules, on RE2 --------------------------------------------------

namespace valijson {

using orv::serde::schema_detail::VAdapter;

// The validator's pattern rule for values read through VAdapter, on RE2 instead of its own engine.
// A non-string passes, and the pushed text starts with the prefix that rule_of maps to the
// "pattern" code.
template <>
bool ValidationVisitor<VAdapter>::visit(const constraints::PatternConstraint& constraint) {
    if (!m_target.isString()) return true;
    const std::string pattern(constraint.getPattern<std::string::allocator_type>());
    if (orv::serde::schema_detail::pattern_search(pattern, m_target.asString())) return true;
    if (m_results) m_results->pushError(m_context, "Failed to match regex specified by 'pattern' constraint.");
    return false;
}

// The same rule for a target read through the validator's plain-string adapter; it returns only
// the result and pushes no error text.
template <>
bool ValidationVisitor<adapters::StdStringAdapter>::visit(const constraints::PatternConstraint& constraint) {
    const std::string pattern(constraint.getPattern<std::string::allocator_type>());
    return orv::serde::schema_detail::pattern_search(pattern, m_target.asString());
}

// "format" only annotates in draft 7.
template <>
bool ValidationVisitor<VAdapter>::visit(const constraints::FormatConstraint&) {
    // Every value passes a "format" keyword, for both adapters.
    return true;
}
template <>
bool ValidationVisitor<adapters::StdStringAdapter>::visit(const constraints::FormatConstraint&) {
    return true;
}

// As the validator's own rule, with the pattern properties matched by RE2.
template <>
bool ValidationVisitor<VAdapter>::visit(const constraints::PropertiesConstraint& constraint) {
    // Three steps, each able to clear `validated`: named properties, then pattern properties, then
    // the rest against additionalProperties. When no results are being collected it returns at the
    // first failure; when they are, it goes on so every error is pushed.
    if (!m_target.isObject()) return true;

    bool validated = true;
    std::set<std::string> propertiesMatched;
    const typename VAdapter::Object object = m_target.asObject();
    // Checks each member named under "properties" against its subschema, adding every name it
    // meets to propertiesMatched and clearing `validated` on a failure.
    constraint.applyToProperties(ValidatePropertySubschemas(object, m_context, true, m_results != nullptr, true,
                                                            m_strictTypes, m_results, &propertiesMatched,
                                                            &validated, m_regexesCache));
    if (!validated && !m_results) return false;

    // Every member name is tried against each pattern through pattern_search, so the thread's
    // PatternScope must be set when this runs.
    constraint.applyToPatternProperties([&](const auto& patternProperty, const Subschema* subschema) {
        // The pattern text is copied out of the validator's own string type into a std::string,
        // the key type of the Patterns cache.
        const std::string pattern(patternProperty.c_str());
        for (const typename VAdapter::ObjectMember m : object) {
            if (!orv::serde::schema_detail::pattern_search(pattern, m.first)) continue;
            // Recorded before its subschema is checked, so a member whose pattern subschema fails
            // is still kept out of the additionalProperties step.
            propertiesMatched.insert(m.first);
            std::vector<std::string> newContext = m_context;
            // Each context step is the name in brackets; pointer_of later strips them, so member
            // "a" becomes "/a".
            newContext.push_back("[" + m.first + "]");
            ValidationVisitor validator(m.second, newContext, m_strictTypes, m_results, m_regexesCache);
            if (validator.validateSchema(*subschema)) continue;
            if (m_results)
                m_results->pushError(m_context,
                                     "Failed to validate against schema associated with pattern '" + pattern + "'.");
            validated = false;
            // With no results wanted, this pattern's loop stops at the first failing member.
            if (!m_results) return false;
        }
        return true;
    });
    if (!validated && !m_results) return false;

    // With no subschema, every member must be covered by a name or a pattern. Example: members a
    // and b with only "a" under properties leaves one of two names matched, so the object fails
    // and the message names "b".
    const Subschema* additional = constraint.getAdditionalPropertiesSubschema();
    if (!additional) {
        if (propertiesMatched.size() != m_target.getObjectSize()) {
            if (m_results) {
                // The first unmatched member in the object's order is the one named in the
                // message.
                std::string unwanted;
                for (const typename VAdapter::ObjectMember m : object) {
                    if (propertiesMatched.find(m.first) == propertiesMatched.end()) {
                        unwanted = m.first;
                        break;
                    }
                }
                m_results->pushError(m_context,
                                     "Object contains a property that could not be validated using 'properties' "
                                     "or 'additionalProperties' constraints: '" +
                                         unwanted + "'.");
            }
            // Fails whether or not results are collected; only the message depends on them.
            return false;
        }
        return validated;
    }

    // Each member matched neither by name nor by pattern is checked against the
    // additionalProperties subschema.
    for (const typename VAdapter::ObjectMember m : object) {
        if (propertiesMatched.find(m.first) != propertiesMatched.end()) continue;
        std::vector<std::string> newContext = m_context;
        newContext.push_back("[" + m.first + "]");
        ValidationVisitor validator(m.second, newContext, m_strictTypes, m_results, m_regexesCache);
        if (!validator.validateSchema(*additional)) {
            if (m_results) m_results->pushError(m_context, "Failed to validate against additional properties schema");
            validated = false;
            if (!m_results) return false;
        }
    }
    return validated;
}

// Tells the validator which document type this adapter reads, the type the parser's fetch callback
// in compile returns pointers to, and the adapter name it uses.
template <>
struct adapters::AdapterTraits<VAdapter> {
    typedef orv::serde::Value DocumentType;
    static std::string adapterName() { return "ValueAdapter"; }
};

}  // namespace valijson

#include <valijson/validator.hpp>

namespace orv::serde {

using schema_detail::Patterns;
using schema_detail::PatternScope;
using schema_detail::VAdapter;

namespace {

// Identifiers and references longer than this are refused when compiling: the validator matches
// them against a fixed pattern with the standard regex engine, whose recursion grows with the
// text.
constexpr std::size_t kMaxReferenceLength = 2048;

// ---- the schema as the validator's parser expects it -----------------------------------------

// The draft-07 meta-schema as published, so that schemas referring to it compile without a
// fetch.
constexpr std::string_view kDraft07MetaSchemaUri = "http://json-schema.org/draft-07/schema";
// Read once by draft07_meta_schema and handed to the parser whenever a reference names
// kDraft07MetaSchemaUri.
constexpr std::string_view kDraft07MetaSchema = R"json({"$schema":"http://json-schema.org/draft-07/schema#","$id":"http://json-schema.org/draft-07/schema#","title":"Core schema meta-schema","definitions":{"schemaArray":{"type":"array","minItems":1,"items":{"$ref":"#"}},"nonNegativeInteger":{"type":"integer","minimum":0},"nonNegativeIntegerDefault0":{"allOf":[{"$ref":"#/definitions/nonNegativeInteger"},{"default":0}]},"simpleTypes":{"enum":["array","boolean","integer","null","number","object","string"]},"stringArray":{"type":"array","items":{"type":"string"},"uniqueItems":true,"default":[]}},"type":["object","boolean"],"properties":{"$id":{"type":"string","format":"uri-reference"},"$schema":{"type":"string","format":"uri"},"$ref":{"type":"string","format":"uri-reference"},"$comment":{"type":"string"},"title":{"type":"string"},"description":{"type":"string"},"default":true,"readOnly":{"type":"boolean","default":false},"examples":{"type":"array","items":true},"multipleOf":{"type":"number","exclusiveMinimum":0},"maximum":{"type":"number"},"exclusiveMaximum":{"type":"number"},"minimum":{"type":"number"},"exclusiveMinimum":{"type":"number"},"maxLength":{"$ref":"#/definitions/nonNegativeInteger"},"minLength":{"$ref":"#/definitions/nonNegativeIntegerDefault0"},"pattern":{"type":"string","format":"regex"},"additionalItems":{"$ref":"#"},"items":{"anyOf":[{"$ref":"#"},{"$ref":"#/definitions/schemaArray"}],"default":true},"maxItems":{"$ref":"#/definitions/nonNegativeInteger"},"minItems":{"$ref":"#/definitions/nonNegativeIntegerDefault0"},"uniqueItems":{"type":"boolean","default":false},"contains":{"$ref":"#"},"maxProperties":{"$ref":"#/definitions/nonNegativeInteger"},"minProperties":{"$ref":"#/definitions/nonNegativeIntegerDefault0"},"required":{"$ref":"#/definitions/stringArray"},"additionalProperties":{"$ref":"#"},"definitions":{"type":"object","additionalProperties":{"$ref":"#"},"default":{}},"properties":{"type":"object","additionalProperties":{"$ref":"#"},"default":{}},"patternProperties":{"type":"object","additionalProperties":{"$ref":"#"},"propertyNames":{"format":"regex"},"default":{}},"dependencies":{"type":"object","additionalProperties":{"anyOf":[{"$ref":"#"},{"$ref":"#/definitions/stringArray"}]}},"propertyNames":{"$ref":"#"},"const":true,"enum":{"type":"array","items":true},"type":{"anyOf":[{"$ref":"#/definitions/simpleTypes"},{"type":"array","items":{"$ref":"#/definitions/simpleTypes"},"minItems":1,"uniqueItems":true}]},"format":{"type":"string"},"contentMediaType":{"type":"string"},"contentEncoding":{"type":"string"},"if":{"$ref":"#"},"then":{"$ref":"#"},"else":{"$ref":"#"},"allOf":{"$ref":"#/definitions/schemaArray"},"anyOf":{"$ref":"#/definitions/schemaArray"},"oneOf":{"$ref":"#/definitions/schemaArray"},"not":{"$ref":"#"}},"default":true})json";

bool has_scheme(std::string_view uri) {
    if (uri.empty() || !std::isalpha(static_cast<unsigned char>(uri[0]))) return false;
    for (std::size_t i = 1; i < uri.size(); ++i) {
        const char c = uri[i];
        if (c == ':') return true;
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return false;
    }
    return false;
}

// "a#b" gives "a"; with no '#', find gives npos and substr keeps the whole text.
std::string without_fragment(std::string_view uri) { return std::string(uri.substr(0, uri.find('#'))); }

// "a/./b/../c" -> "a/c", for the path part of a merged reference.
std::string remove_dot_segments(std::string_view path) {
    // Holds views into `path`, which must outlive this call's use of them.
    std::vector<std::string_view> out;
    const bool absolute = !path.empty() && path[0] == '/';
    std::size_t i = absolute ? 1 : 0;
    // The condition is <= so the last segment after the final '/' is seen too, even when empty:
    // "a/b/" gives a, b and "" and comes back as "a/b/".
    while (i <= path.size()) {
        std::size_t j = path.find('/', i);
        if (j == std::string_view::npos) j = path.size();
        const std::string_view seg = path.substr(i, j - i);
        if (seg == "..") {
            if (!out.empty()) out.pop_back();
        } else if (seg != ".") {
            out.push_back(seg);
        }
        i = j + 1;
    }
    std::string s = absolute ? "/" : "";
    for (std::size_t k = 0; k < out.size(); ++k) {
        if (k) s += '/';
        s += out[k];
    }
    return s;
}

// A reference resolved against the base URI of the schema it stands in (RFC 3986, without
// queries).
std::string resolve_uri(std::string_view base_uri, std::string_view ref) {
    if (has_scheme(ref)) return std::string(ref);
    const std::string base = without_fragment(base_uri);
    // With no base, a relative reference stays relative.
    if (base.empty()) return std::string(ref);
    // An empty reference names the base document itself, without its fragment.
    if (ref.empty()) return base;
    if (ref[0] == '#') return base + std::string(ref);
    const std::size_t scheme_end = base.find(':');
    // A base with no ':' has no scheme to join against, so the reference is returned as it stands.
    if (scheme_end == std::string::npos) return std::string(ref);
    // A network-path reference ("//host/x") keeps only the base's scheme.
    if (ref.substr(0, 2) == "//") return base.substr(0, scheme_end + 1) + std::string(ref);
    const bool has_authority = base.compare(scheme_end + 1, 2, "//") == 0;
    std::size_t path_start = has_authority ? base.find('/', scheme_end + 3) : scheme_end + 1;
    if (path_start == std::string::npos) path_start = base.size();
    const std::size_t hash = ref.find('#');
    const std::string_view ref_path = ref.substr(0, hash);
    const std::string fragment = hash == std::string_view::npos ? "" : std::string(ref.substr(hash));
    if (!ref_path.empty() && ref_path[0] == '/')
        return base.substr(0, path_start) + remove_dot_segments(ref_path) + fragment;
    const std::string path = base.substr(path_start);
    const std::size_t last = path.rfind('/');
    // The base path up to and including its last '/'; with none, "/" when there is an authority,
    // otherwise empty.
    const std::string dir = last == std::string::npos ? (has_authority ? "/" : "") : path.substr(0, last + 1);
    return base.substr(0, path_start) + remove_dot_segments(dir + std::string(ref_path)) + fragment;
}

// A JSON-pointer step as it stands in a reference: "~" and "/" escaped, "%" percent-encoded.
std::string pointer_step(std::string_view key) {
    std::string out;
    for (char c : key) {
        if (c == '~') out += "~0";
        else if (c == '/') out += "~1";
        else if (c == '%') out += "%25";
        else out += c;
    }
    return out;
}

// Whether a pointer (as it stands after "#", escaped) names a value of the document.
bool pointer_resolves(const Value& root, std::string_view pointer) {
    const Value* at = &root;
    while (!pointer.empty()) {
        if (pointer[0] != '/') return false;
        pointer.remove_prefix(1);
        const std::size_t end = pointer.find('/');
        const std::string_view raw = pointer.substr(0, end);
        // The rest keeps its leading '/', which the next round checks and removes.
        pointer = end == std::string_view::npos ? std::string_view() : pointer.substr(end);
        std::string step;
        for (std::size_t i = 0; i < raw.size(); ++i) {
            // "~0" gives '~' and "~1" gives '/'; any other '~' is kept as it stands.
            if (raw[i] == '~' && i + 1 < raw.size() && (raw[i + 1] == '0' || raw[i + 1] == '1')) {
                step.push_back(raw[i + 1] == '0' ? '~' : '/');
                ++i;
            } else if (raw[i] == '%' && i + 2 < raw.size() && std::isxdigit(static_cast<unsigned char>(raw[i + 1])) &&
                       std::isxdigit(static_cast<unsigned char>(raw[i + 2]))) {
                step.push_back(static_cast<char>(std::stoi(std::string(raw.substr(i + 1, 2)), nullptr, 16)));
                i += 2;
            } else {
                step.push_back(raw[i]);
            }
        }
        // In an object the decoded step is a member name; a name not present means the pointer
        // names nothing.
        if (const auto* o = at->get<Object>()) {
            auto it = o->find(step);
            if (it == o->end()) return false;
            at = &it->second;
        } else if (const auto* a = at->get<Array>()) {
            // In an array the step must be 1 to 9 decimal digits, so stoul cannot overflow, and
            // the index must fall within the array.
            if (step.empty() || step.size() > 9 || step.find_first_not_of("0123456789") != std::string::npos)
                return false;
            const std::size_t index = std::stoul(step);
            if (index >= a->size()) return false;
            at = &(*a)[index];
        } else {
            // A scalar has no children, so any further step names nothing.
            return false;
        }
    }
    return true;
}

// Prepares a draft-7 schema for the parser, which knows scopes only by the draft-4 keyword
// "id" and joins relative references to their scope by plain concatenation. Every reference
// is therefore resolved here, against the base URI its schema stands under ("$id"), and, when
// it names a part of this document, rewritten as a pointer from the document's root; the
// identifiers are then dropped. References to other documents are left for the parser, which
// asks for them (and finds none but the draft-07 meta-schema). Every pattern of the schema is
// compiled on the way. Only schema positions are walked (keyword values that hold schemas),
// so data under "enum", "const" or "default" is left as it is.
class Preparer {
public:
    // Keeps references only: `root` and `patterns` must outlive the Preparer, and root_ is the
    // unprepared document that pointers are checked against.
    Preparer(const Value& root, const Patterns& patterns) : root_(root), patterns_(patterns) {}

    // Two passes over the whole document: the first only records every "$id" and compiles the
    // patterns, so that a reference to an identifier declared later in the document still
    // resolves; its result is dropped. The second rewrites the references against the complete
    // table.
    Value run() {
        // The document's own base, empty when its root has no "$id", stands for the root pointer
        // "".
        ids_.emplace("", "");
        walk(root_, "", "", true);
        return walk(root_, "", "", false);
    }
    const std::string& error() const { return error_; }
    const std::vector<std::string>& missing() const { return missing_; }

private:
    // A non-object (such as a boolean schema) is returned unchanged. `base` is taken by value
    // because a nested "$id" changes it only for that subtree.
    Value walk(const Value& s, std::string base, const std::string& ptr, bool collect) {
        const Object* o = s.get<Object>();
        if (!o) return s;
        if (auto it = o->find("$id"); it != o->end()) {
            if (const auto* id = it->second.get<std::string>()) {
                check_length(*id);
                base = resolve_uri(base, *id);
                if (base.size() && base.back() == '#') base.pop_back();
                // emplace keeps the first place an identifier is declared when it appears again.
                if (collect) ids_.emplace(base, ptr);
            }
        }
        Object out;
        for (const auto& [key, value] : *o) {
            // `at` is this member's pointer from the root, escaped as a reference would write it.
            const std::string at = ptr + "/" + pointer_step(key);
            // Both forms of identifier are left out of the prepared schema (after the "$id" was
            // used above), so the parser never rescopes references.
            if (key == "id" || key == "$id") continue;
            if (key == "$ref") {
                // In the collecting pass the reference is kept as it is, since the identifier
                // table is not yet complete.
                out.insert_or_assign(key, collect ? value : reference(value, base));
            } else if (key == "pattern") {
                // Patterns are compiled only in the collecting pass; a failure is recorded through
                // fail and walking goes on.
                if (const auto* text = value.get<std::string>(); text && collect) compile(*text);
                out.insert_or_assign(key, value);
            } else if (key == "properties" || key == "definitions" || key == "dependencies" ||
                       key == "patternProperties") {
                // The keys of "patternProperties" are patterns themselves.
                if (key == "patternProperties" && collect)
                    if (const auto* m = value.get<Object>())
                        for (const auto& entry : *m) compile(entry.first);
                out.insert_or_assign(key, schema_map(value, base, at, collect));
            } else if (key == "items" || key == "allOf" || key == "anyOf" || key == "oneOf") {
                out.insert_or_assign(key, schema_or_list(value, base, at, collect));
            } else if (key == "additionalProperties" || key == "additionalItems" || key == "contains" ||
                       key == "propertyNames" || key == "not" || key == "if" || key == "then" || key == "else") {
                out.insert_or_assign(key, walk(value, base, at, collect));
            } else {
                out.insert_or_assign(key, value);
            }
        }
        return Value(std::move(out));
    }
    // The values of these keyword maps are schemas, each walked with its own pointer step; a
    // non-object is returned unchanged.
    Value schema_map(const Value& v, const std::string& base, const std::string& ptr, bool collect) {
        const Object* o = v.get<Object>();
        if (!o) return v;
        Object out;
        // Arrays there are the name lists of "dependencies", not schemas.
        for (const auto& [key, value] : *o)
            out.insert_or_assign(
                key, value.get<Array>() ? value : walk(value, base, ptr + "/" + pointer_step(key), collect));
        return Value(std::move(out));
    }
    // "items" may be one schema or a list; a list's entries are walked with their index as the
    // pointer step, so "allOf"[1] is ".../allOf/1".
    Value schema_or_list(const Value& v, const std::string& base, const std::string& ptr, bool collect) {
        const Array* a = v.get<Array>();
        if (!a) return walk(v, base, ptr, collect);
        Array out;
        out.reserve(a->size());
        for (std::size_t i = 0; i < a->size(); ++i)
            out.push_back(walk((*a)[i], base, ptr + "/" + std::to_string(i), collect));
        return Value(std::move(out));
    }

    // The reference rewritten from the document's root, or left as it is for another document.
    Value reference(const Value& ref, const std::string& base) {
        const auto* text = ref.get<std::string>();
        if (!text) return ref;
        check_length(*text);
        const std::string absolute = resolve_uri(base, *text);
        const std::size_t hash = absolute.find('#');
        const std::string doc = absolute.substr(0, hash);
        const std::string fragment = hash == std::string::npos ? "" : absolute.substr(hash + 1);
        auto it = ids_.find(doc);
        if (it == ids_.end()) {
            // An identifier with a plain-name fragment whose document part was never declared
            // alone still names a place in this document.
            if (auto named = ids_.find(absolute); named != ids_.end() && !fragment.empty()) return "#" + named->second;
            return ref;  // another document
        }
        std::string target;
        // No fragment names the schema that declared the document's identifier.
        if (fragment.empty()) {
            target = it->second;
        } else if (fragment[0] == '/') {
            target = it->second + fragment;
        } else if (auto named = ids_.find(absolute); named != ids_.end()) {
            target = named->second;  // a plain-name fragment declared by an "$id"
        } else {
            missing_.push_back(*text);
            return ref;
        }
        // The rewritten target is still returned when it names nothing; compile refuses the schema
        // once the missing list is not empty.
        if (!pointer_resolves(root_, target)) missing_.push_back(*text);
        return "#" + target;
    }

    // Walking goes on after a too-long text; only the first error is kept.
    void check_length(const std::string& text) {
        if (text.size() > kMaxReferenceLength)
            fail("a reference or identifier is longer than " + std::to_string(kMaxReferenceLength) + " bytes");
    }
    // The Patterns cache keeps each compiled pattern for the checks made later with this schema.
    void compile(const std::string& pattern) {
        std::string why;
        if (!patterns_.get(pattern, &why)) fail("invalid pattern " + pattern + ": " + why);
    }
    // Only the first error is kept, so compile reports the earliest one the walk met.
    void fail(std::string message) {
        if (error_.empty()) error_ = std::move(message);
    }

    const Value& root_;
    const Patterns& patterns_;
    // Keys are absolute URIs without a trailing '#'; values are escaped pointers from the root, ""
    // for the root.
    std::map<std::string, std::string> ids_;  // absolute URI (with a plain-name fragment) -> pointer
    std::vector<std::string> missing_;
    std::string error_;
};

// One line per reference, each "> missing " followed by the reference as written.
std::string missing_text(const std::vector<std::string>& refs) {
    std::string out;
    for (const auto& r : refs) out += "> missing " + r + "\n";
    return out;
}

// The meta-schema, prepared once.
const Value& draft07_meta_schema() {
    static const Value prepared = [] {
        JsonReader r(kDraft07MetaSchema);
        Value raw;
        (void)read_json_value(r, raw);
        static const Patterns none;
        return Preparer(raw, none).run();
    }();
    return prepared;
}

// ---- violations -------------------------------------------------------------------------------

struct Rule {
    std::string_view prefix;  // start of the validator's description
    std::string_view code;
    std::string_view title;
    std::string_view kind;  // the debug form's name
};

// The validator describes each failure in words; these are its rules, by the words it uses.
constexpr Rule kRules[] = {
    {"Value type not permitted by 'type'", "wrong_type", "Type of the value is wrong", "WrongType"},
    {"Missing required property", "required", "This property is required", "Required"},
    {"Failed to match against any enum values", "enum", "Enum conditions are not met", "Enum"},
    {"Failed to match expected value set by 'const'", "const", "Const condition is not met", "Const"},
    {"Failed to match regex specified by 'pattern'", "pattern", "Pattern condition is not met", "Pattern"},
    {"Failed to validate against any schemas allowed by anyOf", "any_of", "AnyOf conditions are not met", "AnyOf"},
    {"Failed to validate against exactly one child schema", "one_of", "OneOf conditions are not met", "OneOf"},
    {"Failed to validate against any child schemas allowed by oneOf", "one_of", "OneOf conditions are not met",
     "OneOf"},
    {"Failed to validate against child schema #", "all_of", "AllOf conditions are not met", "AllOf"},
    {"Target should not validate against schema specified in 'not'", "not", "Not condition is not met", "Not"},
    {"Expected number greater than", "minimum", "Minimum condition is not met", "Minimum"},
    {"Expected number less than", "maximum", "Maximum condition is not met", "Maximum"},
    {"Value should be a multiple of", "multiple_of", "MultipleOf condition is not met", "MultipleOf"},
    {"Value could not be converted", "multiple_of", "MultipleOf condition is not met", "MultipleOf"},
    {"String should be no more than", "max_length", "MaxLength condition is not met", "MaxLength"},
    {"String should be no fewer than", "min_length", "MinLength condition is not met", "MinLength"},
    {"Array should contain no more than", "max_items", "MaxItems condition is not met", "MaxItems"},
    {"Array should contain no fewer than", "min_items", "MinItems condition is not met", "MinItems"},
    {"Array contains more items than allowed", "items", "Items condition is not met", "Items"},
    {"Failed to validate item #", "items", "Items condition is not met", "Items"},
    {"Cannot validate item #", "items", "Items condition is not met", "Items"},
    {"Elements at indexes #", "unique_items", "UniqueItems condition is not met", "UniqueItems"},
    {"Failed to any values against subschema in 'contains'", "contains", "Contains condition is not met",
     "Contains"},
    {"Object should have no more than", "max_properties", "MaxProperties condition is not met", "MaxProperties"},
    {"Object should have no fewer than", "min_properties", "MinProperties condition is not met", "MinProperties"},
    {"Object contains a property that could not be validated", "additional_properties",
     "AdditionalProperties condition is not met", "AdditionalProperties"},
    {"Failed to validate against additional properties schema", "additional_properties",
     "AdditionalProperties condition is not met", "AdditionalProperties"},
    {"Failed to validate against schema associated with property name", "properties",
     "Properties conditions are not met", "Properties"},
    {"Failed to validate against schema associated with pattern", "pattern_properties",
     "PatternProperties conditions are not met", "PatternProperties"},
    {"Missing dependency", "dependencies", "Dependencies conditions are not met", "Dependencies"},
    {"Failed to validate against dependent schema", "dependencies", "Dependencies conditions are not met",
     "Dependencies"},
    {"Failed to validate against a conditional schema", "conditional", "If-then-else conditions are not met",
     "Conditional"},
};
// Its empty prefix would match every description, so it is kept out of the table and used only
// when no entry matches.
constexpr Rule kOtherRule{"", "invalid", "The value is invalid", "Invalid"};

// Entries are tried in table order and the first prefix that matches wins. Example: "Expected
// number greater than 5" gives "minimum"; substr clamps, so a description shorter than a prefix
// simply fails to match it.
const Rule& rule_of(std::string_view description) {
    for (const Rule& r : kRules)
        if (description.substr(0, r.prefix.size()) == r.prefix) return r;
    return kOtherRule;
}

// The validator's context ("<root>", "[args]", "[0]") as a JSON pointer ("/args/0").
std::string pointer_of(const std::vector<std::string>& context) {
    std::string out;
    for (std::size_t i = 1; i < context.size(); ++i) {
        std::string_view step = context[i];
        if (step.size() >= 2 && step.front() == '[' && step.back() == ']') step = step.substr(1, step.size() - 2);
        out += '/';
        for (char c : step) {
            if (c == '~') out += "~0";
            else if (c == '/') out += "~1";
            else out += c;
        }
    }
    return out;
}

}  // namespace

// The kind is found by the first entry with this code; entries that share a code share a kind too,
// and an unknown code gives "Invalid". path and detail are quoted by debug_quoted.
std::string SchemaViolation::debug() const {
    const Rule* r = &kOtherRule;
    for (const Rule& rule : kRules)
        if (rule.code == code) {
            r = &rule;
            break;
        }
    return std::string(r->kind) + " {\n    path: " + debug_quoted(path) + ",\n    detail: " + debug_quoted(detail) +
           ",\n}";
}

// Two lines per violation: the "> error" line with code, title, path and the validator's text,
// then the debug form.
std::string violations_text(const std::vector<SchemaViolation>& violations) {
    std::string out;
    for (const auto& v : violations) {
        out += "> error " + v.code + " " + v.title + " " + v.path + " " + v.detail + "\n  detail: " + v.debug() + "\n";
    }
    return out;
}

// The patterns are kept with the schema they belong to, since its pattern rules find them only
// through the PatternScope each check sets from this same Impl.
struct CompiledSchema::Impl {
    Patterns patterns;
    valijson::Schema schema;
};

// Preparation errors come first, a too-long text or a bad pattern before missing references; only
// a fully prepared schema reaches the parser.
Result<CompiledSchema, std::string> CompiledSchema::compile(const Value& schema) {
    auto impl = std::make_shared<Impl>();
    Preparer preparer(schema, impl->patterns);
    const Value prepared = preparer.run();
    if (!preparer.error().empty()) return Unexpected(preparer.error());
    if (!preparer.missing().empty()) return Unexpected(missing_text(preparer.missing()));

    std::vector<std::string> remote;
    try {
        valijson::SchemaParser parser(valijson::SchemaParser::kDraft7);
        VAdapter adapter(prepared);
        // Remote documents are never fetched: each one asked for, except the meta-schema, is a
        // missing reference.
        parser.populateSchema<VAdapter>(
            adapter, impl->schema,
            [&remote](const std::string& uri) -> const Value* {
                if (without_fragment(uri) == kDraft07MetaSchemaUri) return &draft07_meta_schema();
                remote.push_back(uri);
                return nullptr;
            },
            [](const Value*) {});
    } catch (const std::exception& e) {
        // When a fetch found nothing and the parser stopped with an exception, the URIs asked for
        // are reported as missing references instead of its message.
        if (!remote.empty()) return Unexpected(missing_text(remote));
        return Unexpected(std::string(e.what()));
    }
    return CompiledSchema(std::move(impl));
}

// The scope makes this schema's compiled patterns visible to the pattern rules on this thread for
// the length of the check; kStrongTypes keeps each value read as its own kind.
std::vector<SchemaViolation> CompiledSchema::violations(const Value& instance) const {
    PatternScope scope(impl_->patterns);
    valijson::Validator validator(valijson::Validator::kStrongTypes);
    valijson::ValidationResults results;
    if (validator.validate(impl_->schema, VAdapter(instance), &results)) return {};
    std::vector<SchemaViolation> out;
    valijson::ValidationResults::Error e;
    while (results.popError(e)) {
        const Rule& r = rule_of(e.description);
        // Code and title come from the rule matched by the description's words, the path from the
        // validator's context, and the detail is the description as the validator wrote it.
        out.push_back(SchemaViolation{std::string(r.code), std::string(r.title), pointer_of(e.context), e.description});
    }
    if (out.empty()) {
        // A rule that fails without describing itself (names checked by "propertyNames").
        out.push_back(SchemaViolation{std::string(kOtherRule.code), std::string(kOtherRule.title), "",
                                      "The value does not satisfy the schema."});
    }
    return out;
}

// With no results object the rules stop at their first failure, as the properties rule shows, so
// this is the quicker check.
bool CompiledSchema::is_valid(const Value& instance) const {
    PatternScope scope(impl_->patterns);
    valijson::Validator validator(valijson::Validator::kStrongTypes);
    return validator.validate(impl_->schema, VAdapter(instance), nullptr);
}

// Errors are gathered only once the quick check has failed, so a valid value is checked once and
// returned as it came.
Result<Value, std::string> validate_json_with(const CompiledSchema& schema, Value value) {
    if (schema.is_valid(value)) return value;
    return Unexpected(violations_text(schema.violations(value)));
}

// Compiled schemas, failures included, are cached by the JSON text of the schema, so a schema seen
// before is neither prepared nor parsed again and a bad one reports the same error; the cache only
// grows.
Result<Value, std::string> validate_json_against_schema(Value value, const Value& schema) {
    static std::mutex mutex;
    static std::map<std::string, Result<CompiledSchema, std::string>, std::less<>> compiled;
    // A schema that cannot be written as JSON text has no key and is refused before anything is
    // compiled.
    auto key = to_json_text([&](Writer& w) { return write_json_value(w, schema); });
    if (!key) return Unexpected(std::string("Invalid Schema: ") + key.error().to_string());
    const Result<CompiledSchema, std::string>* entry = nullptr;
    {
        // Compiling happens under this lock, so two threads asking for the same new schema compile
        // it once; other schemas wait meanwhile.
        std::lock_guard lock(mutex);
        auto it = compiled.find(*key);
        // The key text is moved into the map only when a new entry is made.
        if (it == compiled.end()) it = compiled.emplace(std::move(*key), CompiledSchema::compile(schema)).first;
        entry = &it->second;  // entries are never removed: the pointer stays valid
    }
    if (!*entry) return Unexpected(entry->error());
    // The check runs outside the lock, using the entry whose address the map keeps fixed.
    return validate_json_with(entry->value(), std::move(value));
}

}  // namespace orv::serde
