// How a free-form JSON value is read from any source, whatever is made of it: the tree of
// value.hpp or the text of json_text.hpp. Both take every value through the one
// visitor below, so they ask the source the same things in the same order, refuse the same
// things and name the same places: the same input from the same source reads, or fails with the
// same message, whichever is made of it.
//
// What is made is given as a `Make`: its `Slot` (where a value goes: a tree node, or nothing for
// a text that grows at its end), `scalar` and `text` for the leaves, and a `Seq` and a `Map` made
// in place for each container read (see value.cpp and json_text.cpp for the two).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "serde/describe.hpp"
#include "serde/reader.hpp"
#include "serde/value.hpp"

namespace orv::serde::detail {

inline constexpr std::string_view kUnholdable = " is not a number a JSON value can hold";

// For the message of a number JSON cannot hold: where it stood ("args.amounts[1]"), collected
// as the failure travels out (innermost step first), so that reads that succeed pay nothing.
// Only asked for by callers reading from sources that say nothing of places (buffered content);
// a YAML document names the place of every error itself.
struct ValuePath {
    bool refuse_non_finite = false;
    bool named = false;                // the caller wants the place in the message
    bool non_finite = false;           // the failure being passed out is such a number
    std::vector<std::string> steps;    // innermost first: "[1]", "amounts", "args"
    ValueBudget* budget = nullptr;     // the memory a tree may take, when it is limited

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
        if (named && non_finite) {
            std::string step(1, '[');
            step += std::to_string(index);
            step += ']';
            steps.push_back(std::move(step));
        }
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

// The first key of an object inside a value: a text itself ("a string key"); sources with other
// key kinds are binary ones.
Status read_key_text(Reader& r, std::string& out);

template <class Make>
Status read_json_at(Make& make, Reader& r, typename Make::Slot slot, ValuePath& path);

// The members of an object into `map`. `nested`: an object inside a value, whose first key must
// be a text itself; later keys, and every key of a top-level object, are read as texts (a binary
// holding UTF-8 passes).
template <class Make>
Status read_json_members(Make& make, MapAccess& m, typename Make::Map& map, bool nested, ValuePath& path) {
    std::string& key = map.key();
    for (bool first = true;; first = false) {
        auto got = m.next_key([&](Reader& kr) {
            if (first && nested) return read_key_text(kr, key);
            return read_string(kr, key);
        });
        if (!got) {
            map.abandon(path);
            return std::move(got).error();
        }
        if (!*got) return map.end(path);
        Status st = m.next_value([&](Reader& r) { return read_json_at(make, r, map.member(), path); });
        if (st) st = map.member_done(path);
        if (!st) {
            map.abandon(path);
            return path.through(std::move(st).error(), std::move(key));
        }
    }
}

template <class Make>
class JsonValueVisitor final : public Visitor {
public:
    using Slot = typename Make::Slot;
    JsonValueVisitor(Make& make, Slot slot, ValuePath& path) : make_(make), slot_(slot), path_(path) {}
    void expecting(std::string& out) const override { out += "any valid JSON value"; }
    Status visit_bool(Flavor, bool v) override { return make_.scalar(slot_, v); }
    // A signed source number that is not negative is an unsigned one: the classes stay those a
    // JSON text would give (sources such as MessagePack int 8 or YAML "-0" deliver it signed).
    Status visit_i64(Flavor, std::int64_t v) override {
        return v < 0 ? make_.scalar(slot_, v) : make_.scalar(slot_, static_cast<std::uint64_t>(v));
    }
    Status visit_u64(Flavor, std::uint64_t v) override { return make_.scalar(slot_, v); }
    // A JSON number is finite. A text document (YAML's .nan, .inf) that writes one anyway gets an
    // error naming where, rather than a value that would mean something else; binary sources,
    // whose floats carry NaN and the infinities as a matter of course, give null.
    Status visit_f64(Flavor, double v) override {
        if (std::isfinite(v)) return make_.scalar(slot_, v);
        if (!path_.refuse_non_finite) return make_.scalar(slot_, nullptr);
        path_.non_finite = true;
        return custom(std::string(std::isnan(v) ? ".nan" : v > 0 ? ".inf" : "-.inf") + std::string(kUnholdable));
    }
    Status visit_str(Flavor, std::string_view v) override { return make_.text(slot_, v, path_); }
    Status visit_unit(Flavor) override { return make_.scalar(slot_, nullptr); }
    Status visit_none(Flavor) override { return make_.scalar(slot_, nullptr); }
    Status visit_some(Reader& r) override { return read_json_at(make_, r, slot_, path_); }
    Status visit_seq(SeqAccess& s) override {
        typename Make::Seq seq(make_, slot_);
        for (std::size_t i = 0;; ++i) {
            auto got = s.next([&](Reader& r) { return read_json_at(make_, r, seq.element(i), path_); });
            if (!got) return path_.through_element(std::move(got).error(), i);
            if (!*got) break;
            ORV_TRY_VOID(seq.element_done(path_));
        }
        return seq.end();
    }
    Status visit_map(MapAccess& m) override {
        typename Make::Map map(make_, slot_);
        return read_json_members(make_, m, map, true, path_);
    }

private:
    Make& make_;
    Slot slot_;
    ValuePath& path_;
};

template <class Make>
Status read_json_at(Make& make, Reader& r, typename Make::Slot slot, ValuePath& path) {
    JsonValueVisitor<Make> v(make, slot, path);
    return r.read_any(v);
}

// A free-form object: any JSON object, anything else refused with expected "a map" (a unit
// value too unless `unit_is_empty`, where it gives the empty object).
template <class Make>
class JsonObjectVisitor final : public Visitor {
public:
    using Target = typename Make::ObjectTarget;
    JsonObjectVisitor(Make& make, Target target, bool unit_is_empty, bool refuse_non_finite)
        : make_(make), target_(target), unit_is_empty_(unit_is_empty), path_{refuse_non_finite, false, false, {}} {}
    void expecting(std::string& out) const override { out += "a map"; }
    Status visit_map(MapAccess& m) override {
        typename Make::Map map(make_, target_);
        Status st = read_json_members(make_, m, map, false, path_);
        if (!st) return path_.finish(std::move(st).error());
        return {};
    }
    Status visit_unit(Flavor f) override {
        if (unit_is_empty_) return make_.empty_object(target_);
        return Visitor::visit_unit(f);
    }

private:
    Make& make_;
    Target target_;
    bool unit_is_empty_;
    ValuePath path_;
};

}  // namespace orv::serde::detail
