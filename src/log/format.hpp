// Line format of the formatting subscriber (internal to the log area; used by its tests).
//
//   2026-01-02T03:04:05.123456Z  INFO outer{id=1}:inner: orv_sdk::orv_sdk: message key=value
// With colours, the time, the span separators and the target are dimmed, the level coloured,
// span names bold and field names italic.
#pragma once

#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "log/log.hpp"

namespace orv::log::detail {

struct SpanRecord {
    std::string name;
    std::string target;
    std::vector<std::pair<std::string, std::string>> fields;
    std::optional<LevelFilter> scope;  // level granted inside it by a span-selecting directive
};

// UTC time with microseconds: "2026-01-02T03:04:05.123456Z".
std::string format_time(std::chrono::system_clock::time_point when);

std::string format_line(std::string_view time, Level level, std::span<const SpanRecord> spans,
                        std::string_view target, std::string_view message,
                        std::span<const Field> fields, bool ansi);

}  // namespace orv::log::detail
