/*
 * Parses composed identifiers, patterns and pattern mappings with an ordered-choice parser whose
 * rules return the offset after a match or nothing, filling vectors of views into the input.
 * Failures go through fail, which remembers only the furthest offset. A rule wrapping alternatives
 * raises suppress_ so that its inner attempts record nothing and only its own label counts. run
 * parses once to find the furthest failure, then reparses collecting every label at that offset,
 * and those labels become the report's expected set with its line and column.
 */
#include "base/composed_identifier.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <set>

#include "base/identifier.hpp"

namespace orv {

namespace {

// These labels appear in reports sorted as bytes, because expected_ is an ordered set; the token
// labels carry their own quotes.
constexpr std::string_view kLabelComposed = "composed identifier";
constexpr std::string_view kLabelMapping = "composed identifier mapping";
constexpr std::string_view kLabelComponent = "component identifier";
constexpr std::string_view kLabelIdentifier = "identifier";
constexpr std::string_view kLabelAddress = "address";
constexpr std::string_view kLabelStar = "star";
constexpr std::string_view kLabelOptions = "metric options";
constexpr std::string_view kLabelSeparator = "option separator ','";
constexpr std::string_view kLabelEnd = "end of option '}'";
constexpr std::string_view kLabelOption = "metric option";
constexpr std::string_view kLabelValue = "value";
constexpr std::string_view kLabelFloat = "float";
constexpr std::string_view kLabelRelInt = "relative integer";
constexpr std::string_view kLabelInteger = "integer";
constexpr std::string_view kLabelEof = "EOF";
constexpr std::string_view kTokOptions = "\":{\"";
constexpr std::string_view kTokArrow = "\"->\"";

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n'; }

using Pos = std::optional<std::size_t>;

// end is the offset just past the option, name is absent for a positional option, and value views
// the input without the quotes of a quoted value.
struct Option {
    std::size_t end;
    std::optional<std::string_view> name;
    std::string_view value;
};

struct Parsed {
    std::size_t end;
    ComposedIdentifier value;
};

class Parser {
public:
    explicit Parser(std::string_view in) : in_(in) {}

    // max_pos_ from the first pass is kept, so the second pass stores labels only at that already
    // known furthest offset.
    void start_reparse() {
        reparsing_ = true;
        expected_.clear();
    }
    // In the first pass only the furthest offset is tracked. In the reparse, a label is kept only
    // when recorded at that offset, and a further offset would reset the set.
    void fail(std::size_t pos, std::string_view label) {
        if (suppress_ > 0) return;
        if (!reparsing_) {
            if (pos > max_pos_) max_pos_ = pos;
            return;
        }
        if (pos > max_pos_) {
            max_pos_ = pos;
            expected_.clear();
        }
        if (pos == max_pos_) expected_.insert(label);
    }
    std::size_t max_pos() const { return max_pos_; }
    const std::set<std::string_view>& expected() const { return expected_; }

    // ---- rules ----

    std::size_t ws(std::size_t p) const {
        while (p < in_.size() && is_ws(in_[p])) ++p;
        return p;
    }

    Pos identifier(std::size_t p) {
        if (p < in_.size() && is_identifier_start(in_[p])) {
            ++p;
            while (p < in_.size() && is_identifier_char(in_[p])) ++p;
            return p;
        }
        fail(p, kLabelIdentifier);
        return std::nullopt;
    }

    Pos address(std::size_t p) {
        // substr clamps at the end of the input, so a tail shorter than 42 bytes is handed to the
        // check as is.
        if (matches_eth_address_pattern(in_.substr(p, 42))) return p + 42;
        fail(p, kLabelAddress);
        return std::nullopt;
    }

    Pos star(std::size_t p) {
        if (p < in_.size() && in_[p] == '*') return p + 1;
        fail(p, kLabelStar);
        return std::nullopt;
    }

    // Identifier is tried before address. With both silenced, a failure records only the component
    // label at p.
    Pos component(std::size_t p) {
        ++suppress_;
        Pos r = identifier(p);
        if (!r) r = address(p);
        --suppress_;
        if (!r) fail(p, kLabelComponent);
        return r;
    }

