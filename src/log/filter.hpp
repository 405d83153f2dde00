// The NATIVE_LOG directive filter.
//
// A value is split at ","; empty pieces are skipped; each piece is one directive:
//   level                         "info", "WARN", "off", or a digit 0 (off) to 5 (trace)
//   target[=level]                "simulator::shared_state=debug"; a bare target means trace
//   target[span{field=value}]=level, [span]=level, [{field}]=level
// A target matches every target that starts with it. For an event, the directive with the
// longest target (then the most field names) among those that match decides; an event that no
// directive matches is refused. Unless a directive without target is given, one enabling
// ERROR for every target is added. Directives naming a span or a field value enable, inside a
// matching span, every event up to their level.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "log/log.hpp"

namespace orv::log {

struct FieldMatch {
    std::string name;
    std::optional<std::string> value;  // compared with the field's text

    bool operator==(const FieldMatch&) const = default;
};

struct Directive {
    std::optional<std::string> target;
    std::optional<std::string> span;
    std::vector<FieldMatch> fields;
    LevelFilter level = LevelFilter::trace;

    // Without span name and field values, it is decided from an event's own target and names.
    bool is_static() const;
    bool same_selector(const Directive& other) const;
};

// One directive text; the error text says why it does not parse.
Result<Directive, std::string> parse_directive(std::string_view text);

// Field names of an event or span, and the values where they are known.
struct FieldView {
    std::string_view name;
    std::string_view value;
};

class Filter {
public:
    // Parses a NATIVE_LOG value. Each piece that does not parse is skipped and reported in
    // `skipped` as "ignoring `<piece>`: <reason>" when a vector is given.
    static Filter parse(std::string_view value, std::vector<std::string>* skipped = nullptr);

    // Adds one directive; it replaces an earlier one with the same selector.
    void add(Directive directive);

    // The decision from the static directives alone.
    bool enabled_static(Level level, std::string_view target,
                        std::span<const FieldView> fields = {}) const;
    // Whether the static directives may let the level through for the target, whatever the
    // event's field names (used before an event's fields are built).
    bool may_enable_static(Level level, std::string_view target) const;

    // For a new span: the level a span-selecting directive grants inside it, if any matches.
    std::optional<LevelFilter> span_scope(std::string_view target, std::string_view name,
                                          std::span<const FieldView> fields) const;
    bool has_span_directives() const { return !dynamics_.empty(); }

    // The most verbose level any directive enables (trace when a directive selects field values).
    LevelFilter level_hint() const;

private:
    std::vector<Directive> statics_;   // most specific first
    std::vector<Directive> dynamics_;  // most specific first
};

}  // namespace orv::log
