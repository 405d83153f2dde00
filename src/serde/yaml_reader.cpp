/*
 * Reads the first YAML document of a text into any described type. load_first runs libyaml once
 * and copies the document's events into a flat vector. Along the way it records each collection's
 * span, turns each alias into the index of its anchored event, and keeps any loading fault for
 * later. Node then serves those events to the generic reader interface: nodes of one stretch share
 * a cursor, and SeqItems and MapItems make child nodes on it that carry a path and the remaining
 * nesting depth, while aliases read the anchored events again through a cursor of their own. Plain
 * scalars resolve to null, boolean, integer, float or text, core tags force a kind, and local tags
 * name enum variants. An error gets its path and position once, at the innermost node, and
 * read_yaml_document refuses a second document.
 */
#include "serde/yaml_reader.hpp"

#include <yaml.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "serde/float_format.hpp"

namespace orv::serde {
namespace {

using FK = Found::Kind;
// Messages use the generic wording, not the JSON one.
constexpr Flavor G = Flavor::Generic;
// Serves both as the most collections load_first lets be open at once and as the depth the root
// node may nest, so loading and reading agree on where nesting fails.
constexpr int kRecursionLimit = 128;

// The core tags libyaml reports after expanding "!!bool" and the like; a scalar carrying one must
// parse as that kind.
constexpr std::string_view kTagBool = "tag:yaml.org,2002:bool";
constexpr std::string_view kTagInt = "tag:yaml.org,2002:int";
constexpr std::string_view kTagFloat = "tag:yaml.org,2002:float";
constexpr std::string_view kTagNull = "tag:yaml.org,2002:null";

// Quoted and block scalars read as text unless a core tag says otherwise; only plain ones are
// resolved.
enum class Style : std::uint8_t { Plain, Quoted, Block };

// A copy of one libyaml event that owns its strings, so each libyaml event can be freed as soon as
// it is read.
struct Event {
    enum Kind : std::uint8_t { Void, Alias, Scalar, SeqStart, SeqEnd, MapStart, MapEnd } kind = Void;
    Style style = Style::Plain;
    bool has_tag = false;
    std::string tag;
    std::string value;
    std::size_t target = 0;  // Alias: index of the anchored node's event
    std::size_t span = 1;    // the node's events, its end event included (1 for a scalar)
    std::uint32_t line = 0, column = 0;  // 0-based
};

// One loaded document, shared by every Node reading it. For the repetition limit, a document of 50
// events may read 100000 events again through aliases (the floor of 1000 times 100); one of 5000
// events may read 500000.
struct Doc {
    std::vector<Event> events;
    std::optional<Error> error;  // a fault met while loading, after the events above
    std::size_t alias_work = 0;  // events read again through aliases so far
    bool framed = false;  // the error on its way out already has its path and position

    // What aliases may read again in all: a multiple of the document's own events (with a floor
    // for small documents), so that a few aliases of aliases cannot make a small text expand
    // without end ("billion laughs").
    std::size_t alias_work_limit() const { return std::max<std::size_t>(events.size(), 1000) * 100; }
};

// ---- libyaml ---------------------------------------------------------------------------------

std::string mark_text(const yaml_mark_t& m) {
    // libyaml counts lines and columns from 0; messages count from 1.
    return "line " + std::to_string(m.line + 1) + " column " + std::to_string(m.column + 1);
}

// libyaml's problem, its mark (or offset), and its context with its own mark when that differs.
Error parser_error(const yaml_parser_t& p) {
    std::string msg = p.problem ? p.problem : "libyaml parser failed but there is no error";
    Error e;
    const bool has_mark = p.problem_mark.line != 0 || p.problem_mark.column != 0;
    if (!p.context && has_mark) {
        e.message = msg;
        e.line = static_cast<std::uint32_t>(p.problem_mark.line + 1);
        e.column = static_cast<std::uint32_t>(p.problem_mark.column + 1);
        return e;
    }
    if (has_mark)
        msg += " at " + mark_text(p.problem_mark);
    else if (p.problem_offset != 0)
        msg += " at position " + std::to_string(p.problem_offset);
    if (p.context) {
        msg += ", ";
        msg += p.context;
        const bool ctx_mark = p.context_mark.line != 0 || p.context_mark.column != 0;
        // The context's place is named only when it differs from the problem's, so one place is
        // not given twice.
        if (ctx_mark && (p.context_mark.line != p.problem_mark.line || p.context_mark.column != p.problem_mark.column))
            msg += " at " + mark_text(p.context_mark);
    }
    e.message = std::move(msg);
    return e;
}

Error at_mark(std::string msg, std::uint32_t line, std::uint32_t column) {
    Error e{std::move(msg)};
    if (line != 0 || column != 0) {
        e.line = line + 1;
        e.column = column + 1;
    }
    return e;
}

// Owns a libyaml parser that reads the given text in place, so the text must outlive the parser.
class Parser {
public:
    explicit Parser(std::string_view text) {
        // Whether initialization worked decides both whether the destructor frees the parser and
        // whether next() can parse at all.
        ok_ = yaml_parser_initialize(&p_) != 0;
        if (ok_)
            yaml_parser_set_input_string(&p_, reinterpret_cast<const unsigned char*>(text.data()), text.size());
    }
    ~Parser() {
        if (ok_) yaml_parser_delete(&p_);
    }
    Parser(const Parser&) = delete;
    Parser& operator=(const Parser&) = delete;