    Pos component_or_star(std::size_t p) {
        ++suppress_;
        Pos r = component(p);
        if (!r) r = star(p);
        --suppress_;
        if (!r) fail(p, kLabelComponent);
        return r;
    }

    // A leading 0 stands alone: in "012" only "0" matches, and "12" is left to the caller.
    Pos integer(std::size_t p) {
        if (p < in_.size() && in_[p] == '0') return p + 1;
        if (p < in_.size() && in_[p] >= '1' && in_[p] <= '9') {
            ++p;
            while (p < in_.size() && is_digit(in_[p])) ++p;
            return p;
        }
        fail(p, kLabelInteger);
        return std::nullopt;
    }

    // The sign is optional. The failure label goes to p, before any sign, not to where the digits
    // were expected.
    Pos relative_integer(std::size_t p) {
        ++suppress_;
        std::size_t q = p;
        if (q < in_.size() && (in_[q] == '+' || in_[q] == '-')) ++q;
        Pos r = integer(q);
        --suppress_;
        if (!r) fail(p, kLabelRelInt);
        return r;
    }

    // Takes an integer, then an optional point with any number of digits (even none), then an
    // exponent only if a relative integer follows it. For example, "1.e" matches "1." and leaves
    // the "e".
    Pos float_(std::size_t p) {
        ++suppress_;
        Pos r = relative_integer(p);
        if (r) {
            std::size_t q = *r;
            if (q < in_.size() && in_[q] == '.') {
                ++q;
                while (q < in_.size() && is_digit(in_[q])) ++q;
            }
            if (q < in_.size() && (in_[q] == 'e' || in_[q] == 'E')) {
                if (Pos e = relative_integer(q + 1)) q = *e;
            }
            r = q;
        }
        --suppress_;
        if (!r) fail(p, kLabelFloat);
        return r;
    }

    // Returns the end and the value text (quotes removed for a quoted value).
    std::optional<std::pair<std::size_t, std::string_view>> value(std::size_t p) {
        ++suppress_;
        std::optional<std::pair<std::size_t, std::string_view>> r;
        // A quoted value runs to the next quote, with no escapes. An unclosed quote falls through
        // to the other alternatives, which then fail on the quote.
        if (p < in_.size() && in_[p] == '"') {
            const auto close = in_.find('"', p + 1);
            if (close != std::string_view::npos) r = {{close + 1, in_.substr(p + 1, close - p - 1)}};
        }
        // Identifier comes before float, so a value counts as a number only when it does not start
        // like an identifier.
        if (!r) {
            if (Pos e = identifier(p)) r = {{*e, in_.substr(p, *e - p)}};
        }
        if (!r) {
            if (Pos e = float_(p)) r = {{*e, in_.substr(p, *e - p)}};
        }
        --suppress_;
        if (!r) fail(p, kLabelValue);
        return r;
    }

    // Tries name=value first. If no "=" follows, or its value fails, the same start is reread as a
    // positional value, so "pool" alone becomes a positional option.
    std::optional<Option> metric_option(std::size_t p) {
        ++suppress_;
        std::optional<Option> r;
        if (Pos name_end = identifier(p)) {
            std::size_t q = ws(*name_end);
            if (q < in_.size() && in_[q] == '=') {
                if (auto v = value(ws(q + 1))) r = Option{v->first, in_.substr(p, *name_end - p), v->second};
            }
        }
        if (!r) {
            if (auto v = value(p)) r = Option{v->first, std::nullopt, v->second};
        }
        --suppress_;
        if (!r) fail(p, kLabelOption);
        return r;
    }

    Pos option_separator(std::size_t p) {
        if (p < in_.size() && in_[p] == ',') return p + 1;
        fail(p, kLabelSeparator);
        return std::nullopt;
    }

    Pos end_of_option(std::size_t p) {
        if (p < in_.size() && in_[p] == '}') return p + 1;
        fail(p, kLabelEnd);
        return std::nullopt;
    }

