// Insertion-ordered map of the configuration: entries stay in the order their keys first
// appeared in the document; a key given again replaces the earlier value in place. The maps of a
// configuration are small, so lookups are linear.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

namespace orv::config {

template <class K, class V>
class OrderedMap {
public:
    using value_type = std::pair<K, V>;
    using const_iterator = typename std::vector<value_type>::const_iterator;

    void insert_or_assign(K key, V value) {
        for (auto& e : entries_) {
            if (e.first == key) {
                e.second = std::move(value);
                return;
            }
        }
        entries_.emplace_back(std::move(key), std::move(value));
    }
    template <class Q>
    const V* find(const Q& key) const {
        for (const auto& e : entries_)
            if (e.first == key) return &e.second;
        return nullptr;
    }
    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    const_iterator begin() const { return entries_.begin(); }
    const_iterator end() const { return entries_.end(); }

    friend bool operator==(const OrderedMap&, const OrderedMap&) = default;

private:
    std::vector<value_type> entries_;
};

}  // namespace orv::config
