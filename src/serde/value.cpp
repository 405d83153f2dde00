#include "serde/value.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace orv::serde {
namespace {

constexpr std::string_view kUnholdable = " is not a number a JSON value can hold";

// For the message of a number JSON cannot hold: where it stood ("args.amounts[1]"), collected
// as the failure travels out (innermost step first), so that reads that succeed pay nothing.
// Only asked for by callers reading from sources that say nothing of places (buffered content);
// a YAML document names the place of every error itself.
struct ValuePath {
    bool refuse_non_finite = false;
    bool named = false;                // the caller wants the place in the message
    bool non_finite = false;           // the failure being passed out is such a number
    std::vector<std::string> steps;    // innermost first: "[1]", "amounts", "args"
    ValueBudget* budget = nullptr;     // the memory the tree may take, when it is limited

    // What an allocation of `n` bytes takes of the heap: a header word, in steps of 16 bytes,
    // 32 at least (the allocator's own rule).
    static std::size_t heap_bytes(std::size_t n) {
        return std::max<std::size_t>(32, (n + 8 + 15) & ~std::size_t{15});
    }
    // Counts the heap share of a text (none while it fits in the text itself).
    Status charge_text(const std::string& s) {
        if (!budget || s.capacity() <= std::string().capacity()) return {};
        return charge(heap_bytes(s.capacity() + 1));
    }
    Status charge(std::size_t n) {
        if (!budget) return {};
        if (n > budget->bytes - budget->used) {
            budget->exceeded = true;
            return custom("parsed form larger than " + std::to_string(budget->bytes) + " bytes");
        }
        budget->used += n;
        return {};
    }
    void refund(std::size_t n) {
        if (budget) budget->used -= n;
    }
    bool over_budget() const { return budget && budget->exceeded; }
    // Within a budget, room for one more element in `items`, grown as push_back would (twice the
    // room, `first` to begin with); while it grows, the old room and the new one are both counted.
    template <class Items>
    Status make_room(Items& items, std::size_t element, std::size_t first) {
        const std::size_t had = items.capacity();
        if (!budget || items.size() < had) return {};
        const std::size_t want = had ? 2 * had : first;
        ORV_TRY_VOID(charge(heap_bytes(want * element)));
        items.reserve(want);
        if (had) refund(heap_bytes(had * element));
        return {};
    }

    // The failure of reading at `step`, with the step added when it is such a number.
    Error through(Error e, std::string step) {
        if (named && non_finite) steps.push_back(std::move(step));
        return e;
    }
    // The same at an array's element. Kept out of line: the text of the step is built only on
    // this failure path, and a value nested a thousand deep must not pay its room on the stack
    // at every level.
    [[gnu::noinline]] Error through_element(Error e, std::size_t index) {
        if (named && non_finite) steps.push_back("[" + std::to_string(index) + "]");
        return e;
    }
    // The message with the place in front: `place` (where the value itself stands, if the
    // caller knows), then the steps inside it.
    Error finish(Error e, std::string_view place = {}) const {
        if (!named || !non_finite) return e;
        std::string where(place);
        for (auto it = steps.rbegin(); it != steps.rend(); ++it) {
            if (!where.empty() && (*it)[0] != '[') where += '.';
            where += *it;
        }
        if (!where.empty()) e.message = where + ": " + e.message;
        return e;
    }
};

Status read_value_at(Reader& r, Value& out, ValuePath& path);

class ValueVisitor final : public Visitor {
public:
    ValueVisitor(Value& out, ValuePath& path) : out_(out), path_(path) {}
    void expecting(std::string& out) const override { out += "any valid JSON value"; }
    Status visit_bool(Flavor, bool v) override { return set(v); }
    // A signed source number that is not negative is an unsigned one: the classes stay those a
    // JSON text would give (sources such as MessagePack int 8 or YAML "-0" deliver it signed).
    Status visit_i64(Flavor, std::int64_t v) override {
        return v < 0 ? set(v) : set(static_cast<std::uint64_t>(v));
    }
    Status visit_u64(Flavor, std::uint64_t v) override { return set(v); }
    // A JSON number is finite. A text document (YAML's .nan, .inf) that writes one anyway gets an
    // error naming where, rather than a value that would mean something else; binary sources,
    // whose floats carry NaN and the infinities as a matter of course, give null.
    Status visit_f64(Flavor, double v) override {
        if (std::isfinite(v)) return set(v);
        if (!path_.refuse_non_finite) return set(nullptr);
        path_.non_finite = true;
        return custom(std::string(std::isnan(v) ? ".nan" : v > 0 ? ".inf" : "-.inf") + std::string(kUnholdable));
    }
    Status visit_str(Flavor, std::string_view v) override {
        std::string text(v);
        ORV_TRY_VOID(path_.charge_text(text));
        return set(std::move(text));
    }
    Status visit_unit(Flavor) override { return set(nullptr); }
    Status visit_none(Flavor) override { return set(nullptr); }
    Status visit_some(Reader& r) override { return read_value_at(r, out_, path_); }
    Status visit_seq(SeqAccess& s) override {
        Array a;
        for (;;) {
            Value v;
            auto got = s.next([&](Reader& r) { return read_value_at(r, v, path_); });
            if (!got) return path_.through_element(std::move(got).error(), a.size());
            if (!*got) break;
            ORV_TRY_VOID(path_.make_room(a, sizeof(Value), 1));
            a.push_back(std::move(v));
        }
        out_ = Value(std::move(a));
        return {};
    }
    Status visit_map(MapAccess& m) override {
        Object o;
        ORV_TRY_VOID(fill(m, o, true, path_));
        out_ = Value(std::move(o));
        return {};
    }

