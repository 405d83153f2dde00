/*
 * Sends each cache event to the process log and, while an EventCapture lives, also records it in
 * that capture. One atomic pointer links the two, so emitters on any thread see the capture
 * without taking a lock.
 */
#include "ledra/cache/events.hpp"

#include <atomic>
#include <cstdlib>

namespace orv::ledra::cache {

namespace {

// Null while no capture lives; its acquire loads pair with the constructor's exchange and the
// destructor's release store.
std::atomic<EventCapture*> g_capture{nullptr};

}  // namespace

bool event_wanted(log::Level level, std::string_view target) {
    // A live capture makes every event wanted, so a caller that skips building filtered-out events
    // still builds them for a test.
    return g_capture.load(std::memory_order_acquire) != nullptr || log::would_log(level, target);
}

void emit_event(log::Level level, std::string_view target, std::string_view message) {
    // The capture records first; the log event is emitted whatever the filter or the capture does.
    if (EventCapture* capture = g_capture.load(std::memory_order_acquire)) capture->record(level, target, message);
    ORV_EVENT(level, target, "", log::Field{"message", std::string(message)});
}

EventCapture::EventCapture() {
    EventCapture* expected = nullptr;
    // Two captures at once would each see half of the events: a fault of the test itself.
    if (!g_capture.compare_exchange_strong(expected, this, std::memory_order_acq_rel)) std::abort();
}

EventCapture::~EventCapture() { g_capture.store(nullptr, std::memory_order_release); }

void EventCapture::record(log::Level level, std::string_view target, std::string_view message) {
    std::lock_guard lock(mutex_);
    events_.push_back({level, std::string(target), std::string(message)});
}

std::vector<CapturedEvent> EventCapture::events() const {
    std::lock_guard lock(mutex_);
    return events_;
}

std::vector<std::string> EventCapture::messages() const {
    std::vector<std::string> out;
    // events() copies the list under the lock, so the messages are pulled out without holding it.
    for (const auto& e : events()) out.push_back(e.message);
    return out;
}

void EventCapture::clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
}

}  // namespace orv::ledra::cache
