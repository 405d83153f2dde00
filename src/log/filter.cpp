/*
 * Turns a NATIVE_LOG value into directives and answers the logger's questions about them.
 * Filter::parse splits the value at commas, parse_directive turns each piece into a Directive, and
 * add files it into statics_ or dynamics_, sorted most specific first, where a directive with the
 * same selector replaces the earlier one. enabled_static and may_enable_static walk statics_ and
 * let the first matching directive decide. span_scope takes the most verbose level among all
 * matching dynamics_, and level_hint gives the upper bound over both lists.
 */
#include "log/filter.hpp"

#include <algorithm>
#include <cctype>

namespace orv::log {

namespace {

constexpr std::string_view kInvalidDirective = "invalid filter directive";

std::string_view trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

// Case-insensitive, so "WARN" and "Warn" both find "warn"; different lengths never match.
bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// A single digit 0 to 5 is cast straight to LevelFilter, so "3" becomes the enumerator whose value
// is 3; "6" or "10" fall through to the name lookup and fail.
std::optional<LevelFilter> parse_level(std::string_view s) {
    if (s.size() == 1 && s[0] >= '0' && s[0] <= '5')
        return static_cast<LevelFilter>(s[0] - '0');
    static constexpr std::pair<std::string_view, LevelFilter> kNames[] = {
        {"off", LevelFilter::off},     {"error", LevelFilter::error}, {"warn", LevelFilter::warn},
        {"info", LevelFilter::info},   {"debug", LevelFilter::debug}, {"trace", LevelFilter::trace},
    };
    for (const auto& [name, level] : kNames)
        if (iequals(s, name)) return level;
    return std::nullopt;
}

bool is_word(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }
// A target runs over word characters, ':' and '-', so "a::b-c" is one target and any other
// character ends it.
bool is_target_char(char c) { return is_word(c) || c == ':' || c == '-'; }

// "name{field, other=value}" (the text between the brackets).
void parse_span_part(std::string_view part, Directive& out) {
    // Without '{' the whole part is the span name; an empty name leaves an earlier span name in
    // place, while the field list is always replaced.
    std::size_t brace = part.find('{');
    std::string_view name = part.substr(0, brace);
    if (!name.empty()) out.span = std::string(name);
    out.fields.clear();
    if (brace == std::string_view::npos) return;
    std::string_view rest = part.substr(brace + 1);
    std::size_t close = rest.find('}');
    if (close == std::string_view::npos) return;  // no field list without its closing brace
    rest = rest.substr(0, close);
    while (!rest.empty()) {
        std::size_t comma = rest.find(',');
        std::string_view item = trim(rest.substr(0, comma));
        rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
        // Items that are empty or do not start with a word character (" ", "=x") are dropped
        // without error.
        if (item.empty() || !is_word(item.front())) continue;
        FieldMatch m;
        std::size_t eq = item.find('=');
        m.name = std::string(item.substr(0, eq));
        if (eq != std::string_view::npos) {
            std::string_view value = item.substr(eq + 1);
            // "name=" with nothing after '=' drops the item entirely rather than keeping it as a
            // name-only match.
            if (value.empty()) continue;
            m.value = std::string(value);
        }
        out.fields.push_back(std::move(m));
    }
}

bool target_matches(const Directive& d, std::string_view target) {
    // Plain prefix test with no boundary check: target "sim" also matches "simulator::x"; a
    // directive without target matches every target.
    return !d.target || target.starts_with(*d.target);
}

const FieldView* find_field(std::span<const FieldView> fields, std::string_view name) {
    for (const auto& f : fields)
        if (f.name == name) return &f;
    return nullptr;
}

// True when `a` must be tried before `b`.
bool more_specific(const Directive& a, const Directive& b) {
    // A missing target counts as -1, so the order is longest target first, then span before no
    // span, then more fields first.
    auto tlen = [](const Directive& d) -> long { return d.target ? long(d.target->size()) : -1; };
    if (tlen(a) != tlen(b)) return tlen(a) > tlen(b);
    if (a.span.has_value() != b.span.has_value()) return a.span.has_value();
    if (a.fields.size() != b.fields.size()) return a.fields.size() > b.fields.size();
    // Ties are not more specific, so add inserts a new directive after its equals and keeps their
    // given order.
    return false;
}

}  // namespace

bool Directive::is_static() const {
    return !span && std::none_of(fields.begin(), fields.end(),
                                 [](const FieldMatch& f) { return f.value.has_value(); });
}

bool Directive::same_selector(const Directive& other) const {
    return target == other.target && span == other.span && fields == other.fields;
}

Result<Directive, std::string> parse_directive(std::string_view text) {
    text = trim(text);
    // A piece that is only a level becomes a directive with no selector, which applies to every
    // target.
    if (auto level = parse_level(text)) {
        Directive d;
        d.level = *level;
        return d;
    }
    Directive d;
    std::string_view rest = text;
    int parts = 0;
    // At most two parts, a target and a bracket in either order; a third part leaves text not
    // starting with '=' and is rejected below.
    while (!rest.empty() && rest.front() != '=' && parts < 2) {
        if (rest.front() == '[') {
            std::size_t close = rest.find(']');
            if (close == std::string_view::npos) return std::string(kInvalidDirective);
            // rest.front() is '[', so close is at least 1 and the substring is exactly the text
            // between the brackets.
            parse_span_part(rest.substr(1, close - 1), d);
            rest.remove_prefix(close + 1);
        } else {
            std::size_t n = 0;
            while (n < rest.size() && is_target_char(rest[n])) ++n;
            if (n == 0) return std::string(kInvalidDirective);
            d.target = std::string(rest.substr(0, n));
            rest.remove_prefix(n);
        }
        ++parts;
    }
    // Catches text that starts with '=' or is empty after trimming.
    if (parts == 0) return std::string(kInvalidDirective);
    if (!rest.empty()) {
        if (rest.front() != '=') return std::string(kInvalidDirective);
        rest.remove_prefix(1);
        // "target=" with nothing after it keeps the default level, trace.
        if (!rest.empty()) {
            auto level = parse_level(rest);
            // The level text is not trimmed, so "a= info" fails.
            if (!level) return std::string(kInvalidDirective);
            d.level = *level;
        }
    }
    return d;
}

Filter Filter::parse(std::string_view value, std::vector<std::string>* skipped) {
    Filter filter;
    while (true) {
        std::size_t comma = value.find(',');
        std::string_view piece = value.substr(0, comma);
        if (!piece.empty()) {
            auto parsed = parse_directive(piece);
            if (parsed)
                filter.add(std::move(parsed).value());
            else if (skipped)
                skipped->push_back("ignoring `" + std::string(piece) + "`: " + parsed.error());
        }
        if (comma == std::string_view::npos) break;
        value.remove_prefix(comma + 1);
    }
    // Targets that no directive names pass at ERROR, unless a directive for every target exists.
    Directive fallback;
    fallback.level = LevelFilter::error;
    // The fallback has no target, span or fields, so any level-only directive such as "warn" has
    // the same selector and replaces the ERROR default.
    bool has_global = std::any_of(filter.statics_.begin(), filter.statics_.end(),
                                  [&](const Directive& d) { return d.same_selector(fallback); });
    if (!has_global) filter.add(std::move(fallback));
    return filter;
}

void Filter::add(Directive directive) {
    // Replacement is looked up only in the list the new directive belongs to.
    auto& list = directive.is_static() ? statics_ : dynamics_;
    for (auto& d : list) {
        if (d.same_selector(directive)) {
            d = std::move(directive);
            return;
        }
    }
    // The new directive goes before the first one it is more specific than, keeping both lists
    // most specific first.
    auto pos = std::find_if(list.begin(), list.end(),
                            [&](const Directive& d) { return more_specific(directive, d); });
    list.insert(pos, std::move(directive));
}

bool Filter::enabled_static(Level level, std::string_view target,
                            std::span<const FieldView> fields) const {
    for (const auto& d : statics_) {
        if (!target_matches(d, target)) continue;
        // Only field names are checked; static directives carry no values. A directive whose names
        // the event lacks is skipped so a less specific one can decide.
        bool names_present = std::all_of(d.fields.begin(), d.fields.end(), [&](const FieldMatch& m) {
            return find_field(fields, m.name) != nullptr;
        });
        if (!names_present) continue;
        return passes(level, d.level);
    }
    // Reached only when no static directive matches the target, or every match needed missing
    // field names.
    return false;
}

bool Filter::may_enable_static(Level level, std::string_view target) const {
    for (const auto& d : statics_) {
        if (!target_matches(d, target)) continue;
        if (passes(level, d.level)) return true;
        // A directive that needs field names may not apply; a less specific one may decide.
        if (d.fields.empty()) return false;
    }
    return false;
}

std::optional<LevelFilter> Filter::span_scope(std::string_view target, std::string_view name,
                                              std::span<const FieldView> fields) const {
    // Unlike the static checks, every matching directive counts and the most verbose level wins,
    // whatever the list order.
    std::optional<LevelFilter> best;
    for (const auto& d : dynamics_) {
        if (!target_matches(d, target)) continue;
        // The span name must be equal, not a prefix as with targets.
        if (d.span && *d.span != name) continue;
        bool fields_match = std::all_of(d.fields.begin(), d.fields.end(), [&](const FieldMatch& m) {
            const FieldView* f = find_field(fields, m.name);
            // A name-only match accepts any value; a given value must equal the field's text
            // exactly.
            return f && (!m.value || f->value == *m.value);
        });
        if (!fields_match) continue;
        // A larger LevelFilter value counts as more verbose, as in level_hint.
        if (!best || static_cast<int>(d.level) > static_cast<int>(*best)) best = d.level;
    }
    return best;
}

LevelFilter Filter::level_hint() const {
    LevelFilter max = LevelFilter::off;
    for (const auto* list : {&statics_, &dynamics_}) {
        for (const auto& d : *list) {
            // Field values are known only when a span is made: any level may be enabled then.
            for (const auto& f : d.fields)
                if (f.value) return LevelFilter::trace;
            if (static_cast<int>(d.level) > static_cast<int>(max)) max = d.level;
        }
    }
    return max;
}

}  // namespace orv::log
