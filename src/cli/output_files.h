// Where a run writes: the report, the model file beside it (the report's name with ".json")
// and the temporary name it is written under, and the lock file by which a run owns them while
// it runs.
#pragma once

#include <string>

#include "run/run_options.h"

struct OutputFiles {
  std::string report, model, model_part, lock;
};

// From --out: empty is "infor" in the working folder; an existing folder (or a name ending in
// '/') gets "infor" inside it; anything else is the report's own name.
OutputFiles output_files(const std::string& out);

// Refusals made before anything is read (status 1, one line): the data file, or the file and
// names of --write-data, would be one of the run's files; a folder stands where a file of the
// run goes; the report cannot be written. Nothing is created or removed.
void check_output_files(const OutputFiles& files, const std::string& data_file, const RunOptions& options);

// The run's hold on its files: an exclusive lock (flock) on the lock file, which records the
// holder's process id and start. Released, and the file removed, when the run ends however it
// ends; a run killed outright leaves the file but not the lock, and the next run takes it over.
class RunLock {
 public:
  RunLock() = default;
  RunLock(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  RunLock(RunLock&& o) noexcept : fd_(o.fd_), path_(std::move(o.path_)) { o.fd_ = -1; }
  RunLock& operator=(RunLock&&) = delete;
  RunLock(const RunLock&) = delete;
  ~RunLock();

 private:
  int fd_ = -1;
  std::string path_;
};

// Takes the lock of `files`. Held by another run: with `wait`, says so on standard error and
// waits for it to end; otherwise ends the run with one line naming the other run.
RunLock take_run_lock(const OutputFiles& files, bool wait);

// The text a lock file holds: the process id, then its start as local time.
std::string lock_text(long pid, long long start_seconds);
