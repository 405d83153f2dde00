// A map from text keys kept as one sorted vector of pairs: the in-memory JSON object. It offers
// the part of std::map's interface the tree uses, with the same order (ascending bytes), the same
// rule for repeated keys and the same lookups; what it saves is one heap node per member, which
// dominated reading large documents. Unlike std::map, an insert or erase moves the members
// after it, so references and iterators into the map do not survive a change of its keys.
#pragma once

#include <algorithm>
#include <concepts>
#include <cstddef>
#include <functional>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/gcc_warnings.hpp"

namespace orv::serde {

template <class V>
class FlatMap {
public:
    using key_type = std::string;
    using mapped_type = V;
    using value_type = std::pair<std::string, V>;
    using size_type = std::size_t;
    using key_compare = std::less<>;
    using iterator = typename std::vector<value_type>::iterator;
    using const_iterator = typename std::vector<value_type>::const_iterator;
    using reverse_iterator = typename std::vector<value_type>::reverse_iterator;
    using const_reverse_iterator = typename std::vector<value_type>::const_reverse_iterator;

    // What extract() hands back: the member taken out, or nothing.
    class node_type {
    public:
        node_type() = default;
        bool empty() const { return !has_; }
        explicit operator bool() const { return has_; }
        std::string& key() { return entry_.first; }
        V& mapped() { return entry_.second; }

    private:
        friend class FlatMap;
        explicit node_type(value_type&& e) : entry_(std::move(e)), has_(true) {}
        value_type entry_;
        bool has_ = false;
    };

    FlatMap() = default;
    FlatMap(std::initializer_list<value_type> init) { insert(init.begin(), init.end()); }
    template <class It>
    FlatMap(It first, It last) {
        insert(first, last);
    }

    iterator begin() { return items_.begin(); }
    iterator end() { return items_.end(); }
    const_iterator begin() const { return items_.begin(); }
    const_iterator end() const { return items_.end(); }
    const_iterator cbegin() const { return items_.cbegin(); }
    const_iterator cend() const { return items_.cend(); }
    reverse_iterator rbegin() { return items_.rbegin(); }
    reverse_iterator rend() { return items_.rend(); }
    const_reverse_iterator rbegin() const { return items_.rbegin(); }
    const_reverse_iterator rend() const { return items_.rend(); }

    bool empty() const { return items_.empty(); }
    size_type size() const { return items_.size(); }
    size_type capacity() const { return items_.capacity(); }
    void clear() { items_.clear(); }
    void reserve(size_type n) { items_.reserve(n); }
    void swap(FlatMap& other) noexcept { items_.swap(other.items_); }

    template <class K>
    iterator lower_bound(const K& key) {
        return std::lower_bound(items_.begin(), items_.end(), key, KeyLess{});
    }
    template <class K>
    const_iterator lower_bound(const K& key) const {
        return std::lower_bound(items_.begin(), items_.end(), key, KeyLess{});
    }
    template <class K>
    iterator upper_bound(const K& key) {
        return std::upper_bound(items_.begin(), items_.end(), key, KeyLess{});
    }
    template <class K>
    const_iterator upper_bound(const K& key) const {
        return std::upper_bound(items_.begin(), items_.end(), key, KeyLess{});
    }
    template <class K>
    iterator find(const K& key) {
        auto it = lower_bound(key);
        return it != items_.end() && equal(it->first, key) ? it : items_.end();
    }
    template <class K>
    const_iterator find(const K& key) const {
        auto it = lower_bound(key);
        return it != items_.end() && equal(it->first, key) ? it : items_.end();
    }
    template <class K>
    bool contains(const K& key) const {
        return find(key) != items_.end();
    }
    template <class K>
    size_type count(const K& key) const {
        return contains(key) ? 1 : 0;
    }
    template <class K>
    V& at(const K& key) {
        auto it = find(key);
        if (it == items_.end()) throw std::out_of_range("FlatMap::at");
        return it->second;
    }
    template <class K>
    const V& at(const K& key) const {
        auto it = find(key);
        if (it == items_.end()) throw std::out_of_range("FlatMap::at");
        return it->second;
    }

    V& operator[](const std::string& key) { return try_emplace(key).first->second; }
    V& operator[](std::string&& key) { return try_emplace(std::move(key)).first->second; }