    // The next event, or the parser's error.
    Res<yaml_event_t> next() {
        if (!ok_) return Error{"libyaml parser failed to initialize"};
        yaml_event_t ev;
        // On failure there is no event to free; the error is built from the parser's state.
        if (!yaml_parser_parse(&p_, &ev)) return parser_error(p_);
        // The event now belongs to the caller, who must free it with yaml_event_delete.
        return ev;
    }

private:
    yaml_parser_t p_;
    bool ok_ = false;
};

// Loads the events of the first document. Anchors are resolved while loading; an alias to an
// anchor not (yet) defined stops loading with "unknown anchor". Nesting deeper than the reader
// allows stops loading at once with "recursion limit exceeded", the error the reader gives at
// that node: parsing a very deep flow collection to its end would cost time quadratic in its
// depth for an error that is already known.
void load_first(Parser& parser, Doc& doc) {
    // Maps an anchor name to the index its node's first event gets. A later anchor of the same
    // name replaces the earlier one for the aliases that follow it.
    std::map<std::string, std::size_t, std::less<>> anchors;
    std::vector<std::size_t> open;  // the start events of the collections not yet ended
    // Ends the innermost open collection. It runs before the end event is pushed, so the +1 counts
    // that end event. A start at index 2, with events 3 and 4 inside, gets 5 + 1 - 2 = 4 when the
    // end arrives with 5 events stored.
    auto close = [&] {
        if (open.empty()) return;
        Event& start = doc.events[open.back()];
        start.span = doc.events.size() + 1 - open.back();
        open.pop_back();
    };
    // A node cut off by an error spans what was loaded of it.
    auto finish = [&] {
        // These collections have no end event, hence no +1.
        for (std::size_t at : open) doc.events[at].span = doc.events.size() - at;
    };
    auto anchor = [&](const yaml_char_t* a) {
        // Runs before the event is pushed, so events.size() is the index the anchored event will
        // get.
        if (a) anchors[reinterpret_cast<const char*>(a)] = doc.events.size();
    };
    auto set_tag = [](Event& e, const yaml_char_t* t) {
        if (t) {
            e.has_tag = true;
            e.tag = reinterpret_cast<const char*>(t);
        }
    };
    // One event per turn, until the document ends, the stream ends or an error stops loading.
    for (;;) {
        auto r = parser.next();
        if (!r) {
            doc.error = std::move(r).error();
            finish();
            return;
        }
        // The libyaml event is freed below, once its contents are copied.
        yaml_event_t ev = *r;
        Event e;
        e.line = static_cast<std::uint32_t>(ev.start_mark.line);
        e.column = static_cast<std::uint32_t>(ev.start_mark.column);
        bool push = true;
        bool done = false;
        switch (ev.type) {
            case YAML_STREAM_START_EVENT:
            case YAML_DOCUMENT_START_EVENT:
            // Stream and document starts carry nothing a reader needs.
            case YAML_NO_EVENT: push = false; break;
            // Reached only when no document end came first. The Void event then lets the root read
            // as none, unit or an empty collection.
            case YAML_STREAM_END_EVENT:
                push = doc.events.empty();  // an empty stream: one empty node
                e.kind = Event::Void;
                done = true;
                break;
            case YAML_DOCUMENT_END_EVENT:
                // Loading stops after the first document, and the parser is left there so
                // read_yaml_document can look for a second.
                push = false;
                done = true;
                break;
            case YAML_ALIAS_EVENT: {
                // Only anchors already loaded are known, so an alias that comes before its anchor
                // fails here.
                auto it = anchors.find(reinterpret_cast<const char*>(ev.data.alias.anchor));
                if (it == anchors.end()) {
                    doc.error = at_mark("unknown anchor", e.line, e.column);
                    // The event is freed before returning, as on every way out of the loop.
                    yaml_event_delete(&ev);
                    finish();
                    return;
                }
                e.kind = Event::Alias;
                e.target = it->second;
                break;
            }
            case YAML_SCALAR_EVENT:
                anchor(ev.data.scalar.anchor);
                e.kind = Event::Scalar;
                set_tag(e, ev.data.scalar.tag);
                // Copied with its length, so a zero byte inside the scalar is kept.
                e.value.assign(reinterpret_cast<const char*>(ev.data.scalar.value), ev.data.scalar.length);
                switch (ev.data.scalar.style) {
                    case YAML_PLAIN_SCALAR_STYLE:
                    // A scalar of unspecified style counts as plain and is resolved.
                    case YAML_ANY_SCALAR_STYLE: e.style = Style::Plain; break;
                    case YAML_SINGLE_QUOTED_SCALAR_STYLE:
                    case YAML_DOUBLE_QUOTED_SCALAR_STYLE: e.style = Style::Quoted; break;
                    // Literal and folded scalars.
                    default: e.style = Style::Block; break;
                }
                break;
            case YAML_SEQUENCE_START_EVENT:
                anchor(ev.data.sequence_start.anchor);
                e.kind = Event::SeqStart;
                set_tag(e, ev.data.sequence_start.tag);
                break;
            case YAML_SEQUENCE_END_EVENT:
                e.kind = Event::SeqEnd;
                // close() runs before the end event is pushed, which its arithmetic counts on.
                close();
                break;
            case YAML_MAPPING_START_EVENT:
                anchor(ev.data.mapping_start.anchor);
                e.kind = Event::MapStart;
                set_tag(e, ev.data.mapping_start.tag);
                break;
            case YAML_MAPPING_END_EVENT:
                e.kind = Event::MapEnd;
                close();
                break;
        }
        yaml_event_delete(&ev);
        // open counts the collections this one nests in. With kRecursionLimit 128, the 129th
        // nested start is refused and is not stored.
        if (e.kind == Event::SeqStart || e.kind == Event::MapStart) {
            if (open.size() >= static_cast<std::size_t>(kRecursionLimit)) {
                doc.error = at_mark("recursion limit exceeded", e.line, e.column);
                finish();
                return;
            }
            // The start's index is the size before it is pushed.
            open.push_back(doc.events.size());
        }
        if (push) doc.events.push_back(std::move(e));
        if (done) {
            finish();
            return;
        }
    }
}

// ---- scalar resolution -----------------------------------------------------------------------

bool is_null_word(std::string_view s) { return s == "~" || s == "null" || s == "Null" || s == "NULL"; }

// Only these spellings are booleans; "yes", "on" and the like stay text.
std::optional<bool> parse_bool(std::string_view s) {
    if (s == "true" || s == "True" || s == "TRUE") return true;
    if (s == "false" || s == "False" || s == "FALSE") return false;
    return std::nullopt;
}

bool starts_sign(std::string_view s) { return !s.empty() && (s[0] == '+' || s[0] == '-'); }

// A leading zero followed by digits only is text.
bool digits_but_not_number(std::string_view s) {
    if (starts_sign(s)) s.remove_prefix(1);
    if (s.size() <= 1 || s[0] != '0') return false;
    for (char c : s.substr(1))
        if (c < '0' || c > '9') return false;
    return true;
}

// Only lowercase prefixes are known, so "0X1F" is not a hex integer.
constexpr std::pair<std::string_view, int> kRadixPrefixes[] = {{"0x", 16}, {"0o", 8}, {"0b", 2}};

// Digits of a radix and nothing else (signs are handled by the callers).
template <class T>
std::optional<T> from_radix(std::string_view s, int radix) {
    if (s.empty()) return std::nullopt;
    T v{};
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v, radix);
    if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
    return v;
}

// Takes an optional '+', then a radix prefix or decimal digits: "+0x1F" gives 31, "0o17" gives 15,
// and "-5" gives nothing and is left to parse_signed. A prefix whose digits fail falls through to
// the decimal parse, which then fails on the prefix letter.
std::optional<std::uint64_t> parse_unsigned(std::string_view scalar) {
    std::string_view u = scalar;
    if (!u.empty() && u[0] == '+') u.remove_prefix(1);
    for (auto [pre, radix] : kRadixPrefixes) {
        if (u.substr(0, 2) == pre) {
            std::string_view rest = u.substr(2);
            if (starts_sign(rest)) return std::nullopt;
            if (auto v = from_radix<std::uint64_t>(rest, radix)) return v;
        }
    }
    if (starts_sign(u)) return std::nullopt;
    // Checked on the whole scalar; the check drops a sign itself.
    if (digits_but_not_number(scalar)) return std::nullopt;
    return from_radix<std::uint64_t>(u, 10);
}

// The magnitude is read unsigned so a negative value may reach 2^63: "-9223372036854775808" gives
// INT64_MIN, while a positive 9223372036854775808 is refused.
std::optional<std::int64_t> signed_radix(std::string_view digits, bool negative, int radix) {
    auto mag = from_radix<std::uint64_t>(digits, radix);
    if (!mag) return std::nullopt;
    if (negative) {
        if (*mag > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1) return std::nullopt;
        // 0 - mag wraps in unsigned arithmetic to the two's complement bits of the negative value.
        return static_cast<std::int64_t>(0 - *mag);
    }
    if (*mag > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(*mag);
}

// Accepts '+' or '-', an optional radix prefix after the sign, and no second sign: "-0x10" gives
// -16, while "+-1" and "-+1" give nothing.
std::optional<std::int64_t> parse_signed(std::string_view scalar) {
    std::string_view u = scalar;
    if (!u.empty() && u[0] == '+') {
        u.remove_prefix(1);
        if (starts_sign(u)) return std::nullopt;
    }
    for (auto [pre, radix] : kRadixPrefixes) {
        if (u.substr(0, 2) == pre) {
            std::string_view rest = u.substr(2);
            if (starts_sign(rest)) return std::nullopt;
            if (auto v = signed_radix(rest, false, radix)) return v;
        }
        // size() > 3 ensures a digit follows "-0x". The negative form is checked on the scalar
        // itself, since u only dropped a '+'.
        if (scalar.size() > 3 && scalar[0] == '-' && scalar.substr(1, 2) == pre) {
            std::string_view rest = scalar.substr(3);
            if (!starts_sign(rest))
                if (auto v = signed_radix(rest, true, radix)) return v;
        }
    }
    if (digits_but_not_number(scalar)) return std::nullopt;
    if (!u.empty() && u[0] == '-') return signed_radix(u.substr(1), true, 10);
    return signed_radix(u, false, 10);
}

// Decimal float text: [sign] (digits [. [digits]] | . digits) [(e|E) [sign] digits], or the
// words inf/infinity/nan in any case (which are then refused as not finite).
bool float_syntax(std::string_view s) {
    std::size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t digits = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
    }
    if (digits == 0) return false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        std::size_t exp = 0;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++exp;
        if (exp == 0) return false;
    }
    return i == s.size();
}

