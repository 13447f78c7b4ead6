// The run's output files and its lock.
#include "cli/output_files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "base/fatal_error.h"
#include "base/output.h"
#include "run/early_checks.h"

namespace {
const char* const kReportName = "infor";

bool is_directory(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

[[noreturn]] void lock_failed(const OutputFiles& files, const std::string& why) {
  input_error("nalvo: cannot take the lock file \"" + files.lock + "\" of report file \"" + files.report +
              "\": " + why);
}

// What the other run wrote into the lock file, for the message; it may not have written yet.
std::string holder_of(int fd) {
  char buf[128];
  const ssize_t got = pread(fd, buf, sizeof buf - 1, 0);
  if (got <= 0) return "a run that has not yet recorded its process id";
  std::string text(buf, static_cast<std::size_t>(got));
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  const std::size_t blank = text.find(' ');
  if (blank == std::string::npos) return "the run of process " + text;
  return "the run of process " + text.substr(0, blank) + " (started " + text.substr(blank + 1) + ")";
}
}  // namespace

OutputFiles output_files(const std::string& out) {
  OutputFiles f;
  if (out.empty())
    f.report = kReportName;
  else if (out.back() == '/' || is_directory(out))
    f.report = out + (out.back() == '/' ? "" : "/") + kReportName;
  else
    f.report = out;
  f.model = f.report + ".json";
  f.model_part = f.model + ".part";
  f.lock = f.report + ".lock";
  return f;
}

void check_output_files(const OutputFiles& files, const std::string& data_file, const RunOptions& options) {
  const char* data_what = options.csv ? "CSV file" : "data file";
  for (auto [path, what] : {std::pair{files.report, "report file"}, std::pair{files.model, "model file"},
                            std::pair{files.lock, "lock file"}})
    check_not_same(data_file, data_what, path, what);
  if (options.csv && !options.csv->write_data.empty()) {
    const std::string& twin = options.csv->write_data;
    for (auto [path, what] : {std::pair{files.report, "report file"}, std::pair{files.model, "model file"},
                              std::pair{files.lock, "lock file"}, std::pair{data_file, "CSV file"}}) {
      check_not_same(twin, "--write-data file", path, what);
      check_not_same(twin + ".names", "--write-data names file", path, what);
    }
  }
  check_report_writable(files.report);
  // Found only when the model file was written, these would cost the whole run.
  for (auto [path, what] : {std::pair{files.model, "model file"}, std::pair{files.model_part, "model file"},
                            std::pair{files.lock, "lock file"}})
    if (is_directory(path))
      input_error("nalvo: cannot write " + std::string(what) + " \"" + path + "\": a directory of that name is in the way");
}

RunLock::~RunLock() {
  if (fd_ < 0) return;
  // Removed while still held, so that no run can lock this file once it is gone from the
  // folder; a run waiting on it finds the name gone and starts again.
  unlink(path_.c_str());
  close(fd_);
}

std::string lock_text(long pid, long long start_seconds) {
  const std::time_t t = static_cast<std::time_t>(start_seconds);
  std::tm local {};
  char when[64] = "";
  if (localtime_r(&t, &local) != nullptr) std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &local);
  return std::to_string(pid) + " " + when + "\n";
}

RunLock take_run_lock(const OutputFiles& files, bool wait) {
  for (bool told = false;;) {
    errno = 0;
    const int fd = open(files.lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0) lock_failed(files, std::strerror(errno));
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const int err = errno;
      if (err != EWOULDBLOCK) {
        close(fd);
        lock_failed(files, std::strerror(err));
      }
      const std::string holder = holder_of(fd);
      if (!wait) {
        close(fd);
        input_error("nalvo: report file \"" + files.report + "\" is being written by " + holder +
                    " (lock file \"" + files.lock + "\"); give --wait to wait for it to end");
      }
      if (!told) {
        flush_out();
        std::fprintf(stderr, "nalvo: waiting for %s to end (report file \"%s\")\n", holder.c_str(),
                     files.report.c_str());
        told = true;
      }
      while (flock(fd, LOCK_EX) != 0) {
        if (errno == EINTR) continue;
        const int e = errno;
        close(fd);
        lock_failed(files, std::strerror(e));
      }
    }
    // The holder removes the file before it lets go: a lock on a file no longer in the folder
    // is no lock at all.
    struct stat held {}, named {};
    if (fstat(fd, &held) != 0 || stat(files.lock.c_str(), &named) != 0 || held.st_dev != named.st_dev ||
        held.st_ino != named.st_ino) {
      close(fd);
      continue;
    }
    // A file left by a run killed outright holds its text still; the lock was free, so it is
    // taken over.
    const std::string text = lock_text(static_cast<long>(getpid()), static_cast<long long>(std::time(nullptr)));
    if (ftruncate(fd, 0) != 0 || pwrite(fd, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size())) {
      const int e = errno ? errno : EIO;
      close(fd);
      lock_failed(files, std::strerror(e));
    }
    return RunLock(fd, files.lock);
  }
}
