// Insertion-ordered map and set: entries stay in the order their keys were first inserted; a key
// given again replaces the earlier value in place.
//
// Whatever reaches a user in order (configuration maps, observation tables, the observable
// mapping of a simulation) is kept in one of these, so that the order never depends on hashing.
// The entries are kept in a vector beside a hash index from key to position: inserting and
// finding stay O(1), and reading a map of n entries stays linear in n.
#pragma once

#include <cstddef>
#include <functional>
#include <initializer_list>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

namespace orv {

template <class K, class V>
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
        if (auto it = index_.find(key); it != index_.end()) {
            entries_[it->second].second = std::move(value);
            return;
        }
        index_.emplace(key, entries_.size());
        entries_.emplace_back(std::move(key), std::move(value));
    }
    // The value under `key`, inserted default-made at the end when the key is new.
    V& operator[](const K& key) {
        if (auto it = index_.find(key); it != index_.end()) return entries_[it->second].second;
        index_.emplace(key, entries_.size());
        return entries_.emplace_back(key, V{}).second;
    }
    // Inserts only when the key is new; true when it was.
    bool try_emplace(K key, V value) {
        if (index_.contains(key)) return false;
        index_.emplace(key, entries_.size());
        entries_.emplace_back(std::move(key), std::move(value));
        return true;
    }
    template <class Q>
    const V* find(const Q& key) const {
        if constexpr (std::is_same_v<Q, K>) {
            auto it = index_.find(key);
            return it == index_.end() ? nullptr : &entries_[it->second].second;
        } else {
            for (const auto& e : entries_)
                if (e.first == key) return &e.second;
            return nullptr;
        }
    }
    V* find_mut(const K& key) {
        auto it = index_.find(key);
        return it == index_.end() ? nullptr : &entries_[it->second].second;
    }
    bool contains(const K& key) const { return index_.contains(key); }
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
    // Values may change in place; keys may not (the index holds them).
    iterator begin() { return entries_.begin(); }
    iterator end() { return entries_.end(); }

    // Same entries in the same order (the index follows from the entries).
    friend bool operator==(const OrderedMap& a, const OrderedMap& b) { return a.entries_ == b.entries_; }

private:
    std::vector<value_type> entries_;
    std::unordered_map<K, std::size_t, std::hash<K>> index_;
};

template <class K>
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
        if (index_.contains(key)) return false;
        index_.emplace(key, keys_.size());
        keys_.push_back(std::move(key));
        return true;
    }
    bool contains(const K& key) const { return index_.contains(key); }
    std::size_t size() const { return keys_.size(); }
    bool empty() const { return keys_.empty(); }
    const_iterator begin() const { return keys_.begin(); }
    const_iterator end() const { return keys_.end(); }
    const std::vector<K>& items() const { return keys_; }

    friend bool operator==(const OrderedSet& a, const OrderedSet& b) { return a.keys_ == b.keys_; }

private:
    std::vector<K> keys_;
    std::unordered_map<K, std::size_t, std::hash<K>> index_;
};

}  // namespace orv