    // `nested`: an object inside a value, whose first key must be a text itself ("a string
    // key"; sources with other key kinds are binary ones); later keys, and every key of a
    // top-level object, are read as texts (a binary holding UTF-8 passes).
    static Status fill(MapAccess& m, Object& o, bool nested, ValuePath& path) {
        std::string key;
        // Keys mostly come in order (every writer here writes objects so): while they do, each
        // is put at the end with one comparison. From the first key out of order on, members are
        // appended as they come and sorted once at the end (also when the read fails, so that
        // what was read so far stays an ordinary object), a repeated key keeping the last value.
        bool in_order = true;
        for (bool first = true;; first = false) {
            auto got = m.next_key([&](Reader& kr) {
                if (first && nested) return read_key_text(kr, key);
                return read_string(kr, key);
            });
            if (!got) {
                if (!in_order && !path.over_budget()) o.put_in_order();
                return std::move(got).error();
            }
            if (!*got) {
                if (!in_order) ORV_TRY_VOID(put_in_order(o, path));
                return {};
            }
            Value v;
            Status st = m.next_value([&](Reader& r) { return read_value_at(r, v, path); });
            if (st) st = path.charge_text(key);
            if (st) st = path.make_room(o, sizeof(Object::value_type), 4);
            if (!st) {
                if (!in_order && !path.over_budget()) o.put_in_order();
                return path.through(std::move(st).error(), std::move(key));
            }
            in_order = in_order && (o.empty() || o.rbegin()->first < key);
            o.append_unordered(std::move(key), std::move(v));
        }
    }

private:
    // Sorting holds room for half the members besides the map's own while it runs.
    static Status put_in_order(Object& o, ValuePath& path) {
        const std::size_t sorting = ValuePath::heap_bytes((o.size() + 1) / 2 * sizeof(Object::value_type));
        ORV_TRY_VOID(path.charge(sorting));
        o.put_in_order();
        path.refund(sorting);
        return {};
    }
    static Status read_key_text(Reader& r, std::string& out) {
        class KeyVisitor final : public Visitor {
        public:
            explicit KeyVisitor(std::string& out) : out_(out) {}
            void expecting(std::string& out) const override { out += "a string key"; }
            Status visit_str(Flavor, std::string_view v) override {
                out_.assign(v);
                return {};
            }

        private:
            std::string& out_;
        } v(out);
        return r.read_identifier(v);
    }
    template <class T>
    Status set(T v) {
        out_ = Value(std::move(v));
        return {};
    }
    Value& out_;
    ValuePath& path_;
};

Status read_value_at(Reader& r, Value& out, ValuePath& path) {
    ValueVisitor v(out, path);
    return r.read_any(v);
}

class ObjectVisitor final : public Visitor {
public:
    ObjectVisitor(Object& out, bool unit_is_empty, bool refuse_non_finite)
        : out_(out), unit_is_empty_(unit_is_empty), path_{refuse_non_finite, false, false, {}} {}
    void expecting(std::string& out) const override { out += "a map"; }
    Status visit_map(MapAccess& m) override {
        Status st = ValueVisitor::fill(m, out_, false, path_);
        if (!st) return path_.finish(std::move(st).error());
        return {};
    }
    Status visit_unit(Flavor f) override {
        if (unit_is_empty_) return {};
        return Visitor::visit_unit(f);
    }

private:
    Object& out_;
    bool unit_is_empty_;
    ValuePath path_;
};

}  // namespace

