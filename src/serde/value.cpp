#include "serde/value.hpp"

#include <cmath>

namespace orv::serde {
namespace {

class ValueVisitor final : public Visitor {
public:
    explicit ValueVisitor(Value& out) : out_(out) {}
    void expecting(std::string& out) const override { out += "any valid JSON value"; }
    Status visit_bool(Flavor, bool v) override { return set(v); }
    // A signed source number that is not negative is an unsigned one: the classes stay those a
    // JSON text would give (sources such as MessagePack int 8 or YAML "-0" deliver it signed).
    Status visit_i64(Flavor, std::int64_t v) override {
        return v < 0 ? set(v) : set(static_cast<std::uint64_t>(v));
    }
    Status visit_u64(Flavor, std::uint64_t v) override { return set(v); }
    // A JSON number is finite: NaN and the infinities (which binary sources can hold) are null.
    Status visit_f64(Flavor, double v) override {
        if (!std::isfinite(v)) return set(nullptr);
        return set(v);
    }
    Status visit_str(Flavor, std::string_view v) override { return set(std::string(v)); }
    Status visit_unit(Flavor) override { return set(nullptr); }
    Status visit_none(Flavor) override { return set(nullptr); }
    Status visit_some(Reader& r) override { return read_json_value(r, out_); }
    Status visit_seq(SeqAccess& s) override {
        Array a;
        for (;;) {
            Value v;
            bool got = ORV_TRY(s.next([&](Reader& r) { return read_json_value(r, v); }));
            if (!got) break;
            a.push_back(std::move(v));
        }
        out_ = Value(std::move(a));
        return {};
    }
    Status visit_map(MapAccess& m) override {
        Object o;
        ORV_TRY_VOID(fill(m, o, true));
        out_ = Value(std::move(o));
        return {};
    }

    // `nested`: an object inside a value, whose first key must be a text itself ("a string
    // key"; sources with other key kinds are binary ones); later keys, and every key of a
    // top-level object, are read as texts (a binary holding UTF-8 passes).
    static Status fill(MapAccess& m, Object& o, bool nested) {
        std::string key;
        for (bool first = true;; first = false) {
            bool got = ORV_TRY(m.next_key([&](Reader& kr) {
                if (first && nested) return read_key_text(kr, key);
                return read_string(kr, key);
            }));
            if (!got) return {};
            Value v;
            ORV_TRY_VOID(m.next_value([&](Reader& r) { return read_json_value(r, v); }));
            o.insert_or_assign(std::move(key), std::move(v));
        }
    }

private:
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
};

class ObjectVisitor final : public Visitor {
public:
    ObjectVisitor(Object& out, bool unit_is_empty) : out_(out), unit_is_empty_(unit_is_empty) {}
    void expecting(std::string& out) const override { out += "a map"; }
    Status visit_map(MapAccess& m) override { return ValueVisitor::fill(m, out_, false); }
    Status visit_unit(Flavor f) override {
        if (unit_is_empty_) return {};
        return Visitor::visit_unit(f);
    }

private:
    Object& out_;
    bool unit_is_empty_;
};

}  // namespace

Status read_json_value(Reader& r, Value& out) {
    ValueVisitor v(out);
    return r.read_any(v);
}

Status read_value_map(Reader& r, Object& out) {
    ObjectVisitor v(out, false);
    return r.read_map(v);
}

Status read_value_map_nil_is_empty(Reader& r, Object& out) {
    ObjectVisitor v(out, true);
    return r.read_map(v);
}

Status write_json_value(Writer& w, const Value& v) {
    struct W {
        Writer& w;
        Status operator()(std::nullptr_t) const { return w.write_unit(); }
        Status operator()(bool b) const { return w.write_bool(b); }
        Status operator()(std::uint64_t u) const { return w.write_u64(u); }
        Status operator()(std::int64_t i) const { return w.write_i64(i); }
        Status operator()(double f) const { return w.write_f64(f); }
        Status operator()(const std::string& s) const { return w.write_str(s); }
        Status operator()(const Array& a) const {
            ORV_TRY_VOID(w.begin_seq(a.size()));
            for (const Value& x : a) ORV_TRY_VOID(write_json_value(w, x));
            return w.end_seq();
        }
        Status operator()(const Object& o) const {
            ORV_TRY_VOID(w.begin_map(o.size()));
            for (const auto& [k, x] : o) {
                ORV_TRY_VOID(w.write_str(k));
                ORV_TRY_VOID(write_json_value(w, x));
            }
            return w.end_map();
        }
    };
    return std::visit(W{w}, v.data());
}

}  // namespace orv::serde
