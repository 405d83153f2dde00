// Capturing the log lines of the simulator in a death-test child process: logging is set up once
// per process, so tests of the exact lines run in a fresh one that reads its own standard output.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "log/log.hpp"

namespace orv::sim::log_test {

// Routes standard output to a temporary file and activates logging at debug level, colours off.
// Ends the child with status 2 when the output cannot be captured.
inline std::FILE* start_log_capture() {
    setenv("NATIVE_LOG", "debug", 1);
    setenv("NO_COLOR", "1", 1);
    std::FILE* capture = std::tmpfile();
    if (!capture || dup2(fileno(capture), 1) < 0) std::exit(2);
    (void)orv::log::activate_log();
    return capture;
}

// The captured lines written on the simulator's targets, in order.
inline std::vector<std::string> captured_simulator_lines(std::FILE* capture) {
    std::fflush(stdout);
    std::rewind(capture);
    std::string out;
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, capture)) > 0;) out.append(buf, n);
    std::vector<std::string> lines;
    for (std::size_t pos = 0; pos < out.size();) {
        std::size_t end = out.find('\n', pos);
        if (end == std::string::npos) end = out.size();
        std::string line = out.substr(pos, end - pos);
        if (line.find("simulator::") != std::string::npos) lines.push_back(line);
        pos = end + 1;
    }
    return lines;
}

// The lines again as one text, for a failure report.
inline std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& line : lines) out += line + "\n";
    return out;
}

}  // namespace orv::sim::log_test