// The YAML words for infinity and NaN are taken first. Any other text must pass float_syntax
// before std::from_chars, which on its own would also accept words such as "inf" or "nan".
std::optional<double> parse_f64(std::string_view scalar) {
    std::string_view u = scalar;
    if (!u.empty() && u[0] == '+') {
        u.remove_prefix(1);
        if (starts_sign(u)) return std::nullopt;
    }
    // Checked on u, so "+.inf" is infinity too; the negative forms are checked on the whole
    // scalar.
    if (u == ".inf" || u == ".Inf" || u == ".INF") return std::numeric_limits<double>::infinity();
    if (scalar == "-.inf" || scalar == "-.Inf" || scalar == "-.INF") return -std::numeric_limits<double>::infinity();
    if (scalar == ".nan" || scalar == ".NaN" || scalar == ".NAN") return std::numeric_limits<double>::quiet_NaN();
    if (!float_syntax(u)) return std::nullopt;
    double v = 0;
    auto [p, ec] = std::from_chars(u.data(), u.data() + u.size(), v);
    if (p != u.data() + u.size()) return std::nullopt;
    // Out of range: a positive decimal_magnitude refuses the text; anything else reads as zero
    // with the text's sign.
    if (ec == std::errc::result_out_of_range) {
        // Underflow reads as zero; overflow is not a finite float.
        if (decimal_magnitude(u) > 0) return std::nullopt;
        v = (!u.empty() && u[0] == '-') ? -0.0 : 0.0;
    } else if (ec != std::errc()) {
        return std::nullopt;
    }
    if (!std::isfinite(v)) return std::nullopt;
    return v;
}