bool is_unholdable_number(const Error& e) {
    return e.message.size() >= kUnholdable.size() &&
           e.message.compare(e.message.size() - kUnholdable.size(), kUnholdable.size(), kUnholdable) == 0;
}

Status read_json_value(Reader& r, Value& out) {
    ValuePath path{r.human_readable(), false, false, {}};
    return read_value_at(r, out, path);
}

Status read_json_value(Reader& r, Value& out, ValueBudget& budget) {
    ValuePath path{r.human_readable(), false, false, {}, &budget};
    return read_value_at(r, out, path);
}

namespace {

// Looks at every member of an object as reading it into a value would, and keeps none (keys
// are texts).
Status check_members(MapAccess& m, Visitor& value) {
    while (ORV_TRY(m.next_key([&](Reader& kr) { return kr.read_str(value); })))
        ORV_TRY_VOID(m.next_value([&](Reader& r) { return r.read_any(value); }));
    return {};
}

// Looks at every value as read_json_value would, and keeps none.
class CheckVisitor final : public Visitor {
public:
    void expecting(std::string& out) const override { out += "any valid JSON value"; }
    Status visit_bool(Flavor, bool) override { return {}; }
    Status visit_i64(Flavor, std::int64_t) override { return {}; }
    Status visit_u64(Flavor, std::uint64_t) override { return {}; }
    Status visit_f64(Flavor, double) override { return {}; }
    Status visit_str(Flavor, std::string_view) override { return {}; }
    Status visit_unit(Flavor) override { return {}; }
    Status visit_none(Flavor) override { return {}; }
    Status visit_some(Reader& r) override { return r.read_any(*this); }
    Status visit_seq(SeqAccess& s) override {
        while (ORV_TRY(s.next([&](Reader& r) { return r.read_any(*this); }))) {
        }
        return {};
    }
    Status visit_map(MapAccess& m) override { return check_members(m, *this); }
};

// The same for an object, anything else refused as read_value_map refuses it.
class ObjectCheckVisitor final : public Visitor {
public:
    void expecting(std::string& out) const override { out += "a map"; }
    Status visit_map(MapAccess& m) override {
        CheckVisitor values;
        return check_members(m, values);
    }
};

}  // namespace

Status check_json_value(Reader& r) {
    CheckVisitor v;
    return r.read_any(v);
}

Status check_value_map(Reader& r) {
    ObjectCheckVisitor v;
    return r.read_map(v);
}

Status read_json_value(Reader& r, Value& out, std::string_view place) {
    ValuePath path{r.human_readable(), true, false, {}};
    Status st = read_value_at(r, out, path);
    if (!st) return path.finish(std::move(st).error(), place);
    return {};
}

Status read_value_map(Reader& r, Object& out) {
    ObjectVisitor v(out, false, r.human_readable());
    return r.read_map(v);
}

Status read_value_map_nil_is_empty(Reader& r, Object& out) {
    ObjectVisitor v(out, true, r.human_readable());
    return r.read_map(v);
}

std::size_t nesting_levels(const Value& v, std::size_t limit) {
    if (limit == 0) return v.get<Array>() || v.get<Object>() ? 1 : 0;
    std::size_t inner = 0;
    if (const Array* a = v.get<Array>()) {
        for (const Value& e : *a) inner = std::max(inner, nesting_levels(e, limit - 1));
    } else if (const Object* o = v.get<Object>()) {
        for (const auto& [k, e] : *o) inner = std::max(inner, nesting_levels(e, limit - 1));
    } else {
        return 0;
    }
    return 1 + inner;
}

Status write_json_value(Writer& w, const Value& v) { return w.write_value_tree(v); }

Status Writer::write_value_tree(const Value& v) { return detail::write_value_nodes(*this, v); }

Status Writer::write_object_tree(const Object& o) { return detail::write_object_nodes(*this, o); }

}  // namespace orv::serde
