/*
 * Builds one lookup table per family from type name to type-erased reader, and reads and writes
 * entries of the form {name: value}. add pushes static registrations onto a lock-free list.
 * table() sorts that list into a table on first use and publishes it once. read_registered_entry
 * reads the map's first key as text, looks it up, and hands the value's reader to the caller's
 * callback together with the reader found.
 */
#include "serde/registry.hpp"

#include <algorithm>

namespace orv::serde {

// Binary search, which relies on table() having sorted by_name by name. An absent name and a name
// registered twice both return nullptr; `*non_unique` tells them apart.
AnyFn RegistryTable::find(std::string_view name, bool* non_unique) const {
    auto it = std::lower_bound(by_name.begin(), by_name.end(), name,
                               [](const auto& e, std::string_view n) { return e.first < n; });
    if (it == by_name.end() || it->first != name) {
        *non_unique = false;
        return nullptr;
    }
    *non_unique = it->second == nullptr;
    return it->second;
}

// If the swap fails, compare_exchange_weak reloads `head`, so r.next is re-pointed at the new head
// before the next try. Release ordering makes r's fields visible to table()'s acquire load.
void FamilyBase::add(Registration& r) {
    Registration* head = head_.load(std::memory_order_relaxed);
    do {
        r.next = head;
    } while (!head_.compare_exchange_weak(head, &r, std::memory_order_release, std::memory_order_relaxed));
}

// Building is quadratic in the number of registrations, because of the linear duplicate search.
// For registrations A, B, A the result is by_name {A: nullptr, B: reader} and names {A, A, B}.
const RegistryTable& FamilyBase::table() const {
    if (const RegistryTable* t = table_.load(std::memory_order_acquire)) return *t;
    auto built = std::make_unique<RegistryTable>();
    for (Registration* r = head_.load(std::memory_order_acquire); r; r = r->next) {
        auto it = std::find_if(built->by_name.begin(), built->by_name.end(),
                               [&](const auto& e) { return e.first == r->name; });
        if (it == built->by_name.end())
            built->by_name.emplace_back(r->name, r->reader);
        else
            it->second = nullptr;  // registered more than once: no reader
        built->names.push_back(r->name);
    }
    std::sort(built->by_name.begin(), built->by_name.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    std::sort(built->names.begin(), built->names.end());
    const RegistryTable* expected = nullptr;
    const RegistryTable* mine = built.get();
    // Only the first table to be published is ever kept; it is never replaced and is freed in the
    // destructor. A losing thread's table is freed by unique_ptr, and the thread returns the
    // winner's table, which the failed swap loaded into `expected`.
    if (table_.compare_exchange_strong(expected, mine, std::memory_order_acq_rel, std::memory_order_acquire)) {
        built.release();
        return *mine;
    }
    return *expected;  // another thread published first; ours is dropped
}

FamilyBase::~FamilyBase() { delete table_.load(std::memory_order_acquire); }

namespace {

// The type name: a text only (no bytes, no number); anything else is refused as not naming a
// "dyn <Family>".
class KeyText final : public Visitor {
public:
    KeyText(std::string& out, std::string_view trait) : out_(out), trait_(trait) {}
    void expecting(std::string& out) const override {
        out += "dyn ";
        out += trait_;
    }
    Status visit_str(Flavor, std::string_view v) override {
        out_.assign(v);
        return {};
    }

private:
    std::string& out_;
    std::string_view trait_;
};

class RegisteredVisitor final : public Visitor {
public:
    RegisteredVisitor(const FamilyBase& f, FnRef<Status(AnyFn, Reader&)> run) : f_(f), run_(run) {}
    void expecting(std::string& out) const override {
        out += "dyn ";
        out += f_.trait_name();
    }
    // Only the first key is read. An empty map is refused as "expected externally tagged". A name
    // registered twice gets the non-unique error, and an unknown name gets unknown_variant, which
    // lists every registered name.
    Status visit_map(MapAccess& m) override {
        std::string key;
        bool any = ORV_TRY(m.next_key([&](Reader& kr) {
            KeyText k(key, f_.trait_name());
            return kr.read_identifier(k);
        }));
        if (!any) return custom("expected externally tagged dyn " + std::string(f_.trait_name()));
        const RegistryTable& t = f_.table();
        bool non_unique = false;
        AnyFn fn = t.find(key, &non_unique);
        if (!fn) {
            if (non_unique)
                return custom("non-unique tag of dyn " + std::string(f_.trait_name()) + ": " + debug_quoted(key));
            return unknown_variant(key, t.names);
        }
        return m.next_value([&](Reader& vr) { return run_(fn, vr); });
    }

private:
    const FamilyBase& f_;
    FnRef<Status(AnyFn, Reader&)> run_;
};

}  // namespace

Status read_registered_entry(Reader& r, const FamilyBase& family, FnRef<Status(AnyFn, Reader&)> run) {
    RegisteredVisitor v(family, run);
    return r.read_map(v);
}

// The map is declared with one entry; any failing step ends the write at once and returns its
// error.
Status write_registered_entry(Writer& w, std::string_view type_name, FnRef<Status(Writer&)> value) {
    ORV_TRY_VOID(w.begin_map(1));
    ORV_TRY_VOID(w.write_str(type_name));
    ORV_TRY_VOID(value(w));
    return w.end_map();
}

}  // namespace orv::serde