// Integer kinds: unsigned first, then signed.
std::optional<Status> visit_int(Visitor& v, std::string_view s) {
    if (auto u = parse_unsigned(s)) return v.visit_u64(G, *u);
    if (auto i = parse_signed(s)) return v.visit_i64(G, *i);
    return std::nullopt;
}

// Order for a plain untagged scalar: "" and the null words are unit, then come booleans, integers,
// floats and finally text. "0x10" gives u64 16, and "18446744073709551616" fits neither integer
// class and gives the f64 1.8446744073709552e19. "007" is text because the integer parsers refuse
// it and the float parse is skipped, and ".inf" gives infinity.
Status visit_untagged(Visitor& v, std::string_view s) {
    if (s.empty() || is_null_word(s)) return v.visit_unit(G);
    if (auto b = parse_bool(s)) return v.visit_bool(G, *b);
    if (auto st = visit_int(v, s)) return std::move(*st);
    if (!digits_but_not_number(s))
        if (auto f = parse_f64(s)) return v.visit_f64(G, *f);
    return v.visit_str(G, s);
}

// A local tag names an enum variant: "!Name" gives "Name", a lone "!" gives "!".
std::optional<std::string_view> local_tag(const Event& e) {
    // A core tag starts with "tag:" and so is never local.
    if (!e.has_tag || e.tag.empty() || e.tag[0] != '!') return std::nullopt;
    std::string_view t = e.tag;
    if (t.size() > 1) t.remove_prefix(1);
    return t;
}

// tagged_already means the node's tag has already named an enum variant, so it is not applied
// again. Core tags force a kind and refuse text that does not parse as it: !!int "12" reads 12
// although quoted, and !!int abc fails expecting an integer. A local tag on a plain scalar
// resolves as untagged; other tags and non-plain scalars give text, so !!str 12 is "12".
Status visit_scalar(Visitor& v, const Event& e, bool tagged_already) {
    std::string_view s = e.value;
    if (e.has_tag && !tagged_already) {
        if (e.tag == kTagBool) {
            if (auto b = parse_bool(s)) return v.visit_bool(G, *b);
            return invalid_value(Found::str(s), "a boolean", G);
        }
        if (e.tag == kTagInt) {
            if (auto st = visit_int(v, s)) return std::move(*st);
            return invalid_value(Found::str(s), "an integer", G);
        }
        if (e.tag == kTagFloat) {
            if (auto f = parse_f64(s)) return v.visit_f64(G, *f);
            return invalid_value(Found::str(s), "a float", G);
        }
        if (e.tag == kTagNull) {
            if (is_null_word(s)) return v.visit_unit(G);
            return invalid_value(Found::str(s), "null", G);
        }
        if (e.tag[0] == '!' && e.style == Style::Plain) return visit_untagged(v, s);
    } else if (e.style == Style::Plain) {
        return visit_untagged(v, s);
    }
    return v.visit_str(G, s);
}

// A visitor that refuses everything, with another visitor's expectation: gives the "invalid
// type" message a scalar would get.
class Refuse final : public Visitor {
public:
    // Keeps a reference to v, which must outlive it.
    explicit Refuse(const Visitor& v) : v_(v) {}
    void expecting(std::string& out) const override { v_.expecting(out); }

private:
    const Visitor& v_;
};

// ---- paths -----------------------------------------------------------------------------------

struct Path {
    // A place in the document, chained to its parent on the readers' stacks. The root is "." and
    // key a under it is "a"; its element 1 is "a[1]", key b in that is "a[1].b", and a non-text
    // key there is "a[1].?". An element of a root sequence is ".[0]". An Alias step adds nothing,
    // so a value reached through an alias is named by the alias's place.
    enum Kind : std::uint8_t { Root, Seq, Map, Alias, Unknown } kind = Root;
    const Path* parent = nullptr;
    // Views the key scalar's text in the event vector, which does not change once loaded.
    std::string_view key;
    std::size_t index = 0;
};

void path_text(const Path& p, std::string& out);
// The prefix a child key needs: nothing at the root, otherwise the parent's text and a dot.
void parent_text(const Path& p, std::string& out) {
    if (p.kind == Path::Root) return;
    path_text(p, out);
    out += '.';
}
void path_text(const Path& p, std::string& out) {
    switch (p.kind) {
        case Path::Root: out += '.'; break;
        case Path::Seq:
            path_text(*p.parent, out);
            out += '[';
            out += std::to_string(p.index);
            out += ']';
            break;
        case Path::Map:
            parent_text(*p.parent, out);
            out += p.key;
            break;
        case Path::Alias: path_text(*p.parent, out); break;
        case Path::Unknown:
            parent_text(*p.parent, out);
            out += '?';
            break;
    }
}

