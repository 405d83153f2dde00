// The file work of the cache: whole writes, whole reads, exclusive or replacing placement of a
// finished file, and the descriptions of failed opens.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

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

// The whole file, or the system's text of the failed read.
struct ReadFailure {
    bool opened = false;  // the open itself succeeded, the read failed
    std::string text;
};
Result<std::string, ReadFailure> read_whole_file(const std::filesystem::path& path);

}  // namespace orv::ledra::cache
