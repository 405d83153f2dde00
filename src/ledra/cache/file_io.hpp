// The file work of the cache: whole writes, whole reads, exclusive or replacing placement of a
// finished file, and the descriptions of failed opens.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace orv::ledra::cache {

// Writes all of `bytes`, going on after partial writes and interruptions. The error's text:
// the system's ("… (os error N)"), or "failed to write whole buffer" for a write that took nothing.
Result<void, std::string> write_all(int fd, std::string_view bytes);

// The description of the kind of a failed open: "entity not found", "permission denied", …
std::string_view open_failure_kind(int error_number);

// How a finished file reaches its path.
enum class Placement {
    CreateNew,  // only where nothing exists yet: the first writer wins
    Replace,    // in place of whatever is there
};

// What became of a file.
enum class FileWrite {
    Written,  // the path now holds the whole file
    Existed,  // a file was there already and kept (CreateNew only)
    Failed,   // nothing was placed; an error event says why
};

// Places `bytes` at `path` whole or not at all: they are written to a new temporary file in the
// same directory, flushed to the device, then linked (CreateNew) or renamed (Replace) into
// place, so that no reader ever sees a part of them and a crash or a full disk leaves no broken
// file at `path`. Failures emit the error events with `call` and the path:
//   "Error opening file for {call} in '{path}': {kind}"  (the file could not be made or placed)
//   "Error serializing data for {call} in '{path}': {os text}"  (writing it failed)
FileWrite place_file(std::string_view call, const std::filesystem::path& path, std::string_view bytes,
                     Placement placement);

// Whether `name` is one of the temporary files that place_file makes beside a file:
// "." + the file's name + "." + 16 lower-case hexadecimal digits + ".tmp".
bool is_temporary_name(std::string_view name);

// A writer killed between making its temporary file and placing it leaves the file behind for
// good. The first time a process asks for a directory, the regular files of `dir` named like
// place_file's temporary files and last changed more than `age` ago are removed (a live
// writer's file is seconds old; should one that stalled longer lose it, its placement fails
// and nothing is cached, as for any failed write). Later calls for the same directory do
// nothing. Returns the paths removed, sorted, and the failures to remove one, as texts.
struct StaleSweep {
    std::vector<std::filesystem::path> removed;
    std::vector<std::string> failures;
};
StaleSweep remove_stale_temporaries_once(const std::string& dir, std::chrono::seconds age);

// The whole file, or the system's text of the failed read.
struct ReadFailure {
    bool opened = false;  // the open itself succeeded, the read failed
    std::string text;
};
Result<std::string, ReadFailure> read_whole_file(const std::filesystem::path& path);

}  // namespace orv::ledra::cache