// Set on the node that is the content of a tag-named variant. name is the enum's name when
// read_enum knows it, and tag is the variant; together they tell the node that its first event's
// tag is already used.
struct CurrentEnum {
    std::optional<std::string_view> name;
    std::string_view tag;
};

// ---- the reader ------------------------------------------------------------------------------

class Node final : public Reader {
public:
    // Nodes reading one stretch of events share *pos, so each reader must consume exactly its
    // node's events. depth is how many more collections may be opened below this node.
    Node(Doc& d, std::size_t* pos, const Path* path, int depth, std::optional<CurrentEnum> ce = std::nullopt)
        : d_(d), pos_(pos), path_(path), depth_(depth), cur_(ce) {}

    Flavor flavor() const override { return G; }
    Status read_any(Visitor& v) override;
    Status read_bool(Visitor& v) override { return read_scalar(v); }
    Status read_i64(Visitor& v) override { return read_scalar(v); }
    Status read_u64(Visitor& v) override { return read_scalar(v); }
    Status read_f64(Visitor& v) override { return read_scalar(v); }
    Status read_str(Visitor& v) override;
    Status read_bytes(Visitor&) override {
        return framed(Error{"serialization and deserialization of bytes in YAML is not implemented"});
    }
    Status read_option(Visitor& v) override;
    Status read_unit(Visitor& v) override;
    Status read_unit_struct(std::string_view, Visitor& v) override { return read_unit(v); }
    // A newtype struct is its content, read from this same node.
    Status read_newtype_struct(std::string_view, Visitor& v) override { return v.visit_newtype(*this); }
    Status read_seq(Visitor& v) override;
    Status read_tuple(std::size_t, Visitor& v) override { return read_seq(v); }
    Status read_tuple_struct(std::string_view, std::size_t, Visitor& v) override { return read_seq(v); }
    Status read_map(Visitor& v) override;
    // Structures read as mappings; the field list is not used.
    Status read_struct(std::string_view, std::span<const std::string_view>, Visitor& v) override { return read_map(v); }
    Status read_enum(std::string_view name, std::span<const std::string_view> variants, Visitor& v) override;
    Status read_identifier(Visitor& v) override { return read_str(v); }
    Status read_ignored() override;

    // ---- shared with the access objects ----
    Res<const Event*> peek() {
        // Past the loaded events, the fault that stopped loading is reported if there is one (it
        // is already placed, hence framed); otherwise an end of input is reported.
        if (*pos_ >= d_.events.size()) {
            if (d_.error) return framed(*d_.error);
            return framed(Error{"EOF while parsing a value"});
        }
        return &d_.events[*pos_];
    }
    Res<const Event*> next() {
        const Event* e = ORV_TRY(peek());
        ++*pos_;
        // The enum context covers only the first event this node reads.
        cur_.reset();
        return e;
    }
    Doc& doc() { return d_; }
    std::size_t* pos() { return pos_; }
    const Path* path() const { return path_; }
    int depth() const { return depth_; }

private:
    // Marks the error as complete, so enclosing nodes pass it on unchanged.
    Error framed(Error e) {
        d_.framed = true;
        return e;
    }
    // Gives an error its path and position once, at the innermost node that saw it.
    Status fix(Status st, const Event& at) {
        // Success passes through, and so does an error already framed by an inner node; the first
        // failing node thus names the innermost place.
        if (st || d_.framed) return st;
        d_.framed = true;
        Error e = std::move(st).error();
        std::string p;
        path_text(*path_, p);
        // The root adds no prefix.
        if (p != ".") e.message = p + ": " + e.message;
        if (!e.located() && (at.line != 0 || at.column != 0)) {
            e.line = at.line + 1;
            e.column = at.column + 1;
        }
        return e;
    }
    // The scalar is resolved as it would be for any reader and then refused by a Refuse visitor,
    // so the message describes it by its resolved kind rather than its raw text.
    Status invalid_type_of(const Event& e, const Visitor& v) {
        switch (e.kind) {
            case Event::Scalar: {
                Refuse r(v);
                return visit_scalar(r, e, false);
            }
            case Event::SeqStart: return v.type_error(Found::of(FK::Seq), G);
            case Event::MapStart: return v.type_error(Found::of(FK::Map), G);
            // An end event, Void or alias here means the node ended where a value was needed.
            default: return framed(Error{"EOF while parsing a value"});
        }
    }
    Status recursion_error(const Event& at) {
        return framed(at_mark("recursion limit exceeded", at.line, at.column));
    }
    // Follows an alias into a reader positioned on the anchored node. Each alias is charged with
    // the size of the node it reads again (aliases inside that node are charged when followed),
    // so the charge is the work the alias causes.
    template <class F>
    Status through_alias(const Event& alias, F&& f) {
        d_.alias_work += d_.events[alias.target].span;
        if (d_.alias_work > d_.alias_work_limit()) return framed(Error{"repetition limit exceeded"});
        std::size_t pos = alias.target;
        Path p{Path::Alias, path_, {}, 0};
        Node n(d_, &pos, &p, depth_);
        return f(n);
    }
    Status read_scalar(Visitor& v);
    Status visit_sequence(Visitor& v, const Event& at);
    Status visit_mapping(Visitor& v, const Event& at);
    Status end_sequence(std::size_t len);
    Status end_mapping(std::size_t len);

    Doc& d_;
    std::size_t* pos_;
    const Path* path_;
    int depth_;
    std::optional<CurrentEnum> cur_;

    friend class TagEnum;
};