    // Options go straight into `out`; a block that does not close is taken back out, so only
    // a matched block leaves options behind.
    Pos metric_options(std::size_t start, ComposedIdentifier& out) {
        std::size_t p = start;
        if (in_.substr(p).starts_with(":{")) {
            // These are the vector sizes before the block, restored below if the block does not
            // close.
            const std::size_t npos0 = out.positional_options.size(), nnamed0 = out.named_options.size();
            auto keep = [&](const Option& o) {
                if (o.name) out.named_options.emplace_back(*o.name, o.value);
                else out.positional_options.push_back(o.value);
            };
            // Blanks may follow "{", surround each comma and precede "}". An empty block ":{}" is
            // accepted because a missing first option falls straight through to the close check.
            p = ws(p + 2);
            if (auto o = metric_option(p)) {
                keep(*o);
                p = o->end;
                for (;;) {
                    // A comma with no option after it ends the list at the previous option, so
                    // ":{a,}" then fails at end_of_option on the comma.
                    Pos sep = option_separator(ws(p));
                    if (!sep) break;
                    auto next = metric_option(ws(*sep));
                    if (!next) break;
                    keep(*next);
                    p = next->end;
                }
            }
            p = ws(p);
            if (Pos e = end_of_option(p)) return e;
            out.positional_options.resize(npos0);
            out.named_options.resize(nnamed0);
        } else {
            fail(p, kTokOptions);
        }
        // Reached both when ":{" is absent and when the block does not close; the options label
        // then also goes to the block start.
        fail(start, kLabelOptions);
        return std::nullopt;
    }

    std::optional<Parsed> composed(std::size_t start, bool stars) {
        std::size_t p = start;
        if (p < in_.size() && in_[p] == '@') ++p;  // silent: an at sign never records a failure
        ++suppress_;
        Parsed out{p, {}};
        auto comp = [&](std::size_t q) { return stars ? component_or_star(q) : component(q); };
        Pos first = comp(p);
        if (first) {
            // The first component has no leading dot, and the optional at sign is not part of it.
            out.value.components.push_back(in_.substr(p, *first - p));
            std::size_t q = *first;
            // A "." not followed by a component ends the list before that ".".
            while (q < in_.size() && in_[q] == '.') {
                Pos next = comp(q + 1);
                if (!next) break;
                out.value.components.push_back(in_.substr(q + 1, *next - q - 1));
                q = *next;
            }
            out.end = q;
        }
        --suppress_;
        // The label is recorded after and before an at sign, and the furthest rule keeps the one
        // after it: "@" alone fails at offset 1.
        if (!first) {
            fail(p, kLabelComposed);
            fail(start, kLabelComposed);
            return std::nullopt;
        }
        // The block adds its options only once it has matched as a whole, so the result is
        // filled in place (no copy of the component list).
        if (Pos e = metric_options(out.end, out.value)) out.end = *e;
        return out;
    }

    std::optional<std::pair<std::size_t, std::pair<ComposedIdentifier, ComposedIdentifier>>> mapping(
        std::size_t start) {
        // Both sides are patterns. If the left side is followed by anything but "->", the arrow
        // token is recorded after any blanks.
        if (auto left = composed(start, true)) {
            std::size_t p = ws(left->end);
            if (in_.substr(p).starts_with("->")) {
                if (auto right = composed(ws(p + 2), true))
                    return {{right->end, {std::move(left->value), std::move(right->value)}}};
            } else {
                fail(p, kTokArrow);
            }
        }
        // A failing right side also lands here. The mapping label at the start shows only when
        // nothing got further.
        fail(start, kLabelMapping);
        return std::nullopt;
    }

