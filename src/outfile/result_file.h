// A result file (a prediction CSV, a report page) that appears under its name only when it is
// complete. It is written as an unnamed file in the target's folder and linked into place at the
// end, so a killed program leaves nothing behind; where the file system has no unnamed files,
// it is written under a hidden name carrying the writer's process number, and such names whose
// process is gone are removed by the next writer of the same file. A symbolic link is followed
// (the file it names is replaced, not the link); a device or a pipe (/dev/stdout, a FIFO) is
// written directly, never replaced by a file.
#pragma once

#include <cstdio>
#include <string>

namespace outfile {

struct ResultFile {
  std::string path;       // the name asked for (in messages)
  std::string target;     // the file replaced: path, or the file its link names
  std::string temp;       // the hidden name: linked there, then renamed over target
  bool named = false;     // the file is open under temp already (no unnamed file)
  bool direct = false;    // a device or pipe, written in place
  std::FILE* stream = nullptr;
};

// Opens the file for path. Returns "" or the line saying why it cannot be written
// ("cannot write "path": cause").
std::string open_result(const std::string& path, ResultFile& f);
// Flushes, syncs and puts the file under its name; on failure nothing is left under either name.
// Returns "" or the line saying why.
std::string commit_result(ResultFile& f);
// Drops an unfinished file (after a failure of the writer itself).
void abandon_result(ResultFile& f);
// The line for a failed write on f's stream.
std::string write_failure(const ResultFile& f, int err);

// The hidden name that stands for path while it is written by process pid.
std::string temp_name(const std::string& path, long pid);
// Removes the hidden names of path left by processes that no longer run.
void remove_stale_temps(const std::string& path);

}  // namespace outfile