// Elements of a sequence, read one after another on the parent's cursor. empty is set when
// read_seq meets a Void event or an empty plain scalar; no element is read then.
class SeqItems final : public SeqAccess {
public:
    SeqItems(Node& de, bool empty) : de_(de), empty_(empty) {}
    Flavor flavor() const override { return G; }
    Res<bool> next(ReadFn elem) override {
        if (empty_) return false;
        const Event* e = ORV_TRY(de_.peek());
        if (e->kind == Event::SeqEnd || e->kind == Event::Void) return false;
        // The element's path takes its index before len_ counts it.
        Path p{Path::Seq, de_.path(), {}, len_};
        Node n(de_.doc(), de_.pos(), &p, de_.depth());
        ++len_;
        ORV_TRY_VOID(elem(n));
        return true;
    }
    // How many elements the visitor asked for, which end_sequence compares with what the sequence
    // holds.
    std::size_t len() const { return len_; }

private:
    Node& de_;
    bool empty_;
    std::size_t len_ = 0;
};

class MapItems final : public MapAccess {
public:
    MapItems(Node& de, bool empty) : de_(de), empty_(empty) {}
    Flavor flavor() const override { return G; }
    Res<bool> next_key(ReadFn key) override {
        if (empty_) return false;
        const Event* e = ORV_TRY(de_.peek());
        if (e->kind == Event::MapEnd || e->kind == Event::Void) return false;
        // Only a scalar key gives a named path; a collection or alias key makes the value's path
        // "?".
        key_ = e->kind == Event::Scalar ? &e->value : nullptr;
        ++len_;
        // The key is read at the map's own path.
        Node n(de_.doc(), de_.pos(), de_.path(), de_.depth());
        ORV_TRY_VOID(key(n));
        return true;
    }
    // Must follow next_key; key_ still points into the event vector.
    Status next_value(ReadFn value) override {
        Path p{key_ ? Path::Map : Path::Unknown, de_.path(), key_ ? std::string_view(*key_) : std::string_view(), 0};
        Node n(de_.doc(), de_.pos(), &p, de_.depth());
        return value(n);
    }
    std::size_t len() const { return len_; }

private:
    Node& de_;
    bool empty_;
    std::size_t len_ = 0;
    const std::string* key_ = nullptr;
};

// Reads a name as a text.
class NameReader final : public SelfDescribingReader {
public:
    // Used for a variant name taken from a tag, and offers it only as text.
    explicit NameReader(std::string_view s) : s_(s) {}
    Flavor flavor() const override { return G; }
    Status read_any(Visitor& v) override { return v.visit_str(G, s_); }
    Status read_ignored() override { return {}; }

private:
    std::string_view s_;
};

// A node whose local tag names the variant; the node itself is the variant's content.
class TagEnum final : public EnumAccess, public VariantAccess {
public:
    // The content node shares the parent's cursor, which the caller has put back on the tagged
    // event. It carries the enum context, so that event's tag is not taken as a variant again.
    TagEnum(Node& de, std::optional<std::string_view> name, std::string_view tag)
        : content_(de.doc(), de.pos(), de.path(), de.depth(), CurrentEnum{name, tag}), tag_(tag) {}
    Flavor flavor() const override { return G; }
    Res<VariantAccess*> variant(ReadFn tag) override {
        NameReader r(tag_);
        ORV_TRY_VOID(tag(r));
        return static_cast<VariantAccess*>(this);
    }
    Status unit() override { return read_unit_content(content_); }
    Status newtype(ReadFn content) override { return content(content_); }
    Status tuple(std::size_t, Visitor& v) override { return content_.read_seq(v); }
    Status struct_(std::string_view, std::span<const std::string_view>, Visitor& v) override {
        return content_.read_map(v);
    }

private:
    Node content_;
    std::string_view tag_;
};

// A plain scalar naming a unit variant.
class UnitVariant final : public EnumAccess, public VariantAccess {
public:
    // The variant name is the scalar under this node's cursor, read by the visitor's tag reader
    // through the node itself. Callers step the cursor back so that scalar is read again.
    explicit UnitVariant(Node& de) : de_(de) {}
    Flavor flavor() const override { return G; }
    Res<VariantAccess*> variant(ReadFn tag) override {
        ORV_TRY_VOID(tag(de_));
        return static_cast<VariantAccess*>(this);
    }
    // A bare name has no content, so only the unit form is accepted.
    Status unit() override { return {}; }
    Status newtype(ReadFn) override { return invalid_type(Found::of(FK::UnitVariant), "newtype variant", G); }
    Status tuple(std::size_t, Visitor&) override { return invalid_type(Found::of(FK::UnitVariant), "tuple variant", G); }
    Status struct_(std::string_view, std::span<const std::string_view>, Visitor&) override {
        return invalid_type(Found::of(FK::UnitVariant), "struct variant", G);
    }

private:
    Node& de_;
};

Status Node::read_any(Visitor& v) {
    // Taken before next() clears the enum context.
    const bool tagged_already = cur_.has_value();
    const Event* e = ORV_TRY(next());
    Status st;
    switch (e->kind) {
        case Event::Alias: st = through_alias(*e, [&](Node& n) { return n.read_any(v); }); break;
        case Event::Scalar:
        case Event::SeqStart:
        case Event::MapStart: {
            // A local tag names a variant, unless this node is already such a variant's content.
            std::optional<std::string_view> tag = tagged_already ? std::nullopt : local_tag(*e);
            if (tag) {
                // Steps back so the variant's content node reads this same event: !Circle {r: 1}
                // gives variant Circle with the mapping as content.
                --*pos_;
                TagEnum te(*this, std::nullopt, *tag);
                st = v.visit_enum(te);
            } else if (e->kind == Event::Scalar) {
                st = visit_scalar(v, *e, tagged_already);
            } else if (e->kind == Event::SeqStart) {
                st = visit_sequence(v, *e);
            } else {
                st = visit_mapping(v, *e);
            }
            break;
        }
        // The empty stream reads as none.
        case Event::Void: st = v.visit_none(G); break;
        default: st = framed(Error{"EOF while parsing a value"}); break;
    }
    return fix(std::move(st), *e);
}

