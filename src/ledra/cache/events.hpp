// Events of the query-result cache and its call log. Each carries one field, the message, with
// the target "vuruvid::cache_logger" (call key, call log, file work) or
// "vuruvid::cache_logger::settings" (settings read from the environment).
//
// Besides the process's log subscriber, a test may watch these events with an EventCapture:
// while one lives, every cache event of every thread is recorded in it too, whatever the log
// filter says.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "log/log.hpp"

namespace orv::ledra::cache {

inline constexpr std::string_view kTarget = "vuruvid::cache_logger";
inline constexpr std::string_view kSettingsTarget = "vuruvid::cache_logger::settings";

// Whether an event of this level and target reaches anyone; lets callers skip building it.
bool event_wanted(log::Level level, std::string_view target);

void emit_event(log::Level level, std::string_view target, std::string_view message);

struct CapturedEvent {
    log::Level level;
    std::string target;
    std::string message;
    friend bool operator==(const CapturedEvent&, const CapturedEvent&) = default;
};

// Records the cache's events while it lives (one at a time per process).
class EventCapture {
public:
    EventCapture();
    ~EventCapture();
    EventCapture(const EventCapture&) = delete;
    EventCapture& operator=(const EventCapture&) = delete;

    std::vector<CapturedEvent> events() const;
    // The messages alone, in order.
    std::vector<std::string> messages() const;
    void clear();

    void record(log::Level level, std::string_view target, std::string_view message);

private:
    mutable std::mutex mutex_;
    std::vector<CapturedEvent> events_;
};

}  // namespace orv::ledra::cache
