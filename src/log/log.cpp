/*
 * Implements the logging declared in log.hpp. activate_log builds one Subscriber, with the filter
 * from NATIVE_LOG, the colour choice and an spdlog stdout logger, publishes it through an atomic
 * pointer and only then raises g_max_level. An event passes would_log's cheap check, then emit
 * checks the filter again with field views, or lets the event through when a span entered on this
 * thread grants the level. It then formats one line and writes it under the subscriber's mutex.
 * Span pushes a record onto a thread-local stack that format_line prints as context and
 * scope_enables consults.
 */
#include "log/log.hpp"

#include <spdlog/logger.h>
#include <spdlog/sinks/stdout_sinks.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <vector>

#include <fmt/format.h>

#include "base/process_fork.hpp"
#include "base/time/utc_time.hpp"
#include "base/utf8.hpp"
#include "log/filter.hpp"
#include "log/format.hpp"

namespace orv::log {

std::string_view to_string(Level level) {
    switch (level) {
        case Level::error: return "error";
        case Level::warn: return "warn";
        case Level::info: return "info";
        case Level::debug: return "debug";
        case Level::trace: return "trace";
    }
    return "trace";
}

std::string_view to_string(LevelFilter filter) {
    if (filter == LevelFilter::off) return "off";
    return to_string(static_cast<Level>(filter));
}

namespace detail {

// Zero means off: every level is at least 1, so would_log and Span refuse everything until
// activate_log stores the filter's hint.
std::atomic<std::uint8_t> g_max_level{0};

namespace {

struct Subscriber {
    Filter filter;
    bool ansi = true;
    // Its sink takes no lock of its own: `write` is its one lock, held across a fork so that no
    // worker is halfway through a line when the child's copy of the output buffer is made.
    std::shared_ptr<spdlog::logger> out;
    std::mutex write;
};

// Installed once, never removed: every thread may hold a pointer to it until the process ends.
std::atomic<Subscriber*> g_subscriber{nullptr};

// Spans entered on this thread, outermost first.
thread_local std::vector<SpanRecord> t_spans;

// True when any span entered on this thread has a scope granting the level; a span scoped to debug
// (4) enables info and debug inside it, but not trace (5 > 4).
bool scope_enables(Level level) {
    for (const auto& s : t_spans)
        if (s.scope && passes(level, *s.scope)) return true;
    return false;
}

// Padded to five characters so the text after the level lines up on every line.
std::string_view level_text(Level level) {
    switch (level) {
        case Level::error: return "ERROR";
        case Level::warn: return " WARN";
        case Level::info: return " INFO";
        case Level::debug: return "DEBUG";
        case Level::trace: return "TRACE";
    }
    return "TRACE";
}

std::string_view level_colour(Level level) {
    switch (level) {
        case Level::error: return "\x1b[31m";
        case Level::warn: return "\x1b[33m";
        case Level::info: return "\x1b[32m";
        case Level::debug: return "\x1b[34m";
        case Level::trace: return "\x1b[35m";
    }
    return "";
}

constexpr std::string_view kReset = "\x1b[0m";
constexpr std::string_view kBold = "\x1b[1m";
constexpr std::string_view kDim = "\x1b[2m";
constexpr std::string_view kItalic = "\x1b[3m";

void append_styled(std::string& out, std::string_view style, std::string_view text, bool ansi) {
    if (ansi) {
        out += style;
        out += text;
        out += kReset;
    } else {
        out += text;
    }
}

void append_field(std::string& out, std::string_view name, std::string_view value, bool ansi) {
    append_styled(out, kItalic, name, ansi);
    append_styled(out, kDim, "=", ansi);
    out += value;
}

// The value of an environment variable as text; unset or not valid UTF-8 counts as absent.
std::optional<std::string> env_text(const char* name) {
    const char* raw = std::getenv(name);
    if (!raw) return std::nullopt;
    std::string value(raw);
    if (!is_utf8(value)) return std::nullopt;
    return value;
}

std::vector<FieldView> field_views(std::initializer_list<Field> fields) {
    std::vector<FieldView> views;
    views.reserve(fields.size());
    for (const auto& f : fields) views.push_back({f.name, f.value});
    return views;
}

}  // namespace

std::string format_time(std::chrono::system_clock::time_point when) {
    using namespace std::chrono;
    // / and % round toward zero, so for micros = -1 secs is 0 and frac -1; the branch below turns
    // that into secs -1 and frac 999999.
    auto micros = duration_cast<microseconds>(when.time_since_epoch()).count();
    std::int64_t secs = micros / 1000000;
    long frac = static_cast<long>(micros % 1000000);
    if (frac < 0) {
        frac += 1000000;
        --secs;
    }
    // Our own calendar rather than gmtime_r, whose lock a forked child finds held for good when
    // another thread of the parent was converting a time at the fork.
    const CivilDateTime t = UtcTime{secs, 0}.civil();
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}Z", t.year, t.month, t.day, t.hour, t.minute,
                       t.second, frac);
}