// Booleans and numbers all resolve the scalar the same way; the visitor refuses a kind it does not
// want.
Status Node::read_scalar(Visitor& v) {
    const Event* e = ORV_TRY(next());
    Status st;
    if (e->kind == Event::Alias)
        st = through_alias(*e, [&](Node& n) { return n.read_scalar(v); });
    else if (e->kind == Event::Scalar)
        st = visit_scalar(v, *e, false);
    else
        st = invalid_type_of(*e, v);
    return fix(std::move(st), *e);
}

// The raw text is given whatever the style or tag, so a plain 12 read as a string is "12".
Status Node::read_str(Visitor& v) {
    const Event* e = ORV_TRY(next());
    Status st;
    if (e->kind == Event::Alias)
        st = through_alias(*e, [&](Node& n) { return n.read_str(v); });
    else if (e->kind == Event::Scalar)
        st = v.visit_str(G, e->value);
    else
        st = invalid_type_of(*e, v);
    return fix(std::move(st), *e);
}

Status Node::read_option(Visitor& v) {
    // Peeks rather than consumes, so for a value the same node is handed to visit_some and reads
    // the event in full.
    const Event* e = ORV_TRY(peek());
    bool some = true;
    switch (e->kind) {
        case Event::Alias: {
            // The alias event is consumed, and the decision is made on its target.
            ++*pos_;
            return through_alias(*e, [&](Node& n) { return n.read_option(v); });
        }
        case Event::Scalar:
            // Quoted and block scalars, and a variant's content, are always a value: a quoted "~"
            // is the text ~.
            if (e->style != Style::Plain || cur_) {
                some = true;
            } else if (e->has_tag) {
                if (e->tag == kTagNull) {
                    // !!null on anything but a null word is refused; any other tag makes a value.
                    if (!is_null_word(e->value)) return invalid_value(Found::str(e->value), "null", G);
                    some = false;
                } else {
                    some = true;
                }
            } else {
                // Untagged plain: an empty scalar or a null word is none, as in "key:" or "key:
                // ~".
                some = !e->value.empty() && !is_null_word(e->value);
            }
            break;
        case Event::SeqStart:
        case Event::MapStart: some = true; break;
        case Event::Void: some = false; break;
        default: return framed(Error{"EOF while parsing a value"});
    }
    if (some) return v.visit_some(*this);
    // None consumes the event here, since no inner reader will.
    ++*pos_;
    cur_.reset();
    return v.visit_none(G);
}

Status Node::read_unit(Visitor& v) {
    const bool tagged_already = cur_.has_value();
    const Event* e = ORV_TRY(next());
    Status st;
    switch (e->kind) {
        case Event::Scalar: {
            // Only plain scalars can be null. With a tag not yet used, it must be !!null on a null
            // word; untagged, or with its tag already used as a variant, it must be empty or a
            // null word.
            bool is_null = false;
            if (e->style != Style::Plain)
                is_null = false;
            else if (e->has_tag && !tagged_already)
                is_null = e->tag == kTagNull && is_null_word(e->value);
            else
                is_null = e->value.empty() || is_null_word(e->value);
            st = is_null ? v.visit_unit(G) : Status(invalid_value(Found::str(e->value), "null", G));
            break;
        }
        case Event::Alias: st = through_alias(*e, [&](Node& n) { return n.read_unit(v); }); break;
        // The empty stream is unit.
        case Event::Void: st = v.visit_unit(G); break;
        default: st = invalid_type_of(*e, v); break;
    }
    return fix(std::move(st), *e);
}

Status Node::read_seq(Visitor& v) {
    const Event* e = ORV_TRY(next());
    Status st;
    if (e->kind == Event::Alias) {
        st = through_alias(*e, [&](Node& n) { return n.read_seq(v); });
    } else if (e->kind == Event::SeqStart) {
        st = visit_sequence(v, *e);
    } else if (e->kind == Event::Void || (e->kind == Event::Scalar && e->value.empty() && e->style == Style::Plain)) {
        SeqItems s(*this, true);
        st = v.visit_seq(s);
    } else {
        st = invalid_type_of(*e, v);
    }
    return fix(std::move(st), *e);
}

Status Node::read_map(Visitor& v) {
    const Event* e = ORV_TRY(next());
    Status st;
    if (e->kind == Event::Alias) {
        st = through_alias(*e, [&](Node& n) { return n.read_map(v); });
    } else if (e->kind == Event::MapStart) {
        st = visit_mapping(v, *e);
    } else if (e->kind == Event::Void || (e->kind == Event::Scalar && e->value.empty() && e->style == Style::Plain)) {
        MapItems m(*this, true);
        st = v.visit_map(m);
    } else {
        st = invalid_type_of(*e, v);
    }
    return fix(std::move(st), *e);
}

