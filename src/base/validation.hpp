// ValidationReport: ordered (path, message) entries filled by validation hooks.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace orv {

// One step of a path: a key (field name) or an index.
struct PathComponent {
    std::variant<std::string, std::size_t> value;

    static PathComponent key(std::string_view k) { return {std::string(k)}; }
    static PathComponent index(std::size_t i) { return {i}; }
    bool is_index() const { return value.index() == 1; }
    friend bool operator==(const PathComponent&, const PathComponent&) = default;
};

// Path from the outermost value inwards. Values are cheap to extend: hooks take a path by
// const reference and pass `path.key("x")` / `path.index(0)` to nested hooks.
class ValidationPath {
public:
    ValidationPath() = default;
    ValidationPath key(std::string_view k) const;
    ValidationPath index(std::size_t i) const;
    bool empty() const { return components_.empty(); }
    // Index components as "[i]", keys as the key, preceded by "." unless first: pair.base[0].
    std::string to_string() const;
    friend bool operator==(const ValidationPath&, const ValidationPath&) = default;

private:
    std::vector<PathComponent> components_;
};

struct ValidationEntry {
    ValidationPath path;
    std::string message;
    friend bool operator==(const ValidationEntry&, const ValidationEntry&) = default;
};

class ValidationReport {
public:
    void add(ValidationPath path, std::string message) {
        entries_.push_back({std::move(path), std::move(message)});
    }
    bool empty() const { return entries_.empty(); }
    std::size_t size() const { return entries_.size(); }
    const std::vector<ValidationEntry>& entries() const { return entries_; }
    // One line per entry: path, ": ", message, "\n"; an empty path gives the message alone.
    std::string to_string() const;
    friend bool operator==(const ValidationReport&, const ValidationReport&) = default;

private:
    std::vector<ValidationEntry> entries_;
};

}  // namespace orv
