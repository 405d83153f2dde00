// Structured logging: events and spans with a level and a target.
//
// This header is included nearly everywhere, so it stays light: no formatting library, no sink.
// Nothing is printed until activate_log() installs the process-wide subscriber; before that,
// and for every event the filter refuses, the cost is one relaxed atomic load and a compare.
//
// Usage:
//   ORV_EVENT(Level::debug, "simulator::simulator", "Execute: " + request.debug());
//   ORV_EVENT(Level::trace, "orv_sdk::simulator", "", Field{"return", to_debug(result)});
//   Span span(Level::trace, "orv_sdk::simulator", "run");   // active until it goes out of scope
// The message and field expressions of ORV_EVENT are evaluated only when the event can pass.
#pragma once

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace orv::log {

// Verbosity of an event or span; a larger value is more verbose.
enum class Level : std::uint8_t { error = 1, warn = 2, info = 3, debug = 4, trace = 5 };

// The most verbose level a filter lets through; `off` lets nothing through.
enum class LevelFilter : std::uint8_t { off = 0, error = 1, warn = 2, info = 3, debug = 4, trace = 5 };

constexpr bool passes(Level level, LevelFilter filter) {
    return static_cast<std::uint8_t>(level) <= static_cast<std::uint8_t>(filter);
}

// Lower-case names: "trace", "debug", "info", "warn", "error" (and "off" for the filter).
std::string_view to_string(Level level);
std::string_view to_string(LevelFilter filter);

// One named value of an event or span, already rendered as text.
struct Field {
    std::string_view name;
    std::string value;
};

// The error of a second installation of the process-wide subscriber.
struct SetGlobalDefaultError {
    std::string to_string() const { return "a global default trace dispatcher has already been set"; }
};

// Installs the formatting subscriber writing one line per event to standard output, with
// colours unless NO_COLOR is set to a non-empty text and with the filter read from NATIVE_LOG
// (ERROR for every target unless a directive says otherwise). Invalid directives are skipped
// with a warning on standard error. Then emits "Log enabled with level: <hint>" at INFO.
// A second call changes nothing and returns the error.
Result<void, SetGlobalDefaultError> activate_log();

namespace detail {
// Most verbose level any directive of the installed filter can enable; off (0) until activation.
extern std::atomic<std::uint8_t> g_max_level;

bool may_be_enabled(Level level, std::string_view target);
void emit(Level level, std::string_view target, std::string_view message,
          std::initializer_list<Field> fields);
}  // namespace detail

// Cheap pre-check used by ORV_EVENT before the message is built.
inline bool would_log(Level level, std::string_view target) {
    if (static_cast<std::uint8_t>(level) > detail::g_max_level.load(std::memory_order_relaxed))
        return false;
    return detail::may_be_enabled(level, target);
}

// Emits one event (checks the filter again, field names included).
inline void event(Level level, std::string_view target, std::string_view message,
                  std::initializer_list<Field> fields = {}) {
    if (would_log(level, target)) detail::emit(level, target, message, fields);
}

// A span entered on construction and left on destruction, on the current thread. Events
// emitted while it is active show it as context; a span the filter refuses is not recorded.
class Span {
public:
    Span(Level level, std::string_view target, std::string_view name,
         std::initializer_list<Field> fields = {});
    ~Span();
    Span(const Span&) = delete;
    Span& operator=(const Span&) = delete;

    bool is_enabled() const { return entered_; }

private:
    bool entered_ = false;
};

}  // namespace orv::log

#define ORV_EVENT(level, target, message, ...)                                             \
    do {                                                                                   \
        if (::orv::log::would_log((level), (target)))                                      \
            ::orv::log::detail::emit((level), (target), (message), {__VA_ARGS__});         \
    } while (0)
