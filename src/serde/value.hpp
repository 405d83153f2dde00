// In-memory JSON value: null, boolean, the three number classes kept apart (u64, i64, f64),
// text, array, and object with keys held once in ascending byte order (a repeated key keeps the
// last value). Read from any source through read_any, written to any sink.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "serde/describe.hpp"
#include "serde/flat_map.hpp"

namespace orv::serde {

class Value;
using Array = std::vector<Value>;
using Object = FlatMap<Value>;

class Value {
public:
    using Data = std::variant<std::nullptr_t, bool, std::uint64_t, std::int64_t, double, std::string, Array, Object>;

    Value() : data_(nullptr) {}
    Value(std::nullptr_t) : data_(nullptr) {}
    Value(bool v) : data_(v) {}
    Value(std::uint64_t v) : data_(v) {}
    Value(std::int64_t v) : data_(v) {}
    Value(int v) : data_(v < 0 ? Data(std::int64_t{v}) : Data(std::uint64_t(v))) {}
    Value(double v) : data_(v) {}
    Value(std::string v) : data_(std::move(v)) {}
    Value(const char* v) : data_(std::string(v)) {}
    Value(Array v) : data_(std::move(v)) {}
    Value(Object v) : data_(std::move(v)) {}

    const Data& data() const { return data_; }
    Data& data() { return data_; }
    bool is_null() const { return std::holds_alternative<std::nullptr_t>(data_); }
    template <class T>
    const T* get() const { return std::get_if<T>(&data_); }
    template <class T>
    T* get() { return std::get_if<T>(&data_); }

    friend bool operator==(const Value& a, const Value& b) { return a.data_ == b.data_; }

private:
    Data data_;
};

// Any JSON value. A text document (YAML) may hold numbers JSON cannot (.nan, .inf): they are
// refused (".nan is not a number a JSON value can hold"; a YAML source puts the place in front).
// Binary sources' non-finite floats read as null.
Status read_json_value(Reader& r, Value& out);
// The same from a source that says nothing of places (buffered content): the refusal names the
// place itself, `place` (where the value stands) followed by the steps inside the value
// ("args.amounts[1]: .nan is not ...").
Status read_json_value(Reader& r, Value& out, std::string_view place);
// Whether a read failed on such a number (readers that try alternatives pass it on as it is).
bool is_unholdable_number(const Error& e);

// The memory a tree may take while it is read from text that comes from outside: every node, text
// and container room is counted as it is made (with the allocator's own share), and room is
// counted twice while a container grows, since both its old and its new room are held then.
// Reading fails with "parsed form larger than {N} bytes" as soon as the tree would pass `bytes`.
struct ValueBudget {
    std::size_t bytes = 0;
    std::size_t used = 0;
    bool exceeded = false;
};
Status read_json_value(Reader& r, Value& out, ValueBudget& budget);
// Every check that reading a value makes (for a text: each token, numbers within range, texts
// valid, nesting within the reader's budget), with nothing kept; and that read_value_map makes.
Status check_json_value(Reader& r);
Status check_value_map(Reader& r);
Status write_json_value(Writer& w, const Value& v);
// How many levels of arrays and objects `v` opens (0 for a scalar), counted no further than
// `limit` + 1: whether a value fits a reader's nesting budget is known without walking all of a
// deeper one.
std::size_t nesting_levels(const Value& v, std::size_t limit);

namespace detail {
// The walk of a value tree through a sink's operations. W is the sink's own type where that is
// known (a sink walking the tree itself), so that its calls need no dispatch.
template <class W>
Status write_value_nodes(W& w, const Value& v) {
    struct Node {
        W& w;
        Status operator()(std::nullptr_t) const { return w.write_unit(); }
        Status operator()(bool b) const { return w.write_bool(b); }
        Status operator()(std::uint64_t u) const { return w.write_u64(u); }
        Status operator()(std::int64_t i) const { return w.write_i64(i); }
        Status operator()(double f) const { return w.write_f64(f); }
        Status operator()(const std::string& s) const { return w.write_str(s); }
        Status operator()(const Array& a) const {
            ORV_TRY_VOID(w.begin_seq(a.size()));
            for (const Value& x : a) ORV_TRY_VOID(w.write_value_tree(x));
            return w.end_seq();
        }
        Status operator()(const Object& o) const { return w.write_object_tree(o); }
    };
    return std::visit(Node{w}, v.data());
}

template <class W>
Status write_object_nodes(W& w, const Object& o) {
    ORV_TRY_VOID(w.begin_map(o.size()));
    for (const auto& [k, x] : o) {
        ORV_TRY_VOID(w.write_str(k));
        ORV_TRY_VOID(w.write_value_tree(x));
    }
    return w.end_map();
}
}  // namespace detail

// A free-form object member of a record reads and writes as any other map of text keys.
template <>
struct Serde<Object> : detail::MapSerde<Object> {
    static Status write(Writer& w, const Object& o) { return w.write_object_tree(o); }
};

template <>
struct Serde<Value> {
    static Status read(Reader& r, Value& out) { return read_json_value(r, out); }
    static Status write(Writer& w, const Value& v) { return write_json_value(w, v); }
};

// A free-form object member: any JSON object, keys in byte order, a repeated key keeps the last
// value; anything else is refused with expected "a map".
Status read_value_map(Reader& r, Object& out);
// The same where a unit value (MessagePack's nil) gives the empty object.
Status read_value_map_nil_is_empty(Reader& r, Object& out);

}  // namespace orv::serde