std::string format_line(std::string_view time, Level level, std::span<const SpanRecord> spans,
                        std::string_view target, std::string_view message,
                        std::span<const Field> fields, bool ansi) {
    std::string out;
    out.reserve(64 + message.size());
    append_styled(out, kDim, time, ansi);
    out += ' ';
    append_styled(out, level_colour(level), level_text(level), ansi);
    out += ' ';
    // Spans print outermost first as name{field=value ...} with a colon after each, as in
    // outer{id=1}:inner:, and one space follows when there was any span.
    for (const auto& span : spans) {
        append_styled(out, kBold, span.name, ansi);
        if (!span.fields.empty()) {
            append_styled(out, kBold, "{", ansi);
            bool first = true;
            for (const auto& [name, value] : span.fields) {
                if (!first) out += ' ';
                first = false;
                append_field(out, name, value, ansi);
            }
            append_styled(out, kBold, "}", ansi);
        }
        append_styled(out, kDim, ":", ansi);
    }
    if (!spans.empty()) out += ' ';
    if (ansi) {
        out += kDim;
        out += target;
        out += ':';
        out += kReset;
    } else {
        out += target;
        out += ':';
    }
    out += ' ';
    // written puts a space only between items: with an empty message the first field follows the
    // target's space directly, as in "target: return=5".
    bool written = false;
    if (!message.empty()) {
        out += message;
        written = true;
    }
    for (const auto& f : fields) {
        if (written) out += ' ';
        // A field named "message" is the message itself: its value alone, like the message.
        if (f.name == "message")
            out += f.value;
        else
            append_field(out, f.name, f.value, ansi);
        written = true;
    }
    return out;
}

bool may_be_enabled(Level level, std::string_view target) {
    const Subscriber* sub = g_subscriber.load(std::memory_order_acquire);
    if (!sub) return false;
    // Checks without fields; a scope of a span entered on this thread can enable what the static
    // directives refuse.
    return sub->filter.may_enable_static(level, target) || scope_enables(level);
}

void emit(Level level, std::string_view target, std::string_view message,
          std::initializer_list<Field> fields) {
    Subscriber* sub = g_subscriber.load(std::memory_order_acquire);
    if (!sub) return;
    std::vector<FieldView> views = field_views(fields);
    // This second check sees the field views, which may_be_enabled did not have; either the static
    // filter or an entered span's scope lets the event through.
    if (!sub->filter.enabled_static(level, target, views) && !scope_enables(level)) return;
    // The line is formatted before the lock is taken, so the mutex covers only the write of a
    // finished line.
    std::string line =
        format_line(format_time(std::chrono::system_clock::now()), level, t_spans, target, message,
                    std::span<const Field>(fields.begin(), fields.size()), sub->ansi);
    std::lock_guard lock(sub->write);
    // Filtering is already done, so every line goes to spdlog at info; with the logger at trace
    // and the pattern %v, the line is written as built.
    sub->out->log(spdlog::level::info, spdlog::string_view_t(line.data(), line.size()));
}

}  // namespace detail