Status Node::read_enum(std::string_view name, std::span<const std::string_view>, Visitor& v) {
    // Set when this node is the content of a tag-named variant, i.e. an enum inside an enum.
    const std::optional<CurrentEnum> outer = cur_;
    const Event* e = ORV_TRY(next());
    Status st;
    if (outer) {
        // There, a non-empty scalar is a unit variant of the inner enum: !Outer Inner reads Inner.
        // Any other nested form is refused, naming the outer enum when it is known.
        if (e->kind == Event::Scalar && !e->value.empty()) {
            --*pos_;
            UnitVariant u(*this);
            st = v.visit_enum(u);
        } else if (outer->name) {
            st = Error{"deserializing nested enum in " + std::string(*outer->name) + "::" + std::string(outer->tag) +
                       " from YAML is not supported yet"};
        } else {
            st = Error{"deserializing nested enum in !" + std::string(outer->tag) + " from YAML is not supported yet"};
        }
        return fix(std::move(st), *e);
    }
    switch (e->kind) {
        case Event::Alias:
            // The alias's target is read as the enum; the variant list is not used.
            st = through_alias(*e, [&](Node& n) { return n.read_enum(name, {}, v); });
            break;
        case Event::Scalar:
        case Event::SeqStart:
        case Event::MapStart:
            // A local tag names the variant, and the node itself is its content.
            if (auto tag = local_tag(*e)) {
                --*pos_;
                TagEnum te(*this, name, *tag);
                st = v.visit_enum(te);
            } else if (e->kind == Event::Scalar) {
                // An untagged scalar names a unit variant and is read again as that name.
                --*pos_;
                UnitVariant u(*this);
                st = v.visit_enum(u);
            } else {
                // An untagged collection has no variant name.
                st = invalid_type(Found::of(e->kind == Event::MapStart ? FK::Map : FK::Seq),
                                  "a YAML tag starting with '!'", G);
            }
            break;
        default: st = framed(Error{"EOF while parsing a value"}); break;
    }
    return fix(std::move(st), *e);
}

Status Node::read_ignored() {
    // Skips one node: a scalar, alias or Void at open 0 is a single event, while a collection runs
    // to its matching end. Nesting deeper than depth_ fails: with depth_ 2, [[[x]]] fails at the
    // third start.
    std::size_t open = 0;
    for (;;) {
        const Event* e = ORV_TRY(next());
        switch (e->kind) {
            case Event::SeqStart:
            case Event::MapStart:
                ++open;
                if (open > static_cast<std::size_t>(depth_)) return recursion_error(*e);
                break;
            case Event::SeqEnd:
            case Event::MapEnd: --open; break;
            default: break;
        }
        if (open == 0) return {};
    }
}

Status Node::visit_sequence(Visitor& v, const Event& at) {
    // With no depth left, the collection is refused at its start event.
    if (depth_ == 0) return recursion_error(at);
    --depth_;
    SeqItems s(*this, false);
    Status st = v.visit_seq(s);
    // Restored before the result is checked, so end_sequence and the caller see this node's own
    // depth.
    ++depth_;
    ORV_TRY_VOID(st);
    // Elements the visitor did not ask for still have to be skipped.
    return end_sequence(s.len());
}

Status Node::visit_mapping(Visitor& v, const Event& at) {
    if (depth_ == 0) return recursion_error(at);
    --depth_;
    MapItems m(*this, false);
    Status st = v.visit_map(m);
    ++depth_;
    ORV_TRY_VOID(st);
    return end_mapping(m.len());
}

Status Node::end_sequence(std::size_t len) {
    // Skips the elements the visitor left, counting them, then consumes the end event. A count
    // other than what was read fails with the full count: a visitor that read 2 of 3 elements gets
    // invalid_length(3, "sequence of 2 elements").
    std::size_t total = len;
    for (;;) {
        const Event* e = ORV_TRY(peek());
        if (e->kind == Event::SeqEnd || e->kind == Event::Void) break;
        // Skipped elements get their own paths, so a fault inside one is named by its index.
        Path p{Path::Seq, path_, {}, total};
        Node n(d_, pos_, &p, depth_);
        ORV_TRY_VOID(n.read_ignored());
        ++total;
    }
    ORV_TRY(next());
    if (total != len)
        return invalid_length(total, len == 1 ? std::string("sequence of 1 element")
                                              : "sequence of " + std::to_string(len) + " elements");
    return {};
}

Status Node::end_mapping(std::size_t len) {
    // Each entry left over is skipped as two nodes, its key and its value, at the mapping's own
    // path. Reading 1 of 3 entries gives invalid_length(3, "map containing 1 entry").
    std::size_t total = len;
    for (;;) {
        const Event* e = ORV_TRY(peek());
        if (e->kind == Event::MapEnd || e->kind == Event::Void) break;
        ORV_TRY_VOID(read_ignored());
        ORV_TRY_VOID(read_ignored());
        ++total;
    }
    ORV_TRY(next());
    if (total != len)
        return invalid_length(total, len == 1 ? std::string("map containing 1 entry")
                                              : "map containing " + std::to_string(len) + " entries");
    return {};
}

}  // namespace

Status read_yaml_document(std::string_view text, ReadFn top) {
    Parser parser(text);
    Doc doc;
    // All events of the first document are loaded before any is read.
    load_first(parser, doc);
    std::size_t pos = 0;
    Path root;
    {
        // The root may nest kRecursionLimit levels, as loading allowed.
        Node n(doc, &pos, &root, kRecursionLimit);
        ORV_TRY_VOID(top(n));
    }
    // A loading fault is reported even when top succeeded, as with a fault after a scalar root
    // that top never needed to reach.
    if (doc.error) return *doc.error;
    // A second document is refused; a syntax fault after the first one is reported as such.
    auto more = parser.next();
    if (!more) return std::move(more).error();
    yaml_event_t ev = *more;
    // After the stream end libyaml yields an empty event, so YAML_NO_EVENT also means nothing
    // follows.
    const bool end = ev.type == YAML_STREAM_END_EVENT || ev.type == YAML_NO_EVENT;
    yaml_event_delete(&ev);
    if (!end) return Error{"deserializing from YAML containing more than one document is not supported"};
    return {};
}

}  // namespace orv::serde