    template <class K, class... Args>
    std::pair<iterator, bool> try_emplace(K&& key, Args&&... args) {
        auto it = where(key);
        if (it != items_.end() && equal(it->first, key)) return {it, false};
        // g++ 12 loses track of which alternative a default-made serde::Value holds as it moves it
        // into place, and reports the storage of another alternative as read uninitialised.
        ORV_GCC_IGNORE_BEGIN("-Wmaybe-uninitialized")
        return {place(it, std::string(std::forward<K>(key)), V(std::forward<Args>(args)...)), true};
        ORV_GCC_IGNORE_END
    }
    template <class K, class M>
    std::pair<iterator, bool> insert_or_assign(K&& key, M&& value) {
        auto it = where(key);
        if (it != items_.end() && equal(it->first, key)) {
            it->second = std::forward<M>(value);
            return {it, false};
        }
        return {place(it, std::string(std::forward<K>(key)), V(std::forward<M>(value))), true};
    }
    template <class... Args>
    std::pair<iterator, bool> emplace(Args&&... args) {
        value_type e(std::forward<Args>(args)...);
        auto it = where(e.first);
        if (it != items_.end() && it->first == e.first) return {it, false};
        return {items_.insert(it, std::move(e)), true};
    }
    // The hint is used where it is right (mostly: at the end, keys coming in order); otherwise
    // the member goes where its key belongs. An existing key is left as it is.
    template <class... Args>
    iterator emplace_hint(const_iterator hint, Args&&... args) {
        value_type e(std::forward<Args>(args)...);
        if (hint == items_.cend() && (items_.empty() || items_.back().first < e.first)) {
            items_.push_back(std::move(e));
            return items_.end() - 1;
        }
        return emplace(std::move(e)).first;
    }
    std::pair<iterator, bool> insert(const value_type& e) { return emplace(e); }
    std::pair<iterator, bool> insert(value_type&& e) { return emplace(std::move(e)); }
    iterator insert(const_iterator hint, const value_type& e) { return emplace_hint(hint, e); }
    iterator insert(const_iterator hint, value_type&& e) { return emplace_hint(hint, std::move(e)); }
    template <class It>
    void insert(It first, It last) {
        for (; first != last; ++first) emplace_hint(items_.cend(), *first);
    }
    void insert(std::initializer_list<value_type> init) { insert(init.begin(), init.end()); }

    iterator erase(const_iterator pos) { return items_.erase(pos); }
    iterator erase(iterator pos) { return items_.erase(pos); }
    iterator erase(const_iterator first, const_iterator last) { return items_.erase(first, last); }
    template <class K>
        requires(!std::convertible_to<K, const_iterator> && !std::convertible_to<K, iterator>)
    size_type erase(const K& key) {
        auto it = find(key);
        if (it == items_.end()) return 0;
        items_.erase(it);
        return 1;
    }
    template <class K>
    node_type extract(const K& key) {
        auto it = find(key);
        if (it == items_.end()) return {};
        node_type n(std::move(*it));
        items_.erase(it);
        return n;
    }

    // For readers building a large object: members are appended as they come, in any order,
    // and put_in_order() then sorts them once, a repeated key keeping its last value. Between the
    // two the map is not in order and must not be searched.
    template <class K>
    void append_unordered(K&& key, V&& value) {
        // Most objects have a few members: room for four at once spares two regrowths.
        if (items_.capacity() == 0) items_.reserve(4);
        items_.emplace_back(std::forward<K>(key), std::move(value));
    }
    void put_in_order() {
        std::stable_sort(items_.begin(), items_.end(),
                         [](const value_type& a, const value_type& b) { return a.first < b.first; });
        // Of each run of equal keys keep the last, which came last.
        auto out = items_.begin();
        for (auto it = items_.begin(); it != items_.end();) {
            auto next = it + 1;
            while (next != items_.end() && next->first == it->first) ++next;
            if (out != next - 1) *out = std::move(*(next - 1));
            ++out;
            it = next;
        }
        items_.erase(out, items_.end());
    }

    friend bool operator==(const FlatMap& a, const FlatMap& b) { return a.items_ == b.items_; }

private:
    struct KeyLess {
        template <class K>
        bool operator()(const value_type& e, const K& key) const {
            return std::less<>{}(e.first, key);
        }
        template <class K>
        bool operator()(const K& key, const value_type& e) const {
            return std::less<>{}(key, e.first);
        }
    };
    // Where `key` stands or would go; a key past the last one (maps mostly fill in order) costs
    // one comparison.
    template <class K>
    iterator where(const K& key) {
        if (items_.empty() || std::less<>{}(items_.back().first, key)) return items_.end();
        return lower_bound(key);
    }
    template <class K>
    static bool equal(const std::string& a, const K& key) {
        return !std::less<>{}(a, key) && !std::less<>{}(key, a);
    }
    iterator place(iterator at, std::string&& key, V&& value) {
        return items_.emplace(at, std::move(key), std::move(value));
    }

    std::vector<value_type> items_;
};

}  // namespace orv::serde
