// Type-name registries: one per polymorphic family (protocol states, protocols, generators,
// payloads, field parsers, fields).
//
// Each concrete type registers once, at load time, under its type name; the family's registry is
// built from the registrations on first use, published once (compare-and-swap) and read without
// locks afterwards. A name registered twice has no reader: reading it fails with
// "non-unique tag of dyn <Family>: \"<name>\"", and it is listed twice in unknown-name errors.
//
// Stored form: a one-entry map {type name: the type's own form}.
#pragma once

#include <atomic>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "serde/reader.hpp"
#include "serde/writer.hpp"

namespace orv::serde {

using AnyFn = void (*)();  // a registered reader, type-erased

struct Registration {
    std::string_view name;
    AnyFn reader;
    Registration* next = nullptr;
};

struct RegistryTable {
    std::vector<std::pair<std::string_view, AnyFn>> by_name;  // sorted; nullptr = registered twice
    std::vector<std::string_view> names;                      // every registration, sorted by bytes
    // nullptr when absent; `*non_unique` tells the two apart.
    AnyFn find(std::string_view name, bool* non_unique) const;
};

class FamilyBase {
public:
    explicit constexpr FamilyBase(std::string_view trait_name) : trait_(trait_name) {}
    FamilyBase(const FamilyBase&) = delete;
    FamilyBase& operator=(const FamilyBase&) = delete;

    std::string_view trait_name() const { return trait_; }
    // Registers `r` (a static: it must live for the whole process); a lock-free push at the
    // head of the registration list.
    void add(Registration& r);
    // The family's table, built on first use.
    const RegistryTable& table() const;

protected:
    ~FamilyBase();

private:
    std::string_view trait_;
    std::atomic<Registration*> head_{nullptr};
    mutable std::atomic<const RegistryTable*> table_{nullptr};
};

// Reads one {name: value} entry: looks the name up and runs `run(reader, value_reader)`.
Status read_registered_entry(Reader& r, const FamilyBase& family, FnRef<Status(AnyFn, Reader&)> run);
// Writes {name: value}.
Status write_registered_entry(Writer& w, std::string_view type_name, FnRef<Status(Writer&)> value);

template <class Trait>
class Family final : public FamilyBase {
public:
    using ReadFnT = Res<std::unique_ptr<Trait>> (*)(Reader&);
    using FamilyBase::FamilyBase;

    Res<std::unique_ptr<Trait>> read(Reader& r) const {
        std::unique_ptr<Trait> out;
        Status st = read_registered_entry(r, *this, [&](AnyFn fn, Reader& vr) -> Status {
            auto res = reinterpret_cast<ReadFnT>(fn)(vr);
            if (!res) return std::move(res).error();
            out = std::move(*res);
            return {};
        });
        if (!st) return std::move(st).error();
        return out;
    }
};

template <class Trait>
Registration make_registration(std::string_view name, Res<std::unique_ptr<Trait>> (*reader)(Reader&)) {
    return Registration{name, reinterpret_cast<AnyFn>(reader), nullptr};
}

}  // namespace orv::serde
