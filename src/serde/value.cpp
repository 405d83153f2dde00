#include "serde/value.hpp"

#include <algorithm>
#include <string>

#include "serde/json_value_read.hpp"

namespace orv::serde {

Status detail::read_key_text(Reader& r, std::string& out) {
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

namespace {

using detail::ValuePath;

// What reading makes of a value here: its tree. Each container is made aside and put in place
// once it has read; a failure leaves the place as it was.
struct TreeMake {
    using Slot = Value&;
    using ObjectTarget = Object&;

    template <class T>
    Status scalar(Value& out, T v) {
        out = Value(v);
        return {};
    }
    Status text(Value& out, std::string_view v, ValuePath& path) {
        std::string text(v);
        ORV_TRY_VOID(path.charge_text(text));
        out = Value(std::move(text));
        return {};
    }
    Status empty_object(Object&) { return {}; }

    class Seq {
    public:
        Seq(TreeMake&, Value& out) : out_(out) {}
        Value& element(std::size_t) {
            item_ = Value();
            return item_;
        }
        Status element_done(ValuePath& path) {
            ORV_TRY_VOID(path.make_room(items_, sizeof(Value), 1));
            items_.push_back(std::move(item_));
            return {};
        }
        Status end() {
            out_ = Value(std::move(items_));
            return {};
        }

    private:
        Value& out_;
        Array items_;
        Value item_;
    };

    // Keys mostly come in order (every writer here writes objects so): while they do, each member
    // is put at the end with one comparison. From the first key out of order on, members are
    // appended as they come and sorted once at the end (also when the read fails, so that what
    // was read so far stays an ordinary object), a repeated key keeping the last value.
    class Map {
    public:
        Map(TreeMake&, Value& out) : object_(&own_), out_(&out) {}
        Map(TreeMake&, Object& out) : object_(&out) {}
        std::string& key() { return key_; }
        Value& member() {
            item_ = Value();
            return item_;
        }
        Status member_done(ValuePath& path) {
            ORV_TRY_VOID(path.charge_text(key_));
            ORV_TRY_VOID(path.make_room(*object_, sizeof(Object::value_type), 4));
            in_order_ = in_order_ && (object_->empty() || object_->rbegin()->first < key_);
            object_->append_unordered(std::move(key_), std::move(item_));
            return {};
        }
        void abandon(ValuePath& path) {
            if (!in_order_ && !path.over_budget()) object_->put_in_order();
        }
        Status end(ValuePath& path) {
            if (!in_order_) {
                // Sorting holds room for half the members besides the map's own while it runs.
                const std::size_t sorting =
                    ValuePath::heap_bytes((object_->size() + 1) / 2 * sizeof(Object::value_type));
                ORV_TRY_VOID(path.charge(sorting));
                object_->put_in_order();
                path.refund(sorting);
            }
            if (out_) *out_ = Value(std::move(own_));
            return {};
        }

    private:
        Object own_;
        Object* object_;
        Value* out_ = nullptr;  // where a nested object goes once read
        std::string key_;
        Value item_;
        bool in_order_ = true;
    };
};

Status read_value_at(Reader& r, Value& out, ValuePath& path) {
    TreeMake make;
    return detail::read_json_at(make, r, out, path);
}

Status read_object(Reader& r, Object& out, bool unit_is_empty) {
    TreeMake make;
    detail::JsonObjectVisitor<TreeMake> v(make, out, unit_is_empty, r.human_readable());
    return r.read_map(v);
}

}  // namespace

bool is_unholdable_number(const Error& e) {
    using detail::kUnholdable;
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

Status read_value_map(Reader& r, Object& out) { return read_object(r, out, false); }

Status read_value_map_nil_is_empty(Reader& r, Object& out) { return read_object(r, out, true); }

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
