/*
 * Builds a file under a mkstemp name in the target's own folder, so that the final rename stays
 * within one file system. The first failure's errno is saved before cleanup calls can change it,
 * and becomes the cause in the message.
 */
#include "gen/output_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

// An err of 0 means no cause was recorded; strerror(0) would describe success.
std::string cause(int err) { return err ? std::strerror(err) : "write error"; }

}  // namespace

bool write_file_atomically(const std::string& path, const std::function<bool(std::FILE*)>& write,
                           std::string& error) {
  struct stat st {};
  if (stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    error = "nalvo-gen: cannot write \"" + path + "\": it exists and is not a regular file";
    return false;
  }
  std::string tmp = path + ".tmp.XXXXXX";
  errno = 0;
  const int fd = mkstemp(tmp.data());
  if (fd < 0) {
    error = "nalvo-gen: cannot write \"" + path + "\": " + cause(errno);
    return false;
  }
  // mkstemp makes the file private; the final file gets the usual mode.
  const mode_t mask = umask(0);
  // The mask can only be read by setting it, so it is put back at once.
  umask(mask);
  // A mask of 022 gives mode 0644.
  fchmod(fd, 0666 & ~mask);
  // Binary mode, so that the bytes are the same where text mode would translate line ends.
  std::FILE* f = fdopen(fd, "wb");
  if (!f) {
    const int err = errno;
    close(fd);
    std::remove(tmp.c_str());
    error = "nalvo-gen: cannot write \"" + path + "\": " + cause(err);
    return false;
  }
  // Cleared so that a callback failing without setting errno does not report a stale cause.
  errno = 0;
  bool ok = write(f);
  int err = errno;
  if (ok && std::fflush(f) != 0) {
    ok = false;
    err = errno;
  }
  // Closes even after a failure, but keeps the earlier cause.
  if (std::fclose(f) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (ok && std::rename(tmp.c_str(), path.c_str()) != 0) {
    error = "nalvo-gen: cannot put \"" + path + "\" in place: " + cause(errno);
    std::remove(tmp.c_str());
    return false;
  }
  if (!ok) {
    std::remove(tmp.c_str());
    error = "nalvo-gen: writing \"" + path + "\" failed: " + cause(err);
  }
  return ok;
}

bool flush_stdout(std::string& error) {
  errno = 0;
  // ferror also catches a write that failed before this flush.
  if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return true;
  error = "nalvo-gen: cannot write standard output: " + cause(errno);
  return false;
}