Span::Span(Level level, std::string_view target, std::string_view name,
           std::initializer_list<Field> fields) {
    if (static_cast<std::uint8_t>(level) > detail::g_max_level.load(std::memory_order_relaxed))
        return;
    const auto* sub = detail::g_subscriber.load(std::memory_order_acquire);
    if (!sub) return;
    std::vector<FieldView> views = detail::field_views(fields);
    std::optional<LevelFilter> scope;
    if (sub->filter.has_span_directives()) scope = sub->filter.span_scope(target, name, views);
    // A span-selecting directive enables the span itself only up to its own level, as it
    // does for the events inside.
    if (scope && !passes(level, *scope)) scope.reset();
    // Recorded when its own directive scope survives, the static filter enables it, or an
    // enclosing span's scope grants its level; a debug span under an info-level span directive
    // loses its scope and needs one of the other two.
    bool enabled = scope.has_value() || sub->filter.enabled_static(level, target, views) ||
                   detail::scope_enables(level);
    if (!enabled) return;
    detail::SpanRecord record{std::string(name), std::string(target), {}, scope};
    for (const auto& f : fields) record.fields.emplace_back(std::string(f.name), f.value);
    detail::t_spans.push_back(std::move(record));
    entered_ = true;
}

Span::~Span() {
    // Pops the innermost record, which is this span's own as long as spans on a thread end in
    // reverse order of entry, as scoped objects do.
    if (entered_ && !detail::t_spans.empty()) detail::t_spans.pop_back();
}

Result<void, SetGlobalDefaultError> activate_log() {
    auto sub = std::make_unique<detail::Subscriber>();
    auto no_color = detail::env_text("NO_COLOR");
    // Colours stay on when NO_COLOR is unset, empty or not valid UTF-8.
    sub->ansi = !(no_color && !no_color->empty());

    std::vector<std::string> skipped;
    sub->filter = Filter::parse(detail::env_text("NATIVE_LOG").value_or(""), &skipped);
    for (const auto& warning : skipped) std::fprintf(stderr, "%s\n", warning.c_str());
    LevelFilter hint = sub->filter.level_hint();

    auto sink = std::make_shared<spdlog::sinks::stdout_sink_st>();
    sub->out = std::make_shared<spdlog::logger>("orv_sdk", std::move(sink));
    sub->out->set_pattern("%v");
    sub->out->set_level(spdlog::level::trace);
    sub->out->flush_on(spdlog::level::trace);

    detail::Subscriber* expected = nullptr;
    // Only the first caller publishes; a later call returns the error, and its unique_ptr destroys
    // the subscriber it built, after its parse warnings were already printed.
    if (!detail::g_subscriber.compare_exchange_strong(expected, sub.get(),
                                                      std::memory_order_acq_rel))
        return SetGlobalDefaultError{};
    sub.release();  // lives until the process ends
    // Installed after publication, so each handler's load finds a subscriber: the mutex is locked
    // before a fork and unlocked in both parent and child.
    at_fork::install(at_fork::Stage::log, {
        [] { detail::g_subscriber.load(std::memory_order_acquire)->write.lock(); },
        [] { detail::g_subscriber.load(std::memory_order_acquire)->write.unlock(); },
        [] { detail::g_subscriber.load(std::memory_order_acquire)->write.unlock(); },
    });
    // Raised last, with release order, so would_log lets events through only once the subscriber
    // and the fork handlers are in place.
    detail::g_max_level.store(static_cast<std::uint8_t>(hint), std::memory_order_release);

    ORV_EVENT(Level::info, "orv_sdk::orv_sdk",
              "Log enabled with level: " + std::string(to_string(hint)));
    return {};
}

}  // namespace orv::log
