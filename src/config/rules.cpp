/*
 * Defines the repeat-frequency rule; a frequency of zero gets recorded.
 */
#include "config/rules.hpp"

namespace orv::config {

void check_repeat_frequency(std::uint64_t frequency, const ValidationPath& path, ValidationReport& report) {
    if (frequency < 1) report.add(path, "lower than 1");
}

}  // namespace orv::config
