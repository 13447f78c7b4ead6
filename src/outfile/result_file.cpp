/*
 * Writes a result so that its final name appears only once the data is complete. open_result picks
 * a stream: an existing device or pipe is written in place, anything else goes to a temporary file
 * in the target's folder. The caller then ends with commit_result, which syncs the temporary file
 * and renames it over the target, or with abandon_result, which drops it. Functions that can fail
 * return a message, empty on success.
 */
#include "outfile/result_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace outfile {

namespace {

struct Parts {
  std::string dir;   // "." when the path names no folder
  std::string base;
};

Parts split(const std::string& path) {
  // "out/a.txt" gives "out" and "a.txt", "/a.txt" gives "/" and "a.txt"; "out/" gives an empty
  // base, which open_result refuses.
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {".", path};
  return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

std::string failure(const std::string& path, int err) {
  return "cannot write \"" + path + "\": " + std::strerror(err ? err : EIO);
}

// The stamp of the hidden names: ".<base>.<pid>.part".
const char* const kSuffix = ".part";

}  // namespace

std::string temp_name(const std::string& path, long pid) {
  const Parts p = split(path);
  // With pid 42, "a.txt" becomes ".a.txt.42.part" and "out/a.txt" becomes "out/.a.txt.42.part".
  const std::string dir = path.find('/') == std::string::npos ? "" : p.dir + (p.dir == "/" ? "" : "/");
  return dir + "." + p.base + "." + std::to_string(pid) + kSuffix;
}

void remove_stale_temps(const std::string& path) {
  const Parts p = split(path);
  DIR* d = opendir(p.dir.c_str());
  if (d == nullptr) return;
  const std::string head = "." + p.base + ".";
  const std::size_t tail = std::strlen(kSuffix);
  while (const dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    // The length test demands at least one character between head and suffix, so the substr below
    // cannot underflow.
    if (name.size() <= head.size() + tail || name.compare(0, head.size(), head) != 0 ||
        name.compare(name.size() - tail, tail, kSuffix) != 0)
      continue;
    const std::string digits = name.substr(head.size(), name.size() - head.size() - tail);
    // Nine digits at most keep the number within a 32-bit pid_t.
    if (digits.find_first_not_of("0123456789") != std::string::npos || digits.size() > 9) continue;
    const long pid = std::strtol(digits.c_str(), nullptr, 10);
    // Only a writer that is gone: another one may be writing the same file now.
    if (pid > 0 && pid != static_cast<long>(getpid()) && kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)
      unlink((p.dir + "/" + name).c_str());
  }
  closedir(d);
}

std::string open_result(const std::string& path, ResultFile& f) {
  f = ResultFile{};
  f.path = path;
  f.target = path;
  struct stat st {};
  const bool exists = stat(path.c_str(), &st) == 0;
  if (exists && S_ISDIR(st.st_mode)) return failure(path, EISDIR);
  int fd = -1;
  if (exists && !S_ISREG(st.st_mode)) {
    fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return failure(path, errno);
    // A rename would replace the device or pipe itself with a regular file.
    f.direct = true;
  } else {
    if (exists) {
      // Links are resolved because rename would replace a symbolic link instead of the file it
      // points to.
      if (char* real = realpath(path.c_str(), nullptr)) {
        f.target = real;
        std::free(real);
      }
    }
    const Parts p = split(f.target);
    if (p.base.empty() || p.base == "." || p.base == "..") return failure(path, EISDIR);
    remove_stale_temps(f.target);
    f.temp = temp_name(f.target, static_cast<long>(getpid()));
    // An unnamed file disappears by itself if the process dies before the commit.
    fd = open(p.dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (fd < 0) {
      // Folders on file systems without unnamed files answer one of these; any other failure
      // (no folder, no permission) is the answer for a named file too.
      if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return failure(path, errno);
      // The stale sweep skips this process's own number, and O_EXCL would fail on such a leftover.
      unlink(f.temp.c_str());
      fd = open(f.temp.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0666);
      if (fd < 0) return failure(path, errno);
      f.named = true;
    }
  }
  f.stream = fdopen(fd, "wb");
  if (f.stream == nullptr) {
    const int err = errno;
    close(fd);
    if (f.named) unlink(f.temp.c_str());
    return failure(path, err);
  }
  return "";
}

std::string commit_result(ResultFile& f) {
  std::FILE* s = f.stream;
  f.stream = nullptr;
  int err = 0;
  if (f.direct) {
    if (std::fflush(s) != 0) err = errno ? errno : EIO;
    if (std::fclose(s) != 0 && err == 0) err = errno ? errno : EIO;
    return err == 0 ? "" : failure(f.path, err);
  }
  // The data must reach the disk before the rename, or a crash could leave the final name on an
  // incomplete file.
  if (std::fflush(s) != 0 || fsync(fileno(s)) != 0) err = errno ? errno : EIO;
  if (err == 0 && !f.named) {
    // The name carries this process's number, so whatever holds it was left by an earlier one.
    unlink(f.temp.c_str());
    const std::string proc = "/proc/self/fd/" + std::to_string(fileno(s));
    // An unnamed file can get its name only while its descriptor is open, hence before fclose.
    if (linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, f.temp.c_str(), AT_SYMLINK_FOLLOW) != 0 &&
        linkat(fileno(s), "", AT_FDCWD, f.temp.c_str(), AT_EMPTY_PATH) != 0)
      err = errno;
  }
  // Records whether the temporary name exists, so that a later failure removes it.
  const bool linked = f.named || err == 0;
  if (std::fclose(s) != 0 && err == 0) err = errno ? errno : EIO;
  if (err == 0 && std::rename(f.temp.c_str(), f.target.c_str()) != 0) err = errno;
  if (err != 0) {
    if (linked) unlink(f.temp.c_str());
    return failure(f.path, err);
  }
  return "";
}

void abandon_result(ResultFile& f) {
  if (f.stream != nullptr) std::fclose(f.stream);
  f.stream = nullptr;
  if (f.named) unlink(f.temp.c_str());
}

std::string write_failure(const ResultFile& f, int err) { return failure(f.path, err); }

}  // namespace outfile