    // expected_ is a set of views, so the report's list comes out sorted by bytes with duplicates
    // merged.
    ComposedIdentifierError error() const {
        return {ComposedIdentifierParseReport::at(in_, max_pos_, {expected_.begin(), expected_.end()})};
    }

private:
    std::string_view in_;
    // suppress_ is the nesting depth of silenced sections; while it is above zero, fail records
    // nothing.
    int suppress_ = 0;
    bool reparsing_ = false;
    std::size_t max_pos_ = 0;
    std::set<std::string_view> expected_;
};

// Two passes: the first finds the furthest failure, the second collects its labels.
template <class T, class Entry>
Result<T, ComposedIdentifierError> run(std::string_view text, Entry entry) {
    // A full match returns at once. A partial match records EOF at its end because input was left
    // over. For example, "a b" fails at offset 1, where the reparse also gathers the options
    // labels.
    Parser parser(text);
    if (auto r = entry(parser)) {
        if (r->first == text.size()) return std::move(r->second);
        parser.fail(r->first, kLabelEof);
    }
    // The rules and input are the same, so the parse fails again at the same offset, now
    // collecting every label recorded there.
    parser.start_reparse();
    if (auto r = entry(parser)) {
        if (r->first == text.size()) {
            // A success here would mean the two passes disagree, leaving no failure offset to
            // report, so the process stops.
            std::fprintf(stderr, "Parser is nondeterministic: succeeded when reparsing for error position\n");
            std::abort();
        }
        parser.fail(r->first, kLabelEof);
    }
    return parser.error();
}

}  // namespace

// Positional options always come first and quoted. For example, components a and b, positional x,
// and named z=1 and y=2 give a.b:{"x", y="2", z="1"}.
std::string ComposedIdentifier::to_string() const {
    std::string out;
    for (std::size_t i = 0; i < components.size(); ++i) {
        if (i) out += '.';
        out += components[i];
    }
    if (positional_options.empty() && named_options.empty()) return out;
    out += ":{";
    bool first = true;
    for (auto v : positional_options) {
        if (!first) out += ", ";
        first = false;
        out += '"';
        out += v;
        out += '"';
    }
    // A copy is sorted so the value stays const; stable_sort keeps duplicate names in input order.
    auto named = named_options;
    std::stable_sort(named.begin(), named.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [k, v] : named) {
        if (!first) out += ", ";
        first = false;
        out += k;
        out += "=\"";
        out += v;
        out += '"';
    }
    out += '}';
    return out;
}

ComposedIdentifierParseReport ComposedIdentifierParseReport::at(std::string_view text, std::size_t offset,
                                                                std::vector<std::string> expected) {
    ComposedIdentifierParseReport r;
    r.offset = offset;
    for (char c : text.substr(0, offset)) {
        if (c == '\n') {
            ++r.line;
            r.column = 1;
        } else if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) {
            ++r.column;
        }
    }
    r.expected = std::move(expected);
    return r;
}

std::string ComposedIdentifierParseReport::location() const {
    return "error at " + std::to_string(line) + ":" + std::to_string(column) + ": ";
}

std::string ComposedIdentifierParseReport::to_string() const {
    std::string out = location() + "expected ";
    if (expected.empty()) {
        out += "<unreported>";
    } else if (expected.size() == 1) {
        out += expected.front();
    } else {
        out += "one of ";
        for (std::size_t i = 0; i < expected.size(); ++i) {
            if (i) out += ", ";
            out += expected[i];
        }
    }
    return out;
}

std::string ComposedIdentifierError::to_string() const { return "Syntax Error: " + report.to_string(); }

namespace {

// The lambda adapts composed to run's pair of end offset and value; parsing always starts at
// offset 0.
Result<ComposedIdentifier, ComposedIdentifierError> parse_composed(std::string_view text, bool stars) {
    return run<ComposedIdentifier>(text, [stars](Parser& p) -> std::optional<std::pair<std::size_t, ComposedIdentifier>> {
        if (auto r = p.composed(0, stars)) return {{r->end, std::move(r->value)}};
        return std::nullopt;
    });
}

}  // namespace

Result<ComposedIdentifier, ComposedIdentifierError> parse_composed_identifier(std::string_view text) {
    return parse_composed(text, false);
}

// Same grammar, with the star also allowed as any component, e.g. uniswap_v3.*.
Result<ComposedIdentifier, ComposedIdentifierError> parse_composed_identifier_pattern(std::string_view text) {
    return parse_composed(text, true);
}

Result<std::pair<ComposedIdentifier, ComposedIdentifier>, ComposedIdentifierError>
parse_composed_identifier_mapping(std::string_view text) {
    return run<std::pair<ComposedIdentifier, ComposedIdentifier>>(text, [](Parser& p) { return p.mapping(0); });
}

}  // namespace orv
