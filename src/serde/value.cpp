#include "serde/value.hpp"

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
    Status visit_f64(Flavor, double v) override { return set(v); }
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
        ORV_TRY_VOID(fill(m, o));
        out_ = Value(std::move(o));
        return {};
    }

    static Status fill(MapAccess& m, Object& o) {
        std::string key;
        for (;;) {
            bool got = ORV_TRY(m.next_key([&](Reader& kr) { return read_string(kr, key); }));
            if (!got) return {};
            Value v;
            ORV_TRY_VOID(m.next_value([&](Reader& r) { return read_json_value(r, v); }));
            o.insert_or_assign(std::move(key), std::move(v));
        }
    }

private:
    template <class T>
    Status set(T v) {
        out_ = Value(std::move(v));
        return {};
    }
    Value& out_;
};

class ObjectVisitor final : public Visitor {
public:
    explicit ObjectVisitor(Object& out) : out_(out) {}
    void expecting(std::string& out) const override { out += "a map"; }
    Status visit_map(MapAccess& m) override { return ValueVisitor::fill(m, out_); }

private:
    Object& out_;
};

}  // namespace

Status read_json_value(Reader& r, Value& out) {
    ValueVisitor v(out);
    return r.read_any(v);
}

Status read_value_map(Reader& r, Object& out) {
    ObjectVisitor v(out);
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
