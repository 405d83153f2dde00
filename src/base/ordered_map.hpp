// Insertion-ordered map and set: entries stay in the order their keys were first inserted; a key
// given again replaces the earlier value in place.
//
// Whatever reaches a user in order (configuration maps, observation tables, the observable
// mapping of a simulation) is kept in one of these, so that the order never depends on hashing.
// The entries are kept in a vector beside an index from the hash of a key to its position:
// inserting and finding stay O(1), and reading a map of n entries stays linear in n.
//
// The index holds positions and hashes only, in one flat table: a key is stored once (in the
// entries), hashed once per insertion or lookup and never again, and an insertion allocates
// nothing but the table's occasional growth. Observation tables, rebuilt at every step with keys
// that are costly to hash and to copy, depend on it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

namespace orv {

namespace ordered_detail {

// Positions by hash: open addressing with linear probing over a power-of-two table, kept at most
// half full. Entries are never removed, so a probe ends at the first free slot.
class PositionIndex {
public:
    PositionIndex() = default;
    PositionIndex(const PositionIndex&) = default;
    PositionIndex& operator=(const PositionIndex&) = default;
    // A moved-from index is empty, like the entries moved with it.
    PositionIndex(PositionIndex&& o) noexcept
        : slots_(std::move(o.slots_)), used_(std::exchange(o.used_, 0)), shift_(o.shift_) {
        o.slots_.clear();
    }
    PositionIndex& operator=(PositionIndex&& o) noexcept {
        slots_ = std::move(o.slots_);
        used_ = std::exchange(o.used_, 0);
        shift_ = o.shift_;
        o.slots_.clear();
        return *this;
    }

    // The position whose key `same` accepts, among those recorded under `hash`.
    template <class Same>
    std::optional<std::size_t> find(std::size_t hash, Same&& same) const {
        if (slots_.empty()) return std::nullopt;
        for (std::size_t i = start(hash);; i = (i + 1) & mask()) {
            const Slot& s = slots_[i];
            if (s.position == 0) return std::nullopt;
            if (s.hash == hash && same(s.position - 1)) return s.position - 1;
        }
    }
    // Records a position that is not in the index yet.
    void add(std::size_t hash, std::size_t position) {
        if (2 * (used_ + 1) > slots_.size()) grow(used_ + 1);
        place(hash, position);
        ++used_;
    }
    void reserve(std::size_t n) {
        if (2 * n > slots_.size()) grow(n);
    }
    void clear() {
        slots_.clear();
        used_ = 0;
    }

private:
    struct Slot {
        std::size_t hash = 0;
        std::size_t position = 0;  // position + 1; 0: free
    };

    std::size_t mask() const { return slots_.size() - 1; }
    // The hash mixed (Fibonacci hashing), so that hashes that differ in few or high bits spread.
    std::size_t start(std::size_t hash) const {
        return static_cast<std::size_t>((static_cast<std::uint64_t>(hash) * 0x9e3779b97f4a7c15ULL) >> shift_);
    }
    void place(std::size_t hash, std::size_t position) {
        std::size_t i = start(hash);
        while (slots_[i].position != 0) i = (i + 1) & mask();
        slots_[i] = Slot{hash, position + 1};
    }
    // A table of at least twice `n` slots, filled again from the recorded hashes.
    void grow(std::size_t n) {
        std::size_t size = 8;
        unsigned bits = 3;
        while (size < 2 * n) {
            size *= 2;
            ++bits;
        }
        std::vector<Slot> old = std::move(slots_);
        slots_.assign(size, Slot{});
        shift_ = 64 - bits;
        for (const Slot& s : old)
            if (s.position != 0) place(s.hash, s.position - 1);
    }

    std::vector<Slot> slots_;
    std::size_t used_ = 0;
    unsigned shift_ = 61;
};

// Appends an item made of `args` and records its position under `hash`; when the index cannot
// grow, the item is taken back out, so that items and index never disagree.
template <class Items, class... Args>
auto& append_indexed(Items& items, PositionIndex& index, std::size_t hash, Args&&... args) {
    auto& added = items.emplace_back(std::forward<Args>(args)...);
    try {
        index.add(hash, items.size() - 1);
    } catch (...) {
        items.pop_back();
        throw;
    }
    return added;
}

}  // namespace ordered_detail

template <class K, class V, class Hash = std::hash<K>>
class OrderedMap {
public:
    using key_type = K;
    using mapped_type = V;
    using value_type = std::pair<K, V>;
    using const_iterator = typename std::vector<value_type>::const_iterator;
    using iterator = typename std::vector<value_type>::iterator;

