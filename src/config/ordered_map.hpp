// Insertion-ordered map of the configuration: entries stay in the order their keys first
// appeared in the document; a key given again replaces the earlier value in place.
//
// The entries are kept in a vector (document order) beside a hash index from key to position,
// so that reading a map of n entries stays linear in n: documents are user input, and a wallet
// or token list of tens of thousands of entries must not turn each insertion into a scan.
#pragma once

#include <cstddef>
#include <functional>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

namespace orv::config {

template <class K, class V>
class OrderedMap {
public:
    using value_type = std::pair<K, V>;
    using const_iterator = typename std::vector<value_type>::const_iterator;

    void insert_or_assign(K key, V value) {
        if (auto it = index_.find(key); it != index_.end()) {
            entries_[it->second].second = std::move(value);
            return;
        }
        index_.emplace(key, entries_.size());
        entries_.emplace_back(std::move(key), std::move(value));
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
    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    const_iterator begin() const { return entries_.begin(); }
    const_iterator end() const { return entries_.end(); }

    // Same entries in the same order (the index follows from the entries).
    friend bool operator==(const OrderedMap& a, const OrderedMap& b) { return a.entries_ == b.entries_; }

private:
    std::vector<value_type> entries_;
    std::unordered_map<K, std::size_t, std::hash<K>> index_;
};

}  // namespace orv::config
