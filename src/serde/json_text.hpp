// Free-form JSON held as a text: the compact JSON text that the tree of value.hpp would write
// (keys in ascending byte order, a repeated key keeping its last value, numbers in the class the
// tree keeps: u64, i64 or f64), except that a float is written in its brief layout
// (write_f64_json_brief: "1e15", not "1000000000000000.0"; "-0", not "-0.0"). So the text is never
// longer than the JSON it was read from, and one value has one text. A record
// member of free-form JSON that comes from outside holds this instead of a tree, which takes
// about forty bytes a node.
//
// It is read from any source without a tree: the value goes straight into one text, and an object
// whose keys do not come ascending and once each is put in order (a member whose key is that of the
// member just before it takes that one's place as it is read). One whose body is mostly its own
// members (or is small) is sorted inside that text, with one scratch region as long as half the
// object at most (a small one, under 512 bytes, through an index of its members, its scratch as
// long as it and its widest container passed by the extent noted as it closed: so a chain of small
// objects each holding the next is not gone through again at each level). One that mostly holds
// containers, or holds an object left as it stands (below), is sorted there as a whole too, its
// members moved as they stand (with a scratch region as long as a third of it at most, and an index
// of an eighth of it at most), unless one of its large members (of 512 bytes or more) is more than
// half of it: that one is then left where it is, and the members before it and those after it are
// sorted each where they stand. Such an object stays as it stands, marked in the text itself (bytes
// that no text holds as written take the place of its brackets and of its large members'); once the
// whole value is read, the text is written again once, in order, into the scratch region, then as
// long as the text, each such object's three runs merged by key (what is copied is given back as it
// goes, in whatever order its members come). So putting objects in order never costs a pass over a
// body for each level of nesting, and beside the text, that scratch and the index, what it notes
// takes at most about a twentieth of the text, whatever the objects' shapes (many small objects,
// chains of objects each holding the next, wide or deep ones, many large members). What reads or
// fails, and every message, are those of reading the tree from the same source
// (json_value_read.hpp). Written to any sink it makes the calls the tree would make; a compact JSON
// sink takes its bytes as they are when they are the compact text. Equal values have equal texts.
//
// A long text is made in an anonymous mapping of its own, grown by remapping, and kept there: a
// growth moves no bytes, so the text is never held twice on its way to its full size (a string
// doubling its buffer holds the old one and the copy at once), and a copy of the value shares it.
#pragma once

#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "serde/describe.hpp"
#include "serde/value.hpp"

namespace orv::serde {

namespace detail {
class MappedText;
}

class JsonText {
public:
    // null
    JsonText() : short_("null") {}
    // {}
    static JsonText empty_object() { return JsonText("{}", true); }
    // The text of a tree (any tree: its objects are in order by construction).
    static JsonText from_value(const Value& v);
    static JsonText from_object(Object o);

    JsonText(const JsonText& other) : compact_(other.compact_) { construct_from(other); }
    JsonText(JsonText&& other) noexcept : compact_(other.compact_) { construct_from(std::move(other)); }
    JsonText& operator=(const JsonText& other) {
        if (this != &other) assign_from(other);
        return *this;
    }
    JsonText& operator=(JsonText&& other) noexcept {
        if (this != &other) assign_from(std::move(other));
        return *this;
    }
    ~JsonText() { destroy(); }

    std::string_view text() const { return is_long_ ? long_text() : std::string_view(short_); }
    // Whether the text is the compact JSON text (no float of it is written shorter).
    bool is_compact() const { return compact_; }
    // The compact JSON text, as a compact JSON sink writes the value.
    std::string compact_text() const;
    // The tree the text stands for.
    Value to_value() const;

    friend bool operator==(const JsonText& a, const JsonText& b) {
        return a.compact_ == b.compact_ && a.text() == b.text();
    }

private:
    friend struct JsonTextAccess;
    JsonText(std::string text, bool compact) : short_(std::move(text)), compact_(compact) {}
    JsonText(std::shared_ptr<const detail::MappedText> text, bool compact)
        : long_(std::move(text)), is_long_(true), compact_(compact) {}
    std::string_view long_text() const;

    template <class Other>
    void construct_from(Other&& other) {
        if (other.is_long_)
            new (&long_) std::shared_ptr<const detail::MappedText>(std::forward<Other>(other).long_);
        else
            new (&short_) std::string(std::forward<Other>(other).short_);
        is_long_ = other.is_long_;
    }
    template <class Other>
    void assign_from(Other&& other) {
        if (is_long_ == other.is_long_) {
            if (is_long_)
                long_ = std::forward<Other>(other).long_;
            else
                short_ = std::forward<Other>(other).short_;
        } else {
            destroy();
            construct_from(std::forward<Other>(other));
        }
        compact_ = other.compact_;
    }
    void destroy() noexcept {
        if (is_long_)
            long_.~shared_ptr();
        else
            short_.~basic_string();
    }

    // One or the other, as is_long_ says: the text is held in as much room as a string takes, so
    // that the many short texts of a column (a call's arguments each) cost no more than a string.
    union {
        std::string short_;                               // a short text
        std::shared_ptr<const detail::MappedText> long_;  // a long one, which copies share (it never changes)
    };
    bool is_long_ = false;
    bool compact_ = true;
};

// Any JSON value, as read_json_value reads it.
Status read_json_text(Reader& r, JsonText& out);
// A free-form object, as read_value_map reads it: anything else is refused with expected "a map".
Status read_json_object_text(Reader& r, JsonText& out);
// The same where a unit value (MessagePack's nil) gives the empty object.
Status read_json_object_text_nil_is_empty(Reader& r, JsonText& out);

// Reads from the value the text stands for as a reader of that value in memory (ValueReader)
// does, for readers that ask for any value, an option, or a structure from an object (as the
// arguments of a call are read): the same visits in the same order (keys ascending, numbers in
// their classes) and the same messages, which name no place. (Readers that ask for a number or a
// text by its kind are refused what is of another kind, where the tree would offer it; a record
// read from a longer array fails with "trailing characters".)
Status read_from_json_text(const JsonText& t, ReadFn read);

template <>
struct Serde<JsonText> {
    static Status read(Reader& r, JsonText& out) { return read_json_text(r, out); }
    static Status write(Writer& w, const JsonText& v) { return w.write_json_text(v); }
};

namespace detail {
// The walk of such a text through a sink's operations, W being the sink's own type where
// that is known. `sizes` holds the element count of each array and object in the order they
// open (json_text_sizes), for sinks that need a container's size up front; without them sizes
// are announced as unknown.
template <class W>
Status write_text_nodes(W& w, std::string_view text, const std::uint32_t* sizes);
// The element count of each array and object of such a text, in the order they open, counted in
// 32 bits (which a text of 8 GiB would take).
void json_text_sizes(std::string_view text, std::vector<std::uint32_t>& sizes);
// The compact JSON text handed to `put` span by span: the text as it stands, but for the floats
// written shorter, which come in their compact layout.
void compact_json_spans(const JsonText& t, FnRef<void(std::string_view)> put);
}  // namespace detail

}  // namespace orv::serde