    OrderedMap() = default;
    OrderedMap(std::initializer_list<value_type> entries) {
        for (const auto& e : entries) insert_or_assign(e.first, e.second);
    }

    void insert_or_assign(K key, V value) {
        const std::size_t h = Hash{}(key);
        if (auto at = position(h, key)) {
            entries_[*at].second = std::move(value);
            return;
        }
        append(h, std::move(key), std::move(value));
    }
    // The value under `key`, inserted default-made at the end when the key is new.
    V& operator[](const K& key) {
        const std::size_t h = Hash{}(key);
        if (auto at = position(h, key)) return entries_[*at].second;
        return append(h, key, V{});
    }
    // Inserts only when the key is new; true when it was.
    bool try_emplace(K key, V value) { return emplace_or_find(std::move(key), std::move(value)).second; }
    // Inserts only when the key is new; the value now under the key, and whether it was new.
    std::pair<V*, bool> emplace_or_find(K key, V value) {
        const std::size_t h = Hash{}(key);
        if (auto at = position(h, key)) return {&entries_[*at].second, false};
        return {&append(h, std::move(key), std::move(value)), true};
    }
    template <class Q>
    const V* find(const Q& key) const {
        if constexpr (std::is_same_v<Q, K>) {
            auto at = position(Hash{}(key), key);
            return at ? &entries_[*at].second : nullptr;
        } else {
            for (const auto& e : entries_)
                if (e.first == key) return &e.second;
            return nullptr;
        }
    }
    V* find_mut(const K& key) {
        auto at = position(Hash{}(key), key);
        return at ? &entries_[*at].second : nullptr;
    }
    bool contains(const K& key) const { return position(Hash{}(key), key).has_value(); }
    void reserve(std::size_t n) {
        entries_.reserve(n);
        index_.reserve(n);
    }
    void clear() {
        entries_.clear();
        index_.clear();
    }
    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    const_iterator begin() const { return entries_.begin(); }
    const_iterator end() const { return entries_.end(); }
    // Values may change in place; keys may not (the index holds their hashes).
    iterator begin() { return entries_.begin(); }
    iterator end() { return entries_.end(); }

    // Same entries in the same order (the index follows from the entries).
    friend bool operator==(const OrderedMap& a, const OrderedMap& b) { return a.entries_ == b.entries_; }

private:
    std::optional<std::size_t> position(std::size_t h, const K& key) const {
        return index_.find(h, [&](std::size_t at) { return entries_[at].first == key; });
    }
    template <class KeyArg>
    V& append(std::size_t h, KeyArg&& key, V value) {
        return ordered_detail::append_indexed(entries_, index_, h, std::forward<KeyArg>(key), std::move(value)).second;
    }

    std::vector<value_type> entries_;
    ordered_detail::PositionIndex index_;
};

template <class K, class Hash = std::hash<K>>
class OrderedSet {
public:
    using value_type = K;
    using const_iterator = typename std::vector<K>::const_iterator;

    OrderedSet() = default;
    OrderedSet(std::initializer_list<K> keys) {
        for (const auto& k : keys) insert(k);
    }

    // True when the key was new; an equal key already held stays as it was.
    bool insert(K key) {
        const std::size_t h = Hash{}(key);
        if (position(h, key)) return false;
        ordered_detail::append_indexed(keys_, index_, h, std::move(key));
        return true;
    }
    bool contains(const K& key) const { return position(Hash{}(key), key).has_value(); }
    std::size_t size() const { return keys_.size(); }
    bool empty() const { return keys_.empty(); }
    const_iterator begin() const { return keys_.begin(); }
    const_iterator end() const { return keys_.end(); }
    const std::vector<K>& items() const { return keys_; }

    friend bool operator==(const OrderedSet& a, const OrderedSet& b) { return a.keys_ == b.keys_; }

private:
    std::optional<std::size_t> position(std::size_t h, const K& key) const {
        return index_.find(h, [&](std::size_t at) { return keys_[at] == key; });
    }

    std::vector<K> keys_;
    ordered_detail::PositionIndex index_;
};

}  // namespace orv
