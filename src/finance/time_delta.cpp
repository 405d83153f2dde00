/*
 * Renders durations as the text that messages show: alone, wrapped as an optional, or inside the
 * sub-millisecond sampling message.
 */
#include "finance/time_delta.hpp"

#include <fmt/format.h>

namespace orv::finance {

std::string time_delta_text(TimeDelta d) {
    constexpr __int128 kNs = 1000000000;
    const __int128 total = d.total_nanos();
    __int128 secs = total / kNs, nanos = total % kNs;
    // Truncating division leaves -1.5 s as -1 s and -500000000 ns, so borrowing one second gives
    // -2 and 500000000.
    if (nanos < 0) {
        nanos += kNs;
        --secs;
    }
    return fmt::format("TimeDelta {{ secs: {}, nanos: {} }}", static_cast<std::int64_t>(secs),
                       static_cast<std::int32_t>(nanos));
}

std::string optional_time_delta_text(const std::optional<TimeDelta>& d) {
    return d ? "Some(" + time_delta_text(*d) + ")" : "None";
}

std::string sub_millisecond_sampling_message(TimeDelta sampling) {
    return "Sampling period shorter than one millisecond: " + time_delta_text(sampling);
}

}  // namespace orv::finance
