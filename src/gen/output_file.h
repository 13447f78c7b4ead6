// Writing the generator's files so that a file under its final name is always complete: the
// bytes go to a temporary file beside it, renamed into place only once written and closed.
#pragma once

#include <cstdio>
#include <functional>
#include <string>

// Writes `path` through `write` (false when a write failed, with errno set). On failure the
// temporary file is removed, nothing is left under `path` that was not there before, and
// `error` is one line naming the file and the cause. An existing `path` that is not a regular
// file (a device, a folder) is refused before anything is written.
bool write_file_atomically(const std::string& path, const std::function<bool(std::FILE*)>& write,
                           std::string& error);
// Flushes standard output; on failure `error` names it and the cause.
bool flush_stdout(std::string& error);
